// A SQLite database file and its prepared statements, for the stores that keep state on disk
// (cookies, tokens). libsqlite3 is loaded by the first database opened, not at every process start;
// where it cannot be loaded no database opens and the stores keep their state in memory.
// A database and its statements are used on one sequence at a time.
#ifndef BRONTILE_NET_BASE_SQL_DATABASE_H_
#define BRONTILE_NET_BASE_SQL_DATABASE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/files/file_path.h"

struct sqlite3;
struct sqlite3_stmt;

namespace net {

class SqlStatement {
 public:
  SqlStatement() = default;
  SqlStatement(SqlStatement&& other) noexcept;
  SqlStatement& operator=(SqlStatement&& other) noexcept;
  ~SqlStatement();

  // False when preparing failed; every other call is then a no-op answering nothing.
  bool is_valid() const { return statement_ != nullptr; }

  // Parameters count from 0.
  void BindText(int index, std::string_view text);
  void BindBlob(int index, std::string_view bytes);
  void BindInt64(int index, int64_t value);
  void BindInt(int index, int value) { BindInt64(index, value); }

  // One step: true while it yields a row.
  bool Step();
  // After Step() answered false: whether the statement ran to its end (false: it failed).
  bool Finished() const;
  // Steps to the end: true when the statement completed.
  bool Run();
  // Makes the statement runnable again, its bindings cleared when `clear_bindings`.
  void Reset(bool clear_bindings);

  std::string ColumnText(int column) const;
  std::string ColumnBlob(int column) const;
  int64_t ColumnInt64(int column) const;
  int ColumnInt(int column) const { return static_cast<int>(ColumnInt64(column)); }

 private:
  friend class SqlDatabase;
  explicit SqlStatement(sqlite3_stmt* statement) : statement_(statement) {}

  sqlite3_stmt* statement_ = nullptr;
  int last_result_ = 0;
};

class SqlDatabase {
 public:
  SqlDatabase() = default;
  SqlDatabase(const SqlDatabase&) = delete;
  SqlDatabase& operator=(const SqlDatabase&) = delete;
  ~SqlDatabase() { Close(); }

  // Whether libsqlite3 can be used in this process (loaded on the first call).
  static bool Available();

  // Opens (making when absent) the file at `path`; false with `error()` set when it cannot.
  bool Open(const base::FilePath& path);
  void Close();
  bool is_open() const { return db_ != nullptr; }
  // Why the last open, statement or step failed.
  std::string error() const;

  // Runs one or more statements without results.
  bool Execute(const char* sql);
  SqlStatement Prepare(const char* sql);
  bool BeginTransaction() { return Execute("BEGIN"); }
  bool CommitTransaction() { return Execute("COMMIT"); }

 private:
  void RecordError();

  sqlite3* db_ = nullptr;
  std::string error_;
};

}  // namespace net

#endif  // BRONTILE_NET_BASE_SQL_DATABASE_H_
