// The catalogue: record classes read from and written to real tables of the stand-in server, the
// item codes, and the tree build against a plain quadratic reference.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "catalogue/codes.h"
#include "catalogue/records.h"
#include "catalogue/tree.h"
#include "tests/session_fixture.h"
#include "tests/standin/standin_fixture.h"

using namespace arkivo;
using testutil::Standin;

namespace {

// The stand-in with the three tables, and an accessor on its "docdb".
class CatalogueDb : public ::testing::Test {
 protected:
  // A fatal failure in here makes gtest skip the test body, so no test runs without a session and
  // its tables. The session's error is looked at first because the statements are sent through
  // that session.
  void SetUp() override {
    ASSERT_EQ(session.error, "");
    ASSERT_TRUE(a.ExecBatchSQL(JoinStatementLines(DefaultTableStatements()), false)) << a.LastError;
  }

  // The assertion returns from this helper only. A statement that fails marks the test as failed,
  // but the calling test goes on to its next line.
  void Exec(const std::string& sql) { ASSERT_TRUE(a.ExecSQL(sql)) << a.LastError << "\n" << sql; }

  // A fatal assertion needs a void function, so a failing query is reported with ADD_FAILURE. The
  // -1 returned then equals no real row count, so the caller's comparison fails too. The condition
  // is pasted in after WHERE and must not be empty.
  int Count(const std::string& table, const std::string& condition) {
    TMemDataset ds;
    if (!a.ReadMemDataset("SELECT count(*) FROM " + table + " WHERE " + condition, &ds)) {
      ADD_FAILURE() << a.LastError;
      return -1;
    }
    return ds.Fields(0).AsInteger();
  }

  Standin standin;
  testutil::SignedIn session{standin};
  TMBConnection& connection = session.connection;
  TMBAccessor& a = session.accessor;
};

// A list of items with the given codes, read the way rows of a query are.
TDocPropList ListOf(const std::vector<std::string>& codes) {
  // The dataset has the columns of TDocuments, but only ItemId is filled. Order and repeats are
  // kept, because the tree tests compare parents by position in the list.
  auto rows = TDocuments::NewDataset();
  for (const std::string& code : codes) {
    rows->Append();
    rows->FieldByName("ItemId").SetAsString(code);
    rows->Post();
  }
  TDocPropList list;
  // The cursor stands on the row posted last, so it has to go back to the first before the loop.
  for (rows->First(); !rows->Eof(); rows->Next()) list.Add(TDocProp::ReadFromDataset(*rows));
  return list;
}

// The rule as stated: for every element, walk the whole tree built so far in tree order.
std::vector<int> ReferenceTree(const std::vector<std::string>& codes, const std::string& mask) {
  // Gives the index of each element's parent, or -1 at the top level. Only earlier elements can be
  // found, so a child listed before its parent stays at the top. With 01, 010101, 0101, 010101,
  // 010101001 the last one meets index 3 (through 0 and 2) before index 1, which gives -1, -1, 0,
  // 2, 3.
  std::vector<int> parents;
  std::vector<std::vector<int>> children;
  std::vector<int> top;
  for (const std::string& code : codes) {
    // For a first-level code this is the empty string, so such an item goes under an earlier item
    // whose own code is empty, if there is one.
    const std::string wanted = ParentCode(mask, code);
    int found = -1;
    // The lambda calls itself through this name, which is why it is a std::function with a written
    // type. A node is compared before its children, and these before its next sibling.
    std::function<void(const std::vector<int>&)> walk = [&](const std::vector<int>& nodes) {
      for (int node : nodes) {
        // Tested before every comparison, so the first match in tree order stands and a later
        // repeat of the code cannot replace it.
        if (found >= 0) return;
        if (codes[static_cast<size_t>(node)] == wanted) found = node;
        walk(children[static_cast<size_t>(node)]);
      }
    };
    // The search runs before the element is added. An empty code has the empty code as its parent
    // and would otherwise find itself.
    walk(top);
    const int self = static_cast<int>(parents.size());
    parents.push_back(found);
    // Grown before the push below, since growing may move the inner vectors and would invalidate a
    // reference already taken to one of them.
    children.emplace_back();
    (found < 0 ? top : children[static_cast<size_t>(found)]).push_back(self);
  }
  return parents;
}

}  // namespace

// Texts lose their outer blanks and control characters, bodies included; flags follow nulls;
// a column the query did not select reads as null.
TEST(CatalogueRecordsTest, ReadFromDatasetTrimsAndFlags) {
  auto rows = TDocuments::NewDataset();
  EXPECT_EQ(TDocuments::ReadFromDataset(*rows), nullptr);  // open, no row
  rows->Append();
  rows->FieldByName("ItemId").SetAsString(" 0102\t");
  rows->FieldByName("ItemContent").SetAsString("\r\n\r\n\r\n<p>One paragraph.</p> \r\n");
  rows->FieldByName("Children").SetAsInteger(-300);
  rows->FieldByName("Author").SetAsString("");
  rows->Post();

  auto doc = TDocuments::ReadFromDataset(*rows);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->ItemId(), "0102");
  EXPECT_EQ(doc->ItemContent(), "<p>One paragraph.</p>");
  EXPECT_EQ(doc->Children(), -300);
  EXPECT_TRUE(doc->Has(TDocuments::Field::Author));  // empty, not null
  EXPECT_FALSE(doc->Has(TDocuments::Field::ItemName));
  EXPECT_FALSE(doc->Has(TDocuments::Field::InternalId));

  auto prop = TDocProp::ReadFromDataset(*rows);
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(prop->ItemId(), "0102");
  EXPECT_FALSE(prop->Has(TDocProp::Field::ItemName));
  // A setter raises the flag of its field; the flags decide which columns are written as values
  // and which as null.
  prop->SetItemName("Named");
  EXPECT_TRUE(prop->Has(TDocProp::Field::ItemName));

  auto image = TDocImages::ReadFromDataset(*rows);  // only ItemId is a column here
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->Has(TDocImages::Field::ItemId));
  EXPECT_FALSE(image->Has(TDocImages::Field::ImageId));

  // Closing makes the read return null even though a row had been posted.
  rows->Close();
  EXPECT_EQ(TDocuments::ReadFromDataset(*rows), nullptr);

  // A new record answers 0 and empty texts, so only Has tells an unset field from one that holds
  // such a value.
  TDocImages fresh;
  EXPECT_EQ(fresh.ImageSize(), 0);
  EXPECT_EQ(fresh.ImageDesc(), "");
  for (auto f :
       {TDocImages::Field::ItemId, TDocImages::Field::ImageId, TDocImages::Field::ImageDesc})
    EXPECT_FALSE(fresh.Has(f));
}

// An empty condition or order drops its keyword as well. An empty third argument leaves two blanks
// after SELECT, and the comparison is exact.
TEST(CatalogueRecordsTest, ImagesQueryText) {
  EXPECT_EQ(ImagesSql("ItemId='0102'", "ImageId", ""),
            "SELECT  [ItemId],[ImageId],[ImageFilename],[ImageExt],[ImageSize],[ImageDesc] FROM "
            "DocImages WHERE ItemId='0102' ORDER BY ImageId");
  EXPECT_EQ(ImagesSql("", "", "TOP 1"),
            "SELECT TOP 1 [ItemId],[ImageId],[ImageFilename],[ImageExt],[ImageSize],[ImageDesc] "
            "FROM DocImages");
}

TEST_F(CatalogueDb, DocumentsRoundTrip) {
  // A body stored with blank lines around it reads back as the paragraph alone.
  Exec(
      "INSERT INTO Documents(ItemId, ItemName, Children, ItemContent) VALUES ('01', 'First', 2, "
      "'\r\n\r\n\r\n<p>The paragraph.</p> ')");
  auto doc = TDocuments::Load(a, "ItemId='01'");
  ASSERT_NE(doc, nullptr) << a.LastError;
  EXPECT_EQ(doc->ItemContent(), "<p>The paragraph.</p>");
  EXPECT_EQ(doc->ItemName(), "First");
  EXPECT_EQ(doc->Children(), 2);
  EXPECT_TRUE(doc->Has(TDocuments::Field::ItemContent));
  EXPECT_FALSE(doc->Has(TDocuments::Field::Author));

  // Null stands both for no row and for a failed query; LastError tells them apart. The case
  // without a row comes first, while no failure has set the error yet.
  EXPECT_EQ(TDocuments::Load(a, "ItemId='99'"), nullptr);
  EXPECT_EQ(a.LastError, "");  // no row is not a failure
  EXPECT_EQ(TDocuments::Load(a, "NoSuchColumn=1"), nullptr);
  EXPECT_NE(a.LastError, "");

  // Only what was set is written: the body and the internal id stay null.
  TDocuments added;
  added.SetItemId("0101");
  added.SetItemName("\xE7\x9B\xAE\xE5\xBD\x95 one");
  added.SetChildren(300);
  added.SetAuthor("editor");
  added.SetCreateDate("2024-03-01");
  added.SetUpdateDate("2024-03-02");
  ASSERT_TRUE(added.AppendToTable(a)) << a.LastError;
  EXPECT_EQ(Count("Documents",
                  "ItemId='0101' AND ItemContent IS NULL AND InternalId IS NULL AND "
                  "Children=300 AND Author='editor' AND UpdateDate='2024-03-02'"),
            1);

  // A long body through the memo column, unflagged columns written as null.
  const std::string body(5000, 'x');
  // Loading first flags the columns that hold values, so the name and the author are carried along
  // when the new body is written.
  auto again = TDocuments::Load(a, "ItemId='0101'");
  ASSERT_NE(again, nullptr) << a.LastError;
  EXPECT_EQ(again->ItemName(), "\xE7\x9B\xAE\xE5\xBD\x95 one");
  again->SetItemContent(body);
  ASSERT_TRUE(again->UpdateTable(a, "ItemId='0101'")) << a.LastError;
  auto updated = TDocuments::Load(a, "ItemId='0101'");
  ASSERT_NE(updated, nullptr) << a.LastError;
  EXPECT_EQ(updated->ItemContent(), body);
  // Both rows count: the INSERT for 01 did not name the column, and 0101 was added without setting
  // it.
  EXPECT_EQ(Count("Documents", "InternalId IS NULL"), 2);
  EXPECT_EQ(Count("Documents", "ItemId='01' AND ItemContent IS NOT NULL"), 1);  // not matched
}

TEST_F(CatalogueDb, ImagesKeepNullsAndOrder) {
  // Image 2 goes in before image 1, so the order checked below has to come from the query's ORDER
  // BY.
  Exec("INSERT INTO DocImages VALUES ('0102', 2, 'b.png', 'png', 70000, NULL)");
  TDocImages first;
  first.SetItemId("0102");
  first.SetImageId(1);
  first.SetImageFilename("a.jpg");
  first.SetImageExt("jpg");
  first.SetImageSize(1234567);
  first.SetImageDesc("The cover");
  ASSERT_TRUE(first.AppendToTable(a)) << a.LastError;

  auto list = TDocImagesList::Load(a, "ItemId='0102'", "ImageId", "");
  ASSERT_NE(list, nullptr) << a.LastError;
  ASSERT_EQ(list->Count(), 2);
  const TDocImages& one = list->Items(0);
  EXPECT_EQ(one.ImageId(), 1);
  EXPECT_EQ(one.ImageSize(), 1234567);
  EXPECT_EQ(one.ImageFilename(), "a.jpg");
  EXPECT_EQ(one.ImageDesc(), "The cover");
  // A reference into the list, not a copy: the list keeps owning the record and must outlive its
  // use here.
  TDocImages& two = list->Items(1);
  EXPECT_EQ(two.ImageSize(), 70000);
  EXPECT_EQ(two.ImageDesc(), "");
  EXPECT_FALSE(two.Has(TDocImages::Field::ImageDesc));

  two.SetImageSize(80000);
  ASSERT_TRUE(two.UpdateTable(a, "ItemId='0102' AND ImageId=2")) << a.LastError;
  // The description read as an empty text, but its flag was off, so the update must leave NULL and
  // not an empty string. The next check shows that the other image was not touched.
  EXPECT_EQ(Count("DocImages", "ImageId=2 AND ImageSize=80000 AND ImageDesc IS NULL"), 1);
  EXPECT_EQ(Count("DocImages", "ImageId=1 AND ImageDesc='The cover'"), 1);

  EXPECT_EQ(TDocImagesList::Load(a, "Nowhere=1", "", ""), nullptr);
  EXPECT_NE(a.LastError, "");
}

TEST_F(CatalogueDb, ConfigAndPropertyList) {
  Exec(
      "INSERT INTO DocConfig(PrjName, PageHeader, TailTemplate) VALUES ('Handbook', "
      "'\r\n<header>top</header>\r\n', '<footer/>')");
  Exec("INSERT INTO DocConfig(PrjName) VALUES ('Second')");
  // The empty condition matches both rows, and the record is filled from the first.
  auto config = TDocConfig::Load(a, "");
  ASSERT_NE(config, nullptr) << a.LastError;
  EXPECT_EQ(config->PrjName(), "Handbook");
  EXPECT_EQ(config->PageHeader(), "<header>top</header>");
  EXPECT_EQ(config->TailTemplate(), "<footer/>");
  EXPECT_FALSE(config->Has(TDocConfig::Field::DocTemplate));
  EXPECT_EQ(TDocConfig::Load(a, "PrjName='None'"), nullptr);
  EXPECT_EQ(TDocConfig::Load(a, "Missing=1"), nullptr);
  EXPECT_NE(a.LastError, "");

  Exec(
      "INSERT INTO Documents(ItemId, ItemName, Children, InternalId) VALUES ('02', 'B', 0, "
      "'X2'), ('01', 'A', 1, NULL), ('0101', 'A.1', 0, 'X3')");
  auto props = TDocPropList::Load(a, CatalogueSql());
  ASSERT_NE(props, nullptr) << a.LastError;
  ASSERT_EQ(props->Count(), 3);
  // The rows were inserted out of order, so this order comes from CatalogueSql. It puts a parent
  // before its children, which the tree build needs because it looks for parents among earlier
  // items only.
  const std::vector<std::string> order = {"01", "0101", "02"};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(props->Items(i).ItemId(), order[static_cast<size_t>(i)]);
  EXPECT_EQ(props->Items(0).Children(), 1);
  EXPECT_FALSE(props->Items(0).Has(TDocProp::Field::InternalId));
  EXPECT_EQ(props->Items(2).InternalId(), "X2");
  EXPECT_EQ(TDocPropList::Load(a, "select * from Nowhere"), nullptr);
  EXPECT_NE(a.LastError, "");
}

TEST(CatalogueCodesTest, SectionsAndParents) {
  const std::string mask = kDefaultCodeMask;
  // Going down, the widths are 2, 2, 2, 3 and 3, so complete codes have 2, 4, 6, 9 or 12
  // characters.
  const std::vector<std::pair<std::string, int>> next = {
      {"", 2}, {"01", 2}, {"0102", 2}, {"010203", 3}, {"010203001", 3}, {"0", 2}};
  for (const auto& [code, width] : next) EXPECT_EQ(NextSectionLen(mask, code), width) << code;
  // Twelve characters use up every level and thirteen go past them, so there is no next section
  // and the call must throw, naming the code in its message.
  for (const std::string code : {"010203001004", "0102030010045"}) {
    try {
      NextSectionLen(mask, code);
      ADD_FAILURE() << code;
    } catch (const ECodeError& e) {
      EXPECT_EQ(e.KindName(), "ECodeError");
      EXPECT_NE(e.Message().find(code), std::string::npos) << e.Message();
    }
  }

  // The parent is the longest complete code shorter than the given one. The 5 characters of 01020
  // give the first 4, and the 9 of 010203001 give the first 6.
  const std::vector<std::pair<std::string, std::string>> parents = {
      {"01", ""},
      {"0", ""},
      {"", ""},
      {"010203", "0102"},
      {"0102", "01"},
      {"010203001", "010203"},
      {"01020", "0102"},
      {"0102030010045", "010203001004"},
      {"010203001004", "010203001"}};
  for (const auto& [code, parent] : parents) EXPECT_EQ(ParentCode(mask, code), parent) << code;

  // A mask with a letter, one with a zero width and an empty one are refused; ParentCode is held
  // to the first two only.
  for (const std::string bad : {"22x33", "2203", ""}) {
    EXPECT_THROW(NextSectionLen(bad, "01"), ECodeError) << bad;
    if (!bad.empty()) {
      EXPECT_THROW(ParentCode(bad, "0102"), ECodeError) << bad;
    }
  }
}

TEST(CatalogueTreeTest, PlacesItemsUnderTheirParents) {
  const std::string mask = kDefaultCodeMask;
  struct Case {
    std::vector<std::string> codes;
    std::vector<int> parents;
  };
  // Parents are positions in the same list, with -1 for the top level. In the second case 0301 has
  // no 03 before it and becomes a top-level item at index 4, where 030101 then finds it.
  const std::vector<Case> cases = {
      {{"01", "0101", "0102", "02"}, {-1, 0, 0, -1}},
      {{"01", "0101", "0102", "02", "0301", "030101"}, {-1, 0, 0, -1, -1, 4}},
      // The second 010101 lies under 0101, before the first one in tree order.
      {{"01", "010101", "0101", "010101", "010101001"}, {-1, -1, 0, 2, 3}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildCatalogueTree(ListOf(c.codes), mask), c.parents)
        << ::testing::PrintToString(c.codes);
  }

  const std::vector<int> parents = BuildCatalogueTree(ListOf(cases[1].codes), mask);
  EXPECT_EQ(TopLevelOf(parents), (std::vector<int>{0, 3, 4}));
  // There is an entry for every item, an empty one for an item without children, and children
  // stand in list order.
  const auto children = ChildrenOf(parents);
  EXPECT_EQ(children[0], (std::vector<int>{1, 2}));
  EXPECT_EQ(children[4], (std::vector<int>{5}));
  EXPECT_TRUE(children[3].empty());
}

// Unsorted lists with repeated codes, missing parents and codes off the mask's lengths.
TEST(CatalogueTreeTest, MatchesTheQuadraticRule) {
  const std::string mask = kDefaultCodeMask;
  // A fixed seed and plain remainders give the same lists on every platform, which the standard
  // distributions would not promise.
  std::mt19937 random(20240301);
  // So few sections make repeated codes and present parents common in the longer lists.
  const std::vector<std::string> sections2 = {"01", "02", "03"}, sections3 = {"001", "002"};
  for (int trial = 0; trial < 150; ++trial) {
    const int n = 1 + static_cast<int>(random() % 250);
    std::vector<std::string> codes;
    for (int i = 0; i < n; ++i) {
      const int levels = static_cast<int>(random() % 6);  // 0: the empty code
      std::string code;
      for (int level = 0; level < levels; ++level)
        code += level < 3 ? sections2[random() % sections2.size()]
                          : sections3[random() % sections3.size()];
      // About one code in ten loses its last character: 0102 becomes 010, which is no complete
      // code and whose parent is 01.
      if (random() % 10 == 0 && !code.empty()) code.pop_back();
      codes.push_back(code);
    }
    // Stops at the first list that differs and prints its codes, which are enough to repeat the
    // case by itself.
    ASSERT_EQ(BuildCatalogueTree(ListOf(codes), mask), ReferenceTree(codes, mask))
        << "trial " << trial << ": " << ::testing::PrintToString(codes);
  }
}
