/*
 * Searches and replaces in the body editor through Scintilla's target, and builds the two small
 * windows that drive it. A button click reads the window's fields into a TSearch and passes it to
 * one of the three editor functions, which rely on Target to find a match and on ReplaceTarget to
 * change it. Positions are byte offsets into UTF-8 text. The editor's caret and selection carry
 * the progress from one click to the next, so moving the caret also moves where the next search
 * begins.
 */
#include "app/body/find_forms.h"

#include <Qsci/qsciscintilla.h>

#include <QCheckBox>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include "app/ui/boxes.h"

namespace arkivo {

namespace {

using Sci = QsciScintillaBase;

// For messages with plain numbers. Messages that take a string call SendScintilla directly, since
// l is a long and not a pointer.
long Send(QsciScintilla& e, unsigned int message, unsigned long w = 0, long l = 0) {
  return e.SendScintilla(message, w, l);
}

// Looks for search between from and to (to below from: backwards); the match's byte range, or
// false.
bool Target(QsciScintilla& e, const TSearch& search, long from, long to, long& start, long& end) {
  const QByteArray text = search.Text.toUtf8();
  // An empty text would match without consuming anything, so it counts as not found;
  // ReplaceAllInEditor relies on this to get ahead.
  if (text.isEmpty()) return false;
  // Flags and target belong to the editor and are shared by all windows open on it, so they are
  // set anew for each search.
  Send(e, Sci::SCI_SETSEARCHFLAGS,
       (search.MatchCase ? Sci::SCFIND_MATCHCASE : 0) |
           (search.WholeWord ? Sci::SCFIND_WHOLEWORD : 0));
  Send(e, Sci::SCI_SETTARGETSTART, static_cast<unsigned long>(from));
  Send(e, Sci::SCI_SETTARGETEND, static_cast<unsigned long>(to));
  // The length is given in bytes of the UTF-8 form. A match shrinks the target to the match
  // itself, which is why its ends are read back below; a negative answer means no match.
  if (e.SendScintilla(Sci::SCI_SEARCHINTARGET, static_cast<unsigned long>(text.size()),
                      text.constData()) < 0)
    return false;
  start = Send(e, Sci::SCI_GETTARGETSTART);
  end = Send(e, Sci::SCI_GETTARGETEND);
  return true;
}

// Replaces the target with by and answers where it now ends.
long ReplaceTarget(QsciScintilla& e, const QString& by) {
  const QByteArray text = by.toUtf8();
  e.SendScintilla(Sci::SCI_REPLACETARGET, static_cast<unsigned long>(text.size()),
                  text.constData());
  // After the replacement the target spans the new text. Replacing bytes 5 to 8 with two bytes
  // gives 7; with an empty text it gives 5.
  return Send(e, Sci::SCI_GETTARGETEND);
}

QCheckBox* Check(QWidget* parent, const char* caption) {
  return new QCheckBox(QString::fromUtf8(caption), parent);
}

QPushButton* Button(QWidget* parent, const char* caption, int width, int height) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setFixedSize(width, height);
  return b;
}

Qt::WindowFlags ToolFlags() {
  return Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint;
}

}  // namespace

// With bytes 10 to 14 selected, a first forward search starts at 10 and finds that match again, a
// later one starts at 14. Backwards the starts are 14 and 10. Without a match the selection stays
// as it was.
bool FindInEditor(QsciScintilla& e, const TSearch& search, bool first) {
  const long start = Send(e, Sci::SCI_GETSELECTIONSTART), end = Send(e, Sci::SCI_GETSELECTIONEND);
  long from, to, at, past;
  if (search.Backwards) {
    from = first ? end : start;
    to = 0;
  } else {
    from = first ? start : end;
    to = Send(e, Sci::SCI_GETLENGTH);
  }
  if (!Target(e, search, from, to, at, past)) return false;
  if (search.Backwards)
    Send(e, Sci::SCI_SETSEL, static_cast<unsigned long>(past), at);
  else
    Send(e, Sci::SCI_SETSEL, static_cast<unsigned long>(at), past);
  Send(e, Sci::SCI_SCROLLCARET);
  return true;
}

bool ReplaceNextInEditor(QsciScintilla& e, const TSearch& search, const QString& by) {
  long at, past;
  // Starts at the caret, not at the start of the selection.
  if (!Target(e, search, Send(e, Sci::SCI_GETCURRENTPOS), Send(e, Sci::SCI_GETLENGTH), at, past))
    return false;
  past = ReplaceTarget(e, by);
  // The caret ends up behind the new text, so the next call goes on from there and does not search
  // the replacement again.
  Send(e, Sci::SCI_SETSEL, static_cast<unsigned long>(at), past);
  Send(e, Sci::SCI_SCROLLCARET);
  return true;
}

int ReplaceAllInEditor(QsciScintilla& e, const TSearch& search, const QString& by) {
  int count = 0;
  // Replacing "a" with "aa" in "aba" from 0 gives "aaba" with from at 2, then "aabaa" with from at
  // 5. The third search finds nothing and the count is 2.
  long from = Send(e, Sci::SCI_GETCURRENTPOS), at, past;
  Send(e, Sci::SCI_BEGINUNDOACTION);
  // Each pass moves behind a replacement: at most one pass per byte of the text.
  for (long guard = Send(e, Sci::SCI_GETLENGTH) + 1; guard > 0; --guard) {
    // The length is asked for on each pass, because every replacement may have changed it.
    if (!Target(e, search, from, Send(e, Sci::SCI_GETLENGTH), at, past)) break;
    from = ReplaceTarget(e, by);
    ++count;
  }
  Send(e, Sci::SCI_ENDUNDOACTION);
  // The caret moves behind the last replacement; if nothing matched, it stays where it was.
  if (count > 0) Send(e, Sci::SCI_GOTOPOS, static_cast<unsigned long>(from));
  return count;
}

void PlaceBesideEditor(QWidget& window, const QsciScintilla& editor) {
  const QScreen* screen =
      editor.screen() != nullptr ? editor.screen() : QGuiApplication::primaryScreen();
  // right() is the last pixel inside the screen, hence the + 1. On a screen from 0 to 1919, a
  // frame 525 wide stands at 1920 - 525 - 30 = 1365.
  const int left = screen->geometry().right() + 1 - window.frameGeometry().width() - 30;
  const QPoint top = editor.viewport()->mapToGlobal(QPoint(0, 3));
  window.move(left, top.y());
}

// ---- find
// ----------------------------------------------------------------------------------------

TFindForm::TFindForm(QsciScintilla& editor, TSearch& last, QWidget* parent)
    : QDialog(parent, ToolFlags()), editor_(editor), last_(last) {
  setWindowTitle(QStringLiteral("查找"));
  setFixedSize(525, 210);
  // Closing destroys the window, so one opened later starts with an empty FindText.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* label = new QLabel(QStringLiteral("查找内容"), this);
  label->move(30, 24);
  Edit1 = new QLineEdit(this);
  Edit1->setGeometry(88, 20, 411, Edit1->sizeHint().height());
  label->setBuddy(Edit1);
  CheckBox1 = Check(this, "区分大小写");
  CheckBox1->move(87, 61);
  CheckBox2 = Check(this, "全词匹配");
  CheckBox2->move(88, 100);
  auto* direction = new QGroupBox(QStringLiteral("方向"), this);
  direction->setGeometry(232, 59, 266, 60);
  RadioButton1 = new QRadioButton(QStringLiteral("向上"), direction);
  RadioButton2 = new QRadioButton(QStringLiteral("向下"), direction);
  // Both radio buttons share the group box as parent and exclude each other, so checking one here
  // is enough for a defined direction.
  RadioButton2->setChecked(true);
  auto* row = new QHBoxLayout(direction);
  row->addWidget(RadioButton1);
  row->addWidget(RadioButton2);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setGeometry(10, 139, 505, 2);
  Button1 = Button(this, "查找下一个", 120, 30);
  Button1->move(87, 160);
  Button1->setDefault(true);
  Button2 = Button(this, "关闭", 120, 30);
  Button2->move(379, 160);
  connect(Button1, &QPushButton::clicked, this, &TFindForm::Button1Click);
  connect(Button2, &QPushButton::clicked, this, &QDialog::close);
}

void TFindForm::showEvent(QShowEvent* event) {
  PlaceBesideEditor(*this, editor_);
  // Showing the window restores the text last searched in it and makes the next click a first
  // search again.
  Edit1->setText(FindText);
  FirstSearch = true;
  QDialog::showEvent(event);
}

void TFindForm::Button1Click() {
  FindText = Edit1->text().trimmed();
  if (FindText.isEmpty()) {
    InformationBox(QStringLiteral("先输入要查找的内容！"), QStringLiteral("提示"));
    return;
  }
  // The fields follow TSearch's order: text, case, whole word, backwards. The last is true when
  // RadioButton1, the upward one, is checked.
  TSearch search{FindText, CheckBox1->isChecked(), CheckBox2->isChecked(),
                 RadioButton1->isChecked()};
  if (!FindInEditor(editor_, search, FirstSearch))
    InformationBox(QStringLiteral("找不到指定的内容！"), QStringLiteral("提示"));
  // Cleared even when nothing was found, and a changed text does not set it again; later clicks
  // search beyond the selection.
  FirstSearch = false;
  // Stored whether or not a match was found, so "find next" repeats just what was asked here.
  last_ = search;
}

// ---- replace
// -------------------------------------------------------------------------------------

TReplaceForm::TReplaceForm(QsciScintilla& editor, QWidget* parent)
    : QDialog(parent, ToolFlags()), editor_(editor) {
  setWindowTitle(QStringLiteral("替换"));
  setFixedSize(466, 180);
  setAttribute(Qt::WA_DeleteOnClose);
  auto* label1 = new QLabel(QStringLiteral("原字符串"), this);
  label1->move(24, 19);
  Edit1 = new QLineEdit(this);
  Edit1->setGeometry(85, 14, 360, Edit1->sizeHint().height());
  label1->setBuddy(Edit1);
  auto* label2 = new QLabel(QStringLiteral("替 换 为"), this);
  label2->move(24, 51);
  Edit2 = new QLineEdit(this);
  Edit2->setGeometry(85, 46, 360, Edit2->sizeHint().height());
  label2->setBuddy(Edit2);
  Edit2->setAccessibleName(QStringLiteral("替换为"));  // the label's spaces are for the eye
  CheckBox1 = Check(this, "区分大小写");
  CheckBox1->move(85, 80);
  CheckBox2 = Check(this, "全词匹配");
  CheckBox2->move(322, 80);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setGeometry(10, 114, 446, 2);
  Button2 = Button(this, "替换下一个", 96, 27);
  Button2->move(24, 132);
  Button3 = Button(this, "全部替换", 96, 27);
  Button3->move(120, 132);
  Button4 = Button(this, "关闭", 96, 27);
  Button4->move(349, 132);
  connect(Button2, &QPushButton::clicked, this, &TReplaceForm::Button2Click);
  connect(Button3, &QPushButton::clicked, this, &TReplaceForm::Button3Click);
  connect(Button4, &QPushButton::clicked, this, &QDialog::close);
}

void TReplaceForm::showEvent(QShowEvent* event) {
  PlaceBesideEditor(*this, editor_);
  Edit1->clear();
  Edit2->clear();
  QDialog::showEvent(event);
}

// Fills search from the fields, forwards in each case, and answers false after telling the user
// that the text to find is empty.
bool TReplaceForm::Search(TSearch& search) {
  search = {Edit1->text().trimmed(), CheckBox1->isChecked(), CheckBox2->isChecked(), false};
  if (!search.Text.isEmpty()) return true;
  InformationBox(QStringLiteral("先输入要查找的内容！"), QStringLiteral("提示"));
  return false;
}

void TReplaceForm::Button2Click() {
  TSearch search;
  // The replacement is trimmed too. It may be empty, in which case the match is deleted.
  if (Search(search)) ReplaceNextInEditor(editor_, search, Edit2->text().trimmed());
}

void TReplaceForm::Button3Click() {
  TSearch search;
  if (Search(search)) ReplaceAllInEditor(editor_, search, Edit2->text().trimmed());
}

}  // namespace arkivo
