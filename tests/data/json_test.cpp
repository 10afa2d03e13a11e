/*
 * Tests the JSON model from both ends: text goes through the lenient reader into objects, and
 * values go through the compact and indented writers into text. Read tests parse a literal and
 * look pairs up by key. Write tests compare exact output or parse it again, so a round trip holds
 * reader and writer to each other. Tests share no state; the file test works in a scratch folder
 * of its own.
 */
#include "data/json.h"

#include <gtest/gtest.h>

#include <cmath>

#include <string>

#include "tests/test_util.h"

using namespace arkivo;

namespace {

// Turns the outcome of a parse into a string that cases can compare. Other exception types pass
// through and fail the test; a successful parse gives a marker that equals no expected message.
std::string ParseError(std::string_view text) {
  try {
    TMBJson::CreateFromText(text);
  } catch (const ParseException& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(JsonReadTest, LenientSeparators) {
  auto j = TMBJson::CreateFromText("{a = 1; b => 'two', \"c\": [1, 2.5, true, null]}");
  ASSERT_EQ(j->Count(), 3);
  EXPECT_EQ(j->GetInteger("a"), 1);
  EXPECT_EQ(j->GetString("b"), "two");
  EXPECT_EQ(j->GetValue("c").ToText(), "[1,2.5,true,null]");
  EXPECT_EQ(j->KeyAt(1), "b");
}

TEST(JsonReadTest, WordsAndNumbers) {
  // The value decides the type: 0x1F is 1 * 16 + 15 = 31 and stays an _Integer, while 12345678901
  // is above 2147483647 and becomes an _Int64. An unquoted word runs to its separator, loses its
  // outer spaces and keeps the inner one.
  auto j = TMBJson::CreateFromText(
      "{hex: 0x1F, neg: -12, big: 12345678901, real: .5, t: TRUE, n: Null, "
      "word: hello world , ver: 1.2.3, plus: +7, exp: 1e3}");
  EXPECT_EQ(j->GetInteger("hex"), 31);
  EXPECT_NE(dynamic_cast<_Integer*>(j->Opt("hex")), nullptr);
  EXPECT_EQ(j->GetInteger("neg"), -12);
  EXPECT_EQ(j->GetInt64("big"), 12345678901LL);
  EXPECT_NE(dynamic_cast<_Int64*>(j->Opt("big")), nullptr);
  EXPECT_DOUBLE_EQ(j->GetDouble("real"), 0.5);
  EXPECT_EQ(j->Opt("t"), _Boolean::True());
  EXPECT_TRUE(j->IsNull("n"));
  EXPECT_TRUE(j->IsNull("absent"));
  EXPECT_EQ(j->GetString("word"), "hello world");
  EXPECT_EQ(j->GetString("ver"), "1.2.3");  // not a number after all: a word
  EXPECT_EQ(j->GetInteger("plus"), 7);
  EXPECT_DOUBLE_EQ(j->GetDouble("exp"), 1000.0);

  EXPECT_THROW(TMBJson::CreateFromText("{a: 012}"), NotImplmentedFeature);
  EXPECT_EQ(TMBJson::CreateFromText("{a: 0}")->GetInteger("a"), 0);
}

TEST(JsonReadTest, StringsAndComments) {
  auto j = TMBJson::CreateFromText(
      "/* settings */ {\n"
      "  # a comment line\n"
      "  \"two\": \"first line\r\nsecond\", // the line break is dropped\n"
      "  esc: 'tab\\tnl\\nq\\\"sl\\/x\\y',\n"
      "  uni: \"\\u4E2D\\u6587 \\uD83D\\uDE00\"\n"
      "}");
  EXPECT_EQ(j->GetString("two"), "first linesecond");
  EXPECT_EQ(j->GetString("esc"), "tab\tnl\nq\"sl/xy");
  EXPECT_EQ(j->GetString("uni"), "\xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80");
}

TEST(JsonReadTest, RepeatedKeysKeepBothPairs) {
  auto j = TMBJson::CreateFromText("{k: 1, k: 2}");
  EXPECT_EQ(j->Count(), 2);
  EXPECT_EQ(j->GetInteger("k"), 1);
}

TEST(JsonReadTest, ErrorTexts) {
  // Positions count from 1: in {a:} the closing brace, found where a value was due, is character
  // 4.
  EXPECT_EQ(ParseError("{a:}"), "Missing value. at character 4 of {a:} syntax error :  character4");
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"x", "A TMBJson must begin with \"{\""},      {"{a:1", "Expected a \",\" or \"}\""},
      {"{a:1,", "A TMBJson must end with \"}\""},    {"{a 1}", "Expected a \":\" after a key"},
      {"{a:1 b:2}", "Expected a \",\" or \"}\""},    {"{a:'open}", "Invalid json syntax."},
      {"{a:1 /* never closed", "Unclosed comment."}, {"{a:\"\\u12G4\"}", "Invalid json syntax."},
      {"{a:[1 {}]}", "Expected a \",\" or \"]\""},
  };
  for (const auto& c : cases) {
    std::string error = ParseError(c.text);
    // rfind with start 0 can match only at the beginning, so this tests a prefix. The position
    // that follows is not checked for these cases.
    EXPECT_EQ(error.rfind(std::string(c.reason) + " at character ", 0), 0u) << c.text << "\n"
                                                                            << error;
    EXPECT_NE(error.find(std::string(" of ") + c.text + " syntax error : "), std::string::npos)
        << error;
  }
  try {
    TMBJsonArray::CreateFromText("{}");
    FAIL();
  } catch (const ParseException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("A TMBJsonArray must start with \"[\"", 0), 0u);
  }
}

TEST(JsonReadTest, NestingIsBounded) {
  auto nested = [](int levels, const char* open, const char* close) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += open;
    text += "1";
    for (int i = 0; i < levels; ++i) text += close;
    return text;
  };
  const int max = TMBJsonTokener::kMaxDepth;
  EXPECT_NO_THROW(TMBJsonArray::CreateFromText(nested(max, "[", "]")));
  // The object around the arrays takes one level itself, so max - 1 arrays inside it just reach
  // the limit.
  EXPECT_NO_THROW(TMBJson::CreateFromText("{a:" + nested(max - 1, "[", "]") + "}"));
  // One level too many, then depths far past the limit: brackets that never close, and array and
  // object pairs that add two levels per repeat. The depth check has to stop the reader before the
  // missing brackets are noticed.
  for (const std::string& deep :
       {nested(max + 1, "[", "]"), std::string(50000, '['), nested(50000, "[{\"a\":", "}]")}) {
    try {
      TMBJsonArray::CreateFromText(deep);
      FAIL() << deep.size();
    } catch (const ParseException& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Nesting deeper than 512 levels.", 0), 0u);
    }
  }
  EXPECT_THROW(TMBJson::CreateFromText(nested(50000, "{\"a\":", "}")), ParseException);
}

TEST(JsonReadTest, Arrays) {
  EXPECT_EQ(TMBJsonArray::CreateFromText("[]")->Count(), 0);
  // A leading separator makes an empty first element, a semicolon separates like a comma, and a
  // trailing separator adds nothing, which leaves three elements.
  auto a = TMBJsonArray::CreateFromText("[,1;2,]");
  ASSERT_EQ(a->Count(), 3);
  EXPECT_EQ(a->Get(0), nullptr);  // an empty element
  EXPECT_EQ(a->Get(2)->ToText(), "2");
  EXPECT_EQ(a->ToText(), "[null,1,2]");
  EXPECT_EQ(a->Get(7), nullptr);
}

TEST(JsonWriteTest, IndentedForms) {
  TMBJson one;
  one.PutInteger("key", 1);
  EXPECT_EQ(one.ToIndentedText(2), "{\"key\": 1}");
  TMBJson two;
  two.PutInteger("a", 1);
  two.PutString("b", "x");
  EXPECT_EQ(two.ToIndentedText(2), "{\r\n  \"a\": 1,\r\n  \"b\": \"x\"\r\n}");
  EXPECT_EQ(two.ToText(), "{\"a\":1,\"b\":\"x\"}");

  auto nested = TMBJson::CreateFromText("{list: [1, {p: 1, q: [ ]}], e: {}}");
  // Each level adds two spaces, so the elements of list stand at 4 and the pairs of the object
  // inside it at 6. Empty arrays and objects stay closed up.
  EXPECT_EQ(nested->ToIndentedText(2),
            "{\r\n  \"list\": [\r\n    1,\r\n    {\r\n      \"p\": 1,\r\n      \"q\": []\r\n"
            "    }\r\n  ],\r\n  \"e\": {}\r\n}");
  EXPECT_EQ(TMBJson().ToIndentedText(2), "{}");
}

TEST(JsonWriteTest, QuotingRoundTrips) {
  TMBJson j;
  // The length 36 takes the 35 bytes of the literal plus its terminating zero, so a zero byte has
  // to survive the round trip as well.
  const std::string tricky =
      std::string("q\" b\\ </tag> ctl\x01\x1F lf\n cr\r tab\t \xE4\xB8\xAD", 36);
  j.PutString("s", tricky);
  EXPECT_EQ(JsonQuote("</a>"), "\"<\\/a>\"");
  EXPECT_EQ(JsonQuote(std::string("\x01", 1)), "\"\\u0001\"");
  EXPECT_EQ(JsonQuote(""), "\"\"");
  for (const std::string& text : {j.ToText(), j.ToIndentedText(4)}) {
    auto back = TMBJson::CreateFromText(text);
    EXPECT_EQ(back->GetString("s"), tricky);
  }
}

TEST(JsonWriteTest, DoublesReadBack) {
  for (double d : {0.1, 1.5, -2.25e-7, 123456789.125, 1e300, 2.0, -0.0}) {
    TMBJson j;
    j.PutDouble("d", d);
    auto back = TMBJson::CreateFromText(j.ToText());
    EXPECT_DOUBLE_EQ(back->GetDouble("d"), d);
    // Whole numbers too come back as doubles, the sign of zero included.
    EXPECT_NE(dynamic_cast<const _Double*>(back->Opt("d")), nullptr) << j.ToText();
    // EXPECT_DOUBLE_EQ takes 0.0 and -0.0 as equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(back->GetDouble("d")), std::signbit(d));
  }
}

TEST(JsonModelTest, PutAndLookups) {
  TMBJson j;
  j.PutString("a", "1");
  j.PutInteger("b", 2);
  j.PutString("a", "12.6");  // replaced in place, order kept
  EXPECT_EQ(j.ToText(), "{\"a\":\"12.6\",\"b\":2}");
  EXPECT_EQ(j.GetInteger("a"), 13);  // a text converted, rounded
  j.Put("b", nullptr);               // removes the pair
  EXPECT_FALSE(j.Has("b"));
  j.PutBoolean("t", true);
  j.PutBoolean("t", false);  // replacing a shared instance frees nothing
  EXPECT_EQ(j.Opt("t"), _Boolean::False());

  try {
    j.GetInteger("missing");
    FAIL();
  } catch (const NoSuchElementException& e) {
    EXPECT_STREQ(e.what(), "TMBJson[\"missing\"] not found.");
  }
  j.PutString("word", "abc");
  try {
    j.GetInteger("word");
    FAIL();
  } catch (const NumberFormatException& e) {
    EXPECT_STREQ(e.what(), "TMBJson[\"word\"] is not a number.");
  }
  try {
    // An empty key counts as a null one. The two texts differ: the put message ends with a full
    // stop, the lookup message does not.
    j.PutInteger("", 1);
    FAIL();
  } catch (const NullPointerException& e) {
    EXPECT_STREQ(e.what(), "Null key.");
  }
  try {
    j.Opt("");
    FAIL();
  } catch (const NullPointerException& e) {
    EXPECT_STREQ(e.what(), "Null key");
  }
}

TEST(JsonFileTest, SaveAndLoad) {
  testutil::ScratchDir dir;
  const std::string path = dir.File("arkivo.sys");
  EXPECT_EQ(TMBJson::CreateFromFile(path, false)->Count(), 0);
  try {
    TMBJson::CreateFromFile(path, true);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "File not found!");
  }
  TMBJson j;
  j.PutString("NodeId", "china");
  j.PutInteger("WebPort", 1880);
  ASSERT_TRUE(j.SaveToFile(path, 2));
  std::string raw;
  ASSERT_TRUE(LoadFileToString(path, raw));
  // Compared byte for byte: no byte-order mark stands before the text and no line break follows
  // it.
  EXPECT_EQ(raw, "{\r\n  \"NodeId\": \"china\",\r\n  \"WebPort\": 1880\r\n}");
  EXPECT_EQ(TMBJson::CreateFromFile(path, true)->ToText(), j.ToText());
  // A byte-order mark written by another editor is skipped.
  ASSERT_TRUE(SaveStringToFile("\xEF\xBB\xBF{a: 1}", path));
  EXPECT_EQ(TMBJson::CreateFromFile(path, true)->GetInteger("a"), 1);
}
