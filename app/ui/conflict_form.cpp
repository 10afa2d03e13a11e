/*
 * Shows two versions of a text side by side and turns the user's button into a ConflictChoice. The
 * constructor hands both texts to the diff view, server first, and wires the buttons; the two
 * choices that settle the conflict go through Choose(), and every other way out goes through
 * reject(). The form changes neither text: the caller reads Choice after exec() and acts on it.
 */
#include "app/ui/conflict_form.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/ui/diff_view.h"

namespace arkivo {

namespace {

// The style's size hint leaves a long Chinese caption a few pixels short of its margins.
void RoomForText(QPushButton* button) {
  // Margin and frame lie on both sides, hence the factor 2: a margin of 6 and a frame of 2 add 16
  // pixels to the caption's width.
  const QStyle* style = button->style();
  const int margins = 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                           style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
  button->setMinimumWidth(button->fontMetrics().horizontalAdvance(button->text()) + margins);
}

}  // namespace

TConflictForm::TConflictForm(const QString& caption, const QString& explanation,
                             const std::string& serverText, const std::string& myText,
                             QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(caption);
  setModal(true);
  resize(1000, 640);
  Label1 = new QLabel(explanation, this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setWordWrap(true);
  DiffView1 = new TDiffView(this);
  DiffView1->setObjectName(QStringLiteral("DiffView1"));
  DiffView1->SetTexts(QStringLiteral("服务器上的版本"), serverText, QStringLiteral("我的版本"),
                      myText);
  Button1 = new QPushButton(QStringLiteral("用我的版本覆盖"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button2 = new QPushButton(QStringLiteral("采用服务器版本"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button3 = new QPushButton(QStringLiteral("取消"), this);
  Button3->setObjectName(QStringLiteral("Button3"));
  // Enter must not overwrite anyone's text.
  Button1->setAutoDefault(false);
  Button2->setAutoDefault(false);
  // With autoDefault off, a button that merely has the focus does not take Enter, which goes to
  // cancel instead.
  Button3->setDefault(true);
  // The captions must be set by now, because the width is measured from them.
  for (QPushButton* b : {Button1, Button2, Button3}) RoomForText(b);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(Button1);
  buttons->addWidget(Button2);
  buttons->addStretch();
  buttons->addWidget(Button3);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Label1);
  layout->addWidget(DiffView1, 1);
  layout->addWidget(line);
  layout->addLayout(buttons);

  connect(Button1, &QPushButton::clicked, this, [this] { Choose(ConflictChoice::KeepMine); });
  connect(Button2, &QPushButton::clicked, this, [this] { Choose(ConflictChoice::TakeServer); });
  connect(Button3, &QPushButton::clicked, this, &TConflictForm::reject);
}

void TConflictForm::Choose(ConflictChoice choice) {
  // Stored before accept(), which ends the caller's exec().
  Choice = choice;
  accept();
}

void TConflictForm::reject() {
  // QDialog sends Escape and closing the window here as well, so an earlier choice cannot survive
  // a cancelled showing.
  Choice = ConflictChoice::Cancel;
  QDialog::reject();
}

}  // namespace arkivo
