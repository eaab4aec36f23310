/*
 * Passes one consumer's requests on to the hub for the session this link holds, where a session id
 * of 0 means none. Most answers go back as tasks on the task runner that hold a weak reference, so
 * a task that runs after the link is destroyed does nothing. Reads and flushes without a session
 * are answered at once, within the call.
 */
#include "tracing/hub/consumer_link.h"

#include "base/logging.h"
#include "tracing/hub/tracing_hub.h"

namespace tracing {

const char ConsumerLink::kRefusalText[] =
    "This request is not served by the tracing hub: it was refused and nothing was done.";
// sizeof counts the terminating zero, hence the minus one. A change to the text's length stops the
// build until the number here is changed too.
static_assert(sizeof(ConsumerLink::kRefusalText) - 1 == 83);

ConsumerLink::ConsumerLink(TraceTaskRunner* task_runner, TracingHub* hub, ConsumerCallbacks* consumer, uint32_t uid)
    : task_runner_(task_runner), hub_(hub), consumer_(consumer), uid_(uid) {}

// The session is dropped while the link is still registered with the hub. Disconnected is called
// directly, because a posted task would find the weak reference gone.
ConsumerLink::~ConsumerLink() {
  if (session_id_ != 0)
    hub_->DropSession(session_id_);
  hub_->RemoveConsumer(this);
  consumer_->Disconnected();
  weak_factory_.InvalidateWeakReferences();
  pending_events_.reset();
}

void ConsumerLink::PostConnected() {
  task_runner_->PostTask([weak = GetWeakReference()] {
    if (ConsumerLink* link = weak.get())
      link->consumer_->Connected();
  });
}

void ConsumerLink::SubmitConfig(const RecordingConfig& config, int* file) {
  // The caller's descriptor is set to -1 before the hub is called, so it is given up on failure as
  // well. The pointer must not be null.
  const int taken = *file;
  *file = -1;
  OperationStatus status = hub_->CreateSession(this, config, taken);
  if (!status.ok)
    NotifySessionStopped(status.message);
}

void ConsumerLink::StartSession() {
  if (session_id_ != 0)
    hub_->BeginSession(session_id_);
}

void ConsumerLink::StopSession() {
  if (session_id_ != 0)
    hub_->EndSession(session_id_, false);
}

void ConsumerLink::ReadSession() {
  // Without a session, or when the hub delivers nothing, the consumer still gets an empty batch,
  // so it is not left waiting.
  if (session_id_ != 0 && hub_->DeliverBuffers(session_id_, this))
    return;
  consumer_->PacketsReady({}, false);
}

void ConsumerLink::FreeSession() {
  if (session_id_ == 0)
    return;
  hub_->DropSession(session_id_);
  // With the id back at 0, neither a second call nor the destructor drops the session again.
  session_id_ = 0;
}

void ConsumerLink::FlushSession(uint32_t timeout_ms, std::function<void(bool)> callback, uint64_t flags) {
  if (session_id_ == 0) {
    // Nothing to flush: the waiter hears of the failure rather than nothing.
    if (callback)
      callback(false);
    return;
  }
  hub_->RequestFlush(session_id_, timeout_ms, std::move(callback), flags);
}

void ConsumerLink::QueryStats() {
  // The statistics are taken now and copied into the task, so later changes do not show in the
  // answer. Without a session the consumer gets false and default values.
  SessionStats stats;
  bool success = false;
  if (RecordingSession* session = session_id_ ? hub_->GetSession(session_id_) : nullptr) {
    success = true;
    stats = hub_->GetSessionStats(session);
  }
  task_runner_->PostTask([weak = GetWeakReference(), success, stats] {
    if (ConsumerLink* link = weak.get())
      link->consumer_->StatsReady(success, stats);
  });
}

void ConsumerLink::SetObservedEvents(uint32_t mask) { hub_->WatchEvents(this, mask); }

// Runs the callback within the call and without testing it, so it must not be empty.
void ConsumerLink::RefusedRequest(const std::function<void(bool, const std::string&)>& callback) {
  callback(false, kRefusalText);
}

void ConsumerLink::Detach(const std::string& key) {
  const bool success = hub_->DetachConsumer(this, key);
  task_runner_->PostTask([weak = GetWeakReference(), success] {
    if (ConsumerLink* link = weak.get())
      link->consumer_->Detached(success);
  });
}

void ConsumerLink::Reattach(const std::string& key) {
  const bool success = hub_->ReattachConsumer(this, key);
  task_runner_->PostTask([weak = GetWeakReference(), success] {
    ConsumerLink* link = weak.get();
    if (!link)
      return;
    // The session is looked up again when the task runs, as it may have ended since; the consumer
    // is then told false even if the reattach itself succeeded.
    RecordingSession* session = link->session_id_ ? link->hub_->GetSession(link->session_id_) : nullptr;
    if (!session)
      link->consumer_->Attached(false, RecordingConfig());
    else
      link->consumer_->Attached(success, session->config);
  });
}

void ConsumerLink::NotifySessionStopped(const std::string& error) {
  task_runner_->PostTask([weak = GetWeakReference(), error] {
    if (ConsumerLink* link = weak.get())
      link->consumer_->SessionStopped(error);
  });
}

// Gives the batch that callers add events to. The first call creates it and posts its delivery, so
// three calls before that task runs lead to one EventsObserved. The pointer is good only until
// then and must not be kept.
ObservedEvents* ConsumerLink::PendingEvents() {
  if (!pending_events_) {
    pending_events_ = std::make_unique<ObservedEvents>();
    task_runner_->PostTask([weak = GetWeakReference()] {
      ConsumerLink* link = weak.get();
      if (!link)
        return;
      // Moved out before the callback, so that an event raised during it starts a new batch with
      // its own task.
      std::unique_ptr<ObservedEvents> events = std::move(link->pending_events_);
      link->consumer_->EventsObserved(*events);
    });
  }
  return pending_events_.get();
}

}  // namespace tracing
