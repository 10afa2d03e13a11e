// The offline copy of the published site: the addresses a page's copy points at, the copy of the
// demo site made by `mbtool export` against a real stand-in, opened from the file system by a
// real browser (headless Chromium), a picture that fails, and a cancelled run.
#include "app/core/offline.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "catalogue/sql.h"
#include "platform/files.h"
#include "tests/session_fixture.h"

using namespace arkivo;

namespace {

const LinkPaths kPaths{"/documents/", "/documents/images/"};

std::string Read(const std::filesystem::path& file) {
  std::string text;
  LoadFileToString(file.string(), text);
  return text;
}

// Every href and src value of a page of the copy.
std::vector<std::string> Addresses(const std::string& page) {
  std::vector<std::string> out;
  static const std::regex kAttribute(R"re(\b(?:href|src)\s*=\s*"([^"]*)")re");
  for (std::sregex_iterator it(page.begin(), page.end(), kAttribute), end; it != end; ++it)
    out.push_back((*it)[1].str());
  return out;
}

testutil::RunResult Export(const testutil::Standin& s, const std::string& folder,
                           const std::string& more = "") {
  // An empty folder: the PDF alone.
  testutil::ScratchDir local;
  SaveStringToFile(testutil::kPassword, local.File("password"));
  return testutil::Run(AppDir() + "../tools/mbtool export " + folder + more +
                       " --host 127.0.0.1 --port " + std::to_string(s.WebPort()) +
                       " --user tester --password-file " + local.File("password"));
}

}  // namespace

TEST(OfflineTest, PointsEveryAddressAtTheCopy) {
  const struct {
    const char* page;
    const char* copy;
  } cases[] = {
      {R"(<a href="showitem.kri?item=0101">x</a>)", R"(<a href="item-0101.html">x</a>)"},
      {R"(<a href='/documents/showitem.kri?item=02#part'>x</a>)",
       R"(<a href='item-02.html#part'>x</a>)"},
      {R"(<a href=http://example.org:8080/documents/showitem.kri?x=1&amp;item=A%2F1>x</a>)",
       R"(<a href=item-A_2F1.html>x</a>)"},
      {R"(<a href="getdoctree.kri">Contents</a>)", R"(<a href="index.html">Contents</a>)"},
      {R"(<img src=/documents/images/a%20b.png border=0><img src="images/c.jpg">)",
       R"(<img src=images/a%20b.png border=0><img src="images/c.jpg">)"},
      // Addresses elsewhere stay as they are.
      {R"(<a href="https://example.org/">x</a><img src="/other/d.png"><a href="#top">t</a>)",
       R"(<a href="https://example.org/">x</a><img src="/other/d.png"><a href="#top">t</a>)"},
      {R"(<a href="showitem.kri?item=01#a&quot;b">x</a>)",
       R"(<a href="item-01.html#a&quot;b">x</a>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(LocalizePage(c.page, kPaths, nullptr), c.copy) << c.page;

  std::vector<std::string> pictures;
  LocalizePage(R"(<img src="images/x.png"><a href="/documents/images/y.gif">y</a>)", kPaths,
               &pictures);
  EXPECT_EQ(pictures, (std::vector<std::string>{"x.png", "y.gif"}));

  for (const auto& [written, file] : std::vector<std::pair<std::string, std::string>>{
           {"a%20b.png", "a b.png"}, {"图.png", "图.png"}, {"%2E%2E", ""}, {"a%2Fb.png", ""},
           {"a%5Cb", ""}, {"a%00b", ""}, {"", ""}})
    EXPECT_EQ(OfflinePictureFile(written), file) << written;
}

TEST(OfflineTest, TheDemoSiteOpensFromTheFileSystem) {
  testutil::Standin s(true);
  testutil::ScratchDir out;
  const std::filesystem::path copy = std::filesystem::path(out.Path()) / "site";
  const testutil::RunResult r = Export(s, copy.string(), " --connections 3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("pictures saved in"), std::string::npos) << r.err;

  // Every address of every page leads to a file of the copy, and every item has its page.
  std::set<std::string> pages;
  int pictures = 0;
  for (const auto& entry : std::filesystem::directory_iterator(copy)) {
    if (entry.path().extension() != ".html") continue;
    pages.insert(entry.path().filename().string());
    const std::string page = Read(entry.path());
    EXPECT_EQ(page.find("showitem.kri"), std::string::npos) << entry.path();
    for (const std::string& address : Addresses(page)) {
      if (address.rfind("images/", 0) == 0) ++pictures;
      EXPECT_TRUE(std::filesystem::exists(copy / address)) << entry.path() << ": " << address;
    }
  }
  EXPECT_TRUE(pages.count("index.html"));
  EXPECT_TRUE(pages.count("item-0103.html"));
  EXPECT_GE(pictures, 4);
  EXPECT_NE(Read(copy / "index.html").find(R"(href="item-010302.html")"), std::string::npos);

  const std::string browser = "/usr/bin/chromium";
  if (access(browser.c_str(), X_OK) != 0) GTEST_SKIP() << "no Chromium at " << browser;
  // A page of the copy that opens the tree and an item's page in frames and writes what the
  // browser made of them into its own body.
  ASSERT_TRUE(SaveStringToFile(R"(<!DOCTYPE html>
<html><body><iframe id="tree" src="index.html"></iframe><iframe id="item" src="item-0103.html"></iframe>
<script>
var report = function () {
  var tree = document.getElementById("tree").contentDocument;
  var item = document.getElementById("item").contentDocument;
  if (!tree || !item || tree.readyState != "complete" || item.readyState != "complete")
    return setTimeout(report, 50);
  var pictures = Array.prototype.slice.call(item.querySelectorAll("img"));
  if (!pictures.every(function (p) { return p.complete; })) return setTimeout(report, 50);
  document.body.setAttribute("data-links", tree.querySelectorAll(".tree a").length);
  document.body.setAttribute("data-widths", pictures.map(function (p) { return p.naturalWidth; }).join(","));
  document.body.setAttribute("data-title", item.querySelector("h1").textContent);
};
window.onload = report;
</script></body></html>)",
                               (copy / "check.html").string()));
  testutil::ScratchDir profile;
  const testutil::RunResult b = testutil::Run(
      "timeout 60 " + browser +
      " --headless --no-sandbox --disable-gpu --no-first-run --allow-file-access-from-files"
      " --disable-background-networking --disable-component-update --disable-sync"
      " --user-data-dir=" + profile.Path() + " --virtual-time-budget=10000 --dump-dom file://" +
      (copy / "check.html").string());
  ASSERT_EQ(b.status, 0) << b.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(b.out, m, std::regex(R"re(data-links="(\d+)")re"))) << b.out;
  EXPECT_EQ(std::stoi(m[1].str()), static_cast<int>(pages.size()) - 1);
  ASSERT_TRUE(std::regex_search(b.out, m, std::regex(R"re(data-widths="([^"]*)")re"))) << b.out;
  const std::string widths = m[1].str();
  EXPECT_FALSE(widths.empty());
  for (size_t at = 0; at < widths.size();) {
    EXPECT_GT(std::atoi(widths.c_str() + at), 0) << widths;
    const size_t comma = widths.find(',', at);
    at = comma == std::string::npos ? widths.size() : comma + 1;
  }
  EXPECT_NE(b.out.find(R"(data-title="界面概览")"), std::string::npos) << b.out;
}

// A picture the server does not have is named, the rest is kept; a cancelled run stops early.
TEST(OfflineTest, FailuresAreListedAndTheRestIsKept) {
  testutil::Standin s(true);
  testutil::SignedIn side{s};
  ASSERT_TRUE(side.Exec("UPDATE Documents SET ItemContent='<img src=\"images/missing.png\">' "
                        "WHERE ItemId='0204'"))
      << side.error;
  const int items = static_cast<int>(side.Column(ItemCodesSql()).size());
  testutil::ScratchDir out;
  const testutil::RunResult r = Export(s, out.File("site"));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("failed: missing.png: Invalid response code: 404"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(std::to_string(items + 1) + " pages and "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", 1 failed"), std::string::npos) << r.err;
  EXPECT_TRUE(std::filesystem::exists(out.File("site/item-0204.html")));

  OfflineSite site{"127.0.0.1", s.WebPort(), kPaths};
  OfflineOptions options;
  options.Connections = 1;
  options.Progress = [](int, int) { return false; };
  OfflineResult result;
  std::string error;
  std::vector<std::string> many;
  for (int i = 0; i < 500; ++i) many.push_back("x" + std::to_string(i));
  ASSERT_TRUE(ExportOffline(site, many, out.File("stopped"), options, result, error));
  EXPECT_TRUE(result.Canceled);
  EXPECT_LT(result.Pages, 501);

  // A folder that cannot be made is the one failure that stops everything.
  ASSERT_TRUE(SaveStringToFile("x", out.File("file")));
  EXPECT_FALSE(ExportOffline(site, {"01"}, out.File("file/sub"), {}, result, error));
  EXPECT_NE(error.find("cannot make the folder"), std::string::npos) << error;
}

// The whole site as one PDF: every item's name in tree order after the table of contents, and
// every picture of the bodies in it.
TEST(OfflineTest, ThePdfHoldsEveryItemInTreeOrder) {
  if (PrintingBrowser().empty()) GTEST_SKIP() << "no Chromium to print with";
  if (access("/usr/bin/pdftotext", X_OK) != 0) GTEST_SKIP() << "no pdftotext";
  testutil::Standin s(true);
  testutil::SignedIn side{s};
  const std::vector<std::string> names =
      side.Column("SELECT ItemName FROM Documents ORDER BY ItemId");
  ASSERT_GE(names.size(), 10u);
  testutil::ScratchDir out;
  const testutil::RunResult r = Export(s, "", " --pdf " + out.File("site.pdf"));
  ASSERT_EQ(r.status, 0) << r.err;
  const testutil::RunResult text = testutil::Run("pdftotext -enc UTF-8 " + out.File("site.pdf") + " -");
  ASSERT_EQ(text.status, 0) << text.err;
  // The table of contents, then the headings, each list in tree order.
  size_t at = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (const std::string& name : names) {
      const size_t found = text.out.find(name, at);
      ASSERT_NE(found, std::string::npos) << name << " (pass " << pass << ")\n" << text.out;
      at = found + name.size();
    }
  EXPECT_NE(text.out.find("2.3.1 上传图片"), std::string::npos) << text.out;
  const testutil::RunResult images = testutil::Run("pdfimages -list " + out.File("site.pdf"));
  ASSERT_EQ(images.status, 0) << images.err;
  int count = 0;
  for (size_t line = images.out.find('\n', images.out.find("-----")); line != std::string::npos;
       line = images.out.find('\n', line + 1))
    if (line + 1 < images.out.size()) ++count;
  EXPECT_EQ(count, 4) << images.out;
  // The pages break between items: more pages than the table of contents and the items need alone.
  const testutil::RunResult info = testutil::Run("pdfinfo " + out.File("site.pdf"));
  const size_t pages = info.out.find("Pages:");
  ASSERT_NE(pages, std::string::npos) << info.out;
  EXPECT_GE(std::atoi(info.out.c_str() + pages + 6), static_cast<int>(names.size()) + 1) << info.out;
}
