#include "runtime/browser/runtime_bindings.h"

#include <sys/epoll.h>

#include <cerrno>

#include "base/command_line.h"
#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/logging.h"
#include "runtime/common/linked_modules.h"

namespace runtime {
namespace {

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

ScriptEnvironment::~ScriptEnvironment() {
  node::FreeEnvironment(env_);
  node::FreeIsolateData(isolate_data_);
}

void ScriptEnvironment::Stop() { node::Stop(env_); }

RuntimeBindings::RuntimeBindings(int kind) : kind_(kind) {
  CHECK_EQ(uv_loop_init(&loop_), 0);
  CHECK_EQ(uv_async_init(&loop_, &wakeup_, [](uv_async_t*) {}), 0);
  // The wake-up handle alone must not keep the loop alive.
  uv_unref(reinterpret_cast<uv_handle_t*>(&wakeup_));
  CHECK_EQ(uv_sem_init(&loop_ran_, 0), 0);
}

RuntimeBindings::~RuntimeBindings() {
  StopEventPolling();
  self_.reset();
  uv_close(reinterpret_cast<uv_handle_t*>(&wakeup_), nullptr);
  // Close whatever the scripts left open, then let the loop finish.
  uv_walk(&loop_, [](uv_handle_t* handle, void*) {
    if (!uv_is_closing(handle)) uv_close(handle, nullptr);
  }, nullptr);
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
  std::string source = entry_source_;
  if (source.empty()) {
    const auto& args = base::CommandLine::ForCurrentProcess()->GetArgs();
    if (!args.empty()) {
      std::string path = base::MakeAbsoluteFilePath(base::FilePath(args[0])).value();
      if (path.empty()) path = args[0];
      source = "require('module').createRequire(" + Quote(path) + ")(" + Quote(path) + ");";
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
  if (!stopping_.load()) {
    v8::HandleScope handles(isolate_);
    uv_run(&loop_, UV_RUN_NOWAIT);
  }
  uv_sem_post(&loop_ran_);
}

void RuntimeBindings::StartEventPolling() {
  if (poll_thread_.joinable()) return;
  main_runner_ = base::GetBrowserThreadTaskRunner();
  if (!main_runner_) main_runner_ = base::GetCurrentTaskRunner();
  CHECK(main_runner_) << "event polling needs the main thread's task runner";
  stopping_ = false;
  poll_thread_ = std::thread(&RuntimeBindings::PollThread, this);
}

void RuntimeBindings::StopEventPolling() {
  if (!poll_thread_.joinable()) return;
  stopping_ = true;
  uv_async_send(&wakeup_);
  // Let a wait for a loop run that will not happen end.
  uv_sem_post(&loop_ran_);
  poll_thread_.join();
  main_runner_.reset();
}

void RuntimeBindings::PollThread() {
  int epoll = epoll_create1(EPOLL_CLOEXEC);
  CHECK_GE(epoll, 0);
  epoll_event watch{};
  watch.events = EPOLLIN;
  epoll_ctl(epoll, EPOLL_CTL_ADD, uv_backend_fd(&loop_), &watch);
  while (!stopping_.load()) {
    // Let the loop run once before the first wait, and after every wake-up.
    std::weak_ptr<RuntimeBindings*> weak_self = self_;
    if (!main_runner_->PostTask(base::SourceLocation::Current(),
                                base::BindOnce([](std::weak_ptr<RuntimeBindings*> b) {
                                  if (auto self = b.lock()) (*self)->RunLoopOnce();
                                }, weak_self)))
      break;
    uv_sem_wait(&loop_ran_);
    if (stopping_.load()) break;
    int timeout = uv_backend_timeout(&loop_);
    epoll_event event;
    int ready;
    do {
      ready = epoll_wait(epoll, &event, 1, timeout);
    } while (ready < 0 && errno == EINTR && !stopping_.load());
  }
  close(epoll);
}

}  // namespace runtime
