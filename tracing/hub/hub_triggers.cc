// Triggers, snapshots (frozen copies of sessions) and the periodic clearing of incremental state.
#include <algorithm>

#include "base/logging.h"
#include "tracing/base/paged_memory.h"
#include "tracing/base/time.h"
#include "tracing/hub/packet_filter.h"
#include "tracing/hub/tracing_hub.h"

namespace tracing {

// Returns a number from 0 up to but not including 1, which FireTriggers compares with a rule's
// skip probability.
double TracingHub::NextTriggerDraw() {
  // xorshift64*, seeded from the clock (never 0).
  if (trigger_random_state_ == 0)
    trigger_random_state_ = GetMonotonicTimeNs() | 1;
  uint64_t x = trigger_random_state_;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  trigger_random_state_ = x;
  // The shift keeps the upper 53 bits, as many as a double holds exactly, so the largest result is
  // (2^53 - 1) / 2^53 and rounding cannot bring it to 1.
  return static_cast<double>((x * 0x2545F4914F6CDD1Dull) >> 11) / static_cast<double>(uint64_t{1} << 53);
}

// Offers each name to every session. A session takes part through its first rule of that name,
// after the checks for producer name, chance and daily limit. The history behind the limit belongs
// to the hub and not to a session. Names from an unknown producer are ignored.
void TracingHub::FireTriggers(uint16_t producer_id, const std::vector<std::string>& names) {
  const int64_t now = static_cast<int64_t>(GetMonotonicTimeNs());
  HubProducerLink* producer = GetProducer(producer_id);
  if (!producer)
    return;
  for (const std::string& name : names) {
    const uint64_t hash = Fnv1a64(name.data(), name.size());
    // Entries are appended in order of time, so the oldest is in front and the loop can stop at
    // the first one inside the window.
    while (!trigger_history_.empty() && trigger_history_.front().time_ns < now - kTriggerWindowNs)
      trigger_history_.pop_front();
    // Counted once before the sessions are visited, so all are judged by the same number, and the
    // present firing is not in it. With a limit of 2, counts of 0 and 1 pass and 2 is refused.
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
          // All rules are compiled, those with an empty pattern too, because the list must run
          // parallel to the rules: the lookup below uses the rule's index.
          for (const TriggerRule& r : rules)
            session->trigger_patterns.push_back(std::make_unique<ProducerNamePattern>(r.producer_pattern));
          session->trigger_patterns_compiled = true;
        }
        if (!session->trigger_patterns[static_cast<size_t>(rule - rules.begin())]->Matches(producer->name()))
          continue;
      }
      const double draw = trigger_probability_override_ > 0 ? trigger_probability_override_ : NextTriggerDraw();
      // A skip probability of 0.25 skips draws below 0.25. With a generated draw, 0 skips nothing
      // and 1 skips everything, because the draw is at least 0 and less than 1.
      if (rule->skip_probability > draw) {
        ReportEvent(session->config, session->identity, 5);
        continue;
      }
      if (rule->max_per_24_h != 0 && activations >= rule->max_per_24_h) {
        ReportEvent(session->config, session->identity, 6);
        continue;
      }
      accepted = true;
      // Must be read before the trigger is appended on the next line, or it would be false every
      // time.
      const bool first_trigger = session->triggers_seen.empty();
      // Recorded whatever the mode. This entry is what lets DeliverBuffers read a session with
      // trigger rules, and AppendTriggerPackets writes it out.
      session->triggers_seen.push_back({now, name, producer->name(), producer->uid()});
      // The snapshot option overrides the configured mode; DeliverBuffers treats the two forms
      // alike.
      const int32_t mode = session->config.trigger.snapshot_if_available ? 4 : session->config.trigger.mode;
      const uint32_t delay = rule->stop_delay_ms;
      switch (mode) {
        case 1:  // start
          // A session that already runs just records the trigger.
          if (session->state == kSessionConfigured) {
            ReportEvent(session->config, session->identity, 41);
            // The rule's stop delay becomes the length of the recording. It is set first so that
            // BeginSession starts with it.
            session->config.duration_ms = delay;
            (void)BeginSession(id);
          }
          break;
        case 2:  // stop, once
          // Later triggers neither post a second stop nor move the first one.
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
                // Consumer and mask are looked up when the delay is over, not when the trigger
                // fires, so a consumer detached in the meantime gets nothing.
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
    // One entry per name, even if several sessions accepted it; a name that every session turned
    // down does not count towards the limit.
    if (accepted)
      trigger_history_.push_back({now, hash});
  }
}

// Flushes first and ends the session from the flush callback, so data still with the producers can
// reach the buffers. The session ends even if the flush fails.
void TracingHub::FlushAndStopForTrigger(uint64_t session_id) {
  if (!GetSession(session_id))
    return;
  RequestFlush(session_id, 0,
               [weak = weak_factory_.GetWeakReference(), session_id](bool success) {
                 TracingHub* hub = weak.get();
                 RecordingSession* session = hub ? hub->GetSession(session_id) : nullptr;
                 if (!session)
                   return;
                 // 1 stands for a flush that succeeded and 2 for one that failed. It is stored
                 // before the session is ended or dropped.
                 session->stop_flush_result = success ? 1 : 2;
                 // A session without a consumer, such as a detached one, has nobody to read it
                 // afterwards and is dropped entirely.
                 if (session->consumer)
                   hub->EndSession(session_id, false);
                 else
                   hub->DropSession(session_id);
               },
               0);
}

// Posts its own next run first and then asks the producers to reset. With arm_only it just starts
// the cycle. The cycle ends by itself once the session is gone or no longer started.
void TracingHub::PeriodicIncrementalClear(uint64_t session_id, bool arm_only) {
  RecordingSession* session = GetSession(session_id);
  if (!session || session->state != kSessionStarted)
    return;
  const uint32_t period = session->config.incremental_clear_period_ms;
  if (period == 0)
    return;
  const uint64_t now_ms = static_cast<uint64_t>(GetMonotonicTimeMs());
  // The delay leads to the next multiple of the period, so lateness does not add up and sessions
  // with equal periods run together. With a period of 5000 and a time of 12300 it is 2700; exactly
  // on a multiple it is a full period, not 0.
  task_runner_->PostDelayedTask(
      [weak = weak_factory_.GetWeakReference(), session_id] {
        if (TracingHub* hub = weak.get())
          hub->PeriodicIncrementalClear(session_id, false);
      },
      static_cast<uint32_t>(period - now_ms % period));
  if (arm_only)
    return;
  // Instances are grouped so that a producer gets one message with all its ids.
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

// ---- snapshots ----

void TracingHub::SnapshotSession(ConsumerLink* consumer, uint64_t session_id) {
  // Answers through a posted task, so the consumer is not called back from inside its own request,
  // and holds it weakly because it may be gone by then.
  auto tell = [this, weak = consumer->GetWeakReference()](bool ok, std::string message, Uuid uuid) {
    task_runner_->PostTask([weak, ok, message = std::move(message), uuid] {
      if (ConsumerLink* link = weak.get())
        link->consumer()->SessionCopied(ok, message, uuid);
    });
  };
  uint64_t flags = 19;
  if (session_id == kBestSessionForSnapshot) {
    flags = 275;
    RecordingSession* best = nullptr;
    // Picks the started session with the highest positive score. The comparison is strict, so of
    // scores 3, 7 and 7 the first 7 in map order wins.
    for (auto& [id, session] : sessions_) {
      if (session->state == kSessionStarted && session->config.snapshot_score > 0 &&
          (!best || session->config.snapshot_score > best->config.snapshot_score))
        best = session.get();
    }
    if (!best) {
      tell(false, "no session can be copied", Uuid());
      return;
    }
    session_id = best->id;
  }
  RecordingSession* session = GetSession(session_id);
  if (!session) {
    tell(false, "session " + std::to_string(session_id) + " was not found", Uuid());
    return;
  }
  // Buffers marked for clearing are replaced by empty ones of the same size and policy before the
  // flush, so the copy holds just what arrives from then on. The id stays the same, so whoever
  // refers to the buffer by id finds the new one.
  for (size_t i = 0; i < session->buffer_ids.size() && i < session->config.buffers.size(); ++i) {
    if (!session->config.buffers[i].clear_before_copy)
      continue;
    auto it = buffers_.find(session->buffer_ids[i]);
    if (it == buffers_.end() || !it->second->has_data())
      continue;
    std::unique_ptr<CentralTraceBuffer> empty = CentralTraceBuffer::Create(it->second->size(), it->second->fill_policy());
    if (!empty) {
      tell(false, "a buffer could not be allocated while preparing the copy", Uuid());
      return;
    }
    it->second = std::move(empty);
  }
  // The copy is made in the flush callback, whether the flush succeeded or not; CopySession
  // records the result.
  RequestFlush(session_id, 0,
               [this, weak_hub = weak_factory_.GetWeakReference(), weak = consumer->GetWeakReference(), session_id,
                tell](bool flushed) {
                 ConsumerLink* link = weak.get();
                 // Without a consumer there is nobody to own the copy, so none is made.
                 if (!weak_hub.get() || !link)
                   return;
                 Uuid uuid;
                 const OperationStatus status = CopySession(link, session_id, flushed, &uuid);
                 tell(status.ok, status.message, uuid);
               },
               flags);
}

// Builds a stopped session that owns frozen buffers and gives it to the consumer. The buffers come
// first because they can fail: until all are in hand, no session is created and the source can be
// put back.
OperationStatus TracingHub::CopySession(SessionConsumer* consumer, uint64_t session_id, bool flush_succeeded,
                                        Uuid* uuid) {
  auto fail = [](std::string message) {
    LOG(ERROR) << message;
    return MakeErrorStatus(std::move(message));
  };
  RecordingSession* source = GetSession(session_id);
  if (!source)
    return fail("session " + std::to_string(session_id) + " was not found");
  if (consumer->session_id() != 0)
    return fail("the consumer already has a session");
  // A snapshot score of 1 or more opens the session to other uids; below that, just its owner and
  // uid 0 may copy it.
  if (source->config.snapshot_score < 1 && consumer->uid() != source->owner_uid && consumer->uid() != 0)
    return fail("uid " + std::to_string(consumer->uid()) + " may not copy session " + std::to_string(session_id));

  // The copy's buffers: moved out of the source (which gets new empty ones) or cloned read-only.
  struct Copied {
    uint16_t id;
    std::unique_ptr<CentralTraceBuffer> buffer;
    size_t index;
  };
  std::vector<Copied> copied;
  bool failed = false;
  for (size_t i = 0; i < source->buffer_ids.size() && !failed; ++i) {
    auto it = buffers_.find(source->buffer_ids[i]);
    if (it == buffers_.end()) {
      failed = true;
      break;
    }
    const bool transfer = i < source->config.buffers.size() && source->config.buffers[i].transfer_on_copy;
    Copied entry{static_cast<uint16_t>(buffer_ids_.Allocate()), nullptr, i};
    if (transfer) {
      // The replacement is made before the source gives anything up. If that fails, the source
      // still has its buffer and the entry stays empty, which marks the attempt as failed.
      std::unique_ptr<CentralTraceBuffer> replacement =
          CentralTraceBuffer::Create(it->second->size(), it->second->fill_policy());
      if (replacement) {
        entry.buffer = std::move(it->second);
        it->second = std::move(replacement);
      }
    } else {
      entry.buffer = it->second->CloneReadOnly();
    }
    if (entry.id == 0 || !entry.buffer)
      failed = true;
    // An incomplete entry is added too, so that the cleanup below frees its id.
    copied.push_back(std::move(entry));
  }
  if (failed) {
    // Nothing of the attempt stays: ids go back and moved buffers return to the source.
    for (Copied& entry : copied) {
      if (entry.id != 0)
        buffer_ids_.Free(entry.id);
      const bool transfer =
          entry.index < source->config.buffers.size() && source->config.buffers[entry.index].transfer_on_copy;
      if (transfer && entry.buffer)
        buffers_[source->buffer_ids[entry.index]] = std::move(entry.buffer);
    }
    return fail("the buffers of the copy could not be allocated");
  }

  const uint64_t id = ++last_session_id_;
  auto owned = std::make_unique<RecordingSession>(id, consumer, source->config, task_runner_);
  RecordingSession* copy = owned.get();
  copy->state = kSessionFrozenCopy;
  Uuid identity = GenerateRandomUuid();
  // The copy keeps the low half of the source's identity and gets a new high half, so it is
  // distinct but can still be related to its source.
  identity.low = source->identity.low;
  copy->identity = identity;
  *uuid = identity;
  for (Copied& entry : copied) {
    entry.buffer->set_frozen(true);
    // This holds for moved buffers as well: the replacement has the same size and takes over the
    // source's share of the total, so the moved one counts as new.
    buffer_bytes_ += entry.buffer->size();
    buffers_[entry.id] = std::move(entry.buffer);
    copy->buffer_ids.push_back(entry.id);
  }
  copy->sync_marker_due = true;
  copy->triggers_seen = std::move(source->triggers_seen);
  // A vector that was moved from has no specified content, so it is emptied explicitly. The cursor
  // goes back with it, or it would point past the end and the source's next triggers would not be
  // written.
  source->triggers_seen.clear();
  source->triggers_written = 0;
  // The copy's own histories make way for the source's, entry by entry. The source keeps its times
  // and reports them in its own read-out too.
  copy->event_histories.clear();
  for (const LifecycleEventHistory& history : source->event_histories) {
    LifecycleEventHistory& copied_history = copy->event_histories.emplace_back(history.event_id, history.max_length);
    for (uint64_t i = 0; i < history.times.size(); ++i)
      copied_history.times.Append(history.times[i]);
  }
  copy->start_clocks = source->start_clocks;
  for (uint64_t i = 0; i < source->clock_snapshots.size(); ++i)
    copy->clock_snapshots.Append(source->clock_snapshots[i]);
  copy->copied_counter = source->copied_counter;
  copy->flush_count = source->flush_count;
  copy->flush_ok_count = source->flush_ok_count;
  copy->flush_fail_count = source->flush_fail_count;
  copy->deflate_output = source->deflate_output;
  if (source->packet_filter && source->config.packet_filter) {
    // The copy gets a filter of its own, built from the config, so the two sessions share no
    // filter object.
    auto filter = std::make_unique<PacketFilter>();
    for (const StringFilterRule& rule : source->config.packet_filter->rules)
      filter->AddStringRedactionRule(rule.policy, rule.pattern, rule.prefix);
    const std::string& bytecode = source->config.packet_filter->bytecode_v2.empty()
                                      ? source->config.packet_filter->bytecode
                                      : source->config.packet_filter->bytecode_v2;
    filter->LoadFieldFilterBytecode(bytecode);
    // The filter is given single packets, which are field 1 of the trace message, so its root is
    // set to that field.
    filter->SetFilterRoot({1});
    copy->packet_filter = std::move(filter);
  }
  sessions_.emplace(id, std::move(owned));
  // Comes after the histories were copied, as the clearing above would otherwise remove this
  // event.
  MarkLifecycleEvent(copy, kEventSessionStopped, true);  // a frozen copy is a stopped session
  // From now on the consumer holds a session, so another copy for it is refused while that lasts.
  consumer->set_session_id(id);
  copy->stop_flush_result = flush_succeeded ? 1 : 2;
  return OperationStatus::Ok();
}

}  // namespace tracing
