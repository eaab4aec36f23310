// A SQLite database file (or one in memory) and its prepared statements, for the stores that keep
// state on disk (cookies, tokens, the pages' local storage and indexed databases). libsqlite3 is
// loaded by the first database opened, not at every process start; where it cannot be loaded no
// database opens and the stores keep their state in memory. A file another connection holds
// locked is waited for (busy_timeout_ms) before a statement gives up; `busy()` tells that failure
// from others. A database and its statements are used on one sequence at a time.
#ifndef BRONTILE_NET_BASE_SQL_DATABASE_H_
#define BRONTILE_NET_BASE_SQL_DATABASE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_path.h"

struct sqlite3;
struct sqlite3_stmt;

namespace net {

// What a column of the current row holds.
enum class SqlColumnType { kInteger, kFloat, kText, kBlob, kNull };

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
  void BindDouble(int index, double value);
  void BindNull(int index);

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
  double ColumnDouble(int column) const;
  SqlColumnType ColumnType(int column) const;
  bool ColumnIsNull(int column) const { return ColumnType(column) == SqlColumnType::kNull; }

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

  struct OpenOptions {
    // Make the file when it is absent (else opening it fails).
    bool create = true;
    // How long a statement waits for a lock another connection holds.
    int busy_timeout_ms = 2000;
  };
  // Opens (making when absent) the file at `path`; false with `error()` set when it cannot, or
  // when the file is no database (read at once, not at the first statement).
  bool Open(const base::FilePath& path) { return Open(path, OpenOptions()); }
  bool Open(const base::FilePath& path, const OpenOptions& options);
  // Opens a database of its own in memory, gone when it closes.
  bool OpenInMemory();
  void Close();
  bool is_open() const { return db_ != nullptr; }
  // Why the last open, statement or step failed.
  std::string error() const;
  // Whether the last statement or step failed because another connection held the file locked.
  bool busy() const;

  // Runs one or more statements without results.
  bool Execute(const char* sql);
  SqlStatement Prepare(const char* sql);
  SqlStatement Prepare(const std::string& sql) { return Prepare(sql.c_str()); }
  bool BeginTransaction() { return Execute("BEGIN"); }
  bool CommitTransaction() { return Execute("COMMIT"); }
  bool RollbackTransaction() { return Execute("ROLLBACK"); }
  // Whether a transaction (or a savepoint outside one) is open.
  bool InTransaction() const;

  // Savepoints nest within a transaction or stand for one; `name` is a plain identifier (letters,
  // digits and '_', not starting with a digit), refused otherwise.
  bool Savepoint(std::string_view name);
  bool ReleaseSavepoint(std::string_view name);
  // Undoes what came after the savepoint and releases it.
  bool RollbackToSavepoint(std::string_view name);

  // What the database's pages in use hold (its free pages left out), or nothing on failure.
  std::optional<int64_t> UsedBytes();

 private:
  bool OpenAt(const char* path, int flags, int busy_timeout_ms);
  void RecordError();
  bool RunSavepointStatement(const char* verb, std::string_view name, const char* suffix);

  sqlite3* db_ = nullptr;
  std::string error_;
  int error_code_ = 0;
};

}  // namespace net

#endif  // BRONTILE_NET_BASE_SQL_DATABASE_H_
