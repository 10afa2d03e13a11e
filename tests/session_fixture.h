// A connection signed in to a stand-in and an accessor on its "docdb": what the tests and the
// benchmarks that talk to a server start from.
#pragma once

#include <string>
#include <vector>

#include "app/core/session.h"
#include "data/memdataset.h"
#include "middleware/services/accessor.h"
#include "middleware/services/connection.h"
#include "tests/standin/standin_fixture.h"

namespace arkivo::testutil {

struct SignedIn {
  TMBConnection connection;
  TMBAccessor accessor;
  std::string error;  // why the sign-in failed; empty after a successful one

  explicit SignedIn(const Standin& standin, bool connect = true) {
    Aim(standin);
    connection.UserId = kUser;
    connection.UserPassword = kPassword;
    connection.HeartbeatInterval = 3600;  // no beat during a test
    accessor.SetConnection(&connection);
    accessor.TargetDatabaseId = "docdb";
    if (connect && !connection.Connect()) error = "sign-in: " + connection.LastError;
  }
  // Points the connection at the stand-in's ports (new after a restart).
  void Aim(const Standin& standin) {
    connection.Host = "127.0.0.1";
    connection.Port = standin.WebPort();
    connection.TaskPort = standin.TaskPort();
  }
  // Runs statements as one batch; false with the reason in error.
  bool Exec(const std::vector<std::string>& statements) {
    if (accessor.ExecBatchSQL(statements, false)) return true;
    error = accessor.LastError;
    return false;
  }
  bool Exec(const std::string& statement) { return Exec(std::vector<std::string>{statement}); }
  // The first column of a query's rows as text; empty, with the reason in error, when the
  // query fails.
  std::vector<std::string> Column(const std::string& sql) {
    TMBMemDataset rows;
    std::vector<std::string> out;
    error.clear();
    if (!accessor.ReadDataset(sql, &rows)) {
      error = accessor.LastError;
      return out;
    }
    for (rows.First(); !rows.Eof(); rows.Next()) out.push_back(rows.Fields(0).AsString());
    return out;
  }
};

// Signs a session of the application in to the stand-in as the start-up does after the
// sign-in window (folders located, the database targeted); the reason when it fails.
inline std::string StartSession(TSession& session, const Standin& s) {
  session.Net.WebPort = s.WebPort();
  session.Net.TaskPort = s.TaskPort();
  session.ConfigureConnection();
  session.MBConn.UserId = kUser;
  session.MBConn.UserPassword = kPassword;
  session.MBConn.HeartbeatInterval = 3600;
  if (!session.MBConn.Connect()) return "sign-in: " + session.MBConn.LastError;
  session.AdoptSignIn();
  session.LocateServerFolders();
  session.TargetDatabase();
  return {};
}

}  // namespace arkivo::testutil
