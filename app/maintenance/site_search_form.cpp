/*
 * Runs one search at a time for its window and fills the result tree while the search works.
 * SearchButtonClick turns the controls into a query and creates the TSiteSearch; a timer then has
 * Collect take over what was found, and Finish clears up once Take reports the end. A non-null
 * search_ is what counts as running, for Running(), Esc and the poll alike. Rows carry the item
 * code, line number and byte range in their data roles, which ShowMatch reads back to drive the
 * callbacks.
 */
#include "app/maintenance/site_search_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/core/session.h"
#include "app/ui/dialog_parts.h"
#include "app/ui/qtext.h"

namespace arkivo {

namespace {

// Roles of a result row: the code, the line number (0: the name) and the match's bytes.
constexpr int kCodeRole = Qt::UserRole;
// Set on line rows only; on an item's top row it is unset and reads back as 0, the same as a match
// in the name.
constexpr int kLineRole = Qt::UserRole + 1;
constexpr int kBeginRole = Qt::UserRole + 2;
constexpr int kEndRole = Qt::UserRole + 3;
// The matches of a line as character ranges, for painting: a list of begin, length pairs.
constexpr int kMarksRole = Qt::UserRole + 4;

// The characters of text before byte offset `at`, as Qt counts them.
int CharsBefore(const std::string& text, size_t at) {
  // Matches come as UTF-8 byte offsets, while QTextLayout counts UTF-16 units: in "é=1" byte
  // offset 2 gives 1. `at` must not exceed the text's length, as that many bytes are read.
  return static_cast<int>(QString::fromUtf8(text.data(), static_cast<qsizetype>(at)).size());
}

// Paints a line with its matches on a marked background.
class TMarkedLineDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The style first draws the cell with its text emptied, which gives the background and
  // selection; the text then goes on top through a QTextLayout that can colour ranges. Cells
  // without marks, such as those of the top rows, take the standard path.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QVariantList marks = index.data(kMarksRole).toList();
    if (marks.isEmpty()) return QStyledItemDelegate::paint(painter, option, index);
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    const QString text = plain.text;
    plain.text.clear();
    plain.widget->style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, plain.widget);
    QTextLayout layout(text, plain.font);
    QList<QTextLayout::FormatRange> formats;
    for (int i = 0; i + 1 < marks.size(); i += 2) {
      QTextLayout::FormatRange range;
      range.start = marks[i].toInt();
      range.length = marks[i + 1].toInt();
      range.format.setBackground(QColor(255, 230, 120));
      range.format.setForeground(Qt::black);
      formats.append(range);
    }
    layout.setFormats(formats);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // A width no line reaches keeps the text from wrapping; the clip rectangle below cuts off what
    // does not fit the cell.
    line.setLineWidth(1e6);
    layout.endLayout();
    const QRect area = plain.widget->style()->subElementRect(QStyle::SE_ItemViewItemText, &plain,
                                                            plain.widget);
    painter->save();
    painter->setClipRect(area);
    // This pen colours the text outside the matches; the matches have their own black, readable on
    // yellow even in a selected row.
    painter->setPen(plain.palette.color(
        option.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    layout.draw(painter, QPointF(area.left() + 2, area.top() + (area.height() - line.height()) / 2));
    painter->restore();
  }
};

}  // namespace

// Qt::Window makes this a window of its own although it has a parent. The poll is only set up
// here; SearchButtonClick starts it.
TSiteSearchForm::TSiteSearchForm(TSession& session, Callbacks callbacks, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session), callbacks_(std::move(callbacks)) {
  setWindowTitle(QStringLiteral("全站搜索"));
  resize(820, 560);
  TextEdit = new QLineEdit(this);
  TextEdit->setObjectName(QStringLiteral("TextEdit"));
  CaseBox = new QCheckBox(QStringLiteral("区分大小写"), this);
  CaseBox->setObjectName(QStringLiteral("CaseBox"));
  WordBox = new QCheckBox(QStringLiteral("全字匹配"), this);
  WordBox->setObjectName(QStringLiteral("WordBox"));
  RegexBox = new QCheckBox(QStringLiteral("正则表达式"), this);
  RegexBox->setObjectName(QStringLiteral("RegexBox"));
  WhereBox = new QComboBox(this);
  WhereBox->setObjectName(QStringLiteral("WhereBox"));
  WhereBox->addItems({QStringLiteral("条目名称和正文"), QStringLiteral("条目名称"),
                      QStringLiteral("正文")});
  SearchButton = new QPushButton(QStringLiteral("搜索"), this);
  SearchButton->setObjectName(QStringLiteral("SearchButton"));
  SearchButton->setDefault(true);
  StopButton = new QPushButton(QStringLiteral("停止"), this);
  StopButton->setObjectName(QStringLiteral("StopButton"));
  StopButton->setEnabled(false);
  ResultList = new QTreeWidget(this);
  ResultList->setObjectName(QStringLiteral("ResultList"));
  ResultList->setAccessibleName(QStringLiteral("搜索结果"));
  ResultList->setHeaderLabels(
      {QStringLiteral("编号"), QStringLiteral("名称"), QStringLiteral("匹配数"), QStringLiteral("内容")});
  ResultList->setUniformRowHeights(true);
  // The view does not take ownership of a delegate, so ResultList is made its parent. Column 3 is
  // also where Collect stores kMarksRole, because the delegate asks the index it paints.
  ResultList->setItemDelegateForColumn(3, new TMarkedLineDelegate(ResultList));
  ResultList->header()->setStretchLastSection(true);
  ResultList->setColumnWidth(0, 130);
  ResultList->setColumnWidth(1, 200);
  ResultList->setColumnWidth(2, 60);
  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName(QStringLiteral("StatusLabel"));

  auto* line = new QHBoxLayout;
  line->addWidget(LabelFor(QStringLiteral("查找内容"), TextEdit, this));
  line->addWidget(TextEdit, 1);
  line->addWidget(SearchButton);
  line->addWidget(StopButton);
  auto* options = new QHBoxLayout;
  options->addWidget(CaseBox);
  options->addWidget(WordBox);
  options->addWidget(RegexBox);
  options->addStretch();
  options->addWidget(LabelFor(QStringLiteral("查找范围"), WhereBox, this));
  options->addWidget(WhereBox);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(line);
  layout->addLayout(options);
  layout->addWidget(ResultList, 1);
  layout->addWidget(StatusLabel);

  connect(SearchButton, &QPushButton::clicked, this, &TSiteSearchForm::SearchButtonClick);
  // The window is a plain QWidget, without QDialog's handling of Enter for the default button, so
  // the text field needs this connection.
  connect(TextEdit, &QLineEdit::returnPressed, this, &TSiteSearchForm::SearchButtonClick);
  connect(StopButton, &QPushButton::clicked, this, &TSiteSearchForm::StopButtonClick);
  connect(ResultList, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* row) { ShowMatch(row); });
  poll_.setInterval(50);
  connect(&poll_, &QTimer::timeout, this, &TSiteSearchForm::Collect);
}

TSiteSearchForm::~TSiteSearchForm() = default;

void TSiteSearchForm::SearchButtonClick() {
  search_.reset();  // a running search stops first
  SearchQuery query;
  query.Text = S(TextEdit->text());
  query.CaseSensitive = CaseBox->isChecked();
  query.WholeWord = WordBox->isChecked();
  query.Regex = RegexBox->isChecked();
  // Index 0 searches both, 1 gives Names without Bodies, 2 gives Bodies without Names. The order
  // of the entries in WhereBox must stay in step with these numbers.
  query.Names = WhereBox->currentIndex() != 2;
  query.Bodies = WhereBox->currentIndex() != 1;
  ResultList->clear();
  // Collect adds to these totals, so they start again together with the emptied list.
  items_ = matches_ = 0;
  search_ = std::make_unique<TSiteSearch>(session_.MBConn, session_.MBA, query, session_.Searches);
  // A query that cannot be used is reported at once, and search_ is dropped so that Running()
  // stays false.
  if (!search_->QueryError().empty()) {
    StatusLabel->setText(Q(search_->QueryError()));
    search_.reset();
    return;
  }
  StatusLabel->setText(QStringLiteral("正在搜索……"));
  StopButton->setEnabled(true);
  poll_.start();
}

void TSiteSearchForm::StopButtonClick() {
  // Only asks for the stop. search_ stays until Collect sees the end through Take, so hits handed
  // over until then are still listed.
  if (search_) search_->Stop();
}

void TSiteSearchForm::Collect() {
  // The timer may still tick after a refused query has replaced a running search; with nothing to
  // take from, it is switched off here.
  if (!search_) return poll_.stop();
  std::vector<SearchHit> hits;
  SearchProgress at;
  std::string error;
  // The end is acted on only after the loop below, so hits that arrive together with it are not
  // lost.
  const bool ended = search_->Take(hits, at, error);
  for (SearchHit& hit : hits) {
    auto* row = new QTreeWidgetItem(
        QStringList{Q(hit.Code), Q(hit.Name), QString::number(hit.Count), QString()});
    row->setData(0, kCodeRole, Q(hit.Code));
    for (const SearchLine& line : hit.Lines) {
      QVariantList marks;
      for (const auto& [begin, end] : line.Marks) {
        // The delegate wants start and length: in "é=é" the match at bytes [3, 5) becomes start 2,
        // length 1.
        const int from = CharsBefore(line.Text, begin);
        marks << from << CharsBefore(line.Text, end) - from;
      }
      auto* child = new QTreeWidgetItem(
          QStringList{QString(),
                      line.Number == 0 ? QStringLiteral("名称")
                                       : QStringLiteral("第 %1 行").arg(line.Number),
                      QString::number(line.Marks.size()), Q(line.Text)});
      child->setData(0, kCodeRole, Q(hit.Code));
      child->setData(0, kLineRole, line.Number);
      // Activating the row selects its first match, so each line must have at least one mark. The
      // offsets stay in bytes here, as SelectInLine expects.
      child->setData(0, kBeginRole, static_cast<qulonglong>(line.Marks.front().first));
      child->setData(0, kEndRole, static_cast<qulonglong>(line.Marks.front().second));
      child->setData(3, kMarksRole, marks);
      child->setToolTip(3, Q(line.Text));
      row->addChild(child);
    }
    ++items_;
    matches_ += hit.Count;
    ResultList->addTopLevelItem(row);
    // The new row is already counted, so the 20th still opens and the 21st stays closed. A row can
    // be expanded only once it is in the tree.
    if (ResultList->topLevelItemCount() <= 20) row->setExpanded(true);
  }
  if (!ended) {
    StatusLabel->setText(QStringLiteral("正在搜索：%1 / %2 个条目，已找到 %3 个条目中的 %4 处")
                             .arg(at.Done)
                             .arg(at.Total)
                             .arg(items_)
                             .arg(matches_));
    return;
  }
  Finish(error);
}

// The error is Collect's own string and the totals are members, so both outlive the search that is
// dropped here.
void TSiteSearchForm::Finish(const std::string& error) {
  poll_.stop();
  search_.reset();
  StopButton->setEnabled(false);
  const QString found = QStringLiteral("%1 个条目中找到 %2 处").arg(items_).arg(matches_);
  // A stop arrives as an error too and has to be told apart before the general failure case.
  if (error == kSearchStopped)
    StatusLabel->setText(QStringLiteral("搜索已停止：") + found);
  else if (!error.empty())
    StatusLabel->setText(QStringLiteral("搜索失败：") + Q(error));
  else
    StatusLabel->setText(QStringLiteral("搜索完成：") + found);
}

void TSiteSearchForm::ShowMatch(QTreeWidgetItem* row) {
  if (row == nullptr) return;
  // An item's row stands for its first matching line; without children it still selects the item
  // by its code.
  if (row->parent() == nullptr && row->childCount() > 0) row = row->child(0);
  const std::string code = S(row->data(0, kCodeRole).toString());
  // The item must be selected before the line, since line and bytes refer to its body. If that
  // does not succeed, the editor's selection is left alone.
  if (code.empty() || !callbacks_.SelectItem || !callbacks_.SelectItem(code)) return;
  const int line = row->data(0, kLineRole).toInt();
  if (line > 0 && callbacks_.SelectInLine)
    callbacks_.SelectInLine(line, static_cast<size_t>(row->data(0, kBeginRole).toULongLong()),
                            static_cast<size_t>(row->data(0, kEndRole).toULongLong()));
}

// The first Esc stops a running search and keeps the window; once Finish has dropped search_, the
// next one closes it.
void TSiteSearchForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && search_) {
    StopButtonClick();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TSiteSearchForm::closeEvent(QCloseEvent* event) {
  // The poll goes first, as there is nothing left to collect after the reset.
  poll_.stop();
  search_.reset();  // stops the search and waits for its thread
  QWidget::closeEvent(event);
}

}  // namespace arkivo
