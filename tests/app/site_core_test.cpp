// Setting up and maintaining a site without a window: the statement splitting, the server
// folders, the database id in the scripts, the line ends of the editing boxes, and, against a
// real stand-in, the site settings row and the replacement of a text in every body.
#include "app/core/site.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/session.h"
#include "catalogue/records.h"
#include "catalogue/sql.h"
#include "tests/session_fixture.h"

using namespace arkivo;
using Lines = std::vector<std::string>;

TEST(SiteCoreTest, StatementsSplitAtBlankLines) {
  Lines unterminated = DefaultTableStatements();
  unterminated.pop_back();
  struct Case {
    const char* what;
    Lines lines;
    Lines statements;
  } cases[] = {
      {"the default text", DefaultTableStatements(),
       {" CREATE TABLE DocConfig(PrjName nvarchar(50) NULL, DocTemplate ntext NULL, PageHeader "
        "ntext NULL, FirstPage ntext NULL, TypeTemplate ntext NULL, TailTemplate ntext NULL)",
        " CREATE TABLE Documents(ItemId nvarchar(12) NULL, ItemName nvarchar(50) NULL, Children "
        "smallint NULL, ItemContent ntext NULL, CreateDate nvarchar(10) NULL, UpdateDate "
        "nvarchar(10) NULL, Author nvarchar(32) NULL, InternalId nvarchar(12) NULL)",
        " CREATE TABLE DocImages(ItemId nvarchar(12) NULL, ImageId int NULL, ImageFilename "
        "nvarchar(20) NULL, ImageExt nvarchar(8) NULL, ImageSize int NULL, ImageDesc "
        "nvarchar(50) NULL)"}},
      {"the final empty line deleted: the last statement is not ended", unterminated, {}},
      {"several blank lines are one separator", {"", " a ", "\t", "  ", "", "b", "c", ""},
       {" a", " b c"}},
      {"two statements without a blank line between them are one", {"x 1", "y 2", ""},
       {" x 1 y 2"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const Lines got = SplitStatements(k.lines);
    // The table leaves this case's statements empty, so only the count is checked: of the three
    // CREATE statements, the last has no blank line after it and is dropped.
    if (k.lines == unterminated) {
      EXPECT_EQ(got.size(), 2u);
    } else {
      EXPECT_EQ(got, k.statements);
    }
  }
  // The lines of a box's text as the box shows them.
  EXPECT_EQ(TextLines("a\r\nb\n"), (Lines{"a", "b", ""}));
  // A lone carriage return ends a line too, and an empty text still gives one empty line, not an
  // empty list.
  EXPECT_EQ(TextLines("a\rb"), (Lines{"a", "b"}));
  EXPECT_EQ(TextLines(""), Lines{""});
}

// The results carry no separator at the end, whether or not the root or the URL path has one. With
// '\\' the slashes inside the URL path turn as well: "D:\web\root" and "/a/b/" give
// "D:\web\root\a\b".
TEST(SiteCoreTest, FoldersForBothSeparators) {
  struct Case {
    const char* root;
    const char* url;
    char separator;
    const char* docs;
    const char* images;
  } cases[] = {
      {"D:\\web\\root\\", "/documents/", '\\', "D:\\web\\root\\documents",
       "D:\\web\\root\\documents\\images"},
      {"D:\\web\\root\\", "documents", '\\', "D:\\web\\root\\documents",
       "D:\\web\\root\\documents\\images"},
      {"D:\\web\\root", "/a/b/", '\\', "D:\\web\\root\\a\\b", "D:\\web\\root\\a\\b\\images"},
      {"/srv/homepage/", "/documents/", '/', "/srv/homepage/documents",
       "/srv/homepage/documents/images"},
      {"/srv/homepage", "documents", '/', "/srv/homepage/documents",
       "/srv/homepage/documents/images"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.root) + " " + k.url);
    const SiteFolders f = ComputeSiteFolders(k.root, k.url, k.separator);
    EXPECT_EQ(f.DocFolder, k.docs);
    EXPECT_EQ(f.ImageFolder, k.images);
  }
}

TEST(SiteCoreTest, UrlPathsAndDatabaseIdsThatMayBeUsed) {
  struct Case {
    const char* url;
    bool valid;
    const char* normal;
  } cases[] = {
      {"/documents/", true, "/documents/"},
      {"documents", true, "/documents/"},
      {"//a//b", true, "/a/b/"},
      {"/资料/", true, "/资料/"},
      {"/", false, ""},
      {"/../etc/", false, ""},
      {"/a/./b", false, ""},
      {"a\\b", false, ""},
      {"C:/x", false, ""},
      {"/a%2e%2e/", false, ""},
      {"/a b /", false, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.url);
    EXPECT_EQ(ValidUrlPath(k.url), k.valid);
    // NormalUrlPath is tried only on accepted paths, so nothing here fixes what it returns for a
    // refused one. For accepted ones it adds the outer slashes and merges doubled ones: "//a//b"
    // becomes "/a/b/".
    if (k.valid) {
      EXPECT_EQ(NormalUrlPath(k.url), k.normal);
    }
  }
  for (const char* id : {"docdb", "test_db-2.x", "资料库"}) EXPECT_TRUE(ValidDatabaseId(id)) << id;
  // An id is written into script tags such as <%database docdb%>, where "%>" inside it would end
  // the tag early. The last entry is a byte that cannot occur in UTF-8, while the valid UTF-8 name
  // above is accepted.
  for (const char* id : {"", "db%>", "a b", "x\"y", "\xff"}) EXPECT_FALSE(ValidDatabaseId(id)) << id;
}

TEST(SiteCoreTest, DatabaseIdWrittenWhereTheMarkerIs) {
  struct Case {
    const char* script;
    const char* written;
  } cases[] = {
      {"<%database #dbid#%>x", "<%database docdb%>x"},
      {"#dbid##dbid# and #dbid", "docdbdocdb and #dbid"},
      {"no marker here\r\n", "no marker here\r\n"},
      {"", ""},
  };
  // Only the complete marker "#dbid#" is replaced. In the second case the two adjacent markers
  // each become "docdb", and the final "#dbid" stays because its closing sign is absent.
  for (const Case& k : cases) EXPECT_EQ(RewriteDbId(k.script, "docdb"), k.written) << k.script;
}

TEST(SiteCoreTest, LineEndsOfStoredTexts) {
  // A CR LF pair must count as one line end; taking its two characters separately would double the
  // line after b.
  EXPECT_EQ(ToCrLf("a\nb\r\nc\rd\n"), "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(ToLf("a\r\nb\rc\n"), "a\nb\nc\n");
  EXPECT_EQ(ToCrLf(ToLf("x\r\n\r\ny")), "x\r\n\r\ny");
}

// The search goes on behind the text just put in. "aaa" with "aa" to "a" therefore gives "aa": the
// first two letters become one and the third is left alone, where a second pass would shrink it to
// "a". It also lets "a" become "aa" without running forever.
TEST(SiteCoreTest, ReplacementIsExactAndNotSearchedAgain) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* result;
  } cases[] = {
      {"a b a", "a", "aa", "aa b aa"},
      {"Aa", "a", "x", "Ax"},
      {"x  y  z", " y ", "-", "x - z"},
      {"abcabc", "abc", "", ""},
      {"", "a", "b", ""},
      {"aaa", "aa", "a", "aa"},
  };
  for (const Case& k : cases) EXPECT_EQ(ReplaceEvery(k.text, k.from, k.to), k.result) << k.text;
}

namespace {

// Bytes as SQL's hex() writes them: what a read through a dataset would trim stays visible.
std::string Hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The bytes must be unsigned: where char is signed, a byte from 0x80 up would be negative and
  // index outside the digits.
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// An accessor on a stand-in's "docdb" holding the three tables.
struct Site {
  // The order of the members matters: side signs in to s, and a refers into side, so each must be
  // built after the one it uses. Destruction runs the other way, ending the session before its
  // server.
  testutil::Standin s;
  testutil::SignedIn side{s};
  TMBAccessor& a = side.accessor;
  Site() {
    EXPECT_EQ(side.error, "");
    EXPECT_TRUE(side.Exec(JoinStatementLines(DefaultTableStatements()))) << side.error;
  }
  // Returns the first field of each row, in the order the statement gives. A null shows as "NULL",
  // which a stored text of those four letters would match too.
  std::vector<std::string> Column(const std::string& sql) {
    TMBMemDataset rows;
    EXPECT_TRUE(a.ReadDataset(sql, &rows)) << a.LastError;
    std::vector<std::string> out;
    for (rows.First(); !rows.Eof(); rows.Next())
      out.push_back(rows.Fields(0).IsNull() ? "NULL" : rows.Fields(0).AsString());
    return out;
  }
};

}  // namespace

TEST(SiteCoreTest, SettingsRowAppendedOnceThenUpdatedInEveryRow) {
  Site site;
  std::vector<std::string> values;
  std::string error;
  EXPECT_EQ(ReadSiteColumns(site.a, {"DocTemplate"}, values, error), SiteRead::NoRow);
  // Even without a row the call leaves one empty value for the column asked for.
  EXPECT_EQ(values, std::vector<std::string>{""});
  ASSERT_TRUE(SaveSiteColumns(site.a, true, {{"DocTemplate", "\r\n <p>t</p> \r\n"}}));
  // The value is compared through hex() because the blanks and line ends around it must be stored,
  // though a read through the accessor trims them.
  EXPECT_EQ(site.Column("SELECT hex(DocTemplate) FROM DocConfig"),
            std::vector<std::string>{Hex("\r\n <p>t</p> \r\n")});
  EXPECT_EQ(site.Column("SELECT PrjName FROM DocConfig"), std::vector<std::string>{"NULL"});
  // Read back trimmed.
  EXPECT_EQ(ReadSiteColumns(site.a, {"PrjName", "DocTemplate"}, values, error), SiteRead::Row);
  EXPECT_EQ(values, (std::vector<std::string>{"", "<p>t</p>"}));
  ASSERT_TRUE(site.side.Exec("INSERT INTO DocConfig(PrjName) VALUES ('second')"));
  // With false the existing rows are updated rather than one added, and the second row, inserted
  // above by the side session, gets the same values as the first.
  ASSERT_TRUE(SaveSiteColumns(site.a, false, {{"PrjName", "P"}, {"PageHeader", "H"}}));
  EXPECT_EQ(site.Column("SELECT PrjName FROM DocConfig"), (std::vector<std::string>{"P", "P"}));
  EXPECT_EQ(site.Column("SELECT PageHeader FROM DocConfig"), (std::vector<std::string>{"H", "H"}));
  // A failed read is told apart from an empty table.
  ASSERT_TRUE(site.side.Exec("DROP TABLE DocConfig"));
  // A caller that took this failure for an empty table could go on to append a settings row beside
  // an existing one.
  EXPECT_EQ(ReadSiteColumns(site.a, {"DocTemplate"}, values, error), SiteRead::Failed);
  EXPECT_NE(error, "");
}

TEST(SiteCoreTest, ReplaceRunOverEveryBody) {
  Site site;
  ASSERT_TRUE(site.side.Exec(
      "INSERT INTO Documents(ItemId, ItemName, Children, ItemContent, UpdateDate) VALUES "
      "('01', 'A', 0, 'x old y old', '2020-01-01'), ('02', 'B', 0, 'nothing here', '2020-01-02'), "
      "('03', 'C', 0, '', '2020-01-03'), ('04', 'D', 0, NULL, '2020-01-04'), "
      "('05', 'E', 0, 'Old OLD old', '2020-01-05')"));
  std::vector<std::pair<int, std::string>> told;
  // The callback runs before each item with the number already done, and once more at the end with
  // a null item. Five items therefore make six calls, the last being {5, "end"}.
  const ReplaceResult r = ReplaceInAllBodies(site.a, "old", "new", [&](int done, int total,
                                                                          const TDocProp* next) {
    EXPECT_EQ(total, 5);
    told.emplace_back(done, next != nullptr ? next->ItemId() : "end");
    return true;
  });
  EXPECT_EQ(r.How, ReplaceResult::Finished);
  EXPECT_EQ(r.Done, 5);
  EXPECT_EQ(told, (std::vector<std::pair<int, std::string>>{
                      {0, "01"}, {1, "02"}, {2, "03"}, {3, "04"}, {4, "05"}, {5, "end"}}));
  // A dataset reads an empty text as null, as the records do: the empty body stays empty.
  EXPECT_EQ(site.Column("SELECT ItemContent FROM Documents ORDER BY ItemId"),
            (std::vector<std::string>{"x new y new", "nothing here", "NULL", "NULL", "Old OLD new"}));
  // Rows are written back as they were otherwise: their dates stay.
  EXPECT_EQ(site.Column("SELECT UpdateDate FROM Documents ORDER BY ItemId"),
            (std::vector<std::string>{"2020-01-01", "2020-01-02", "2020-01-03", "2020-01-04",
                                      "2020-01-05"}));

  // A stop asked for before the third item: two are done, the rest untouched.
  const ReplaceResult stopped =
      ReplaceInAllBodies(site.a, "new", "NEW", [](int done, int, const TDocProp*) {
        // The call with done equal to 2 comes before the third item and returns false, so items 01
        // and 02 are finished. Item 05 still holds "new" afterwards, which shows that the run did
        // not reach it.
        return done < 2;
      });
  EXPECT_EQ(stopped.How, ReplaceResult::Canceled);
  EXPECT_EQ(stopped.Done, 2);
  EXPECT_EQ(site.Column("SELECT ItemContent FROM Documents ORDER BY ItemId"),
            (std::vector<std::string>{"x NEW y NEW", "nothing here", "NULL", "NULL", "Old OLD new"}));

  // An item deleted by another editor after the list was read stops the run at its number.
  const ReplaceResult lost =
      ReplaceInAllBodies(site.a, "x", "y", [&](int done, int, const TDocProp*) {
        // With three done, item 04 is next: it is still in the list already read, but its row goes
        // before its body is fetched. Done stays at 3 because the lost item is not counted.
        if (done == 3) {
          EXPECT_TRUE(site.side.Exec("DELETE FROM Documents WHERE ItemId='04'"));
        }
        return true;
      });
  EXPECT_EQ(lost.How, ReplaceResult::ReadFailed);
  EXPECT_EQ(lost.Done, 3);

  ASSERT_TRUE(site.side.Exec("DROP TABLE Documents"));
  // The list cannot be read, so the run ends before any item; this does not show how a null
  // callback fares in a run with items.
  const ReplaceResult none = ReplaceInAllBodies(site.a, "x", "y", nullptr);
  EXPECT_EQ(none.How, ReplaceResult::ListFailed);
  EXPECT_NE(none.Error, "");
}
