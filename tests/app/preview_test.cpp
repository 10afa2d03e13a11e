// "实时预览" with the real browser engine on a real display (Xvfb): what is typed shows in the
// page once typing pauses, the page's pictures come from the server, and the reader's scroll
// position survives a refresh.
#include <Qsci/qsciscintilla.h>

#include <unistd.h>

#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QLabel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/body/live_preview.h"
#include "platform/files.h"
#include "tests/app/app_fixture.h"

using namespace arkivo;
using namespace arkivo::testutil;

namespace {

// What a script answers in the page; invalid after 10 s without an answer.
QVariant Js(QWebEnginePage* page, const QString& script) {
  QVariant out;
  QEventLoop wait;
  QTimer::singleShot(10000, &wait, &QEventLoop::quit);
  page->runJavaScript(script, [&](const QVariant& v) {
    out = v;
    wait.quit();
  });
  wait.exec();
  return out;
}

std::string Png() {
  QImage image(48, 20, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

}  // namespace

TEST(LivePreviewTest, ShowsWhatIsTypedWithItsPictures) {
  Catalogue c({{"01", 0}, {"02", 0}});
  const std::filesystem::path images = std::filesystem::path(c.s.WebRoot()) / "documents" / "images";
  std::filesystem::create_directories(images);
  ASSERT_TRUE(SaveStringToFile(Png(), (images / "pic.png").string()));
  c.w.form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&c.w.form));
  c.Select("01");
  auto* editor = c.w.form.findChild<QsciScintilla*>("Editor");
  editor->setText(QStringLiteral("<p id=\"t\">第一版</p><img src=\"images/pic.png\">"));
  EXPECT_EQ(c.w.form.Action("LivePreview")->shortcut(), QKeySequence(Qt::Key_F12));
  c.w.form.Action("LivePreview")->trigger();
  auto* preview = c.w.form.findChild<TLivePreview*>();
  ASSERT_NE(preview, nullptr);
  QWebEnginePage* page = preview->View()->page();
  QTRY_COMPARE_WITH_TIMEOUT(Js(page, "(document.getElementById('t') || {}).textContent").toString(),
                            QStringLiteral("第一版"), 20000);
  ASSERT_FALSE(preview->Notice()->isVisible()) << preview->Notice()->text().toStdString();
  // The picture came from the server at the item's published address.
  QTRY_VERIFY_WITH_TIMEOUT(
      Js(page, "document.images.length && document.images[0].complete ? "
               "document.images[0].naturalWidth : 0").toInt() == 48, 20000);

  // Typing: nothing is drawn until it pauses, then what was typed last is.
  const int shown = preview->Shown();
  editor->setText(QStringLiteral("<p id=\"t\">第二</p>"));
  editor->setText(QStringLiteral("<p id=\"t\">第二版</p>"));
  EXPECT_EQ(preview->Shown(), shown);
  QTRY_COMPARE_WITH_TIMEOUT(Js(page, "(document.getElementById('t') || {}).textContent").toString(),
                            QStringLiteral("第二版"), 20000);
  EXPECT_EQ(preview->Shown(), shown + 1);

  // A long page scrolled down stays scrolled down across a refresh.
  QString tall;
  for (int i = 0; i < 300; ++i) tall += QStringLiteral("<p>第 %1 段</p>\n").arg(i);
  editor->setText(tall + QStringLiteral("<p id=\"t\">末尾</p>"));
  QTRY_COMPARE_WITH_TIMEOUT(Js(page, "(document.getElementById('t') || {}).textContent").toString(),
                            QStringLiteral("末尾"), 20000);
  Js(page, "window.scrollTo(0, 600); window.scrollY");
  QTRY_VERIFY_WITH_TIMEOUT(Js(page, "window.scrollY").toDouble() >= 600, 5000);
  editor->setText(tall + QStringLiteral("<p id=\"t\">又改</p>"));
  QTRY_COMPARE_WITH_TIMEOUT(Js(page, "(document.getElementById('t') || {}).textContent").toString(),
                            QStringLiteral("又改"), 20000);
  QTRY_VERIFY_WITH_TIMEOUT(Js(page, "window.scrollY").toDouble() >= 600, 5000);

  // F12 again hides it; the editor keeps working without it.
  c.w.form.Action("LivePreview")->trigger();
  EXPECT_FALSE(preview->isVisible());
}

// Run as root with the engine's sandbox on, the engine would end the whole program: the panel
// says so instead and starts nothing.
TEST(LivePreviewTest, SaysWhyWhereTheEngineCannotStart) {
  if (geteuid() != 0) GTEST_SKIP() << "only root meets the sandbox's refusal";
  const QByteArray was = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
  qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
  TLivePreview preview(nullptr);
  qputenv("QTWEBENGINE_DISABLE_SANDBOX", was);
  EXPECT_EQ(preview.View(), nullptr);
  EXPECT_TRUE(preview.Notice()->text().startsWith(QStringLiteral("实时预览无法启动")));
  preview.SetText(QStringLiteral("<p>x</p>"), QUrl(QStringLiteral("http://127.0.0.1/")));
  preview.ShowNow();
  EXPECT_EQ(preview.Shown(), 0);
}
