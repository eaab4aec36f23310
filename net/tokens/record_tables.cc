/*
 * Runs the SQL behind the record tables. The manager is initialised once with a database, creates
 * the tables, and from then on passes that database to tasks posted to its sequence. The keyed
 * tables hold only their name and statement texts, and borrow the database for the length of each
 * call.
 */
#include "net/tokens/record_tables.h"

namespace net {

RecordTableManager::RecordTableManager(std::shared_ptr<base::SequencedTaskRunner> database_runner)
    : database_runner_(std::move(database_runner)) {}

RecordTableManager::~RecordTableManager() = default;

bool RecordTableManager::Initialize(std::unique_ptr<SqlDatabase> database, const std::vector<std::string>& table_names,
                                    int schema_version) {
  database_ = std::move(database);
  // Having no database counts as success; tasks posted later find none and do nothing.
  if (!database_) return true;
  bool ok = database_->Execute("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value INTEGER)");
  for (const std::string& name : table_names) {
    // SQL cannot bind a table name as a parameter, so it is joined into the text and must be a
    // plain identifier.
    const std::string create =
        "CREATE TABLE IF NOT EXISTS " + name + " (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)";
    // After the first failure the remaining tables are not tried.
    ok = ok && database_->Execute(create.c_str());
  }
  if (ok) {
    // Replacing on the primary key keeps a single version row however often the database is
    // opened.
    SqlStatement version = database_->Prepare("INSERT OR REPLACE INTO meta (key, value) VALUES ('version', ?)");
    version.BindInt(0, schema_version);
    ok = version.Run();
  }
  if (!ok) {
    LOG(ERROR) << "Record tables cannot be made: " << database_->error();
    database_.reset();
  }
  return ok;
}

void RecordTableManager::RunOnDatabaseSequence(const base::SourceLocation& from,
                                               base::BoundCallback<void(SqlDatabase*)> task) {
  database_runner_->PostTask(
      from, base::BindOnce(
                [](std::shared_ptr<RecordTableManager> manager, base::BoundCallback<void(SqlDatabase*)> task) {
                  // Tested when the task runs, not when it is posted, so a task queued ahead of
                  // Initialize still gets the database.
                  if (manager->database_) std::move(task).Run(manager->database_.get());
                },
                shared_from_this(), std::move(task)));
}

// The texts are built from the member, not the parameter, which has already been moved from.
KeyedRecordTable::KeyedRecordTable(std::string name)
    : name_(std::move(name)),
      select_all_("SELECT key, value FROM " + name_ + " ORDER BY key"),
      insert_or_replace_("INSERT OR REPLACE INTO " + name_ + " (key, value) VALUES (?, ?)"),
      delete_by_key_("DELETE FROM " + name_ + " WHERE key = ?"),
      delete_all_("DELETE FROM " + name_) {}

std::vector<std::pair<std::string, std::string>> KeyedRecordTable::LoadAll(SqlDatabase* database) const {
  std::vector<std::pair<std::string, std::string>> rows;
  SqlStatement statement = database->Prepare(select_all_.c_str());
  while (statement.Step()) rows.emplace_back(statement.ColumnText(0), statement.ColumnBlob(1));
  return rows;
}

// A row with the same key is replaced. A failure is logged and returned, and the caller decides
// whether to go on.
bool KeyedRecordTable::WriteOne(const std::string& key, const std::string& bytes, SqlDatabase* database) const {
  SqlStatement statement = database->Prepare(insert_or_replace_.c_str());
  statement.BindText(0, key);
  statement.BindBlob(1, bytes);
  if (statement.Run()) return true;
  LOG(ERROR) << "Writing to table " << name_ << " failed: " << database->error();
  return false;
}

void KeyedRecordTable::DeleteKeys(const std::vector<std::string>& keys, SqlDatabase* database) const {
  if (keys.empty()) return;
  SqlStatement statement = database->Prepare(delete_by_key_.c_str());
  // One prepared statement serves all keys and is reset after each so that it can be bound again.
  // A key that fails is logged and the rest are still deleted.
  for (const std::string& key : keys) {
    statement.BindText(0, key);
    if (!statement.Run()) LOG(ERROR) << "Deleting from table " << name_ << " failed: " << database->error();
    statement.Reset(true);
  }
}

void KeyedRecordTable::DeleteAll(SqlDatabase* database) const {
  SqlStatement statement = database->Prepare(delete_all_.c_str());
  statement.Run();
}

}  // namespace net
