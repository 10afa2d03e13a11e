// The published page as a reader sees it: a body saved in the window, with a reference to one of
// the demo pictures, opened by a real browser (headless Chromium) from the stand-in.
#include <Qsci/qsciscintilla.h>

#include <regex>

#include "tests/app/app_fixture.h"

using namespace arkivo;
using namespace arkivo::testutil;

namespace {

// A page beside the published ones that opens the item's page in a frame and writes into its
// own body what the browser made of it: the body's text and the natural width of every picture.
const char kCheckPage[] = R"(<!DOCTYPE html>
<html><body><iframe id="item" src="showitem.kri?item=0103"></iframe>
<script>
document.getElementById("item").onload = function () {
  var page = this.contentDocument;
  var pictures = Array.prototype.slice.call(page.querySelectorAll(".body img"));
  var report = function () {
    if (!pictures.every(function (p) { return p.complete; })) return setTimeout(report, 50);
    document.body.setAttribute("data-widths",
        pictures.map(function (p) { return p.naturalWidth; }).join(","));
    document.body.setAttribute("data-text", page.querySelector(".body").textContent);
  };
  report();
};
</script></body></html>)";

std::string Attribute(const std::string& dom, const std::string& name) {
  std::smatch m;
  const std::regex pattern(name + "=\"([^\"]*)\"");
  return std::regex_search(dom, m, pattern) ? m[1].str() : "<none>";
}

}  // namespace

TEST(PublishedPageTest, ASavedBodyWithAPictureInTheBrowser) {
  const std::string browser = "/usr/bin/chromium";
  if (access(browser.c_str(), X_OK) != 0) GTEST_SKIP() << "no Chromium at " << browser;
  Standin s(true);
  Side side(s);
  Home home;
  home.Write(s);
  Boxes boxes;
  Driver d;
  SignIn(d);
  Window w;
  ASSERT_TRUE(w.form.FormCreate());
  QTreeWidget* tree = w.Tree();
  QTreeWidgetItem* item = nullptr;
  for (QTreeWidgetItemIterator it(tree); *it != nullptr; ++it)
    if (TCatalogueView::NodeItem(*it)->ItemId() == "0103") item = *it;
  ASSERT_NE(item, nullptr);
  tree->setCurrentItem(item);
  auto* editor = w.form.findChild<QsciScintilla*>("Editor");
  editor->setText(QStringLiteral(
      "<p>Saved for the browser: 浏览器检查</p>"
      "<br><center><img src=/documents/images/2024061009301512301.png border=0></center><br>"));
  w.form.Action("MenuItem12")->trigger();
  ASSERT_EQ(boxes.shown.size(), 1u);
  ASSERT_EQ(boxes.shown[0].text, QStringLiteral("编辑的资料已经顺利保存！"));

  ASSERT_TRUE(SaveStringToFile(kCheckPage, s.WebRoot() + "/documents/browser-check.html"));
  testutil::ScratchDir profile;
  const std::string url =
      "http://127.0.0.1:" + std::to_string(s.WebPort()) + "/documents/browser-check.html";
  const RunResult r = testutil::Run(
      "timeout 60 " + browser +
      " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --user-data-dir=" + profile.Path() + " --virtual-time-budget=10000 --dump-dom " + url);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(Attribute(r.out, "data-text").find("Saved for the browser: 浏览器检查"),
            std::string::npos)
      << r.out;
  const std::string widths = Attribute(r.out, "data-widths");
  ASSERT_NE(widths, "<none>") << r.out;
  EXPECT_GT(std::atoi(widths.c_str()), 0) << widths;
}
