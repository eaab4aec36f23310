/*
 * Sends notifications and receives the service's answers and signals over a bus connection that
 * belongs to one thread. A Notify call stores its callback under a local key on the main thread,
 * then posts the sending to the bus thread; the reply carries the key back and a main-thread task
 * runs the callback. Signals take the same way back to the observer. Bus is shared between the
 * service object and the tasks posted to the main thread, so it can outlive the service, whose
 * destructor stops and joins the thread first.
 */
#include "platform/notifications/notification_service.h"

#include <atomic>
#include <functional>
#include <thread>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "base/threading/signal_stack.h"
#include "platform/notifications/bus_loop.h"
#include "platform/notifications/sd_bus_library.h"

namespace platform {
namespace {

constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
constexpr char kBusGoneMessage[] = "the session bus went away";
// How long a Notify call waits for its answer.
constexpr uint64_t kCallTimeoutMicroseconds = 25'000'000;

std::string ErrorText(const sd_bus_error* error, int code) {
  if (error && error->message) return error->message;
  if (error && error->name) return error->name;
  return "notification service call failed (" + std::to_string(-code) + ")";
}

int AppendNotifyArguments(sd_bus_message* m, const NotificationRequest& request) {
  // Notify's signature is susssasa{sv}i, so both arrays are written even when empty. The 0 is the
  // id to replace: none, so this is a new notification.
  int r = SdBus().message_append(m, "susss", request.app_name.c_str(), 0u, request.app_icon.c_str(),
                                 request.summary.c_str(), request.body.c_str());
  if (r >= 0) r = SdBus().message_open_container(m, 'a', "s");
  // Keys and labels alternate in one flat string array: two actions make four strings.
  for (const auto& [key, label] : request.actions) {
    if (r >= 0) r = SdBus().message_append(m, "ss", key.c_str(), label.c_str());
  }
  if (r >= 0) r = SdBus().message_close_container(m);
  if (r >= 0) r = SdBus().message_open_container(m, 'a', "{sv}");
  if (r >= 0 && request.urgency)
    r = AppendVariantEntry(m, "urgency", "y", [&] { return SdBus().message_append(m, "y", *request.urgency); });
  if (r >= 0 && request.suppress_sound)
    r = AppendVariantEntry(m, "suppress-sound", "b", [&] { return SdBus().message_append(m, "b", 1); });
  if (r >= 0 && !request.sound_name.empty())
    r = AppendVariantEntry(m, "sound-name", "s", [&] { return SdBus().message_append(m, "s", request.sound_name.c_str()); });
  if (r >= 0 && !request.image_path.empty())
    r = AppendVariantEntry(m, "image-path", "s", [&] { return SdBus().message_append(m, "s", request.image_path.c_str()); });
  if (r >= 0 && request.image) {
    const NotificationImage& image = *request.image;
    r = AppendVariantEntry(m, "image-data", "(iiibiiay)", [&] {
      int q = SdBus().message_open_container(m, 'r', "iiibiiay");
      // Row stride, alpha present, bits per sample and channels follow the size. Rows have no
      // padding: 48 pixels make 192 bytes, so rgba must hold width * 4 * height bytes.
      if (q >= 0) q = SdBus().message_append(m, "iiibii", image.width, image.height, image.width * 4, 1, 8, 4);
      if (q >= 0) q = SdBus().message_append_array(m, 'y', image.rgba.data(), image.rgba.size());
      if (q >= 0) q = SdBus().message_close_container(m);
      return q;
    });
  }
  if (r >= 0) r = SdBus().message_close_container(m);
  if (r >= 0) r = SdBus().message_append(m, "i", request.expire_timeout);
  return r;
}

}  // namespace

// The bus and its thread. The main thread's half (observer, pending answers) is touched only there;
// the bus only on the bus thread once it runs.
struct NotificationService::Bus : std::enable_shared_from_this<Bus> {
  sd_bus* bus = nullptr;
  std::shared_ptr<base::SingleThreadTaskRunner> main_runner;
  std::thread thread;
  BusRequests requests;
  std::atomic<bool> gone{false};

  // Main thread.
  NotificationServiceObserver* observer = nullptr;
  // Callbacks by local key, since the service's id is known only once it answers.
  std::map<uint64_t, NotifyAnswer> pending;
  uint64_t next_key = 1;

  struct CallState {
    std::weak_ptr<Bus> owner;
    uint64_t key;
  };

  void PostToBusThread(std::function<void()> request) { requests.Post(std::move(request)); }

  // The task holds a shared_ptr, so it may run after the service is destroyed; it then finds no
  // observer and no pending answers.
  void PostToMain(std::function<void(Bus*)> work) {
    if (!main_runner) return;
    main_runner->PostTask(base::SourceLocation::Current(),
                          base::BindOnce([](std::shared_ptr<Bus> self, std::function<void(Bus*)> work) { work(self.get()); },
                                         shared_from_this(), std::move(work)));
  }

  void Answer(uint64_t key, uint32_t id, std::string error) {
    auto found = pending.find(key);
    // The key may be gone already: two tasks can answer the same call once the bus has failed, or
    // the destructor has cleared the map.
    if (found == pending.end()) return;
    // Taken out of the map before it runs, so a callback that calls Notify does not disturb the
    // entry in use.
    NotifyAnswer answer = std::move(found->second);
    pending.erase(found);
    std::move(answer).Run(id, error);
  }

  // Runs on the bus thread for a reply, an error or a timeout, which sd-bus reports as an error
  // reply. Takes back the CallState that Notify handed over.
  static int OnNotifyReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::unique_ptr<CallState> state(static_cast<CallState*>(userdata));
    std::shared_ptr<Bus> owner = state->owner.lock();
    if (!owner) return 0;
    uint32_t id = 0;
    std::string error;
    if (SdBus().message_is_method_error(m, nullptr)) {
      error = ErrorText(SdBus().message_get_error(m), -EIO);
    } else if (int r = SdBus().message_read(m, "u", &id); r < 0) {
      error = "the notification service answered Notify without an id";
    }
    const uint64_t key = state->key;
    owner->PostToMain([key, id, error](Bus* self) { self->Answer(key, id, error); });
    return 0;
  }

  // userdata is a plain pointer: signals are dispatched only inside Run, and the destructor joins
  // that thread before bus_ is released.
  static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    Bus* self = static_cast<Bus*>(userdata);
    const char* member = SdBus().message_get_member(m);
    if (!member) return 0;
    const std::string name = member;
    uint32_t id = 0;
    if (name == "NotificationClosed") {
      uint32_t reason = 0;
      if (SdBus().message_read(m, "uu", &id, &reason) < 0) return 0;
      self->PostToMain([id, reason](Bus* bus) {
        if (bus->observer) bus->observer->OnNotificationClosed(id, reason);
      });
    } else if (name == "ActionInvoked" || name == "NotificationReplied") {
      const char* text = nullptr;
      if (SdBus().message_read(m, "us", &id, &text) < 0 || !text) return 0;
      const bool reply = name == "NotificationReplied";
      self->PostToMain([id, reply, value = std::string(text)](Bus* bus) {
        if (!bus->observer) return;
        if (reply)
          bus->observer->OnNotificationReplied(id, value);
        else
          bus->observer->OnActionInvoked(id, value);
      });
    }
    return 0;
  }

  void Run() {
    const BusLoopCalls calls{SdBus().process, SdBus().get_fd, SdBus().get_events, SdBus().get_timeout};
    if (!requests.Run(bus, calls)) {
      LOG(WARNING) << "the session bus of the notifications went away";
      // Set before the task below is posted: a Notify that still read false has already stored its
      // callback, so the task fails that one too.
      gone = true;
      // Notifications still waiting for their answer fail.
      PostToMain([](Bus* self) {
        while (!self->pending.empty()) self->Answer(self->pending.begin()->first, 0, kBusGoneMessage);
      });
    }
    // Closed on the thread that used it; after a stop this also writes out messages still queued
    // in sd-bus.
    SdBus().flush_close_unref(bus);
    bus = nullptr;
  }
};

std::unique_ptr<NotificationService> NotificationService::Connect(NotificationServiceObserver* observer) {
  sd_bus* bus = OpenSessionBus();
  if (!bus) return nullptr;
  auto state = std::make_shared<Bus>();
  state->bus = bus;
  state->observer = observer;
  state->main_runner = base::GetBrowserThreadTaskRunner();
  // Only the service's own signals: the bus delivers those of the name's current owner, so other
  // clients of the bus cannot fake clicks or replies. The match lives as long as the bus.
  if (SdBus().match_signal(bus, nullptr, kNotificationServiceName, kPath, kInterface, nullptr, &Bus::OnSignal,
                           state.get()) < 0)
    LOG(WARNING) << "cannot watch the notification service's signals";
  // Started last, because from here on only this thread may touch the bus.
  state->thread = std::thread([raw = state.get()] {
    base::EnsureSignalStack();
    raw->Run();
  });
  return std::unique_ptr<NotificationService>(new NotificationService(std::move(state)));
}

NotificationService::NotificationService(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}

// Clearing the main-thread state first leaves tasks already posted with nothing to do; unanswered
// callbacks are dropped without running. The stop is queued behind earlier requests, so while the
// loop is alive join waits for those to run.
NotificationService::~NotificationService() {
  bus_->observer = nullptr;
  bus_->pending.clear();
  bus_->requests.PostStop();
  bus_->thread.join();
}

void NotificationService::Notify(const NotificationRequest& request, NotifyAnswer answer) {
  const uint64_t key = bus_->next_key++;
  bus_->pending.emplace(key, std::move(answer));
  if (bus_->gone) {
    // Answered from a task of its own, as the service would.
    bus_->PostToMain([key](Bus* self) { self->Answer(key, 0, kBusGoneMessage); });
    return;
  }
  // Weak, because the request sits in a queue inside Bus: a shared_ptr there would keep Bus alive
  // in a cycle if the request never ran.
  std::weak_ptr<Bus> owner = bus_;
  Bus* raw = bus_.get();
  bus_->PostToBusThread([raw, owner, key, request] {
    sd_bus_message* m = nullptr;
    int r = SdBus().message_new_method_call(raw->bus, &m, kNotificationServiceName, kPath, kInterface, "Notify");
    if (r >= 0) r = AppendNotifyArguments(m, request);
    if (r >= 0) {
      auto* state = new Bus::CallState{owner, key};
      r = SdBus().call_async(raw->bus, nullptr, m, &Bus::OnNotifyReply, state, kCallTimeoutMicroseconds);
      // A call that was not sent gets no reply callback, so the state is freed here.
      if (r < 0) delete state;
    }
    SdBus().message_unref(m);
    if (r < 0) {
      const std::string error = "cannot send the notification: " + std::to_string(-r);
      raw->PostToMain([key, error](Bus* self) { self->Answer(key, 0, error); });
    }
  });
}

void NotificationService::CloseNotification(uint32_t id) {
  Bus* raw = bus_.get();
  bus_->PostToBusThread([raw, id] {
    // No callback is given, so an error answer goes unseen.
    SdBus().call_method_async(raw->bus, nullptr, kNotificationServiceName, kPath, kInterface, "CloseNotification",
                              nullptr, nullptr, "u", id);
  });
}

}  // namespace platform
