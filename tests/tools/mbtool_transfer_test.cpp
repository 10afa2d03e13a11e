// mbtool put and get against a real mbstandin: files and folder trees there and back, resuming,
// and the exit status and error line of a failed transfer or a bad command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "tests/standin/standin_fixture.h"

using namespace arkivo;
using testutil::FileText;
using testutil::RandomBytes;
using testutil::Standin;
namespace fs = std::filesystem;

namespace {

// The files and folders below a folder, by relative name.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root, ec)) {
    const std::string name = fs::relative(e.path(), root).generic_string();
    out[name] = e.is_directory() ? "<dir>" : FileText(e.path().string());
  }
  return out;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class MbtoolTransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { standin_ = new Standin(); }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  std::string File(const std::string& name, const std::string& content) {
    SaveStringToFile(content, dir_.File(name));
    return dir_.File(name);
  }

  // mbtool put or get as tester on the stand-in's ports; auth replaces the password file.
  testutil::RunResult Tool(const std::string& args, const std::string& auth = "") {
    return testutil::Run(
        AppDir() + "../tools/mbtool " + args + " --host 127.0.0.1 --port " +
        std::to_string(standin_->WebPort()) + " --task-port " +
        std::to_string(standin_->TaskPort()) + " --user tester " +
        (auth.empty() ? "--password-file " + File("password", testutil::kPassword) : auth));
  }

  static std::string WebRoot() { return standin_->WebRoot(); }

  static Standin* standin_;
  testutil::ScratchDir dir_;
};

Standin* MbtoolTransferTest::standin_ = nullptr;

// The error line is the last line on stderr; a progress line may come before it.
void ExpectFailure(const testutil::RunResult& r, int status, const std::string& part) {
  EXPECT_EQ(r.status, status) << r.err;
  EXPECT_TRUE(r.out.empty()) << r.out;
  ASSERT_TRUE(EndsWith(r.err, "\n")) << r.err;
  const size_t start = r.err.find_last_of("\r\n", r.err.size() - 2);
  const std::string line = r.err.substr(start == std::string::npos ? 0 : start + 1);
  EXPECT_EQ(line.rfind("mbtool: ", 0), 0u) << r.err;
  EXPECT_NE(line.find(part), std::string::npos) << r.err;
}

TEST_F(MbtoolTransferTest, FileThereAndBackAndResumed) {
  constexpr size_t kBlock = 16384;
  const std::string content = RandomBytes(300000, 7);  // 19 blocks of 16 KiB
  const std::string up = File("up.bin", content), down = dir_.File("down.bin");
  struct Case {
    std::string remote, on_server;
  } cases[] = {
      {"docs/up.bin", WebRoot() + "/docs/up.bin"},  // below the web root
      {WebRoot() + "/abs.bin", WebRoot() + "/abs.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remote);
    auto r = Tool("put " + up + " " + c.remote + " --block-size 16384 --threads 3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(EndsWith(r.err, "blocks 19/19\n")) << r.err;
    EXPECT_TRUE(FileText(c.on_server) == content) << "differs on the server";
    fs::remove(down);
    r = Tool("get " + c.remote + " " + down + " --block-size 16384");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(EndsWith(r.err, "blocks 19/19\n")) << r.err;
    EXPECT_TRUE(FileText(down) == content) << "differs when got back";
  }

  // Resumed from block 2 of the partial file an earlier get left: the blocks before it are
  // left alone, all after it are fetched, and the file then takes its name.
  std::string damaged = content;
  damaged.replace(0, 2 * kBlock, 2 * kBlock, '\0');
  damaged.replace(damaged.size() - 100, 100, 100, '\0');
  SaveStringToFile(damaged, down + ".part");
  SaveStringToFile("older", down);
  auto r = Tool("get docs/up.bin " + down + " --block-size 16384 --resume-from 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(FileText(down) == std::string(2 * kBlock, '\0') + content.substr(2 * kBlock))
      << "the blocks before 2 were fetched, or those after it not";
  EXPECT_FALSE(fs::exists(down + ".part"));
}

TEST_F(MbtoolTransferTest, FolderTreeThereAndBackAfterAStop) {
  const std::string local = dir_.File("tree");
  fs::create_directories(local + "/sub/deeper");
  SaveStringToFile("alpha", local + "/a.txt");
  SaveStringToFile(RandomBytes(70000, 3), local + "/sub/b.bin");
  SaveStringToFile("文档内容", local + "/sub/deeper/说明文件.txt");

  // The root, two folders and three files.
  auto r = Tool("put " + local + " tree --folder --block-size 8192");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(EndsWith(r.err, "objects 6/6\n")) << r.err;
  EXPECT_TRUE(Tree(WebRoot() + "/tree") == Tree(local)) << "differs on the server";

  // The server lists sub, a.txt, sub/deeper, sub/b.bin, ...: a folder in the way of sub/b.bin
  // stops the download after object 2.
  const std::string back = dir_.File("back");
  fs::create_directories(back + "/sub/b.bin");
  r = Tool("get tree " + back + " --folder");
  ExpectFailure(r, 1, "last object done: 2; go on with --resume-from 3)");
  fs::remove(back + "/sub/b.bin");
  r = Tool("get tree " + back + " --folder --resume-from 3");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Tree(back) == Tree(local)) << "differs when got back";
}

TEST_F(MbtoolTransferTest, FailedTransferIsExitOne) {
  const std::string small = File("small.bin", "one block");
  SaveStringToFile("one block", WebRoot() + "/small.bin");
  struct Case {
    std::string args, auth, part;
  } cases[] = {
      {"put " + dir_.File("missing") + " x.bin", "", "0250103-Local file not found."},
      {"put " + small + " small.bin --resume-from 2", "", "0250105-Invalid first block Id."},
      {"get small.bin " + dir_.File("got") + " --resume-from 2", "",
       "0250204-Invalid first block Id."},
      // A resume goes on with the partial file, and there is none.
      {"get small.bin " + dir_.File("got") + " --resume-from 1", "",
       "0250206-Open local file failed. (No such file or directory)"},
      {"put " + dir_.File("missing") + " x --folder", "",
       "Local folder not found. (no object done; go on with --resume-from 0)"},
      {"get small.bin " + dir_.File("got"), "--password-file " + File("wrong", "wrong-pass"),
       "sign-in failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto r = Tool(c.args, c.auth);
    ExpectFailure(r, 1, c.part);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // nothing but the error line
  }
}

TEST_F(MbtoolTransferTest, BadUsageIsExitTwo) {
  const std::string up = File("up.bin", "x");
  struct Case {
    std::string args, auth, part;
  } cases[] = {
      {"put " + up, "", "put: LOCAL and REMOTE are needed"},
      {"get a b c", "", "get: REMOTE and LOCAL are needed"},
      {"put " + up + " x --threads 17", "", "--threads takes a number from 1 to 16"},
      {"put " + up + " x --resume-from -1", "", "--resume-from takes a number"},
      {"get x " + up + " --block-size 0", "", "--block-size takes a number"},
      {"get x " + up + " --task-port 70000", "", "--task-port takes a number from 1 to 65535"},
      {"get x " + up + " --tail", "", "unknown option --tail"},
      {"get x " + up, "--password-file - --key-file -",
       "get: only one of the password and the key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + " " + c.auth);
    const auto r = Tool(c.args, c.auth);
    ExpectFailure(r, 2, c.part);
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
}

}  // namespace
