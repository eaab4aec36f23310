#include "rtc/stats/stats_collector.h"

#include <set>

#include "rtc/peer_connection/peer_connection.h"
#include "rtc/transport/media_section_channel.h"

namespace rtc {

void StatsCollector::RequestTransportStats(TransportStatsCallback done) {
  callbacks_.push_back(std::move(done));
  if (callbacks_.size() > 1) return;
  std::set<std::string> mids;
  if (TransceiverRegistry* registry = connection_->transceivers()) {
    for (const std::shared_ptr<TransceiverProxy>& transceiver : registry->transceivers()) {
      if (std::optional<std::string> mid = transceiver->internal()->mid()) mids.insert(*mid);
    }
  }
  if (std::optional<std::string> data = connection_->data_channel_section_id()) mids.insert(*data);
  std::weak_ptr<StatsCollector> weak = weak_from_this();
  RtcPeerConnection* connection = connection_;
  RtcTaskQueue* signaling = connection_->signaling_thread();
  connection_->network_thread()->PostTask(
      base::SourceLocation::Current(), base::BindOnce(
                                           [](std::weak_ptr<StatsCollector> weak, RtcPeerConnection* connection,
                                              RtcTaskQueue* signaling, std::set<std::string> mids) {
                                             std::shared_ptr<StatsCollector> self = weak.lock();
                                             if (!self) return;
                                             std::set<std::string> names;
                                             if (SectionTransportController* controller =
                                                     connection->transport_controller()) {
                                               for (const std::string& mid : mids) {
                                                 SectionTransportSet* set = controller->GetTransportSet(mid);
                                                 if (set) names.insert(set->transport_name());
                                               }
                                             }
                                             std::map<std::string, TransportStats> stats =
                                                 connection->GetTransportStatsByNames(names);
                                             {
                                               std::lock_guard guard(self->lock_);
                                               self->result_ = std::move(stats);
                                             }
                                             self->arrived_.notify_all();
                                             signaling->PostTask(
                                                 base::SourceLocation::Current(),
                                                 base::BindOnce(
                                                     [](std::weak_ptr<StatsCollector> weak) {
                                                       if (std::shared_ptr<StatsCollector> later = weak.lock()) {
                                                         later->DeliverIfReady();
                                                       }
                                                     },
                                                     weak));
                                           },
                                           weak, connection, signaling, std::move(mids)));
}

void StatsCollector::DeliverIfReady() {
  std::optional<std::map<std::string, TransportStats>> result;
  {
    std::lock_guard guard(lock_);
    result.swap(result_);
  }
  if (!result) return;
  std::vector<TransportStatsCallback> callbacks;
  callbacks.swap(callbacks_);
  for (TransportStatsCallback& callback : callbacks) callback(*result);
}

void StatsCollector::WaitForPendingRequest() {
  if (callbacks_.empty()) return;
  {
    std::unique_lock guard(lock_);
    arrived_.wait(guard, [&] { return result_.has_value(); });
  }
  DeliverIfReady();
}

}  // namespace rtc
