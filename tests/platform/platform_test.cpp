#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "tests/test_util.h"

using namespace arkivo;

TEST(MemoryStreamTest, PositionAndSizeFollowTheWrites) {
  MemoryStream s;
  EXPECT_TRUE(s.Empty());
  s.Write("abcdef");
  EXPECT_EQ(s.Size(), 6u);
  EXPECT_EQ(s.Position(), 6u);

  s.Seek(2, SeekOrigin::Begin);
  s.Write("XY");  // overwrites in place, size unchanged
  EXPECT_EQ(s.ToString(), "abXYef");
  EXPECT_EQ(s.Position(), 4u);

  s.Seek(-1, SeekOrigin::End);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, sizeof buf), 1u);  // reads stop at the end
  EXPECT_EQ(buf[0], 'f');
  EXPECT_EQ(s.Read(buf, 1), 0u);

  s.SetSize(3);  // shrinking pulls the position back
  EXPECT_EQ(s.Position(), 3u);
  EXPECT_EQ(s.ToString(), "abX");

  s.Seek(5, SeekOrigin::Begin);  // a write past the end fills the gap with zeros
  s.Write("Z");
  EXPECT_EQ(s.ToString(), std::string("abX\0\0Z", 6));

  s.SetSize(8);  // growing adds zeros and keeps the position
  EXPECT_EQ(s.ToString(), std::string("abX\0\0Z\0\0", 8));
  EXPECT_EQ(s.Position(), 6u);

  // A codec's buffer: sized without zero-fill, cut back to what was written. Bytes cut off
  // that way never come back: SetSize grows with zeros again.
  s.SetSizeForOverwrite(2);
  EXPECT_EQ(s.Position(), 2u);
  s.SetSize(4);
  EXPECT_EQ(s.ToString(), std::string("ab\0\0", 4));
  s.SetSize(8);
  s.Seek(4, SeekOrigin::Begin);
  s.Write("Z");
  s.SetSize(8);
  EXPECT_EQ(s.ToString(), std::string("ab\0\0Z\0\0\0", 8));

  MemoryStream copy(s);
  s.Clear();
  EXPECT_EQ(s.Size(), 0u);
  EXPECT_EQ(s.Position(), 0u);
  EXPECT_EQ(copy.Size(), 8u);
}

TEST(FilesTest, WholeFilesRoundTripAsRawBytes) {
  testutil::ScratchDir dir;
  const std::string path = dir.File("bytes");
  const std::string bytes = std::string("\xEF\xBB\xBF\0text\r\n\xFF", 11);
  ASSERT_TRUE(SaveStringToFile(bytes, path));
  std::string back;
  ASSERT_TRUE(LoadFileToString(path, back));
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(GetFileSize(path), 11);

  MemoryStream stream;
  stream.Write("old", 3);
  ASSERT_TRUE(stream.LoadFromFile(path));
  EXPECT_EQ(stream.ToString(), bytes);
  EXPECT_EQ(stream.Position(), 0u);
  EXPECT_FALSE(stream.LoadFromFile(dir.File("missing")));
  EXPECT_EQ(stream.ToString(), bytes);  // a failed load keeps what the stream held
  // A file whose size says 0 but which has content (as under /proc) is read whole all the same.
  ASSERT_TRUE(LoadFileToString("/proc/self/status", back));
  EXPECT_NE(back.find("Name:"), std::string::npos);
  ASSERT_TRUE(stream.LoadFromFile("/proc/self/status"));
  EXPECT_NE(stream.ToString().find("Name:"), std::string::npos);

  ASSERT_TRUE(SaveStringToFile("", path));  // replaces, does not append
  ASSERT_TRUE(LoadFileToString(path, back));
  EXPECT_EQ(back, "");
  std::remove(path.c_str());

  EXPECT_FALSE(LoadFileToString(path, back));
  EXPECT_EQ(GetFileSize(path), -1);
  EXPECT_EQ(GetFileSize("/"), -1);  // a folder is not a file
  EXPECT_FALSE(SaveStringToFile("x", "/nonexistent-folder/file"));
  EXPECT_EQ(AppDir().back(), '/');
}

namespace {

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    out.insert(e.path().filename().string());
  return out;
}

mode_t Mode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

// A replaced file holds the old content or the new one, never a part: a failure at any step
// leaves the old file as it was and nothing beside it.
TEST(FilesTest, ReplacedFileIsOldOrNewNeverTorn) {
  testutil::ScratchDir dir;
  const std::string path = dir.File("arkivo.sys");
  ASSERT_TRUE(SaveStringToFile("old", path));
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  const std::string big(256 * 1024, 'n');
  std::string error;
  ASSERT_TRUE(ReplaceFileContent(big, path, &error)) << error;
  EXPECT_EQ(testutil::FileText(path), big);
  EXPECT_EQ(Mode(path), 0600u);  // the key inside stays as private as it was
  EXPECT_EQ(Names(dir.Path()), std::set<std::string>{"arkivo.sys"});
  ASSERT_TRUE(ReplaceFileContent("", dir.File("new")));  // a file not there yet is made
  EXPECT_EQ(GetFileSize(dir.File("new")), 0);
  std::remove(dir.File("new").c_str());

  const struct {
    const char* what;
    std::string target;
    std::function<void()> before, after;
  } failures[] = {
      // The disk refuses the text half way: a file-size limit, its signal ignored as the
      // programs do.
      {"the write stops half way", path,
       [] {
         std::signal(SIGXFSZ, SIG_IGN);
         const rlimit small{64 * 1024, RLIM_INFINITY};
         setrlimit(RLIMIT_FSIZE, &small);
       },
       [] {
         const rlimit none{RLIM_INFINITY, RLIM_INFINITY};
         setrlimit(RLIMIT_FSIZE, &none);
         std::signal(SIGXFSZ, SIG_DFL);
       }},
      // The rename fails: the name is taken by a folder that holds something.
      {"the name is a folder", dir.File("folder"),
       [&dir] {
         std::filesystem::create_directory(dir.File("folder"));
         SaveStringToFile("kept", dir.File("folder/inside"));
       },
       [] {}},
      {"the folder is missing", dir.File("missing/arkivo.sys"), [] {}, [] {}},
  };
  for (const auto& k : failures) {
    SCOPED_TRACE(k.what);
    k.before();
    const std::set<std::string> before = Names(dir.Path());
    error.clear();
    const bool ok = ReplaceFileContent(big + "more", k.target, &error);
    k.after();
    EXPECT_FALSE(ok);
    EXPECT_NE(error, "");
    EXPECT_EQ(testutil::FileText(path), big);
    EXPECT_EQ(Names(dir.Path()), before);  // no temporary file left
  }
  EXPECT_EQ(Names(dir.Path()), (std::set<std::string>{"arkivo.sys", "folder"}));
  EXPECT_EQ(testutil::FileText(dir.File("folder/inside")), "kept");
}

TEST(DateTimeTest, DaysSince1899) {
  struct Case {
    DateTimeParts parts;
    double value;
  } cases[] = {
      {{1899, 12, 30}, 0.0},
      {{1900, 1, 1}, 2.0},
      {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
      {{2026, 12, 15, 6, 0, 0, 0}, 46371.25},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25},  // before the epoch the fraction still counts forward
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.parts), c.value);
    DateTimeParts back = DecodeDateTime(c.value);
    EXPECT_EQ(back.year, c.parts.year);
    EXPECT_EQ(back.month, c.parts.month);
    EXPECT_EQ(back.day, c.parts.day);
    EXPECT_EQ(back.hour, c.parts.hour);
    EXPECT_EQ(back.minute, c.parts.minute);
  }
  DateTimeParts p = DecodeDateTime(EncodeDateTime({2024, 2, 29, 23, 59, 59, 999}));
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(p.second, 59);
  EXPECT_EQ(p.millisecond, 999);

  // The calendar's ends decode; beyond them (where a record set may carry anything) a clear
  // conversion error, never undefined arithmetic.
  EXPECT_EQ(DecodeDateTime(kMinDateTime - 0.5).year, 1);
  EXPECT_EQ(DecodeDateTime(kMaxDateTime + 0.5).year, 9999);
  for (double wild : {1e300, -1e300, kMaxDateTime + 1, kMinDateTime - 1,
                      std::numeric_limits<double>::quiet_NaN(),
                      std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(DecodeDateTime(wild), EConvertError) << wild;
  }

  EXPECT_EQ(SecondsSince(Now() - 10.0 / 86400), 10);
  EXPECT_EQ(SecondsSince(Now() + 5.0 / 86400), -5);
}

TEST(HostsTest, IPv4Literals) {
  struct Case {
    const char* host;
    bool literal;
  } cases[] = {
      {"127.0.0.1", true},         {"192.168.100.200", true}, {"10.0.0.1", true},
      {"10.20.3", true},  // three runs are allowed
      {"0.0.0.0", false},          {"localhost", false},      {"1.2.3", false},  // too short
      {"1.2.3.4.5", false},        {"1234.1.1.1", false},     {"1..2.3.4", false},
      {"192.168.100.2000", false}, {"1.2.3.4.", false},       {".1.2.3.4", false},
      {"a.b.c.d.e", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsIPv4Literal(c.host), c.literal) << c.host;
}

TEST(ExceptionTest, KindNames) {
  try {
    throw EConvertError("bad");
  } catch (const std::exception& e) {
    EXPECT_EQ(ExceptionKindName(e), "EConvertError");
    EXPECT_STREQ(e.what(), "bad");
  }
  EXPECT_EQ(ExceptionKindName(std::bad_alloc()), "EOutOfMemory");
  EXPECT_EQ(ExceptionKindName(std::runtime_error("x")), "Exception");
}

// The configured buffer sizes are minimums: a smaller one leaves the kernel's sizing alone
// (setting it would lock the buffer and cap the window), a larger one is set.
TEST(SocketsTest, BufferSizesOnlyRaise) {
  auto size = [](SocketHandle s, int option) {
    int value = 0;
    socklen_t n = sizeof value;
    getsockopt(s, SOL_SOCKET, option, &value, &n);
    return value;
  };
  for (int option : {SO_SNDBUF, SO_RCVBUF}) {
    SocketHandle s = CreateTcpSocket();
    ASSERT_NE(s, kInvalidSocket);
    const int kernel = size(s, option);
    ASSERT_GT(kernel, 1024);
    SetSocketBuffers(s, 1024, 1024);
    EXPECT_EQ(size(s, option), kernel) << "a smaller size changed the buffer";
    SetSocketBuffers(s, kernel + 65536, kernel + 65536);
    EXPECT_GE(size(s, option), kernel + 65536) << "a larger size was not set";
    CloseSocketHandle(s);
  }
}
