#include "platform/desktop/screencast_picker.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "base/logging.h"
#include "platform/desktop/bus_thread.h"
#include "platform/notifications/sd_bus_library.h"

namespace platform {
namespace {

constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kScreenCastInterface[] = "org.freedesktop.portal.ScreenCast";
constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
// The portal's source types.
constexpr uint32_t kMonitorSource = 1;
constexpr uint32_t kWindowSource = 2;

std::string NewToken() {
  static std::atomic<uint32_t> next{1};
  return "brontile" + std::to_string(next++);
}

// The object path of a call's reply; empty when the call failed.
std::string RequestPathOf(int result, sd_bus_message* reply, sd_bus_error* error, const char* method) {
  const char* path = nullptr;
  if (result < 0 || SdBus().message_read(reply, "o", &path) < 0 || !path) {
    LOG(WARNING) << "the screen-cast portal refused " << method << ": "
                 << (error->message ? error->message : std::strerror(-result));
    path = nullptr;
  }
  std::string answer = path ? path : "";
  SdBus().error_free(error);
  SdBus().message_unref(reply);
  return answer;
}

// Calls `visit` (key, message at the variant) for each entry of the a{sv} at the message's read
// position; `visit` reads or skips the variant. False when the dictionary did not read.
template <typename Visit>
bool ReadOptions(sd_bus_message* m, Visit&& visit) {
  if (SdBus().message_enter_container(m, 'a', "{sv}") < 0) return false;
  for (;;) {
    const int entered = SdBus().message_enter_container(m, 'e', "sv");
    if (entered < 0) return false;
    if (entered == 0) break;
    const char* key = nullptr;
    if (SdBus().message_read(m, "s", &key) < 0 || !key || !visit(std::string(key), m) ||
        SdBus().message_exit_container(m) < 0)
      return false;
  }
  return SdBus().message_exit_container(m) >= 0;
}

// The variant's contents when its signature is `signature` (read by `read`), else skipped.
template <typename Read>
bool ReadVariant(sd_bus_message* m, const char* signature, Read&& read) {
  char type = 0;
  const char* contents = nullptr;
  if (SdBus().message_peek_type(m, &type, &contents) < 0 || type != 'v') return false;
  if (!contents || std::strcmp(contents, signature) != 0) return SdBus().message_skip(m, "v") >= 0;
  return SdBus().message_enter_container(m, 'v', signature) >= 0 && read() && SdBus().message_exit_container(m) >= 0;
}

bool ReadStreams(sd_bus_message* m, std::vector<PickedSource>* streams) {
  if (SdBus().message_enter_container(m, 'a', "(ua{sv})") < 0) return false;
  for (;;) {
    const int entered = SdBus().message_enter_container(m, 'r', "ua{sv}");
    if (entered < 0) return false;
    if (entered == 0) break;
    PickedSource source;
    if (SdBus().message_read(m, "u", &source.node_id) < 0) return false;
    const bool read = ReadOptions(m, [&](const std::string& key, sd_bus_message* m) {
      if (key == "source_type")
        return ReadVariant(m, "u", [&] {
          uint32_t type = 0;
          if (SdBus().message_read(m, "u", &type) < 0) return false;
          source.kind = type == kWindowSource ? PickedSource::Kind::kWindow : PickedSource::Kind::kScreen;
          return true;
        });
      if (key == "size")
        return ReadVariant(m, "(ii)", [&] { return SdBus().message_read(m, "(ii)", &source.width, &source.height) >= 0; });
      if (key == "id")
        return ReadVariant(m, "s", [&] {
          const char* id = nullptr;
          if (SdBus().message_read(m, "s", &id) < 0) return false;
          source.id = id ? id : "";
          return true;
        });
      return SdBus().message_skip(m, "v") >= 0;
    });
    if (!read || SdBus().message_exit_container(m) < 0) return false;
    streams->push_back(std::move(source));
  }
  return SdBus().message_exit_container(m) >= 0;
}

}  // namespace

// What one pick is at; bus thread only once it started.
struct ScreenCastPicker::Session : std::enable_shared_from_this<Session> {
  enum class Step { kIdle, kCreating, kSelecting, kStarting, kDone };
  // Bus thread.
  Step step = Step::kIdle;
  uint32_t types = 0;
  std::string request_path;
  std::string session_handle;
  BusThread* bus = nullptr;
  // Main thread.
  std::function<void(std::vector<PickedSource>)> picked;
  std::function<void()> dismissed;

  void Fail() {
    step = Step::kDone;
    bus->PostToMain([self = shared_from_this()] {
      if (auto dismissed = std::move(self->dismissed)) dismissed();
    });
  }
  void Answer(std::vector<PickedSource> streams) {
    step = Step::kDone;
    bus->PostToMain([self = shared_from_this(), streams = std::move(streams)]() mutable {
      if (auto picked = std::move(self->picked)) picked(std::move(streams));
    });
  }

  void CreateSession(sd_bus* b) {
    step = Step::kCreating;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const std::string token = NewToken(), session_token = NewToken();
    const int r = SdBus().call_method(b, kScreenCastPortalName, kPortalPath, kScreenCastInterface, "CreateSession",
                                      &error, &reply, "a{sv}", 2, "handle_token", "s", token.c_str(),
                                      "session_handle_token", "s", session_token.c_str());
    request_path = RequestPathOf(r, reply, &error, "CreateSession");
    if (request_path.empty()) Fail();
  }
  void SelectSources(sd_bus* b) {
    step = Step::kSelecting;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const std::string token = NewToken();
    const int r = SdBus().call_method(b, kScreenCastPortalName, kPortalPath, kScreenCastInterface, "SelectSources",
                                      &error, &reply, "oa{sv}", session_handle.c_str(), 3, "handle_token", "s",
                                      token.c_str(), "types", "u", types, "multiple", "b", 0);
    request_path = RequestPathOf(r, reply, &error, "SelectSources");
    if (request_path.empty()) Fail();
  }
  void Start(sd_bus* b) {
    step = Step::kStarting;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const std::string token = NewToken();
    const int r = SdBus().call_method(b, kScreenCastPortalName, kPortalPath, kScreenCastInterface, "Start", &error,
                                      &reply, "osa{sv}", session_handle.c_str(), "", 1, "handle_token", "s",
                                      token.c_str());
    request_path = RequestPathOf(r, reply, &error, "Start");
    if (request_path.empty()) Fail();
  }

  // A request's Response: (u response, a{sv} results).
  void OnResponse(sd_bus_message* m) {
    const char* path = SdBus().message_get_path(m);
    if (step == Step::kIdle || step == Step::kDone || !path || request_path != path) return;
    uint32_t response = 2;
    std::vector<PickedSource> streams;
    std::string handle;
    const bool read =
        SdBus().message_read(m, "u", &response) >= 0 && ReadOptions(m, [&](const std::string& key, sd_bus_message* m) {
          if (key == "session_handle") {
            char type = 0;
            const char* contents = nullptr;
            if (SdBus().message_peek_type(m, &type, &contents) < 0 || !contents) return false;
            const char signature[] = {contents[0], 0};
            if (std::strcmp(contents, "s") != 0 && std::strcmp(contents, "o") != 0)
              return SdBus().message_skip(m, "v") >= 0;
            return ReadVariant(m, signature, [&] {
              const char* value = nullptr;
              if (SdBus().message_read(m, signature, &value) < 0 || !value) return false;
              handle = value;
              return true;
            });
          }
          if (key == "streams") return ReadVariant(m, "a(ua{sv})", [&] { return ReadStreams(m, &streams); });
          return SdBus().message_skip(m, "v") >= 0;
        });
    // 1: the user dismissed it; 2: it ended otherwise.
    if (!read || response != 0) return Fail();
    sd_bus* b = bus->bus();
    switch (step) {
      case Step::kCreating:
        if (handle.empty()) return Fail();
        session_handle = handle;
        return SelectSources(b);
      case Step::kSelecting:
        return Start(b);
      case Step::kStarting:
        if (streams.empty()) return Fail();
        return Answer(std::move(streams));
      default:
        return;
    }
  }
};

std::unique_ptr<ScreenCastPicker> ScreenCastPicker::Create() {
  std::unique_ptr<BusThread> bus = BusThread::Open(BusKind::kSession);
  if (!bus) return nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int has_owner = 0;
  const int r = SdBus().call_method(bus->bus(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", &error, &reply, "s", kScreenCastPortalName);
  if (r < 0 || SdBus().message_read(reply, "b", &has_owner) < 0) has_owner = 0;
  SdBus().error_free(&error);
  SdBus().message_unref(reply);
  if (!has_owner) return nullptr;
  return std::unique_ptr<ScreenCastPicker>(new ScreenCastPicker(std::move(bus)));
}

ScreenCastPicker::ScreenCastPicker(std::unique_ptr<BusThread> bus)
    : bus_(std::move(bus)), session_(std::make_shared<Session>()) {
  session_->bus = bus_.get();
  // Each request's path is its own (its token is): the path alone tells whose Response it is.
  bus_->MatchSignal(nullptr, nullptr, kRequestInterface, "Response",
                    [session = session_](sd_bus_message* m) { session->OnResponse(m); });
}

// The bus thread ends first: nothing it posted runs afterwards.
ScreenCastPicker::~ScreenCastPicker() { bus_.reset(); }

void ScreenCastPicker::Pick(bool screens, bool windows, std::function<void(std::vector<PickedSource>)> picked,
                            std::function<void()> dismissed) {
  if (started_) return;
  started_ = true;
  // Set before the bus thread runs, read by it only afterwards.
  session_->types = (screens ? kMonitorSource : 0) | (windows ? kWindowSource : 0);
  session_->picked = std::move(picked);
  session_->dismissed = std::move(dismissed);
  bus_->Run();
  bus_->PostToBus([session = session_](sd_bus* b) { session->CreateSession(b); });
}

}  // namespace platform
