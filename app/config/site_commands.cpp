#include "app/config/site_commands.h"

#include "app/body/replace_all_form.h"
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
  if (!session_.SaveSettings())
    ErrorBox(QStringLiteral("无法写入设置文件 %1，参数没有保存！").arg(Q(session_.SettingsFile())),
             QStringLiteral("错误"));
  if (folders_changed_) folders_changed_();
  view_.Reload("");
}

void TSiteCommands::ReplaceAll() {
  // Bodies change on the server: an unsaved text in the editor is settled first.
  if (may_leave_ && !may_leave_()) return;
  const std::string code = view_.CurrentCode();
  const TDocProp* item = view_.CurrentItem();
  const std::string current = item != nullptr ? item->ItemId() + "-" + item->ItemName() : "";
  // The window shows the list the tree shows; the session's may be replaced meanwhile.
  const std::shared_ptr<TDocPropList> list = session_.DocList;
  TReplaceAllForm form(session_, list.get(), current, window_);
  form.exec();
  if (form.Saved) view_.Reload(code);
}

}  // namespace arkivo
