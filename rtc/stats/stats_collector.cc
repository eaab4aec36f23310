/*
 * Gathers one statistics snapshot of a connection from three threads, caches it and hands it,
 * whole or filtered, to the waiting requests. GetSnapshot runs on the signaling thread: it reads
 * transceiver state through blocking calls, posts the network part, then builds the signaling part
 * in place. MergeNetworkPart joins the two and completes the requests; those arriving meanwhile
 * share that collection. Both parts read infos_, which stays unchanged from the post until the
 * merge, and the network records are handed over under network_lock_. RequestTransportStats is a
 * separate path with its own callbacks, result and lock.
 */
#include "rtc/stats/stats_collector.h"

#include <chrono>
#include <deque>
#include <set>

#include "rtc/peer_connection/peer_connection.h"
#include "rtc/stats/connection_stats_source.h"
#include "rtc/stats/stats_producers.h"
#include "rtc/transport/media_section_channel.h"
#include "tracing/client/trace_event.h"

namespace rtc {

namespace {

constexpr char kVoiceSendStatsFailed[] = "Failed to read the statistics of a voice send channel";
constexpr char kVoiceReceiveStatsFailed[] = "Failed to read the statistics of a voice receive channel";
constexpr char kVideoSendStatsFailed[] = "Failed to read the statistics of a video send channel";
constexpr char kVideoReceiveStatsFailed[] = "Failed to read the statistics of a video receive channel";

// The system clock can be stepped, so this time stamps snapshots while cache age goes by CacheNow.
int64_t WallClockMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Deliver(const std::shared_ptr<StatsSnapshot>& snapshot, std::vector<StatsRequest> requests) {
  // The argument may refer to cached_snapshot_ itself, which a callback can reset through
  // ClearCache; this copy keeps the records alive for the remaining requests.
  const std::shared_ptr<const StatsSnapshot> whole = snapshot;
  for (StatsRequest& request : requests) {
    if (request.done) request.done(FilterSnapshotForRequest(whole, request));
  }
}

}  // namespace

// Null queues make the accessors ask the connection. source_ points into owned_source_, and
// members initialise in declaration order, so owned_source_ has to be declared first.
StatsCollector::StatsCollector(RtcPeerConnection* connection, int64_t cache_lifetime_us)
    : connection_(connection),
      owned_source_(std::make_unique<ConnectionStatsSource>(connection)),
      source_(owned_source_.get()),
      signaling_(nullptr),
      network_(nullptr),
      worker_(nullptr),
      cache_lifetime_us_(cache_lifetime_us) {}

// Runs without a connection, so all three queues must be given: the accessors would otherwise
// dereference a null connection_. The source is not owned and must outlive the collector.
StatsCollector::StatsCollector(StatsSource* source, RtcTaskQueue* signaling, RtcTaskQueue* network,
                               RtcTaskQueue* worker, int64_t cache_lifetime_us, StatsClocks clocks)
    : connection_(nullptr),
      source_(source),
      signaling_(signaling),
      network_(network),
      worker_(worker),
      clocks_(std::move(clocks)),
      cache_lifetime_us_(cache_lifetime_us) {}

StatsCollector::~StatsCollector() = default;

RtcTaskQueue* StatsCollector::signaling() const { return signaling_ ? signaling_ : connection_->signaling_thread(); }
RtcTaskQueue* StatsCollector::network() const { return network_ ? network_ : connection_->network_thread(); }
RtcTaskQueue* StatsCollector::worker() const { return worker_ ? worker_ : connection_->worker_thread(); }

int64_t StatsCollector::CacheNow() const { return clocks_.cache_us ? clocks_.cache_us() : signaling()->NowMicros(); }
int64_t StatsCollector::StatsNow() const { return clocks_.stats_us ? clocks_.stats_us() : WallClockMicros(); }

// Joins a request to the cache, to a running collection or to a new one. After a cache hit the
// callbacks run from a later task; in a new collection they can run before this returns, if the
// network part finishes first.
void StatsCollector::GetSnapshot(StatsRequest request) {
  pending_.push_back(std::move(request));
  const int64_t now = CacheNow();
  // The limit is inclusive: with a lifetime of 50000, a snapshot aged 50000 is still served and
  // one aged 50001 is collected anew.
  if (cached_snapshot_ && now - cache_time_us_ <= cache_lifetime_us_) {
    std::vector<StatsRequest> requests;
    requests.swap(pending_);
    signaling()->PostTask(base::SourceLocation::Current(),
                          base::BindOnce(
                              [](std::shared_ptr<StatsCollector>, std::shared_ptr<StatsSnapshot> snapshot,
                                 std::vector<StatsRequest> to) { Deliver(snapshot, std::move(to)); },
                              shared_from_this(), cached_snapshot_, std::move(requests)));
    return;
  }
  // A collection is under way, and its merge will take this request out of pending_ with the
  // others.
  if (outstanding_parts_ != 0) return;
  const int64_t timestamp_us = StatsNow();
  // Counts the signaling part and the merge of the network part: 2 while gathering, 1 once the
  // signaling records exist, 0 when idle.
  outstanding_parts_ = 2;
  partial_time_us_ = now;
  // Must finish before the network task is posted, since that task reads infos_ without a lock.
  PrepareTransceiverInfos();
  {
    std::lock_guard guard(network_lock_);
    // Cleared before the post; a mark left from the previous collection would let the merge finish
    // without this one's network records.
    network_ready_ = false;
  }
  std::optional<std::string> sctp_name = source_->SctpTransportName();
  // Marks the network part done when a stopped queue drops its task unrun, so that nobody waits
  // for it. A task that ran has set the mark itself.
  struct ReadyIfDropped {
    std::shared_ptr<StatsCollector> self;
    bool ran = false;
    ~ReadyIfDropped() {
      if (ran) return;
      {
        // A dropped task leaves network_snapshot_ null, so the merge then keeps the signaling
        // records alone.
        std::lock_guard guard(self->network_lock_);
        self->network_ready_ = true;
      }
      self->network_ready_changed_.notify_all();
    }
  };
  // Made in place: a temporary copy would mark the part done as it went.
  auto guard = std::make_unique<ReadyIfDropped>();
  guard->self = shared_from_this();
  network()->PostTask(base::SourceLocation::Current(),
                      base::BindOnce(
                          [](std::unique_ptr<ReadyIfDropped> ready, std::optional<std::string> name,
                             int64_t timestamp) {
                            ready->ran = true;
                            ready->self->ProduceNetworkPart(timestamp, std::move(name));
                          },
                          std::move(guard), std::move(sctp_name), timestamp_us));
  ProduceSignalingPart(timestamp_us);
}

// Certificates are dropped along with the snapshot, so the next collection reads them from the
// source again.
void StatsCollector::ClearCache() {
  ++cache_clears_;
  cached_snapshot_.reset();
  std::lock_guard guard(certificate_lock_);
  certificate_cache_.clear();
}

// Visits the network thread first, because the worker step reads media statistics just for
// transceivers whose mid was found there. The signaling thread is blocked during both calls, so
// infos_ needs no lock.
void StatsCollector::PrepareTransceiverInfos() {
  infos_.clear();
  std::vector<std::shared_ptr<StatsTransceiver>> transceivers = source_->Transceivers();
  BlockingCall(*network(), [&] {
    for (const std::shared_ptr<StatsTransceiver>& transceiver : transceivers) {
      TransceiverStatsInfo info;
      info.transceiver = transceiver;
      info.kind = transceiver->kind();
      std::string mid;
      std::string transport_name;
      // Without a channel, mid and transport_name stay unset, and the transceiver gets an index
      // with neither voice nor video figures.
      if (transceiver->ChannelOnNetwork(&mid, &transport_name)) {
        info.mid = std::move(mid);
        info.transport_name = std::move(transport_name);
      }
      infos_.push_back(std::move(info));
    }
  });
  BlockingCall(*worker(), [&] {
    for (TransceiverStatsInfo& info : infos_) {
      std::optional<VoiceMediaInfo> voice;
      std::optional<VideoMediaInfo> video;
      if (info.mid) {
        ChannelSideStats send;
        ChannelSideStats receive;
        const bool audio = info.kind == StatsMediaKind::kAudio;
        if (!info.transceiver->SendStatsOnWorker(&send)) {
          LOG(WARNING) << (audio ? kVoiceSendStatsFailed : kVideoSendStatsFailed);
          // A failed read may have filled part of the struct; resetting it keeps half-read figures
          // out of the records, and the other direction is still reported.
          send = ChannelSideStats();
        }
        if (!info.transceiver->ReceiveStatsOnWorker(&receive)) {
          LOG(WARNING) << (audio ? kVoiceReceiveStatsFailed : kVideoReceiveStatsFailed);
          receive = ChannelSideStats();
        }
        // Each direction is read separately, so senders and send codecs come from one result,
        // receivers and receive codecs from the other.
        if (audio) {
          voice.emplace();
          voice->senders = std::move(send.voice.senders);
          voice->send_codecs = std::move(send.voice.send_codecs);
          voice->receivers = std::move(receive.voice.receivers);
          voice->receive_codecs = std::move(receive.voice.receive_codecs);
          voice->device_underrun_count = receive.voice.device_underrun_count;
        } else {
          video.emplace();
          video->senders = std::move(send.video.senders);
          video->send_codecs = std::move(send.video.send_codecs);
          video->receivers = std::move(receive.video.receivers);
          video->receive_codecs = std::move(receive.video.receive_codecs);
        }
      }
      info.index = MediaInfoIndex(std::move(voice), std::move(video), info.transceiver->SendersOnWorker(),
                                  info.transceiver->ReceiversOnWorker());
    }
    call_stats_ = source_->CallStats();
    audio_device_stats_ = source_->GetAudioDeviceStats();
  });
  for (TransceiverStatsInfo& info : infos_) info.current_direction = info.transceiver->CurrentDirection();
}

void StatsCollector::ProduceNetworkPart(int64_t timestamp_us, std::optional<std::string> sctp_transport_name) {
  TRACE_EVENT0("rtc", "StatsCollector::ProduceNetworkPart");
  std::shared_ptr<StatsSnapshot> snapshot = StatsSnapshot::Create(timestamp_us);
  ProduceDataChannelRecords(*this, timestamp_us, *snapshot);
  // A set, so sections sharing a transport cost one read: audio, video and data all on "0" yield
  // the single name "0".
  std::set<std::string> names;
  if (sctp_transport_name) names.insert(*sctp_transport_name);
  for (const TransceiverStatsInfo& info : infos_) {
    if (info.transport_name) names.insert(*info.transport_name);
  }
  const StatsTransportsByName transports = source_->TransportStatsByNames(names);
  const CertificatesByName certificates = CollectCertificates(transports);
  ProduceNetworkRecords(*this, timestamp_us, transports, certificates, *snapshot);
  {
    // The snapshot and its mark change under one lock, so whoever sees the mark also sees the
    // records.
    std::lock_guard guard(network_lock_);
    network_snapshot_ = std::move(snapshot);
    network_ready_ = true;
  }
  network_ready_changed_.notify_all();
  // Completes the merge when nobody is blocked in WaitForPendingRequest. If the merge has already
  // happened, the task finds no part to join and returns.
  signaling()->PostTask(base::SourceLocation::Current(),
                        base::BindOnce([](std::shared_ptr<StatsCollector> self) { self->MergeNetworkPart(); },
                                       shared_from_this()));
}

void StatsCollector::ProduceSignalingPart(int64_t timestamp_us) {
  partial_snapshot_ = StatsSnapshot::Create(timestamp_us);
  ProduceSignalingRecords(*this, timestamp_us, *partial_snapshot_);
  --outstanding_parts_;
  // The network part may already be done, in which case the requests are answered here instead of
  // by its posted task.
  MergeNetworkPart();
}

// May be called from the signaling part, the posted task or a waiter; whichever first finds both
// parts ready completes the collection.
void StatsCollector::MergeNetworkPart() {
  // Never waits here: the network part may still be running, and it is the task it posts that
  // completes the merge then.
  if (outstanding_parts_ != 1 || !partial_snapshot_) return;
  std::shared_ptr<StatsSnapshot> network;
  {
    std::lock_guard guard(network_lock_);
    if (!network_ready_) return;
    // Moving the pointer out leaves null behind, so a later collection cannot merge these records
    // again.
    network = std::move(network_snapshot_);
  }
  if (network) partial_snapshot_->TakeRecordsFrom(*network);
  network.reset();
  --outstanding_parts_;
  // Age counts from the start of the collection, so time spent gathering uses up part of the cache
  // lifetime.
  cache_time_us_ = partial_time_us_;
  cached_snapshot_ = std::move(partial_snapshot_);
  partial_snapshot_.reset();
  infos_.clear();
  static tracing::TraceCategory* const category = tracing::GetTraceCategory(kStatsTraceCategory);
  // The JSON text is built just when the category is being traced.
  if (category->enabled()) {
    const std::string json = cached_snapshot_->ToJson();
    TRACE_EVENT_INSTANT1(kStatsTraceCategory, "StatsCollector::Snapshot", "report", json);
  }
  std::vector<StatsRequest> requests;
  // Emptied before the callbacks run, so a request made inside one goes into a fresh list, not the
  // one being walked.
  requests.swap(pending_);
  Deliver(cached_snapshot_, std::move(requests));
}

// Copies the cached pairs, then reads the unknown transports with the lock released, so ClearCache
// does not wait on those reads. A cached pair is reused until ClearCache.
CertificatesByName StatsCollector::CollectCertificates(const StatsTransportsByName& transports) {
  CertificatesByName result;
  {
    std::lock_guard guard(certificate_lock_);
    for (const auto& [name, pair] : certificate_cache_) result.emplace(name, pair.Copy());
  }
  // Transports the cache does not know yet are read and added, so that a transport added after
  // the first collection gets its certificates too.
  std::vector<std::string> added;
  for (const auto& [name, stats] : transports) {
    if (result.count(name)) continue;
    CertificatePair pair;
    pair.local = source_->LocalCertificateStats(name);
    pair.remote = source_->RemoteCertificateStats(name);
    result.emplace(name, std::move(pair));
    added.push_back(name);
  }
  if (!added.empty()) {
    std::lock_guard guard(certificate_lock_);
    for (const std::string& name : added) certificate_cache_.emplace(name, result.at(name).Copy());
  }
  return result;
}

void StatsCollector::RequestTransportStats(TransportStatsCallback done) {
  callbacks_.push_back(std::move(done));
  // The first callback starts the fetch; later ones wait for the same result.
  if (callbacks_.size() > 1) return;
  std::set<std::string> mids;
  if (TransceiverRegistry* registry = connection_ ? connection_->transceivers() : nullptr) {
    for (const std::shared_ptr<TransceiverProxy>& transceiver : registry->transceivers()) {
      if (std::optional<std::string> mid = transceiver->internal()->mid()) mids.insert(*mid);
    }
  }
  if (connection_) {
    if (std::optional<std::string> data = connection_->data_channel_section_id()) mids.insert(*data);
  }
  // The task holds a weak pointer, so a pending fetch does not keep the collector alive, unlike a
  // snapshot collection.
  std::weak_ptr<StatsCollector> weak = weak_from_this();
  RtcPeerConnection* connection = connection_;
  RtcTaskQueue* signaling_queue = signaling();
  network()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::weak_ptr<StatsCollector> weak, RtcPeerConnection* connection, RtcTaskQueue* signaling,
             std::set<std::string> mids) {
            std::shared_ptr<StatsCollector> self = weak.lock();
            if (!self) return;
            std::map<std::string, TransportStats> stats;
            if (connection) {
              std::set<std::string> names;
              if (SectionTransportController* controller = connection->transport_controller()) {
                // Sections are mapped to transport names here, on the network thread; those
                // without a transport set are skipped.
                for (const std::string& mid : mids) {
                  SectionTransportSet* set = controller->GetTransportSet(mid);
                  if (set) names.insert(set->transport_name());
                }
              }
              stats = connection->GetTransportStatsByNames(names);
            }
            {
              std::lock_guard guard(self->lock_);
              // Stored even when the map is empty, as it is without a connection: the optional's
              // presence, not its content, says the fetch is done.
              self->result_ = std::move(stats);
            }
            self->arrived_.notify_all();
            signaling->PostTask(base::SourceLocation::Current(),
                                base::BindOnce(
                                    [](std::weak_ptr<StatsCollector> weak) {
                                      if (std::shared_ptr<StatsCollector> later = weak.lock()) {
                                        later->DeliverTransportStatsIfReady();
                                      }
                                    },
                                    weak));
          },
          weak, connection, signaling_queue, std::move(mids)));
}

void StatsCollector::DeliverTransportStatsIfReady() {
  std::optional<std::map<std::string, TransportStats>> result;
  {
    std::lock_guard guard(lock_);
    // Takes the result once. If a waiter delivered it first, the posted task finds nothing and
    // returns.
    result.swap(result_);
  }
  if (!result) return;
  std::vector<TransportStatsCallback> callbacks;
  // Emptying callbacks_ first lets a callback request again and start a new fetch.
  callbacks.swap(callbacks_);
  for (TransportStatsCallback& callback : callbacks) callback(*result);
}

// Blocks the signaling thread until the network thread has finished, then completes the requests
// directly instead of waiting for the posted tasks.
void StatsCollector::WaitForPendingRequest() {
  if (outstanding_parts_ != 0) {
    {
      std::unique_lock guard(network_lock_);
      // The predicate covers a network part that finished before the wait began.
      network_ready_changed_.wait(guard, [&] { return network_ready_; });
    }
    MergeNetworkPart();
  }
  if (callbacks_.empty()) return;
  {
    std::unique_lock guard(lock_);
    arrived_.wait(guard, [&] { return result_.has_value(); });
  }
  DeliverTransportStatsIfReady();
}

// Returns the same snapshot for kAll. Otherwise it copies the matching RTP records and whatever
// they link to, directly or through other records; with no match the result is empty but keeps the
// timestamp.
std::shared_ptr<const StatsSnapshot> FilterSnapshotForRequest(const std::shared_ptr<const StatsSnapshot>& snapshot,
                                                              const StatsRequest& request) {
  if (request.view == StatsRequest::View::kAll || !snapshot) return snapshot;
  std::deque<const StatsRecord*> queue;
  if (request.view == StatsRequest::View::kSender && request.sender) {
    // The sender is matched through its media source, so this id must be built just as it was for
    // the records.
    const std::string source_id = MediaSourceStatsId(request.sender->kind, request.sender->attachment);
    for (const OutboundRtpStatsRecord* outbound : CollectRecordsOfKind<OutboundRtpStatsRecord>(*snapshot)) {
      if (outbound->media_source_id.has_value() && *outbound->media_source_id == source_id) queue.push_back(outbound);
    }
  } else if (request.view == StatsRequest::View::kReceiver && request.receiver) {
    for (const InboundRtpStatsRecord* inbound : CollectRecordsOfKind<InboundRtpStatsRecord>(*snapshot)) {
      if (inbound->track_identifier.has_value() && *inbound->track_identifier == *request.receiver) {
        queue.push_back(inbound);
      }
    }
  }
  auto filtered = StatsSnapshot::Create(snapshot->timestamp_us());
  while (!queue.empty()) {
    const StatsRecord* record = queue.front();
    queue.pop_front();
    // Skips records already copied, which also ends the walk when records link to each other in a
    // circle.
    if (filtered->Find(record->id())) continue;
    filtered->Add(record->Copy());
    for (const StatsMemberBase* member : record->members()) {
      if (!member->is_set() || member->kind() != StatsValueKind::kText) continue;
      const std::string_view name = member->name();
      // A link is a text member whose name ends in "Id", case included: "transportId" is followed,
      // "mid" is not. The size test comes first because size() - 2 would wrap for a one-letter
      // name and substr would throw.
      if (name.size() < 2 || name.substr(name.size() - 2) != "Id") continue;
      const std::string& target = static_cast<const StatsMember<std::string>*>(member)->value();
      // Links are followed from holder to target, and a target absent from the snapshot is passed
      // over.
      if (const StatsRecord* linked = snapshot->Find(target)) queue.push_back(linked);
    }
  }
  return filtered;
}

}  // namespace rtc
