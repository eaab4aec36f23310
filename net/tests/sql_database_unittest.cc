// The SQLite layer over real files and databases in memory: what each kind of value binds and
// reads back as, savepoints, files that are no database, a file another connection holds locked,
// and the measure of what a database holds.
#include "net/base/sql_database.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace net {
namespace {

class SqlDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SqlDatabase::Available()) GTEST_SKIP() << "libsqlite3 is not installed";
    // The process id and the test name keep tests that run side by side out of one another's
    // files; leftovers under the same name are cleared first.
    dir_ = std::filesystem::temp_directory_path() /
           ("net-sql-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  base::FilePath File(const std::string& name) const { return base::FilePath((dir_ / name).string()); }

  std::filesystem::path dir_;
};

// Gives -1 when the query fails, so a missing table is not mistaken for an empty one. The table
// name is joined into the SQL because SQLite binds values, not names.
int64_t Count(SqlDatabase& db, const char* table) {
  SqlStatement statement = db.Prepare(std::string("SELECT COUNT(*) FROM ") + table);
  return statement.Step() ? statement.ColumnInt64(0) : -1;
}

TEST_F(SqlDatabaseTest, EveryKindOfValueReadsBackAsItWasBound) {
  SqlDatabase db;
  ASSERT_TRUE(db.OpenInMemory()) << db.error();
  // Column v has no declared type, so SQLite stores what it is given without converting it; a
  // typed column could turn one kind into another.
  ASSERT_TRUE(db.Execute("CREATE TABLE t (n INTEGER PRIMARY KEY, v)"));
  // The explicit length keeps the leading zero byte from ending the string, and \xff is not valid
  // UTF-8, so the blob cannot pass for text.
  const std::string bytes("\0\1\xff", 3);
  struct Case {
    const char* name;
    void (*bind)(SqlStatement&, const std::string&);
    SqlColumnType type;
  } cases[] = {
      {"integer", [](SqlStatement& s, const std::string&) { s.BindInt64(1, -(int64_t{1} << 60)); }, SqlColumnType::kInteger},
      {"double", [](SqlStatement& s, const std::string&) { s.BindDouble(1, 0.25); }, SqlColumnType::kFloat},
      {"text", [](SqlStatement& s, const std::string&) { s.BindText(1, "h\xc3\xa9"); }, SqlColumnType::kText},
      {"blob", [](SqlStatement& s, const std::string& b) { s.BindBlob(1, b); }, SqlColumnType::kBlob},
      {"empty blob", [](SqlStatement& s, const std::string&) { s.BindBlob(1, ""); }, SqlColumnType::kBlob},
      {"null", [](SqlStatement& s, const std::string&) { s.BindNull(1); }, SqlColumnType::kNull},
  };
  // Parameters are numbered from 0 here, unlike in SQLite's own interface: 0 is n and 1 is v.
  SqlStatement insert = db.Prepare("INSERT INTO t (n, v) VALUES (?, ?)");
  int row = 0;
  for (const Case& c : cases) {
    // SQLite refuses new values for a statement that has been stepped and not reset, so the reset
    // comes before the binds.
    insert.Reset(true);
    insert.BindInt(0, row++);
    c.bind(insert, bytes);
    ASSERT_TRUE(insert.Run()) << c.name << ": " << db.error();
  }
  SqlStatement select = db.Prepare("SELECT v FROM t ORDER BY n");
  for (const Case& c : cases) {
    ASSERT_TRUE(select.Step()) << c.name;
    EXPECT_EQ(select.ColumnType(0), c.type) << c.name;
    EXPECT_EQ(select.ColumnIsNull(0), c.type == SqlColumnType::kNull) << c.name;
  }
  EXPECT_FALSE(select.Step());
  // Step returns false at the end and on failure alike; Finished tells the two apart.
  EXPECT_TRUE(select.Finished());
  // A second pass reads the values. In SQLite fetching a value can convert it, after which its
  // type is no longer reliable, so the types were checked first.
  select.Reset(false);
  ASSERT_TRUE(select.Step());
  EXPECT_EQ(select.ColumnInt64(0), -(int64_t{1} << 60));
  ASSERT_TRUE(select.Step());
  EXPECT_EQ(select.ColumnDouble(0), 0.25);
  ASSERT_TRUE(select.Step());
  EXPECT_EQ(select.ColumnText(0), "h\xc3\xa9");
  ASSERT_TRUE(select.Step());
  EXPECT_EQ(select.ColumnBlob(0), bytes);
}

TEST_F(SqlDatabaseTest, DatabasesInMemoryAreEachTheirOwnAndGoWhenClosed) {
  SqlDatabase first, second;
  ASSERT_TRUE(first.OpenInMemory());
  ASSERT_TRUE(second.OpenInMemory());
  ASSERT_TRUE(first.Execute("CREATE TABLE t (v); INSERT INTO t VALUES (1)"));
  EXPECT_FALSE(second.Execute("SELECT * FROM t"));
  EXPECT_NE(second.error().find("no such table"), std::string::npos) << second.error();
  first.Close();
  ASSERT_TRUE(first.OpenInMemory());
  // Closing discarded the contents: reopening gives a new database without t.
  EXPECT_FALSE(first.Execute("SELECT * FROM t"));
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// A database closed while a statement of it still stands is freed once that statement goes (the
// address sanitizer's leak check sees the connection otherwise), and its file opens again at once.
TEST_F(SqlDatabaseTest, ADatabaseClosedUnderAStandingStatementGoesWithIt) {
  SqlDatabase db;
  ASSERT_TRUE(db.Open(File("standing.sqlite")));
  ASSERT_TRUE(db.Execute("CREATE TABLE t (v); INSERT INTO t VALUES (1), (2)"));
  {
    SqlStatement rows = db.Prepare("SELECT v FROM t");
    // One of two rows has been read, so the statement is still active when the database closes.
    ASSERT_TRUE(rows.Step());
    db.Close();
    EXPECT_FALSE(db.Execute("SELECT 1"));
  }
  ASSERT_TRUE(db.Open(File("standing.sqlite")));
  EXPECT_EQ(Count(db, "t"), 2);
}

TEST_F(SqlDatabaseTest, SavepointsUndoOnlyWhatFollowedThem) {
  SqlDatabase db;
  ASSERT_TRUE(db.Open(File("s.sqlite")));
  ASSERT_TRUE(db.Execute("CREATE TABLE t (v)"));
  EXPECT_FALSE(db.InTransaction());
  ASSERT_TRUE(db.BeginTransaction());
  EXPECT_TRUE(db.InTransaction());
  ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (1)"));
  ASSERT_TRUE(db.Savepoint("request"));
  ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (2)"));
  ASSERT_TRUE(db.Savepoint("inner_2"));
  ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (3)"));
  ASSERT_TRUE(db.ReleaseSavepoint("inner_2"));
  // Releasing inner_2 merged it into request, so this undoes 2 and 3 and leaves 1. The savepoint
  // is removed as well, where SQLite's plain ROLLBACK TO would keep it; the transaction stays
  // open.
  ASSERT_TRUE(db.RollbackToSavepoint("request"));
  EXPECT_EQ(Count(db, "t"), 1);
  EXPECT_TRUE(db.InTransaction());
  // Released, a savepoint is gone: it can be neither released nor rolled back to again.
  EXPECT_FALSE(db.ReleaseSavepoint("request"));
  ASSERT_TRUE(db.CommitTransaction());
  // Outside a transaction a savepoint stands for one.
  ASSERT_TRUE(db.Savepoint("alone"));
  EXPECT_TRUE(db.InTransaction());
  ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (4)"));
  // Releasing the outermost savepoint commits. Reopening the file below confirms it, with the rows
  // 1 and 4.
  ASSERT_TRUE(db.ReleaseSavepoint("alone"));
  EXPECT_FALSE(db.InTransaction());
  db.Close();
  ASSERT_TRUE(db.Open(File("s.sqlite")));
  EXPECT_EQ(Count(db, "t"), 2);
  // Names that are no plain identifier never reach SQL.
  for (const char* name : {"", "2nd", "a b", "x; DROP TABLE t", "a\"b"}) {
    EXPECT_FALSE(db.Savepoint(name)) << name;
    // A savepoint that had reached SQLite would have opened a transaction.
    EXPECT_FALSE(db.InTransaction()) << name;
  }
  EXPECT_EQ(Count(db, "t"), 2);
}

TEST_F(SqlDatabaseTest, AFileThatIsNoDatabaseFailsToOpenAndStaysAsItWas) {
  const std::string garbage(5000, 'x');
  // The temporary stream is closed at the end of the statement, so the bytes are written out
  // before the file is opened as a database.
  std::ofstream(dir_ / "garbage.sqlite", std::ios::binary) << garbage;
  // A database's header with its pages cut off short and scribbled on.
  {
    SqlDatabase made;
    ASSERT_TRUE(made.Open(File("cut.sqlite")));
    ASSERT_TRUE(made.Execute("CREATE TABLE t (v); INSERT INTO t VALUES (randomblob(20000))"));
  }
  // The header of an SQLite file is 100 bytes long, so no table data is left.
  std::filesystem::resize_file(dir_ / "cut.sqlite", 100);
  {
    // Opening for input as well keeps the contents; output alone would truncate the file.
    std::fstream cut(dir_ / "cut.sqlite", std::ios::in | std::ios::out | std::ios::binary);
    // Offset 16 is where the header holds the page size.
    cut.seekp(16);
    cut << "\x7f\x7f\x7f\x7f";
  }
  for (const char* name : {"garbage.sqlite", "cut.sqlite"}) {
    SqlDatabase db;
    // SQLite puts off reading a file until its first use, so Open has to touch the contents to
    // notice the damage.
    EXPECT_FALSE(db.Open(File(name))) << name;
    EXPECT_FALSE(db.is_open()) << name;
    EXPECT_FALSE(db.error().empty()) << name;
    EXPECT_FALSE(db.Execute("SELECT 1")) << name;
    EXPECT_FALSE(db.Prepare("SELECT 1").is_valid()) << name;
  }
  std::ifstream in(dir_ / "garbage.sqlite", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
  // Not made when absent, when asked so.
  SqlDatabase db;
  EXPECT_FALSE(db.Open(File("absent.sqlite"), {.create = false}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent.sqlite"));
}

TEST_F(SqlDatabaseTest, AFileLockedByAnotherConnectionAnswersBusy) {
  SqlDatabase holder, other;
  ASSERT_TRUE(holder.Open(File("locked.sqlite")));
  ASSERT_TRUE(holder.Execute("CREATE TABLE t (v)"));
  // The 1 ms timeout makes this connection give up almost at once instead of waiting for the lock.
  ASSERT_TRUE(other.Open(File("locked.sqlite"), {.create = false, .busy_timeout_ms = 1}));
  ASSERT_TRUE(holder.Execute("BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)"));
  EXPECT_FALSE(other.Execute("INSERT INTO t VALUES (2)"));
  EXPECT_TRUE(other.busy()) << other.error();
  SqlStatement read = other.Prepare("SELECT COUNT(*) FROM t");
  // Preparing may already need the locked file to read the schema, so an invalid statement is
  // accepted too. If it is valid, the failure shows in Step, and Finished stays false because the
  // rows were not exhausted.
  if (read.is_valid()) {
    EXPECT_FALSE(read.Step());
    EXPECT_FALSE(read.Finished());
    EXPECT_TRUE(other.busy()) << other.error();
  }
  ASSERT_TRUE(holder.CommitTransaction());
  EXPECT_TRUE(other.Execute("INSERT INTO t VALUES (2)")) << other.error();
  EXPECT_FALSE(other.busy());
  EXPECT_EQ(Count(other, "t"), 2);
  // A failure of another kind is not busy.
  EXPECT_FALSE(other.Execute("INSERT INTO missing VALUES (1)"));
  EXPECT_FALSE(other.busy());
}

TEST_F(SqlDatabaseTest, UsedBytesFollowWhatTheDatabaseHolds) {
  SqlDatabase db;
  ASSERT_TRUE(db.OpenInMemory());
  ASSERT_TRUE(db.Execute("CREATE TABLE t (v BLOB)"));
  // A failed measurement becomes -1 and is caught by the next check.
  const int64_t empty = db.UsedBytes().value_or(-1);
  ASSERT_GT(empty, 0);
  ASSERT_TRUE(db.BeginTransaction());
  ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (zeroblob(200000))"));
  // What a transaction added counts before it commits.
  const int64_t full = db.UsedBytes().value_or(-1);
  EXPECT_GE(full, 200000);
  ASSERT_TRUE(db.RollbackTransaction());
  EXPECT_EQ(db.UsedBytes(), empty);
  ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (zeroblob(200000))"));
  EXPECT_GE(db.UsedBytes().value_or(-1), 200000);
  // Pages freed by a deletion are not counted.
  ASSERT_TRUE(db.Execute("DELETE FROM t"));
  // Emptying the table need not bring the figure back to its exact starting value, so some room is
  // left above it.
  EXPECT_LT(db.UsedBytes().value_or(-1), empty + 8192);
  db.Close();
  EXPECT_FALSE(db.UsedBytes());
}

}  // namespace
}  // namespace net
