// Every window of the program, built offscreen as its command builds it, for the walks that
// check all of them alike (accessible names, layout at a high scale factor). A new window is
// one more row of AllWindows().
#pragma once

#include <Qsci/qsciscintilla.h>

#include <QInputDialog>
#include <QMessageBox>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/body/find_forms.h"
#include "app/body/history_form.h"
#include "app/body/recover_form.h"
#include "app/body/replace_all_form.h"
#include "app/config/create_tables_form.h"
#include "app/config/template_form.h"
#include "app/core/session.h"
#include "app/help/help_forms.h"
#include "app/images/edit_image_form.h"
#include "app/images/picture_users_form.h"
#include "app/images/view_image_form.h"
#include "app/items/edit_item_form.h"
#include "app/items/move_item_form.h"
#include "app/items/renumber_form.h"
#include "app/mainform.h"
#include "app/maintenance/backup_forms.h"
#include "app/maintenance/edit_script_form.h"
#include "app/maintenance/export_form.h"
#include "app/maintenance/import_form.h"
#include "app/maintenance/site_check_form.h"
#include "app/maintenance/site_search_form.h"
#include "app/maintenance/unused_pictures_form.h"
#include "app/startup/config_form.h"
#include "app/startup/login_form.h"
#include "app/ui/boxes.h"
#include "app/ui/conflict_form.h"
#include "app/ui/progress.h"
#include "app/ui/remote_open_dialog.h"
#include "catalogue/records.h"
#include "tests/test_util.h"

namespace arkivo::testutil {

// What a window needs besides itself; it outlives the window (members are destroyed in
// reverse order, the window first).
struct WindowWorld {
  // Declared before files, whose initializer reads session.Files, and before window, since many of
  // the forms are constructed on this session.
  TSession session;
  // Nothing in this header fills the list, so the forms that take it are built on a list as its
  // default constructor leaves it.
  TDocPropList list;
  TSearch search;
  QsciScintilla editor;
  TMBFilesSource files{session.Files};
  // Has to stand before journal: the journal's path comes from this directory, and in reverse
  // order the journal is destroyed before the directory object.
  ScratchDir scratch;
  TJournal journal{scratch.File("world.journal")};
  // Stays the last member, so a new member that a form refers to belongs above it. It deletes the
  // form, which is why make must return a form without a parent: a Qt parent would delete it as
  // well.
  std::unique_ptr<QWidget> window;
};

// One entry of the table: a name for the window and the function that builds it. The function gets
// its world at each call, so one table serves any number of worlds.
struct WindowRow {
  const char* name;
  std::function<QWidget*(WindowWorld&)> make;  // parentless; the world owns it
};

// Makes a message box of the given kind with a fixed text and title. Only a Choice gets captions
// of its own, two of them; the other kinds pass an empty list. The box is returned unshown and
// without a parent, as a row's make requires.
inline QMessageBox* Box(ShownBox::Kind kind) {
  return NewMessageBox({kind, QStringLiteral("条目“0101”已有子条目，不能删除。"),
                        QStringLiteral("提示"),
                        kind == ShownBox::Choice
                            ? QStringList{QStringLiteral("覆盖"), QStringLiteral("取消")}
                            : QStringList{}},
                       nullptr);
}

// The table is built at the first call and kept until the program ends, so the returned reference
// and pointers to its rows stay valid. The lambdas capture nothing and take all state from the
// world passed in. Each returns its own form type, which std::function converts to QWidget*.
// Adding a row is enough to have a window included wherever the table is walked.
inline const std::vector<WindowRow>& AllWindows() {
  static const std::vector<WindowRow> rows = {
      {"main window", [](WindowWorld& w) { return new TMainForm(w.session); }},
      {"sign-in", [](WindowWorld& w) { return new TLoginForm(w.session); }},
      {"connection settings", [](WindowWorld& w) { return new TConfigForm(w.session.Net); }},
      {"about", [](WindowWorld&) { return new TAboutForm(nullptr, [] {}); }},
      {"read-me", [](WindowWorld&) { return new TReadmeForm(nullptr, [] {}); }},
      {"item", [](WindowWorld& w) { return new TEditItemForm(w.session, nullptr); }},
      {"renumbering",
       [](WindowWorld& w) { return new TAutoCodingForm(w.session, w.list, "", nullptr); }},
      {"site search",
       [](WindowWorld& w) { return new TSiteSearchForm(w.session, {}, nullptr); }},
      {"export offline", [](WindowWorld& w) { return new TExportForm(w.session, nullptr); }},
      {"import markdown",
       [](WindowWorld& w) { return new TImportForm(w.session, "0101", "安装说明", nullptr); }},
      {"move item",
       [](WindowWorld& w) {
         // The code mask comes from the session's own network settings, so the form sees whatever
         // a new TSession holds there.
         return new TMoveItemForm(w.list, w.session.Net.CodeMask, "", nullptr);
       }},
      {"find", [](WindowWorld& w) { return new TFindForm(w.editor, w.search, nullptr); }},
      {"replace", [](WindowWorld& w) { return new TReplaceForm(w.editor, nullptr); }},
      {"image", [](WindowWorld& w) { return new TEditImageForm(w.session, nullptr); }},
      {"image viewer", [](WindowWorld& w) { return new TViewImageForm(w.session, nullptr); }},
      {"picture users",
       [](WindowWorld&) {
         // The users are given here as literals, one item with two numbers and one with a single
         // number, so the form has rows of both sorts without a catalogue to look them up in.
         return new TPictureUsersForm("2024010203040506701.png",
                                      {{"0101", "条目", {3, 12}}, {"02", "另一个条目", {1}}},
                                      nullptr, nullptr);
       }},
      {"progress",
       [](WindowWorld&) { return new TProgressDialog(nullptr, QStringLiteral("正在备份")); }},
      {"replace in every body",
       [](WindowWorld& w) { return new TReplaceAllForm(w.session, &w.list, "", nullptr); }},
      {"create tables", [](WindowWorld& w) { return new TCreateTablesForm(w.session, nullptr); }},
      {"page header",
       [](WindowWorld& w) {
         // The same form class makes three rows, here and in the next two entries; only the
         // SiteTemplate value differs, and each variant is checked as a window of its own.
         return new TTemplateForm(w.session, SiteTemplate::PageHeader, nullptr);
       }},
      {"home page",
       [](WindowWorld& w) {
         return new TTemplateForm(w.session, SiteTemplate::FirstPage, nullptr);
       }},
      {"item template",
       [](WindowWorld& w) {
         return new TTemplateForm(w.session, SiteTemplate::DocTemplate, nullptr);
       }},
      {"backup", [](WindowWorld& w) { return new TBackupForm(w.session, nullptr); }},
      {"restore", [](WindowWorld& w) { return new TRestoreForm(w.session, nullptr); }},
      {"script editor", [](WindowWorld& w) { return new TEditScriptForm(w.session, nullptr); }},
      {"site check",
       [](WindowWorld& w) {
         // No check is run: the findings are handed to the finished form. They are of two
         // different kinds, so the list, which groups by kind, has two groups to lay out instead
         // of being empty.
         auto* form = new TSiteCheckForm(w.session, {}, nullptr);
         form->ShowFindings(
             {{SiteFinding::Kind::BrokenLink, "0101", "条目", 12, "showitem.kri?item=0199"},
              {SiteFinding::Kind::ChildrenCount, "02", "另一个条目", 0,
               "计数 1，实有 0 个下级条目"}});
         return form;
       }},
      {"unused pictures",
       [](WindowWorld& w) { return new TUnusedPicturesForm(w.session, nullptr); }},
      {"versions of a body",
       [](WindowWorld& w) {
         // The version goes into the journal before the form is constructed on that journal, under
         // the same item code "01". The stored and the current body differ in their first line and
         // agree in the second, so there is both a changed and an unchanged line to compare.
         w.journal.AddVersion("01", "条目", VersionKind::Saved, "<p>旧的正文</p>\r\n<p>不变</p>");
         return new THistoryForm(w.journal, "01", "01-条目", "<p>新的正文</p>\r\n<p>不变</p>",
                                 nullptr);
       }},
      {"recover drafts",
       [](WindowWorld& w) {
         // The draft is passed straight to the form; this row does not write it to the journal
         // first.
         JournalDraft draft{"1:1", "01", "条目", "<p>旧</p>", "<p>未保存的正文</p>", 0};
         return new TRecoverForm(w.journal, {draft}, nullptr, nullptr, nullptr);
       }},
      {"remote open", [](WindowWorld& w) { return new TRemoteOpenFile_Form(w.files, nullptr); }},
      {"conflict",
       [](WindowWorld&) {
         // The two bodies differ in their line ends, CR LF against LF, and in content. Taken line
         // by line, the first and third paragraphs are equal, the second is changed, and the
         // fourth exists only in the second text.
         return new TConflictForm(
             QStringLiteral("正文冲突"),
             QStringLiteral("条目“0101”的正文已被他人修改，请选择保存哪个版本。"),
             "<p>第一段</p>\r\n<p>第二段</p>\r\n<p>第三段</p>\r\n",
             "<p>第一段</p>\n<p>第二段，改过</p>\n<p>第三段</p>\n<p>新的</p>\n", nullptr);
       }},
      {"question box", [](WindowWorld&) { return Box(ShownBox::Question); }},
      {"information box", [](WindowWorld&) { return Box(ShownBox::Information); }},
      {"error box", [](WindowWorld&) { return Box(ShownBox::Error); }},
      {"choice box", [](WindowWorld&) { return Box(ShownBox::Choice); }},
      {"input box",
       [](WindowWorld&) {
         // Starts with the same fields as the boxes above: kind, text, title, then the list of
         // captions, which is empty here.
         return NewInputBox({ShownBox::Input,
                             QStringLiteral("请填写粘贴的图片的说明："),
                             QStringLiteral("粘贴图片"),
                             {},
                             QStringLiteral("条目")},
                            50, nullptr);
       }},
  };
  return rows;
}

// Builds row's window in world and shows it (offscreen), so that layouts are done.
inline QWidget* Open(const WindowRow& row, WindowWorld& world) {
  // The new window is built before reset deletes the one the world held, so when a world is used
  // again both exist for a moment on the same session.
  world.window.reset(row.make(world));
  world.window->show();
  // The world keeps ownership. Callers must not delete the pointer, and it is dead after the next
  // Open on this world or once the world is gone.
  return world.window.get();
}

}  // namespace arkivo::testutil
