// TConfigForm: the nine connection settings; node, address and the three ports editable.
#pragma once

#include <QDialog>

#include "app/core/settings.h"

class QLineEdit;
class QPushButton;

namespace arkivo {

class TConfigForm : public QDialog {
  Q_OBJECT

 public:
  TConfigForm(const TNetSettings& values, QWidget* parent = nullptr);

  bool Saved = false;
  // The private copies; the caller reads them when Saved.
  TNetSettings Values;

  QLineEdit *Edit1, *Edit2, *Edit3, *Edit4, *Edit5, *Edit6, *Edit7, *Edit8, *Edit9;
  QPushButton *Button1, *Button2;

  void Button1Click();
  void Button2Click();
};

// 0 for an empty box, the decimal value otherwise; false for a text that is not a number.
bool EditToInt(const QLineEdit* box, int32_t& value);

}  // namespace arkivo
