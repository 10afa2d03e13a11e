// A caption beside a control that names the control for screen readers too.
#pragma once

#include <QLabel>

namespace arkivo {

inline QLabel* LabelFor(const QString& text, QWidget* control, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setBuddy(control);
  return label;
}

}  // namespace arkivo
