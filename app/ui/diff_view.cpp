/*
 * Compares two texts and shows them in two panes whose rows line up, with the differences coloured
 * and buttons to step through them. SetTexts turns the rows from DiffTexts into one PaneRows per
 * side, padding with filler rows so that row n on the left always faces row n on the right.
 * TDiffPane stores the marks and paints them beneath its text; TDiffView joins the scroll bars and
 * keeps the first row of each difference in blocks_. Navigation works from the current difference
 * while it is in sight, and otherwise from the top visible row.
 */
#include "app/ui/diff_view.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <utility>

#include "app/core/textdiff.h"
#include "app/ui/fonts.h"

namespace arkivo {

namespace {

// Rows shown above a difference moved to, so that it is seen in its place.
constexpr int kContextRows = 3;

// The plain text layout makes a line as high as the fonts it draws with; a line with Chinese
// characters takes a taller fallback font. One height for every row keeps two panes level.
class RowLayout : public QPlainTextDocumentLayout {
 public:
  using QPlainTextDocumentLayout::QPlainTextDocumentLayout;

  QRectF blockBoundingRect(const QTextBlock& block) const override {
    QRectF r = QPlainTextDocumentLayout::blockBoundingRect(block);
    // A null rectangle is passed on as it is; giving it a height would make room for a row that
    // takes none.
    if (r.isNull()) return r;
    // Only the last block carries the document's bottom margin: with rows of 17 and a margin of 4,
    // the last is 21 high and the others 17.
    const qreal margin = block.next().isValid() ? 0 : document()->documentMargin();
    r.setHeight(RowHeight() + margin);
    return r;
  }

  qreal RowHeight() const {
    const QFont font = document()->defaultFont();
    // The height is measured again only when the document's font changes, because this runs for
    // every block laid out or painted.
    if (font != font_ || height_ <= 0) {
      // Latin and Chinese characters together bring in the fallback font, so the sample is as high
      // as the taller of the two.
      QTextLayout sample(QStringLiteral("Mg国"), font);
      sample.beginLayout();
      QTextLine line = sample.createLine();
      // Wide enough that the sample stays on one line.
      line.setLineWidth(1e6);
      sample.endLayout();
      font_ = font;
      height_ = std::ceil(line.height());
    }
    return height_;
  }

 private:
  mutable QFont font_;
  mutable qreal height_ = 0;
};

// U+2028 and U+2029 would break a row in two; they are shown as a replacement character.
QString RowsText(const std::string& utf8) {
  QString text = QString::fromUtf8(utf8);
  // One UTF-16 unit replaces one, so spans counted on the original line still fit the text shown.
  text.replace(QChar::LineSeparator, QChar::ReplacementCharacter);
  text.replace(QChar::ParagraphSeparator, QChar::ReplacementCharacter);
  return text;
}

// Turns a byte offset within a UTF-8 line into the UTF-16 position that Qt's text classes use, by
// converting the bytes before it. In "国a" byte 3 becomes position 1 and byte 4 becomes 2; a
// character of four bytes counts as two. The offset has to fall between characters.
int Utf16Length(std::string_view line, size_t bytes) {
  return static_cast<int>(QString::fromUtf8(line.data(), static_cast<qsizetype>(bytes)).size());
}

// One side's rows as the pane takes them.
struct PaneRows {
  std::string Text;
  std::vector<TDiffPane::Mark> Marks;
  // SpanStarts[i] is where row i's spans begin in Spans, and the next entry is where they end.
  // Rows with 0, 2 and 1 spans give 0, 0, 2 and a closing 3, which SetTexts appends.
  std::vector<int> SpanStarts;
  std::vector<TDiffPane::Span> Spans;

  void Add(std::string_view line, TDiffPane::Mark mark, const std::vector<ByteRange>& ranges) {
    // The newline goes before every row but the first, so the document has exactly one block per
    // mark. Text cannot serve as the test, since the first row may be an empty line.
    if (!Marks.empty()) Text += '\n';
    Text.append(line);
    Marks.push_back(mark);
    SpanStarts.push_back(static_cast<int>(Spans.size()));
    for (const ByteRange& r : ranges)
      Spans.push_back({Utf16Length(line, r.Begin), Utf16Length(line, r.End)});
  }
};

}  // namespace

// ---- TDiffPane -----------------------------------------------------------------------------

TDiffPane::TDiffPane(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  // Keyboard selection too: the text can be read and copied without a mouse.
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Wrapped lines would break the rows' alignment.
  setLineWrapMode(QPlainTextEdit::NoWrap);
  // Set before SetRows, which passes the pane's font on to the document.
  setFont(BodyFont());
  // The marks are light colours: dark text on a light ground under any desktop theme.
  QPalette colours = palette();
  colours.setColor(QPalette::Base, Qt::white);
  colours.setColor(QPalette::Text, Qt::black);
  setPalette(colours);
  // Gives the pane its RowLayout from the start; VisibleRows casts the layout to that type without
  // checking.
  SetRows(QString(), {}, {0}, {});
}

void TDiffPane::SetRows(const QString& text, std::vector<Mark> marks, std::vector<int> spanStarts,
                        std::vector<Span> spans) {
  // The marks are replaced before the document, so a repaint caused by the new text already finds
  // its own marks. The text must have one line per mark, and spanStarts one entry more than there
  // are marks.
  marks_ = std::move(marks);
  span_starts_ = std::move(spanStarts);
  spans_ = std::move(spans);
  // A new document, filled before its layout is attached: a text of some MB is laid out once
  // rather than as each row arrives, and the old document's cursors are not kept up meanwhile.
  auto* fresh = new QTextDocument(this);
  // The pane is read-only, so an undo history would only cost memory.
  fresh->setUndoRedoEnabled(false);
  fresh->setDefaultFont(font());
  fresh->setPlainText(text);
  fresh->setDocumentLayout(new RowLayout(fresh));
  // The editor frees the document it started with itself; the later ones are the pane's.
  QTextDocument* old = document();
  const bool owned = old->parent() == this;
  // The editor must let go of the old document before it is deleted.
  setDocument(fresh);
  if (owned) delete old;
  // Qt keeps the tab distance in the document, so it is set again for each new one.
  setTabStopDistance(8 * fontMetrics().horizontalAdvance(QLatin1Char(' ')));
}

TDiffPane::Mark TDiffPane::MarkAt(int row) const {
  // An empty pane still has one block but no mark, and that block counts as Plain.
  return row >= 0 && row < static_cast<int>(marks_.size()) ? marks_[row] : Plain;
}

int TDiffPane::VisibleRows() const {
  const auto* layout = static_cast<const RowLayout*>(document()->documentLayout());
  // A row cut off at the bottom does not count: a viewport of 350 with rows of 17 gives 20. At
  // least 1 is answered, so that the top row counts as visible even in a tiny pane.
  return std::max(1, static_cast<int>(viewport()->height() / layout->RowHeight()));
}

QColor TDiffPane::Background(Mark mark) {
  switch (mark) {
    case Removed:
      return QColor(0xFF, 0xDD, 0xDD);
    case Added:
      return QColor(0xD9, 0xF5, 0xD9);
    case Changed:
      return QColor(0xFF, 0xF3, 0xC2);
    case Filler:
      return QColor(0xEB, 0xEB, 0xEB);
    case Plain:
      break;
  }
  return Qt::white;
}

QColor TDiffPane::ChangedCharacters() {
  // Stronger than the yellow of a Changed row, so that the changed characters stand out within it.
  return QColor(0xFF, 0xC4, 0x40);
}

void TDiffPane::paintEvent(QPaintEvent* event) {
  {
    // The marks first; the text, the selection and the caret are drawn over them.
    QPainter painter(viewport());
    const QRect area = event->rect();
    QPointF offset = contentOffset();
    for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
      const QRectF r = blockBoundingRect(block).translated(offset);
      // Moved on before the tests below, so that skipped rows still push the following ones down.
      offset.ry() += r.height();
      if (r.top() > area.bottom()) break;
      if (r.bottom() < area.top()) continue;
      const int row = block.blockNumber();
      const Mark mark = MarkAt(row);
      if (mark == Plain) continue;
      // The last block's rectangle includes the bottom margin, which must stay uncoloured.
      const qreal height =
          block.next().isValid() ? r.height() : r.height() - document()->documentMargin();
      painter.fillRect(QRectF(0, r.top(), viewport()->width(), height), Background(mark));
      // A row's spans end where the next row's begin, so the entry after this row has to exist.
      if (row + 1 >= static_cast<int>(span_starts_.size())) continue;
      const QTextLayout* layout = block.layout();
      if (layout == nullptr || layout->lineCount() == 0) continue;
      const QTextLine line = layout->lineAt(0);
      // The offset carries the horizontal scroll position, so the spans move along with the text.
      const qreal left = offset.x() + layout->position().x();
      for (int s = span_starts_[row]; s < span_starts_[row + 1]; ++s) {
        const qreal x1 = left + line.cursorToX(spans_[s].Begin);
        const qreal x2 = left + line.cursorToX(spans_[s].End);
        painter.fillRect(QRectF(x1, r.top(), x2 - x1, height), ChangedCharacters());
      }
    }
  }
  QPlainTextEdit::paintEvent(event);
}

// ---- TDiffView -----------------------------------------------------------------------------

TDiffView::TDiffView(QWidget* parent) : QWidget(parent) {
  LeftPane = new TDiffPane(this);
  LeftPane->setObjectName(QStringLiteral("LeftPane"));
  RightPane = new TDiffPane(this);
  RightPane->setObjectName(QStringLiteral("RightPane"));
  LeftCaption = new QLabel(this);
  LeftCaption->setObjectName(QStringLiteral("LeftCaption"));
  LeftCaption->setBuddy(LeftPane);
  RightCaption = new QLabel(this);
  RightCaption->setObjectName(QStringLiteral("RightCaption"));
  RightCaption->setBuddy(RightPane);
  CountLabel = new QLabel(this);
  CountLabel->setObjectName(QStringLiteral("CountLabel"));
  PreviousButton = new QPushButton(QStringLiteral("上一处"), this);
  PreviousButton->setObjectName(QStringLiteral("PreviousButton"));
  PreviousButton->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Up));
  PreviousButton->setToolTip(QStringLiteral("上一处 (Alt+↑)"));
  // In a dialog, Enter must not step through the differences just because this button has the
  // focus.
  PreviousButton->setAutoDefault(false);
  NextButton = new QPushButton(QStringLiteral("下一处"), this);
  NextButton->setObjectName(QStringLiteral("NextButton"));
  NextButton->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
  NextButton->setToolTip(QStringLiteral("下一处 (Alt+↓)"));
  NextButton->setAutoDefault(false);

  auto* panes = new QGridLayout;
  panes->addWidget(LeftCaption, 0, 0);
  panes->addWidget(RightCaption, 0, 1);
  panes->addWidget(LeftPane, 1, 0);
  panes->addWidget(RightPane, 1, 1);
  // Equal stretch keeps the panes the same width whatever their captions.
  panes->setColumnStretch(0, 1);
  panes->setColumnStretch(1, 1);
  panes->setRowStretch(1, 1);
  auto* footer = new QHBoxLayout;
  footer->addWidget(CountLabel);
  footer->addStretch();
  footer->addWidget(PreviousButton);
  footer->addWidget(NextButton);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addLayout(panes, 1);
  layout->addLayout(footer);

  // Either pane's scroll bars move the other's; a value set to what it is emits nothing, so
  // the two do not call each other back without end.
  for (auto [from, to] : {std::pair{LeftPane, RightPane}, std::pair{RightPane, LeftPane}}) {
    connect(from->verticalScrollBar(), &QScrollBar::valueChanged, to->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(from->horizontalScrollBar(), &QScrollBar::valueChanged, to->horizontalScrollBar(),
            &QScrollBar::setValue);
  }
  // One bar is enough, since the right pane's scrolling reaches the left one through the
  // connections above.
  connect(LeftPane->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { UpdateButtons(); });
  connect(PreviousButton, &QPushButton::clicked, this, &TDiffView::PreviousDifference);
  connect(NextButton, &QPushButton::clicked, this, &TDiffView::NextDifference);
  // Comes last because it uses every widget created above; it puts the count and the buttons in
  // order before any real text arrives.
  SetTexts(QString(), std::string(), QString(), std::string());
}

void TDiffView::SetTexts(const QString& leftCaption, const std::string& left,
                         const QString& rightCaption, const std::string& right) {
  LeftCaption->setText(leftCaption);
  RightCaption->setText(rightCaption);
  LeftPane->setAccessibleName(leftCaption);
  RightPane->setAccessibleName(rightCaption);

  const TextDiff diff = DiffTexts(left, right);
  PaneRows l, r;
  // Room for the text and one newline per row, so that a large text is not copied repeatedly as it
  // grows.
  l.Text.reserve(left.size() + diff.Rows.size());
  r.Text.reserve(right.size() + diff.Rows.size());
  l.Marks.reserve(diff.Rows.size());
  r.Marks.reserve(diff.Rows.size());
  const std::vector<ByteRange> none;
  for (const DiffRow& row : diff.Rows) {
    // A negative index means that this side has no line in the row; the empty view becomes a blank
    // row. The views point at text held elsewhere, and Add copies it while diff is still alive.
    const std::string_view lline = row.Left >= 0 ? diff.LeftLines[row.Left] : std::string_view();
    const std::string_view rline = row.Right >= 0 ? diff.RightLines[row.Right] : std::string_view();
    switch (row.Kind) {
      case DiffKind::Same:
        l.Add(lline, TDiffPane::Plain, none);
        r.Add(rline, TDiffPane::Plain, none);
        break;
      case DiffKind::Changed:
        l.Add(lline, TDiffPane::Changed, row.Changes.Left);
        r.Add(rline, TDiffPane::Changed, row.Changes.Right);
        break;
      case DiffKind::Removed:
        l.Add(lline, TDiffPane::Removed, none);
        // The filler takes the place of the missing line, so both sides gain a row and stay level.
        r.Add(rline, TDiffPane::Filler, none);
        break;
      case DiffKind::Added:
        l.Add(lline, TDiffPane::Filler, none);
        r.Add(rline, TDiffPane::Added, none);
        break;
    }
  }
  // The closing entry gives the last row's spans their end.
  for (PaneRows* side : {&l, &r}) side->SpanStarts.push_back(static_cast<int>(side->Spans.size()));
  LeftPane->SetRows(RowsText(l.Text), std::move(l.Marks), std::move(l.SpanStarts),
                    std::move(l.Spans));
  RightPane->SetRows(RowsText(r.Text), std::move(r.Marks), std::move(r.SpanStarts),
                     std::move(r.Spans));

  // The starting rows are in ascending order, which the binary searches below depend on.
  blocks_.assign(diff.Blocks.begin(), diff.Blocks.end());
  CountLabel->setText(blocks_.empty() ? QStringLiteral("两个版本相同")
                                      : QStringLiteral("共 %1 处不同").arg(blocks_.size()));
  // Nothing may scroll between the new blocks_ and this reset: the scroll signal reaches
  // AnchorRow, which would look up an old index in the new list.
  current_ = -1;
  if (!blocks_.empty()) {
    ShowDifference(0);
  } else {
    LeftPane->verticalScrollBar()->setValue(0);
    UpdateButtons();
  }
}

int TDiffView::Differences() const {
  return static_cast<int>(blocks_.size());
}

int TDiffView::DifferenceRow(int index) const {
  // An index out of range throws; a negative one becomes a huge size_t and throws as well.
  return blocks_.at(static_cast<size_t>(index));
}

void TDiffView::ShowDifference(int index) {
  if (index < 0 || index >= Differences()) return;
  current_ = index;
  const int row = blocks_[index];
  for (TDiffPane* pane : {LeftPane, RightPane}) {
    // Both carets go to the row before the bars are set, because moving a caret can itself scroll
    // the pane. The scroll position chosen below therefore wins.
    QTextCursor at(pane->document()->findBlockByNumber(row));
    pane->setTextCursor(at);
  }
  // Without wrapping a row is one step of the vertical bar.
  LeftPane->verticalScrollBar()->setValue(std::max(0, row - kContextRows));
  LeftPane->horizontalScrollBar()->setValue(0);
  // Called directly because the bar emits nothing when its value stays the same, although current_
  // may have changed.
  UpdateButtons();
}

// Gives the row from which the next or previous difference is sought. With 20 visible rows, top
// row 37 and the current difference at 40, the answer is 40; once the user scrolls to row 100 that
// difference is out of sight and the answer is 100.
int TDiffView::AnchorRow(bool* inSight) const {
  const int top = LeftPane->verticalScrollBar()->value();
  *inSight = current_ >= 0 && blocks_[current_] >= top &&
             blocks_[current_] < top + LeftPane->VisibleRows();
  return *inSight ? blocks_[current_] : top;
}

void TDiffView::NextDifference() {
  bool in_sight = false;
  const int anchor = AnchorRow(&in_sight);
  // In sight the difference itself is passed; otherwise one starting on the top row is next.
  const auto next = in_sight ? std::upper_bound(blocks_.begin(), blocks_.end(), anchor)
                             : std::lower_bound(blocks_.begin(), blocks_.end(), anchor);
  // With differences at 5, 40 and 90, and 40 current and in sight, this goes to 90. If 40 is only
  // the top row and not the current difference, it goes to 40. Past the last one nothing happens.
  if (next != blocks_.end()) ShowDifference(static_cast<int>(next - blocks_.begin()));
}

void TDiffView::PreviousDifference() {
  bool in_sight = false;
  const int anchor = AnchorRow(&in_sight);
  const auto after = std::lower_bound(blocks_.begin(), blocks_.end(), anchor);
  // The search finds the first difference at or after the anchor, and the one before it is wanted:
  // for 5, 40 and 90, anchor 40 leads to 5 and anchor 60 to 40.
  if (after != blocks_.begin()) ShowDifference(static_cast<int>(after - blocks_.begin()) - 1);
}

void TDiffView::UpdateButtons() {
  bool in_sight = false;
  const int anchor = AnchorRow(&in_sight);
  // These conditions mirror the searches in PreviousDifference and NextDifference, so a button is
  // enabled exactly when pressing it would move. Change them together.
  PreviousButton->setEnabled(!blocks_.empty() && blocks_.front() < anchor);
  NextButton->setEnabled(!blocks_.empty() &&
                         (in_sight ? blocks_.back() > anchor : blocks_.back() >= anchor));
}

}  // namespace arkivo
