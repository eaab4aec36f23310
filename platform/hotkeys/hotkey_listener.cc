#include "platform/hotkeys/hotkey_listener.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/XF86keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/logging.h"
#include "base/location.h"
#include "base/native_library.h"
#include "base/task/task_runner.h"

namespace platform {
namespace {

// libX11 (and the X protocol libraries under it) is loaded by the first listener, not at every
// process start. The Xlib functions the listener calls, bound once; null when the library cannot
// be loaded, and the listener then has no display.
constexpr char kX11Library[] = "libX11.so.6";

struct XlibFunctions {
  decltype(&::XOpenDisplay) XOpenDisplay;
  decltype(&::XSetErrorHandler) XSetErrorHandler;
  decltype(&::XkbSetDetectableAutoRepeat) XkbSetDetectableAutoRepeat;
  decltype(&::XSelectInput) XSelectInput;
  decltype(&::XSync) XSync;
  decltype(&::XPending) XPending;
  decltype(&::XNextEvent) XNextEvent;
  decltype(&::XGrabKey) XGrabKey;
  decltype(&::XUngrabKey) XUngrabKey;
  decltype(&::XKeysymToKeycode) XKeysymToKeycode;
  decltype(&::XGetModifierMapping) XGetModifierMapping;
  decltype(&::XFreeModifiermap) XFreeModifiermap;
};

const XlibFunctions* LoadXlib() {
  static const XlibFunctions* const functions = base::LoadNativeLibraryTable<XlibFunctions>(
      kX11Library, "No hotkeys", [](XlibFunctions& f, auto bind) {
        bind(f.XOpenDisplay, "XOpenDisplay");
        bind(f.XSetErrorHandler, "XSetErrorHandler");
        bind(f.XkbSetDetectableAutoRepeat, "XkbSetDetectableAutoRepeat");
        bind(f.XSelectInput, "XSelectInput");
        bind(f.XSync, "XSync");
        bind(f.XPending, "XPending");
        bind(f.XNextEvent, "XNextEvent");
        bind(f.XGrabKey, "XGrabKey");
        bind(f.XUngrabKey, "XUngrabKey");
        bind(f.XKeysymToKeycode, "XKeysymToKeycode");
        bind(f.XGetModifierMapping, "XGetModifierMapping");
        bind(f.XFreeModifiermap, "XFreeModifiermap");
      });
  return functions;
}

// Only once LoadXlib() has answered: the display is opened behind that check.
const XlibFunctions& Xlib() { return *LoadXlib(); }

// The keysym of a virtual-key code; 0 for a key this desktop has no keysym for.
KeySym KeySymOf(int32_t key_code) {
  if (key_code >= 'A' && key_code <= 'Z') return XK_a + (key_code - 'A');
  if (key_code >= '0' && key_code <= '9') return XK_0 + (key_code - '0');
  if (key_code >= 0x70 && key_code <= 0x87) return XK_F1 + (key_code - 0x70);
  if (key_code >= 0x60 && key_code <= 0x69) return XK_KP_0 + (key_code - 0x60);
  switch (key_code) {
    case 0x08: return XK_BackSpace;
    case 0x09: return XK_Tab;
    case 0x0D: return XK_Return;
    case 0x13: return XK_Pause;
    case 0x14: return XK_Caps_Lock;
    case 0x1B: return XK_Escape;
    case 0x20: return XK_space;
    case 0x21: return XK_Prior;
    case 0x22: return XK_Next;
    case 0x23: return XK_End;
    case 0x24: return XK_Home;
    case 0x25: return XK_Left;
    case 0x26: return XK_Up;
    case 0x27: return XK_Right;
    case 0x28: return XK_Down;
    case 0x2C: return XK_Print;
    case 0x2D: return XK_Insert;
    case 0x2E: return XK_Delete;
    case 0x6A: return XK_KP_Multiply;
    case 0x6B: return XK_KP_Add;
    case 0x6D: return XK_KP_Subtract;
    case 0x6E: return XK_KP_Decimal;
    case 0x6F: return XK_KP_Divide;
    case 0x90: return XK_Num_Lock;
    case 0x91: return XK_Scroll_Lock;
    case 0xAD: return XF86XK_AudioMute;
    case 0xAE: return XF86XK_AudioLowerVolume;
    case 0xAF: return XF86XK_AudioRaiseVolume;
    case 0xB0: return XF86XK_AudioNext;
    case 0xB1: return XF86XK_AudioPrev;
    case 0xB2: return XF86XK_AudioStop;
    case 0xB3: return XF86XK_AudioPlay;
    case 0xBA: return XK_semicolon;
    case 0xBB: return XK_equal;
    case 0xBC: return XK_comma;
    case 0xBD: return XK_minus;
    case 0xBE: return XK_period;
    case 0xBF: return XK_slash;
    case 0xC0: return XK_grave;
    case 0xDB: return XK_bracketleft;
    case 0xDC: return XK_backslash;
    case 0xDD: return XK_bracketright;
    case 0xDE: return XK_apostrophe;
    default: return 0;
  }
}

constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask | Mod5Mask;

unsigned XModifiersOf(int32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kHotkeyShift) mask |= ShiftMask;
  if (modifiers & kHotkeyControl) mask |= ControlMask;
  if (modifiers & kHotkeyAlt) mask |= Mod1Mask;
  if (modifiers & kHotkeySuper) mask |= Mod4Mask;
  if (modifiers & kHotkeyAltGr) mask |= Mod5Mask;
  return mask;
}

// The error code of the last failed request on the listener's display (its thread only).
Display* g_display = nullptr;
std::atomic<int> g_last_error{Success};
XErrorHandler g_previous_handler = nullptr;

int OnXError(Display* display, XErrorEvent* error) {
  if (display == g_display) {
    g_last_error = error->error_code;
    return 0;
  }
  return g_previous_handler ? g_previous_handler(display, error) : 0;
}

// The physical key of a claim: X key code and modifier mask.
struct XKey {
  unsigned keycode = 0;
  unsigned mask = 0;
  friend auto operator<=>(const XKey&, const XKey&) = default;
};

// The listener over an X server. Its display belongs to its own thread: grabs are requests run
// there (the caller waits for the answer), and key presses are posted back to the main thread.
class X11HotkeyListener final : public HotkeyListener {
 public:
  X11HotkeyListener() : main_runner_(base::GetBrowserThreadTaskRunner()) {
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::promise<bool> opened;
    std::future<bool> answer = opened.get_future();
    thread_ = std::thread([this, opened = std::move(opened)]() mutable { Run(std::move(opened)); });
    connected_ = answer.get();
    if (!connected_) thread_.join();
  }
  // The process-wide listener is never destroyed; the desktop drops its grabs when the process ends.
  ~X11HotkeyListener() override = default;

  bool RegisterHotkey(const Hotkey& hotkey, HotkeyObserver* observer) override {
    if (!connected_) return false;
    if (auto found = registrations_.find(hotkey); found != registrations_.end()) return found->second.observer == observer;
    const KeySym keysym = KeySymOf(hotkey.key_code);
    if (keysym == 0) return false;
    std::optional<XKey> key = RunOnXThread<std::optional<XKey>>([&]() -> std::optional<XKey> {
      const KeyCode keycode = Xlib().XKeysymToKeycode(display_, keysym);
      if (keycode == 0) return std::nullopt;
      XKey key{keycode, XModifiersOf(hotkey.modifiers)};
      if (grabs_[key] > 0 || Grab(key)) {
        ++grabs_[key];
        return key;
      }
      grabs_.erase(key);
      return std::nullopt;
    }, std::nullopt);
    if (!key) return false;
    registrations_[hotkey] = {*key, observer};
    return true;
  }

  void UnregisterHotkey(const Hotkey& hotkey, HotkeyObserver* observer) override {
    auto found = registrations_.find(hotkey);
    if (found == registrations_.end() || found->second.observer != observer) return;
    const XKey key = found->second.key;
    registrations_.erase(found);
    Release(key);
  }

  void UnregisterAllHotkeys(HotkeyObserver* observer) override {
    for (auto it = registrations_.begin(); it != registrations_.end();) {
      if (it->second.observer == observer) {
        const XKey key = it->second.key;
        it = registrations_.erase(it);
        Release(key);
      } else {
        ++it;
      }
    }
  }

 private:
  struct Registration {
    XKey key;
    HotkeyObserver* observer;
  };

  // Runs `work` on the X thread and answers its result; `fallback` once that thread has ended
  // (the server went away), without waiting.
  template <typename R>
  R RunOnXThread(std::function<R()> work, R fallback) {
    std::promise<R> done;
    std::future<R> result = done.get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopped_) return fallback;
      requests_.push_back([&](bool usable) { done.set_value(usable ? work() : fallback); });
    }
    const uint64_t one = 1;
    (void)!write(wake_fd_, &one, sizeof(one));
    return result.get();
  }

  void Release(XKey key) {
    RunOnXThread<int>([&] {
      if (--grabs_[key] <= 0) {
        grabs_.erase(key);
        for (unsigned variant : LockVariants()) Xlib().XUngrabKey(display_, key.keycode, key.mask | variant, root_);
        Xlib().XSync(display_, False);
      }
      return 0;
    }, 0);
  }

  // The grab with every combination of Caps Lock and Num Lock, all or nothing (X thread).
  bool Grab(XKey key) {
    g_last_error = Success;
    for (unsigned variant : LockVariants())
      Xlib().XGrabKey(display_, key.keycode, key.mask | variant, root_, False, GrabModeAsync, GrabModeAsync);
    Xlib().XSync(display_, False);
    if (g_last_error == Success) return true;
    for (unsigned variant : LockVariants()) Xlib().XUngrabKey(display_, key.keycode, key.mask | variant, root_);
    Xlib().XSync(display_, False);
    g_last_error = Success;
    return false;
  }

  std::array<unsigned, 4> LockVariants() const {
    return {0u, static_cast<unsigned>(LockMask), num_lock_mask_, LockMask | num_lock_mask_};
  }

  // The mask of the modifier that carries Num Lock (Mod2 on most desktops).
  unsigned FindNumLockMask() {
    unsigned mask = Mod2Mask;
    XModifierKeymap* map = Xlib().XGetModifierMapping(display_);
    if (!map) return mask;
    const KeyCode num_lock = Xlib().XKeysymToKeycode(display_, XK_Num_Lock);
    for (int modifier = 0; num_lock != 0 && modifier < 8; ++modifier) {
      for (int i = 0; i < map->max_keypermod; ++i) {
        if (map->modifiermap[modifier * map->max_keypermod + i] == num_lock) mask = 1u << modifier;
      }
    }
    Xlib().XFreeModifiermap(map);
    return mask;
  }

  void Run(std::promise<bool> opened) {
    display_ = LoadXlib() ? Xlib().XOpenDisplay(nullptr) : nullptr;
    if (!display_) {
      opened.set_value(false);
      return;
    }
    g_display = display_;
    g_previous_handler = Xlib().XSetErrorHandler(&OnXError);
    root_ = DefaultRootWindow(display_);
    num_lock_mask_ = FindNumLockMask();
    // Releases of auto-repeated keys are not reported as presses.
    Xlib().XkbSetDetectableAutoRepeat(display_, True, nullptr);
    Xlib().XSelectInput(display_, root_, KeyPressMask);
    Xlib().XSync(display_, False);
    opened.set_value(true);
    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    for (;;) {
      while (Xlib().XPending(display_) > 0) {
        XEvent event;
        Xlib().XNextEvent(display_, &event);
        if (event.type == KeyPress) {
          const XKey key{event.xkey.keycode, event.xkey.state & kModifierMask};
          if (main_runner_)
            main_runner_->PostTask(base::SourceLocation::Current(), base::BindOnce([](X11HotkeyListener* self, XKey key) { self->Dispatch(key); },
                                                             this, key));
        }
      }
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        (void)!read(wake_fd_, &count, sizeof(count));
        std::deque<std::function<void(bool)>> requests;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          requests.swap(requests_);
        }
        for (auto& request : requests) request(true);
      }
      if (fds[0].revents & (POLLERR | POLLHUP)) {
        LOG(WARNING) << "the X server of the hotkeys went away";
        // Callers waiting for a request get their fallback; later ones do not wait.
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        for (auto& request : requests_) request(false);
        requests_.clear();
        return;
      }
    }
  }

  // Main thread: reports the press to every registration of that key still present.
  void Dispatch(XKey key) {
    std::vector<std::pair<Hotkey, HotkeyObserver*>> matches;
    for (const auto& [hotkey, registration] : registrations_)
      if (registration.key == key) matches.emplace_back(hotkey, registration.observer);
    for (const auto& [hotkey, observer] : matches) {
      // An earlier observer may have removed a later one.
      auto found = registrations_.find(hotkey);
      if (found != registrations_.end() && found->second.observer == observer) observer->OnHotkeyPressed(hotkey);
    }
  }

  std::shared_ptr<base::SingleThreadTaskRunner> main_runner_;
  bool connected_ = false;
  int wake_fd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::deque<std::function<void(bool)>> requests_;
  bool stopped_ = false;
  // Main thread.
  std::map<Hotkey, Registration> registrations_;
  // X thread.
  Display* display_ = nullptr;
  Window root_ = 0;
  unsigned num_lock_mask_ = Mod2Mask;
  std::map<XKey, int> grabs_;
};

HotkeyListener* g_testing_listener = nullptr;

}  // namespace

HotkeyListener* HotkeyListener::GetInstance() {
  if (g_testing_listener) return g_testing_listener;
  static HotkeyListener* listener = new X11HotkeyListener();
  return listener;
}

void HotkeyListener::SetInstanceForTesting(HotkeyListener* listener) { g_testing_listener = listener; }

}  // namespace platform
