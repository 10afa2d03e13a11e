// The item images through the real windows against a stand-in: the commands of the image panel,
// the image window and the viewer, pictures pasted and dropped, where a picture is referenced,
// the list's thumbnails, with the choosers and boxes answered by the test, each result checked in
// DocImages and in the server's image folder.
#include "app/core/images.h"

#include <QClipboard>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/images/edit_image_form.h"
#include "app/images/image_view.h"
#include "app/images/picture_users_form.h"
#include "app/images/thumbnails.h"
#include "app/images/view_image_form.h"
#include "app/ui/progress.h"
#include "platform/files.h"
#include "tests/app/app_fixture.h"

using namespace arkivo;
using namespace arkivo::testutil;

namespace {

namespace fs = std::filesystem;

// Answers the file choosers from a queue and notes what they were asked.
struct QueuedChooser : TFileChooser {
  struct Asked {
    QString caption, folder, defaultExt;
  };
  std::deque<QString> answers;
  std::vector<Asked> asked;
  QueuedChooser() { SetFileChooser(this); }
  ~QueuedChooser() override { SetFileChooser(nullptr); }
  QString Next(const QString& caption, const QString& folder, const QString& ext) {
    asked.push_back({caption, folder, ext});
    if (answers.empty()) return {};
    QString answer = answers.front();
    answers.pop_front();
    return answer;
  }
  QString OpenFile(QWidget*, const ChooserRequest& request) override {
    return Next(request.caption, request.folder, {});
  }
  QString SaveFile(QWidget*, const ChooserRequest& request) override {
    return Next(request.caption, request.folder, request.defaultSuffix);
  }
  QString ChooseFolder(QWidget*, const ChooserRequest&) override { return {}; }
};

struct Row {
  int id;
  std::string file, ext;
  int size;
  std::string desc;
  bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& r) {
  return out << r.id << " " << r.file << r.ext << " " << r.size << " " << r.desc;
}

std::string Bytes(const std::string& file) {
  std::string bytes;
  EXPECT_TRUE(LoadFileToString(file, bytes)) << file;
  return bytes;
}

// Whether file holds exactly bytes; a difference is told by sizes and where it starts.
testing::AssertionResult Holds(const fs::path& file, const std::string& bytes) {
  std::string got;
  if (!LoadFileToString(file.string(), got))
    return testing::AssertionFailure() << file << " cannot be read";
  if (got == bytes) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < bytes.size() && got[at] == bytes[at]) ++at;
  return testing::AssertionFailure() << file << " holds " << got.size() << " bytes, "
                                     << bytes.size() << " expected, different from byte " << at;
}

// Whether a generated name starts with a moment of the last two minutes.
bool MadeNow(const std::string& name) {
  if (name.size() < 19 || name.find_first_not_of("0123456789") != std::string::npos) return false;
  auto n = [&](size_t at, size_t len) { return std::stoi(name.substr(at, len)); };
  const TDateTime made =
      EncodeDateTime({n(0, 4), n(4, 2), n(6, 2), n(8, 2), n(10, 2), n(12, 2), n(14, 3)});
  return std::fabs(Now() - made) < 120.0 / 86400;
}

// A signed-in window on items "01" and "02", "01" selected; its web port optionally through a
// proxy that can slow the answers down.
struct Gallery {
  Standin s;
  std::unique_ptr<CuttingProxy> proxy;
  Side side{s};
  Home home;
  Boxes boxes;
  QueuedChooser chooser;
  Driver d;
  Window w;
  ScratchDir local;
  fs::path folder;  // the server's image folder, on this machine's disk

  explicit Gallery(bool throughProxy = false) {
    side.Run(JoinStatementLines(DefaultTableStatements()));
    for (const char* code : {"01", "02"})
      side.Run("INSERT INTO Documents(ItemId, ItemName, Children) VALUES ('" + std::string(code) +
               "', 'item " + code + "', 0)");
    TNetSettings n;
    if (throughProxy) proxy = std::make_unique<CuttingProxy>(s.WebPort());
    n.WebPort = throughProxy ? proxy->Port() : s.WebPort();
    n.TaskPort = s.TaskPort();
    EXPECT_TRUE(SaveNetConfig(n, home.Settings()));
    SignIn(d);
    EXPECT_TRUE(w.form.FormCreate());
    EXPECT_EQ(w.View()->CurrentCode(), "01");
    folder = fs::path(s.WebRoot()) / "documents" / "images";
    fs::create_directories(folder);
  }
  TImageView* Panel() const { return w.form.findChild<TImageView*>(); }
  // A picture drawn here, in the format of its extension.
  std::string Picture(const std::string& name, int width = 320, int height = 200) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(40, 110, 200));
    g.setColorAt(1, QColor(250, 220, 120));
    p.fillRect(image.rect(), g);
    p.setBrush(QColor(200, 60, 40));
    p.drawEllipse(QPoint(width / 2, height / 2), width / 5, height / 5);
    p.end();
    const std::string path = local.File(name);
    EXPECT_TRUE(image.save(QString::fromStdString(path)));
    return path;
  }
  // An image row of item "01" with its file on the server.
  void Existing(int id, const std::string& file, const std::string& ext, const std::string& content,
                const std::string& desc = "old") {
    side.Run("INSERT INTO DocImages VALUES ('01', " + std::to_string(id) + ", " + SqlQuote(file) +
             ", " + SqlQuote(ext) + ", " + std::to_string(content.size()) + ", " + SqlQuote(desc) +
             ")");
    if (!content.empty()) {
      ASSERT_TRUE(SaveStringToFile(content, (folder / (file + ext)).string()));
    }
  }
  std::vector<Row> Rows(const std::string& code = "01") {
    TMBMemDataset rows;
    EXPECT_TRUE(side.accessor.ReadDataset(
        "SELECT ImageId, ImageFilename, ImageExt, ImageSize, ImageDesc FROM DocImages WHERE "
        "ItemId=" +
            SqlQuote(code) + " ORDER BY ImageId",
        &rows))
        << side.accessor.LastError;
    std::vector<Row> out;
    for (rows.First(); !rows.Eof(); rows.Next())
      out.push_back({rows.Fields(0).AsInteger(), rows.Fields(1).AsString(),
                     rows.Fields(2).AsString(), rows.Fields(3).AsInteger(),
                     rows.Fields(4).AsString()});
    return out;
  }
  // The captions of the list's rows.
  std::vector<int> Listed() {
    std::vector<int> out;
    for (int i = 0; i < w.Images()->topLevelItemCount(); ++i)
      out.push_back(w.Images()->topLevelItem(i)->text(0).toInt());
    return out;
  }
  void Refresh() { w.form.Action("MenuItem49")->trigger(); }
  void SelectRow(int id) {
    QTreeWidget* list = w.Images();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(0).toInt() == id)
        return list->setCurrentItem(list->topLevelItem(i));
    ADD_FAILURE() << "no row " << id;
  }
  // "添加" with a picture (none: nothing chosen) and a description; more to do in the window
  // before saving in also.
  void Add(const std::string& picture, const QString& desc,
           std::function<void(TEditImageForm*)> also = nullptr) {
    if (!picture.empty()) chooser.answers.push_back(QString::fromStdString(picture));
    d.On<TEditImageForm>([picture, desc, also](TEditImageForm* f) {
      if (!picture.empty()) f->Button1Click();
      f->Edit6->setText(desc);
      if (also) also(f);
      ClickSoon(f->Button2);
    });
    w.form.Action("MenuItem44")->trigger();
    EXPECT_TRUE(d.Done());
  }
};

}  // namespace

// A new image takes the number after the last one, and a name of the server's moment followed
// by that number; the picture lands in the image folder under it.
TEST(ImageNumberingTest, NextNumberAndName) {
  const struct {
    const char* what;
    int existing;
    std::vector<int> deleted;
    int next;
    const char* ending;
  } cases[] = {
      {"the first", 0, {}, 1, "01"},
      {"the tenth", 9, {}, 10, "10"},
      {"after deleting three of five", 5, {1, 2, 4}, 6, "06"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Gallery g;
    for (int id = 1; id <= k.existing; ++id)
      g.Existing(id, "old" + std::to_string(id), ".png", "png");
    g.Refresh();
    for (int id : k.deleted) {
      g.SelectRow(id);
      g.w.form.Action("MenuItem46")->trigger();
    }
    const std::string picture = g.Picture("tree.png");
    g.Add(picture, QStringLiteral("  目录树  "));
    const std::vector<Row> rows = g.Rows();
    ASSERT_EQ(rows.size(), static_cast<size_t>(k.existing) - k.deleted.size() + 1);
    const Row& made = rows.back();
    EXPECT_EQ(made.id, k.next);
    EXPECT_EQ(made.file.size(), 19u);
    EXPECT_EQ(made.file.substr(17), k.ending);
    EXPECT_TRUE(MadeNow(made.file)) << made.file;
    EXPECT_EQ(made.ext, ".png");
    EXPECT_EQ(made.size, GetFileSize(picture));
    EXPECT_EQ(made.desc, "目录树");
    EXPECT_TRUE(Holds(g.folder / (made.file + ".png"), Bytes(picture)));
    EXPECT_EQ(g.Listed().back(), k.next);
    EXPECT_EQ(g.w.View()->Edit4->text().toInt(), static_cast<int>(rows.size()));  // 关联图片数
    EXPECT_EQ(g.boxes.shown.size(), k.deleted.size());  // the questions only
    ASSERT_FALSE(g.chooser.asked.empty());
    EXPECT_EQ(g.chooser.asked[0].caption, QStringLiteral("选定图片文件"));
    EXPECT_EQ(g.chooser.asked[0].folder.toStdString(), g.w.session.AppDir);
  }
}

// A change keeps the image's name: a new description alone sends no picture; a new picture of
// another type is stored under the same name with its own extension, the old file left alone.
TEST(ImageChangeTest, TheNameStays) {
  Gallery g;
  const std::string name = "2024010203040506701";
  g.Existing(1, name, ".png", "the old png", "old words");
  const fs::path old = g.folder / (name + ".png");
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(old, stamp);
  g.Refresh();
  g.SelectRow(1);
  g.d.On<TEditImageForm>([&](TEditImageForm* f) {
    EXPECT_EQ(f->windowTitle(), QStringLiteral("选定图片文件"));
    EXPECT_EQ(f->size(), QSize(645, 233));
    EXPECT_EQ(f->Edit1->text(), QStringLiteral("01-item 01"));
    EXPECT_EQ(f->Edit2->text(), QStringLiteral("1"));
    EXPECT_EQ(f->Edit3->text(), QString::fromStdString(name));
    EXPECT_EQ(f->Edit4->text(), QStringLiteral(".png"));
    EXPECT_EQ(f->Edit5->text(), QStringLiteral("11"));
    EXPECT_EQ(f->Edit6->text(), QStringLiteral("old words"));
    EXPECT_TRUE(f->Edit5->isReadOnly());
    EXPECT_FALSE(f->Edit6->isReadOnly());
    f->Edit6->setText(QStringLiteral("new words"));
    ClickSoon(f->Button2);
  });
  g.w.form.Action("MenuItem45")->trigger();
  EXPECT_EQ(g.Rows(), (std::vector<Row>{{1, name, ".png", 11, "new words"}}));
  EXPECT_TRUE(Holds(old, "the old png"));
  EXPECT_EQ(fs::last_write_time(old), stamp);  // nothing was sent
  EXPECT_TRUE(g.chooser.asked.empty());

  const std::string jpeg = g.Picture("photo.jpg", 400, 300);
  g.chooser.answers.push_back(QString::fromStdString(jpeg));
  g.SelectRow(1);
  g.d.On<TEditImageForm>([&](TEditImageForm* f) {
    f->Button1Click();
    EXPECT_EQ(f->Edit3->text().toStdString(), jpeg);
    EXPECT_EQ(f->Edit4->text(), QStringLiteral(".jpg"));
    EXPECT_EQ(f->Edit5->text().toLongLong(), GetFileSize(jpeg));
    ClickSoon(f->Button2);
  });
  g.w.form.Action("MenuItem45")->trigger();
  const int size = static_cast<int>(GetFileSize(jpeg));
  EXPECT_EQ(g.Rows(), (std::vector<Row>{{1, name, ".jpg", size, "new words"}}));
  EXPECT_TRUE(Holds(g.folder / (name + ".jpg"), Bytes(jpeg)));
  EXPECT_TRUE(Holds(old, "the old png"));
  EXPECT_TRUE(g.boxes.shown.empty());
}

// What the image window refuses before anything is sent; it stays open for another try.
TEST(ImageChangeTest, RefusedBeforeSending) {
  Gallery g;
  const std::string picture = g.Picture("a.png");
  const std::string oddName = g.local.File("odd.p g");
  ASSERT_TRUE(SaveStringToFile("x", oddName));
  const struct {
    const char* what;
    std::string picture;
    QString desc;
    std::vector<QString> said;
  } cases[] = {
      {"no picture", "", QStringLiteral("words"), {QStringLiteral("请先选定图片文件！")}},
      {"a blank description",
       picture,
       QStringLiteral("  \t "),
       {QStringLiteral("请先先填写合适的图片说明！")}},
      {"an extension unfit for a server path",
       oddName,
       QStringLiteral("words"),
       {QStringLiteral("图片文件的扩展名只能是不超过7个字母或数字！"),
        QStringLiteral("请先选定图片文件！")}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    g.boxes.shown.clear();
    if (!k.picture.empty()) g.chooser.answers.push_back(QString::fromStdString(k.picture));
    g.d.On<TEditImageForm>([&](TEditImageForm* f) {
      if (!k.picture.empty()) f->Button1Click();
      f->Edit6->setText(k.desc);
      f->Button2Click();
      EXPECT_FALSE(f->Saved);
      ClickSoon(f->Button3);
    });
    g.w.form.Action("MenuItem44")->trigger();
    std::vector<QString> said;
    for (const ShownBox& b : g.boxes.shown) {
      said.push_back(b.text);
      EXPECT_EQ(b.caption, QStringLiteral("提示"));
    }
    EXPECT_EQ(said, k.said);
    EXPECT_TRUE(g.Rows().empty());
    EXPECT_TRUE(fs::is_empty(g.folder));
  }
}

// The reference goes into the body at the caret, which then stands after it.
TEST(ImageCommandTest, ReferenceAtTheCaret) {
  Gallery g;
  g.Existing(1, "2024010203040506701", ".png", "png");
  g.Refresh();
  auto* editor = g.w.form.findChild<QsciScintilla*>(QStringLiteral("Editor"));
  ASSERT_NE(editor, nullptr);
  editor->setText(QStringLiteral("<p>前</p>\n<p>后</p>"));
  editor->setCursorPosition(0, 8);  // after "<p>前</p>"
  const long caret = editor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS);
  g.SelectRow(1);
  g.w.form.Action("MenuItem47")->trigger();
  const std::string reference =
      "<br><center><img src=/documents/images/2024010203040506701.png border=0></center><br>";
  EXPECT_EQ(editor->text().toStdString(), "<p>前</p>" + reference + "\n<p>后</p>");
  EXPECT_EQ(editor->SendScintilla(QsciScintilla::SCI_GETCURRENTPOS),
            caret + static_cast<long>(reference.size()));
  EXPECT_TRUE(g.boxes.shown.empty());
}

// Commands that need a selection say so; the refresh without an item only empties the list.
TEST(ImageCommandTest, WhatNeedsASelection) {
  Gallery g;
  g.Existing(1, "a", ".png", "png");
  g.Refresh();
  ASSERT_EQ(g.Listed(), std::vector<int>{1});
  const struct {
    const char* command;
    QString said;
  } cases[] = {
      {"MenuItem45", QStringLiteral("请先选中需要修改的图片记录！")},
      {"MenuItem46", QStringLiteral("请先选中需要修改的图片记录！")},
      {"MenuItem47", QStringLiteral("请先选中需要引用的图片记录！")},
      {"MenuItem48", QStringLiteral("请先选中需要查看的图片记录！")},
  };
  for (const auto& k : cases) {
    g.boxes.shown.clear();
    g.w.form.Action(k.command)->trigger();
    ASSERT_EQ(g.boxes.shown.size(), 1u) << k.command;
    EXPECT_EQ(g.boxes.shown[0].text, k.said);
    EXPECT_EQ(g.boxes.shown[0].caption, QStringLiteral("提示"));
  }
  // A double click without a selected row does nothing.
  emit g.w.Images()->itemDoubleClicked(g.w.Images()->topLevelItem(0), 0);
  EXPECT_EQ(g.boxes.shown.size(), 1u);
  g.w.View()->Clear();
  g.boxes.shown.clear();
  g.w.Button("BitBtn1")->click();
  ASSERT_EQ(g.boxes.shown.size(), 1u);
  EXPECT_EQ(g.boxes.shown[0].text, QStringLiteral("请先选中资料条目，再添加图片！"));
  g.Refresh();
  EXPECT_TRUE(g.Listed().empty());
  EXPECT_EQ(g.Rows().size(), 1u);
}

// Deleting asks first; a file already gone still lets the row go; a row the server keeps is
// reported with its reason, and the file stays.
TEST(ImageCommandTest, Delete) {
  Gallery g;
  g.Existing(1, "a1", ".png", "");  // its file is gone
  g.Existing(2, "a2", ".png", "png");
  g.Refresh();
  g.SelectRow(1);
  g.boxes.answer = false;
  g.w.Button("BitBtn3")->click();
  ASSERT_EQ(g.boxes.shown.size(), 1u);
  EXPECT_EQ(g.boxes.shown[0].text, QStringLiteral("是否确认删除当前选中的图片记录？"));
  EXPECT_EQ(g.boxes.shown[0].caption, QStringLiteral("删除确认"));
  EXPECT_EQ(g.Rows().size(), 2u);
  g.boxes.answer = true;
  g.w.Button("BitBtn3")->click();
  EXPECT_EQ(g.boxes.shown.size(), 2u);  // the question only
  EXPECT_EQ(g.Rows().size(), 1u);
  EXPECT_EQ(g.Listed(), std::vector<int>{2});
  EXPECT_EQ(g.w.View()->Edit4->text(), QStringLiteral("1"));

  g.side.Run(
      "CREATE TRIGGER refuse BEFORE DELETE ON DocImages BEGIN SELECT RAISE(ABORT, 'refused'); END");
  g.SelectRow(2);
  g.w.Button("BitBtn3")->click();
  ASSERT_EQ(g.boxes.shown.size(), 4u);
  EXPECT_TRUE(
      g.boxes.shown[3].text.startsWith(QStringLiteral("从数据库删除所选的图片记录失败！error=")));
  EXPECT_TRUE(g.boxes.shown[3].text.contains(QStringLiteral("refused")));
  EXPECT_EQ(g.boxes.shown[3].caption, QStringLiteral("错误"));
  EXPECT_TRUE(fs::exists(g.folder / "a2.png"));
  EXPECT_EQ(g.Rows().size(), 1u);
}

// The viewer shows the picture at its size and saves a copy of exactly its bytes; a double click
// on a row opens it as well.
TEST(ImageViewerTest, ShowsAndSavesTheRealPicture) {
  Gallery g;
  const std::string picture = g.Picture("big.png", 900, 640);
  g.Existing(1, "2024010203040506701", ".png", Bytes(picture));
  g.Refresh();
  g.SelectRow(1);
  const std::string copy = g.local.File("copy.png");
  g.chooser.answers.push_back(QString::fromStdString(copy));
  g.d.On<TViewImageForm>([&](TViewImageForm* f) {
    EXPECT_EQ(f->windowTitle(), QStringLiteral("查看图片"));
    EXPECT_EQ(f->Image1->pixmap().size(), QSize(900, 640));
    EXPECT_EQ(f->Image1->size(), QSize(900, 640));
    EXPECT_EQ(f->RemoteFileName, g.w.session.ImageFolder + "2024010203040506701.png");
    EXPECT_TRUE(f->Button1->isEnabled());
    f->Button1Click();
    ClickSoon(f->Button2);
  });
  g.w.form.Action("MenuItem48")->trigger();
  EXPECT_TRUE(g.d.Done());
  EXPECT_TRUE(Holds(copy, Bytes(picture)));
  ASSERT_EQ(g.chooser.asked.size(), 1u);
  EXPECT_EQ(g.chooser.asked[0].caption, QStringLiteral("另存图片"));
  EXPECT_EQ(g.chooser.asked[0].folder.toStdString(), g.w.session.AppDir);
  EXPECT_EQ(g.chooser.asked[0].defaultExt, QStringLiteral(".png"));
  ASSERT_EQ(g.boxes.shown.size(), 1u);
  EXPECT_EQ(g.boxes.shown[0].text,
            QStringLiteral("另存图片到") + QString::fromStdString(copy) + QStringLiteral("成功！"));

  bool opened = false;
  g.d.On<TViewImageForm>([&](TViewImageForm* f) {
    opened = true;
    ClickSoon(f->Button2);
  });
  emit g.w.Images()->itemDoubleClicked(g.w.Images()->currentItem(), 0);
  EXPECT_TRUE(opened);
}

// ---- faults mended -------------------------------------------------------------------------

// A picture that could not be read leaves nothing to save: "另存为" stays disabled and does not
// write an empty file.
TEST(ImageFaultTest, NoSaveWithoutAPicture) {
  Gallery g;
  g.Existing(1, "gone", ".png", "");
  g.Refresh();
  g.SelectRow(1);
  const std::string copy = g.local.File("copy.png");
  g.chooser.answers.push_back(QString::fromStdString(copy));
  g.d.On<TViewImageForm>([&](TViewImageForm* f) {
    EXPECT_TRUE(f->Image1->pixmap().isNull());
    EXPECT_FALSE(f->Button1->isEnabled());
    f->Button1Click();
    ClickSoon(f->Button2);
  });
  g.w.form.Action("MenuItem48")->trigger();
  ASSERT_EQ(g.boxes.shown.size(), 1u);
  EXPECT_EQ(g.boxes.shown[0].text, QStringLiteral("从服务器读取图片内容失败！"));
  EXPECT_EQ(g.boxes.shown[0].caption, QStringLiteral("错误"));
  EXPECT_TRUE(g.chooser.asked.empty());
  EXPECT_FALSE(fs::exists(copy));
}

// Two editors who save a new image in the same millisecond get the same name: the second one
// must not overwrite the first one's file. The clock here is the server's, but its first moment
// is the one at which "another editor" has just uploaded.
TEST(ImageFaultTest, SameMillisecondKeepsBothPictures) {
  Gallery g;
  const std::string picture = g.Picture("mine.png");
  std::string theirs;
  int asked = 0;
  g.Add(picture, QStringLiteral("mine"), [&](TEditImageForm* f) {
    f->Clock = [&g, &theirs, &asked](TDateTime& now) {
      int32_t week = 0;
      if (!g.w.session.Finder.GetServerDateTime(now, week)) return false;
      if (++asked == 1) {
        theirs = ImageFileName(now, 1);
        SaveStringToFile("their picture", (g.folder / (theirs + ".png")).string());
      }
      return true;
    };
  });
  ASSERT_FALSE(theirs.empty());
  EXPECT_GE(asked, 2);
  EXPECT_TRUE(Holds(g.folder / (theirs + ".png"), "their picture"));
  const std::vector<Row> rows = g.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].file, theirs);
  EXPECT_EQ(rows[0].file.substr(17), "01");
  EXPECT_TRUE(Holds(g.folder / (rows[0].file + ".png"), Bytes(picture)));
  EXPECT_TRUE(g.boxes.shown.empty());

  // A clock stuck on a taken moment gives up after a few tries; nothing is written.
  const TDateTime stuck = EncodeDateTime({2024, 1, 2, 3, 4, 5, 67});
  SaveStringToFile("x", (g.folder / "2024010203040506702.jpg").string());
  g.chooser.answers.push_back(QString::fromStdString(picture));
  g.d.On<TEditImageForm>([&](TEditImageForm* f) {
    f->Clock = [stuck](TDateTime& now) {
      now = stuck;
      return true;
    };
    f->Button1Click();
    f->Edit6->setText(QStringLiteral("again"));
    f->Button2Click();
    EXPECT_FALSE(f->Saved);
    ClickSoon(f->Button3);
  });
  g.w.form.Action("MenuItem44")->trigger();
  ASSERT_EQ(g.boxes.shown.size(), 1u);
  EXPECT_EQ(g.boxes.shown[0].text, QStringLiteral("分配图片文件名失败，无法保存！"));
  EXPECT_FALSE(fs::exists(g.folder / "2024010203040506702.png"));
  EXPECT_EQ(g.Rows().size(), 1u);
}

// A picture up or down is one request: while it runs a busy window shows and the windows keep
// being painted (the answers come slowly through a proxy).
TEST(ImageFaultTest, BusyWindowDuringTransfers) {
  Gallery g(true);
  const std::string picture = g.Picture("slow.png", 1200, 900);
  std::vector<QString> seen;
  int ticks = 0;
  QTimer watch;
  watch.setInterval(10);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    ++ticks;
    auto* busy = qobject_cast<TProgressDialog*>(QApplication::activeModalWidget());
    if (busy != nullptr && busy->isVisible() && (seen.empty() || seen.back() != busy->Text->text()))
      seen.push_back(busy->Text->text());
  });
  watch.start();
  g.proxy->DelayAnswers(150);
  g.Add(picture, QStringLiteral("slow"));
  ASSERT_EQ(g.Rows().size(), 1u);
  g.SelectRow(1);
  g.d.On<TViewImageForm>([](TViewImageForm* f) {
    EXPECT_EQ(f->Image1->pixmap().size(), QSize(1200, 900));
    ClickSoon(f->Button2);
  });
  g.w.form.Action("MenuItem48")->trigger();
  g.proxy->DelayAnswers(0);
  watch.stop();
  EXPECT_TRUE(g.boxes.shown.empty());
  EXPECT_GT(ticks, 10);
  EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("正在上传图片到服务器，请稍候……"),
                                        QStringLiteral("正在从服务器读取图片，请稍候……")}));
}

// The image window stays live while its save waits for the server: another click on "保存"
// then must not start a second save (which found the components busy, said the save failed and
// left a second file behind).
TEST(ImageFaultTest, ASecondClickWhileSaving) {
  Gallery g(true);
  const std::string picture = g.Picture("twice.png");
  int clicks = 0;
  QTimer again;
  again.setInterval(10);
  QObject::connect(&again, &QTimer::timeout, [&] {
    // The busy window over the form keeps the user's clicks away; the click is made on the
    // form itself, as if one had got through.
    TEditImageForm* form = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<TEditImageForm*>(w); f != nullptr && f->isVisible()) form = f;
    if (form == nullptr || g_request_waits == 0) return;
    ++clicks;
    form->Button2Click();
  });
  g.proxy->DelayAnswers(100);
  g.Add(picture, QStringLiteral("once"), [&](TEditImageForm*) { again.start(); });
  again.stop();
  g.proxy->DelayAnswers(0);
  EXPECT_GT(clicks, 0);
  EXPECT_TRUE(g.boxes.shown.empty()) << g.boxes.shown.front().text.toStdString();
  EXPECT_EQ(g.Rows().size(), 1u);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(g.folder)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

// The main window stays live while a deletion waits for the server: a refresh then replaces the
// image list, and the deletion must not go on with an element of the list it replaced (run under
// AddressSanitizer).
TEST(ImageFaultTest, ARefreshWhileDeleting) {
  Gallery g(true);
  g.Existing(1, "a1", ".png", "png");
  g.Existing(2, "a2", ".png", "png");
  g.Refresh();
  g.SelectRow(1);
  int refreshes = 0;
  QTimer during;
  during.setInterval(10);
  QObject::connect(&during, &QTimer::timeout, [&] {
    if (g_request_waits == 0 || QApplication::activeModalWidget() != nullptr) return;
    ++refreshes;
    g.Refresh();
  });
  during.start();
  g.proxy->DelayAnswers(100);
  g.w.form.Action("MenuItem46")->trigger();
  g.proxy->DelayAnswers(0);
  during.stop();
  EXPECT_GT(refreshes, 0);
  // The question, then what the refreshes said: a list cannot be read while the deletion waits.
  ASSERT_GE(g.boxes.shown.size(), 1u);
  EXPECT_EQ(g.boxes.shown[0].kind, ShownBox::Question);
  for (size_t i = 1; i < g.boxes.shown.size(); ++i)
    EXPECT_TRUE(g.boxes.shown[i].text.startsWith(QStringLiteral("读取条目"))) << i;
  EXPECT_EQ(g.Rows(), (std::vector<Row>{{2, "a2", ".png", 3, "old"}}));
  EXPECT_FALSE(fs::exists(g.folder / "a1.png"));
  EXPECT_TRUE(fs::exists(g.folder / "a2.png"));
  EXPECT_EQ(g.Listed(), std::vector<int>{2});
}

// ---- pictures pasted and dropped, where they are used, thumbnails ----------------------------

namespace {

// What the clipboard holds: a picture, with text beside it when given.
void PutOnClipboard(const QImage& image, const QString& text = {}) {
  auto* data = new QMimeData;
  data->setImageData(image);
  if (!text.isEmpty()) data->setText(text);
  QApplication::clipboard()->setMimeData(data);
}

// Local files dragged onto target and dropped at point, as a file manager drops them.
void Drop(QWidget* target, const std::vector<std::string>& files, QPoint at = {2, 2}) {
  QMimeData data;
  QList<QUrl> urls;
  for (const std::string& f : files) urls.append(QUrl::fromLocalFile(QString::fromStdString(f)));
  data.setUrls(urls);
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
  QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
}

QsciScintilla* Editor(const Gallery& g) {
  return g.w.form.findChild<QsciScintilla*>(QStringLiteral("Editor"));
}

std::string ReferenceTo(const Row& row) {
  return "<br><center><img src=/documents/images/" + row.file + row.ext + " border=0></center><br>";
}

}  // namespace

// Ctrl+V with a picture on the clipboard adds it to the selected item as a PNG, described as
// the user confirms; in the editor its reference lands at the caret. Text on the clipboard is
// still pasted as text, even with a picture beside it.
TEST(PicturePasteTest, InTheListAndInTheEditor) {
  Gallery g;
  g.w.form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&g.w.form));
  QImage picture(120, 80, QImage::Format_RGB32);
  picture.fill(QColor(20, 160, 90));
  PutOnClipboard(picture);
  QTest::keyClick(g.w.Images(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(g.boxes.shown.size(), 1u);
  EXPECT_EQ(g.boxes.shown[0].kind, ShownBox::Input);
  EXPECT_EQ(g.boxes.shown[0].caption, QStringLiteral("粘贴图片"));
  EXPECT_EQ(g.boxes.shown[0].value, QStringLiteral("item 01"));
  std::vector<Row> rows = g.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(rows[0].ext, ".png");
  EXPECT_EQ(rows[0].desc, "item 01");
  const fs::path stored = g.folder / (rows[0].file + ".png");
  EXPECT_EQ(rows[0].size, static_cast<int>(fs::file_size(stored)));
  QImage back;
  ASSERT_TRUE(back.load(QString::fromStdString(stored.string()), "PNG"));
  EXPECT_EQ(back.size(), picture.size());
  EXPECT_EQ(back.pixelColor(60, 40), QColor(20, 160, 90));
  EXPECT_EQ(g.Listed(), std::vector<int>{1});

  QsciScintilla* editor = Editor(g);
  editor->setText(QStringLiteral("<p>前</p>\n<p>后</p>"));
  editor->setCursorPosition(0, 8);
  QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
  rows = g.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(editor->text().toStdString(), "<p>前</p>" + ReferenceTo(rows[1]) + "\n<p>后</p>");
  EXPECT_EQ(g.Listed(), (std::vector<int>{1, 2}));

  PutOnClipboard(picture, QStringLiteral("words"));
  editor->setText(QString());
  QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(editor->text(), QStringLiteral("words"));
  // Cancelled: nothing added. No item: the hint of "添加".
  PutOnClipboard(picture);
  g.boxes.answer = false;
  QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(editor->text(), QStringLiteral("words"));
  g.boxes.answer = true;
  g.w.View()->Clear();
  g.boxes.shown.clear();
  QTest::keyClick(g.w.Images(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(g.boxes.shown.size(), 1u);
  EXPECT_EQ(g.boxes.shown[0].text, QStringLiteral("请先选中资料条目，再添加图片！"));
  EXPECT_EQ(g.Rows().size(), 2u);
}

// Picture files dropped on the list or the editor go up as they are, one picture each, with
// progress for several; a file that is not a picture is refused and named.
TEST(PictureDropTest, OnePicturePerFile) {
  Gallery g(true);
  g.w.form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&g.w.form));
  const std::string png = g.Picture("tree.png"), jpeg = g.Picture("photo.JPG", 200, 150),
                    bmp = g.Picture("small.bmp", 40, 30);
  const std::string text = g.local.File("notes.txt");
  ASSERT_TRUE(SaveStringToFile("not a picture", text));
  std::vector<QString> progress;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* p = qobject_cast<TProgressDialog*>(QApplication::activeModalWidget());
    if (p != nullptr && p->windowTitle() == QStringLiteral("添加图片") &&
        (progress.empty() || progress.back() != p->Text->text()))
      progress.push_back(p->Text->text());
  });
  watch.start();
  g.proxy->DelayAnswers(20);  // long enough to be seen
  Drop(g.w.Images()->viewport(), {png, jpeg});
  ASSERT_TRUE(QTest::qWaitFor([&] { return g.Listed().size() == 2; }, 20000));
  g.proxy->DelayAnswers(0);
  watch.stop();
  std::vector<Row> rows = g.Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].ext, ".png");
  EXPECT_EQ(rows[0].desc, "tree");
  EXPECT_EQ(rows[0].size, GetFileSize(png));
  EXPECT_TRUE(Holds(g.folder / (rows[0].file + ".png"), Bytes(png)));
  EXPECT_EQ(rows[1].ext, ".JPG");
  EXPECT_EQ(rows[1].desc, "photo");
  EXPECT_TRUE(Holds(g.folder / (rows[1].file + ".JPG"), Bytes(jpeg)));
  EXPECT_EQ(progress, (std::vector<QString>{QStringLiteral("正在上传图片（1/2）：tree.png"),
                                            QStringLiteral("正在上传图片（2/2）：photo.JPG")}));
  EXPECT_TRUE(g.boxes.shown.empty());

  Drop(g.w.Images()->viewport(), {text});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !g.boxes.shown.empty(); }, 5000));
  EXPECT_EQ(g.boxes.shown[0].text,
            QStringLiteral("以下文件没有添加为图片：\nnotes.txt：不是图片文件"));
  EXPECT_EQ(g.Rows().size(), 2u);

  // On the editor: the picture goes in where it was dropped, the other file is named.
  QsciScintilla* editor = Editor(g);
  editor->setText(QStringLiteral("<p>x</p>"));
  editor->setCursorPosition(0, 8);
  g.boxes.shown.clear();
  Drop(editor->viewport(), {bmp, text}, QPoint(1, 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !g.boxes.shown.empty(); }, 20000));
  EXPECT_EQ(g.boxes.shown[0].text,
            QStringLiteral("以下文件没有添加为图片：\nnotes.txt：不是图片文件"));
  rows = g.Rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].ext, ".bmp");
  EXPECT_TRUE(Holds(g.folder / (rows[2].file + ".bmp"), Bytes(bmp)));
  EXPECT_EQ(editor->text().toStdString(), ReferenceTo(rows[2]) + "<p>x</p>");
  EXPECT_EQ(g.Listed(), (std::vector<int>{1, 2, 3}));
}

// "引用位置" lists exactly the items whose bodies reference the picture, in any case and with a
// query string; a name in text or in another picture's name does not count. A double click
// selects the item.
TEST(PictureUsersTest, TheBodiesThatReferenceIt) {
  Gallery g;
  const std::string name = "2024010203040506701";
  g.Existing(1, name, ".png", "png");
  g.Existing(2, "2024010203040506702", ".png", "png");
  const std::string ref = "<img src=/documents/images/" + name + ".png border=0>";
  const struct {
    const char* code;
    std::string body;
  } bodies[] = {
      {"01", "<img src=/documents/images/" + name + "0.png>"},
      {"02", "<p>x</p>\r\n<p>y</p>\r\n<img src=\"/DOCUMENTS/IMAGES/" + name + ".PNG?v=2\">"},
      {"03", "<p>" + name + ".png 和 /documents/images/" + name + ".png 只是文字</p>"},
      {"04", ref + "\r\n" + ref},
  };
  for (const auto& b : bodies) {
    if (std::string(b.code) > "02")
      g.side.Run("INSERT INTO Documents(ItemId, ItemName, Children) VALUES (" + SqlQuote(b.code) +
                 ", 'item " + b.code + "', 0)");
    g.side.Run("UPDATE Documents SET ItemContent=" + SqlQuote(b.body) + " WHERE " +
               ItemCondition(b.code));
  }
  g.w.View()->Reload("01");
  g.Refresh();
  g.SelectRow(2);
  g.w.form.Action("PictureUsers")->trigger();
  ASSERT_EQ(g.boxes.shown.size(), 1u);
  EXPECT_EQ(g.boxes.shown[0].text,
            QStringLiteral("没有条目的正文引用图片 2024010203040506702.png。"));

  std::vector<std::string> listed;
  g.d.On<TPictureUsersForm>([&](TPictureUsersForm* f) {
    QTreeWidget* users = f->UsersListView;
    for (int i = 0; i < users->topLevelItemCount(); ++i)
      listed.push_back(users->topLevelItem(i)->text(0).toStdString() + " " +
                       users->topLevelItem(i)->text(2).toStdString());
    QTreeWidgetItem* last = users->topLevelItem(users->topLevelItemCount() - 1);
    users->setCurrentItem(last);
    emit users->itemDoubleClicked(last, 0);
  });
  g.SelectRow(1);
  g.w.Button("PictureUsersButton")->click();
  EXPECT_TRUE(g.d.Done());
  EXPECT_EQ(listed, (std::vector<std::string>{"02 3", "04 1、2"}));
  EXPECT_EQ(g.w.View()->CurrentCode(), "04");
  EXPECT_EQ(g.boxes.shown.size(), 1u);
}

// The list is filled at once, each row with a placeholder; the thumbnails follow from a thread
// of their own and are kept locally: the second time they come from there, even with the
// server's file gone, and a damaged cached one is made again. A picture too large, or whose
// file is missing, gets the generic icon.
TEST(ThumbnailTest, InTheBackgroundAndFromTheCache) {
  Gallery g;
  const std::string picture = Bytes(g.Picture("red.png", 320, 200));
  g.Existing(1, "2024010203040506701", ".png", picture);
  g.Existing(2, "2024010203040506702", ".png", "");  // no file
  g.side.Run("INSERT INTO DocImages VALUES ('01', 3, 'huge', '.png', 9000000, 'x')");
  ASSERT_TRUE(SaveStringToFile("not read", (g.folder / "huge.png").string()));
  const auto state = [&](int row) {
    return g.w.Images()->topLevelItem(row)->data(0, TImageView::kThumbnailState).toInt();
  };
  const auto center = [&](int row) {
    const QImage icon = g.w.Images()->topLevelItem(row)->icon(0).pixmap(QSize(48, 48)).toImage();
    return icon.pixelColor(icon.width() / 2, icon.height() / 2);
  };
  const auto red = [](const QColor& c) { return c.red() > 150 && c.green() < 110; };
  const QString cache =
      TThumbnails::CacheFile(TThumbnails::Folder(g.w.session), "2024010203040506701.png",
                             static_cast<int64_t>(picture.size()));
  const struct {
    const char* what;
    std::function<void()> before;
  } rounds[] = {
      {"from the server", [] {}},
      {"from the cache", [&] { fs::remove(g.folder / "2024010203040506701.png"); }},
      {"a damaged cache file made again",
       [&] {
         ASSERT_TRUE(SaveStringToFile("damaged", cache.toStdString()));
         ASSERT_TRUE(SaveStringToFile(picture, (g.folder / "2024010203040506701.png").string()));
       }},
  };
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.what);
    r.before();
    g.Refresh();
    ASSERT_EQ(g.Listed(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(state(0), TImageView::ThumbnailWaiting);
    EXPECT_FALSE(red(center(0)));
    EXPECT_EQ(state(2), TImageView::ThumbnailNone);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return state(0) != TImageView::ThumbnailWaiting &&
                 state(1) != TImageView::ThumbnailWaiting;
        },
        10000));
    EXPECT_EQ(state(0), TImageView::ThumbnailShown);
    EXPECT_TRUE(red(center(0))) << center(0).name().toStdString();
    EXPECT_EQ(state(1), TImageView::ThumbnailNone);
    EXPECT_EQ(state(2), TImageView::ThumbnailNone);
    QImage cached;
    ASSERT_TRUE(cached.load(cache, "PNG"));
    EXPECT_EQ(cached.size(), QSize(48, 30));
  }
  EXPECT_TRUE(g.boxes.shown.empty());
}

// A thumbnail asked for by a list that was replaced is never told, even when it was already
// being made (the server answers slowly: the first one is on its way when the list changes).
TEST(ThumbnailTest, NoneForAReplacedList) {
  Gallery g(true);
  g.Existing(1, "2024010203040506701", ".png", Bytes(g.Picture("a.png")));
  g.Existing(2, "2024010203040506702", ".png", Bytes(g.Picture("b.png")));
  std::vector<std::string> told;
  TThumbnails thumbnails(g.w.session,
                         [&](const std::string& file, const QImage&) { told.push_back(file); });
  g.proxy->DelayAnswers(200);
  thumbnails.Request("2024010203040506701.png", 10);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  thumbnails.Restart();
  thumbnails.Request("2024010203040506702.png", 10);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !told.empty(); }, 10000));
  g.proxy->DelayAnswers(0);
  EXPECT_EQ(told, std::vector<std::string>{"2024010203040506702.png"});
}
