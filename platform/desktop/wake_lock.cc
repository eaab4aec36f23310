#include "platform/desktop/wake_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/thread_pool.h"
#include "platform/notifications/sd_bus_library.h"

namespace platform {

// The inhibitors held; touched on the lock's sequence only.
struct WakeLock::Held {
  int inhibitor_fd = -1;
  sd_bus* session_bus = nullptr;  // the screen saver's inhibit lasts as long as its connection
  uint32_t screen_saver_cookie = 0;
  std::string description;

  static int Inhibit(WakeLockType type, const std::string& why) {
    sd_bus* bus = OpenSystemBus();
    if (!bus) return -1;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int fd = -1;
    int r = SdBus().call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                                "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                                InhibitWhat(type), "Brontile", why.c_str(), "block");
    if (r < 0) {
      LOG(WARNING) << "logind refused the wake lock: " << (error.message ? error.message : "no answer");
    } else if (int held = -1; SdBus().message_read(reply, "h", &held) >= 0 && held >= 0) {
      fd = fcntl(held, F_DUPFD_CLOEXEC, 3);
    }
    SdBus().error_free(&error);
    SdBus().message_unref(reply);
    SdBus().flush_close_unref(bus);
    return fd;
  }

  void TakeScreenSaver() {
    session_bus = OpenSessionBus();
    if (!session_bus) return;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (SdBus().call_method(session_bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                            "org.freedesktop.ScreenSaver", "Inhibit", &error, &reply, "ss", "Brontile",
                            description.c_str()) >= 0)
      SdBus().message_read(reply, "u", &screen_saver_cookie);
    SdBus().error_free(&error);
    SdBus().message_unref(reply);
    if (screen_saver_cookie == 0) {
      SdBus().flush_close_unref(session_bus);
      session_bus = nullptr;
    }
  }

  void ReleaseScreenSaver() {
    if (!session_bus) return;
    SdBus().call_method(session_bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                        "org.freedesktop.ScreenSaver", "UnInhibit", nullptr, nullptr, "u", screen_saver_cookie);
    SdBus().flush_close_unref(session_bus);
    session_bus = nullptr;
    screen_saver_cookie = 0;
  }

  // The new inhibitors first, then the old ones go: no moment without a lock.
  void Take(WakeLockType type) {
    const int fd = Inhibit(type, description);
    if (inhibitor_fd >= 0) close(inhibitor_fd);
    inhibitor_fd = fd;
    if (type == WakeLockType::kPreventDisplaySleep) {
      if (!session_bus) TakeScreenSaver();
    } else {
      ReleaseScreenSaver();
    }
  }

  void Release() {
    if (inhibitor_fd >= 0) close(inhibitor_fd);
    inhibitor_fd = -1;
    ReleaseScreenSaver();
  }
};

const char* WakeLock::InhibitWhat(WakeLockType type) {
  return type == WakeLockType::kPreventDisplaySleep ? "sleep:idle" : "sleep";
}

WakeLock::WakeLock(WakeLockType type, std::string description)
    : sequence_(base::ThreadPool::GetInstance()->CreateSequencedTaskRunner()),
      held_(std::make_shared<Held>()),
      type_(type) {
  held_->description = std::move(description);
}

WakeLock::~WakeLock() { CancelWakeLock(); }

void WakeLock::RequestWakeLock() {
  if (requested_) return;
  requested_ = true;
  if (!LoadSdBus()) return;
  sequence_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce([](std::shared_ptr<Held> held, WakeLockType type) { held->Take(type); }, held_, type_));
}

void WakeLock::CancelWakeLock() {
  if (!requested_) return;
  requested_ = false;
  if (!LoadSdBus()) return;
  sequence_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce([](std::shared_ptr<Held> held) { held->Release(); }, held_));
}

void WakeLock::ChangeType(WakeLockType type) {
  if (type == type_) return;
  type_ = type;
  if (!requested_ || !LoadSdBus()) return;
  sequence_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce([](std::shared_ptr<Held> held, WakeLockType type) { held->Take(type); }, held_, type_));
}

}  // namespace platform
