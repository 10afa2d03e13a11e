// The stand-in against hostile clients: sizes announced but never sent, requests that stop
// half-way, names that point at the web root itself, offsets at the end of the number range.
// A real mbstandin process; requests built with the kit or byte by byte on raw sockets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/standin/standin_fixture.h"

using namespace arkivo;
using testutil::Standin;

namespace {

const char* const kReceiver = "/mobile/mbreceiver";

// A SynLZ block header announcing length, followed by junk that is no valid content.
MemoryStream Announcing(uint32_t length, size_t junk) {
  std::string block;
  auto put16 = [&](uint32_t v) {
    block.push_back(static_cast<char>(v & 0xFF));
    block.push_back(static_cast<char>(v >> 8 & 0xFF));
  };
  if (length < 32768) {
    put16(length);
  } else {
    put16(32768 + length % 32768);
    put16(length / 32768);
  }
  block += testutil::RandomBytes(junk, 7);
  return MemoryStream(block);
}

std::string Error(TMBParcel& answer) {
  return answer.GetBooleanGoods("ProcessResult") ? "" : answer.GetStringGoods("ErrorText");
}

TMBParcel PluginCall(TMBParcel& inner) {
  MemoryStream image, packed;
  inner.SaveToStream(image);
  CompressStream(image, packed);
  TMBParcel call;
  call.SetEncryptKey(testutil::kKey);
  call.PutEncryptedStringGoods("PluginId", "remotefiles");
  call.PutEncryptedStringGoods("PluginPassword", "");
  call.PutIntegerGoods("TaskId", 53);
  call.PutMemoryStreamGoods("InParcelStream", &packed);
  return call;
}

}  // namespace

// The packed request carries the credentials, so it is unpacked before they are checked: what it
// unpacks to is held to the body limit, on the web roads and in the plug-in's inner stream.
TEST(StandinHostileTest, UnpackedRequestsAreHeldToTheBodyLimit) {
  Standin s(false, ", \"MaxBodyBytes\": 1048576");
  std::filesystem::create_directories(s.WebRoot() + "/documents");
  struct Case {
    const char* what;
    size_t padding;
    bool accepted;
  };
  for (const Case& c : {Case{"well inside the limit", 256 << 10, true},
                        Case{"past the limit once unpacked", 2 << 20, false}}) {
    SCOPED_TRACE(c.what);
    const std::string padding(c.padding, '\0');  // packs to a few kilobytes
    TMBParcel request, answer;
    request.PutIntegerGoods("TaskId", 12);
    request.PutGoods("Padding", gtBinary, padding.data(), padding.size());
    EXPECT_EQ(s.Call(kReceiver, request, answer), c.accepted) << s.LastError();
    if (c.accepted) {
      EXPECT_TRUE(answer.GetBooleanGoods("ProcessResult"));
    } else {
      EXPECT_EQ(s.LastError(), "Invalid response code: 400");
    }

    TMBParcel inner;
    inner.PutIntegerGoods("FunctionId", 26);
    inner.PutStringGoods("FolderName", "documents");
    inner.PutGoods("Padding", gtBinary, padding.data(), padding.size());
    TMBParcel call = PluginCall(inner), plugged;
    ASSERT_TRUE(s.Task(call, plugged));
    EXPECT_EQ(Error(plugged), c.accepted ? "" : "Invalid plug-in request.");
  }
  // A few bytes that announce nearly 2 GiB.
  TMBParcel answer;
  MemoryStream huge = Announcing(0x7FFFFFFF, 64);
  EXPECT_FALSE(s.PostRaw(kReceiver, huge, answer));
  EXPECT_EQ(s.LastError(), "Invalid response code: 400");
}

// Writing and deleting take files strictly below the web root: never the root, never a folder,
// and nothing is left beside the root or half-written inside it.
TEST(StandinHostileTest, WritesStayStrictlyBelowTheWebRoot) {
  Standin s;
  namespace fs = std::filesystem;
  const fs::path root = fs::weakly_canonical(s.WebRoot());
  fs::create_directories(root / "documents");
  auto listing = [](const fs::path& dir) {
    std::string out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      out += e.path().lexically_relative(dir).string() + " ";
    return out;
  };
  const std::string beside_before = listing(root.parent_path());
  auto web = [&](TMBParcel& r) {
    TMBParcel a;
    if (!s.Call("/common/remotefiles", r, a)) return std::string("exchange failed");
    return a.GetBooleanGoods("ProcessResult") ? std::string() : a.GetStringGoods("Error");
  };
  auto task = [&](TMBParcel& r) {
    TMBParcel a;
    return s.Task(r, a) ? Error(a) : std::string("exchange failed");
  };
  MemoryStream content("client bytes");
  for (const std::string& name : {std::string("."), std::string("documents/.."), root.string(),
                                  root.string() + "/", std::string("documents")}) {
    SCOPED_TRACE(name);
    TMBParcel write;
    write.PutIntegerGoods("FunctionId", 18);
    write.PutStringGoods("FileName", name);
    write.PutMemoryStreamGoods("FileContent", &content);
    EXPECT_EQ(web(write), "Not a file: " + name);
    TMBParcel remove;
    remove.PutIntegerGoods("FunctionId", 10);
    remove.PutStringGoods("FileName", name);
    EXPECT_NE(web(remove), "");
    TMBParcel create;
    create.PutIntegerGoods("TaskId", 34);
    create.PutStringGoods("FileName", name);
    create.PutIntegerGoods("FileSize", 4);
    EXPECT_EQ(task(create), "Not a file: " + name);
    TMBParcel block;
    block.PutIntegerGoods("TaskId", 36);
    block.PutStringGoods("FileName", name);
    block.PutIntegerGoods("BlockSize", 4);
    block.PutInt64Goods("BlockOffset", 0);
    block.PutGoods("BlockData", gtBinary, "abcd", 4);
    EXPECT_EQ(task(block), "Not a file: " + name);
  }
  EXPECT_TRUE(fs::is_directory(root / "documents"));
  EXPECT_EQ(listing(root.parent_path()), beside_before);

  // A proper write lands whole, with no temporary file left behind.
  TMBParcel write;
  write.PutIntegerGoods("FunctionId", 18);
  write.PutStringGoods("FileName", "documents/new/page.html");
  write.PutMemoryStreamGoods("FileContent", &content);
  ASSERT_EQ(web(write), "");
  EXPECT_EQ(testutil::FileText((root / "documents/new/page.html").string()), "client bytes");
  EXPECT_EQ(listing(root / "documents"), "new new/page.html ");
  // ... and reads of the root itself still work.
  TMBParcel exists;
  exists.PutIntegerGoods("FunctionId", 20);
  exists.PutStringGoods("DirectoryName", ".");
  EXPECT_EQ(web(exists), "");
}

// Block offsets and sizes at the ends of the 64-bit range are refused, not wrapped.
TEST(StandinHostileTest, BlockRangesAtTheEndsOfTheNumbers) {
  Standin s;
  const std::string name = "documents/range.bin";
  auto task = [&](TMBParcel& r, TMBParcel& a) {
    return s.Task(r, a) ? Error(a) : std::string("exchange failed");
  };
  TMBParcel create, answer;
  create.PutIntegerGoods("TaskId", 34);
  create.PutStringGoods("FileName", name);
  create.PutInt64Goods("FileSize", 16);
  ASSERT_EQ(task(create, answer), "");

  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    int task;
    int64_t offset;
    int32_t size;
    bool accepted;
  };
  for (const Case& c : {Case{36, 12, 4, true}, Case{36, 13, 4, false}, Case{36, kMax, 4, false},
                        Case{36, kMax - 2, 4, false}, Case{36, -1, 4, false},
                        Case{36, kMin, 4, false}, Case{35, 12, 4, true}, Case{35, kMax, 4, false},
                        Case{35, -4, 4, false}, Case{35, 0, -1, false}, Case{35, kMin, 4, false}}) {
    SCOPED_TRACE(std::to_string(c.task) + " at " + std::to_string(c.offset) + " size " +
                 std::to_string(c.size));
    TMBParcel r;
    r.PutIntegerGoods("TaskId", c.task);
    r.PutStringGoods("FileName", name);
    r.PutInt64Goods("BlockOffset", c.offset);
    r.PutIntegerGoods("BlockSize", c.size);
    if (c.task == 36) r.PutGoods("BlockData", gtBinary, "wxyz", 4);
    const std::string error = task(r, answer);
    ASSERT_NE(error, "exchange failed");  // the server is still there
    EXPECT_EQ(error.empty(), c.accepted) << error;
  }
  TMBParcel read;
  read.PutIntegerGoods("TaskId", 35);
  read.PutStringGoods("FileName", name);
  read.PutInt64Goods("BlockOffset", 12);
  read.PutIntegerGoods("BlockSize", 4);
  ASSERT_EQ(task(read, answer), "");
  EXPECT_EQ(answer.GetStringGoods("BlockData"), "wxyz");
  create.PutInt64Goods("FileSize", -1);
  EXPECT_EQ(task(create, answer), "Invalid file size.");
}
