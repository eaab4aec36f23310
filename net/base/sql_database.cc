/*
 * Wraps SQLite behind a table of functions looked up in the shared library at run time, so that a
 * machine without the library gets a failed open. Opening loads the table first; connections and
 * the statements prepared on them then call through it. A statement with no handle accepts every
 * call: binds do nothing, steps fail and reads give empty values. Failures to open, execute or
 * prepare are copied, so they can still be read once the handle is closed.
 */
#include "net/base/sql_database.h"

#include <sqlite3.h>

#include <utility>

#include "base/native_library.h"

namespace net {

namespace {

constexpr char kSqliteLibrary[] = "libsqlite3.so.0";

// The types come from sqlite3.h through decltype, which names the functions without using them, so
// nothing here needs linking against the library.
struct SqliteFunctions {
  decltype(&::sqlite3_bind_blob) bind_blob;
  decltype(&::sqlite3_bind_double) bind_double;
  decltype(&::sqlite3_bind_int64) bind_int64;
  decltype(&::sqlite3_bind_null) bind_null;
  decltype(&::sqlite3_bind_text) bind_text;
  decltype(&::sqlite3_busy_timeout) busy_timeout;
  decltype(&::sqlite3_clear_bindings) clear_bindings;
  decltype(&::sqlite3_close_v2) close;
  decltype(&::sqlite3_column_blob) column_blob;
  decltype(&::sqlite3_column_bytes) column_bytes;
  decltype(&::sqlite3_column_double) column_double;
  decltype(&::sqlite3_column_int64) column_int64;
  decltype(&::sqlite3_column_text) column_text;
  decltype(&::sqlite3_column_type) column_type;
  decltype(&::sqlite3_errcode) errcode;
  decltype(&::sqlite3_errmsg) errmsg;
  decltype(&::sqlite3_exec) exec;
  decltype(&::sqlite3_finalize) finalize;
  decltype(&::sqlite3_get_autocommit) get_autocommit;
  decltype(&::sqlite3_open_v2) open_v2;
  decltype(&::sqlite3_prepare_v2) prepare_v2;
  decltype(&::sqlite3_reset) reset;
  decltype(&::sqlite3_step) step;
};

// The static loads once, on the first call, and keeps the answer, a null one included: a failed
// load is not tried again.
const SqliteFunctions* LoadSqlite() {
  static const SqliteFunctions* const functions = base::LoadNativeLibraryTable<SqliteFunctions>(
      kSqliteLibrary, "Stores are kept in memory only", [](SqliteFunctions& f, auto bind) {
        bind(f.bind_blob, "sqlite3_bind_blob");
        bind(f.bind_double, "sqlite3_bind_double");
        bind(f.bind_int64, "sqlite3_bind_int64");
        bind(f.bind_null, "sqlite3_bind_null");
        bind(f.bind_text, "sqlite3_bind_text");
        bind(f.busy_timeout, "sqlite3_busy_timeout");
        bind(f.clear_bindings, "sqlite3_clear_bindings");
        bind(f.close, "sqlite3_close_v2");
        bind(f.column_blob, "sqlite3_column_blob");
        bind(f.column_bytes, "sqlite3_column_bytes");
        bind(f.column_double, "sqlite3_column_double");
        bind(f.column_int64, "sqlite3_column_int64");
        bind(f.column_text, "sqlite3_column_text");
        bind(f.column_type, "sqlite3_column_type");
        bind(f.errcode, "sqlite3_errcode");
        bind(f.errmsg, "sqlite3_errmsg");
        bind(f.exec, "sqlite3_exec");
        bind(f.finalize, "sqlite3_finalize");
        bind(f.get_autocommit, "sqlite3_get_autocommit");
        bind(f.open_v2, "sqlite3_open_v2");
        bind(f.prepare_v2, "sqlite3_prepare_v2");
        bind(f.reset, "sqlite3_reset");
        bind(f.step, "sqlite3_step");
      });
  return functions;
}

// Only where a database or statement exists, which LoadSqlite() answered first.
const SqliteFunctions& Sqlite() { return *LoadSqlite(); }

}  // namespace

SqlStatement::SqlStatement(SqlStatement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)), last_result_(other.last_result_) {}

SqlStatement& SqlStatement::operator=(SqlStatement&& other) noexcept {
  // Without this test a self-move would finalize the handle and then keep it.
  if (this != &other) {
    if (statement_) Sqlite().finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
    last_result_ = other.last_result_;
  }
  return *this;
}

SqlStatement::~SqlStatement() {
  if (statement_) Sqlite().finalize(statement_);
}

// Indexes count from 0 here and from 1 in SQLite. SQLITE_TRANSIENT makes SQLite copy the bytes
// before returning, so the view need not outlive the call.
void SqlStatement::BindText(int index, std::string_view text) {
  if (statement_)
    Sqlite().bind_text(statement_, index + 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void SqlStatement::BindBlob(int index, std::string_view bytes) {
  // A zero-length blob, not NULL, for empty bytes.
  static const char kEmpty = 0;
  if (statement_)
    Sqlite().bind_blob(statement_, index + 1, bytes.empty() ? &kEmpty : bytes.data(), static_cast<int>(bytes.size()),
                       SQLITE_TRANSIENT);
}

void SqlStatement::BindInt64(int index, int64_t value) {
  if (statement_) Sqlite().bind_int64(statement_, index + 1, value);
}

void SqlStatement::BindDouble(int index, double value) {
  if (statement_) Sqlite().bind_double(statement_, index + 1, value);
}

void SqlStatement::BindNull(int index) {
  if (statement_) Sqlite().bind_null(statement_, index + 1);
}

// False means either the end of the rows or an error; Finished tells them apart by the result kept
// here.
bool SqlStatement::Step() {
  if (!statement_) return false;
  last_result_ = Sqlite().step(statement_);
  return last_result_ == SQLITE_ROW;
}

bool SqlStatement::Finished() const { return statement_ && last_result_ == SQLITE_DONE; }

// Steps past any rows to the end. The result stays local, so Finished still answers for the last
// Step.
bool SqlStatement::Run() {
  if (!statement_) return false;
  int result;
  while ((result = Sqlite().step(statement_)) == SQLITE_ROW) {
  }
  return result == SQLITE_DONE;
}

// SQLite keeps bound values over a reset, so a statement can run again with only some rebound;
// clearing sets them all to NULL.
void SqlStatement::Reset(bool clear_bindings) {
  if (!statement_) return;
  Sqlite().reset(statement_);
  if (clear_bindings) Sqlite().clear_bindings(statement_);
}

std::string SqlStatement::ColumnText(int column) const {
  if (!statement_) return {};
  // The text call comes first because it may convert the value, and the byte count must be that of
  // the converted text. Using the count keeps embedded NULs.
  const auto* text = reinterpret_cast<const char*>(Sqlite().column_text(statement_, column));
  return text ? std::string(text, static_cast<size_t>(Sqlite().column_bytes(statement_, column))) : std::string();
}

std::string SqlStatement::ColumnBlob(int column) const {
  if (!statement_) return {};
  const auto* bytes = static_cast<const char*>(Sqlite().column_blob(statement_, column));
  // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both read as an
  // empty string; ColumnType tells them apart.
  return bytes ? std::string(bytes, static_cast<size_t>(Sqlite().column_bytes(statement_, column))) : std::string();
}

int64_t SqlStatement::ColumnInt64(int column) const {
  return statement_ ? Sqlite().column_int64(statement_, column) : 0;
}

double SqlStatement::ColumnDouble(int column) const {
  return statement_ ? Sqlite().column_double(statement_, column) : 0;
}

SqlColumnType SqlStatement::ColumnType(int column) const {
  if (!statement_) return SqlColumnType::kNull;
  switch (Sqlite().column_type(statement_, column)) {
    case SQLITE_INTEGER:
      return SqlColumnType::kInteger;
    case SQLITE_FLOAT:
      return SqlColumnType::kFloat;
    case SQLITE_TEXT:
      return SqlColumnType::kText;
    case SQLITE_BLOB:
      return SqlColumnType::kBlob;
    default:
      return SqlColumnType::kNull;
  }
}

bool SqlDatabase::Available() { return LoadSqlite() != nullptr; }

bool SqlDatabase::Open(const base::FilePath& path, const OpenOptions& options) {
  return OpenAt(path.value().c_str(), SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0),
                options.busy_timeout_ms);
}

bool SqlDatabase::OpenInMemory() { return OpenAt(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 0); }

bool SqlDatabase::OpenAt(const char* path, int flags, int busy_timeout_ms) {
  Close();
  error_code_ = 0;
  if (!Available()) {
    error_ = "libsqlite3 cannot be loaded";
    error_code_ = SQLITE_CANTOPEN;
    return false;
  }
  if (Sqlite().open_v2(path, &db_, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still leaves a handle, which holds the reason and has to be closed.
    // The message is copied before Close releases it; a null handle means there was no memory for
    // one.
    error_ = db_ ? Sqlite().errmsg(db_) : "out of memory";
    // The low byte is the primary code: an extended 261 becomes 5, SQLITE_BUSY, the form busy()
    // compares with.
    error_code_ = db_ ? Sqlite().errcode(db_) & 0xff : SQLITE_NOMEM;
    Close();
    return false;
  }
  // Set before the first read below, so that read also waits for another connection's lock.
  if (busy_timeout_ms > 0) Sqlite().busy_timeout(db_, busy_timeout_ms);
  // A file that is not a database opens lazily; the first read shows it.
  if (!Execute("SELECT count(*) FROM sqlite_master")) {
    Close();
    return false;
  }
  error_.clear();
  return true;
}

void SqlDatabase::Close() {
  // A statement still standing keeps the connection until it is finalized (a plain close would
  // refuse, and the connection would never be freed).
  if (db_) Sqlite().close(db_);
  db_ = nullptr;
}

std::string SqlDatabase::error() const { return db_ ? std::string(Sqlite().errmsg(db_)) : error_; }

// After a failed open the handle is gone; the stored code still shows whether a lock was the
// cause.
bool SqlDatabase::busy() const {
  const int code = db_ ? Sqlite().errcode(db_) & 0xff : error_code_;
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

// Autocommit is off inside a transaction, including one begun by an outermost savepoint.
bool SqlDatabase::InTransaction() const { return db_ && Sqlite().get_autocommit(db_) == 0; }

void SqlDatabase::RecordError() {
  error_ = db_ ? Sqlite().errmsg(db_) : "no database";
  error_code_ = db_ ? Sqlite().errcode(db_) & 0xff : SQLITE_MISUSE;
}

bool SqlDatabase::RunSavepointStatement(const char* verb, std::string_view name, const char* suffix) {
  // SQLite cannot bind an identifier as a parameter, so the name goes into the SQL text and is
  // held to ASCII letters, digits and underscores: "step_1" passes, "1step" and an empty name do
  // not.
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name)
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  if (!plain) {
    error_ = "a savepoint name is a plain identifier";
    error_code_ = SQLITE_MISUSE;
    return false;
  }
  const std::string sql = std::string(verb) + " " + std::string(name) + suffix;
  return Execute(sql.c_str());
}

bool SqlDatabase::Savepoint(std::string_view name) { return RunSavepointStatement("SAVEPOINT", name, ""); }

bool SqlDatabase::ReleaseSavepoint(std::string_view name) { return RunSavepointStatement("RELEASE", name, ""); }

bool SqlDatabase::RollbackToSavepoint(std::string_view name) {
  // ROLLBACK TO undoes the changes but leaves the savepoint standing; the release removes it, and
  // is skipped when the rollback fails.
  return RunSavepointStatement("ROLLBACK TO", name, "") && RunSavepointStatement("RELEASE", name, "");
}

std::optional<int64_t> SqlDatabase::UsedBytes() {
  int64_t values[3] = {0, 0, 0};
  const char* const pragmas[3] = {"PRAGMA page_count", "PRAGMA freelist_count", "PRAGMA page_size"};
  for (int i = 0; i < 3; ++i) {
    SqlStatement statement = Prepare(pragmas[i]);
    if (!statement.Step()) return std::nullopt;
    values[i] = statement.ColumnInt64(0);
  }
  return (values[0] - values[1]) * values[2];
}

// No callback is passed, so rows are discarded. The text may hold several statements; the first
// failure stops the rest.
bool SqlDatabase::Execute(const char* sql) {
  if (!db_) {
    error_ = "no database";
    return false;
  }
  if (Sqlite().exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  RecordError();
  return false;
}

SqlStatement SqlDatabase::Prepare(const char* sql) {
  if (!db_) {
    error_ = "no database";
    return SqlStatement();
  }
  sqlite3_stmt* statement = nullptr;
  // The -1 reads the SQL up to its NUL. Only the first statement in the text is compiled; the null
  // tail pointer drops word of any that follow.
  if (Sqlite().prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
    RecordError();
    return SqlStatement();
  }
  return SqlStatement(statement);
}

}  // namespace net
