// The accessor's database tasks on SQLite. Statements written for SQL Server run through the
// T-SQL compatibility layer; values always travel as bound parameters; table and column names
// are checked before they enter SQL text. One connection per database, used under a lock.
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "middleware/parcel/parcel.h"
#include "standin/config.h"

namespace arkivo::standin {

// A failure that becomes the answer's reason.
class TaskError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct QueryRows {
  std::vector<std::string> columns;
  std::vector<std::vector<std::optional<std::string>>> rows;  // values as text, nullopt = null
};

class Databases {
 public:
  explicit Databases(const Config& config);
  ~Databases();
  Databases(const Databases&) = delete;
  Databases& operator=(const Databases&) = delete;

  // Runs accessor task taskId on the request, filling the answer's goods; raises TaskError
  // with the reason on failure.
  void Handle(int taskId, TMBParcel& request, TMBParcel& answer);

  // Runs one query with named parameters (":name") for published pages.
  QueryRows Query(const std::string& databaseId, const std::string& sql,
                  const std::map<std::string, std::string>& parameters);
  // Runs statements one after another in one transaction (for the demo data).
  void Execute(const std::string& databaseId, const std::vector<std::string>& statements);

 private:
  struct Db {
    sqlite3* handle = nullptr;
    std::mutex lock;
  };
  Db& Open(const std::string& databaseId);
  void RunTask(int taskId, Db& db, TMBParcel& request, TMBParcel& answer);

  const Config& config_;
  std::mutex open_lock_;
  std::map<std::string, std::unique_ptr<Db>> open_;
};

// True for names that may enter SQL text: [A-Za-z_][A-Za-z0-9_]*.
bool IsPlainName(std::string_view name);

}  // namespace arkivo::standin
