#include "app/core/links.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace arkivo {
namespace {

const LinkPaths kPaths{"/documents/", "/documents/images/"};

TEST(LinksTest, ItemLinksInEveryFormAnEditorWrites) {
  struct Case {
    const char* html;
    const char* code;  // nullptr: no link
  };
  const Case cases[] = {
      {R"(<a href="showitem.kri?item=0103">x</a>)", "0103"},
      {R"(<a href=showitem.kri?item=0103>x</a>)", "0103"},
      {R"(<a href='./showitem.kri?item=0103'>x</a>)", "0103"},
      {R"(<a href="/documents/showitem.kri?item=0103">x</a>)", "0103"},
      {R"(<a href="http://127.0.0.1:1880/documents/showitem.kri?item=0103">x</a>)", "0103"},
      {R"(<a href="https://docs.example.org/documents/showitem.kri?item=0103#part">x</a>)", "0103"},
      {R"(<A HREF="ShowItem.KRI?ITEM=0103">x</A>)", "0103"},
      {R"(<a href="showitem.kri?lang=en&amp;item=0103">x</a>)", "0103"},
      {R"(<a href=" showitem.kri?item=0103 ">x</a>)", "0103"},
      {R"(<p>showitem.kri?item=0103</p>)", nullptr},
      {R"(<a title="showitem.kri?item=0103">x</a>)", nullptr},
      {R"(<img src="showitem.kri?item=0103">)", nullptr},
      {R"(<!-- <a href="showitem.kri?item=0103"> -->)", nullptr},
      {R"(<a href="/other/showitem.kri?item=0103">x</a>)", nullptr},
      {R"(<a href="showitem.kri?item=">x</a>)", nullptr},
      {R"(<a href="showitem.kri">x</a>)", nullptr},
      {R"(<a href="getdoctree.kri?item=0103">x</a>)", nullptr},
  };
  for (const Case& c : cases) {
    const BodyRefs refs = ScanBody(c.html, kPaths);
    if (c.code == nullptr) {
      EXPECT_TRUE(refs.Links.empty()) << c.html;
      continue;
    }
    ASSERT_EQ(refs.Links.size(), 1u) << c.html;
    const ItemLink& link = refs.Links[0];
    EXPECT_EQ(link.Code, c.code) << c.html;
    // The place found holds the code itself, ready to be rewritten.
    EXPECT_EQ(std::string(c.html).substr(link.Offset, link.Length), c.code) << c.html;
  }
}

TEST(LinksTest, PictureReferencesAndPlaceholders) {
  const std::string body =
      "<p>one</p>\r\n"
      "<br><center><img src=/documents/images/a1.jpg border=0></center><br>\r\n"
      "<img src=\"images/a2.png?v=3\">\r\n"
      "<IMG SRC=\"HTTP://host:80/DOCUMENTS/IMAGES/A3.JPG\">\r\n"
      "<a href=\"/documents/images/a4.gif\">big</a>\r\n"
      "<br><center><img src=图片文件URL border=0></center><br>\r\n"
      "<img src=\"/other/images/x.jpg\"><img src=\"/documents/images/sub/y.jpg\">\r\n"
      "<p>/documents/images/a5.jpg</p>\r\n";
  const BodyRefs refs = ScanBody(body, kPaths);
  std::vector<std::string> files;
  std::vector<int> lines;
  for (const PictureRef& p : refs.Pictures) {
    files.push_back(p.File);
    lines.push_back(p.Line);
  }
  EXPECT_EQ(files, (std::vector<std::string>{"a1.jpg", "a2.png", "A3.JPG", "a4.gif"}));
  EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 5}));
  EXPECT_EQ(refs.Placeholders, std::vector<int>{6});
  EXPECT_TRUE(refs.Links.empty());
}

TEST(LinksTest, RewriteChangesTheCodesAndNotOneOtherByte) {
  // {} marks where a link's code stands; every other 0103 is text and stays.
  const std::string pattern =
      "<html><body>\r\n<p>见 <a href=\"showitem.kri?item={}\">第三节</a>，"
      "或 <a href=showitem.kri?item={}>这里</a>。</p>\r\n"
      "<p>showitem.kri?item=0103 写在正文里；<a title=\"showitem.kri?item=0103\" "
      "href='http://h:81/documents/showitem.kri?item={}&amp;x=1'>外</a></p>\r\n"
      "<a href=\"showitem.kri?item=0104\">不动</a><a href=\"showitem.kri?item=&#48;103\">实体</a>"
      "\r\n<!-- showitem.kri?item=0103 -->   \t\r\n</body></html>";
  const auto fill = [&](const std::string& code) {
    std::string out = pattern;
    for (size_t at = out.find("{}"); at != std::string::npos; at = out.find("{}"))
      out.replace(at, 2, code);
    return out;
  };
  const std::string body = fill("0103");
  const BodyRefs refs = ScanBody(body, kPaths);
  ASSERT_EQ(refs.Links.size(), 5u);
  EXPECT_EQ(refs.Links[4].Code, "0103");  // written with a character reference: read, not moved
  EXPECT_EQ(refs.Links[4].Length, 0u);
  const auto moved = [](const std::string& code) { return code == "0103" ? "0105" : ""; };
  EXPECT_EQ(RewriteItemLinks(body, refs.Links, moved), fill("0105"));
  // Longer and shorter codes shift what follows exactly.
  const auto deeper = [](const std::string& code) { return code == "0103" ? "010301" : ""; };
  EXPECT_EQ(RewriteItemLinks(body, refs.Links, deeper), fill("010301"));
  const auto none = [](const std::string&) { return std::string(); };
  EXPECT_EQ(RewriteItemLinks(body, refs.Links, none), body);
  // Links found in another text are never applied where the bytes differ.
  EXPECT_EQ(RewriteItemLinks("xx", refs.Links, moved), "xx");
}

TEST(LinksTest, MentionsInAnyFormAreSeen) {
  EXPECT_TRUE(MayMention("<img src=/DOCUMENTS/IMAGES/2026121617000012301.JPG?v=2>",
                         "2026121617000012301.jpg"));
  EXPECT_TRUE(MayMention("see 2026121617000012301%2Ejpg", "2026121617000012301.jpg"));
  EXPECT_FALSE(
      MayMention("<img src=/documents/images/2026121617000012302.jpg>", "2026121617000012301.jpg"));
  EXPECT_TRUE(MayMention("a.png", "a.png"));
  EXPECT_FALSE(MayMention("a.gif", "a.png"));
}

TEST(LinksTest, OddBodiesAreReadWithoutHarm) {
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "<div>";
  deep += "<a href=showitem.kri?item=01>x</a>";
  EXPECT_EQ(ScanBody(deep, kPaths).Links.size(), 1u);
  EXPECT_TRUE(ScanBody("", kPaths).Links.empty());
  const std::string bytes("<a href=\"showitem.kri?item=01\xff\0\">", 33);
  EXPECT_NO_THROW(ScanBody(bytes, kPaths));
}

// The scan parses only up to the tag of the last word a reference needs; where that cut could
// change what the tags before it mean, it must fall back to the whole body.
TEST(LinksTest, AScanOfAPrefixFindsWhatTheWholeBodyHolds) {
  const std::string tail(400, 'x');
  struct Case {
    std::string html;
    size_t links, pictures;
  };
  const Case cases[] = {
      {"<p>a</p><a href=showitem.kri?item=01>x</a><p>" + tail + "</p>", 1, 0},
      // The first '>' after the word is inside the quoted value: the cut ends inside the tag.
      {"<a href=\"showitem.kri?item=01&x=>\" title=t>x</a><p>" + tail + "</p>", 1, 0},
      {"<img alt='>' src='images/a.png' title='>>'><p>" + tail + "</p>", 0, 1},
      // The word in text, in a comment and in a script before the cut: nothing to find.
      {"<p>images</p><!-- showitem.kri --><script>x='images/a.png>'</script><p>" + tail, 0, 0},
      // A later body tag adds its attributes to the body element made earlier.
      {"<body><p>a</p><body src=images/b.png><p>" + tail + "</p>", 0, 1},
      // The cut inside a comment that the whole body closes later.
      {"<!-- <a href=showitem.kri?item=01> " + tail + " --><a href=showitem.kri?item=02>y</a>", 1,
       0},
      {"<table><tr><td><a href=showitem.kri?item=01>x</a></td>" + tail + "</table>", 1, 0},
      {"<textarea><a href=showitem.kri?item=01></textarea><p>" + tail + "</p>", 0, 0},
  };
  for (const Case& c : cases) {
    const BodyRefs part = ScanBody(c.html, kPaths), whole = ScanWholeBody(c.html, kPaths);
    EXPECT_EQ(part.Links.size(), c.links) << c.html;
    EXPECT_EQ(part.Pictures.size(), c.pictures) << c.html;
    ASSERT_EQ(part.Links.size(), whole.Links.size()) << c.html;
    for (size_t i = 0; i < part.Links.size(); ++i) {
      EXPECT_EQ(part.Links[i].Code, whole.Links[i].Code) << c.html;
      EXPECT_EQ(part.Links[i].Offset, whole.Links[i].Offset) << c.html;
    }
    EXPECT_EQ(part.Pictures.size(), whole.Pictures.size()) << c.html;
  }
}

}  // namespace
}  // namespace arkivo
