#include "runtime/renderer/runtime_bindings.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "base/functional/callback.h"
#include "base/logging.h"
#include "base/task/nested_wait.h"
#include "runtime/renderer/runtime_environment.h"
#include "tracing/client/trace_event.h"

namespace runtime {
namespace {

std::atomic<AppShutDownQuery> g_shut_down_query{nullptr};

bool QueryAppShutDown() {
  AppShutDownQuery query = g_shut_down_query.load();
  return query && query();
}

// Milliseconds of the monotonic clock; safe on any thread.
int64_t NowMilliseconds() { return static_cast<int64_t>(uv_hrtime() / 1000000); }

void FreeWakeUpHandle(uv_handle_t* handle) { delete reinterpret_cast<uv_async_t*>(handle); }
void FreeTurnHandle(uv_handle_t* handle) { delete reinterpret_cast<uv_idle_t*>(handle); }

// Milliseconds until the loop's earliest timer falls due, referenced or not; -1 without timers.
int64_t NextTimerDueIn(const uv_loop_t* loop) {
  void* node = loop->timer_heap.min;
  if (!node) return -1;
  const auto* timer = reinterpret_cast<const uv_timer_t*>(static_cast<const char*>(node) -
                                                            offsetof(uv_timer_t, heap_node));
  return static_cast<int64_t>(uv_timer_get_due_in(timer));
}

// The loop of a bindings object that owns none.
uv_loop_t* DefaultLoop() {
  uv_loop_t* loop = uv_default_loop();
  CHECK(loop) << "the script runtime has no default loop";
  return loop;
}

tracing::TraceCategory* LoopTraceCategory() {
  static tracing::TraceCategory* const category = tracing::GetTraceCategory(kRuntimeTraceCategory);
  return category;
}

}  // namespace

void SetAppShutDownQuery(AppShutDownQuery query) { g_shut_down_query.store(query); }

void RuntimeBindings::SetLoopTraceCategoryEnabled(bool enabled) {
  // Turns the category on for an observer: the turns count their events, and a session that
  // records the category gets them as well.
  tracing::SetTraceCategoryFlags(LoopTraceCategory(), tracing::kCategoryEnabledForEventCallback, enabled);
}

std::unique_ptr<RuntimeBindings> RuntimeBindings::Create(RuntimeKind kind) {
  // The epoll back end needs no replacement for single-processor machines.
  return std::make_unique<RuntimeBindings>(kind);
}

RuntimeBindings::RuntimeBindings(RuntimeKind kind) : kind_(kind) {
  if (kind_ == RuntimeKind::kWorker) {
    CHECK_EQ(uv_loop_init(&private_loop_), 0) << "cannot make the worker's runtime loop";
    loop_ = &private_loop_;
  } else {
    loop_ = DefaultLoop();
  }
  // The option's meaning is the loop library's; a library without it refuses it harmlessly.
  uv_loop_configure(loop_, static_cast<uv_loop_option>(kRuntimeLoopOption));
  wake_up_handle_ = new uv_async_t();
  turn_handle_ = new uv_idle_t();
}

RuntimeBindings::~RuntimeBindings() {
  if (observing_tasks_) engine::RemoveTaskObserver(this);
  closing_.store(true);
  if (embed_thread_prepared_) {
    uv_sem_post(&embed_semaphore_);
    InterruptPoll();
    uv_thread_join(&embed_thread_);
    uv_sem_destroy(&embed_semaphore_);
    close(interrupt_fd_);
    interrupt_fd_ = -1;
    uv_close(reinterpret_cast<uv_handle_t*>(wake_up_handle_), &FreeWakeUpHandle);
    uv_close(reinterpret_cast<uv_handle_t*>(turn_handle_), &FreeTurnHandle);
  } else {
    // Never registered on the loop: nothing for the loop to close.
    delete wake_up_handle_;
    delete turn_handle_;
  }
  wake_up_handle_ = nullptr;
  turn_handle_ = nullptr;

  if (kind_ == RuntimeKind::kWorker) {
    uv_stop(loop_);
    uv_walk(
        loop_,
        [](uv_handle_t* handle, void*) {
          if (!uv_is_closing(handle)) uv_close(handle, nullptr);
        },
        nullptr);
    while (uv_run(loop_, UV_RUN_DEFAULT) != 0) {
    }
    CHECK_EQ(uv_loop_close(loop_), 0) << "the worker's runtime loop still has handles";
  } else if (embed_thread_prepared_) {
    // Let the default loop free the wake-up handle's record.
    uv_run(loop_, UV_RUN_NOWAIT);
  }
  weak_factory_.InvalidateWeakReferences();
  environment_ = nullptr;
  main_task_runner_.reset();
  loop_ = nullptr;
}

void RuntimeBindings::SetRuntimeEnvironment(RuntimeEnvironment* environment) {
  v8::Isolate* isolate = environment && kind_ == RuntimeKind::kBrowser ? environment->isolate() : nullptr;
  if (isolate != checkpoint_isolate_) {
    if (checkpoint_isolate_)
      checkpoint_isolate_->RemoveMicrotasksCompletedCallback(&RuntimeBindings::OnMicrotasksCompleted, this);
    if (isolate) isolate->AddMicrotasksCompletedCallback(&RuntimeBindings::OnMicrotasksCompleted, this);
    checkpoint_isolate_ = isolate;
  }
  environment_ = environment;
}

void RuntimeBindings::OnMicrotasksCompleted(v8::Isolate*, void* bindings) {
  auto* self = static_cast<RuntimeBindings*>(bindings);
  if (!self->in_loop_turn_) self->WakeEmbedThreadIfDueEarlier();
}

void RuntimeBindings::PrepareEmbedThread() {
  if (started_ || embed_thread_prepared_) return;
  CHECK_EQ(uv_async_init(loop_, wake_up_handle_, nullptr), 0) << "cannot register the wake-up handle";
  // The handle only interrupts a poll; it must not keep the loop alive.
  uv_unref(reinterpret_cast<uv_handle_t*>(wake_up_handle_));
  CHECK_EQ(uv_idle_init(loop_, turn_handle_), 0) << "cannot register the turn handle";
  CHECK_EQ(uv_sem_init(&embed_semaphore_, 0), 0) << "cannot make the embed semaphore";
  interrupt_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  CHECK_GE(interrupt_fd_, 0) << "cannot make the embed thread's interrupt";
  CHECK_EQ(uv_thread_create(&embed_thread_, &RuntimeBindings::RunEmbedThread, this), 0)
      << "cannot start the embed thread";
  embed_thread_prepared_ = true;
}

void RuntimeBindings::StartEventPolling() {
  if (started_) {
    if (parked_ && environment_) RunRuntimeLoopOnce();
    return;
  }
  started_ = true;
  main_task_runner_ = base::GetCurrentTaskRunner();
  if (!observing_tasks_) {
    engine::AddTaskObserver(this);
    observing_tasks_ = true;
  }
  RunRuntimeLoopOnce();
}

void RuntimeBindings::RunEmbedThread(void* arg) {
  auto* self = static_cast<RuntimeBindings*>(arg);
  for (;;) {
    uv_sem_wait(&self->embed_semaphore_);
    if (self->closing_.load()) return;
    self->PollRuntimeEvents();
    if (self->closing_.load()) return;
    self->WakeMainLoop();
  }
}

void RuntimeBindings::PollRuntimeEvents() {
  // The loop belongs to the owning thread: only its descriptor is read here, and the deadline is
  // on the process's monotonic clock.
  const int fd = uv_backend_fd(loop_);
  int timeout = -1;
  const int64_t deadline = poll_deadline_.load();
  if (deadline >= 0) {
    const int64_t now = NowMilliseconds();
    timeout = deadline > now ? static_cast<int>(deadline - now) : 0;
  }
  pollfd descriptors[2] = {{fd, POLLIN, 0}, {interrupt_fd_, POLLIN, 0}};
  int result;
  do {
    result = poll(descriptors, 2, timeout);
  } while (result < 0 && errno == EINTR);
  if (result > 0 && (descriptors[1].revents & POLLIN)) {
    uint64_t count;
    while (read(interrupt_fd_, &count, sizeof(count)) > 0) {
    }
  }
}

void RuntimeBindings::InterruptPoll() {
  uv_async_send(wake_up_handle_);
  if (interrupt_fd_ < 0) return;
  const uint64_t one = 1;
  while (write(interrupt_fd_, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void RuntimeBindings::WakeMainLoop() {
  if (!main_task_runner_) return;
  main_task_runner_->PostTask(
      base::SourceLocation::Current(), base::BindOnce(
                     [](base::WeakReference<RuntimeBindings> bindings) {
                       if (RuntimeBindings* self = bindings.get()) self->RunRuntimeLoopOnce();
                     },
                     weak_factory_.GetWeakReference()));
}

int64_t RuntimeBindings::ComputeDeadline() const {
  // A loop that nothing holds open answers a zero timeout; polling it again at once would spin
  // the two threads while, say, a window keeps the process up. Only its unreferenced timers can
  // still fall due.
  if (!uv_loop_alive(loop_)) {
    const int64_t due_in = NextTimerDueIn(loop_);
    return due_in < 0 ? -1 : NowMilliseconds() + due_in;
  }
  const int timeout = uv_backend_timeout(loop_);
  if (timeout < 0) return -1;
  return NowMilliseconds() + timeout;
}

void RuntimeBindings::DidProcessTask() { WakeEmbedThreadIfDueEarlier(); }

void RuntimeBindings::WakeEmbedThreadIfDueEarlier() {
  if (!embed_thread_prepared_ || !started_ || closing_.load()) return;
  const int64_t waiting_for = poll_deadline_.load();
  uv_update_time(loop_);
  int64_t now_due = ComputeDeadline();
  if (now_due < 0) {
    // Handles opened on an idle loop (a socket, a server) are watched only once a turn runs.
    if (!waiting_on_idle_loop_ || !uv_loop_alive(loop_)) return;
    now_due = NowMilliseconds();
  }
  waiting_on_idle_loop_ = false;
  if (waiting_for < 0 || now_due < waiting_for) {
    poll_deadline_.store(now_due);
    InterruptPoll();
  }
}

void RuntimeBindings::RunRuntimeLoopOnce() {
  if (base::InNestedWait()) {
    if (!turn_deferred_) {
      turn_deferred_ = true;
      base::RunAfterNestedWait(base::BindOnce(
          [](base::WeakReference<RuntimeBindings> bindings) {
            if (RuntimeBindings* self = bindings.get()) {
              self->turn_deferred_ = false;
              self->RunRuntimeLoopOnce();
            }
          },
          weak_factory_.GetWeakReference()));
    }
    return;
  }
  if (!environment_) {
    parked_ = started_;
    return;
  }
  parked_ = false;
  v8::Isolate* isolate = environment_->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Context> context = environment_->context();
  v8::Context::Scope context_scope(context);

  // This engine keeps the microtask policy per isolate (the context's queue is the isolate's).
  const v8::MicrotasksPolicy policy = isolate->GetMicrotasksPolicy();
  isolate->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);

  const bool trace = kind_ != RuntimeKind::kBrowser && LoopTraceCategory()->enabled();
  if (trace) {
    ++trace_events_recorded_;
    TRACE_EVENT_BEGIN0(kRuntimeTraceCategory, "RuntimeLoopTurn");
  }
  in_loop_turn_ = true;
  // This loop library runs nothing on a loop that nothing holds open, not even a poll: a due
  // unreferenced timer, a wake-up or a signal left on its descriptors would keep the back end
  // readable and the embed thread waking this thread at once. Such a loop gets its turn through
  // the idle handle, started for this turn only.
  uv_update_time(loop_);
  const bool hold_turn = embed_thread_prepared_ && !uv_loop_alive(loop_);
  if (hold_turn) uv_idle_start(turn_handle_, [](uv_idle_t*) {});
  int alive = uv_run(loop_, UV_RUN_NOWAIT);
  if (hold_turn) {
    uv_idle_stop(turn_handle_);
    alive = uv_loop_alive(loop_);
  }
  in_loop_turn_ = false;
  ++loop_turns_;
  if (trace) {
    ++trace_events_recorded_;
    TRACE_EVENT_END0(kRuntimeTraceCategory);
  }

  isolate->SetMicrotasksPolicy(policy);
  // A loop that ran dry asks the thread's loop to finish through the embedder's callback (the
  // support library's run loops have no quit-when-idle request of their own).
  if (alive == 0 && loop_ran_dry_) loop_ran_dry_();

  uv_update_time(loop_);
  waiting_on_idle_loop_ = !uv_loop_alive(loop_);
  poll_deadline_.store(ComputeDeadline());
  if (embed_thread_prepared_) uv_sem_post(&embed_semaphore_);
}

void RuntimeBindings::PumpLoopUntilAppCodeLoaded() {
  if (kind_ != RuntimeKind::kBrowser || !environment_) return;
  v8::Isolate* isolate = environment_->isolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope context_scope(environment_->context());
  in_loop_turn_ = true;
  while (!app_code_loaded_ && !QueryAppShutDown()) {
    if (uv_run(loop_, UV_RUN_ONCE) == 0) break;
  }
  in_loop_turn_ = false;
}

}  // namespace runtime
