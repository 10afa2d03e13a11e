// The window tests' entry: a QApplication on the offscreen platform, as the program sets it up.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "app/ui/translations.h"
#include "platform/uihooks.h"
#include "tests/app/app_fixture.h"

using namespace arkivo;

int main(int argc, char** argv) {
  // No display is needed: the windows draw offscreen.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
    static testutil::ScratchDir runtime;
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  LoadQtTranslations(app);
  MarkUiThread();
  // As the program does: the window stays alive while a request waits.
  SetProcessEventsHook([] {
    ++testutil::g_request_waits;
    QCoreApplication::processEvents();
    --testutil::g_request_waits;
  });
  return RUN_ALL_TESTS();
}
