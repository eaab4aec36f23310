/*
 * Serves IndexedDB requests from documents, keeping one SQLite database per origin with tables
 * shared by all databases of that origin. A document's receiver decodes a message and hands it to
 * `Request`, which checks it, then either answers it, queues an open or a deletion for
 * `RunPending`, or creates or finds a transaction. `Pump` starts transactions as `CanStart`
 * permits and drains their waiting requests through `Execute`, and `Finish` ends them. As one
 * SQLite connection serves the whole origin, at most one writing transaction runs in it, recorded
 * in `writer`. Starting, finishing or closing something can unblock other work, so the entry
 * points end by pumping or running the pending list again.
 */
#include "engine/browser/indexed_db.h"

#include <cmath>
#include <filesystem>
#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/context_storage.h"
#include "engine/browser/storage_names.h"
#include "engine/browser/storage_partition.h"
#include "net/base/sql_database.h"

namespace engine {
namespace {

// Only the address matters, as the key under which a context holds its storage; the value is not
// read.
const char kIndexedDbKey = 0;

// The largest number a key generator hands out.
constexpr double kMaxGeneratedKey = 9007199254740992.0;  // 2^53
// The longest name or key path a schema keeps.
constexpr size_t kMaxSchemaText = 64 * 1024;

// Keys are blobs, which SQLite compares byte by byte, so ranges, ordering and cursors rely on the
// encoded form of a key sorting as the keys themselves do. WITHOUT ROWID stores records and index
// entries in primary key order, so a range scan within one store or index reads neighbouring rows.
// The extra index on (db, store, primary_key) serves the removal of a record's index entries,
// where the index key is not known.
constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS databases (id INTEGER PRIMARY KEY, name TEXT UNIQUE NOT NULL,"
    " version REAL NOT NULL);"
    "CREATE TABLE IF NOT EXISTS stores (db INTEGER NOT NULL, id INTEGER NOT NULL, name TEXT NOT NULL,"
    " key_path TEXT NOT NULL, auto_increment INTEGER NOT NULL, next_key REAL NOT NULL, PRIMARY KEY (db, id));"
    "CREATE TABLE IF NOT EXISTS indexes (db INTEGER NOT NULL, store INTEGER NOT NULL, id INTEGER NOT NULL,"
    " name TEXT NOT NULL, key_path TEXT NOT NULL, is_unique INTEGER NOT NULL, multi_entry INTEGER NOT NULL,"
    " PRIMARY KEY (db, store, id));"
    "CREATE TABLE IF NOT EXISTS records (db INTEGER NOT NULL, store INTEGER NOT NULL, key BLOB NOT NULL,"
    " value BLOB NOT NULL, PRIMARY KEY (db, store, key)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS index_keys (db INTEGER NOT NULL, store INTEGER NOT NULL, idx INTEGER NOT NULL,"
    " key BLOB NOT NULL, primary_key BLOB NOT NULL, PRIMARY KEY (db, store, idx, key, primary_key)) WITHOUT ROWID;"
    "CREATE INDEX IF NOT EXISTS index_keys_by_record ON index_keys (db, store, primary_key);";

// A value bound to a statement's parameter.
struct Bound {
  // `kind` decides which one of the fields is read when binding; text and blob share `bytes`.
  enum Kind { kNull, kInteger, kReal, kText, kBlob } kind = kNull;
  int64_t integer = 0;
  double real = 0;
  std::string bytes;
  static Bound Integer(int64_t value) { return {kInteger, value, 0, {}}; }
  static Bound Real(double value) { return {kReal, 0, value, {}}; }
  static Bound Text(std::string value) { return {kText, 0, 0, std::move(value)}; }
  static Bound Blob(std::string value) { return {kBlob, 0, 0, std::move(value)}; }
};

// A failed request: the error's name and message, as the page sees them.
struct Failure {
  std::string name;
  std::string message;
};

}  // namespace

// One origin's open SQLite database.
class IndexedDbStorage::Database {
 public:
  // A view of the statement's current row. It holds a reference, so it must not outlive the
  // callback it is passed to; columns count from 0 in the order of the SELECT.
  struct Row {
    const net::SqlStatement& statement;
    int64_t Integer(int column) const { return statement.ColumnInt64(column); }
    double Real(int column) const { return statement.ColumnDouble(column); }
    bool IsNull(int column) const { return statement.ColumnIsNull(column); }
    std::string Bytes(int column) const { return statement.ColumnBlob(column); }
  };

  // In memory for an empty `file`; null (with the reason logged) when it cannot be used, a file
  // that is no database among them.
  static std::unique_ptr<Database> Open(const base::FilePath& file) {
    // Without a usable SQLite each open fails here, and `OriginFor` turns the null into an error
    // for the page.
    if (!net::SqlDatabase::Available()) return nullptr;
    auto db = std::unique_ptr<Database>(new Database());
    bool opened;
    if (file.empty()) {
      opened = db->db_.OpenInMemory();
    } else {
      std::error_code error;
      // The error code is there to avoid an exception. A directory that could not be made shows up
      // as a failing open just below, which is where it is reported.
      std::filesystem::create_directories(std::filesystem::path(file.value()).parent_path(), error);
      opened = db->db_.Open(file);
    }
    const std::string where = file.empty() ? std::string("in memory") : "at " + file.value();
    if (!opened) {
      LOG(WARNING) << "indexed databases cannot be opened " << where << ": " << db->db_.error();
      return nullptr;
    }
    db->Exec("PRAGMA journal_mode=WAL");
    db->Exec("PRAGMA synchronous=NORMAL");
    // SQLite reads a file lazily, so a successful open does not prove that it is a database.
    // Creating the tables does, and IF NOT EXISTS makes this harmless on a file that already has
    // them.
    if (!db->Exec(kSchema)) {
      LOG(WARNING) << "indexed databases cannot be kept " << where << ": " << db->db_.error();
      return nullptr;
    }
    return db;
  }

  bool Exec(const char* statement) { return db_.Execute(statement); }
  net::SqlDatabase& sql() { return db_; }

  // Runs `query` with `bound` in order; `row` sees each row. False when it failed.
  bool Query(const std::string& query, const std::vector<Bound>& bound,
             const std::function<void(const Row&)>& row = nullptr) {
    // The statement is prepared anew for each call and ends with it, so nothing stays open on the
    // connection when the caller goes on to commit or roll back.
    net::SqlStatement statement = db_.Prepare(query);
    if (!statement.is_valid()) {
      LOG(WARNING) << "indexed database query refused: " << query << ": " << db_.error();
      return false;
    }
    // Parameters are numbered from 0 here and follow the question marks from left to right, so
    // callers must push their values in the order in which the text names them.
    int at = 0;
    for (const Bound& value : bound) {
      switch (value.kind) {
        case Bound::kNull:
          statement.BindNull(at);
          break;
        case Bound::kInteger:
          statement.BindInt64(at, value.integer);
          break;
        case Bound::kReal:
          statement.BindDouble(at, value.real);
          break;
        case Bound::kText:
          statement.BindText(at, value.bytes);
          break;
        case Bound::kBlob:
          statement.BindBlob(at, value.bytes);
          break;
      }
      ++at;
    }
    // Stepping is what runs the statement, so it is needed for an INSERT or DELETE without `row`
    // too.
    while (statement.Step())
      if (row) row(Row{statement});
    // The loop ends both at the last row and on an error; this tells the two apart. After false,
    // `row` may already have seen some rows.
    return statement.Finished();
  }

 private:
  Database() = default;
  net::SqlDatabase db_;
};

namespace {

using Database = IndexedDbStorage::Database;  // NOLINT

// Includes the bounds check, so a request that is too short fails here and `items[at]` may be read
// once this answered true. Infinities and NaN are refused, which the later comparisons and casts
// depend on.
bool IsNumber(const std::vector<IdbItem>& items, size_t at) {
  return at < items.size() && items[at].kind == IdbItem::kNumber && std::isfinite(items[at].number);
}
// An id the renderer gives: a whole number from 1 to 2^53.
bool IsId(const std::vector<IdbItem>& items, size_t at) {
  // The range test comes with the whole number test because callers cast to int64: 1 and 2^53
  // pass, while 0, 2.5 and -1 do not.
  return IsNumber(items, at) && items[at].number >= 1 && items[at].number <= kMaxGeneratedKey &&
         std::floor(items[at].number) == items[at].number;
}
// The size limit applies to names and key paths alike, so a schema entry cannot grow without
// bound.
bool IsText(const std::vector<IdbItem>& items, size_t at) {
  return at < items.size() && items[at].kind == IdbItem::kText && items[at].bytes.size() <= kMaxSchemaText;
}
// Keys are checked when they come in, since the SQL below compares their bytes without looking
// inside them.
bool IsKey(const IdbItem& item) { return item.kind == IdbItem::kBytes && IsValidIdbKey(item.bytes); }
bool IsKeyOrNull(const std::vector<IdbItem>& items, size_t at) {
  return at < items.size() && (items[at].kind == IdbItem::kNull || IsKey(items[at]));
}
// A missing or non-numeric item reads as false. Callers that must tell that from a real 0 check
// with `IsNumber` first.
bool Flag(const std::vector<IdbItem>& items, size_t at) { return IsNumber(items, at) && items[at].number != 0; }

// A key range's conditions on `column`, with what they bind.
struct Range {
  // A bound that is not set leaves that side open-ended; the open flags mean something only beside
  // a bound that is set and then exclude the key itself.
  std::optional<std::string> lower, upper;
  bool lower_open = false, upper_open = false;
};
// A range comes as null, meaning everything, or as [lower, upper, lower open, upper open] with
// null for a side without a bound. On false the caller must drop the request; `range` is filled
// only after all four parts were checked.
bool ReadRange(const std::vector<IdbItem>& items, size_t at, Range* range) {
  if (at >= items.size()) return false;
  if (items[at].kind == IdbItem::kNull) return true;
  if (items[at].kind != IdbItem::kList) return false;
  const std::vector<IdbItem>& parts = items[at].list;
  if (parts.size() != 4 || !IsKeyOrNull(parts, 0) || !IsKeyOrNull(parts, 1) || !IsNumber(parts, 2) ||
      !IsNumber(parts, 3))
    return false;
  if (parts[0].kind == IdbItem::kBytes) range->lower = parts[0].bytes;
  if (parts[1].kind == IdbItem::kBytes) range->upper = parts[1].bytes;
  range->lower_open = Flag(parts, 2);
  range->upper_open = Flag(parts, 3);
  return true;
}
// Adds conditions to a WHERE clause that already has one, as each starts with AND. A lower bound
// with the open flag on column `key` adds " AND key > ?" and pushes one blob. Text and values grow
// together, so the caller must not have question marks still unbound when it calls this.
void AddRange(const Range& range, const std::string& column, std::string* where, std::vector<Bound>* bound) {
  if (range.lower) {
    *where += " AND " + column + (range.lower_open ? " > ?" : " >= ?");
    bound->push_back(Bound::Blob(*range.lower));
  }
  if (range.upper) {
    *where += " AND " + column + (range.upper_open ? " < ?" : " <= ?");
    bound->push_back(Bound::Blob(*range.upper));
  }
}

// Puts the status in front, so a reply is [ok, results...]; a failure is [failed, name, message].
// The renderer can tell them apart by the first item.
std::vector<IdbItem> Ok(std::vector<IdbItem> results = {}) {
  results.insert(results.begin(), IdbItem::Number(kIdbOk));
  return results;
}
std::vector<IdbItem> Failed(const Failure& failure) {
  return {IdbItem::Number(kIdbFailed), IdbItem::Text(failure.name), IdbItem::Text(failure.message)};
}
// Takes the responder by reference and uses it up, so each path through the code has to answer
// once and then leave the request alone.
void Answer(ChannelResponder& responder, const std::vector<IdbItem>& reply) {
  PayloadWriter writer;
  WriteIdbItems(reply, &writer);
  responder.Reply(writer.TakeBytes());
}
const Failure kMalformed{"UnknownError", "The request is malformed."};
const Failure kStorageFailed{"UnknownError", "The database could not be read or written."};

// For the text of error messages: 3 gives "3" and 2.5 gives "2.500000". The bound of 1e15 keeps
// the cast to int64 well within its range.
std::string Number(double value) {
  if (std::floor(value) == value && std::fabs(value) < 1e15) return std::to_string(static_cast<int64_t>(value));
  return std::to_string(value);
}

}  // namespace

const void* IndexedDbStorage::UserDataKey() { return &kIndexedDbKey; }

IndexedDbStorage* IndexedDbStorage::ForContext(BrowserContext* context) {
  return ContextStorage<IndexedDbStorage>(context, &kIndexedDbKey, kStorageIndexedDb);
}

IndexedDbStorage::IndexedDbStorage(base::FilePath directory, uint64_t quota_bytes)
    : directory_(std::move(directory)), quota_bytes_(quota_bytes) {}

IndexedDbStorage::~IndexedDbStorage() {
  // What runs rolls back; the responders of what waits answer empty as they go.
  for (auto& [name, origin] : origins_)
    if (origin.db && origin.writer) origin.db->sql().RollbackTransaction();
}

// An empty directory means nothing is kept on disk. The empty path that results makes
// `Database::Open` use memory, so this one test decides between the two for each origin.
base::FilePath IndexedDbStorage::FileFor(const std::string& origin) const {
  if (directory_.empty()) return {};
  return directory_.Append(StorageOriginDirectoryName(origin)).Append(kIndexedDbFileName);
}

// Opens an origin's database on first use and keeps it. Nothing is recorded when opening fails, so
// the next request tries again instead of finding a half-made origin.
IndexedDbStorage::Origin* IndexedDbStorage::OriginFor(const std::string& origin, std::string* error) {
  auto found = origins_.find(origin);
  if (found != origins_.end()) return &found->second;
  std::unique_ptr<Database> db = Database::Open(FileFor(origin));
  if (!db) {
    *error = "The databases of this origin cannot be opened.";
    return nullptr;
  }
  Origin& made = origins_[origin];
  made.name = origin;
  made.db = std::move(db);
  return &made;
}

// Transaction ids are chosen by the client, so two clients may use the same one; the pair of
// client and id is what identifies a transaction. For the same reason a client cannot reach
// another's transaction by guessing its id.
IndexedDbStorage::Transaction* IndexedDbStorage::FindTransaction(Origin& origin, Client* client, double id) {
  for (auto& transaction : origin.transactions)
    if (transaction->client == client && transaction->id == id) return transaction.get();
  return nullptr;
}

void IndexedDbStorage::Request(Client* client, const std::string& origin_name, const std::vector<IdbItem>& request,
                               ChannelResponder responder) {
  // The operation code is validated before the cast to the enum, and `Execute` reads it again
  // without a check. It can do so because requests reach it, at once or through a transaction's
  // queue, only after passing here.
  if (!IsNumber(request, 0) || request[0].number < 1 || request[0].number > kIdbLastOperation ||
      std::floor(request[0].number) != request[0].number)
    return Answer(responder, Failed(kMalformed));
  // An opaque origin is written as "null". Many unrelated documents share that text, so keeping
  // data under it would mix them.
  if (origin_name.empty() || origin_name == "null")
    return Answer(responder,
                  Failed({"SecurityError", "Access to the Indexed Database API is denied in this context."}));
  const auto operation = static_cast<IdbOperation>(static_cast<int32_t>(request[0].number));
  if (!origins_.contains(origin_name) && operation != IdbOperation::kOpen) {
    // Listing or deleting the databases of an origin that has none makes no file.
    std::error_code missing;
    // These three have an obvious answer for an origin without data: no databases, a deletion
    // whose old version is 0, and an estimate of 0 bytes used.
    const bool listed = operation == IdbOperation::kDatabases || operation == IdbOperation::kDeleteDatabase ||
                        operation == IdbOperation::kEstimate;
    // An in-memory storage has no file to look for, so it goes on and opens an empty database. The
    // same happens when the file exists, since its content is then needed for the answer.
    if (listed && !directory_.empty() && !std::filesystem::exists(FileFor(origin_name).value(), missing)) {
      if (operation == IdbOperation::kEstimate)
        return Answer(responder, Ok({IdbItem::Number(0), IdbItem::Number(static_cast<double>(quota_bytes_))}));
      return Answer(responder, Ok({operation == IdbOperation::kDatabases ? IdbItem::List({}) : IdbItem::Number(0)}));
    }
    // Nothing else runs on an origin that is not open: what comes after its clearing (a commit
    // sent just before) finds nothing, and no new file.
    if (!listed) {
      // Closing a connection that is already gone counts as success, because the state the client
      // wants is reached.
      if (operation == IdbOperation::kClose) return Answer(responder, Ok());
      return Answer(responder, Failed({operation == IdbOperation::kBegin ? "InvalidStateError" : "TransactionInactiveError",
                                       operation == IdbOperation::kBegin ? "The database connection is closing."
                                                                         : "The transaction has finished."}));
    }
  }
  std::string error;
  Origin* origin = OriginFor(origin_name, &error);
  if (!origin) return Answer(responder, Failed({"UnknownError", error}));
  switch (operation) {
    // The request is [open, name, version or null, token, connection id, upgrade transaction id].
    // The client picks both ids in advance, so it can use them as soon as the answer arrives, and
    // the token comes back in a blocked event.
    case IdbOperation::kOpen: {
      if (request.size() != 6 || !IsText(request, 1) || request[1].bytes.size() > kMaxSchemaText ||
          !(request[2].kind == IdbItem::kNull || IsId(request, 2)) || !IsNumber(request, 3) || !IsId(request, 4) ||
          !IsId(request, 5))
        return Answer(responder, Failed(kMalformed));
      // Later requests find a connection by client and id, so an id that is already open would
      // make that lookup ambiguous.
      for (const Connection& connection : origin->connections)
        if (connection.client == client && connection.id == request[4].number)
          return Answer(responder, Failed(kMalformed));
      Pending pending;
      pending.client = client;
      pending.name = request[1].bytes;
      if (request[2].kind == IdbItem::kNumber) pending.version = request[2].number;
      pending.token = request[3].number;
      pending.connection = request[4].number;
      pending.upgrade_transaction = request[5].number;
      pending.responder = std::move(responder);
      // The serial lets a late answer to a version change event find this entry again, or find
      // that it is gone, without holding a pointer into the list.
      pending.serial = next_serial_++;
      origin->pending.push_back(std::move(pending));
      RunPending(*origin);
      return;
    }
    // A deletion goes through the same list as an open, so it keeps its place among the requests
    // for that name. It needs no connection, and its transaction is made by `RunPending`.
    case IdbOperation::kDeleteDatabase: {
      if (request.size() != 3 || !IsText(request, 1) || !IsNumber(request, 2))
        return Answer(responder, Failed(kMalformed));
      Pending pending;
      pending.client = client;
      pending.deletion = true;
      pending.name = request[1].bytes;
      pending.token = request[2].number;
      pending.responder = std::move(responder);
      pending.serial = next_serial_++;
      origin->pending.push_back(std::move(pending));
      RunPending(*origin);
      return;
    }
    case IdbOperation::kClose: {
      if (request.size() != 2 || !IsNumber(request, 1)) return Answer(responder, Failed(kMalformed));
      // Only the connection goes. Transactions begun on it carry their own copies of the database
      // id and name, and run on until they are finished.
      std::erase_if(origin->connections, [&](const Connection& connection) {
        return connection.client == client && connection.id == request[1].number;
      });
      Answer(responder, Ok());
      // An upgrade or deletion may have been waiting for this very connection to close.
      RunPending(*origin);
      return;
    }
    case IdbOperation::kDatabases: {
      std::vector<IdbItem> list;
      if (!origin->db->Query("SELECT name, version FROM databases ORDER BY name", {}, [&](const Database::Row& row) {
            list.push_back(IdbItem::List({IdbItem::Text(row.Bytes(0)), IdbItem::Number(row.Real(1))}));
          }))
        return Answer(responder, Failed(kStorageFailed));
      return Answer(responder, Ok({IdbItem::List(std::move(list))}));
    }
    case IdbOperation::kEstimate: {
      if (request.size() != 1) return Answer(responder, Failed(kMalformed));
      // The measure the quota is held to, with what running transactions wrote so far.
      const std::optional<int64_t> used = origin->db->sql().UsedBytes();
      if (!used) return Answer(responder, Failed(kStorageFailed));
      return Answer(responder, Ok({IdbItem::Number(static_cast<double>(*used)),
                                   IdbItem::Number(static_cast<double>(quota_bytes_))}));
    }
    case IdbOperation::kBegin: {
      // The request is [begin, connection id, transaction id, mode, optional list of store ids],
      // with mode 0 for reading and 1 for reading and writing. A version change cannot be asked
      // for here; those come from `RunPending`. An id still in use by this client is refused, as
      // it would hide one of the two transactions.
      if ((request.size() != 4 && request.size() != 5) || !IsNumber(request, 1) || !IsId(request, 2) ||
          !IsNumber(request, 3) || (request[3].number != 0 && request[3].number != 1) ||
          FindTransaction(*origin, client, request[2].number))
        return Answer(responder, Failed(kMalformed));
      // The stores it covers; none named, the whole database.
      std::set<int64_t> scope;
      if (request.size() == 5) {
        if (request[4].kind != IdbItem::kList) return Answer(responder, Failed(kMalformed));
        for (size_t i = 0; i < request[4].list.size(); ++i) {
          if (!IsId(request[4].list, i)) return Answer(responder, Failed(kMalformed));
          scope.insert(static_cast<int64_t>(request[4].list[i].number));
        }
      }
      const Connection* connection = nullptr;
      for (const Connection& c : origin->connections)
        if (c.client == client && c.id == request[1].number) connection = &c;
      if (!connection)
        return Answer(responder, Failed({"InvalidStateError", "The database connection is closing."}));
      // The database id and name are copied from the connection, so the transaction does not
      // depend on the connection staying in the list.
      auto transaction = std::make_unique<Transaction>();
      transaction->client = client;
      transaction->id = request[2].number;
      transaction->connection = connection->id;
      transaction->database = connection->database;
      transaction->name = connection->name;
      transaction->scope = std::move(scope);
      transaction->mode = request[3].number == 1 ? IdbMode::kReadWrite : IdbMode::kReadOnly;
      origin->transactions.push_back(std::move(transaction));
      // Success means that the transaction is queued, not that it runs. The client may send
      // requests right away; they wait in the transaction until it starts.
      Answer(responder, Ok());
      Pump(*origin);
      return;
    }
    default:
      break;
  }
  // The rest are requests of a transaction, run in its order once it started.
  if (!IsNumber(request, 1)) return Answer(responder, Failed(kMalformed));
  Transaction* transaction = FindTransaction(*origin, client, request[1].number);
  if (!transaction)
    return Answer(responder, Failed({"TransactionInactiveError", "The transaction has finished."}));
  // A commit or an abort waits in this queue as well, so it takes effect after the requests sent
  // before it. The request is copied, because the caller's vector does not outlive the call.
  if (!transaction->started) {
    transaction->waiting.emplace_back(request, std::move(responder));
    return;
  }
  // Once the transaction runs its queue has been drained by `Pump`, so direct execution keeps the
  // order of sending. The transaction may be gone when this returns, which is why only the origin
  // is used afterwards.
  Execute(*origin, *transaction, request, std::move(responder));
  Pump(*origin);
}

bool IndexedDbStorage::CanStart(const Origin& origin, const Transaction& transaction) const {
  // One SQLite transaction at a time holds the writes; reads run beside it.
  if (transaction.mode != IdbMode::kReadOnly && origin.writer) return false;
  // The list is in order of creation and only what stands before the transaction can hold it back.
  // Reaching the transaction itself means that nothing earlier conflicts. An earlier one counts
  // until it is finished, even if it has not started, so a stream of readers cannot overtake a
  // waiting writer on the same stores.
  for (const auto& earlier : origin.transactions) {
    if (earlier.get() == &transaction) return true;
    if (earlier->name != transaction.name) continue;
    // Two readers of one database share their stores freely. With a writer on either side the
    // scopes decide: an earlier reader of stores {1, 2} holds back a writer of {2} but not a
    // writer of {3}.
    if (earlier->mode == IdbMode::kReadOnly && transaction.mode == IdbMode::kReadOnly) continue;
    // An empty scope is the whole database (a version change's).
    bool overlaps = earlier->scope.empty() || transaction.scope.empty();
    for (auto it = earlier->scope.begin(); !overlaps && it != earlier->scope.end(); ++it)
      overlaps = transaction.scope.contains(*it);
    if (overlaps) return false;
  }
  return true;
}

// Takes at most one step, either starting a transaction or running one waiting request, and
// answers whether it did. Both steps may remove transactions from the list being walked, so it
// returns at once and `Pump` begins again from the front.
bool IndexedDbStorage::PumpOnce(Origin& origin) {
  for (auto& entry : origin.transactions) {
    Transaction* transaction = entry.get();
    if (!transaction->started) {
      if (!CanStart(origin, *transaction)) continue;
      if (transaction->mode != IdbMode::kReadOnly) {
        // A transaction that cannot begin is taken out completely: its requests are answered, its
        // name is released from `upgrading` and it leaves the list. Otherwise it would hold back
        // all that comes after it on the same stores.
        if (!origin.db->sql().BeginTransaction()) {
          for (auto& [request, responder] : transaction->waiting) Answer(responder, Failed(kStorageFailed));
          Answer(transaction->responder, Failed(kStorageFailed));
          if (transaction->mode == IdbMode::kVersionChange) origin.upgrading.erase(transaction->name);
          origin.transactions.remove_if([&](const std::unique_ptr<Transaction>& t) { return t.get() == transaction; });
          return true;
        }
        // Set only after SQLite began the transaction, so a non-null `writer` means that there is
        // one to commit or roll back.
        origin.writer = transaction;
      }
      transaction->started = true;
      if (transaction->on_start) {
        // Moved to a local first, because the function may call `Finish`, which destroys the
        // transaction and with it the member the function would still be running from.
        std::function<void()> start = std::move(transaction->on_start);
        transaction->on_start = nullptr;
        start();  // it may have ended
      }
      return true;
    }
    if (transaction->waiting.empty()) continue;
    // The request is moved out and removed before it runs. A commit destroys the transaction
    // together with its queue, and `Execute` still needs the request and the responder then.
    auto [request, responder] = std::move(transaction->waiting.front());
    transaction->waiting.pop_front();
    Execute(origin, *transaction, request, std::move(responder));
    return true;
  }
  return false;
}

// Runs until no transaction can move, then looks at opens and deletions, which may be possible
// now. `RunPending` calls back into this when it adds a version change; each such round takes an
// entry off the pending list, so the recursion ends.
void IndexedDbStorage::Pump(Origin& origin) {
  while (PumpOnce(origin)) {
  }
  RunPending(origin);
}

// Ends a transaction and destroys it: `transaction` must not be used after this returns. It starts
// nothing that was waiting behind it; callers have to see to a `Pump`. `error` is set only when a
// commit was wanted and failed, and may be null when the caller does not care.
void IndexedDbStorage::Finish(Origin& origin, Transaction* transaction, bool commit, std::string* error) {
  // A transaction that only reads holds no SQLite transaction of its own.
  if (origin.writer == transaction) {
    origin.writer = nullptr;
    const bool committed = commit && origin.db->sql().CommitTransaction();
    if (!committed) {
      // Also the path of a failed commit: the SQLite transaction would otherwise stay open and the
      // next writer could not begin.
      origin.db->sql().RollbackTransaction();
      if (commit && error) *error = "The transaction could not be written.";
    }
  }
  // Opens and deletions of this name were held back by `upgrading`; from here on `RunPending` may
  // take them up.
  if (transaction->mode == IdbMode::kVersionChange) origin.upgrading.erase(transaction->name);
  // What still waits for it was sent after its end: it fails.
  for (auto& [request, responder] : transaction->waiting)
    Answer(responder, Failed({"TransactionInactiveError", "The transaction has finished."}));
  origin.transactions.remove_if([&](const std::unique_ptr<Transaction>& t) { return t.get() == transaction; });
}

// Describes a database as a list of [store id, name, key path, auto increment, indexes], each
// index being [id, name, key path, unique, multi entry], both sorted by name. The indexes are read
// first and grouped by store, so the second query can move each group into its store.
std::vector<IdbItem> IndexedDbStorage::Schema(Origin& origin, int64_t database) {
  std::map<int64_t, std::vector<IdbItem>> stores;
  std::map<int64_t, std::vector<IdbItem>> indexes;
  origin.db->Query("SELECT store, id, name, key_path, is_unique, multi_entry FROM indexes WHERE db = ? ORDER BY name",
                   {Bound::Integer(database)}, [&](const Database::Row& row) {
                     indexes[row.Integer(0)].push_back(IdbItem::List(
                         {IdbItem::Number(static_cast<double>(row.Integer(1))), IdbItem::Text(row.Bytes(2)),
                          IdbItem::Text(row.Bytes(3)), IdbItem::Number(static_cast<double>(row.Integer(4))),
                          IdbItem::Number(static_cast<double>(row.Integer(5)))}));
                   });
  std::vector<IdbItem> list;
  origin.db->Query("SELECT id, name, key_path, auto_increment FROM stores WHERE db = ? ORDER BY name",
                   {Bound::Integer(database)}, [&](const Database::Row& row) {
                     list.push_back(IdbItem::List({IdbItem::Number(static_cast<double>(row.Integer(0))),
                                                   IdbItem::Text(row.Bytes(1)), IdbItem::Text(row.Bytes(2)),
                                                   IdbItem::Number(static_cast<double>(row.Integer(3))),
                                                   IdbItem::List(std::move(indexes[row.Integer(0)]))}));
                   });
  return list;
}

// Walks the opens and deletions in order of arrival and settles those that can go on. An entry is
// answered at once, left in place to wait for connections to close, or turned into a version
// change transaction. It may be called whenever something changed, since an entry that still has
// to wait is merely passed over.
void IndexedDbStorage::RunPending(Origin& origin) {
  // Requests of one database run in order; those of another need not wait for them.
  std::set<std::string> held;
  for (auto it = origin.pending.begin(); it != origin.pending.end();) {
    Pending& pending = *it;
    // An entry waits while its database is being changed, while an earlier entry of the same name
    // waits, or while its version change events are unanswered. Adding the name to `held` keeps
    // later entries of that name behind it.
    if (origin.upgrading.contains(pending.name) || held.contains(pending.name) || !pending.unanswered.empty()) {
      held.insert(pending.name);
      ++it;
      continue;
    }
    int64_t database = 0;
    double old_version = 0;
    bool found = false;
    if (!origin.db->Query("SELECT id, version FROM databases WHERE name = ?", {Bound::Text(pending.name)},
                          [&](const Database::Row& row) {
                            database = row.Integer(0);
                            old_version = row.Real(1);
                            found = true;
                          })) {
      Answer(pending.responder, Failed(kStorageFailed));
      it = origin.pending.erase(it);
      continue;
    }
    // An open without a version takes the existing one, or 1 for a new database. Asked for 2 while
    // 3 is stored, it fails with VersionError; asked for 3, it connects at once; asked for 4, it
    // needs an upgrade. A new database has an old version of 0, so it also takes the upgrade path.
    const double wanted = pending.deletion ? 0 : pending.version.value_or(found ? old_version : 1);
    if (!pending.deletion) {
      if (wanted < old_version) {
        Answer(pending.responder,
               Failed({"VersionError", "The requested version (" + Number(wanted) +
                                           ") is less than the existing version (" + Number(old_version) + ")."}));
        it = origin.pending.erase(it);
        continue;
      }
      if (found && wanted == old_version) {
        // With equal versions no transaction is needed. The 0 in the answer says that no upgrade
        // runs, where the upgrade path sends 1, and the schema goes along so that the client needs
        // no second request.
        origin.connections.push_back({pending.client, pending.connection, pending.name, database});
        Answer(pending.responder, Ok({IdbItem::Number(wanted), IdbItem::Number(old_version), IdbItem::Number(0),
                                      IdbItem::List(Schema(origin, database))}));
        it = origin.pending.erase(it);
        continue;
      }
    } else if (!found) {
      // Deleting a database that does not exist succeeds and reports 0 as its old version.
      Answer(pending.responder, Ok({IdbItem::Number(0)}));
      it = origin.pending.erase(it);
      continue;
    }
    // A version change or a deletion: the database's other connections go first.
    std::vector<const Connection*> open;
    for (const Connection& connection : origin.connections)
      if (connection.name == pending.name) open.push_back(&connection);
    if (!open.empty()) {
      // The events go out once per request. When a later pass finds connections still open, it
      // just keeps waiting for them to close.
      if (!pending.notified) {
        pending.notified = true;
        // Filled completely before the first event is sent. If clients were added one by one, an
        // early answer could empty the set and make the request look settled while others had not
        // been told.
        for (const Connection* connection : open) pending.unanswered.insert(connection->client);
        const std::string origin_name = origin.name;
        const uint64_t serial = pending.serial;
        const IdbItem new_version = pending.deletion ? IdbItem::Null() : IdbItem::Number(wanted);
        // Clients and ids are copied because a client's reaction could change the list of
        // connections while it is being walked.
        std::vector<std::pair<Client*, double>> told;
        for (const Connection* connection : open) told.emplace_back(connection->client, connection->id);
        for (const auto& [client, id] : told)
          client->OnIndexedDbEvent({IdbItem::Number(static_cast<double>(IdbEvent::kVersionChange)), IdbItem::Number(id),
                                    IdbItem::Number(old_version), new_version},
                                   base::BindOnce(&IndexedDbStorage::VersionChangeAnswered,
                                                  weak_factory_.GetWeakReference(), origin_name, serial, client));
      }
      held.insert(pending.name);
      ++it;
      continue;
    }
    // From here until `Finish` the name is reserved, so no second open or deletion of this
    // database gets past the check at the top of the loop. The transaction has an empty scope and
    // therefore also waits for each earlier transaction of that name, including those whose
    // connection has closed.
    origin.upgrading.insert(pending.name);
    auto transaction = std::make_unique<Transaction>();
    Transaction* raw = transaction.get();
    raw->client = pending.client;
    raw->mode = IdbMode::kVersionChange;
    raw->name = pending.name;
    if (pending.deletion) {
      raw->responder = std::move(pending.responder);
      // Runs when the transaction starts. Capturing the origin and the raw transaction is sound
      // because the function belongs to the transaction, which belongs to the origin, so it cannot
      // outlive either.
      raw->on_start = [this, &origin, raw, database, old_version]() {
        // Taken out first, since `Finish` destroys the transaction and the answer is sent after
        // it, when the outcome of the commit is known.
        ChannelResponder responder = std::move(raw->responder);
        bool ok = true;
        // The first failing statement stops the others through `ok`, and `Finish` then rolls back
        // all of them, so a database is not left half deleted.
        for (const char* table : {"records", "index_keys", "indexes", "stores"})
          ok = ok && origin.db->Query(std::string("DELETE FROM ") + table + " WHERE db = ?", {Bound::Integer(database)});
        ok = ok && origin.db->Query("DELETE FROM databases WHERE id = ?", {Bound::Integer(database)});
        std::string error;
        Finish(origin, raw, ok, &error);
        Answer(responder, ok && error.empty() ? Ok({IdbItem::Number(old_version)}) : Failed(kStorageFailed));
      };
    } else {
      raw->id = pending.upgrade_transaction;
      raw->connection = pending.connection;
      raw->responder = std::move(pending.responder);
      // Everything needed from the pending entry is captured by value, because the entry is erased
      // before the transaction can start.
      raw->on_start = [this, &origin, raw, found, database, old_version, wanted, name = pending.name]() {
        ChannelResponder responder = std::move(raw->responder);
        int64_t id = database;
        bool ok = true;
        if (!found) {
          ok = origin.db->Query("INSERT INTO databases (name, version) VALUES (?, ?)",
                                {Bound::Text(name), Bound::Real(wanted)});
          // The id of the new row was assigned by SQLite and is read back through the unique name.
          // It identifies the database in the other tables.
          ok = ok && origin.db->Query("SELECT id FROM databases WHERE name = ?", {Bound::Text(name)},
                                      [&](const Database::Row& row) { id = row.Integer(0); });
        } else {
          ok = origin.db->Query("UPDATE databases SET version = ? WHERE id = ?", {Bound::Real(wanted), Bound::Integer(id)});
        }
        if (!ok) {
          // The transaction is gone after this call, so the answer uses the local responder and
          // the function returns without touching `raw`.
          Finish(origin, raw, false, nullptr);
          Answer(responder, Failed(kStorageFailed));
          return;
        }
        raw->database = id;
        // The connection is listed before the client learns of it, so the requests that follow the
        // answer find it. The upgrade transaction stays open and takes those requests until the
        // client commits or aborts it.
        origin.connections.push_back({raw->client, raw->connection, name, id});
        Answer(responder, Ok({IdbItem::Number(wanted), IdbItem::Number(old_version), IdbItem::Number(1),
                              IdbItem::List(Schema(origin, id))}));
      };
    }
    // Erased before pumping, as `Pump` calls this method again and would otherwise find the same
    // entry. That nested call changes the list too, so the loop's iterator is of no more use and
    // the method returns; the nested pass has handled the remaining entries.
    origin.pending.erase(it);
    origin.transactions.push_back(std::move(transaction));
    // That runs what follows (RunPending again once it can).
    Pump(origin);
    return;
  }
}

// A client has handled its version change event. The origin is looked up by name and the entry by
// serial, since either may have gone while the answer was on its way; an answer that matches
// nothing is ignored.
void IndexedDbStorage::VersionChangeAnswered(const std::string& origin_name, uint64_t serial, Client* client) {
  auto found = origins_.find(origin_name);
  if (found == origins_.end()) return;
  Origin& origin = found->second;
  for (Pending& pending : origin.pending) {
    if (pending.serial != serial) continue;
    auto mine = pending.unanswered.find(client);
    if (mine == pending.unanswered.end()) return;
    // Removing through the iterator takes off a single entry, where removing by value would take
    // off all entries equal to it. One client can hold several connections to a database and
    // answers for each.
    pending.unanswered.erase(mine);
    if (pending.unanswered.empty()) AllAnswered(origin, pending);
    break;
  }
  RunPending(origin);
}

// Called when the last answer is in. If the connections were closed in the meantime it does
// nothing and the next `RunPending` lets the request proceed; otherwise the requester is told that
// it is blocked, and the request stays in the list until a close frees it.
void IndexedDbStorage::AllAnswered(Origin& origin, Pending& pending) {
  // Every connection heard it: one still open blocks the request.
  bool blocked = false;
  double old_version = 0;
  for (const Connection& connection : origin.connections) blocked = blocked || connection.name == pending.name;
  if (!blocked) return;
  origin.db->Query("SELECT version FROM databases WHERE name = ?", {Bound::Text(pending.name)},
                   [&](const Database::Row& row) { old_version = row.Real(0); });
  pending.client->OnIndexedDbEvent(
      {IdbItem::Number(static_cast<double>(IdbEvent::kBlocked)), IdbItem::Number(pending.token),
       IdbItem::Number(old_version),
       pending.deletion ? IdbItem::Null() : IdbItem::Number(pending.version.value_or(old_version))},
      base::OnceClosure());
}

// Removes each trace of a client in all origins, as the storage holds plain pointers to clients.
// Its connections and pending requests go before the answers are settled, so `AllAnswered` neither
// counts a dead connection as blocking nor sends an event to the client that is leaving.
void IndexedDbStorage::ClientGone(Client* client) {
  for (auto& [name, origin] : origins_) {
    std::erase_if(origin.connections, [&](const Connection& connection) { return connection.client == client; });
    std::erase_if(origin.pending, [&](const Pending& pending) { return pending.client == client; });
    // What waited for its documents' answers waits no longer.
    for (Pending& pending : origin.pending)
      if (pending.unanswered.erase(client) && pending.unanswered.empty()) AllAnswered(origin, pending);
    // Collected first because `Finish` removes from the list of transactions. They are rolled
    // back, as nobody is left to commit them.
    std::vector<Transaction*> theirs;
    for (auto& transaction : origin.transactions)
      if (transaction->client == client) theirs.push_back(transaction.get());
    for (Transaction* transaction : theirs) Finish(origin, transaction, false, nullptr);
    Pump(origin);
  }
}

// Closes one origin, or all of them for an empty name. Connections hear a forced close, and
// waiting opens and requests fail with AbortError. The names are gathered first because the loop
// erases from the map it would otherwise be walking.
void IndexedDbStorage::CloseOrigin(const std::string& origin_name) {
  std::vector<std::string> names;
  for (const auto& [name, origin] : origins_)
    if (origin_name.empty() || name == origin_name) names.push_back(name);
  for (const std::string& name : names) {
    Origin& origin = origins_[name];
    const Failure closed{"AbortError", "The database connection was closed."};
    for (const Connection& connection : origin.connections)
      connection.client->OnIndexedDbEvent(
          {IdbItem::Number(static_cast<double>(IdbEvent::kForcedClose)), IdbItem::Number(connection.id)},
          base::OnceClosure());
    origin.connections.clear();
    for (Pending& pending : origin.pending) Answer(pending.responder, Failed(closed));
    origin.pending.clear();
    // Rolled back while the database is still open; erasing the origin below closes it. Requests
    // that arrive afterwards find no such origin and are answered by the first checks in
    // `Request`.
    if (origin.writer) origin.db->sql().RollbackTransaction();
    origin.writer = nullptr;
    for (auto& transaction : origin.transactions)
      for (auto& [request, responder] : transaction->waiting) Answer(responder, Failed(closed));
    origins_.erase(name);
  }
}

namespace {

// `next_key` is the number the generator would give to the next record stored without a key.
struct StoreRow {
  bool auto_increment = false;
  double next_key = 1;
};
std::optional<StoreRow> FindStore(Database& db, int64_t database, int64_t store) {
  std::optional<StoreRow> found;
  db.Query("SELECT auto_increment, next_key FROM stores WHERE db = ? AND id = ?",
           {Bound::Integer(database), Bound::Integer(store)}, [&](const Database::Row& row) {
             found = StoreRow{row.Integer(0) != 0, row.Real(1)};
           });
  return found;
}
struct IndexRow {
  std::string name;
  bool unique = false;
};
std::optional<IndexRow> FindIndex(Database& db, int64_t database, int64_t store, int64_t index) {
  std::optional<IndexRow> found;
  db.Query("SELECT name, is_unique FROM indexes WHERE db = ? AND store = ? AND id = ?",
           {Bound::Integer(database), Bound::Integer(store), Bound::Integer(index)},
           [&](const Database::Row& row) { found = IndexRow{row.Bytes(0), row.Integer(1) != 0}; });
  return found;
}
// Asks only whether a row comes back, so the queries passed here select a constant.
bool Exists(Database& db, const std::string& query, const std::vector<Bound>& bound) {
  bool any = false;
  db.Query(query, bound, [&](const Database::Row&) { any = true; });
  return any;
}

// Index entries of a request: [[index id, [keys...]]...] or, for kIndexKeys, [[primary key, [keys...]]...].
// A put's null key stands for the record's own key (one its store's generator makes).
bool ReadEntries(const IdbItem& item, bool by_key, std::vector<std::pair<IdbItem, std::vector<std::string>>>* out,
                 const std::string& own_key = std::string()) {
  // Appends to `out` as it goes, so after false it may hold part of the entries; callers then fail
  // the request and drop it. With `by_key` the first item of each pair must be a key, otherwise an
  // index id.
  if (item.kind != IdbItem::kList) return false;
  for (const IdbItem& entry : item.list) {
    if (entry.kind != IdbItem::kList || entry.list.size() != 2 || entry.list[1].kind != IdbItem::kList) return false;
    if (by_key ? !IsKey(entry.list[0]) : !IsId(entry.list, 0)) return false;
    std::vector<std::string> keys;
    for (const IdbItem& key : entry.list[1].list) {
      // The renderer cannot know a generated key when it computes the index keys, so it sends null
      // in that place. If the generator makes the key for 5, [[2, [null]]] puts the encoded 5 into
      // index 2.
      if (key.kind == IdbItem::kNull && !by_key && !own_key.empty()) {
        keys.push_back(own_key);
        continue;
      }
      if (!IsKey(key)) return false;
      keys.push_back(key.bytes);
    }
    out->emplace_back(entry.list[0], std::move(keys));
  }
  return true;
}

// Adds `keys` of `primary` to the index, after the uniqueness check of a unique one.
std::optional<Failure> AddIndexKeys(Database& db, int64_t database, int64_t store, int64_t index, const IndexRow& row,
                                    const std::string& primary, const std::vector<std::string>& keys) {
  // Stops at the first failure and leaves the keys added before it; the caller's savepoint takes
  // them back.
  for (const std::string& key : keys) {
    // Entries of the same record are no conflict, which is what the condition on primary_key is
    // for. With "a" held by record 1, adding "a" for record 2 fails, while adding it again for
    // record 1 passes and is then ignored by the INSERT. A multi-entry list with the same key
    // twice thus ends up as one row.
    if (row.unique &&
        Exists(db,
               "SELECT 1 FROM index_keys WHERE db = ? AND store = ? AND idx = ? AND key = ? AND primary_key != ? LIMIT 1",
               {Bound::Integer(database), Bound::Integer(store), Bound::Integer(index), Bound::Blob(key),
                Bound::Blob(primary)}))
      return Failure{"ConstraintError", "Unable to add key to index '" + row.name +
                                            "': at least one key does not satisfy the uniqueness requirements."};
    if (!db.Query("INSERT OR IGNORE INTO index_keys (db, store, idx, key, primary_key) VALUES (?, ?, ?, ?, ?)",
                  {Bound::Integer(database), Bound::Integer(store), Bound::Integer(index), Bound::Blob(key),
                   Bound::Blob(primary)}))
      return kStorageFailed;
  }
  return std::nullopt;
}

}  // namespace

// Runs one request of a started transaction and answers it. A commit, an abort or an exceeded
// quota destroys `transaction`, so callers must not use it afterwards. The layout is [operation,
// transaction id, store id, ...] except for commit and abort, which stop after the id.
void IndexedDbStorage::Execute(Origin& origin, Transaction& transaction, const std::vector<IdbItem>& request,
                               ChannelResponder responder) {
  Database& db = *origin.db;
  const auto operation = static_cast<IdbOperation>(static_cast<int32_t>(request[0].number));
  const int64_t database = transaction.database;
  switch (operation) {
    case IdbOperation::kCommit:
    case IdbOperation::kAbort: {
      // Handled before the savepoint and the store checks, because these two end the transaction
      // and name no store. A malformed one leaves the transaction running.
      if (request.size() != 2) return Answer(responder, Failed(kMalformed));
      std::string error;
      Finish(origin, &transaction, operation == IdbOperation::kCommit, &error);
      return Answer(responder, error.empty() ? Ok() : Failed({"UnknownError", error}));
    }
    default:
      break;
  }
  const bool writes = operation == IdbOperation::kPut || operation == IdbOperation::kDelete ||
                      operation == IdbOperation::kClear;
  // Relies on the schema operations standing next to each other in the enum, from kCreateStore to
  // kIndexKeys; one added outside that range would escape the mode check and the quota.
  const bool changes_schema = operation >= IdbOperation::kCreateStore && operation <= IdbOperation::kIndexKeys;
  if (writes && transaction.mode == IdbMode::kReadOnly)
    return Answer(responder, Failed({"ReadOnlyError", "The transaction is read-only."}));
  if (changes_schema && transaction.mode != IdbMode::kVersionChange)
    return Answer(responder, Failed({"InvalidStateError", "The database is not running a version change transaction."}));
  if (!IsId(request, 2)) return Answer(responder, Failed(kMalformed));
  const int64_t store = static_cast<int64_t>(request[2].number);
  // Only the stores it was scheduled for: others may be in use beside it.
  if (!transaction.scope.empty() && !transaction.scope.contains(store))
    return Answer(responder, Failed({"NotFoundError", "The object store is not in the transaction's scope."}));
  // Looked up once for all operations. Past this point every operation but kCreateStore may use
  // the row without testing it, while kCreateStore takes an existing row as a conflict.
  std::optional<StoreRow> store_row = FindStore(db, database, store);
  if (operation != IdbOperation::kCreateStore && !store_row)
    return Answer(responder, Failed({"NotFoundError", "The object store was not found."}));

  // Each request is whole or nothing.
  if (!db.sql().Savepoint("request")) return Answer(responder, Failed(kStorageFailed));
  // From here on an operation reports trouble by setting `failure` and leaving the switch, not by
  // returning. The end of the method then rolls back to the savepoint and answers, so a return
  // inside the switch would leave the savepoint open.
  std::optional<Failure> failure;
  std::vector<IdbItem> results;
  const Bound db_bound = Bound::Integer(database), store_bound = Bound::Integer(store);
  // 0 (the store itself) or an index's id; checked before it is made a whole number, which a
  // number past int64's range cannot become.
  auto index_of = [&](size_t at, int64_t* index) {
    if (!IsNumber(request, at) || (request[at].number != 0 && !IsId(request, at))) return false;
    *index = static_cast<int64_t>(request[at].number);
    return true;
  };
  // Answers true after setting `failure`, so a caller only has to break. 0 stands for the store
  // itself and needs no lookup.
  auto lacks_index = [&](int64_t index) {
    if (index == 0 || FindIndex(db, database, store, index)) return false;
    failure = Failure{"NotFoundError", "The index was not found."};
    return true;
  };
  switch (operation) {
    case IdbOperation::kPut: {
      std::vector<std::pair<IdbItem, std::vector<std::string>>> entries;
      // The items after the store are the key or null, the value, a flag that forbids replacing a
      // record, and the index entries. Index keys come from the renderer; nothing here looks
      // inside the value.
      if (request.size() != 7 || !IsKeyOrNull(request, 3) || request[4].kind != IdbItem::kBytes ||
          !IsNumber(request, 5) || request[6].kind != IdbItem::kList) {
        failure = kMalformed;
        break;
      }
      std::string key;
      double next_key = store_row->next_key;
      if (request[3].kind == IdbItem::kNull) {
        if (!store_row->auto_increment) {
          failure = Failure{"DataError", "The object store uses out-of-line keys and has no key generator."};
          break;
        }
        if (next_key > kMaxGeneratedKey) {
          failure = Failure{"ConstraintError", "The key generator of the object store has reached its maximum."};
          break;
        }
        // With `next_key` at 1 the record gets key 1 and 2 is stored for the next one. Until the
        // UPDATE below the new number exists only in the local variable, so an earlier failure
        // leaves the generator as it was.
        key = EncodeIdbNumberKey(next_key);
        next_key += 1;
      } else {
        key = request[3].bytes;
        // An explicit number moves the generator past itself, so that it does not hand out that
        // key later. With `next_key` at 3, key 7.5 is rounded down to 7 and makes it 8, while key
        // 2 changes nothing. Keys that are not numbers, and stores without a generator, leave it
        // alone.
        if (std::optional<double> number = DecodeIdbNumberKey(key); number && store_row->auto_increment) {
          const double value = std::floor(std::min(*number, kMaxGeneratedKey));
          if (value >= next_key) next_key = value + 1;
        }
      }
      // Read only now because null entries need the final key, whether it was given or generated.
      if (!ReadEntries(request[6], false, &entries, key)) {
        failure = kMalformed;
        break;
      }
      const bool exists = Exists(db, "SELECT 1 FROM records WHERE db = ? AND store = ? AND key = ?",
                                 {db_bound, store_bound, Bound::Blob(key)});
      // This is the difference between adding and putting: with the flag an existing key is an
      // error, without it the record is replaced.
      if (exists && Flag(request, 5)) {
        failure = Failure{"ConstraintError", "Key already exists in the object store."};
        break;
      }
      // The old record's index entries go first, because the new value may have other index keys
      // and the old ones would then lead to a record that no longer matches. The generator's row
      // is written only if its number moved.
      if (!db.Query("DELETE FROM index_keys WHERE db = ? AND store = ? AND primary_key = ?",
                    {db_bound, store_bound, Bound::Blob(key)}) ||
          !db.Query("INSERT OR REPLACE INTO records (db, store, key, value) VALUES (?, ?, ?, ?)",
                    {db_bound, store_bound, Bound::Blob(key), Bound::Blob(request[4].bytes)}) ||
          (next_key != store_row->next_key &&
           !db.Query("UPDATE stores SET next_key = ? WHERE db = ? AND id = ?",
                     {Bound::Real(next_key), db_bound, store_bound}))) {
        failure = kStorageFailed;
        break;
      }
      for (const auto& [index_item, keys] : entries) {
        const auto index = static_cast<int64_t>(index_item.number);
        std::optional<IndexRow> index_row = FindIndex(db, database, store, index);
        if (!index_row) {
          failure = Failure{"NotFoundError", "The index was not found."};
          break;
        }
        if ((failure = AddIndexKeys(db, database, store, index, *index_row, key, keys))) break;
      }
      // The key goes back to the client, which has no other way to learn a generated one.
      if (!failure) results.push_back(IdbItem::Bytes(key));
      break;
    }
    case IdbOperation::kGet:
    case IdbOperation::kCount: {
      int64_t index = 0;
      Range range;
      // Get and count share the index and range items. A get adds a limit, what to return and,
      // optionally, a direction; hence 7 or 8 items against 5.
      const bool get = operation == IdbOperation::kGet;
      // A get may name its direction (IdbDirection; next when it does not).
      if ((get ? request.size() != 7u && request.size() != 8u : request.size() != 5u) || !index_of(3, &index) ||
          !ReadRange(request, 4, &range) ||
          (get && (!IsNumber(request, 5) || request[5].number < 0 || !IsNumber(request, 6))) ||
          (request.size() == 8u &&
           (!IsNumber(request, 7) || request[7].number < 0 || request[7].number > 3 ||
            std::floor(request[7].number) != request[7].number))) {
        failure = kMalformed;
        break;
      }
      if (lacks_index(index)) break;
      const bool values = get && request[6].number == static_cast<double>(IdbGetWhat::kValues);
      const auto direction =
          request.size() == 8u ? static_cast<IdbDirection>(static_cast<int32_t>(request[7].number)) : IdbDirection::kNext;
      const bool backwards = direction == IdbDirection::kPrev || direction == IdbDirection::kPrevUnique;
      const bool unique = direction == IdbDirection::kNextUnique || direction == IdbDirection::kPrevUnique;
      const char* order = backwards ? " DESC" : "";
      // Values are pushed in the order of the question marks. Each branch below must keep its text
      // and this list in step, including the limit that is added last.
      std::vector<Bound> bound{db_bound, store_bound};
      std::string query;
      if (index == 0) {
        // In the store itself the key is also the primary key, so it is selected twice and rows
        // have one shape for stores and indexes. Without values the column is NULL, which spares
        // reading large blobs.
        query = get ? std::string("SELECT key, key, ") + (values ? "value" : "NULL") +
                          " FROM records WHERE db = ? AND store = ?"
                    : "SELECT COUNT(*) FROM records WHERE db = ? AND store = ?";
        AddRange(range, "key", &query, &bound);
        if (get) query += std::string(" ORDER BY key") + order;
      } else if (get && unique) {
        // Each key of the index once, with its record of the lowest primary key.
        query = "SELECT g.k, g.p, " + std::string(values ? "r.value" : "NULL") +
                " FROM (SELECT i.key AS k, MIN(i.primary_key) AS p FROM index_keys i WHERE i.db = ? AND i.store = ?"
                " AND i.idx = ?";
        bound.push_back(Bound::Integer(index));
        AddRange(range, "i.key", &query, &bound);
        query += " GROUP BY i.key) g JOIN records r ON r.db = ? AND r.store = ? AND r.key = g.p ORDER BY g.k";
        query += order;
        bound.insert(bound.end(), {db_bound, store_bound});
      } else {
        query = get ? std::string("SELECT i.key, i.primary_key, ") + (values ? "r.value" : "NULL") +
                          " FROM index_keys i JOIN records r ON r.db = i.db AND r.store = i.store AND"
                          " r.key = i.primary_key WHERE i.db = ? AND i.store = ? AND i.idx = ?"
                    : "SELECT COUNT(*) FROM index_keys i WHERE i.db = ? AND i.store = ? AND i.idx = ?";
        bound.push_back(Bound::Integer(index));
        AddRange(range, "i.key", &query, &bound);
        if (get) query += backwards ? " ORDER BY i.key DESC, i.primary_key DESC" : " ORDER BY i.key, i.primary_key";
      }
      if (get) {
        query += " LIMIT ?";
        // A limit of 0, or one beyond 32 bits, means no limit, which SQLite spells as -1.
        bound.push_back(Bound::Integer(request[5].number == 0 || request[5].number > 4294967295.0
                                           ? -1
                                           : static_cast<int64_t>(request[5].number)));
      }
      std::vector<IdbItem> rows;
      double count = 0;
      if (!db.Query(query, bound, [&](const Database::Row& row) {
            if (!get) {
              count = static_cast<double>(row.Integer(0));
              return;
            }
            // Each row is [key, primary key, value or null]. A count has a single row and leaves
            // before this.
            rows.push_back(IdbItem::List({IdbItem::Bytes(row.Bytes(0)), IdbItem::Bytes(row.Bytes(1)),
                                          values ? IdbItem::Bytes(row.Bytes(2)) : IdbItem::Null()}));
          })) {
        failure = kStorageFailed;
        break;
      }
      results.push_back(get ? IdbItem::List(std::move(rows)) : IdbItem::Number(count));
      break;
    }
    case IdbOperation::kDelete:
    case IdbOperation::kClear: {
      Range range;
      // A delete must carry a range in list form, so a null, which would mean everything, is
      // refused there. A clear carries no range, and its conditions cover the whole store.
      // Matching nothing is a success in both cases, and neither resets the key generator.
      if (request.size() != (operation == IdbOperation::kDelete ? 4u : 3u) ||
          (operation == IdbOperation::kDelete && (request[3].kind != IdbItem::kList || !ReadRange(request, 3, &range)))) {
        failure = kMalformed;
        break;
      }
      std::string where = "db = ? AND store = ?";
      std::vector<Bound> bound{db_bound, store_bound};
      AddRange(range, "key", &where, &bound);
      std::vector<Bound> twice = bound;
      // The first statement names db and store for index_keys and then repeats the whole condition
      // on records in its subquery, so its values are those two followed by the full list. For a
      // range with one bound that makes five values against three.
      twice.insert(twice.begin(), {db_bound, store_bound});
      // Index entries must go before the records, because the subquery finds them through records
      // that still exist.
      if (!db.Query("DELETE FROM index_keys WHERE db = ? AND store = ? AND primary_key IN (SELECT key FROM records WHERE " +
                        where + ")",
                    twice) ||
          !db.Query("DELETE FROM records WHERE " + where, bound))
        failure = kStorageFailed;
      break;
    }
    // The storage keeps no cursor between calls: each request carries the position it continues
    // from and gets the next row. Records added or deleted in between are therefore simply seen or
    // not seen. After index and range come direction, current key and primary key, target key and
    // primary key, step count and whether values are wanted.
    case IdbOperation::kCursor: {
      int64_t index = 0;
      Range range;
      if (request.size() != 12 || !index_of(3, &index) || !ReadRange(request, 4, &range) || !IsNumber(request, 5) ||
          request[5].number < 0 || request[5].number > 3 || !IsKeyOrNull(request, 6) || !IsKeyOrNull(request, 7) ||
          !IsKeyOrNull(request, 8) || !IsKeyOrNull(request, 9) || !IsNumber(request, 10) || request[10].number < 1 ||
          !IsNumber(request, 11)) {
        failure = kMalformed;
        break;
      }
      if (lacks_index(index)) break;
      const auto direction = static_cast<IdbDirection>(static_cast<int32_t>(request[5].number));
      const bool backwards = direction == IdbDirection::kPrev || direction == IdbDirection::kPrevUnique;
      const bool unique = direction == IdbDirection::kNextUnique || direction == IdbDirection::kPrevUnique;
      const bool values = Flag(request, 11);
      // The cap keeps the cast to int64 in range. A step of 1 is the next row and becomes OFFSET
      // 0; a step of 3 skips two rows.
      const auto step = static_cast<int64_t>(std::min(request[10].number, 4294967295.0));
      // `after` moves strictly past the current position, while `from` may land on the target
      // itself. Backwards both comparisons turn round.
      const char* after = backwards ? " < ?" : " > ?";
      const char* from = backwards ? " <= ?" : " >= ?";
      // Stays empty when no row is left, and the empty list in the answer tells the client that
      // the cursor is at its end.
      std::vector<IdbItem> row_found;
      auto keep = [&](const Database::Row& row) {
        row_found = {IdbItem::Bytes(row.Bytes(0)), IdbItem::Bytes(row.Bytes(1)),
                     values ? IdbItem::Bytes(row.Bytes(2)) : IdbItem::Null()};
      };
      bool ok = true;
      if (index == 0) {
        std::string query = std::string("SELECT key, key, ") + (values ? "value" : "NULL") +
                            " FROM records WHERE db = ? AND store = ?";
        std::vector<Bound> bound{db_bound, store_bound};
        AddRange(range, "key", &query, &bound);
        if (request[6].kind == IdbItem::kBytes) {
          query += std::string(" AND key") + after;
          bound.push_back(Bound::Blob(request[6].bytes));
        }
        if (request[8].kind == IdbItem::kBytes) {
          query += std::string(" AND key") + from;
          bound.push_back(Bound::Blob(request[8].bytes));
        }
        query += backwards ? " ORDER BY key DESC LIMIT 1 OFFSET ?" : " ORDER BY key LIMIT 1 OFFSET ?";
        bound.push_back(Bound::Integer(step - 1));
        ok = db.Query(query, bound, keep);
      } else {
        std::string where = " FROM index_keys i JOIN records r ON r.db = i.db AND r.store = i.store AND"
                            " r.key = i.primary_key WHERE i.db = ? AND i.store = ? AND i.idx = ?";
        std::vector<Bound> bound{db_bound, store_bound, Bound::Integer(index)};
        AddRange(range, "i.key", &where, &bound);
        const bool positioned = request[6].kind == IdbItem::kBytes;
        // A unique direction leaves the whole current key behind, so the primary key plays no
        // part. Without a primary key the position is the index key alone.
        if (positioned && (unique || request[7].kind != IdbItem::kBytes)) {
          where += std::string(" AND i.key") + after;
          bound.push_back(Bound::Blob(request[6].bytes));
        } else if (positioned) {
          where += std::string(" AND (i.key") + after + " OR (i.key = ? AND i.primary_key" + after + "))";
          bound.insert(bound.end(), {Bound::Blob(request[6].bytes), Bound::Blob(request[6].bytes),
                                     Bound::Blob(request[7].bytes)});
        }
        // A target given as a pair works like the position, except that the pair itself qualifies.
        // It is combined with the position by AND, so a target behind the cursor cannot move it
        // back.
        if (request[8].kind == IdbItem::kBytes && request[9].kind == IdbItem::kBytes) {
          where += std::string(" AND (i.key") + after + " OR (i.key = ? AND i.primary_key" + from + "))";
          bound.insert(bound.end(), {Bound::Blob(request[8].bytes), Bound::Blob(request[8].bytes),
                                     Bound::Blob(request[9].bytes)});
        } else if (request[8].kind == IdbItem::kBytes) {
          where += std::string(" AND i.key") + from;
          bound.push_back(Bound::Blob(request[8].bytes));
        }
        const std::string columns = std::string("SELECT i.key, i.primary_key, ") + (values ? "r.value" : "NULL");
        // Ordering by both columns in the direction of travel matches the pairwise comparison
        // above; the offset counts rows in that order.
        if (!unique) {
          bound.push_back(Bound::Integer(step - 1));
          ok = db.Query(columns + where +
                            (backwards ? " ORDER BY i.key DESC, i.primary_key DESC LIMIT 1 OFFSET ?"
                                       : " ORDER BY i.key, i.primary_key LIMIT 1 OFFSET ?"),
                        bound, keep);
        } else {
          // The step-th distinct key, then its record of the lowest primary key.
          std::optional<std::string> key;
          // A copy, because the second query uses the same conditions but not the offset. Two
          // queries are needed since the offset has to count distinct keys, while the row wanted
          // is the one with the lowest primary key, also when going backwards.
          std::vector<Bound> keys_bound = bound;
          keys_bound.push_back(Bound::Integer(step - 1));
          ok = db.Query("SELECT DISTINCT i.key" + where +
                            (backwards ? " ORDER BY i.key DESC LIMIT 1 OFFSET ?" : " ORDER BY i.key LIMIT 1 OFFSET ?"),
                        keys_bound, [&](const Database::Row& row) { key = row.Bytes(0); });
          if (ok && key) {
            bound.push_back(Bound::Blob(*key));
            ok = db.Query(columns + where + " AND i.key = ? ORDER BY i.primary_key LIMIT 1", bound, keep);
          }
        }
      }
      if (!ok) {
        failure = kStorageFailed;
        break;
      }
      results.push_back(IdbItem::List(std::move(row_found)));
      break;
    }
    case IdbOperation::kCreateStore: {
      if (request.size() != 6 || !IsText(request, 3) || !IsText(request, 4) || !IsNumber(request, 5)) {
        failure = kMalformed;
        break;
      }
      // Both the id and the name must be free within the database. The id is the client's choice,
      // and the table's primary key would refuse a second use of it anyway, though with a less
      // telling error. New stores start their generator at 1.
      if (store_row || Exists(db, "SELECT 1 FROM stores WHERE db = ? AND name = ?", {db_bound, Bound::Text(request[3].bytes)})) {
        failure = Failure{"ConstraintError", "An object store with the specified name already exists."};
        break;
      }
      if (!db.Query("INSERT INTO stores (db, id, name, key_path, auto_increment, next_key) VALUES (?, ?, ?, ?, ?, 1)",
                    {db_bound, store_bound, Bound::Text(request[3].bytes), Bound::Text(request[4].bytes),
                     Bound::Integer(Flag(request, 5) ? 1 : 0)}))
        failure = kStorageFailed;
      break;
    }
    case IdbOperation::kDeleteStore: {
      if (request.size() != 3) {
        failure = kMalformed;
        break;
      }
      // Contents go before the store's own row. `failure` doubles as the stop sign, so after one
      // failing statement the rest are skipped.
      for (const char* table : {"records", "index_keys", "indexes"})
        if (!failure && !db.Query(std::string("DELETE FROM ") + table + " WHERE db = ? AND store = ?", {db_bound, store_bound}))
          failure = kStorageFailed;
      if (!failure && !db.Query("DELETE FROM stores WHERE db = ? AND id = ?", {db_bound, store_bound}))
        failure = kStorageFailed;
      break;
    }
    case IdbOperation::kRenameStore: {
      if (request.size() != 4 || !IsText(request, 3)) {
        failure = kMalformed;
        break;
      }
      // The store itself is left out of the search, so renaming it to its present name succeeds.
      if (Exists(db, "SELECT 1 FROM stores WHERE db = ? AND name = ? AND id != ?",
                 {db_bound, Bound::Text(request[3].bytes), store_bound})) {
        failure = Failure{"ConstraintError", "An object store with the specified name already exists."};
        break;
      }
      if (!db.Query("UPDATE stores SET name = ? WHERE db = ? AND id = ?", {Bound::Text(request[3].bytes), db_bound, store_bound}))
        failure = kStorageFailed;
      break;
    }
    case IdbOperation::kCreateIndex:
    case IdbOperation::kDeleteIndex:
    case IdbOperation::kRenameIndex:
    case IdbOperation::kIndexKeys: {
      // Indexed by the distance from kCreateIndex, so the order must follow the enum: the first
      // entry says that a kCreateIndex request has 8 items. An operation inserted between these
      // four in the enum would shift the sizes.
      const size_t sizes[] = {8, 4, 5, 5};
      const size_t size = sizes[static_cast<int>(operation) - static_cast<int>(IdbOperation::kCreateIndex)];
      if (request.size() != size || !IsId(request, 3)) {
        failure = kMalformed;
        break;
      }
      const auto index = static_cast<int64_t>(request[3].number);
      const Bound index_bound = Bound::Integer(index);
      std::optional<IndexRow> index_row = FindIndex(db, database, store, index);
      // Only the definition is stored. Entries for records already in the store arrive through
      // kIndexKeys, because extracting keys from values is the renderer's work. Names need to be
      // unique within one store, not within the database.
      if (operation == IdbOperation::kCreateIndex) {
        if (!IsText(request, 4) || !IsText(request, 5) || !IsNumber(request, 6) || !IsNumber(request, 7)) {
          failure = kMalformed;
          break;
        }
        if (index_row || Exists(db, "SELECT 1 FROM indexes WHERE db = ? AND store = ? AND name = ?",
                                {db_bound, store_bound, Bound::Text(request[4].bytes)})) {
          failure = Failure{"ConstraintError", "An index with the specified name already exists."};
          break;
        }
        if (!db.Query("INSERT INTO indexes (db, store, id, name, key_path, is_unique, multi_entry) VALUES (?, ?, ?, ?, ?, ?, ?)",
                      {db_bound, store_bound, index_bound, Bound::Text(request[4].bytes), Bound::Text(request[5].bytes),
                       Bound::Integer(Flag(request, 6) ? 1 : 0), Bound::Integer(Flag(request, 7) ? 1 : 0)}))
          failure = kStorageFailed;
        break;
      }
      if (!index_row) {
        failure = Failure{"NotFoundError", "The index was not found."};
        break;
      }
      if (operation == IdbOperation::kDeleteIndex) {
        // Entries and definition go together; the records themselves stay untouched.
        if (!db.Query("DELETE FROM index_keys WHERE db = ? AND store = ? AND idx = ?", {db_bound, store_bound, index_bound}) ||
            !db.Query("DELETE FROM indexes WHERE db = ? AND store = ? AND id = ?", {db_bound, store_bound, index_bound}))
          failure = kStorageFailed;
      } else if (operation == IdbOperation::kRenameIndex) {
        if (!IsText(request, 4)) {
          failure = kMalformed;
        } else if (Exists(db, "SELECT 1 FROM indexes WHERE db = ? AND store = ? AND name = ? AND id != ?",
                          {db_bound, store_bound, Bound::Text(request[4].bytes), index_bound})) {
          failure = Failure{"ConstraintError", "An index with the specified name already exists."};
        } else if (!db.Query("UPDATE indexes SET name = ? WHERE db = ? AND store = ? AND id = ?",
                             {Bound::Text(request[4].bytes), db_bound, store_bound, index_bound})) {
          failure = kStorageFailed;
        }
      } else {
        // Each entry names a record by its primary key and lists its keys for this one index. A
        // violated unique index fails this request alone and leaves the transaction open, so it is
        // up to the client to abort the change.
        std::vector<std::pair<IdbItem, std::vector<std::string>>> entries;
        if (!ReadEntries(request[4], true, &entries)) {
          failure = kMalformed;
          break;
        }
        for (const auto& [primary, keys] : entries)
          if ((failure = AddIndexKeys(db, database, store, index, *index_row, primary.bytes, keys))) break;
      }
      break;
    }
    default:
      failure = kMalformed;
      break;
  }
  // What the origin's databases would hold past its quota ends the transaction.
  bool over_quota = false;
  // Measured after the write, inside the savepoint, so the figure includes what this request added
  // and can still be taken back. Exactly the quota passes; one byte more fails.
  if (!failure && transaction.mode != IdbMode::kReadOnly && (writes || changes_schema)) {
    const std::optional<int64_t> used = db.sql().UsedBytes();
    if (!used) {
      failure = kStorageFailed;
    } else if (static_cast<uint64_t>(*used) > quota_bytes_) {
      failure = Failure{"QuotaExceededError", "The origin's indexed databases would exceed their quota of " +
                                                  std::to_string(quota_bytes_) + " bytes."};
      over_quota = true;
    }
  }
  // Undoing to the savepoint removes just this request and keeps what the transaction did before.
  // Only an exceeded quota goes further and rolls back the whole transaction, after which requests
  // still sent for it get TransactionInactiveError.
  if (failure) {
    db.sql().RollbackToSavepoint("request");
    if (over_quota) Finish(origin, &transaction, /*commit=*/false, nullptr);
    return Answer(responder, Failed(*failure));
  }
  // The answer waits for the release, as a request must not be reported as done while it can still
  // fail.
  if (!db.sql().ReleaseSavepoint("request")) {
    db.sql().RollbackToSavepoint("request");
    return Answer(responder, Failed(kStorageFailed));
  }
  Answer(responder, Ok(std::move(results)));
}

namespace {

// A frame's end of "engine.IndexedDbHost": one per document's binding, gone with it.
class IndexedDbReceiver : public ChannelReceiver, public IndexedDbStorage::Client {
 public:
  // A frame without a page or a context leaves `storage_` empty, and requests are then answered
  // with an error. Weak references are held because the frame or the storage may go before the
  // binding does.
  explicit IndexedDbReceiver(FrameHost* frame) : frame_(frame->GetWeakReference()) {
    if (BrowserContext* context = frame->page() ? frame->page()->browser_context() : nullptr)
      storage_ = IndexedDbStorage::ForContext(context)->GetWeakReference();
  }
  ~IndexedDbReceiver() override {
    // Required, since the storage knows this object by a plain pointer. It also rolls back
    // transactions that the document left unfinished.
    if (IndexedDbStorage* storage = storage_.get()) storage->ClientGone(this);
  }

  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) override {
    std::vector<IdbItem> request;
    // A payload with bytes left over is refused like one that cannot be read. Bad messages get an
    // ordinary error answer and the method still returns true, as the message was dealt with.
    if (method != kIndexedDbRequestMethod || !ReadIdbItems(payload, &request) || !payload.AtEnd()) {
      Answer(responder, Failed(kMalformed));
      return true;
    }
    FrameHost* frame = frame_.get();
    IndexedDbStorage* storage = storage_.get();
    if (!frame || !storage) {
      Answer(responder, Failed({"UnknownError", "The document has no indexed databases."}));
      return true;
    }
    // A document's databases are its origin's; its origin stays what it was when it bound.
    if (origin_.empty()) origin_ = frame->DocumentOrigin();
    storage->Request(this, origin_, request, std::move(responder));
    return true;
  }

  void OnIndexedDbEvent(std::vector<IdbItem> event, base::OnceClosure answered) override {
    FrameHost* frame = frame_.get();
    // The way back to the renderer is connected at the first event, so documents that never get
    // one do not pay for it, and again if the connection was lost.
    if (frame && !listener_.is_connected()) listener_ = frame->BindRendererInterface(kIndexedDbListenerInterface);
    PayloadWriter writer;
    WriteIdbItems(event, &writer);
    if (!answered) {
      if (frame) listener_.Send(kIndexedDbEventMethod, std::move(writer));
      return;
    }
    // The closure can run once and cannot be copied, yet both the reply and the fallback below may
    // need it. Sharing it lets whichever comes first run it, and the test for emptiness keeps a
    // second run from happening.
    auto held = std::make_shared<base::OnceClosure>(std::move(answered));
    // Without a frame nothing is sent and the fallback applies. The renderer's answer carries no
    // content that matters; its arrival says that the document has handled the event.
    const bool sent = frame && listener_.Call(kIndexedDbEventMethod, std::move(writer),
                                              base::BindOnce(
                                                  [](std::shared_ptr<base::OnceClosure> held, std::string) {
                                                    if (*held) std::move(*held).Run();
                                                  },
                                                  held));
    // Nobody to hear it: answered later, so that the storage is not re-entered.
    if (!sent && base::GetCurrentSequencedTaskRunner())
      base::GetCurrentSequencedTaskRunner()->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                          [](std::shared_ptr<base::OnceClosure> held) {
                                                            if (*held) std::move(*held).Run();
                                                          },
                                                          held));
  }

 private:
  base::WeakReference<FrameHost> frame_;
  base::WeakReference<IndexedDbStorage> storage_;
  // Filled at the first request and reused from then on, so the requests of one binding go to the
  // same origin's databases.
  std::string origin_;
  ChannelRemote listener_;
};

}  // namespace

std::unique_ptr<ChannelReceiver> CreateIndexedDbReceiver(FrameHost* frame) {
  return std::make_unique<IndexedDbReceiver>(frame);
}

}  // namespace engine
