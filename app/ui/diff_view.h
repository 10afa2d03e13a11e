// TDiffView: two texts side by side, their lines aligned row by row and what differs marked:
// removed lines on the left, added lines on the right, changed lines on both sides with their
// changed characters marked more strongly, and a blank grey filler row where a side has no line.
// The two panes scroll together. A line under them counts the differences, and "上一处" and
// "下一处" (Alt+Up, Alt+Down) move both panes to the previous and the next one.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QPushButton;

namespace arkivo {

// One side of the view: read-only text whose rows carry a mark each, painted as the row's
// background. Every row is as high as a line holding both Latin and Chinese characters, so that
// the rows of two panes stay level whatever their text.
class TDiffPane : public QPlainTextEdit {
  Q_OBJECT

 public:
  enum Mark : uint8_t { Plain, Removed, Added, Changed, Filler };
  struct Span {
    int Begin, End;  // positions (UTF-16) within a row
  };

  explicit TDiffPane(QWidget* parent);

  // text: the rows joined by '\n'; marks: one for each row; the spans of row r are
  // spans[spanStarts[r]] up to spans[spanStarts[r + 1]] (spanStarts: rows + 1 entries).
  void SetRows(const QString& text, std::vector<Mark> marks, std::vector<int> spanStarts,
               std::vector<Span> spans);
  Mark MarkAt(int row) const;
  // Rows that fit in the pane.
  int VisibleRows() const;

  // The background of a row of each mark, and of the changed characters of a changed row.
  static QColor Background(Mark mark);
  static QColor ChangedCharacters();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<Mark> marks_;
  std::vector<int> span_starts_;
  std::vector<Span> spans_;
};

class TDiffView : public QWidget {
  Q_OBJECT

 public:
  explicit TDiffView(QWidget* parent);

  // Shows left and right (UTF-8) under their captions, aligned and marked, at the first
  // difference.
  void SetTexts(const QString& leftCaption, const std::string& left, const QString& rightCaption,
                const std::string& right);
  // The places where the texts differ: runs of rows that are not the same on both sides.
  int Differences() const;
  // The first row of difference index.
  int DifferenceRow(int index) const;
  // The difference moved to last; -1 when there is none.
  int Current() const { return current_; }
  // Moves both panes so that difference index stands near the top, the caret at its start.
  void ShowDifference(int index);
  // "上一处" and "下一处": from the difference moved to last while it is in sight, otherwise
  // from the top row shown (after the user scrolled away).
  void PreviousDifference();
  void NextDifference();

  QLabel *LeftCaption, *RightCaption;
  TDiffPane *LeftPane, *RightPane;
  QLabel* CountLabel;  // "共 N 处不同" or "两个版本相同"
  QPushButton *PreviousButton, *NextButton;

 private:
  // The row next and previous start from.
  int AnchorRow(bool* inSight) const;
  void UpdateButtons();

  std::vector<int> blocks_;  // the first row of each difference
  int current_ = -1;
};

}  // namespace arkivo
