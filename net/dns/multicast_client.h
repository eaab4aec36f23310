// The multicast DNS client (RFC 6762): sockets bound to the group on each interface, every
// datagram received applied to the record cache and told to the listeners of its records; watches
// of one {type, name} and queries that serve the cache and ask the link. A datagram whose source
// is not on the receiving interface's network is not taken (counted instead). Network sequence.
#ifndef BRONTILE_NET_DNS_MULTICAST_CLIENT_H_
#define BRONTILE_NET_DNS_MULTICAST_CLIENT_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/timer.h"
#include "net/base/clock.h"
#include "net/base/ip_address.h"
#include "net/base/shared_buffer.h"
#include "net/dns/multicast_record_cache.h"
#include "net/dns/response_message.h"

namespace net::dns {

inline constexpr size_t kMulticastReceiveBufferSize = 9000;
// How long a query waits for the link's answers.
inline constexpr base::TimeDelta kMulticastQueryTimeout = base::Seconds(3);

// How often a name is asked on the link: 0 an initial query, 1 a refresh (exclusive maximum 2),
// counted under the histogram that MulticastQueryUsageHistogram picks for the name.
enum MulticastQueryUsage : int { kMulticastInitialQuery = 0, kMulticastRefreshQuery = 1 };
inline constexpr int kMulticastQueryUsageBoundary = 2;
// By case-sensitive suffix: the media-cast service, the printing and scanning services, the rest.
const char* MulticastQueryUsageHistogram(std::string_view name);
void RecordMulticastQueryUsage(std::string_view name, MulticastQueryUsage usage);

// One bound socket that joined the group on one interface.
class MulticastDatagramSocket {
 public:
  using Callback = base::BoundCallback<void(int)>;
  struct Network {
    IPAddress address;
    int prefix_length = 0;
  };
  virtual ~MulticastDatagramSocket() = default;
  virtual int GetLocalAddress(IPEndpoint* out) const = 0;
  // The networks of the receiving interface: a source must lie on one of them (or be link-local).
  virtual std::vector<Network> InterfaceNetworks() const = 0;
  // The byte count (0 for an empty datagram), kErrPending (`callback` then gets the count or an
  // error) or an error; `from` gets the sender.
  virtual int RecvFrom(uint8_t* buffer, size_t size, IPEndpoint* from, Callback callback) = 0;
  virtual int SendTo(std::shared_ptr<SharedBuffer> buffer, size_t size, const IPEndpoint& to, Callback callback) = 0;
};
using MulticastSocketFactory = std::function<std::vector<std::unique_ptr<MulticastDatagramSocket>>()>;

// Whether `source` may speak on the interface of `networks`.
bool IsSourceOnInterfaceNetwork(const IPAddress& source, const std::vector<MulticastDatagramSocket::Network>& networks);

class MulticastLink;

// One socket: its receive loop into a buffer kept for every datagram, and its sends in order.
class MulticastSocketPump {
 public:
  MulticastSocketPump(std::unique_ptr<MulticastDatagramSocket> socket, MulticastLink* link);
  ~MulticastSocketPump();
  int Begin();
  void SendDatagram(std::shared_ptr<SharedBuffer> buffer, size_t size);

 private:
  int ReceiveLoop(int rv);
  void OnReceiveComplete(int rv);
  void Send(std::shared_ptr<SharedBuffer> buffer, size_t size);
  void OnSendComplete(int rv);

  std::unique_ptr<MulticastDatagramSocket> socket_;
  MulticastLink* link_;
  IPEndpoint from_;
  ResponseMessage response_{kMulticastReceiveBufferSize};
  IPEndpoint group_;
  bool sending_ = false;
  std::deque<std::pair<std::shared_ptr<SharedBuffer>, size_t>> send_queue_;
  base::WeakReferenceFactory<MulticastSocketPump> weak_factory_{this};
};

// The pumps of every socket.
class MulticastLink {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnPacket(ResponseMessage* response, int size) = 0;
    virtual void OnConnectionError(int error) = 0;
  };
  explicit MulticastLink(Delegate* delegate);
  ~MulticastLink();
  // 0 when a socket started; else the last start failure (kErrFailed without sockets).
  int Init(const MulticastSocketFactory& factory);
  void Send(std::shared_ptr<SharedBuffer> buffer, size_t size);
  size_t socket_count() const { return pumps_.size(); }
  size_t refused_datagrams() const { return refused_datagrams_; }

  // From the pumps.
  void OnPacket(ResponseMessage* response, int size) { delegate_->OnPacket(response, size); }
  void OnRefusedDatagram() { ++refused_datagrams_; }
  // Reported from a posted task: the report may end the link.
  void PostError(MulticastSocketPump* pump, int error);

 private:
  std::vector<std::unique_ptr<MulticastSocketPump>> pumps_;
  Delegate* delegate_;
  size_t refused_datagrams_ = 0;
  base::WeakReferenceFactory<MulticastLink> weak_factory_{this};
};

struct MulticastWatchKey {
  std::string name;  // lower-cased (ASCII)
  uint16_t type = 0;
  MulticastWatchKey(const std::string& name, uint16_t type);
  bool operator<(const MulticastWatchKey& other) const;
};

class MulticastClient;
class MulticastClientCore;

// Watches one {type, name}: told of every change the client learns of.
class MulticastWatch {
 public:
  class Delegate {
   public:
    virtual ~Delegate() = default;
    virtual void OnRecordUpdate(MulticastUpdateKind kind, const ParsedRecord* record) = 0;
    // The name has no record of the type (an NSEC record said so).
    virtual void OnNsecRecord(const std::string& name, uint16_t type) = 0;
  };
  MulticastWatch(MulticastClient* client, uint16_t type, std::string name, Delegate* delegate);
  MulticastWatch(const MulticastWatch&) = delete;
  MulticastWatch& operator=(const MulticastWatch&) = delete;
  // Unregisters when started.
  ~MulticastWatch();

  // Registers with the client's core; false when the client is not listening.
  bool Begin();
  uint16_t type() const { return type_; }
  const std::string& name() const { return name_; }
  // Asks the link again (counted as a refresh).
  bool Refresh();
  // While on, the link is asked again at 80, 85, 90 and 95 % of the last record's time to live
  // (counted from that record's arrival), until a newer record starts the series over; a removal
  // ends it.
  void SetActiveRefresh(bool active);
  bool active_refresh() const { return active_refresh_; }
  bool refresh_scheduled() const { return refresh_factory_.HasWeakReferences(); }

  // From the core.
  void OnRecordUpdate(MulticastUpdateKind kind, const ParsedRecord* record);
  void OnNsecRecord() { delegate_->OnNsecRecord(name_, type_); }

 private:
  void ScheduleRefresh();
  void OnRefreshDue();

  uint16_t type_;
  std::string name_;
  MulticastClient* client_;
  Delegate* delegate_;
  base::WeakReference<MulticastClientCore> registered_with_;
  bool active_refresh_ = false;
  std::optional<base::Time> last_update_;
  uint32_t ttl_ = 0;
  size_t refresh_step_ = 0;
  base::WeakReferenceFactory<MulticastWatch> refresh_factory_{this};
};

// One question: the cache's records, then the link's, reported until done or timed out.
class MulticastQuery : public MulticastWatch::Delegate {
 public:
  enum Flags : uint32_t { kSingleResult = 1, kQueryCache = 2, kQueryNetwork = 4 };
  enum Result : int { kRecord = 0, kDone = 1, kNoResults = 2, kNsec = 3 };
  using ResultCallback = base::RepeatingCallback<void(int result, const ParsedRecord* record)>;

  MulticastQuery(MulticastClient* client, uint16_t type, std::string name, uint32_t flags, ResultCallback callback);
  MulticastQuery(const MulticastQuery&) = delete;
  MulticastQuery& operator=(const MulticastQuery&) = delete;
  ~MulticastQuery() override;

  // False when the link could not be asked (nothing is reported then).
  bool Begin();
  void set_timeout_for_testing(base::TimeDelta timeout) { timeout_ = timeout; }

  // MulticastWatch::Delegate:
  void OnRecordUpdate(MulticastUpdateKind kind, const ParsedRecord* record) override;
  void OnNsecRecord(const std::string& name, uint16_t type) override;

 private:
  void ServeFromCache();
  bool QueryAndListen();
  void SignalDone();
  void Report(int result, const ParsedRecord* record);
  void Reset();

  uint16_t type_;
  std::string name_;
  ResultCallback callback_;
  std::unique_ptr<MulticastWatch> watch_;
  MulticastClient* client_;
  uint32_t flags_;
  base::TimeDelta timeout_ = kMulticastQueryTimeout;
  base::WeakReferenceFactory<MulticastQuery> timeout_factory_{this};
  base::WeakReferenceFactory<MulticastQuery> weak_factory_{this};
};

// While listening: the cache, the watches by key and the link.
class MulticastClientCore : public MulticastLink::Delegate {
 public:
  MulticastClientCore(const WallClock* clock, base::OneShotTimer* cleanup_timer);
  ~MulticastClientCore() override;

  int OpenSockets(const MulticastSocketFactory& factory);
  // False for a name that cannot be put in wire form.
  bool SendQuestion(uint16_t type, const std::string& name);
  std::vector<const ParsedRecord*> CachedRecords(uint16_t type, const std::string& name) const;
  void RegisterWatch(MulticastWatch* watch);
  void UnregisterWatch(MulticastWatch* watch);

  // MulticastLink::Delegate:
  void OnPacket(ResponseMessage* response, int size) override;
  void OnConnectionError(int error) override {}

  MulticastRecordCache* cache_for_testing() { return &cache_; }
  const MulticastLink& link() const { return link_; }
  size_t watch_key_count() const { return watches_.size(); }
  base::WeakReference<MulticastClientCore> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  struct WatchList {
    std::vector<MulticastWatch*> watches;  // null: removed while being walked
    int walking = 0;
  };
  // Calls `tell` for each watch of `key`; false when the core went meanwhile.
  bool TellWatches(const MulticastWatchKey& key, const std::function<void(MulticastWatch*)>& tell);
  void OnRecordRemoved(const ParsedRecord* record);
  void HandleNsec(const ParsedRecord* nsec);
  void PlanCleanup(std::optional<base::Time> when);
  void RunCleanup();

  std::map<MulticastWatchKey, WatchList> watches_;
  MulticastRecordCache cache_;
  const WallClock* clock_;
  base::OneShotTimer* cleanup_timer_;
  std::optional<base::Time> scheduled_cleanup_;
  MulticastLink link_{this};
  base::WeakReferenceFactory<MulticastClientCore> weak_factory_{this};
};

class MulticastClient {
 public:
  explicit MulticastClient(const WallClock* clock = nullptr);
  ~MulticastClient();

  // 0, or the sockets' failure (the client then stays idle).
  int BeginListening(const MulticastSocketFactory& factory);
  void EndListening();
  bool IsActive() const { return core_ != nullptr; }
  MulticastClientCore* core() { return core_.get(); }
  const WallClock* clock() const { return clock_; }

  std::unique_ptr<MulticastWatch> MakeWatch(uint16_t type, std::string name, MulticastWatch::Delegate* delegate);
  std::unique_ptr<MulticastQuery> MakeQuery(uint16_t type, std::string name, uint32_t flags,
                                            MulticastQuery::ResultCallback callback);

 private:
  const WallClock* clock_;
  base::OneShotTimer cleanup_timer_;
  std::unique_ptr<MulticastClientCore> core_;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_MULTICAST_CLIENT_H_
