/*
 * Sets up a bus connection on the caller's thread, then hands it to a second thread that runs the
 * BusRequests loop. An incoming signal goes from sd-bus through State::OnSignal to the stored
 * handler, and results travel back as tasks on the main runner. State is what both sides share,
 * and queued main-thread tasks hold it weakly so they can tell that the owner has gone. The order
 * is Open, MatchSignal, Run, then destruction, which stops the loop before the bus is closed.
 */
#include "platform/desktop/bus_thread.h"

#include <atomic>
#include <list>
#include <thread>

#include "base/location.h"
#include "base/logging.h"
#include "base/task/task_runner.h"
#include "base/threading/signal_stack.h"
#include "platform/notifications/bus_loop.h"
#include "platform/notifications/sd_bus_library.h"

namespace platform {

struct BusThread::State : std::enable_shared_from_this<State> {
  sd_bus* bus = nullptr;
  std::shared_ptr<base::SingleThreadTaskRunner> main_runner;
  std::thread thread;
  BusRequests requests;
  // A list keeps its elements in place as it grows. Each match holds a pointer to its handler
  // here, which a growing vector would leave dangling.
  std::list<SignalHandler> handlers;  // bus thread once running
  bool alive = true;                  // main thread

  static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    (*static_cast<SignalHandler*>(userdata))(m);
    // Zero lets sd-bus go on to other handlers that match the same message.
    return 0;
  }
};

std::unique_ptr<BusThread> BusThread::Open(BusKind kind) {
  sd_bus* bus = kind == BusKind::kSystem ? OpenSystemBus() : OpenSessionBus();
  if (!bus) return nullptr;
  auto state = std::make_shared<State>();
  state->bus = bus;
  state->main_runner = base::GetBrowserThreadTaskRunner();
  return std::unique_ptr<BusThread>(new BusThread(std::move(state)));
}

BusThread::BusThread(std::shared_ptr<State> state) : state_(std::move(state)) {}

BusThread::~BusThread() {
  state_->alive = false;
  // Without a call to Run() there is no thread to stop, and only the bus is closed.
  if (state_->thread.joinable()) {
    state_->requests.PostStop();
    state_->thread.join();
  }
  // Comes after the join, because the loop uses the bus until it ends.
  SdBus().flush_close_unref(state_->bus);
  state_->bus = nullptr;
}

sd_bus* BusThread::bus() const { return state_->bus; }

bool BusThread::MatchSignal(const char* sender, const char* path, const char* interface, const char* member,
                            SignalHandler handler) {
  SignalHandler* slot = &state_->handlers.emplace_back(std::move(handler));
  // The match (and its slot) lives as long as the bus.
  if (SdBus().match_signal(state_->bus, nullptr, sender, path, interface, member, &State::OnSignal, slot) < 0) {
    // The refused handler is the last element, so this drops that one and no other.
    state_->handlers.pop_back();
    return false;
  }
  return true;
}

void BusThread::Run() {
  // A plain pointer is enough: the destructor joins the thread before it lets go of State.
  state_->thread = std::thread([state = state_.get()] {
    base::EnsureSignalStack();
    const BusLoopCalls calls{SdBus().process, SdBus().get_fd, SdBus().get_events, SdBus().get_timeout};
    if (!state->requests.Run(state->bus, calls)) LOG(WARNING) << "a desktop service's bus went away";
  });
}

void BusThread::PostToMain(std::function<void()> work) {
  if (!state_->main_runner) return;
  state_->main_runner->PostTask(base::SourceLocation::Current(),
                                base::BindOnce(
                                    [](std::weak_ptr<State> weak, std::function<void()> work) {
                                      std::shared_ptr<State> state = weak.lock();
                                      if (state && state->alive) work();
                                    },
                                    std::weak_ptr<State>(state_), std::move(work)));
}

void BusThread::PostToBus(std::function<void(sd_bus*)> request) {
  // The queue is a member of State, so a shared_ptr captured here would make State own itself.
  state_->requests.Post([state = state_.get(), request = std::move(request)] { request(state->bus); });
}

bool ReadBusProperty(sd_bus* bus, const char* destination, const char* path, const char* interface,
                     const char* property, const std::function<bool(sd_bus_message*)>& read) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = SdBus().call_method(bus, destination, path, "org.freedesktop.DBus.Properties", "Get", &error, &reply, "ss",
                              interface, property);
  SdBus().error_free(&error);
  bool ok = false;
  if (r >= 0) {
    char type = 0;
    const char* contents = nullptr;
    // Get answers with a variant. Peeking yields the signature inside it, such as "b", which
    // entering the container needs, and `read` then starts at the bare value.
    if (SdBus().message_peek_type(reply, &type, &contents) > 0 && type == 'v' &&
        SdBus().message_enter_container(reply, 'v', contents) >= 0)
      ok = read(reply);
  }
  SdBus().message_unref(reply);
  return ok;
}

bool ReadBoolProperty(sd_bus* bus, const char* destination, const char* path, const char* interface,
                      const char* property, bool* out) {
  return ReadBusProperty(bus, destination, path, interface, property, [out](sd_bus_message* m) {
    // sd-bus stores a "b" as an int, so a bool would be too small to read into.
    int value = 0;
    if (SdBus().message_read(m, "b", &value) < 0) return false;
    *out = value != 0;
    return true;
  });
}

}  // namespace platform
