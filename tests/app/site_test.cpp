// Setting up a site and keeping it through the real windows against a stand-in: the table
// creation with the script deployment and what the main window does afterwards, the five
// settings editors, and the replacement of a text in every body.
#include "app/core/site.h"

#include <QPlainTextEdit>
#include <QProgressBar>
#include <filesystem>

#include "app/body/replace_all_form.h"
#include "app/config/create_tables_form.h"
#include "app/config/template_form.h"
#include "app/ui/qtext.h"
#include "tests/app/app_fixture.h"

using namespace arkivo;
using namespace arkivo::testutil;
namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

// A signed-in main window on a database without tables.
struct FreshSite {
  // Members are built in this order and destroyed in reverse. The side connection is made from s,
  // so s has to be declared first and outlives it.
  Standin s;
  Side side{s};
  Home home;
  Boxes boxes;
  Driver d;
  Window w;
  testutil::ScratchDir local;
  // Built from local, so it must stay declared after it. The trailing slash matters: file names
  // are appended directly, as in scripts + "plain.kri".
  std::string scripts = local.File("scripts/");

  // The settings file and the sign-in handling have to be in place before FormCreate runs, since
  // the sign-in happens within that call and nothing could be supplied afterwards.
  FreshSite() {
    home.Write(s);
    SignIn(d);
    EXPECT_TRUE(w.form.FormCreate());
    // The delivered scripts, a script without the marker and a folder below them.
    fs::create_directories(scripts + "css");
    // create_directories has just made both the scripts folder and css below it, so the copies
    // have somewhere to go. copy_file would throw if a target already existed.
    for (const char* name : kEntryScripts)
      fs::copy_file(std::string(ARK_SOURCE_DIR) + "/scripts/" + name, scripts + name);
    SaveStringToFile("<p>no marker</p>\r\n", scripts + "plain.kri");
    SaveStringToFile("body{}", scripts + "css/site.css");
  }
  // The accessor returns whether the query worked and reports the answer through its second
  // argument. A failed query therefore counts as "no table" here.
  bool Exists(const char* table) {
    bool exists = false;
    return side.accessor.TableExists(table, exists) && exists;
  }
  // Gives the texts in the order the boxes appeared. Comparing the whole list also proves that no
  // further box came up; tests clear boxes.shown to look at a single press.
  QStringList Shown() const {
    QStringList texts;
    for (const ShownBox& b : boxes.shown) texts << b.text;
    return texts;
  }
};

}  // namespace

TEST(CreateTablesTest, NewSiteIsCreatedDeployedAndShown) {
  FreshSite f;
  ASSERT_FALSE(f.w.session.TablesExist);
  // Set before the command is triggered, because the set-up deploys its files from this folder.
  f.w.session.ScriptsFolder = f.scripts;
  f.d.On<TCreateTablesForm>([](TCreateTablesForm* form) {
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("/documents/"));
    // One statement for each of the three tables looked up after the set-up: DocConfig, Documents
    // and DocImages.
    EXPECT_EQ(SplitStatements(TextLines(S(form->Memo1->toPlainText()))).size(), 3u);
    // Outer blanks and missing slashes are tolerated: "  site/docs  " becomes the URL path
    // "/site/docs/" and the folder site/docs below the web root.
    form->Edit1->setText(QStringLiteral("  site/docs  "));
    ClickSoon(form->Button1);
  });
  f.w.form.Action("MenuItem19")->trigger();
  ASSERT_TRUE(f.d.Done());
  EXPECT_EQ(f.Shown(), QStringList{QStringLiteral("建表并初始化处理成功！")});
  for (const char* table : {"DocConfig", "Documents", "DocImages"}) EXPECT_TRUE(f.Exists(table));

  const std::string docs = f.s.WebRoot() + "/site/docs/";
  EXPECT_TRUE(fs::is_directory(docs + "images"));
  // A file without the marker has to arrive byte for byte, including its CRLF line end, and
  // subfolders are deployed along with their contents.
  EXPECT_EQ(FileText(docs + "plain.kri"), "<p>no marker</p>\r\n");
  EXPECT_EQ(FileText(docs + "css/site.css"), "body{}");
  for (const char* name : kEntryScripts) {
    const std::string deployed = FileText(docs + name);
    // The expected text comes from RewriteDbId itself, so this comparison alone would also pass if
    // that function changed nothing. The search for the docdb marker below closes that gap.
    EXPECT_EQ(deployed, RewriteDbId(FileText(f.scripts + name), "docdb")) << name;
    EXPECT_NE(deployed.find("<%database docdb%>"), std::string::npos) << name;
  }

  // The main window took the new site over and saved it.
  TSession& session = f.w.session;
  EXPECT_TRUE(session.TablesExist);
  EXPECT_TRUE(session.DatabaseReady);
  EXPECT_EQ(session.Net.DocUrlPath, "/site/docs/");
  EXPECT_EQ(session.ImageUrlPath, "/site/docs/images/");
  std::string root;
  ASSERT_TRUE(session.Files.GetPath(kPathWebRoot, root));
  // The root may come with or without a final slash. Dropping it lets "/site/docs/" be appended
  // without doubling: "/www/" and "/www" both give "/www/site/docs/". back() needs a non-empty
  // path.
  if (root.back() == '/') root.pop_back();
  EXPECT_EQ(session.ImageFolder, root + "/site/docs/images/");
  EXPECT_EQ(session.DocFolder, root + "/site/docs/");
  EXPECT_EQ(f.w.Panel(2)->text(), QStringLiteral("资料目录：") + Q(session.DocFolder));
  TNetSettings saved;
  std::string why;
  // Read back from the settings file and not from the session, to show that the new path would
  // survive a restart.
  ASSERT_EQ(LoadNetSettings(f.home.Settings(), saved, why), SettingsRead::Loaded) << why;
  EXPECT_EQ(saved.DocUrlPath, "/site/docs/");
  EXPECT_EQ(f.w.Tree()->topLevelItemCount(), 0);

  // A new item is published at once by the deployed page.
  f.d.On<TEditItemForm>([](TEditItemForm* form) {
    form->Edit2->setText(QStringLiteral("第一条"));
    ClickSoon(form->Button1);
  });
  f.w.form.Action("MenuItem5")->trigger();
  ASSERT_TRUE(f.d.Done());
  int status = 0;
  // The first item of an empty site gets the code 01, which is why the page can be requested by a
  // fixed address.
  const std::string page = f.s.Get("/site/docs/showitem.kri?item=01", &status);
  EXPECT_EQ(status, 200);
  EXPECT_NE(page.find("<h1>第一条</h1>"), std::string::npos) << page;

  // With the tables there, the command only says so.
  f.w.form.Action("MenuItem19")->trigger();
  // No handler is registered for this trigger, as no window is expected. The box list still holds
  // the earlier messages, hence back().
  EXPECT_EQ(f.Shown().back(), QStringLiteral("当前连接的数据库已经存在资料数据表，不需要建表操作！"));
}

TEST(CreateTablesTest, InputIsCheckedAndAHalfFinishedSetUpCanBeFinished) {
  FreshSite f;
  // This folder does not exist, so the table creation can succeed while the deployment after it
  // fails. That leaves the half-finished state the later presses start from.
  f.w.session.ScriptsFolder = f.local.File("missing/");
  // The whole sequence runs in one open window. Button1Click is called directly so that the boxes,
  // Saved and the tables can be examined after each press.
  f.d.On<TCreateTablesForm>([&f](TCreateTablesForm* form) {
    struct Case {
      const char* statements;
      const char* url;
      const char* text;
    } refused[] = {
        {" \n \n", "/documents/", "建表语句不能为空，请先指定！"},
        {nullptr, "   ", "资料相对URL不能为空，请先指定！"},
        {nullptr, "/../outside/",
         "资料相对URL只能由“/”分隔的目录名组成，不能含有“..”或特殊字符，请重新指定！"},
        {"CREATE TABLE A(x int)\n\nCREATE TABLE B(x int)\nCREATE TABLE C(x int)\n", "/d/",
         "资料表有三个，必须有3个SQL语句，请重新填写！"},
    };
    const QString defaults = form->Memo1->toPlainText();
    // Each case spoils one input; a null statements pointer keeps the default text. In the last
    // case an empty line follows A, but B and C stand on adjacent lines and run together as one
    // statement, so the count cannot reach three.
    for (const Case& k : refused) {
      form->Memo1->setPlainText(k.statements != nullptr ? QString::fromUtf8(k.statements)
                                                         : defaults);
      form->Edit1->setText(QString::fromUtf8(k.url));
      // Cleared for each case, so that a size of one below means exactly one message for this
      // press.
      f.boxes.shown.clear();
      form->Button1Click();
      ASSERT_EQ(f.boxes.shown.size(), 1u) << k.text;
      EXPECT_EQ(f.boxes.shown[0].text, QString::fromUtf8(k.text));
      EXPECT_FALSE(form->Saved);
      // Refusal has to come before the first statement is run, otherwise a rejected input could
      // leave tables behind.
      EXPECT_FALSE(f.Exists("Documents"));
    }
    // The default text without its final empty line has two statements.
    form->Memo1->setPlainText(defaults.chopped(1));
    form->Edit1->setText(QStringLiteral("/documents/"));
    f.boxes.shown.clear();
    form->Button1Click();
    EXPECT_EQ(f.boxes.shown.back().text, QStringLiteral("资料表有三个，必须有3个SQL语句，请重新填写！"));

    // The upload fails: the tables stay, the window stays open.
    form->Memo1->setPlainText(defaults);
    // Valid input now, so this press creates the tables and then fails on the missing scripts
    // folder.
    f.boxes.shown.clear();
    form->Button1Click();
    EXPECT_EQ(f.Shown(), QStringList{QStringLiteral("发布资料查询系统文件到远程目录失败，请稍后再试！")});
    EXPECT_TRUE(f.Exists("DocConfig"));
    // The button must be usable again after the failure, since the user finishes the set-up from
    // this same window.
    EXPECT_TRUE(form->Button1->isEnabled());
    EXPECT_FALSE(form->Saved);

    // Again: not skipping the tables fails at their creation...
    f.w.session.ScriptsFolder = f.scripts;
    // Answers "no" to the question whether to skip the existing tables. The CREATE statements then
    // run against them and fail, giving a question followed by an error.
    f.boxes.answer = false;
    f.boxes.shown.clear();
    form->Button1Click();
    ASSERT_EQ(f.boxes.shown.size(), 2u);
    EXPECT_EQ(f.boxes.shown[0].kind, ShownBox::Question);
    EXPECT_TRUE(f.boxes.shown[1].text.startsWith(QStringLiteral("建表处理失败，错误=")));
    EXPECT_FALSE(form->Saved);
    // ...skipping them finishes the set-up.
    f.boxes.answer = true;
    f.boxes.shown.clear();
    form->Button1Click();
    EXPECT_EQ(f.Shown(), (QStringList{QStringLiteral("三个资料表已经存在，是否跳过建表，只创建目录并发布资料查询系统文件？"),
                                      QStringLiteral("建表并初始化处理成功！")}));
    EXPECT_TRUE(form->Saved);
  });
  f.w.form.Action("MenuItem19")->trigger();
  ASSERT_TRUE(f.d.Done());
  EXPECT_TRUE(f.w.session.TablesExist);
  EXPECT_NE(FileText(f.s.WebRoot() + "/documents/showitem.kri").find("<%database docdb%>"),
            std::string::npos);
}

// ---- the settings editors ---------------------------------------------------------------------

namespace {

// The first row's value as hex digits: a read through a dataset would trim it.
std::string Row(Catalogue& c, const char* column) {
  // The column name goes into the SQL as it stands, so pass only literals. A null value comes out
  // as an empty string, while "<no row>" cannot be mistaken for hex digits.
  const Texts rows = c.Column(std::string("SELECT hex(") + column + ") FROM DocConfig");
  return rows.empty() ? "<no row>" : rows[0];
}

// Upper-case digits, to match what SQL hex() returns: "<p>" becomes 3C703E. Looping over unsigned
// char keeps UTF-8 bytes above 127 from giving a negative index; 0xE5 splits into 14 and 5, "E5".
std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace

TEST(TemplateFormTest, BlankRefusedAppendedOnceThenUpdatedTrimmedOnShow) {
  Catalogue c({});
  c.d.On<TTemplateForm>([&c](TTemplateForm* form) {
    // One form class serves several editors. The object name tells which of them the menu command
    // opened.
    EXPECT_EQ(form->objectName(), QStringLiteral("TEditDocTemplateForm"));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("编辑内容页面模板"));
    EXPECT_TRUE(form->IsNew);
    EXPECT_EQ(form->Memo1->toPlainText(), QString());
    form->Memo1->setPlainText(QStringLiteral("  \n\t\n  "));
    form->Button1Click();
    ASSERT_EQ(c.boxes.shown.size(), 1u);
    EXPECT_EQ(c.boxes.shown[0].text, QStringLiteral("模板内容未填写，请重新输入！"));
    form->Memo1->setPlainText(QStringLiteral("\n\n<p>内容</p>\n  \n"));
    form->Button1Click();
  });
  c.w.form.Action("MenuItem64")->trigger();
  ASSERT_TRUE(c.d.Done());
  EXPECT_EQ(c.Column("SELECT count(*) FROM DocConfig"), Texts{"1"});
  // Stored as typed, with the outer blank lines kept and line ends turned into CRLF. Trimming
  // happens on reading, as the session record shows below.
  EXPECT_EQ(Row(c, "DocTemplate"), Hex("\r\n\r\n<p>内容</p>\r\n  \r\n"));
  EXPECT_EQ(Row(c, "PrjName"), "");  // stays empty (null)
  ASSERT_NE(c.w.session.DocConfigRec, nullptr);
  EXPECT_EQ(c.w.session.DocConfigRec->DocTemplate(), "<p>内容</p>");

  // Shown again trimmed; with two rows, the update writes both.
  c.side.Run("INSERT INTO DocConfig(PrjName) VALUES ('second')");
  c.d.On<TTemplateForm>([](TTemplateForm* form) {
    EXPECT_FALSE(form->IsNew);
    EXPECT_EQ(form->Memo1->toPlainText(), QStringLiteral("<p>内容</p>"));
    form->Memo1->setPlainText(QStringLiteral("<p>新</p>"));
    form->Button1Click();
  });
  c.w.form.Action("MenuItem64")->trigger();
  ASSERT_TRUE(c.d.Done());
  EXPECT_EQ(c.Column("SELECT DocTemplate FROM DocConfig"), (Texts{"<p>新</p>", "<p>新</p>"}));
}

TEST(TemplateFormTest, PageHeaderNeedsBothAndNameIsLimited) {
  Catalogue c({});
  c.d.On<TTemplateForm>([&c](TTemplateForm* form) {
    EXPECT_EQ(form->objectName(), QStringLiteral("TEditPageHeaderForm"));
    // The controls differ by editor: this one has a name field but no export button, so the
    // pointers of absent controls are null and must be tested before use.
    ASSERT_NE(form->Edit1, nullptr);
    EXPECT_EQ(form->Button3, nullptr);
    // Sixty typed characters leave fifty; the rest is dropped without a message.
    QTest::keyClicks(form->Edit1, QString(60, QChar('x')));
    EXPECT_EQ(form->Edit1->text().size(), 50);
    const struct {
      const char* name;
      const char* header;
    } halves[] = {{"  ", "<b>h</b>"}, {"名称", " \n "}};
    for (const auto& k : halves) {
      form->Edit1->setText(QString::fromUtf8(k.name));
      form->Memo1->setPlainText(QString::fromUtf8(k.header));
      c.boxes.shown.clear();
      form->Button1Click();
      ASSERT_EQ(c.boxes.shown.size(), 1u);
      EXPECT_EQ(c.boxes.shown[0].text, QStringLiteral("两项内容都必须填写，请重新输入！"));
    }
    // The two fields are treated differently on saving: the name loses its outer blanks, while the
    // header keeps its leading blank and final line break.
    form->Edit1->setText(QStringLiteral("  工程名  "));
    form->Memo1->setPlainText(QStringLiteral(" <b>h</b>\n"));
    form->Button1Click();
  });
  c.w.form.Action("MenuItem62")->trigger();
  ASSERT_TRUE(c.d.Done());
  EXPECT_EQ(Row(c, "PrjName"), Hex("工程名"));
  EXPECT_EQ(Row(c, "PageHeader"), Hex(" <b>h</b>\r\n"));
  EXPECT_EQ(c.w.session.DocConfigRec->PrjName(), "工程名");
}

TEST(TemplateFormTest, ExportAndImportKeepTheBytes) {
  Catalogue c({});
  Chooser chooser;
  testutil::ScratchDir dir;
  // Holds what an editor round trip could lose: CRLF line ends, an empty line, leading blanks and
  // a final line break. The exported file and the stored value must both equal it.
  const std::string original = "<div>\r\n\r\n  模板 </div>\r\n";
  SaveStringToFile(original, dir.File("in.kri"));
  c.d.On<TTemplateForm>([&](TTemplateForm* form) {
    EXPECT_EQ(form->objectName(), QStringLiteral("TEditTypeTemplateForm"));
    ASSERT_NE(form->Button4, nullptr);
    // The answer has to be set before the click, because the handler asks for the file name during
    // the call.
    chooser.answer = Q(dir.File("in.kri"));
    form->Button4Click();
    EXPECT_EQ(chooser.asked.caption, QStringLiteral("导入本地文件"));
    EXPECT_EQ(chooser.asked.defaultSuffix, QStringLiteral("kri"));
    chooser.answer = Q(dir.File("out.kri"));
    form->Button3Click();
    EXPECT_EQ(chooser.asked.caption, QStringLiteral("导出到本地文件"));
    ASSERT_EQ(c.boxes.shown.size(), 1u);
    EXPECT_EQ(c.boxes.shown[0].text, QStringLiteral("导出模板文件到指定的文件成功！"));
    form->Button1Click();
  });
  c.w.form.Action("MenuItem63")->trigger();
  ASSERT_TRUE(c.d.Done());
  EXPECT_EQ(FileText(dir.File("out.kri")), original);
  EXPECT_EQ(Row(c, "TypeTemplate"), Hex(original));
}

TEST(TemplateFormTest, FailedReadAllowsNoSave) {
  Catalogue c({});
  // Dropped after the main window is up but before the editor opens, so it is the editor's own
  // read that fails.
  c.side.Run("DROP TABLE DocConfig");
  c.d.On<TTemplateForm>([&c](TTemplateForm* form) {
    EXPECT_EQ(form->objectName(), QStringLiteral("TEditFirstPageForm"));
    EXPECT_EQ(form->Button3, nullptr);
    ASSERT_EQ(c.boxes.shown.size(), 1u);
    EXPECT_EQ(c.boxes.shown[0].kind, ShownBox::Error);
    EXPECT_TRUE(c.boxes.shown[0].text.startsWith(
        QStringLiteral("从服务器读取配置信息失败，本次不能保存！Error=")));
    // The fixed prefix is 26 characters long, so more than 30 means that an actual error text
    // follows it.
    EXPECT_GT(c.boxes.shown[0].text.size(), 30);
    EXPECT_FALSE(form->Button1->isEnabled());
    // With the table back, a save would now succeed on the server. The row count of 0 at the end
    // therefore shows that the form itself refused.
    c.side.Run(JoinStatementLines(DefaultTableStatements())[0]);
    form->Memo1->setPlainText(QStringLiteral("<p>首页</p>"));
    // Called directly, which gets past the disabled button: the handler must refuse on its own as
    // well.
    form->Button1Click();
    EXPECT_TRUE(form->isVisible());
    ClickSoon(form->Button2);
  });
  c.w.form.Action("MenuItem61")->trigger();
  ASSERT_TRUE(c.d.Done());
  EXPECT_EQ(c.Column("SELECT count(*) FROM DocConfig"), Texts{"0"});
}

// ---- replacing a text in every body --------------------------------------------------------------

namespace {

struct Bodies : Catalogue {
  Bodies() : Catalogue({{"01", 0}, {"02", 0}, {"03", 0}, {"04", 0}, {"05", 0}}) {
    const char* bodies[] = {"a old b", " old ", "", "old old", "none"};
    // Index 0 gives code 01 and date 2020-01-01, and so on up to 05. The distinct old dates make
    // an unwanted change of UpdateDate visible.
    for (int i = 0; i < 5; ++i)
      side.Run("UPDATE Documents SET UpdateDate='2020-01-0" + std::to_string(i + 1) +
               "', ItemContent=" + SqlQuote(bodies[i]) + " WHERE " +
               ItemCondition("0" + std::to_string(i + 1)));
  }
  // Ordered by code, so position i belongs to body i above. Values come back trimmed: the
  // untouched " old " reads as "old".
  Texts Contents() { return Column("SELECT ItemContent FROM Documents ORDER BY ItemId"); }
};

}  // namespace

TEST(ReplaceAllTest, RunReplacesEverywhereAndReselects) {
  Bodies c;
  c.Select("02");
  c.d.On<TReplaceAllForm>([&c](TReplaceAllForm* form) {
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("5"));
    EXPECT_EQ(form->Edit2->text(), QStringLiteral("01"));
    EXPECT_EQ(form->Edit3->text(), QStringLiteral("05"));
    EXPECT_EQ(form->Edit4->text(), QStringLiteral("02-item 02"));
    form->Edit5->setText(QStringLiteral("   "));
    form->Button1Click();
    ASSERT_EQ(c.boxes.shown.size(), 1u);
    EXPECT_EQ(c.boxes.shown[0].text, QStringLiteral("请先输入要替换的原字符串！"));
    EXPECT_FALSE(form->Saved);
    // Blanks around the text are part of it; an empty replacement deletes.
    form->Edit5->setText(QStringLiteral("old "));
    // With "old " deleted, "a old b" becomes "a b" and "old old" becomes "old". The second body is
    // read as "old", has no blank after it and does not match.
    form->Edit6->setText(QString());
    ClickSoon(form->Button1);
  });
  c.w.form.Action("MenuItem22")->trigger();
  ASSERT_TRUE(c.d.Done());
  // The refusal of the blank text, the confirmation and the final message.
  ASSERT_EQ(c.boxes.shown.size(), 3u);
  EXPECT_EQ(c.boxes.shown[1].caption, QStringLiteral("操作确认"));
  EXPECT_EQ(c.boxes.shown[2].text, QStringLiteral("全部条目的正文进行了替换处理！"));
  // Trimmed as every record reads its texts: " old " was stored as read, "old".
  EXPECT_EQ(c.Contents(), (Texts{"a b", "old", "", "old", "none"}));
  // A bulk replacement must leave the items' dates alone.
  EXPECT_EQ(c.Column("SELECT UpdateDate FROM Documents ORDER BY ItemId"),
            (Texts{"2020-01-01", "2020-01-02", "2020-01-03", "2020-01-04", "2020-01-05"}));
  EXPECT_EQ(c.Selected(), "02");

  // "No" to the warning changes nothing.
  c.boxes.answer = false;
  c.d.On<TReplaceAllForm>([](TReplaceAllForm* form) {
    form->Edit5->setText(QStringLiteral("a"));
    // Called directly so that Saved can be checked once the "no" has been given; the window stays
    // open and is closed through Button2.
    form->Button1Click();
    EXPECT_FALSE(form->Saved);
    ClickSoon(form->Button2);
  });
  c.w.form.Action("MenuItem22")->trigger();
  ASSERT_TRUE(c.d.Done());
  EXPECT_EQ(c.Contents()[0], "a b");
}

TEST(ReplaceAllTest, CancelStopsAfterTheCurrentItem) {
  Bodies c;
  c.d.On<TReplaceAllForm>([](TReplaceAllForm* form) {
    // The user presses "取消" while the fourth item is about to be processed.
    QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, form, [form](int done) {
      // A value of 3 means three items are done. The click runs inside the progress signal, so the
      // loop meets the cancel before item four. Running() ignores value changes outside a run.
      if (done == 3 && form->Running()) form->Button2->click();
    });
    form->Edit5->setText(QStringLiteral("o"));
    form->Edit6->setText(QStringLiteral("0"));
    ClickSoon(form->Button1);
  });
  c.w.form.Action("MenuItem22")->trigger();
  ASSERT_TRUE(c.d.Done());
  ASSERT_EQ(c.boxes.shown.size(), 2u);
  EXPECT_EQ(c.boxes.shown[1].text, QStringLiteral("替换处理已取消，已处理 3 / 5 个条目。"));
  EXPECT_EQ(c.boxes.shown[1].caption, QStringLiteral("处理中断"));
  // Finished items keep their new text. The last two bodies also contain "o", so their being
  // unchanged proves that the run stopped; the empty third body still counts as processed.
  EXPECT_EQ(c.Contents(), (Texts{"a 0ld b", "0ld", "", "old old", "none"}));
}

TEST(ReplaceAllTest, AnItemThatCannotBeReadInterruptsAtItsNumber) {
  Bodies c;
  // A code stored with a blank reads back without it, and its row is then not found.
  c.side.Run("UPDATE Documents SET ItemId='04 ' WHERE ItemId='04'");
  // The first three items are replaced normally; the run breaks off at the fourth, whose number in
  // the message counts from 1.
  c.d.On<TReplaceAllForm>([](TReplaceAllForm* form) {
    form->Edit5->setText(QStringLiteral("old"));
    form->Edit6->setText(QStringLiteral("new"));
    ClickSoon(form->Button1);
  });
  c.w.form.Action("MenuItem22")->trigger();
  ASSERT_TRUE(c.d.Done());
  ASSERT_EQ(c.boxes.shown.size(), 2u);
  EXPECT_EQ(c.boxes.shown[1].text, QStringLiteral("读取第4个待处理条目失败，批量替换处理中断！"));
  // Nothing is rolled back: what was replaced before the interruption stays.
  EXPECT_EQ(c.Contents(), (Texts{"a new b", "new", "", "old old", "none"}));
}

// Every body may change on the server: unsaved text in the editor is asked about first, and
// staying with it opens nothing.
TEST(ReplaceAllTest, AsksAboutTheUnsavedBodyFirst) {
  Bodies c;
  c.Select("02");
  // Inserted through the editor control, so the body counts as modified without being saved.
  c.w.form.findChild<QsciScintilla*>()->insert(QStringLiteral("typed"));
  // Counts the openings, since the handler has to stay unused during the first trigger and serve
  // the second.
  int opened = 0;
  c.d.On<TReplaceAllForm>([&opened](TReplaceAllForm* form) {
    ++opened;
    EXPECT_EQ(form->Edit4->text(), QStringLiteral("02-item 02"));
    ClickSoon(form->Button2);
  });
  c.boxes.choice = 2;  // stay with the text
  c.w.form.Action("MenuItem22")->trigger();
  EXPECT_EQ(opened, 0);
  ASSERT_EQ(c.boxes.shown.size(), 1u);
  EXPECT_EQ(c.boxes.shown[0].text, QStringLiteral("当前条目的正文已经修改，是否保存？"));

  c.boxes.choice = 1;  // give it up
  c.w.form.Action("MenuItem22")->trigger();
  EXPECT_TRUE(c.d.Done());
  EXPECT_EQ(opened, 1);
  // The typed text was given up and the replacement window cancelled, so the stored bodies are as
  // they were planted, read back trimmed.
  EXPECT_EQ(c.Contents(), (Texts{"a old b", "old", "", "old old", "none"}));
}
