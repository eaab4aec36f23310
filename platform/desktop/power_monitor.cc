/*
 * Reports suspend, session lock and battery changes to observers, and answers separate questions
 * about battery and idle state. Events need a lasting connection: the first observer opens it
 * through Connect, and the last one to leave closes it. Handlers on the bus thread only decode a
 * signal and post to the main thread, where on_battery_ and the observer list are used. The
 * questions do not share that connection; each opens a short-lived bus on the caller's thread and
 * blocks for the answer, and idle time is asked of the X server first.
 */
#include "platform/desktop/power_monitor.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "base/environment.h"
#include "base/logging.h"
#include "platform/desktop/bus_thread.h"
#include "platform/notifications/sd_bus_library.h"
#include "platform/x11/x_connection.h"
#include "platform/x11/x_screen_saver.h"

namespace platform {
namespace {

constexpr char kLogin[] = "org.freedesktop.login1";
constexpr char kLoginPath[] = "/org/freedesktop/login1";
constexpr char kLoginManager[] = "org.freedesktop.login1.Manager";
constexpr char kLoginSession[] = "org.freedesktop.login1.Session";
constexpr char kPower[] = "org.freedesktop.UPower";
constexpr char kPowerPath[] = "/org/freedesktop/UPower";
// The queries wait on the caller's thread.
constexpr uint64_t kQueryTimeoutMicroseconds = 2'000'000;

// A path answered by a logind method call of one string or number argument.
std::string SessionPathFromCall(sd_bus* bus, const char* method, const char* signature, const void* argument) {
  // The first letter of `signature` decides how `argument` is read: for 's' it must point to the
  // characters, otherwise to a uint32_t.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = signature[0] == 's'
              ? SdBus().call_method(bus, kLogin, kLoginPath, kLoginManager, method, &error, &reply, "s",
                                    static_cast<const char*>(argument))
              : SdBus().call_method(bus, kLogin, kLoginPath, kLoginManager, method, &error, &reply, "u",
                                    *static_cast<const uint32_t*>(argument));
  SdBus().error_free(&error);
  std::string path;
  const char* text = nullptr;
  // `text` points into the reply, so it is copied before the reply is released. Any failure leaves
  // the path empty.
  if (r >= 0 && SdBus().message_read(reply, "o", &text) >= 0 && text) path = text;
  SdBus().message_unref(reply);
  return path;
}

bool ReadOnBattery(sd_bus* bus, bool* out) { return ReadBoolProperty(bus, kPower, kPowerPath, kPower, "OnBattery", out); }

// Wall-clock time, to be comparable with logind's IdleSinceHint. 5 s and 2'500'000 ns give
// 5'002'500.
uint64_t RealtimeMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1'000'000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// A bus for one question, closed after it.
struct OneShotBus {
  // `bus` is null when the system bus cannot be reached, so users test it before asking.
  OneShotBus() : bus(OpenSystemBus()) {
    if (bus) SdBus().set_method_call_timeout(bus, kQueryTimeoutMicroseconds);
  }
  ~OneShotBus() {
    if (bus) SdBus().flush_close_unref(bus);
  }
  sd_bus* bus;
};

}  // namespace

PowerMonitor& PowerMonitor::Get() {
  static PowerMonitor* const monitor = new PowerMonitor();
  return *monitor;
}

PowerMonitor::PowerMonitor() = default;
PowerMonitor::~PowerMonitor() = default;

// Tries the session named by the environment first. If that is unset or logind does not know it,
// logind looks the session up by process id. Empty when both fail.
std::string PowerMonitor::FindOwnSessionPath(sd_bus* bus) {
  if (std::optional<std::string> id = base::GetEnv("XDG_SESSION_ID"); id && !id->empty()) {
    std::string path = SessionPathFromCall(bus, "GetSession", "s", id->c_str());
    if (!path.empty()) return path;
  }
  const uint32_t pid = static_cast<uint32_t>(getpid());
  return SessionPathFromCall(bus, "GetSessionByPID", "u", &pid);
}

template <typename Call>
void PowerMonitor::Notify(Call&& call) {
  // An observer may remove itself (or another) while told.
  const std::vector<PowerObserver*> observers = observers_;
  // Looks each observer up again in the live list, so one removed by an earlier call is not
  // touched.
  for (PowerObserver* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) call(observer);
  }
}

void PowerMonitor::AddObserver(PowerObserver* observer) {
  observers_.push_back(observer);
  // A failed Connect leaves bus_ null, so the next observer added makes another attempt.
  if (!bus_) Connect();
}

void PowerMonitor::RemoveObserver(PowerObserver* observer) {
  std::erase(observers_, observer);
  if (observers_.empty()) Disconnect();
}

void PowerMonitor::Connect() {
  bus_ = BusThread::Open(BusKind::kSystem);
  if (!bus_) {
    LOG(WARNING) << "no system bus: no power or session events";
    return;
  }
  BusThread* thread = bus_.get();
  SdBus().set_method_call_timeout(thread->bus(), kQueryTimeoutMicroseconds);
  // The starting point against which later changes are compared, set without telling observers. It
  // is reset on each connection and stays false if the read fails.
  on_battery_ = false;
  ReadOnBattery(thread->bus(), &on_battery_);
  thread->MatchSignal(kLogin, kLoginPath, kLoginManager, "PrepareForSleep", [this, thread](sd_bus_message* m) {
    int sleeping = 0;
    if (SdBus().message_read(m, "b", &sleeping) < 0) return;
    // The signal comes twice per sleep: with true before the system suspends and with false after
    // it wakes.
    thread->PostToMain([this, sleeping] {
      if (sleeping)
        Notify([](PowerObserver* o) { o->OnSuspend(); });
      else
        Notify([](PowerObserver* o) { o->OnResume(); });
    });
  });
  // Only this process's own session: the match names its path.
  const std::string session = FindOwnSessionPath(thread->bus());
  if (session.empty()) {
    LOG(WARNING) << "no login session of this process: no lock events";
  } else {
    for (const char* member : {"Lock", "Unlock"}) {
      // The first letter is enough to tell the two names apart, and the result is captured by
      // value for the handler.
      const bool lock = member[0] == 'L';
      thread->MatchSignal(kLogin, session.c_str(), kLoginSession, member, [this, thread, lock](sd_bus_message*) {
        thread->PostToMain([this, lock] {
          if (lock)
            Notify([](PowerObserver* o) { o->OnSessionLock(); });
          else
            Notify([](PowerObserver* o) { o->OnSessionUnlock(); });
        });
      });
    }
  }
  thread->MatchSignal(kPower, kPowerPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                      [this, thread](sd_bus_message* m) {
                        const char* interface = nullptr;
                        // The first argument names the interface whose properties changed, and
                        // those of other interfaces are ignored.
                        if (SdBus().message_read(m, "s", &interface) < 0 || !interface ||
                            std::string_view(interface) != kPower)
                          return;
                        if (SdBus().message_enter_container(m, 'a', "{sv}") < 0) return;
                        // Each dictionary entry pairs a property name with a variant. Entering
                        // gives 0 at the end of the array, which ends the loop.
                        while (SdBus().message_enter_container(m, 'e', "sv") > 0) {
                          const char* name = nullptr;
                          if (SdBus().message_read(m, "s", &name) < 0 || !name) return;
                          int value = 0;
                          if (std::string_view(name) == "OnBattery" &&
                              SdBus().message_read(m, "v", "b", &value) >= 0) {
                            // Only the value crosses threads. The comparison waits for the main
                            // thread, where on_battery_ lives, and a repeated value is not
                            // announced.
                            thread->PostToMain([this, on = value != 0] {
                              if (on == on_battery_) return;
                              on_battery_ = on;
                              Notify([on](PowerObserver* o) { o->OnPowerStateChange(on); });
                            });
                          } else if (SdBus().message_skip(m, "v") < 0) {
                            return;
                          }
                          // An entry can be left only when it has been read to its end, which is
                          // why the values of other properties are skipped explicitly.
                          if (SdBus().message_exit_container(m) < 0) return;
                        }
                      });
  // Last, because from here on the connection belongs to the bus thread and the blocking calls
  // above could no longer be made from this one.
  thread->Run();
}

// Joins the bus thread. Events already posted but not yet run are dropped.
void PowerMonitor::Disconnect() { bus_.reset(); }

bool PowerMonitor::IsOnBattery() {
  // A bus of its own lets this work without observers and keeps it off the connection that the bus
  // thread may be serving. The answer is false when the bus or the service gives none.
  OneShotBus one;
  bool on = false;
  if (one.bus) ReadOnBattery(one.bus, &on);
  return on;
}

namespace {

// Seconds since the session's idle hint was set (0 while it is not); nullopt without logind's answer.
std::optional<int32_t> LoginIdleSeconds(sd_bus* bus) {
  bool idle = false;
  if (!ReadBoolProperty(bus, kLogin, kLoginPath, kLoginManager, "IdleHint", &idle)) return std::nullopt;
  if (!idle) return 0;
  uint64_t since = 0;
  ReadBusProperty(bus, kLogin, kLoginPath, kLoginManager, "IdleSinceHint",
                  [&since](sd_bus_message* m) { return SdBus().message_read(m, "t", &since) >= 0; });
  const uint64_t now = RealtimeMicroseconds();
  // `since` stays 0 if its read failed, and it can lie ahead of `now` after the clock was set
  // back. The unsigned subtraction below would then wrap to a huge number.
  if (since == 0 || since > now) return 0;
  // Whole seconds, rounded down: a hint set at 10 s and read at 75.9 s gives 65. The cap keeps the
  // cast in range.
  return static_cast<int32_t>(std::min<uint64_t>((now - since) / 1'000'000, INT32_MAX));
}

// The X server sees every key and pointer motion of the display: where it answers, its idle time
// holds (a plain X session never sets logind's hint).
std::optional<int32_t> DisplayIdleSeconds() {
  x11::XConnection* connection = x11::XConnection::Get();
  if (!connection) return std::nullopt;
  const std::optional<uint32_t> idle = x11::InputIdleMilliseconds(*connection);
  if (!idle) return std::nullopt;
  // Rounds down, so 59'999 ms is 59 s. The largest uint32_t gives 4'294'967, which fits an
  // int32_t.
  return static_cast<int32_t>(*idle / 1000);
}

}  // namespace

std::optional<int32_t> PowerMonitor::IdleSeconds() {
  // The system bus is opened only when the display gives no idle time. A display answer of 0 still
  // counts as an answer.
  if (std::optional<int32_t> display = DisplayIdleSeconds()) return display;
  OneShotBus one;
  if (!one.bus) return std::nullopt;
  return LoginIdleSeconds(one.bus);
}

// An unknown idle time is reported as 0, the same as activity just now. GetIdleState is the call
// that tells the two apart.
int32_t PowerMonitor::GetIdleTime() { return IdleSeconds().value_or(0); }

IdleState PowerMonitor::GetIdleState(int32_t threshold) {
  bool bus_answered = false;
  {
    // The enclosing block closes this bus before IdleSeconds runs, which may open another.
    OneShotBus one;
    if (one.bus) {
      const std::string session = FindOwnSessionPath(one.bus);
      bool locked = false;
      if (!session.empty() && ReadBoolProperty(one.bus, kLogin, session.c_str(), kLoginSession, "LockedHint", &locked)) {
        // A locked session wins over idle time, whatever the threshold.
        if (locked) return IdleState::kLocked;
        bus_answered = true;
      }
    }
  }
  const std::optional<int32_t> idle = IdleSeconds();
  // Without an idle time, a logind that answered "not locked" still counts as active. Unknown is
  // left for when neither source answered.
  if (!idle) return bus_answered ? IdleState::kActive : IdleState::kUnknown;
  // The threshold itself counts as idle: with 60, an idle time of 60 s is idle and 59 s is active.
  return *idle >= threshold ? IdleState::kIdle : IdleState::kActive;
}

}  // namespace platform
