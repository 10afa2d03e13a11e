/*
 * Runs the site commands of the main window: editing a template, and setting up a new site.
 * CreateTables goes on only if the tables are missing and the editor's text is settled; after a
 * successful run the session adopts the new paths before the view reloads.
 */
#include "app/config/site_commands.h"

#include "app/config/create_tables_form.h"
#include "app/core/session.h"
#include "app/items/catalogue_view.h"
#include "app/ui/boxes.h"
#include "app/ui/qtext.h"

namespace arkivo {

void TSiteCommands::EditTemplate(SiteTemplate which) {
  TTemplateForm form(session_, which, window_);
  form.exec();
}

void TSiteCommands::CreateTables() {
  if (session_.TablesExist) {
    InformationBox(QStringLiteral("当前连接的数据库已经存在资料数据表，不需要建表操作！"),
                   QStringLiteral("提示"));
    return;
  }
  // The catalogue is read anew afterwards: an unsaved body is settled first.
  if (may_leave_ && !may_leave_()) return;
  TCreateTablesForm form(session_, window_);
  form.exec();
  if (!form.Saved) return;
  session_.AdoptNewSite(form.UrlPath, form.DocFolder, form.ImageFolder);
  // A failed save is only reported: the session already uses the new site, so the callback and the
  // reload still follow.
  if (!session_.SaveSettings())
    ErrorBox(QStringLiteral("无法写入设置文件 %1，参数没有保存！").arg(Q(session_.SettingsFile())),
             QStringLiteral("错误"));
  if (folders_changed_) folders_changed_();
  view_.Reload("");
}

}  // namespace arkivo
