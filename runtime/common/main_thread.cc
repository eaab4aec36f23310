#include "runtime/common/main_thread.h"

#include <mutex>
#include <optional>
#include <thread>

namespace runtime {
namespace {

struct MainThread {
  std::mutex lock;
  std::optional<std::thread::id> id;
  MainThreadPostFunction post;
};

MainThread& Get() {
  static MainThread* main = new MainThread;
  return *main;
}

}  // namespace

void BindBrowserMainThread(MainThreadPostFunction post) {
  MainThread& main = Get();
  std::lock_guard<std::mutex> hold(main.lock);
  if (post) {
    main.id = std::this_thread::get_id();
  } else {
    main.id.reset();
  }
  main.post = std::move(post);
}

bool IsOnBrowserMainThread() {
  MainThread& main = Get();
  std::lock_guard<std::mutex> hold(main.lock);
  return !main.id || *main.id == std::this_thread::get_id();
}

bool PostToBrowserMainThread(std::function<void()> task, const std::source_location& from) {
  MainThreadPostFunction post;
  {
    MainThread& main = Get();
    std::lock_guard<std::mutex> hold(main.lock);
    post = main.post;
  }
  return post && post(from, std::move(task));
}

}  // namespace runtime
