// The site commands of the main window: the five settings editors and the table creation with
// the script deployment.
#pragma once

#include <functional>

#include "app/config/template_form.h"

class QWidget;

namespace arkivo {

class TCatalogueView;
class TSession;

class TSiteCommands {
 public:
  // mayLeave: whether the body being edited may go (it is asked before bodies change on the
  // server); foldersChanged: the session's folders are new and the window shows them.
  TSiteCommands(TSession& session, TCatalogueView& view, QWidget* window,
                std::function<bool()> mayLeave, std::function<void()> foldersChanged)
      : session_(session),
        view_(view),
        window_(window),
        may_leave_(std::move(mayLeave)),
        folders_changed_(std::move(foldersChanged)) {}

  void EditTemplate(SiteTemplate which);  // the menu "配置"
  void CreateTables();                    // "建表并初始化"

 private:
  TSession& session_;
  TCatalogueView& view_;
  QWidget* window_;
  std::function<bool()> may_leave_;
  std::function<void()> folders_changed_;
};

}  // namespace arkivo
