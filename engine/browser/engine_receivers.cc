/*
 * Builds the receivers for what renderers report and ask. Each Create or Bind function wraps one
 * lambda in a MethodReceiver, and the lambda reads the payload in wire order, checks it whole and
 * only then changes state or replies. Heap numbers and crash keys go into a table keyed by process
 * id, which the getters read and ForgetRendererReports clears. Frame and page handlers hold weak
 * references instead, so a message that comes after its target has gone is accepted and dropped.
 */
#include "engine/browser/engine_receivers.h"

#include <cmath>
#include <functional>
#include <utility>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "engine/browser/navigation_controller.h"
#include "engine/browser/page_contents.h"
#include "engine/common/plugin_container_messages.h"
#include "engine/main/engine_client.h"

namespace engine {
namespace {

// One method of one interface: `handle` reads the payload (false: malformed).
class MethodReceiver : public ChannelReceiver {
 public:
  using Handler = std::function<bool(PayloadReader&, ChannelResponder&)>;
  MethodReceiver(uint32_t method, Handler handle) : method_(method), handle_(std::move(handle)) {}
  // A method number other than the bound one gives false, the same answer as a malformed payload.
  // The responder arrives by value and goes to the handler by reference, so only handlers that
  // answer need to touch it.
  bool OnChannelMessage(uint32_t method, PayloadReader& payload, ChannelResponder responder) override {
    return method == method_ && handle_(payload, responder);
  }

 private:
  const uint32_t method_;
  const Handler handle_;
};

// An entry can exist with no heap report, for instance when the process has set only crash keys;
// hence the optional.
struct RendererReports {
  std::optional<RendererHeapReport> heap;
  std::map<std::string, std::string> crash_keys;
};

// The map is allocated once and never deleted, so no destructor runs for it at exit. There is no
// lock: callers must stay on the UI thread.
std::map<int32_t, RendererReports>& Reports() {
  static auto* reports = new std::map<int32_t, RendererReports>();
  return *reports;
}

// Histogram and crash-key names a renderer may use: short, printable, no spaces.
bool IsReportName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  // Bytes above 0x7F fail whichever way char is signed: as negative values they are below the
  // space, as positive ones above '~'.
  for (char c : name)
    if (c <= ' ' || c > '~') return false;
  return true;
}

// Together with the 64-character name limit, these bound the text one process can hold here to 64
// * (64 + 256) = 20480 bytes.
constexpr size_t kMaxCrashKeys = 64;
constexpr size_t kMaxCrashKeyValue = 256;
// Only the address matters, as the key of the page's user data.
constexpr int kPageKeyTag = 0;

}  // namespace

std::unique_ptr<ChannelReceiver> CreateRendererHeapReceiver(int32_t process_id) {
  return std::make_unique<MethodReceiver>(kReportHeapMethod, [process_id](PayloadReader& payload, ChannelResponder&) {
    RendererHeapReport report;
    // AtEnd comes after both reads, so trailing bytes make the message malformed too. Objects may
    // fill their space exactly, but 10 object bytes in 8 bytes of space are refused.
    if (!payload.U64(&report.allocated_object_bytes) || !payload.U64(&report.allocated_space_bytes) ||
        !payload.AtEnd() || report.allocated_object_bytes > report.allocated_space_bytes)
      return false;
    Reports()[process_id].heap = report;
    return true;
  });
}

std::unique_ptr<ChannelReceiver> CreateRendererLogReceiver(int32_t process_id) {
  return std::make_unique<MethodReceiver>(kRendererLogMethod, [process_id](PayloadReader& payload, ChannelResponder&) {
    int32_t severity = 0;
    std::string text;
    // The range check leaves 0, 1 and 2, so exactly one of the three log statements below runs.
    if (!payload.I32(&severity) || !payload.String(&text) || !payload.AtEnd() || severity < 0 || severity > 2)
      return false;
    if (severity == 0) LOG(INFO) << "renderer " << process_id << ": " << text;
    if (severity == 1) LOG(WARNING) << "renderer " << process_id << ": " << text;
    if (severity == 2) LOG(ERROR) << "renderer " << process_id << ": " << text;
    return true;
  });
}

std::unique_ptr<ChannelReceiver> CreatePluginContainerHostReceiver(int32_t process_id) {
  return std::make_unique<MethodReceiver>(kShowsPluginTypeMethod, [process_id](PayloadReader& payload,
                                                                               ChannelResponder& responder) {
    uint32_t routing_id = 0;
    std::string url, mime_type;
    if (!payload.U32(&routing_id) || !payload.String(&url) || !payload.String(&mime_type) || !payload.AtEnd() ||
        url.size() > kMaxUrlChars || mime_type.size() > kMaxPluginTypeLength)
      return false;
    // Only the process's own frames: another renderer's are not this one's to ask about.
    FrameHost* frame = FrameHost::FromId(process_id, routing_id);
    EngineClientBase* client = GetEngineClient();
    // A frame that has gone, an empty type or a missing client is an ordinary "no", not a
    // malformed message: the chain stops early, the embedder isn't asked, and the renderer still
    // gets its reply.
    const bool shows = frame && !mime_type.empty() && client && client->browser &&
                       client->browser->ShouldInterceptNavigationResponse(frame, url, mime_type);
    responder.Reply(PayloadWriter().Bool(shows).TakeBytes());
    return true;
  });
}

// Samples are recorded by name alone, so renderers that use the same name add to the same
// histogram, and ForgetRendererReports doesn't take them back.
std::unique_ptr<ChannelReceiver> CreateRendererHistogramsReceiver(int32_t process_id) {
  return std::make_unique<MethodReceiver>(kAddHistogramSampleMethod, [](PayloadReader& payload, ChannelResponder&) {
    std::string name;
    int32_t sample = 0;
    if (!payload.String(&name) || !payload.I32(&sample) || !payload.AtEnd() || !IsReportName(name)) return false;
    base::RecordHistogramSample(name, sample);
    return true;
  });
}

std::unique_ptr<ChannelReceiver> CreateRendererCrashKeysReceiver(int32_t process_id) {
  return std::make_unique<MethodReceiver>(kSetCrashKeyMethod, [process_id](PayloadReader& payload, ChannelResponder&) {
    std::string name, value;
    if (!payload.String(&name) || !payload.String(&value) || !payload.AtEnd() || !IsReportName(name) ||
        value.size() > kMaxCrashKeyValue)
      return false;
    // The lookup makes the process's entry if there is none, even when the message only clears a
    // key.
    std::map<std::string, std::string>& keys = Reports()[process_id].crash_keys;
    // Clearing comes before the count check, so a process that has reached the limit can still
    // make room. Clearing an unknown name does nothing and succeeds.
    if (value.empty()) {
      keys.erase(name);
      return true;
    }
    // With 64 keys set, a 65th name is refused as malformed, while a new value for one of the 64
    // is still taken.
    if (keys.size() >= kMaxCrashKeys && !keys.count(name)) return false;
    keys[name] = std::move(value);
    return true;
  });
}

// Empty in two cases: the process has no entry, or it has one made by crash keys alone.
std::optional<RendererHeapReport> GetRendererHeapReport(int32_t process_id) {
  auto found = Reports().find(process_id);
  return found == Reports().end() ? std::nullopt : found->second.heap;
}

// Returns a copy, which later messages and ForgetRendererReports don't change.
std::map<std::string, std::string> GetRendererCrashKeys(int32_t process_id) {
  auto found = Reports().find(process_id);
  return found == Reports().end() ? std::map<std::string, std::string>() : found->second.crash_keys;
}

// A heap or crash-key message handled after this would make a new entry for the id, so call it
// once the process's receivers can hear no more.
void ForgetRendererReports(int32_t process_id) { Reports().erase(process_id); }

namespace {

// A string method of a frame's receiver; the frame may go first.
std::unique_ptr<ChannelReceiver> FrameStringReceiver(FrameHost* frame, uint32_t method,
                                                     void (FrameHost::*store)(std::string)) {
  return std::make_unique<MethodReceiver>(
      method, [frame = frame->GetWeakReference(), store](PayloadReader& payload, ChannelResponder&) {
        std::string text;
        if (!payload.String(&text) || !payload.AtEnd()) return false;
        // The payload is checked before the frame, so a malformed message fails even when the
        // frame has gone; a good one is then dropped and still counts as handled.
        if (FrameHost* host = frame.get()) (host->*store)(std::move(text));
        return true;
      });
}

}  // namespace

std::unique_ptr<ChannelReceiver> CreateFrameSelectionReceiver(FrameHost* frame) {
  return FrameStringReceiver(frame, kSelectionChangedMethod, &FrameHost::set_selected_text);
}

std::unique_ptr<ChannelReceiver> CreateFrameTitleReceiver(FrameHost* frame) {
  return FrameStringReceiver(frame, kTitleChangedMethod, &FrameHost::set_title);
}

std::unique_ptr<ChannelReceiver> CreateExtensionFrameReceiver(FrameHost* frame,
                                                              std::unique_ptr<ExtensionFrameDelegate> delegate) {
  // std::function needs a copyable callable, and a lambda that captures a unique_ptr isn't one;
  // shared ownership lets the handler keep the delegate alive.
  std::shared_ptr<ExtensionFrameDelegate> shared(std::move(delegate));
  return std::make_unique<MethodReceiver>(
      kGetExtensionIdMethod,
      [frame = frame->GetWeakReference(), shared](PayloadReader& payload, ChannelResponder& responder) {
        // The method takes no arguments, so any payload byte is malformed. A frame that has gone
        // or a null delegate still gets a reply, with an empty id.
        if (!payload.AtEnd()) return false;
        FrameHost* host = frame.get();
        PayloadWriter reply;
        reply.String(host && shared ? shared->GetExtensionIdForFrame(host) : std::string());
        responder.Reply(reply.TakeBytes());
        return true;
      });
}

PageReceivers::PageReceivers(PageContents* page) : page_(page) {}

PageReceivers* PageReceivers::FromPage(PageContents* page) {
  if (!page) return nullptr;
  // The page's user data owns the object, so callers get a borrowed pointer. The cast below relies
  // on nothing else being stored under this key.
  if (!page->GetUserData(&kPageKeyTag)) page->SetUserData(&kPageKeyTag, std::make_unique<PageReceivers>(page));
  return static_cast<PageReceivers*>(page->GetUserData(&kPageKeyTag));
}

std::optional<uint32_t> PageReceivers::theme_color() const { return page_->GetThemeColor(); }

const char* PageReceivers::kind_name() const {
  // There is no default label, so a compiler that checks enum switches can point out a new kind
  // that has no name here.
  switch (page_->page_kind()) {
    case PageKind::kGuest:
      return "guest";
    case PageKind::kDevTools:
      return "devtools";
    case PageKind::kBackground:
      return "background";
    case PageKind::kDefault:
      break;
  }
  return "default";
}

std::unique_ptr<ChannelReceiver> PageReceivers::BindThemeColor(FrameHost* frame) {
  return std::make_unique<MethodReceiver>(
      kThemeColorChangedMethod, [self = weak_factory_.GetWeakReference(), frame = frame->GetWeakReference()](
                                    PayloadReader& payload, ChannelResponder&) {
        bool present = false;
        uint32_t color = 0;
        // The colour is read even when `present` is false: the message carries both fields either
        // way, and AtEnd would fail if it were skipped. Whether the frame is the main one is
        // checked for each message, not when binding.
        if (!payload.Bool(&present) || !payload.U32(&color) || !payload.AtEnd()) return false;
        // Only the main frame's document speaks for the page; its observers hear changes.
        if (!self || !frame || !frame->is_main_frame()) return true;
        self->page_->SetThemeColor(present ? std::optional<uint32_t>(color) : std::nullopt);
        return true;
      });
}

std::unique_ptr<ChannelReceiver> PageReceivers::BindLoadProgress(FrameHost* frame) {
  return std::make_unique<MethodReceiver>(
      kLoadProgressChangedMethod, [self = weak_factory_.GetWeakReference(), frame = frame->GetWeakReference()](
                                      PayloadReader& payload, ChannelResponder&) {
        float progress = 0;
        // Written as a negated range so that NaN, which fails both comparisons, is refused along
        // with values such as 1.5; 0 and 1 themselves pass. This holds for subframes too, although
        // their progress is then ignored.
        if (!payload.F32(&progress) || !payload.AtEnd() || !(progress >= 0.0f && progress <= 1.0f)) return false;
        if (self && frame && frame->is_main_frame()) self->load_progress_ = progress;
        return true;
      });
}

}  // namespace engine
