// Triggers and the periodic clearing of incremental state.
#include <algorithm>

#include "base/logging.h"
#include "tracing/base/paged_memory.h"
#include "tracing/base/time.h"
#include "tracing/hub/tracing_hub.h"

namespace tracing {

double TracingHub::NextTriggerDraw() {
  // xorshift64*, seeded from the clock (never 0).
  if (trigger_random_state_ == 0)
    trigger_random_state_ = GetMonotonicTimeNs() | 1;
  uint64_t x = trigger_random_state_;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  trigger_random_state_ = x;
  return static_cast<double>((x * 0x2545F4914F6CDD1Dull) >> 11) / static_cast<double>(uint64_t{1} << 53);
}

void TracingHub::FireTriggers(uint16_t producer_id, const std::vector<std::string>& names) {
  const int64_t now = static_cast<int64_t>(GetMonotonicTimeNs());
  HubProducerLink* producer = GetProducer(producer_id);
  if (!producer)
    return;
  for (const std::string& name : names) {
    const uint64_t hash = Fnv1a64(name.data(), name.size());
    while (!trigger_history_.empty() && trigger_history_.front().time_ns < now - kTriggerWindowNs)
      trigger_history_.pop_front();
    const uint64_t activations = static_cast<uint64_t>(std::count_if(
        trigger_history_.begin(), trigger_history_.end(), [&](const TriggerActivation& a) { return a.name_hash == hash; }));
    bool accepted = false;
    for (auto& [id, session_ptr] : sessions_) {
      RecordingSession* session = session_ptr.get();
      const std::vector<TriggerRule>& rules = session->config.trigger.rules;
      auto rule = std::find_if(rules.begin(), rules.end(), [&](const TriggerRule& r) { return r.name == name; });
      if (rule == rules.end() || session->state == kSessionFrozenCopy)
        continue;
      if (!rule->producer_pattern.empty()) {
        // Patterns are compiled once per config; one over 256 characters matches nothing.
        if (!session->trigger_patterns_compiled) {
          for (const TriggerRule& r : rules)
            session->trigger_patterns.push_back(std::make_unique<ProducerNamePattern>(r.producer_pattern));
          session->trigger_patterns_compiled = true;
        }
        if (!session->trigger_patterns[static_cast<size_t>(rule - rules.begin())]->Matches(producer->name()))
          continue;
      }
      const double draw = trigger_probability_override_ > 0 ? trigger_probability_override_ : NextTriggerDraw();
      if (rule->skip_probability > draw) {
        ReportEvent(session->config, session->identity, 5);
        continue;
      }
      if (rule->max_per_24_h != 0 && activations >= rule->max_per_24_h) {
        ReportEvent(session->config, session->identity, 6);
        continue;
      }
      accepted = true;
      const bool first_trigger = session->triggers_seen.empty();
      session->triggers_seen.push_back({now, name, producer->name(), producer->uid()});
      const int32_t mode = session->config.trigger.snapshot_if_available ? 4 : session->config.trigger.mode;
      const uint32_t delay = rule->stop_delay_ms;
      switch (mode) {
        case 1:  // start
          if (session->state == kSessionConfigured) {
            ReportEvent(session->config, session->identity, 41);
            session->config.duration_ms = delay;
            (void)BeginSession(id);
          }
          break;
        case 2:  // stop, once
          if (first_trigger) {
            ReportEvent(session->config, session->identity, 42);
            task_runner_->PostDelayedTask(
                [weak = weak_factory_.GetWeakReference(), session_id = id] {
                  if (TracingHub* hub = weak.get())
                    hub->FlushAndStopForTrigger(session_id);
                },
                delay);
          }
          break;
        case 4:  // snapshot: the consumer is told
          ReportEvent(session->config, session->identity, 53);
          task_runner_->PostDelayedTask(
              [weak = weak_factory_.GetWeakReference(), session_id = id] {
                TracingHub* hub = weak.get();
                RecordingSession* target = hub ? hub->GetSession(session_id) : nullptr;
                auto* link = target ? dynamic_cast<ConsumerLink*>(target->consumer) : nullptr;
                if (link && (link->event_mask() & kObserveSnapshotTrigger))
                  link->PendingEvents()->snapshot_triggers.push_back(link->session_id());
              },
              delay);
          break;
        case 0:
          LOG(ERROR) << "trigger " << name << " matched a rule of session " << id << ", which has no trigger mode";
          break;
        default:
          break;
      }
    }
    if (accepted)
      trigger_history_.push_back({now, hash});
  }
}

void TracingHub::FlushAndStopForTrigger(uint64_t session_id) {
  if (!GetSession(session_id))
    return;
  RequestFlush(session_id, 0,
               [weak = weak_factory_.GetWeakReference(), session_id](bool success) {
                 TracingHub* hub = weak.get();
                 RecordingSession* session = hub ? hub->GetSession(session_id) : nullptr;
                 if (!session)
                   return;
                 session->stop_flush_result = success ? 1 : 2;
                 if (session->consumer)
                   hub->EndSession(session_id, false);
                 else
                   hub->DropSession(session_id);
               },
               0);
}

void TracingHub::PeriodicIncrementalClear(uint64_t session_id, bool arm_only) {
  RecordingSession* session = GetSession(session_id);
  if (!session || session->state != kSessionStarted)
    return;
  const uint32_t period = session->config.incremental_clear_period_ms;
  if (period == 0)
    return;
  const uint64_t now_ms = static_cast<uint64_t>(GetMonotonicTimeMs());
  task_runner_->PostDelayedTask(
      [weak = weak_factory_.GetWeakReference(), session_id] {
        if (TracingHub* hub = weak.get())
          hub->PeriodicIncrementalClear(session_id, false);
      },
      static_cast<uint32_t>(period - now_ms % period));
  if (arm_only)
    return;
  std::map<uint16_t, std::vector<uint64_t>> by_producer;
  for (const auto& [producer_id, instance] : session->instances) {
    if (instance.handles_incremental_clear)
      by_producer[producer_id].push_back(instance.instance_id);
  }
  for (const auto& [producer_id, ids] : by_producer) {
    if (HubProducerLink* producer = GetProducer(producer_id))
      producer->SendResetIncrementalState(ids);
  }
}

}  // namespace tracing
