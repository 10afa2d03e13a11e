// Markdown folders brought in as items against a real stand-in: the conversion, a small tree
// with a picture and links between its files, the documentation a Debian package ships as
// Markdown followed by the site check, names that are too long, and `mbtool import`.
#include "app/core/md_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/core/sitecheck.h"
#include "catalogue/sql.h"
#include "platform/files.h"
#include "tests/app/core_fixture.h"

using namespace arkivo;
namespace fs = std::filesystem;

namespace {

// Parent folders are made first, so a test can name a nested file directly. ASSERT_TRUE returns
// from this helper only: after a failed write the calling test carries on, with the failure
// recorded.
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(SaveStringToFile(text, file.string()));
}

// The site check's findings about links and pictures.
std::vector<SiteFinding> LinkAndPictureFindings(TSession& session) {
  // A failed read is recorded as a test failure here, and the check still runs on whatever the
  // snapshot holds. An empty result therefore cannot hide a site that was never read.
  SiteSnapshot site;
  std::string error;
  EXPECT_TRUE(ReadSite(session, site, error)) << error;
  std::vector<SiteFinding> found;
  // Only four kinds are kept, so anything else the check reports about the small test sites does
  // not fail the tests that expect an empty list.
  for (const SiteFinding& f : CheckSite(site))
    if (f.What == SiteFinding::Kind::BrokenLink || f.What == SiteFinding::Kind::MissingPicture ||
        f.What == SiteFinding::Kind::Placeholder || f.What == SiteFinding::Kind::RowWithoutFile)
      found.push_back(f);
  return found;
}

// A PNG of one pixel.
const unsigned char kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00,
                              0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                              0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89,
                              0x00, 0x00, 0x00, 0x0D, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63,
                              0xF8, 0xCF, 0xC0, 0xF0, 0x1F, 0x00, 0x05, 0x00, 0x01, 0xFF, 0x89,
                              0x99, 0x3D, 0x1D, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44,
                              0xAE, 0x42, 0x60, 0x82};

}  // namespace

// Each feature is looked for as a fragment of the HTML, which leaves the spacing and order around
// it free. The whole page is streamed into the message to show what was produced instead.
TEST(MarkdownImportTest, ConvertsAsGitHubDoes) {
  const MarkdownPage page = ConvertMarkdown(
      "# 安装 *指南*\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```cpp\nint x;\n```\n\n"
      "See https://example.org and ~~old~~.\n\n<script>alert(1)</script>\n\n[next](next.md#top)\n");
  // The first heading becomes the title as plain text, its emphasis marks gone, and is taken out
  // of the body, so the name is not shown twice.
  EXPECT_EQ(page.Title, "安装 指南");
  EXPECT_EQ(page.Html.find("<h1>"), std::string::npos) << page.Html;
  EXPECT_NE(page.Html.find("<table>"), std::string::npos) << page.Html;
  // The word after the opening fence ends up as the lang attribute of the pre element.
  EXPECT_NE(page.Html.find("<pre lang=\"cpp\"><code>int x;"), std::string::npos) << page.Html;
  EXPECT_NE(page.Html.find("<a href=\"https://example.org\">"), std::string::npos) << page.Html;
  EXPECT_NE(page.Html.find("<del>old</del>"), std::string::npos) << page.Html;
  EXPECT_EQ(page.Html.find("<script>"), std::string::npos) << page.Html;
  // Raw HTML and script links come from outside: left out.
  const MarkdownPage raw = ConvertMarkdown("<SCRIPT/.x>alert(1)</SCRIPT>\n\n[x](javascript:alert(1)) <b>b</b>\n");
  EXPECT_EQ(raw.Html.find("<SCRIPT"), std::string::npos) << raw.Html;
  EXPECT_EQ(raw.Html.find("javascript:"), std::string::npos) << raw.Html;
  EXPECT_EQ(raw.Html.find("<b>"), std::string::npos) << raw.Html;
  // The first callback gets a link's address with its fragment, the second a picture's address and
  // alt text. What they return is written as href and src, which is how an importer can put item
  // codes and stored pictures in place.
  const MarkdownPage linked = ConvertMarkdown(
      "text [next](next.md#top) ![pic](a.png)", [](const std::string& url) { return "L:" + url; },
      [](const std::string& url, const std::string& alt) { return "P:" + url + ":" + alt; });
  EXPECT_NE(linked.Html.find("href=\"L:next.md#top\""), std::string::npos) << linked.Html;
  EXPECT_NE(linked.Html.find("src=\"P:a.png:pic\""), std::string::npos) << linked.Html;
  // Without a heading the title stays empty, and the import has to take the name from elsewhere:
  // install.md below becomes "install".
  EXPECT_EQ(linked.Title, "");
}

TEST(MarkdownImportTest, AFolderTreeBecomesItemsWithPicturesAndLinks) {
  testutil::Server t;
  // The parent starts with Children 0, so the 2 expected later can only come from the import.
  ASSERT_TRUE(t.side.Exec("INSERT INTO Documents(ItemId, ItemName, Children) VALUES ('01', '手册', 0)"));
  testutil::ScratchDir dir;
  const fs::path root = dir.File("docs");
  // One link names a file with a fragment, the other a folder. Both point to items that come later
  // in the plan.
  Write(root / "README.md", "# 概述\n\n见 [安装](guide/install.md#steps) 和 [指南](guide/)。\n");
  Write(root / "guide" / "index.md", "# 使用指南\n\n![界面](../pictures/screen.png)\n");
  Write(root / "guide" / "install.md", "安装步骤\n\n回到 [概述](../README.md)。\n");
  // The stem has 60 characters, ten more than the 50 kept in a name, and the file is empty, so a
  // page without text must import too.
  Write(root / "guide" / (std::string(60, 'n') + ".md"), "");
  Write(root / "empty" / "notes.txt", "no markdown here");
  // The length is passed because the bytes contain zeros, at which a plain C string would end.
  Write(root / "pictures" / "screen.png", std::string(reinterpret_cast<const char*>(kPng), sizeof kPng));
  std::vector<ImportEntry> plan;
  std::string error;
  ASSERT_TRUE(PlanImport(root.string(), plan, error)) << error;
  // index.md gives the guide folder its text and title rather than an entry of its own. The empty
  // and pictures folders hold no Markdown and yield nothing.
  ASSERT_EQ(plan.size(), 4u);  // README.md, guide (with install.md and the long one)
  EXPECT_EQ(plan[0].Path, "README.md");
  EXPECT_EQ(plan[1].Path, "guide");
  EXPECT_EQ(plan[1].Source, "guide/index.md");
  EXPECT_EQ(plan[1].Name, "使用指南");
  EXPECT_EQ(plan[2].Depth, 1);
  EXPECT_TRUE(plan[3].Cut);
  EXPECT_EQ(plan[3].Name, std::string(50, 'n'));

  ImportResult result;
  ASSERT_TRUE(ImportMarkdownFolder(t.session, root.string(), "01", {}, result, error)) << error;
  // The message is evaluated only when the expectation fails, so Failures[0] is never read from an
  // empty list.
  EXPECT_TRUE(result.Failures.empty()) << result.Failures[0].first << ": " << result.Failures[0].second;
  // Each level adds two digits to the parent's code: guide is the second entry under 01, hence
  // 0102, and install.md the first inside it, hence 010201.
  EXPECT_EQ(t.Column("SELECT ItemId || ' ' || ItemName FROM Documents ORDER BY ItemId"),
            (std::vector<std::string>{"01 手册", "0101 概述", "0102 使用指南", "010201 install",
                                      "010202 " + std::string(50, 'n')}));
  EXPECT_EQ(t.Column("SELECT Children FROM Documents WHERE ItemId IN ('01','0102') ORDER BY ItemId"),
            (std::vector<std::string>{"2", "2"}));
  const std::vector<std::string> overview = t.Column("SELECT ItemContent FROM Documents WHERE ItemId='0101'");
  ASSERT_EQ(overview.size(), 1u);
  // The file link becomes the target's code with "#steps" kept; the folder link leads to the
  // folder's own item.
  EXPECT_NE(overview[0].find("href=\"showitem.kri?item=010201#steps\""), std::string::npos) << overview[0];
  EXPECT_NE(overview[0].find("href=\"showitem.kri?item=0102\""), std::string::npos) << overview[0];
  // The picture belongs to the item whose text shows it, although its file lies outside that
  // folder. Its description is the alt text.
  EXPECT_EQ(t.Column("SELECT ImageDesc || ImageExt FROM DocImages WHERE ItemId='0102'"),
            (std::vector<std::string>{"界面.png"}));
  EXPECT_TRUE(LinkAndPictureFindings(t.session).empty());
}

// The Markdown documentation a Debian package ships: the contributors' guide of nodejs (two
// levels of folders, tables, code blocks, links between the files, pictures), unpacked as the
// package leaves it, then the site check.
TEST(MarkdownImportTest, ADebianPackagesDocumentation) {
  const fs::path shipped = "/usr/share/doc/nodejs/contributing";
  if (!fs::exists(shipped / "maintaining")) GTEST_SKIP() << "no " << shipped;
  testutil::ScratchDir dir;
  const fs::path root = dir.File("contributing");
  // The work is done on a copy because gunzip -r replaces files in place, and the compressed ones
  // must lose their .gz suffix to be found as Markdown.
  fs::copy(shipped, root, fs::copy_options::recursive);
  ASSERT_EQ(testutil::Run("gunzip -r " + root.string()).status, 0);
  testutil::Server t;
  ImportResult result;
  std::string error;
  ASSERT_TRUE(ImportMarkdownFolder(t.session, root.string(), "", {}, result, error)) << error;
  EXPECT_TRUE(result.Failures.empty()) << result.Failures[0].first << ": " << result.Failures[0].second;
  // Lower bounds rather than exact counts, since the number of files depends on the installed
  // package.
  EXPECT_GE(result.Imported.size(), 50u);
  EXPECT_GE(t.Column("SELECT ImageId FROM DocImages").size(), 3u);
  const std::vector<std::string> bodies = t.Column("SELECT ItemContent FROM Documents");
  std::string all;
  for (const std::string& b : bodies) all += b;
  EXPECT_NE(all.find("<table>"), std::string::npos);
  EXPECT_NE(all.find("<pre"), std::string::npos);
  EXPECT_NE(all.find("showitem.kri?item="), std::string::npos);
  EXPECT_TRUE(LinkAndPictureFindings(t.session).empty());
}

TEST(MarkdownImportTest, Mbtool) {
  testutil::Server t;
  testutil::ScratchDir dir;
  Write(fs::path(dir.File("docs")) / "a.md", "# 甲\n\n[乙](b.md)\n");
  Write(fs::path(dir.File("docs")) / "b.md", "# 乙\n");
  SaveStringToFile(testutil::kPassword, dir.File("password"));
  const auto tool = [&](const std::string& more) {
    return testutil::Run(AppDir() + "../tools/mbtool import " + more + " --host 127.0.0.1 --port " +
                         std::to_string(t.s.WebPort()) + " --user tester --password-file " +
                         dir.File("password"));
  };
  // The tool prints code, path and title separated by tabs, one item per line.
  testutil::RunResult r = tool(dir.File("docs") + " --under top");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "01\ta.md\t甲\n02\tb.md\t乙\n");
  // The first run made only 01 and 02, so 99 names no parent and the tool must refuse it with
  // status 2.
  r = tool(dir.File("docs") + " --under 99");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_NE(r.err.find("no item 99"), std::string::npos) << r.err;
}
