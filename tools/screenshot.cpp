// Takes the picture of the main window for the documentation: signs in to the stand-in that
// tools/screenshot.sh started (settings in ARKIVO_HOME, the password on stdin), runs the
// start-up, selects an item with pictures and saves the window as a PNG file.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>

#include "app/core/session.h"
#include "app/images/image_view.h"
#include "app/items/catalogue_view.h"
#include "app/mainform.h"
#include "app/ui/translations.h"
#include "platform/uihooks.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: arkivo_screenshot OUT.png  (password on stdin)\n");
    return 2;
  }
  QApplication app(argc, argv);
  arkivo::LoadQtTranslations(app);
  arkivo::MarkUiThread();
  arkivo::TSession session;
  arkivo::TMainForm window(session);
  session.ReadSettings();
  session.ConfigureConnection();
  session.MBConn.UserId = "admin";
  std::getline(std::cin, session.MBConn.UserPassword);
  if (!session.MBConn.Connect()) {
    std::fprintf(stderr, "sign-in failed: %s\n", session.MBConn.LastError.c_str());
    return 1;
  }
  window.FinishStartup();
  window.setWindowState(Qt::WindowNoState);
  window.resize(1280, 760);
  window.show();
  QTreeWidget* tree = window.findChild<arkivo::TCatalogueView*>()->DocTreeView;
  tree->expandAll();
  // The overview item of the demo: a body with pictures, and those pictures in the list.
  if (tree->topLevelItem(0) != nullptr && tree->topLevelItem(0)->childCount() > 0)
    tree->setCurrentItem(
        tree->topLevelItem(0)->child(std::min(2, tree->topLevelItem(0)->childCount() - 1)));
  // The pictures' thumbnails come from the server after the list: wait for them, 10 s at most.
  QTreeWidget* pictures = window.findChild<arkivo::TImageView*>()->ImageListView;
  auto waiting = [pictures] {
    for (int i = 0; i < pictures->topLevelItemCount(); ++i)
      if (pictures->topLevelItem(i)->data(0, arkivo::TImageView::kThumbnailState).toInt() ==
          arkivo::TImageView::ThumbnailWaiting)
        return true;
    return false;
  };
  QElapsedTimer clock;
  clock.start();
  do {
    QApplication::processEvents();
    QThread::msleep(20);
  } while (waiting() && clock.elapsed() < 10000);
  QApplication::processEvents();
  return window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
