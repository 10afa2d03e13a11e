/*
 * Builds a modal progress window and turns its ways of closing into a flag that the worker polls.
 * They end in reject, which runs while Step processes events; Step then returns the flag.
 */
#include "app/ui/progress.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace arkivo {

TProgressDialog::TProgressDialog(QWidget* parent, const QString& caption) : QDialog(parent) {
  setWindowTitle(caption);
  setModal(true);
  setMinimumWidth(420);
  Text = new QLabel(this);
  Text->setObjectName(QStringLiteral("ProgressText"));
  Bar = new QProgressBar(this);
  Bar->setObjectName(QStringLiteral("ProgressBar"));
  CancelButton = new QPushButton(QStringLiteral("取消"), this);
  CancelButton->setObjectName(QStringLiteral("ProgressCancel"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Text);
  layout->addWidget(Bar);
  layout->addWidget(CancelButton, 0, Qt::AlignRight);
  connect(CancelButton, &QPushButton::clicked, this, &TProgressDialog::reject);
}

void TProgressDialog::SetText(const QString& text) {
  Text->setText(text);
}

void TProgressDialog::SetRange(int maximum) {
  Bar->setRange(0, maximum);
}

void TProgressDialog::SetPosition(int position) {
  Bar->setValue(position);
}

bool TProgressDialog::Step() {
  QCoreApplication::processEvents();
  return canceled_;
}

void TProgressDialog::reject() {
  // QDialog::reject is not called, so the window stays open until the caller closes it. The flag
  // is never reset: one dialog serves one run.
  canceled_ = true;
  CancelButton->setEnabled(false);
}

}  // namespace arkivo
