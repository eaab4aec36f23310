/*
 * Turns multicast datagrams into record updates and names into questions. A pump reads a datagram,
 * the link hands it to the core, the core stores its records in the cache and tells the watches
 * filed under that name and type, and a query turns what its watch hears into results. Questions
 * travel the other way, through the core and the link to the pumps. A listener's callback may
 * destroy the query, the watch or the core that called it, so weak references are tested before
 * members are touched again. Watches and network queries can start only while the client is
 * listening.
 */
#include "net/dns/multicast_client.h"

#include <algorithm>
#include <limits>
#include <set>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "base/task/task_runner.h"
#include "net/base/net_errors.h"
#include "net/dns/dns_names.h"
#include "net/dns/dns_protocol.h"
#include "net/dns/endpoint_helpers.h"
#include "net/dns/query_message.h"

namespace net::dns {
namespace {

constexpr uint16_t kResponseFlag = 0x8000;

// Changes ASCII letters only, whatever the locale, and leaves other bytes alone. DNS names match
// without regard to ASCII case, so watch keys are folded with this.
std::string LowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Compares whole bytes first, then the leading bits of the next one. For a prefix of 20, two bytes
// must be equal and the third is masked with 0xf0: a third byte of 20 (0x14) matches a network
// byte of 16 (0x10), 32 (0x20) does not. A prefix of 0 matches every address of the same size, and
// one that is too long is cut to the address length.
bool InPrefix(const IPAddress& address, const IPAddress& network, int prefix_length) {
  if (address.size() != network.size() || prefix_length < 0) return false;
  const auto a = address.bytes(), n = network.bytes();
  const int bits = std::min<int>(prefix_length, static_cast<int>(a.size() * 8));
  for (int i = 0; i < bits / 8; ++i)
    if (a[i] != n[i]) return false;
  // Must come before the masked compare: with a prefix of the full length, bits / 8 is one past
  // the last byte.
  if (bits % 8 == 0) return true;
  const uint8_t mask = static_cast<uint8_t>(0xff << (8 - bits % 8));
  return (a[bits / 8] & mask) == (n[bits / 8] & mask);
}

// The clock is never deleted, so a client destroyed late in process exit can still read it.
const WallClock* DefaultClock() {
  static const SystemWallClock* clock = new SystemWallClock;
  return clock;
}

}  // namespace

bool IsSourceOnInterfaceNetwork(const IPAddress& source,
                                const std::vector<MulticastDatagramSocket::Network>& networks) {
  // InPrefix refuses addresses of different sizes, so an IPv4 source that arrives in IPv6 form has
  // to be reduced to 4 bytes before it can match an IPv4 network.
  const IPAddress plain = source.IsIPv4MappedIPv6() ? source.StripIPv4Mapping() : source;
  // A link-local source can only be on the link.
  if (plain.IsLinkLocal()) return true;
  return std::any_of(networks.begin(), networks.end(), [&](const MulticastDatagramSocket::Network& network) {
    return InPrefix(plain, network.address, network.prefix_length);
  });
}

// ---- the socket pump ----

MulticastSocketPump::MulticastSocketPump(std::unique_ptr<MulticastDatagramSocket> socket, MulticastLink* link)
    : socket_(std::move(socket)), link_(link) {}

MulticastSocketPump::~MulticastSocketPump() = default;

// The group must have the address family of the bound socket, so it is settled before the first
// receive; sends use it too. Passing 0 enters the loop with no datagram to handle, and a pending
// receive counts as a successful start.
int MulticastSocketPump::Begin() {
  IPEndpoint local;
  if (int rv = socket_->GetLocalAddress(&local); rv != kOk) return rv;
  group_ = MulticastGroupEndpoint(local.address().IsIPv4() ? kAddressFamilyIPv4 : kAddressFamilyIPv6);
  return ReceiveLoop(0);
}

// `rv` is the size of the datagram already in response_, or 0 for none. Receives that finish at
// once are handled here in turn rather than by recursion; the loop ends when one is pending or
// fails.
int MulticastSocketPump::ReceiveLoop(int rv) {
  // Serves twice: it keeps a late completion from reaching a destroyed pump, and it shows after
  // OnPacket whether this pump still exists.
  base::WeakReference<MulticastSocketPump> weak = weak_factory_.GetWeakReference();
  // An empty datagram is no answer, but the next receive is issued all the same: a socket must
  // not go deaf because somebody sent nothing.
  while (rv >= 0) {
    if (rv > 0) {
      if (IsSourceOnInterfaceNetwork(from_.address(), socket_->InterfaceNetworks())) {
        link_->OnPacket(&response_, rv);
        if (!weak) return kOk;  // the packet's listeners ended the link
      } else {
        link_->OnRefusedDatagram();
      }
    }
    rv = socket_->RecvFrom(response_.buffer()->data(), kMulticastReceiveBufferSize, &from_,
                           base::BindOnce(&MulticastSocketPump::OnReceiveComplete, weak));
  }
  return rv == kErrPending ? kOk : rv;
}

// ReceiveLoop also returns kOk when the pump was destroyed inside it, so link_ is not read in that
// case.
void MulticastSocketPump::OnReceiveComplete(int rv) {
  if (rv >= 0) rv = ReceiveLoop(rv);
  if (rv < 0) link_->PostError(this, rv);
}

// At most one send is pending on the socket. Later datagrams wait in the queue, which keeps them
// in the order they were asked for.
void MulticastSocketPump::SendDatagram(std::shared_ptr<SharedBuffer> buffer, size_t size) {
  if (sending_) {
    send_queue_.emplace_back(std::move(buffer), size);
    return;
  }
  Send(std::move(buffer), size);
}

void MulticastSocketPump::Send(std::shared_ptr<SharedBuffer> buffer, size_t size) {
  // The callback matters only for kErrPending. A send that finishes at once leaves sending_ false,
  // so the next datagram can go directly.
  const int rv = socket_->SendTo(std::move(buffer), size, group_,
                                 base::BindOnce(&MulticastSocketPump::OnSendComplete, weak_factory_.GetWeakReference()));
  if (rv == kErrPending) {
    sending_ = true;
  } else if (rv < 0) {
    link_->PostError(this, rv);
  }
}

void MulticastSocketPump::OnSendComplete(int rv) {
  sending_ = false;
  if (rv < 0) link_->PostError(this, rv);
  // Sends that finish at once are followed by the next in the same loop; the first pending one
  // sets sending_ and stops it, and its completion resumes here. A failed send is reported but
  // does not hold up the rest of the queue.
  while (!sending_ && !send_queue_.empty()) {
    auto [buffer, size] = std::move(send_queue_.front());
    send_queue_.pop_front();
    Send(std::move(buffer), size);
  }
}

// ---- the link ----

MulticastLink::MulticastLink(Delegate* delegate) : delegate_(delegate) {}
MulticastLink::~MulticastLink() = default;

int MulticastLink::Init(const MulticastSocketFactory& factory) {
  for (auto& socket : factory()) pumps_.push_back(std::make_unique<MulticastSocketPump>(std::move(socket), this));
  int last_failure = kErrFailed;
  // The index moves on only past a pump that started. Erasing a failed one shifts the next into
  // the same place.
  for (size_t i = 0; i < pumps_.size();) {
    const int rv = pumps_[i]->Begin();
    if (rv == kOk) {
      ++i;
      continue;
    }
    last_failure = rv;
    LOG(VERBOSE) << "multicast DNS socket " << i << " did not start: " << rv;
    pumps_.erase(pumps_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  LOG(VERBOSE) << "multicast DNS listens on " << pumps_.size() << " sockets";
  return pumps_.empty() ? last_failure : kOk;
}

// The pumps share one buffer, and some may still have it queued after this returns, so its bytes
// must not change once sent.
void MulticastLink::Send(std::shared_ptr<SharedBuffer> buffer, size_t size) {
  for (const auto& pump : pumps_) pump->SendDatagram(buffer, size);
}

// The index is only for the log, and equals the number of pumps when `pump` is not among them. The
// task holds a weak reference, so an error posted just before the link goes is dropped.
void MulticastLink::PostError(MulticastSocketPump* pump, int error) {
  size_t index = 0;
  while (index < pumps_.size() && pumps_[index].get() != pump) ++index;
  LOG(VERBOSE) << "multicast DNS socket " << index << " failed: " << error;
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(), base::BindOnce(
                                           [](base::WeakReference<MulticastLink> link, int error) {
                                             if (MulticastLink* alive = link.get())
                                               alive->delegate_->OnConnectionError(error);
                                           },
                                           weak_factory_.GetWeakReference(), error));
}

// ---- keys ----

MulticastWatchKey::MulticastWatchKey(const std::string& name, uint16_t type) : name(LowerAscii(name)), type(type) {}

// Ordering by name first keeps all types of one name next to each other, which HandleNsec needs to
// find them with one lower_bound.
bool MulticastWatchKey::operator<(const MulticastWatchKey& other) const {
  if (const int by_name = name.compare(other.name); by_name != 0) return by_name < 0;
  return type < other.type;
}

// ---- the core ----

MulticastClientCore::MulticastClientCore(const WallClock* clock, base::OneShotTimer* cleanup_timer)
    : clock_(clock), cleanup_timer_(cleanup_timer) {}

// The timer belongs to the client and outlives this core. It is stopped here so that
// BeginListening finds it idle when it makes the next core.
MulticastClientCore::~MulticastClientCore() { cleanup_timer_->Stop(); }

int MulticastClientCore::OpenSockets(const MulticastSocketFactory& factory) { return link_.Init(factory); }

bool MulticastClientCore::SendQuestion(uint16_t type, const std::string& name) {
  std::optional<std::string> wire = DottedNameToWire(name);
  if (!wire) return false;
  QueryMessage query(0, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(wire->data()), wire->size()), type);
  // Multicast questions go out with all header flags zero, recursion desired included.
  query.set_flags(0);
  const std::span<const uint8_t> bytes = query.bytes();
  // A pending or queued send outlasts this function, while `bytes` only views the local query, so
  // the message is copied into a shared buffer.
  auto buffer = SharedBuffer::Create(static_cast<int32_t>(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), buffer->data());
  link_.Send(std::move(buffer), bytes.size());
  return true;
}

// The pointers lead to records the cache owns, and hold only as long as those records stay in it.
std::vector<const ParsedRecord*> MulticastClientCore::CachedRecords(uint16_t type, const std::string& name) const {
  std::vector<const ParsedRecord*> records;
  cache_.FindRecords(type, name, &records, clock_->Now());
  return records;
}

void MulticastClientCore::RegisterWatch(MulticastWatch* watch) {
  watches_[MulticastWatchKey(watch->name(), watch->type())].watches.push_back(watch);
}

// Does nothing for a watch that is not registered. While TellWatches walks the list the slot is
// set to null, because erasing it would shift later watches under the running index and skip one.
void MulticastClientCore::UnregisterWatch(MulticastWatch* watch) {
  const MulticastWatchKey key(watch->name(), watch->type());
  auto found = watches_.find(key);
  if (found == watches_.end()) return;
  WatchList& list = found->second;
  auto at = std::find(list.watches.begin(), list.watches.end(), watch);
  if (at == list.watches.end()) return;
  if (list.walking > 0) {
    *at = nullptr;
  } else {
    list.watches.erase(at);
  }
  if (std::any_of(list.watches.begin(), list.watches.end(), [](MulticastWatch* w) { return w != nullptr; })) return;
  // Later: a watch registered before then keeps the entry.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<MulticastClientCore> core, MulticastWatchKey key) {
            MulticastClientCore* alive = core.get();
            if (!alive) return;
            auto entry = alive->watches_.find(key);
            // TellWatches holds a reference to the list during its walk, so an entry in use must
            // not be erased.
            if (entry == alive->watches_.end() || entry->second.walking > 0) return;
            if (std::none_of(entry->second.watches.begin(), entry->second.watches.end(),
                             [](MulticastWatch* w) { return w != nullptr; }))
              alive->watches_.erase(entry);
          },
          GetWeakReference(), key));
}

// Allows `tell` to add or remove watches, or to destroy the core. Take two watches where the first
// removes the second and adds a third: slot 1 is null and skipped, slot 2 lies beyond the count
// taken at the start, and after the walk the first and third remain.
bool MulticastClientCore::TellWatches(const MulticastWatchKey& key, const std::function<void(MulticastWatch*)>& tell) {
  auto found = watches_.find(key);
  if (found == watches_.end()) return true;
  base::WeakReference<MulticastClientCore> weak = GetWeakReference();
  WatchList& list = found->second;
  // A counter and not a flag, since a listener may cause the same key to be told again inside this
  // walk. Only the outermost walk drops the null slots.
  ++list.walking;
  const size_t count = list.watches.size();
  for (size_t i = 0; i < count; ++i) {
    if (MulticastWatch* watch = list.watches[i]) tell(watch);
    // The list lives in the core, so this test has to come before the next use of it.
    if (!weak) return false;
  }
  if (--list.walking == 0) std::erase(list.watches, nullptr);
  return true;
}

// Works in two passes: the whole packet goes into the cache first, then the watches are told, so a
// listener that looks into the cache sees all records of the packet. Messages without the response
// bit, such as other hosts' questions, are ignored.
void MulticastClientCore::OnPacket(ResponseMessage* response, int size) {
  if (!response->InitParseWithoutQuery(static_cast<size_t>(size)) || !(response->flags() & kResponseFlag)) return;
  const size_t count = response->answer_count() + response->additional_answer_count();
  RecordReader reader = response->Parser();
  std::map<MulticastCacheKey, MulticastUpdateKind> updates;
  const base::Time now = clock_->Now();
  for (size_t i = 0; i < count; ++i) {
    // Noted to tell two failures apart: if the reader moved past a bad record, only that record is
    // skipped; if it did not move, reading on would fail at the same place.
    const size_t before = reader.records_read();
    const uint8_t* position = reader.position();
    std::unique_ptr<ParsedRecord> record = ParsedRecord::Create(&reader, now);
    if (!record) {
      // Unreadable where it stands: nothing further of this packet can be trusted.
      if (reader.position() == position && reader.records_read() == before) return;
      continue;
    }
    // In multicast DNS the top bit of the class is the cache-flush mark, so it is masked off
    // before the compare.
    if ((record->klass() & ~kFlagCacheFlush) != kClassIn) continue;
    MulticastCacheKey key = MulticastCacheKey::ForRecord(*record);
    const MulticastUpdateKind kind = cache_.UpdateRecord(std::move(record));
    PlanCleanup(cache_.NextExpiration());
    // emplace keeps the first kind for a key. A record added and then repeated in the same packet
    // is still told as added.
    updates.emplace(std::move(key), kind);
  }
  base::WeakReference<MulticastClientCore> weak = GetWeakReference();
  for (const auto& [key, kind] : updates) {
    // Looked up afresh because an NSEC record handled earlier in this loop may have removed it.
    const ParsedRecord* record = cache_.LookupKey(key);
    if (!record) continue;
    if (record->type() == NsecRecordData::kType) {
      HandleNsec(record);
    } else {
      const MulticastUpdateKind told = kind;
      TellWatches(MulticastWatchKey(record->name(), record->type()),
                  [&](MulticastWatch* watch) { watch->OnRecordUpdate(told, record); });
    }
    if (!weak) return;
  }
}

void MulticastClientCore::OnRecordRemoved(const ParsedRecord* record) {
  TellWatches(MulticastWatchKey(record->name(), record->type()),
              [&](MulticastWatch* watch) { watch->OnRecordUpdate(kMulticastRecordRemoved, record); });
}

// An NSEC record lists the types its name does have. If it lists type 1 but not 28, a cached type
// 28 record is removed and its watches told so, then watches of type 28 hear that there is no such
// record; those of type 1 hear nothing.
void MulticastClientCore::HandleNsec(const ParsedRecord* nsec) {
  const NsecRecordData* data = nsec->rdata<NsecRecordData>();
  if (!data) return;
  const std::string name = nsec->name();
  base::WeakReference<MulticastClientCore> weak = GetWeakReference();
  for (const ParsedRecord* record : CachedRecords(0, name)) {
    if (record->type() == NsecRecordData::kType || data->GetBit(record->type())) continue;
    // Ownership moves here, so listeners can still read the record while they are told. It is
    // destroyed at the end of this turn.
    std::unique_ptr<const ParsedRecord> removed = cache_.RemoveRecord(record);
    if (!removed) continue;
    OnRecordRemoved(removed.get());
    if (!weak) return;
  }
  const std::string lower = LowerAscii(name);
  std::vector<MulticastWatchKey> absent;
  // Type 0 sorts before all others, so this starts at the name's first key. The keys are gathered
  // before any watch is told, because a listener may add new ones to the map.
  for (auto it = watches_.lower_bound(MulticastWatchKey(lower, 0)); it != watches_.end() && it->first.name == lower;
       ++it) {
    if (!data->GetBit(it->first.type)) absent.push_back(it->first);
  }
  for (const MulticastWatchKey& key : absent)
    if (!TellWatches(key, [](MulticastWatch* watch) { watch->OnNsecRecord(); })) return;
}

// Keeps one timer set for the next expiration. An overfilled cache is due at once, an unchanged
// time leaves the running timer alone, and no time at all just stops it. A time already past gives
// a delay of 0.
void MulticastClientCore::PlanCleanup(std::optional<base::Time> when) {
  const base::Time now = clock_->Now();
  if (cache_.IsOverfilled()) when = now;
  if (when == scheduled_cleanup_) return;
  scheduled_cleanup_ = when;
  cleanup_timer_->Stop();
  if (!when) return;
  const int64_t micros = when->ToInternalValue() - now.ToInternalValue();
  const base::TimeDelta delay = base::Microseconds(std::max<int64_t>(micros, 0));
  cleanup_timer_->Start(base::SourceLocation::Current(), delay,
                        base::BindOnce(
                            [](base::WeakReference<MulticastClientCore> core) {
                              if (MulticastClientCore* alive = core.get()) alive->RunCleanup();
                            },
                            GetWeakReference()));
}

void MulticastClientCore::RunCleanup() {
  // Cleared first: otherwise PlanCleanup could find the same time still noted and not start the
  // timer, which has already fired.
  scheduled_cleanup_.reset();
  base::WeakReference<MulticastClientCore> weak = GetWeakReference();
  cache_.CleanupRecords(clock_->Now(), base::BindRepeating(
                                            [](base::WeakReference<MulticastClientCore> core, const ParsedRecord* r) {
                                              if (MulticastClientCore* alive = core.get()) alive->OnRecordRemoved(r);
                                            },
                                            weak));
  if (weak) PlanCleanup(cache_.NextExpiration());
}

// ---- watches ----

MulticastWatch::MulticastWatch(MulticastClient* client, uint16_t type, std::string name, Delegate* delegate)
    : type_(type), name_(std::move(name)), client_(client), delegate_(delegate) {}

MulticastWatch::~MulticastWatch() {
  // The core may have ended before the watch; the weak reference is then null and there is no list
  // left to leave.
  if (MulticastClientCore* core = registered_with_.get()) core->UnregisterWatch(this);
}

bool MulticastWatch::Begin() {
  MulticastClientCore* core = client_->core();
  if (!core) return false;
  // Leaving the earlier registration first keeps a second Begin from listing the watch twice,
  // which would tell it everything twice. It also lets a watch start again on a new core after
  // listening was ended and resumed.
  if (MulticastClientCore* old = registered_with_.get()) old->UnregisterWatch(this);
  core->RegisterWatch(this);
  registered_with_ = core->GetWeakReference();
  return true;
}

bool MulticastWatch::Refresh() {
  RecordMulticastQueryUsage(name_, kMulticastRefreshQuery);
  MulticastClientCore* core = client_->core();
  return core && core->SendQuestion(type_, name_);
}

namespace {
// Percent of the time to live at which each refresh of the series is due (RFC 6762, 5.2).
constexpr int64_t kRefreshPercents[] = {80, 85, 90, 95};
}  // namespace

void MulticastWatch::SetActiveRefresh(bool active) {
  active_refresh_ = active;
  // Dropping the weak references cancels the waiting task and makes refresh_scheduled() false.
  // Without it, switching on twice would leave two series running.
  refresh_factory_.InvalidateWeakReferences();
  if (active && last_update_) ScheduleRefresh();
}

void MulticastWatch::OnRecordUpdate(MulticastUpdateKind kind, const ParsedRecord* record) {
  if (kind == kMulticastRecordRemoved) {
    last_update_.reset();
    refresh_factory_.InvalidateWeakReferences();
  } else {
    // An unchanged record still renews its time to live.
    last_update_ = record->time_created();
    ttl_ = record->ttl();
    refresh_step_ = 0;
    if (active_refresh_) {
      refresh_factory_.InvalidateWeakReferences();
      ScheduleRefresh();
    }
  }
  // Last, because the delegate may destroy this watch from inside the call.
  delegate_->OnRecordUpdate(kind, record);
}

// Schedules one step, with nothing to do before the first record, after a removal, for a time to
// live of 0 or once all steps are used. For 120 seconds the steps fall 96, 102, 108 and 114
// seconds after arrival. Each is counted from the arrival and not from the step before, so delays
// do not add up.
void MulticastWatch::ScheduleRefresh() {
  if (!last_update_ || ttl_ == 0 || refresh_step_ >= std::size(kRefreshPercents)) return;
  // Widened to 64 bits before multiplying: in 32 bits, 4295 seconds in microseconds would already
  // overflow.
  const int64_t due_micros = last_update_->ToInternalValue() +
                             static_cast<int64_t>(ttl_) * 1'000'000 *
                                 kRefreshPercents[refresh_step_] / 100;
  const int64_t now = client_->clock()->Now().ToInternalValue();
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<MulticastWatch> watch) {
            if (MulticastWatch* alive = watch.get()) alive->OnRefreshDue();
          },
          refresh_factory_.GetWeakReference()),
      base::Microseconds(std::max<int64_t>(due_micros - now, 0)));
}

void MulticastWatch::OnRefreshDue() {
  // The task now running still holds a weak reference. Dropping it lets refresh_scheduled() turn
  // false after the last step, when no new task is posted.
  refresh_factory_.InvalidateWeakReferences();
  ++refresh_step_;
  // The next one first: the send may tell this watch of records at once.
  ScheduleRefresh();
  Refresh();
}

// The suffixes begin with a dot, so a label must stand before the service: "x._ipp._tcp.local"
// counts as printing, "_ipp._tcp.local" alone as other.
const char* MulticastQueryUsageHistogram(std::string_view name) {
  static constexpr std::string_view kMediaCast = "._mediacast._tcp.local";
  static constexpr std::string_view kPrinting[] = {
      "._ipp._tcp.local",    "._ipps._tcp.local",   "._printer._tcp.local",
      "._pdl-datastream._tcp.local", "._uscan._tcp.local", "._uscans._tcp.local",
      "._scanner._tcp.local", "._fax-ipp._tcp.local", "._ptp._tcp.local",
  };
  if (name.ends_with(kMediaCast)) return "Brontile.Mdns.QueryUsage.MediaCast";
  for (std::string_view suffix : kPrinting)
    if (name.ends_with(suffix)) return "Brontile.Mdns.QueryUsage.Printing";
  return "Brontile.Mdns.QueryUsage.Other";
}

void RecordMulticastQueryUsage(std::string_view name, MulticastQueryUsage usage) {
  base::RecordHistogramEnumeration(MulticastQueryUsageHistogram(name), usage, kMulticastQueryUsageBoundary);
}

// ---- queries ----

MulticastQuery::MulticastQuery(MulticastClient* client, uint16_t type, std::string name, uint32_t flags,
                               ResultCallback callback)
    : type_(type), name_(std::move(name)), callback_(std::move(callback)), client_(client), flags_(flags) {}

MulticastQuery::~MulticastQuery() = default;

// Asks the cache first and goes to the link only if the query is still open. With kSingleResult a
// cached record ends it, and no question is sent. A query for the cache alone is closed here with
// its final result.
bool MulticastQuery::Begin() {
  if (flags_ & kQueryCache) {
    base::WeakReference<MulticastQuery> weak = weak_factory_.GetWeakReference();
    ServeFromCache();
    if (!weak || !callback_) return true;
  }
  if (flags_ & kQueryNetwork) return QueryAndListen();
  SignalDone();
  return true;
}

void MulticastQuery::ServeFromCache() {
  MulticastClientCore* core = client_->core();
  if (!core) return;
  base::WeakReference<MulticastQuery> weak = weak_factory_.GetWeakReference();
  const std::vector<const ParsedRecord*> records = core->CachedRecords(type_, name_);
  for (const ParsedRecord* record : records) {
    // A callback may have destroyed the query. If it was only finished, callback_ is empty and
    // Report ignores the remaining records.
    if (!weak) return;
    Report(kRecord, record);
  }
  // Past this point no callback has run, so `core` is still valid. A cached NSEC record answers
  // only when it lacks the bit for the type; otherwise the question stays open.
  if (!records.empty() || !weak) return;
  const std::vector<const ParsedRecord*> nsec = core->CachedRecords(NsecRecordData::kType, name_);
  if (nsec.empty()) return;
  if (const NsecRecordData* data = nsec.front()->rdata<NsecRecordData>(); data && !data->GetBit(type_))
    Report(kNsec, nullptr);
}

bool MulticastQuery::QueryAndListen() {
  // The watch is registered before the question is sent, so that an answer arriving at once is not
  // missed.
  watch_ = std::make_unique<MulticastWatch>(client_, type_, name_, this);
  if (!watch_->Begin()) return false;
  RecordMulticastQueryUsage(name_, kMulticastInitialQuery);
  MulticastClientCore* core = client_->core();
  if (!core || !core->SendQuestion(type_, name_)) return false;
  // Runs from the question and is not extended by records that arrive. It is the normal end of a
  // query that may have several results.
  base::GetCurrentSequencedTaskRunner()->PostDelayedTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<MulticastQuery> query) {
            if (MulticastQuery* alive = query.get()) alive->SignalDone();
          },
          timeout_factory_.GetWeakReference()),
      timeout_);
  return true;
}

// Without kSingleResult the end is kDone even if no record was reported; kNoResults is kept for
// single queries.
void MulticastQuery::SignalDone() { Report(flags_ & kSingleResult ? kNoResults : kDone, nullptr); }

// Every result passes through here. Anything but a record is final, and so is the first record of
// a single query; after that callback_ is empty and later calls do nothing.
void MulticastQuery::Report(int result, const ParsedRecord* record) {
  if (!callback_) return;
  // Copied because Reset clears the member before the callback runs.
  ResultCallback callback = callback_;
  if ((flags_ & kSingleResult) || result != kRecord) Reset();
  // The callback may end this query: nothing of it is touched after.
  callback.Run(result, record);
}

// May run inside a call from watch_, which then dies within its own method. That works because the
// watch touches nothing after telling its delegate, and TellWatches finds a null in its slot.
// weak_factory_ is left alone: Begin and ServeFromCache use it to see whether the query itself
// still exists.
void MulticastQuery::Reset() {
  callback_ = ResultCallback();
  watch_.reset();
  timeout_factory_.InvalidateWeakReferences();
}

void MulticastQuery::OnRecordUpdate(MulticastUpdateKind kind, const ParsedRecord* record) {
  // Removals and unchanged records are not results, and leave the query waiting.
  if (kind == kMulticastRecordAdded || kind == kMulticastRecordChanged) Report(kRecord, record);
}

void MulticastQuery::OnNsecRecord(const std::string& name, uint16_t type) { Report(kNsec, nullptr); }

// ---- the client ----

MulticastClient::MulticastClient(const WallClock* clock) : clock_(clock ? clock : DefaultClock()) {}

// Members are destroyed in reverse order, so core_ goes before cleanup_timer_, which its
// destructor stops.
MulticastClient::~MulticastClient() = default;

int MulticastClient::BeginListening(const MulticastSocketFactory& factory) {
  // A second call keeps the running sockets and does not use `factory`.
  if (core_) return kOk;
  DCHECK(!cleanup_timer_.IsRunning());
  core_ = std::make_unique<MulticastClientCore>(clock_, &cleanup_timer_);
  const int rv = core_->OpenSockets(factory);
  if (rv != kOk) core_.reset();
  return rv;
}

// Ends the sockets, the cache and the registrations together. Existing watches stay usable as
// objects, but hear nothing until they call Begin on a new core.
void MulticastClient::EndListening() { core_.reset(); }

std::unique_ptr<MulticastWatch> MulticastClient::MakeWatch(uint16_t type, std::string name,
                                                           MulticastWatch::Delegate* delegate) {
  // The watch is returned unstarted and keeps a plain pointer to this client, which must outlive
  // its use; the same holds for a query.
  return std::make_unique<MulticastWatch>(this, type, std::move(name), delegate);
}

std::unique_ptr<MulticastQuery> MulticastClient::MakeQuery(uint16_t type, std::string name, uint32_t flags,
                                                           MulticastQuery::ResultCallback callback) {
  return std::make_unique<MulticastQuery>(this, type, std::move(name), flags, std::move(callback));
}

}  // namespace net::dns
