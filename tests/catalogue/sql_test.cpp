// Every statement the client sends about the catalogue, built by its named function and run on
// the stand-in's SQL layer (SQLite behind the T-SQL compatibility layer): the texts the server
// relies on, what they do to real rows, and that a quote in a value stays a value.
#include "catalogue/sql.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/renumber.h"
#include "standin/config.h"
#include "standin/database.h"
#include "tests/test_util.h"

using namespace arkivo;

namespace {

// One stand-in database holding the three tables made by the client's own statements.
class Tables {
 public:
  // split: the tables made from the statements as the table creation window splits them.
  explicit Tables(bool split = false) {
    config_.FileName = dir_.File("standin.json");
    config_.Databases = {{"docdb", dir_.File("docdb.sqlite")}};
    db_ = std::make_unique<standin::Databases>(config_);
    Run(split ? SplitStatements(DefaultTableStatements())
              : JoinStatementLines(DefaultTableStatements()));
  }
  void Run(const std::vector<std::string>& statements) { db_->Execute("docdb", statements); }
  void Run(const std::string& statement) { Run(std::vector<std::string>{statement}); }
  void AddItems(const std::vector<std::string>& codes) {
    for (const std::string& code : codes) {
      Run("INSERT INTO Documents(ItemId, ItemName, Children) VALUES (" + SqlQuote(code) + ", " +
          SqlQuote("name of " + code) + ", 0)");
      Run("INSERT INTO DocImages(ItemId, ImageId, ImageFilename) VALUES (" + SqlQuote(code) +
          ", 1, 'f')");
    }
  }
  // One column of every row of a query, in the query's order.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    for (const auto& row : db_->Query("docdb", sql, {}).rows)
      values.push_back(row.at(0).value_or("NULL"));
    return values;
  }
  std::vector<std::string> Codes(const char* table = "Documents") {
    return Column(std::string("SELECT ItemId FROM ") + table + " ORDER BY ItemId");
  }
  // What the key allocation answers for a request.
  std::string NewKey(const NewItemKey& key) {
    TMBParcel request, answer;
    request.PutStringGoods("TableName", "Documents");
    request.PutStringGoods("KeyFieldName", "ItemId");
    request.PutStringGoods("FilterCondition", key.Filter);
    request.PutStringGoods("FieldMask", key.FieldMask);
    request.PutStringGoods("ConstList", key.ConstList);
    request.PutStringGoods("DatabaseId", "docdb");
    db_->Handle(66, request, answer);
    return answer.GetStringGoods("NewKeyFieldId");
  }

 private:
  testutil::ScratchDir dir_;
  standin::Config config_;
  std::unique_ptr<standin::Databases> db_;
};

using Codes = std::vector<std::string>;

}  // namespace

TEST(CatalogueSqlTest, TextsAsTheServerExpectsThem) {
  EXPECT_EQ(ItemCondition("0102"), "ItemId='0102'");
  EXPECT_EQ(ImageCondition("0102", 3), "ItemId='0102' and ImageId=3");
  EXPECT_EQ(SqlQuote("it's"), "'it''s'");
  EXPECT_EQ(ImagesSql("ItemId='0102'", "ImageId", ""),
            "SELECT  [ItemId],[ImageId],[ImageFilename],[ImageExt],[ImageSize],[ImageDesc] FROM "
            "DocImages WHERE ItemId='0102' ORDER BY ImageId");
  EXPECT_EQ(SelectAllSql("Documents", ""), "SELECT * FROM Documents");
  const NewItemKey top = NewItemKeyRequest("", 2);
  EXPECT_EQ(top.Filter, "len(rtrim(ItemId))=2");
  EXPECT_EQ(top.FieldMask, "XX");
  EXPECT_EQ(top.ConstList, "");
  const NewItemKey below = NewItemKeyRequest("01", 2);
  EXPECT_EQ(below.Filter, "len(rtrim(ItemId))=4 and substring(itemid,1,2)='01'");
  EXPECT_EQ(below.FieldMask, "CCXX");
  EXPECT_EQ(below.ConstList, "01");
  EXPECT_EQ(ShiftCodesSql("01", "0103"),
            (Codes{"update documents set itemid='01'+format(cast(substring(itemid,3,2) as int)+1,"
                   "'00')+substring(itemid,5,len(itemid)-4) where substring(itemid,1,2)='01' and "
                   "substring(itemid,1,4)>='0103'",
                   "update docimages set itemid='01'+format(cast(substring(itemid,3,2) as int)+1,"
                   "'00')+substring(itemid,5,len(itemid)-4) where substring(itemid,1,2)='01' and "
                   "substring(itemid,1,4)>='0103'"}));
  EXPECT_EQ(ChildAddedSql("01"), "update documents set children=children+1 where itemid='01'");
  EXPECT_EQ(DeleteItemSql("0102", "01"),
            (Codes{"delete from Documents where ItemId='0102'",
                   "delete from DocImages where ItemId='0102'",
                   "Update Documents set Children=Children-1 where itemid='01'"}));
  EXPECT_EQ(DeleteItemSql("03", "").size(), 2u);
  EXPECT_EQ(DeleteImageSql("0102", 4), "delete from docimages where itemid='0102' and Imageid=4");
  EXPECT_EQ(RecodeItemSql("07", "03"),
            (Codes{"Update Documents set ItemId='03' where ItemId='07'",
                   "Update DocImages set ItemId='03' where ItemId='07'"}));
  ASSERT_EQ(BackupQueries().size(), 3u);
  EXPECT_EQ(BackupQueries()[2].Sql, "Select * from docimages order by itemid,imageid");
}

// The default statements as the table creation window sends them, each line trimmed behind a
// blank, make the three tables with every column the records use.
TEST(CatalogueSqlTest, SplitDefaultStatementsMakeTheTables) {
  Tables t(true);
  t.Run("INSERT INTO DocConfig(PrjName, DocTemplate, PageHeader, FirstPage, TypeTemplate, "
        "TailTemplate) VALUES ('p', 'd', 'h', 'f', 't', 'x')");
  EXPECT_EQ(t.Column(SiteSettingsSql()), Codes{"p"});
  t.Run("INSERT INTO Documents(ItemId, ItemName, Children, ItemContent, CreateDate, UpdateDate, "
        "Author, InternalId) VALUES ('01', 'n', 0, 'c', 'd1', 'd2', 'a', 'i')");
  EXPECT_EQ(t.Column(CatalogueSql()), Codes{"01"});
  EXPECT_EQ(t.Column(SelectAllSql("Documents", ItemCondition("01"))), Codes{"01"});
  t.Run("INSERT INTO DocImages(ItemId, ImageId, ImageFilename, ImageExt, ImageSize, ImageDesc) "
        "VALUES ('01', 1, 'f', '.png', 3, 'd')");
  EXPECT_EQ(t.Column(ImagesSql(ItemCondition("01"), "ImageId", "")), Codes{"01"});
}

TEST(CatalogueSqlTest, StatementsDoWhatTheirNamesSay) {
  Tables t;
  t.AddItems({"01", "0101", "0103", "010301", "0104", "02", "99"});
  // Insertion before 0103 below 01: 0103 and its younger siblings move up with their subtrees.
  t.Run(ShiftCodesSql("01", "0103"));
  EXPECT_EQ(t.Codes(), (Codes{"01", "0101", "0104", "010401", "0105", "02", "99"}));
  EXPECT_EQ(t.Codes("DocImages"), t.Codes());
  // At the top level, and past the width: 99 becomes 100.
  t.Run(ShiftCodesSql("", "02"));
  EXPECT_EQ(t.Codes(), (Codes{"01", "0101", "0104", "010401", "0105", "03", "100"}));
  t.Run(ChildAddedSql("01"));
  t.Run(ChildAddedSql("01"));
  t.Run(ChildRemovedSql("01"));
  EXPECT_EQ(t.Column("SELECT Children FROM Documents WHERE " + ItemCondition("01")), Codes{"1"});
  t.Run(DeleteItemSql("0105", "01"));
  EXPECT_EQ(t.Codes(), (Codes{"01", "0101", "0104", "010401", "03", "100"}));
  EXPECT_EQ(t.Codes("DocImages"), t.Codes());
  EXPECT_EQ(t.Column("SELECT Children FROM Documents WHERE " + ItemCondition("01")), Codes{"0"});
  t.Run(RecodeItemSql("0104", "0102"));
  t.Run(RecodeItemSql("010401", "010201"));
  EXPECT_EQ(t.Codes(), (Codes{"01", "0101", "0102", "010201", "03", "100"}));
  EXPECT_EQ(t.Codes("DocImages"), t.Codes());
  t.Run(DeleteImageSql("0102", 1));
  EXPECT_EQ(t.Column(ImagesSql(ItemCondition("0102"), "ImageId", "")), Codes{});
  EXPECT_EQ(t.Column(ImagesSql(ItemCondition("0101"), "ImageId", "")), Codes{"0101"});
  // The key allocation counts what its filter selects.
  EXPECT_EQ(t.NewKey(NewItemKeyRequest("01", 2)), "0103");
  EXPECT_EQ(t.NewKey(NewItemKeyRequest("", 2)), "04");
  EXPECT_EQ(t.Column(CatalogueSql()).front(), "01");
  EXPECT_EQ(t.Column(SelectAllSql("Documents", ItemCondition("03"))), Codes{"03"});
  for (const BackupQuery& q : BackupQueries()) EXPECT_NO_THROW(t.Column(q.Sql)) << q.Sql;
  EXPECT_NO_THROW(t.Column(SiteSettingsSql()));
  EXPECT_EQ(t.Column("SELECT count(*) FROM Documents WHERE " + AllRowsCondition()), Codes{"6"});
  // The stand-in finds rows by their codes through an index of its own.
  EXPECT_EQ(t.Column("SELECT count(*) FROM sqlite_master WHERE type='index' AND sql LIKE "
                     "'%(ItemId)'"),
            Codes{"2"});
}

// Many statements as few texts, each closed at the size asked, in order; a text runs its
// statements one by one (guards among them, a body with line breaks too), and a failing guard
// fails its text with its message.
TEST(CatalogueSqlTest, StatementTextsRunInOrder) {
  Tables t;
  t.AddItems({"01", "0101"});
  std::vector<std::string> statements;
  for (int i = 2; i <= 40; ++i) {
    const std::string code = "01" + SectionText(i, 2);
    statements.push_back(FailIfAnySql("Documents", ItemCondition(code), "held"));
    statements.push_back(RecodeItemSql("0101", code)[0]);
    statements.push_back(RecodeItemSql("0101", code)[1]);
    statements.push_back(SetBodySql(code, "<p>a;\r\nb</p>\n" + code));
    statements.push_back(RecodeItemSql(code, "0101")[0]);
    statements.push_back(RecodeItemSql(code, "0101")[1]);
  }
  const std::vector<std::string> texts = StatementTexts(statements, 2000);
  ASSERT_GT(texts.size(), 2u);
  std::string all;
  for (const std::string& text : texts) {
    EXPECT_LE(text.size(), 2000u + 200u);
    all += text;
  }
  std::string expected;
  for (const std::string& statement : statements) expected += statement + ";\r\n";
  EXPECT_EQ(all, expected);
  for (const std::string& text : texts) t.Run(text);
  EXPECT_EQ(t.Codes(), (Codes{"01", "0101"}));
  EXPECT_EQ(t.Codes("DocImages"), t.Codes());
  EXPECT_EQ(t.Column("SELECT ItemContent FROM Documents WHERE " + ItemCondition("0101")),
            Codes{"<p>a;\r\nb</p>\n0140"});
  // The guard fails the text before its second half can run.
  try {
    t.Run(StatementTexts({FailIfAnySql("Documents", ItemCondition("0101"), "0101 held"),
                          RecodeItemSql("0101", "0102")[0]})[0]);
    ADD_FAILURE() << "the guard let the text run";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("0101 held"), std::string::npos) << e.what();
  }
  EXPECT_EQ(t.Codes(), (Codes{"01", "0101"}));
}

// A value holding quotes (a code typed by hand into a file, a name read from a damaged row) is
// matched as the value it is: no statement reaches a row it was not built for.
TEST(CatalogueSqlTest, AQuoteInAValueCannotChangeTheStatement) {
  const std::vector<std::string> hostile = {"9' or '1'='1", "'; delete from Documents; --", "x'+'y",
                                            "0'"};
  for (const std::string& h : hostile) {
    SCOPED_TRACE(h);
    Tables t;
    t.AddItems({"01", "0101", "02", h});
    const Codes all = t.Codes();
    const Codes others = [&] {
      Codes c = all;
      c.erase(std::find(c.begin(), c.end(), h));
      return c;
    }();
    EXPECT_EQ(t.Column(SelectAllSql("Documents", ItemCondition(h))), Codes{h});
    EXPECT_EQ(t.Column(ImagesSql(ImageCondition(h, 1), "", "")), Codes{h});
    t.Run(ChildAddedSql(h));
    t.Run(ChildRemovedSql(h));
    t.Run(ChildAddedSql(h));
    EXPECT_EQ(t.Column("SELECT ItemId FROM Documents WHERE Children=1"), Codes{h});
    t.Run(ShiftCodesSql(h, h + "01"));
    EXPECT_EQ(t.Codes(), all);
    EXPECT_EQ(t.NewKey(NewItemKeyRequest(h, 2)), h + "01");
    t.Run(RecodeItemSql(h, h + "!"));
    t.Run(RecodeItemSql(h + "!", h));
    EXPECT_EQ(t.Codes(), all);
    t.Run(DeleteImageSql(h, 1));
    EXPECT_EQ(t.Codes("DocImages"), others);
    t.Run(DeleteItemSql(h, "01"));
    EXPECT_EQ(t.Codes(), others);
    EXPECT_EQ(t.Column("SELECT Children FROM Documents WHERE ItemId='01'"), Codes{"-1"});
  }
}
