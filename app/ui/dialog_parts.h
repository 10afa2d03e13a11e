// Small pieces of dialog layout shared by the windows.
#pragma once

#include <QBoxLayout>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace arkivo {

inline QLabel* LabelFor(const QString& text, QWidget* control, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(control);
  return label;
}

// The body of a dialog above a rule, the confirming button on the left and the other on the right.
inline QVBoxLayout* DialogLayout(QWidget* dialog, QLayout* body, QPushButton* ok,
                                 QPushButton* cancel) {
  auto* line = new QFrame(dialog);
  line->setFrameShape(QFrame::HLine);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(ok);
  buttons->addStretch();
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(dialog);
  layout->addLayout(body);
  layout->addWidget(line);
  layout->addLayout(buttons);
  return layout;
}

}  // namespace arkivo
