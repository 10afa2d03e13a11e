// The images of an item without a window: numbers, generated file names, references, the check
// that a name is free in the server's image folder, deleting; against a real stand-in.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/core/images.h"
#include "app/core/session.h"
#include "catalogue/sql.h"
#include "platform/files.h"
#include "tests/app/core_fixture.h"

using namespace arkivo;
using testutil::Server;

namespace {

namespace fs = std::filesystem;

TDocImagesList ListOf(const std::vector<int>& ids) {
  TDocImagesList list;
  for (int id : ids) {
    auto image = std::make_unique<TDocImages>();
    image->SetImageId(id);
    list.Add(std::move(image));
  }
  return list;
}

}  // namespace

TEST(ImageCoreTest, NumbersFollowTheLastImage) {
  EXPECT_EQ(NextImageId(nullptr), 1);
  const struct {
    std::vector<int> ids;
    int next;
  } cases[] = {{{}, 1}, {{1}, 2}, {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 10}, {{5}, 6}, {{2, 4, 7}, 8}};
  for (const auto& k : cases) {
    const TDocImagesList list = ListOf(k.ids);
    EXPECT_EQ(NextImageId(&list), k.next) << k.ids.size();
  }
}

TEST(ImageCoreTest, FileNamesFromTheServerClock) {
  const struct {
    DateTimeParts at;
    int id;
    const char* name;
  } cases[] = {
      {{2024, 1, 2, 3, 4, 5, 67}, 1, "2024010203040506701"},
      {{2024, 1, 2, 3, 4, 5, 67}, 10, "2024010203040506710"},
      {{2024, 1, 2, 3, 4, 5, 67}, 123, "20240102030405067123"},
      {{1999, 12, 31, 23, 59, 59, 999}, 7, "1999123123595999907"},
      {{2024, 6, 10, 0, 0, 0, 0}, 2, "2024061000000000002"},
      {{1, 1, 1, 12, 0, 0, 5}, 3, "0001010112000000503"},
  };
  for (const auto& k : cases) EXPECT_EQ(ImageFileName(EncodeDateTime(k.at), k.id), k.name);
  // A server's answer is outside input: a value that is no date-time gives no name.
  for (double odd : {std::numeric_limits<double>::quiet_NaN(), 1e12, -1e12,
                     std::numeric_limits<double>::infinity()})
    EXPECT_EQ(ImageFileName(odd, 1), "") << odd;
}

TEST(ImageCoreTest, ReferenceAndExtensions) {
  EXPECT_EQ(ImageReference("/documents/images/", "2024010203040506701", ".png"),
            "<br><center><img src=/documents/images/2024010203040506701.png "
            "border=0></center><br>");
  for (const char* good : {"", ".png", ".JPG", ".jpeg", ".webp2", ".abcdefg"})
    EXPECT_TRUE(UsableImageExt(good)) << good;
  for (const char* bad :
       {".", "png", ".abcdefgh", ".p/g", ".p\\g", ".p g", ".pn'g", "..png", ".\xE5\x9B\xBE"})
    EXPECT_FALSE(UsableImageExt(bad)) << bad;
}

// A name is taken by a file of any extension (or a folder) of exactly that name, not by one that
// merely starts with it.
TEST(ImageCoreTest, NameCheckInTheImageFolder) {
  Server srv;
  const std::string name = "2024010203040506701";
  EXPECT_EQ(CheckImageName(srv.session, name), NameCheck::Free);  // no folder yet
  srv.Place("20240102030405067012.png");
  srv.Place("1" + name + ".png");
  EXPECT_EQ(CheckImageName(srv.session, name), NameCheck::Free);
  const struct {
    const char* what;
    std::string file;
    bool folder;
  } taken[] = {{"a picture", name + ".jpg", false},
               {"no extension", name, false},
               {"a folder", name + ".d", true}};
  for (const auto& k : taken) {
    SCOPED_TRACE(k.what);
    const fs::path path = srv.folder / k.file;
    if (k.folder)
      fs::create_directories(path);
    else
      srv.Place(k.file);
    EXPECT_EQ(CheckImageName(srv.session, name), NameCheck::Taken);
    fs::remove_all(path);
    EXPECT_EQ(CheckImageName(srv.session, name), NameCheck::Free);
  }
  srv.s.Stop();
  EXPECT_EQ(CheckImageName(srv.session, name), NameCheck::Unknown);
  EXPECT_NE(srv.session.Files.LastError, "");
}

// Two editors who save in the same millisecond: the second one's name is made again from a later
// moment; a clock that keeps giving a taken moment ends after a bounded number of tries.
TEST(ImageCoreTest, ATakenNameIsMadeAgain) {
  Server srv;
  const TDateTime moment = EncodeDateTime({2024, 1, 2, 3, 4, 5, 67});
  const TDateTime later = EncodeDateTime({2024, 1, 2, 3, 4, 5, 68});
  srv.Place("2024010203040506701.png", "the other editor's");
  int asked = 0;
  auto stuck = [&](int times) {
    return [&asked, times, moment, later](TDateTime& now) {
      now = ++asked <= times ? moment : later;
      return true;
    };
  };
  EXPECT_EQ(AllocateImageName(srv.session, 1, stuck(2)), "2024010203040506801");
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(AllocateImageName(srv.session, 2, stuck(100)), "2024010203040506702");  // free
  asked = 0;
  EXPECT_EQ(AllocateImageName(srv.session, 1, stuck(100), 4), "");
  EXPECT_EQ(asked, 4);
  EXPECT_EQ(AllocateImageName(srv.session, 1, [](TDateTime&) { return false; }), "");
  EXPECT_EQ(AllocateImageName(srv.session, 1,
                              [](TDateTime& now) {
                                now = std::nan("");
                                return true;
                              }),
            "");
  // The real clock of the server: a name of 19 digits for today.
  const std::string real = AllocateImageName(srv.session, 3, SessionClock(srv.session));
  ASSERT_EQ(real.size(), 19u) << srv.session.Finder.LastError;
  EXPECT_EQ(real.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(real.substr(17), "03");
}

// The row goes first; a file already gone is no reason to keep it, and a row that stays keeps
// its file.
TEST(ImageCoreTest, DeleteRowThenFile) {
  Server srv;
  EXPECT_TRUE(srv.side.Exec(
      std::vector<std::string>{"INSERT INTO DocImages VALUES ('01', 1, 'a1', '.png', 7, 'one')",
                               "INSERT INTO DocImages VALUES ('01', 2, 'a2', '.png', 7, 'two')",
                               "INSERT INTO DocImages VALUES ('01', 3, 'a3', '.png', 7, 'three')"}))
      << srv.side.error;
  srv.Place("a1.png");
  srv.Place("a3.png");
  auto list = TDocImagesList::Load(srv.session.MBA, ItemCondition("01"), "ImageId", "");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->Count(), 3);
  EXPECT_EQ(RemoteImageFile(srv.session, list->Items(0)), srv.session.ImageFolder + "a1.png");
  ImageSaveError error;
  EXPECT_TRUE(DeleteImage(srv.session, list->Items(0), error));
  EXPECT_FALSE(fs::exists(srv.folder / "a1.png"));
  EXPECT_TRUE(DeleteImage(srv.session, list->Items(1), error));  // its file never was there
  EXPECT_EQ(srv.Rows(), std::vector<int>{3});
  EXPECT_TRUE(srv.side.Exec(
      "CREATE TRIGGER refuse BEFORE DELETE ON DocImages BEGIN SELECT RAISE(ABORT, 'refused'); END"))
      << srv.side.error;
  EXPECT_FALSE(DeleteImage(srv.session, list->Items(2), error));
  EXPECT_EQ(error.At, ImageSaveError::Store);
  EXPECT_NE(error.Text.find("refused"), std::string::npos);
  EXPECT_TRUE(fs::exists(srv.folder / "a3.png"));
  EXPECT_EQ(srv.Rows(), std::vector<int>{3});
}
