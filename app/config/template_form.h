// The site settings editors: one window class for the five editors of the settings row (the
// page header with the project name, the home page and three page templates), each editor a
// row of a table of variants that says what differs between them.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "app/core/site.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace arkivo {

class TSession;

enum class SiteTemplate { PageHeader, DocTemplate, FirstPage, TypeTemplate, TailTemplate };

struct TemplateVariant {
  SiteTemplate which;
  const char* formName;    // the object name the window carries
  const char* caption;
  const char* nameColumn;  // the one-line column, or nullptr
  const char* column;      // the multi-line column
  const char* emptyText;
  const char* saveFailText;
  bool fileButtons;
  int width, height;
  bool sizeable;
};
const TemplateVariant& VariantOf(SiteTemplate which);

class TTemplateForm : public QDialog {
  Q_OBJECT

 public:
  TTemplateForm(TSession& session, SiteTemplate which, QWidget* parent);

  bool IsNew = false;  // the table had no row when the window was shown

  QLineEdit* Edit1 = nullptr;  // the project name (page header editor only)
  QPlainTextEdit* Memo1;
  QPushButton* Button1;           // 保存
  QPushButton* Button2;           // 取消
  QPushButton* Button3 = nullptr;  // 另存文件
  QPushButton* Button4 = nullptr;  // 从文件导入

  void FormShow();
  void Button1Click();
  void Button3Click();
  void Button4Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::vector<std::string> Columns() const;
  void ShowValues(const std::vector<std::string>& values);
  std::string Joined(const std::vector<std::string>& values) const;

  TSession& session_;
  const TemplateVariant& variant_;
  bool shown_ = false;
  SiteColumnsRead as_read_;  // the row as this window read it: a save compares with it
};

}  // namespace arkivo
