// A busy window for one request that cannot be divided (a whole picture up or down): the
// request's wait keeps the windows painted, and the window, being modal, keeps the user from
// starting anything else until the answer is in.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace arkivo {

// Runs request with the busy window over parent showing text; answers what request answered.
bool WithBusyWindow(QWidget* parent, const QString& text, const std::function<bool()>& request);

}  // namespace arkivo
