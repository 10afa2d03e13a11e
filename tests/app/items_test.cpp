// Catalogue editing through the real windows against a stand-in: adding, inserting, renaming
// and deleting items, and renumbering the catalogue, each checked in the server's tables.
#include "app/core/items.h"

#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QTreeWidgetItemIterator>
#include <algorithm>
#include <filesystem>
#include <vector>

#include "app/items/edit_item_form.h"
#include "app/items/move_item_form.h"
#include "app/items/renumber_form.h"
#include "tests/app/app_fixture.h"

using namespace arkivo;
using namespace arkivo::testutil;

using Codes = std::vector<std::string>;


TEST(ItemEditTest, AddAtLevelAndBelow) {
  Catalogue c({});
  ASSERT_EQ(c.w.Tree()->topLevelItemCount(), 0);
  c.Run("MenuItem5", "  First  ");  // nothing selected: the top level
  EXPECT_EQ(c.Items(), Codes{"01"});
  EXPECT_EQ(c.Selected(), "01");
  EXPECT_EQ(c.Column("SELECT ItemName FROM Documents"), Codes{"First"});
  EXPECT_EQ(c.Column("SELECT Author FROM Documents"), Codes{kUser});
  EXPECT_EQ(c.Column("SELECT CreateDate FROM Documents"), Codes{TodayText()});
  c.Run("MenuItem6", "Below");
  EXPECT_EQ(c.Items(), (Codes{"01", "0101"}));
  EXPECT_EQ(c.Selected(), "0101");
  EXPECT_EQ(c.Children("01"), 1);
  c.Run("MenuItem5", "Beside");  // at the level of 0101
  EXPECT_EQ(c.Items(), (Codes{"01", "0101", "0102"}));
  EXPECT_EQ(c.Children("01"), 2);
  // An empty name is refused before anything is sent; the window stays for another try.
  c.d.On<TEditItemForm>([](TEditItemForm* f) {
    f->Edit2->setText(QStringLiteral("   "));
    f->Button1Click();
    ClickSoon(f->Button2);
  });
  c.w.form.Action("MenuItem5")->trigger();
  ASSERT_EQ(c.boxes.shown.size(), 1u);
  EXPECT_EQ(c.boxes.shown[0].text, QStringLiteral("条目名称不能为空，请重新输入！"));
  EXPECT_EQ(c.Items().size(), 3u);
  // Commands that need a selection say so.
  c.w.Tree()->clearSelection();
  c.w.View()->Clear();
  for (const char* command : {"MenuItem6", "MenuItem42", "MenuItem30", "MenuItem7"})
    c.w.form.Action(command)->trigger();
  ASSERT_EQ(c.boxes.shown.size(), 5u);
  EXPECT_EQ(c.boxes.shown[1].text, QStringLiteral("请先选定需要添加下层条目的条目！"));
  EXPECT_EQ(c.boxes.shown[2].text, QStringLiteral("请先选定需要在其之前插入条目的条目！"));
  EXPECT_EQ(c.boxes.shown[3].text, QStringLiteral("请先选中需要修改的条目！"));
  EXPECT_EQ(c.boxes.shown[4].text, QStringLiteral("请先选中需要修改的条目！"));
}

// Inserting before an item moves it, its younger siblings and all their descendants one number
// up, in both tables; the new item takes the freed code.
TEST(ItemEditTest, InsertionsShiftCodes) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int>> rows;
    const char* before;
    Codes after;
    const char* parent;  // whose counter goes up, or nullptr
  } cases[] = {
      {"below a parent",
       {{"01", 3}, {"0101", 0}, {"0103", 1}, {"010301", 0}, {"0104", 0}},
       "0103",
       {"01", "0101", "0103", "0104", "010401", "0105"},
       "01"},
      {"at the top level",
       {{"01", 0}, {"03", 1}, {"0301", 0}, {"04", 0}},
       "03",
       {"01", "03", "04", "0401", "05"},
       nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Catalogue c(k.rows);
    const int counter = k.parent ? c.Children(k.parent) : 0;
    c.Select(k.before);
    c.Run("MenuItem42", "New");
    EXPECT_EQ(c.Items(), k.after);
    // Image rows follow their items; the new item has none.
    Codes images = k.after;
    images.erase(std::find(images.begin(), images.end(), k.before));
    EXPECT_EQ(c.Images(), images);
    EXPECT_EQ(c.Column("SELECT ItemName FROM Documents WHERE " + ItemCondition(k.before)),
              Codes{"New"});
    EXPECT_EQ(c.Selected(), k.before);
    if (k.parent) {
      EXPECT_EQ(c.Children(k.parent), counter + 1);
    }
    EXPECT_TRUE(c.boxes.shown.empty());
  }
  // The last number of the level would outgrow its section (99 -> 100, its child 9901 -> 10001,
  // which the tree would then put elsewhere): refused before anything is written.
  Catalogue full({{"98", 0}, {"99", 1}, {"9901", 0}});
  full.Select("98");
  full.d.On<TEditItemForm>([](TEditItemForm* f) {
    f->Edit2->setText(QStringLiteral("New"));
    f->Button1Click();
    EXPECT_FALSE(f->Saved);
    ClickSoon(f->Button2);
  });
  full.w.form.Action("MenuItem42")->trigger();
  ASSERT_EQ(full.boxes.shown.size(), 1u);
  EXPECT_EQ(full.boxes.shown[0].text, QString::fromStdString(SectionFullMessage("99（item 99）")));
  EXPECT_EQ(full.Items(), (Codes{"98", "99", "9901"}));
}

// A batch that fails part-way changes nothing; the window says so and stays open.
TEST(ItemEditTest, AFailedBatchLeavesTheTablesAsTheyWere) {
  Catalogue c({{"01", 2}, {"0101", 0}, {"0102", 0}});
  // The second statement of the batch (the shift of the image rows) is refused.
  c.side.Run(
      "CREATE TRIGGER refuse BEFORE UPDATE ON DocImages BEGIN SELECT RAISE(ABORT, 'refused'); END");
  c.Select("0101");
  c.d.On<TEditItemForm>([](TEditItemForm* f) {
    f->Edit2->setText(QStringLiteral("New"));
    f->Button1Click();
    EXPECT_FALSE(f->Saved);
    ClickSoon(f->Button2);
  });
  c.w.form.Action("MenuItem42")->trigger();
  ASSERT_EQ(c.boxes.shown.size(), 1u);
  EXPECT_TRUE(c.boxes.shown[0].text.startsWith(QStringLiteral("将数据提交到服务器失败！Error=")));
  EXPECT_TRUE(c.boxes.shown[0].text.contains(QStringLiteral("refused")));
  EXPECT_EQ(c.Items(), (Codes{"01", "0101", "0102"}));
  EXPECT_EQ(c.Images(), (Codes{"01", "0101", "0102"}));
  EXPECT_EQ(c.Children("01"), 2);
}

TEST(ItemEditTest, RenameChangesTheNodeInPlace) {
  Catalogue c({{"01", 1}, {"0101", 0}});
  c.side.Run("UPDATE Documents SET ItemContent='body', UpdateDate='2000-01-01'");
  c.Select("0101");
  QTreeWidgetItem* node = c.Node("0101");
  c.d.On<TEditItemForm>([](TEditItemForm* f) {
    EXPECT_EQ(f->Edit1->text(), QStringLiteral("01-item 01"));
    EXPECT_EQ(f->Edit2->text(), QStringLiteral("item 0101"));
    f->Edit2->setText(QStringLiteral("Renamed"));
    ClickSoon(f->Button1);
  });
  c.w.form.Action("MenuItem30")->trigger();
  EXPECT_EQ(c.Node("0101"), node);  // not reloaded
  EXPECT_EQ(Text(node), "Renamed");
  EXPECT_EQ(c.w.View()->Edit2->text(), QStringLiteral("Renamed"));
  EXPECT_EQ(c.Column("SELECT ItemName FROM Documents WHERE ItemId='0101'"), Codes{"Renamed"});
  EXPECT_EQ(c.Column("SELECT UpdateDate FROM Documents WHERE ItemId='0101'"), Codes{TodayText()});
  EXPECT_EQ(c.Column("SELECT ItemContent FROM Documents WHERE ItemId='0101'"), Codes{"body"});

  // Another editor deleted the row: the rename says so instead of writing a blank row.
  c.side.Run("DELETE FROM Documents WHERE ItemId='0101'");
  c.w.form.Action("MenuItem30")->trigger();
  ASSERT_EQ(c.boxes.shown.size(), 1u);
  EXPECT_EQ(c.boxes.shown[0].text, QStringLiteral("所选条目在服务器上已不存在，请刷新目录！"));
  EXPECT_EQ(c.Items(), Codes{"01"});
}

// Deleting: never an item with nodes below it; its image rows and files go with it; the parent's
// counter follows, and the parent is selected afterwards.
TEST(ItemEditTest, DeleteTakesTheImagesAlong) {
  Catalogue c({{"01", 1}, {"0101", 3}, {"02", 0}});
  const std::filesystem::path images = c.s.WebRoot() + "/documents/images";
  std::filesystem::create_directories(images);
  SaveStringToFile("png", (images / "img0101.png").string());
  c.Select("01");
  c.w.form.Action("MenuItem7")->trigger();
  ASSERT_EQ(c.boxes.shown.size(), 1u);
  EXPECT_EQ(c.boxes.shown[0].text, QStringLiteral("不能删除一个非空的条目！"));
  // A counter above 0 without nodes below is no reason to refuse.
  c.Select("0101");
  c.boxes.answer = false;
  c.w.form.Action("MenuItem7")->trigger();
  EXPECT_EQ(c.boxes.shown.back().text, QStringLiteral("是否确认删除当前选中的条目？"));
  EXPECT_EQ(c.Items().size(), 3u);
  c.boxes.answer = true;
  c.w.form.Action("MenuItem7")->trigger();
  EXPECT_EQ(c.Items(), (Codes{"01", "02"}));
  EXPECT_EQ(c.Images(), (Codes{"01", "02"}));
  EXPECT_FALSE(std::filesystem::exists(images / "img0101.png"));
  EXPECT_EQ(c.Children("01"), 0);
  EXPECT_EQ(c.Selected(), "01");
  EXPECT_EQ(c.Node("01")->data(0, Qt::UserRole + 1).toInt(), 1);
  // A file that cannot be deleted is reported; the rows are gone all the same.
  const size_t before = c.boxes.shown.size();
  c.Select("02");
  c.w.form.Action("MenuItem7")->trigger();
  EXPECT_EQ(c.Items(), Codes{"01"});
  ASSERT_EQ(c.boxes.shown.size(), before + 2);
  EXPECT_TRUE(c.boxes.shown.back().text.contains(QStringLiteral("img02.png")));
}

// An item other bodies link to is deleted only after they are listed; the links stay.
TEST(ItemEditTest, DeleteListsTheItemsThatLinkToIt) {
  Catalogue c({{"01", 0}, {"02", 0}, {"03", 0}, {"04", 0}});
  c.side.Run("UPDATE Documents SET ItemContent='<a href=showitem.kri?item=03>x</a>' WHERE "
             "ItemId IN ('01','03')");
  c.side.Run("UPDATE Documents SET ItemContent='showitem.kri?item=03 <a href=showitem.kri?item=04>"
             "y</a>' WHERE ItemId='02'");
  c.Select("03");
  c.boxes.answer = true;
  c.boxes.answers = {true, false};  // yes to the first question, no once the links are listed
  c.w.form.Action("MenuItem7")->trigger();
  ASSERT_EQ(c.boxes.shown.size(), 2u);
  EXPECT_EQ(c.boxes.shown[1].text,
            QStringLiteral("以下条目的正文链接到此条目：\n01 item 01\n删除后这些链接将失效。是否仍然删除？"));
  EXPECT_EQ(c.Items().size(), 4u);
  c.w.form.Action("MenuItem7")->trigger();
  EXPECT_EQ(c.Items(), (Codes{"01", "02", "04"}));
  EXPECT_EQ(c.Column("SELECT ItemContent FROM Documents WHERE ItemId='01'"),
            Codes{"<a href=showitem.kri?item=03>x</a>"});
}

TEST(RenumberTest, GapsClosedAndImagesFollow) {
  Catalogue c({{"01", 0}, {"03", 2}, {"0301", 0}, {"0305", 0}, {"07", 0}});
  c.d.On<TAutoCodingForm>([](TAutoCodingForm* f) {
    EXPECT_EQ(f->Edit1->text(), QStringLiteral("5"));
    EXPECT_EQ(f->Edit2->text(), QStringLiteral("01"));
    EXPECT_EQ(f->Edit3->text(), QStringLiteral("07"));
    EXPECT_EQ(f->Edit4->text(), QStringLiteral("01-item 01"));
    ClickSoon(f->Button1);
  });
  c.w.form.Action("MenuItem24")->trigger();
  EXPECT_EQ(c.Items(), (Codes{"01", "02", "0201", "0202", "03"}));
  EXPECT_EQ(c.Images(), c.Items());
  EXPECT_EQ(c.Column("SELECT ImageFilename FROM DocImages WHERE ItemId='0202'"), Codes{"img0305"});
  ASSERT_EQ(c.boxes.shown.size(), 1u);
  EXPECT_EQ(c.boxes.shown[0].text, QStringLiteral("自动编码处理完成！"));
  EXPECT_EQ(c.Selected(), "01");  // reloaded, the first item selected
  EXPECT_EQ(Text(c.Node("0202")), "item 0305");

  // Already gap-free: nothing is sent (an update would be refused here).
  c.side.Run(
      "CREATE TRIGGER refuse BEFORE UPDATE ON Documents BEGIN SELECT RAISE(ABORT, 'sent'); END");
  c.d.On<TAutoCodingForm>([](TAutoCodingForm* f) { ClickSoon(f->Button1); });
  c.w.form.Action("MenuItem24")->trigger();
  ASSERT_EQ(c.boxes.shown.size(), 2u);
  EXPECT_EQ(c.boxes.shown[1].text, QStringLiteral("自动编码处理完成！"));
}

TEST(RenumberTest, ManyChildrenOutgrowTheirWidth) {
  std::vector<std::pair<std::string, int>> rows = {{"01", 120}};
  for (char letter = 'a'; letter < 'a' + 12; ++letter)
    for (char digit = '0'; digit <= '9'; ++digit)
      rows.push_back({std::string("01") + letter + digit, 0});
  Catalogue c(rows);
  c.d.On<TAutoCodingForm>([](TAutoCodingForm* f) { ClickSoon(f->Button1); });
  c.w.form.Action("MenuItem24")->trigger();
  const Codes items = c.Items();
  ASSERT_EQ(items.size(), 121u);
  EXPECT_EQ(c.Column("SELECT ItemId FROM Documents WHERE ItemName='item 01a0'"), Codes{"0101"});
  EXPECT_EQ(c.Column("SELECT ItemId FROM Documents WHERE ItemName='item 01j9'"), Codes{"01100"});
  EXPECT_EQ(c.Column("SELECT ItemId FROM Documents WHERE ItemName='item 01l9'"), Codes{"01120"});
}

// Items the numbering cannot reach keep their codes and are listed; data that would let two
// items meet at one code is refused before anything is written.
TEST(RenumberTest, WhatTheNumberingMustNotTouch) {
  {
    Catalogue c({{"01", 0}, {"03", 0}, {"0501", 1}, {"050101", 0}});
    c.d.On<TAutoCodingForm>([](TAutoCodingForm* f) { ClickSoon(f->Button1); });
    c.w.form.Action("MenuItem24")->trigger();
    EXPECT_EQ(c.Items(), (Codes{"01", "02", "0501", "050101"}));
    ASSERT_EQ(c.boxes.shown.size(), 2u);
    EXPECT_EQ(c.boxes.shown[0].text, QStringLiteral("自动编码处理完成！"));
    EXPECT_TRUE(c.boxes.shown[1].text.contains(QStringLiteral("0501\n050101")));
  }
  for (const char* bad : {"0200", "023"}) {
    SCOPED_TRACE(bad);
    Catalogue c({{"01", 0}, {"02", 1}, {bad, 0}, {"05", 0}});
    c.d.On<TAutoCodingForm>([](TAutoCodingForm* f) {
      ClickSoon(f->Button1);
      QTimer::singleShot(200, f, [f] { f->reject(); });
    });
    c.w.form.Action("MenuItem24")->trigger();
    EXPECT_EQ(c.Items(), (Codes{"01", "02", bad, "05"}));
    ASSERT_EQ(c.boxes.shown.size(), 1u);
    EXPECT_TRUE(c.boxes.shown[0].text.contains(QString::fromLatin1(bad)));
  }
}

// A run stopped by a failed batch shows its error and how far it got, not a completion.
TEST(RenumberTest, AFailedBatchStopsTheRun) {
  Catalogue c({{"01", 0}, {"03", 0}, {"05", 0}, {"07", 0}});
  c.side.Run(
      "CREATE TRIGGER refuse BEFORE UPDATE ON Documents WHEN OLD.ItemId='05' BEGIN "
      "SELECT RAISE(ABORT, 'refused'); END");
  c.d.On<TAutoCodingForm>([](TAutoCodingForm* f) { ClickSoon(f->Button1); });
  c.w.form.Action("MenuItem24")->trigger();
  EXPECT_EQ(c.Items(), (Codes{"01", "02", "05", "07"}));
  ASSERT_EQ(c.boxes.shown.size(), 2u);
  EXPECT_TRUE(c.boxes.shown[0].text.startsWith(
      QStringLiteral("更新数据库时发生错误，自动编码中断！Error=")));
  EXPECT_EQ(c.boxes.shown[1].text, QStringLiteral("已处理 2 / 4 个条目，再次运行可以继续。"));
  EXPECT_EQ(c.w.Tree()->topLevelItemCount(), 4);
  EXPECT_NE(c.Node("02"), nullptr);  // the window reloaded

  Catalogue empty({});
  empty.w.form.Action("MenuItem24")->trigger();
  ASSERT_EQ(empty.boxes.shown.size(), 1u);
  EXPECT_EQ(empty.boxes.shown[0].text, QStringLiteral("当前不存在任何条目，不需要重新编码！"));
}

// Escape, or closing the window by other means, while the run goes on does what "取消" does then:
// nothing. The window stays until the run has ended and said so.
TEST(RenumberTest, EscapeDuringTheRunIsIgnored) {
  Catalogue c({{"01", 0}, {"03", 0}, {"05", 0}});
  bool running = false, stayed = false;
  c.d.On<TAutoCodingForm>([&running, &stayed](TAutoCodingForm* f) {
    QTimer::singleShot(0, f, [&running, &stayed, f] {
      // Due at once, so taken while the run processes events.
      QTimer::singleShot(0, f, [&running, &stayed, f] {
        running = !f->Button1->isEnabled();
        QTest::keyClick(f, Qt::Key_Escape);
        f->close();
        stayed = f->isVisible();
      });
      f->Button1->click();
    });
  });
  c.w.form.Action("MenuItem24")->trigger();
  EXPECT_TRUE(c.d.Done());
  EXPECT_TRUE(running);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(c.Items(), (Codes{"01", "02", "03"}));
  ASSERT_EQ(c.boxes.shown.size(), 1u);
  EXPECT_EQ(c.boxes.shown[0].text, QStringLiteral("自动编码处理完成！"));
  EXPECT_EQ(Text(c.Node("03")), "item 05");  // reloaded after the run
}

// "上移" and "下移" in the tree's menu (Alt+Up, Alt+Down on the tree): the item and its
// neighbour change places, their branches and pictures with them, and the item stays selected.
TEST(MoveUpDownTest, NeighboursChangePlaces) {
  Catalogue c({{"01", 2}, {"0101", 0}, {"0102", 1}, {"010201", 0}, {"02", 0}});
  QTreeWidget* tree = c.w.Tree();
  ASSERT_EQ(tree->contextMenuPolicy(), Qt::ActionsContextMenu);
  c.w.form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&c.w.form));
  c.Select("0102");
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(c.Column("SELECT rtrim(ItemId) + ' ' + ItemName FROM Documents ORDER BY ItemId"),
            (Codes{"01 item 01", "0101 item 0102", "010101 item 010201", "0102 item 0101",
                   "02 item 02"}));
  EXPECT_EQ(c.Images(), c.Items());
  EXPECT_EQ(c.Selected(), "0101");
  // Back down through the menu's entry; the first item cannot go further up.
  c.w.form.Action("MoveDown")->trigger();
  EXPECT_EQ(c.Column("SELECT rtrim(ItemId) + ' ' + ItemName FROM Documents ORDER BY ItemId"),
            (Codes{"01 item 01", "0101 item 0101", "0102 item 0102", "010201 item 010201",
                   "02 item 02"}));
  EXPECT_EQ(c.Selected(), "0102");
  c.Select("01");
  c.w.form.Action("MoveUp")->trigger();
  EXPECT_EQ(c.Items(), (Codes{"01", "0101", "0102", "010201", "02"}));
  EXPECT_TRUE(c.boxes.shown.empty());
}

namespace {

std::vector<std::string> Rows(Catalogue& c) {
  return c.Column("SELECT rtrim(ItemId) + ' ' + ItemName FROM Documents ORDER BY ItemId");
}

}  // namespace

// "移动条目…": the window opens where the item is, shows the code it would get, keeps the
// item's own branch out of reach and refuses what the mask cannot hold.
TEST(MoveWindowTest, MovesWhereChosen) {
  Catalogue c({{"01", 2}, {"0101", 0}, {"0102", 1}, {"010201", 1}, {"010201001", 0}, {"02", 1},
               {"0201", 1}, {"020101", 0}});
  c.Select("0102");
  c.d.On<TMoveItemForm>([](TMoveItemForm* f) {
    EXPECT_EQ(f->Edit1->text(), QStringLiteral("item 0102"));
    EXPECT_EQ(f->Edit2->text(), QStringLiteral("0102"));
    EXPECT_EQ(f->Edit3->text(), QStringLiteral("0102"));  // opened where it is
    EXPECT_FALSE(f->ChooseParent("0102"));
    EXPECT_FALSE(f->ChooseParent("010201"));
    // Its branch would go one level deeper than the mask has.
    ASSERT_TRUE(f->ChooseParent("020101"));
    EXPECT_FALSE(f->Button1->isEnabled());
    EXPECT_TRUE(f->Reason->text().contains(QStringLiteral("层数"))) << f->Reason->text().toStdString();
    ASSERT_TRUE(f->ChooseParent("02"));
    ASSERT_TRUE(f->ChoosePlace("0201"));
    EXPECT_EQ(f->Edit3->text(), QStringLiteral("0201"));
    EXPECT_EQ(f->Reason->text(), QStringLiteral("共有 5 个条目的编号将改变。"));
    ClickSoon(f->Button1);
  });
  c.w.form.Action("MoveItem")->trigger();
  ASSERT_TRUE(c.d.Done());
  EXPECT_EQ(Rows(c), (Codes{"01 item 01", "0101 item 0101", "02 item 02", "0201 item 0102",
                            "020101 item 010201", "020101001 item 010201001", "0202 item 0201",
                            "020201 item 020101"}));
  EXPECT_EQ(c.Images(), c.Items());
  EXPECT_EQ(c.Children("01"), 1);
  EXPECT_EQ(c.Children("02"), 2);
  EXPECT_EQ(c.Selected(), "0201");
  EXPECT_TRUE(c.boxes.shown.empty());
  // "取消" leaves everything as it is.
  c.d.On<TMoveItemForm>([](TMoveItemForm* f) {
    ASSERT_TRUE(f->ChooseParent(""));
    EXPECT_EQ(f->Edit3->text(), QStringLiteral("03"));
    ClickSoon(f->Button2);
  });
  c.w.form.Action("MoveItem")->trigger();
  ASSERT_TRUE(c.d.Done());
  EXPECT_EQ(c.Items().size(), 8u);
  EXPECT_EQ(c.Selected(), "0201");
}

namespace {

// Drags the node of code through the tree's own drag events and lets go over target's row: on
// it (0), near its top edge (-1) or its bottom edge (1); an empty target: below every row.
void Drag(Catalogue& c, const std::string& code, const std::string& target, int where) {
  QTreeWidget* tree = c.w.Tree();
  tree->expandAll();
  QTreeWidgetItem* node = c.Node(code);
  ASSERT_NE(node, nullptr) << code;
  std::unique_ptr<QMimeData> mime(tree->model()->mimeData({tree->indexFromItem(node)}));
  ASSERT_NE(mime, nullptr);
  QPoint at(10, tree->viewport()->height() - 3);
  if (!target.empty()) {
    const QRect r = tree->visualItemRect(c.Node(target));
    at = where < 0 ? QPoint(r.center().x(), r.top() + 1)
                   : where > 0 ? QPoint(r.center().x(), r.bottom() - 1) : r.center();
  }
  QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree->viewport(), &enter);
  QDragMoveEvent move(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree->viewport(), &move);
  ASSERT_TRUE(move.isAccepted());
  QDropEvent drop(QPointF(at), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(tree->viewport(), &drop);
  EXPECT_EQ(drop.dropAction(), Qt::IgnoreAction);  // the drag never takes the node away
  QCoreApplication::processEvents();  // the move runs once the drag has ended
}

}  // namespace

// Drag and drop through the real tree: on an item it becomes the last child, between two rows
// it goes before the lower one; a question shows from where to where first.
TEST(DragMoveTest, DropsMoveItems) {
  struct Case {
    const char* what;
    const char* code;
    const char* target;
    int where;
    const char* question;  // nullptr: none asked
    Codes after;
  } cases[] = {
      {"on an item: its last child", "0102", "02", 0,
       "是否将条目“item 0102”从 0102 移动到 0202？\n共有 2 个条目的编号将改变。",
       {"01 item 01", "0101 item 0101", "02 item 02", "0201 item 0201", "0202 item 0102",
        "020201 item 010201"}},
      {"above the first row: before it", "0201", "01", -1,
       "是否将条目“item 0201”从 0201 移动到 01？\n共有 6 个条目的编号将改变。",
       {"01 item 0201", "02 item 01", "0201 item 0101", "0202 item 0102", "020201 item 010201",
        "03 item 02"}},
      {"below a row: before the row under it", "0101", "0102", 1,
       "是否将条目“item 0101”从 0101 移动到 010201？\n共有 2 个条目的编号将改变。",
       {"01 item 01", "0102 item 0102", "010201 item 0101", "010202 item 010201", "02 item 02",
        "0201 item 0201"}},
      {"below every row: last at the top", "0101", "", 0,
       "是否将条目“item 0101”从 0101 移动到 03？",
       {"01 item 01", "0102 item 0102", "010201 item 010201", "02 item 02", "0201 item 0201",
        "03 item 0101"}},
      {"on itself: refused", "0102", "0102", 0, nullptr,
       {"01 item 01", "0101 item 0101", "0102 item 0102", "010201 item 010201", "02 item 02",
        "0201 item 0201"}},
      {"back where it was: nothing", "0101", "0102", -1, nullptr,
       {"01 item 01", "0101 item 0101", "0102 item 0102", "010201 item 010201", "02 item 02",
        "0201 item 0201"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Catalogue c({{"01", 2}, {"0101", 0}, {"0102", 1}, {"010201", 0}, {"02", 1}, {"0201", 0}});
    c.w.form.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&c.w.form));
    Drag(c, k.code, k.target, k.where);
    EXPECT_EQ(Rows(c), k.after);
    EXPECT_EQ(c.Images(), c.Items());
    if (k.question != nullptr) {
      ASSERT_EQ(c.boxes.shown.size(), 1u);
      EXPECT_EQ(c.boxes.shown[0].text, QString::fromUtf8(k.question));
      EXPECT_EQ(TCatalogueView::NodeItem(c.w.Tree()->currentItem())->ItemName(),
                std::string("item ") + k.code);
    } else if (std::string(k.what).find("refused") != std::string::npos) {
      ASSERT_EQ(c.boxes.shown.size(), 1u);
      EXPECT_EQ(c.boxes.shown[0].kind, ShownBox::Error);
    } else {
      EXPECT_TRUE(c.boxes.shown.empty());
    }
  }
  // "否" to the question writes nothing.
  Catalogue c({{"01", 1}, {"0101", 0}, {"02", 0}});
  c.w.form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&c.w.form));
  c.boxes.answer = false;
  Drag(c, "0101", "02", 0);
  EXPECT_EQ(c.boxes.shown.size(), 1u);
  EXPECT_EQ(c.Items(), (Codes{"01", "0101", "02"}));
  // An unsaved body is asked about after the question, before anything moves: "取消" keeps
  // everything, "保存" saves it under the code it has and it moves with its item.
  c.boxes.answer = true;
  c.Select("0101");
  c.w.form.findChild<QsciScintilla*>()->insert(QStringLiteral("typed"));
  c.boxes.choice = 2;
  Drag(c, "0101", "02", 0);
  ASSERT_EQ(c.boxes.shown.size(), 3u);
  EXPECT_EQ(c.boxes.shown[2].kind, ShownBox::Choice);
  EXPECT_EQ(c.Items(), (Codes{"01", "0101", "02"}));
  c.boxes.choice = 0;
  Drag(c, "0101", "02", 0);
  EXPECT_EQ(c.Items(), (Codes{"01", "02", "0201"}));
  EXPECT_EQ(c.Column("SELECT ItemContent FROM Documents WHERE ItemId='0201'"), Codes{"typed"});
  EXPECT_EQ(c.Selected(), "0201");
}
