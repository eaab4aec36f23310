/*
 * Runs the script runtime's libuv loop inside the main thread's task loop, with a second thread
 * that does nothing but wait. PollThread posts RunLoopOnce to the main thread, blocks on loop_ran_
 * until that run is over, then sleeps in epoll on the loop's back-end descriptor and wake_fd_
 * until the published wait_deadline_. DidProcessTask cuts that sleep short when a main-thread task
 * has left the loop an earlier timer. CreateScriptEnvironment has to come before
 * LoadScriptEnvironment and any loop run, because it sets the isolate their handle scopes use.
 */
#include "runtime/browser/runtime_bindings.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "runtime/common/linked_modules.h"

namespace runtime {
namespace {

int64_t NowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A JSON string literal of the text, for splicing a path into script source.
std::string Quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

// The environment was created from the isolate data, so it has to be freed first.
ScriptEnvironment::~ScriptEnvironment() {
  node::FreeEnvironment(env_);
  node::FreeIsolateData(isolate_data_);
}

void ScriptEnvironment::Stop() { node::Stop(env_); }

RuntimeBindings::RuntimeBindings(int kind) : kind_(kind) {
  CHECK_EQ(uv_loop_init(&loop_), 0);
  // Non-blocking, because PollThread reads the descriptor after each wait, even one ended by a
  // timeout or a loop event, when the counter is zero and a blocking read would hang.
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  CHECK_GE(wake_fd_, 0);
  CHECK_EQ(uv_sem_init(&loop_ran_, 0), 0);
}

RuntimeBindings::~RuntimeBindings() {
  // The thread is joined before anything it uses goes away. Dropping self_ then turns a
  // RunLoopOnce still queued on the main thread into a no-op.
  StopEventPolling();
  self_.reset();
  close(wake_fd_);
  // Close whatever the scripts left open, then let the loop finish.
  uv_walk(&loop_, [](uv_handle_t* handle, void*) {
    // libuv aborts when a handle is closed twice, so handles already closing are left alone.
    if (!uv_is_closing(handle)) uv_close(handle, nullptr);
  }, nullptr);
  // Close callbacks run only inside the loop, and uv_loop_close refuses a loop that still has
  // handles.
  while (uv_run(&loop_, UV_RUN_NOWAIT) != 0) {
  }
  uv_loop_close(&loop_);
  uv_sem_destroy(&loop_ran_);
}

std::shared_ptr<ScriptEnvironment> RuntimeBindings::CreateScriptEnvironment(
    v8::Local<v8::Context> context, node::MultiIsolatePlatform* platform,
    node::ArrayBufferAllocator* allocator) {
  isolate_ = context->GetIsolate();
  node::IsolateData* isolate_data = node::CreateIsolateData(isolate_, &loop_, platform, allocator);
  std::vector<std::string> args = {"brontile"};
  node::Environment* env = node::CreateEnvironment(isolate_data, context, args, args);
  CHECK(env) << "the script runtime could not create its environment";
  InstallLinkedModules(env);
  return std::make_shared<ScriptEnvironment>(isolate_data, env);
}

void RuntimeBindings::LoadScriptEnvironment(ScriptEnvironment* environment) {
  // A source set by set_entry_source wins, and the command line is then not read at all.
  std::string source = entry_source_;
  if (source.empty()) {
    const auto& args = base::CommandLine::ForCurrentProcess()->GetArgs();
    if (!args.empty()) {
      std::string path = base::MakeAbsoluteFilePath(base::FilePath(args[0])).value();
      if (path.empty()) path = args[0];
      // The framework's own module answers require('brontile'); an application directory is the
      // application's path.
      source =
          "const Module = require('module');"
          "const load = Module._load;"
          "Module._load = function(request, parent, isMain) {"
          "  if (request === 'brontile') return process._linkedBinding('brontile_browser_app');"
          "  return load.call(this, request, parent, isMain);"
          "};";
      if (base::DirectoryExists(base::FilePath(path)))
        source += "Object.defineProperty(process, 'appPath', {value: " + Quote(path) + ", enumerable: true});";
      source += "Module.createRequire(" + Quote(path) + ")(" + Quote(path) + ");";
    }
  }
  v8::HandleScope handles(isolate_);
  node::LoadEnvironment(environment->env(), source.empty() ? "" : source.c_str());
}

void RuntimeBindings::PumpLoopUntilAppCodeLoaded() {
  v8::HandleScope handles(isolate_);
  uv_run(&loop_, UV_RUN_NOWAIT);
}

void RuntimeBindings::RunLoopOnce() {
  // While stopping, the loop is left alone but the semaphore is still posted, so a waiting polling
  // thread is released.
  if (!stopping_.load()) {
    v8::HandleScope handles(isolate_);
    uv_run(&loop_, UV_RUN_NOWAIT);
    // The loop is only ever read on this thread: the polling thread waits until this deadline.
    // A loop with nothing alive would answer 0 and have the polling thread spin: it waits for
    // events (or a wake-up) instead.
    int timeout = uv_loop_alive(&loop_) ? uv_backend_timeout(&loop_) : -1;
    // With the clock at 1000 and a timer due in 50 ms this stores 1050. It is stored before the
    // post below, so the polling thread wakes to the new value.
    wait_deadline_ = timeout < 0 ? -1 : NowMilliseconds() + timeout;
  }
  uv_sem_post(&loop_ran_);
}

void RuntimeBindings::DidProcessTask() {
  if (!poll_thread_.joinable() || stopping_.load()) return;
  int64_t waiting_until = wait_deadline_.load();
  // The polling thread is not waiting, and the loop run it asks for next works out a fresh
  // deadline anyway.
  if (waiting_until == INT64_MIN) return;
  if (!uv_loop_alive(&loop_)) return;
  // The back-end timeout is counted from the loop's cached time; a stale one would make it too
  // long.
  uv_update_time(&loop_);
  int timeout = uv_backend_timeout(&loop_);
  if (timeout < 0) return;
  // If the thread waits until 5000 and a task at 1000 starts a 100 ms timer, 1100 is earlier and
  // the thread is woken.
  if (waiting_until == -1 || NowMilliseconds() + timeout < waiting_until) WakePollingThread();
}

void RuntimeBindings::WakePollingThread() {
  uint64_t one = 1;
  // A full counter already wakes the thread.
  [[maybe_unused]] ssize_t written = write(wake_fd_, &one, sizeof(one));
}

void RuntimeBindings::StartEventPolling() {
  if (poll_thread_.joinable()) return;
  main_runner_ = base::GetBrowserThreadTaskRunner();
  if (!main_runner_) main_runner_ = base::GetCurrentTaskRunner();
  CHECK(main_runner_) << "event polling needs the main thread's task runner";
  stopping_ = false;
  engine::AddTaskObserver(this);
  poll_thread_ = std::thread(&RuntimeBindings::PollThread, this);
}

void RuntimeBindings::StopEventPolling() {
  if (!poll_thread_.joinable()) return;
  // Set before both wake-ups below, so the thread sees it whichever of its two waits it leaves.
  stopping_ = true;
  WakePollingThread();
  // Let a wait for a loop run that will not happen end.
  uv_sem_post(&loop_ran_);
  poll_thread_.join();
  engine::RemoveTaskObserver(this);
  main_runner_.reset();
}

void RuntimeBindings::PollThread() {
  int epoll = epoll_create1(EPOLL_CLOEXEC);
  CHECK_GE(epoll, 0);
  epoll_event watch{};
  watch.events = EPOLLIN;
  epoll_ctl(epoll, EPOLL_CTL_ADD, uv_backend_fd(&loop_), &watch);
  epoll_ctl(epoll, EPOLL_CTL_ADD, wake_fd_, &watch);
  while (!stopping_.load()) {
    // Let the loop run once before the first wait, and after every wake-up.
    std::weak_ptr<RuntimeBindings*> weak_self = self_;
    // A refused post means no run will ever signal the semaphore, so the thread ends instead of
    // waiting for it.
    if (!main_runner_->PostTask(base::SourceLocation::Current(),
                                base::BindOnce([](std::weak_ptr<RuntimeBindings*> b) {
                                  if (auto self = b.lock()) (*self)->RunLoopOnce();
                                }, weak_self)))
      break;
    uv_sem_wait(&loop_ran_);
    if (stopping_.load()) break;
    int64_t deadline = wait_deadline_.load();
    // A deadline already past, say 1050 at 1060, gives 0 and epoll returns at once; a negative
    // number would mean waiting without end.
    int timeout = deadline == -1 ? -1 : static_cast<int>(std::max<int64_t>(0, deadline - NowMilliseconds()));
    epoll_event event;
    int ready;
    do {
      ready = epoll_wait(epoll, &event, 1, timeout);
    } while (ready < 0 && errno == EINTR && !stopping_.load());
    wait_deadline_ = INT64_MIN;
    uint64_t count;
    // Reading resets the counter to zero, so several wake-ups count as one. Left unread, it would
    // keep the descriptor ready and end the next wait immediately.
    [[maybe_unused]] ssize_t drained = read(wake_fd_, &count, sizeof(count));
  }
  close(epoll);
}

}  // namespace runtime
