// The program entry: the session and the main window, created once; an unsuccessful sign-in
// ends the run.
#include <QApplication>

#include "app/core/session.h"
#include "app/mainform.h"
#include "app/ui/translations.h"
#include "platform/uihooks.h"

int main(int argc, char** argv) {
  // The live preview's browser engine shares its drawing contexts with the windows.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  arkivo::LoadQtTranslations(app);
  arkivo::MarkUiThread();
  arkivo::SetProcessEventsHook([] { QCoreApplication::processEvents(); });
  arkivo::SetHandOverHook([](const std::function<void()>& work) {
    QMetaObject::invokeMethod(qApp, work, Qt::BlockingQueuedConnection);
  });
  arkivo::TSession session;
  arkivo::TMainForm window(session);
  if (!window.FormCreate()) return 0;
  window.show();
  return app.exec();
}
