// The local disk fails under mbtool get: a small tmpfs, mounted in a private mount namespace,
// fills up in the middle of the blocks, and a file-size limit refuses the pre-sized partial
// file. The tool must exit 1 with the reason, leave no partial file behind, and leave a file
// already under the final name as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "middleware/files/transfer.h"
#include "tests/standin/standin_fixture.h"

using namespace arkivo;
using testutil::FileText;
using testutil::RandomBytes;
using testutil::Standin;
namespace fs = std::filesystem;

namespace {

class DiskFullTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    standin_ = new Standin();
    SaveStringToFile(RandomBytes(1 << 20, 21), standin_->WebRoot() + "/big.bin");
    SaveStringToFile("small", standin_->WebRoot() + "/small.bin");
  }
  static void TearDownTestSuite() {
    delete standin_;
    standin_ = nullptr;
  }

  // An mbtool get command line as tester, 16 KiB blocks on 4 workers.
  std::string Get(const std::string& remote, const std::string& local) {
    SaveStringToFile(testutil::kPassword, dir_.File("password"));
    return AppDir() + "../tools/mbtool get " + remote + " " + local +
           " --block-size 16384 --threads 4 --host 127.0.0.1 --port " +
           std::to_string(standin_->WebPort()) + " --task-port " +
           std::to_string(standin_->TaskPort()) + " --user tester --password-file " +
           dir_.File("password");
  }

  // The way to run a script with a private tmpfs of 256 KiB on folder: as root, or as the root
  // of a new user namespace; empty when neither is allowed here.
  static std::string PrivateMount(const std::string& folder) {
    for (const char* unshare : {"unshare -m", "unshare -rm"}) {
      const std::string run =
          std::string(unshare) + " sh -c 'mount -t tmpfs -o size=256k tmpfs " + folder + " && ";
      if (testutil::Run(run + "true'").status == 0) return run;
    }
    return "";
  }

  static Standin* standin_;
  testutil::ScratchDir dir_;
};

Standin* DiskFullTest::standin_ = nullptr;

// The last line of the tool's stderr (a progress line may come before it).
std::string LastLine(const std::string& err) {
  const size_t start = err.find_last_of("\r\n", err.size() >= 2 ? err.size() - 2 : 0);
  return err.substr(start == std::string::npos ? 0 : start + 1);
}

TEST_F(DiskFullTest, DiskFillsUpDuringGet) {
  const std::string mnt = dir_.File("mnt");
  fs::create_directory(mnt);
  const std::string run = PrivateMount(mnt);
  if (run.empty()) GTEST_SKIP() << "no private mount namespace here (unshare -m, unshare -rm)";
  // Inside the namespace: a file under the final name, the failing get, what is left, and a
  // small get that needs the space the partial file took.
  const std::string script = "echo older > " + mnt + "/big.bin; " +
                             Get("big.bin", mnt + "/big.bin") + "; echo status $?; ls -A " + mnt +
                             "; cat " + mnt + "/big.bin; " + Get("small.bin", mnt + "/small.bin") +
                             " 2>/dev/null; echo status $?'";
  const testutil::RunResult r = testutil::Run(run + script);
  EXPECT_EQ(r.out, "status 1\nbig.bin\nolder\nstatus 0\n") << r.err;
  EXPECT_EQ(
      LastLine(r.err),
      "mbtool: 0250207-Retry to write block to local file failed. (No space left on device)\n")
      << r.err;
}

TEST_F(DiskFullTest, FileSizeLimitRefusesThePartialFile) {
  const std::string local = dir_.File("got"), target = local + "/big.bin";
  fs::create_directory(local);
  // 200 blocks of 512 bytes: the pre-sizing of a 1 MiB file is refused.
  const testutil::RunResult r = testutil::Run("ulimit -f 200; " + Get("big.bin", target));
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(LastLine(r.err),
            "mbtool: 0250205-Create local file failed." + target + " (File too large)\n");
  EXPECT_TRUE(fs::is_empty(local)) << "a partial file was left behind";

  // Within the limit all goes well.
  const testutil::RunResult small = testutil::Run("ulimit -f 200; " + Get("small.bin", target));
  EXPECT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(FileText(target), "small");
  EXPECT_FALSE(fs::exists(TMBFileTransfer::PartialFileName(target)));
}

}  // namespace
