// The indexed databases of a browser context's pages: each origin's databases in one SQLite file
// ("indexeddb.sqlite" in the origin's folder under the partition's IndexedDB folder), or in an
// SQLite database in memory for a context that keeps nothing on disk. Records and index entries
// are kept under their encoded keys (engine/common/indexed_db_messages.h), whose bytes sort as the
// keys do, so that SQLite's own order answers ranges and cursors; values are the pages' serialised
// clones, kept as they come.
//
// Transactions start in the order they began as far as their scopes allow: those that only read
// run beside each other and beside a writing one over other stores, while one that writes waits
// for every earlier one over a store of its own. A writing transaction is the SQLite transaction
// (one at a time: others wait) and each request a savepoint within it, so that a failed request
// changes nothing and an aborted transaction nothing at all; a request that takes the origin's
// databases past their quota fails with QuotaExceededError and ends its transaction. An open that changes a database's version,
// and a deletion, wait until the database's other connections close (each first hears
// versionchange; its requester hears blocked when one stays open) and then run as a transaction
// of their own. The requests are the renderer's, outside input: a malformed one, or one naming
// what is not there, fails alone with an error. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_INDEXED_DB_H_
#define BRONTILE_ENGINE_BROWSER_INDEXED_DB_H_

#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "engine/browser/browser_context.h"
#include "engine/common/frame_channel.h"
#include "engine/common/indexed_db_messages.h"

namespace engine {

class FrameHost;

inline constexpr char kIndexedDbFileName[] = "indexeddb.sqlite";
// What an origin's databases may hold together (their file's pages in use, in memory the same).
inline constexpr uint64_t kIndexedDbQuotaBytes = uint64_t{2} << 30;

class IndexedDbStorage : public base::SupportsUserData::Data {
 public:
  // One document's end of the storage: where its events go.
  class Client {
   public:
    // `answered` runs once the client dispatched the event (or could not).
    virtual void OnIndexedDbEvent(std::vector<IdbItem> event, base::OnceClosure answered) = 0;

   protected:
    virtual ~Client() = default;
  };

  // The context's storage, made on first use.
  static IndexedDbStorage* ForContext(BrowserContext* context);
  static const void* UserDataKey();

  // `directory`: the partition's IndexedDB folder; empty to keep the databases in memory.
  // `quota_bytes`: what each origin's databases may hold.
  explicit IndexedDbStorage(base::FilePath directory, uint64_t quota_bytes = kIndexedDbQuotaBytes);
  ~IndexedDbStorage() override;

  // One request of `client`, a document of `origin`; the reply goes to `responder`, now or once
  // what it waits for is done.
  void Request(Client* client, const std::string& origin, const std::vector<IdbItem>& request,
               ChannelResponder responder);
  // The client went: its transactions roll back, its connections close.
  void ClientGone(Client* client);
  // Ends everything open of `origin` (every origin for the empty text): its connections hear a
  // forced close, its transactions roll back and its files are closed, so that they can go. A
  // storage in memory forgets the origin's databases.
  void CloseOrigin(const std::string& origin);

  // The file that holds `origin`'s databases; empty in memory.
  base::FilePath FileFor(const std::string& origin) const;

  base::WeakReference<IndexedDbStorage> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 
  class Database;

 private:
  struct Transaction {
    Client* client = nullptr;
    double id = 0;
    double connection = 0;
    IdbMode mode = IdbMode::kReadOnly;
    int64_t database = 0;  // the row of its database
    std::string name;      // its database's name
    // The ids of the stores it covers; empty for the whole database.
    std::set<int64_t> scope;
    bool started = false;
    // Requests that came before it started, in order.
    std::deque<std::pair<std::vector<IdbItem>, ChannelResponder>> waiting;
    // An open's version change or a deletion: run when it starts.
    std::function<void()> on_start;
    // Who waits for that to run.
    ChannelResponder responder;
  };
  struct Connection {
    Client* client = nullptr;
    double id = 0;
    std::string name;
    int64_t database = 0;
  };
  struct Pending {
    Client* client = nullptr;
    bool deletion = false;
    std::string name;
    std::optional<double> version;
    double token = 0;
    double connection = 0;
    double upgrade_transaction = 0;
    ChannelResponder responder;
    uint64_t serial = 0;
    bool notified = false;
    // The documents whose versionchange events are not dispatched yet (one entry an event).
    std::multiset<Client*> unanswered;
  };
  struct Origin {
    std::string name;
    std::unique_ptr<Database> db;
    std::list<std::unique_ptr<Transaction>> transactions;  // in the order they began
    // The transaction that holds the SQLite transaction: the one of readwrite or versionchange mode
    // running now.
    Transaction* writer = nullptr;
    std::vector<Connection> connections;
    std::deque<Pending> pending;
    std::set<std::string> upgrading;  // databases whose version change or deletion is under way
  };

  Origin* OriginFor(const std::string& origin, std::string* error);
  Transaction* FindTransaction(Origin& origin, Client* client, double id);
  // Whether `transaction` may start: no writer runs when it writes, and no transaction that began
  // before it waits or runs over a store of its scope unless both only read.
  bool CanStart(const Origin& origin, const Transaction& transaction) const;
  // Starts a transaction that can, or runs a request waiting for one; false when nothing could.
  bool PumpOnce(Origin& origin);
  // Starts what can start and runs what waits, for as long as something does.
  void Pump(Origin& origin);
  void RunPending(Origin& origin);
  void Execute(Origin& origin, Transaction& transaction, const std::vector<IdbItem>& request,
               ChannelResponder responder);
  // Ends `transaction` (committed or rolled back) and lets the next start.
  void Finish(Origin& origin, Transaction* transaction, bool commit, std::string* error);
  void VersionChangeAnswered(const std::string& origin, uint64_t serial, Client* client);
  // Once every versionchange event of `pending` was dispatched: blocked, when a connection stayed.
  void AllAnswered(Origin& origin, Pending& pending);
  std::vector<IdbItem> Schema(Origin& origin, int64_t database);

  base::FilePath directory_;
  uint64_t quota_bytes_;
  std::map<std::string, Origin> origins_;
  uint64_t next_serial_ = 1;
  base::WeakReferenceFactory<IndexedDbStorage> weak_factory_{this};
};

// The browser's end of a frame's "engine.IndexedDbHost".
std::unique_ptr<ChannelReceiver> CreateIndexedDbReceiver(FrameHost* frame);

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_INDEXED_DB_H_
