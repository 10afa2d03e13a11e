#include "app/ui/busy_window.h"

#include <QCoreApplication>
#include <QPushButton>

#include "app/ui/progress.h"

namespace arkivo {

bool WithBusyWindow(QWidget* parent, const QString& text, const std::function<bool()>& request) {
  TProgressDialog busy(parent, QStringLiteral("请稍候"));
  busy.setObjectName(QStringLiteral("BusyWindow"));
  busy.SetText(text);
  busy.SetRange(0);           // no steps to count: the bar only moves
  busy.CancelButton->hide();  // one request cannot be stopped half-way
  busy.show();
  QCoreApplication::processEvents();  // drawn before the request starts waiting
  return request();
}

}  // namespace arkivo
