// The Debian packages as a user gets them: unpacked into a scratch root, their files checked,
// and the unpacked program started from a folder it cannot write, with a scratch home, signed
// in to a real stand-in until it has written its settings into the configuration folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/settings.h"
#include "platform/files.h"
#include "tests/standin/standin_fixture.h"
#include "tests/test_util.h"

using namespace arkivo;
namespace fs = std::filesystem;

namespace {

// The one package of name in the package folder.
std::string Package(const std::string& name) {
  std::string found;
  for (const auto& e : fs::directory_iterator(ARK_PACKAGE_DIR))
    if (e.path().filename().string().rfind(name + "_", 0) == 0 && e.path().extension() == ".deb")
      found = e.path().string();
  return found;
}

std::string Sh(const std::string& command) {
  auto r = testutil::Run(command);
  EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
  return r.out;
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The width and height of a PNG file, from its header.
std::pair<int, int> PngSize(const std::string& file) {
  std::string bytes;
  if (!LoadFileToString(file, bytes) || bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0)
    return {0, 0};
  auto be = [&](size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 24) |
           (static_cast<unsigned char>(bytes[at + 1]) << 16) |
           (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
  };
  return {static_cast<int>(be(16)), static_cast<int>(be(20))};
}

// Everything below root readable and searchable by all, writable by none.
void ReadOnlyForAll(const std::string& root) {
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory() && !e.is_symlink()) chmod(e.path().c_str(), 0555);
  chmod(root.c_str(), 0555);
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    arkivo_ = Package("arkivo");
    standin_ = Package("mbstandin");
    ASSERT_FALSE(arkivo_.empty()) << "no arkivo package in " << ARK_PACKAGE_DIR;
    ASSERT_FALSE(standin_.empty()) << "no mbstandin package in " << ARK_PACKAGE_DIR;
  }
  std::string arkivo_, standin_;
};

}  // namespace

TEST_F(PackageTest, ProgramPackageHoldsTheDesktopFiles) {
  testutil::ScratchDir dir;
  const std::string root = dir.File("root");
  Sh("dpkg-deb -x '" + arkivo_ + "' '" + root + "'");
  EXPECT_EQ(fs::read_symlink(root + "/usr/bin/arkivo").string(), "../lib/arkivo/arkivo");
  EXPECT_EQ(access((root + "/usr/lib/arkivo/arkivo").c_str(), X_OK), 0);
  for (const char* script : {"showitem.kri", "getdoctree.kri"}) {
    std::string text;
    EXPECT_TRUE(LoadFileToString(root + "/usr/lib/arkivo/scripts/" + script, text)) << script;
    EXPECT_TRUE(Has(text, "#dbid#")) << script;
  }
  std::string entry;
  ASSERT_TRUE(LoadFileToString(root + "/usr/share/applications/arkivo.desktop", entry));
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nName=Arkivo\n",
                           "\nExec=arkivo\n", "\nIcon=arkivo\n", "\nComment=", "\nComment[zh_CN]=",
                           "\nCategories=Office;"})
    EXPECT_TRUE(Has(entry, line)) << line;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    const std::string icon = root + "/usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                             std::to_string(size) + "/apps/arkivo.png";
    EXPECT_EQ(PngSize(icon), std::make_pair(size, size)) << icon;
  }
  EXPECT_TRUE(fs::exists(root + "/usr/share/icons/hicolor/scalable/apps/arkivo.svg"));
  // What the program needs at run time is declared: linked libraries, and what it opens by
  // name (OpenSSL, the window font).
  const std::string depends = Sh("dpkg-deb -f '" + arkivo_ + "' Depends");
  for (const char* package : {"libqt6widgets6", "libqscintilla2-qt6", "libssl3",
                              "fonts-wqy-zenhei", "qt6-qpa-plugins"})
    EXPECT_TRUE(Has(depends, package)) << depends;
}

TEST_F(PackageTest, ServerPackageInstallsADisabledServiceOfItsOwnUser) {
  testutil::ScratchDir dir;
  const std::string root = dir.File("root"), control = dir.File("control");
  Sh("dpkg-deb -x '" + standin_ + "' '" + root + "'");
  Sh("dpkg-deb -e '" + standin_ + "' '" + control + "'");
  EXPECT_EQ(access((root + "/usr/bin/mbstandin").c_str(), X_OK), 0);
  std::string unit;
  ASSERT_TRUE(LoadFileToString(root + "/usr/lib/systemd/system/mbstandin.service", unit));
  for (const char* line : {"\nUser=mbstandin\n", "\nStateDirectory=mbstandin\n",
                           "--config /var/lib/mbstandin/mbstandin.json", "\nWantedBy="})
    EXPECT_TRUE(Has(unit, line)) << line;
  // Disabled: no link that would start it, and no maintainer script that enables or starts it.
  EXPECT_FALSE(fs::exists(root + "/etc/systemd/system"));
  std::string postinst;
  ASSERT_TRUE(LoadFileToString(control + "/postinst", postinst));
  EXPECT_TRUE(Has(postinst, "adduser --system"));
  EXPECT_FALSE(Has(postinst, "systemctl enable"));
  EXPECT_FALSE(Has(postinst, "systemctl start"));
  const std::string depends = Sh("dpkg-deb -f '" + standin_ + "' Depends");
  for (const char* package : {"adduser", "libsqlite3-0", "libsodium"})
    EXPECT_TRUE(Has(depends, package)) << depends;
  // The unpacked server runs.
  auto r = testutil::Run("'" + root + "/usr/bin/mbstandin' --bogus");
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Has(r.err, "usage: mbstandin")) << r.err;
}

TEST_F(PackageTest, InstalledProgramKeepsItsSettingsInTheConfigurationFolder) {
  testutil::Standin server;
  testutil::ScratchDir dir;
  chmod(dir.Path().c_str(), 0755);  // the unprivileged user below must reach into it
  const std::string root = dir.File("root"), home = dir.File("home");
  Sh("dpkg-deb -x '" + arkivo_ + "' '" + root + "'");
  fs::copy_file(ARK_DRIVER, dir.File("driver.so"));
  ReadOnlyForAll(root);

  // The settings the user saved earlier, where an installed copy keeps them.
  const std::string config = home + "/.config/arkivo/";
  ASSERT_TRUE(MakeSettingsFolder(config));
  TNetSettings settings;
  settings.WebPort = server.WebPort();
  settings.TaskPort = server.TaskPort();
  settings.CodeMask = "2223";
  ASSERT_TRUE(SaveNetConfig(settings, config + "arkivo.sys"));
  std::string before;
  LoadFileToString(config + "arkivo.sys", before);

  // Root may write anywhere: the program then runs as nobody, to whom the folder is closed.
  std::vector<std::string> args;
  if (geteuid() == 0) {
    Sh("chown -R 65534:65534 '" + home + "'");
    args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  for (const std::string& a :
       {std::string("env"), std::string("-i"), "HOME=" + home, std::string("PATH=/usr/bin:/bin"),
        std::string("QT_QPA_PLATFORM=offscreen"), "XDG_RUNTIME_DIR=" + home,
        "LD_PRELOAD=" + dir.File("driver.so"), std::string("ARK_DRIVE_USER=") + testutil::kUser,
        std::string("ARK_DRIVE_PASSWORD=") + testutil::kPassword, root + "/usr/bin/arkivo"})
    args.push_back(a);
  testutil::Process program(args);

  // Signed in, it writes the settings back (the transfer key is enciphered afresh each time).
  std::string after = before;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (after == before && std::chrono::steady_clock::now() < deadline) {
    program.ReadUntil([](const std::string&) { return false; }, 1);  // also the pause
    LoadFileToString(config + "arkivo.sys", after);
  }
  program.Kill();
  EXPECT_NE(after, before) << "the program did not save its settings; it said:\n"
                           << program.Output();
  TNetSettings read;
  std::string why;
  EXPECT_EQ(LoadNetSettings(config + "arkivo.sys", read, why), SettingsRead::Loaded) << why;
  EXPECT_EQ(read.WebPort, server.WebPort());
  EXPECT_EQ(read.CodeMask, "2223");
  EXPECT_FALSE(fs::exists(root + "/usr/lib/arkivo/arkivo.sys"));
  chmod(root.c_str(), 0755);  // so that the scratch folder can be removed
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_directory() && !e.is_symlink()) chmod(e.path().c_str(), 0755);
}
