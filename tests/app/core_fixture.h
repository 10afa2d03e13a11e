// What the tests of the application's engines share: sessions signed in to a stand-in as the
// start-up leaves them (folders located, the database targeted), several of them on one server
// where a test plays two editors.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/core/session.h"
#include "catalogue/sql.h"
#include "platform/files.h"
#include "tests/session_fixture.h"

namespace arkivo::testutil {

// A stand-in whose "docdb" has the tables, a side connection for setting rows up and reading
// them back, and one session on it.
struct Server {
  Standin s;
  SignedIn side{s};
  TSession session;
  std::filesystem::path folder;  // the image folder, on this machine's disk

  Server() {
    EXPECT_EQ(side.error, "");
    EXPECT_TRUE(side.Exec(JoinStatementLines(DefaultTableStatements()))) << side.error;
    EXPECT_EQ(StartSession(session, s), "");
    folder = std::filesystem::path(s.WebRoot()) / "documents" / "images";
  }
  void Place(const std::string& file, const std::string& content = "picture") {
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(SaveStringToFile(content, (folder / file).string()));
  }
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> rows = side.Column(sql);
    EXPECT_EQ(side.error, "");
    return rows;
  }
  std::vector<int> Rows() {
    std::vector<int> out;
    for (const std::string& id : Column("SELECT ImageId FROM DocImages ORDER BY ImageId"))
      out.push_back(std::stoi(id));
    return out;
  }
};

}  // namespace arkivo::testutil
