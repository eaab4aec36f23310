// The engine's own receivers of renderer interfaces that the embedder's binders hand requests
// to: the process-level ones are bound with the renderer's process id, the frame-level ones with
// their frame, the page-level ones live on the page's receiver object. Each serves one interface
// (its name below); a malformed message closes the renderer's endpoint. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_ENGINE_RECEIVERS_H_
#define BRONTILE_ENGINE_BROWSER_ENGINE_RECEIVERS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"
#include "engine/common/frame_channel.h"

namespace engine {

class FrameHost;
class PageContents;

// Process level.
// ReportHeap: u64 allocated object bytes, u64 allocated space bytes.
inline constexpr char kRendererHeapInterface[] = "engine.RendererHeap";
inline constexpr uint32_t kReportHeapMethod = 1;
// Log: i32 severity (0 info, 1 warning, 2 error), string text.
inline constexpr char kRendererLogInterface[] = "engine.RendererLog";
inline constexpr uint32_t kRendererLogMethod = 1;
// AddSample: string histogram name, i32 sample (the 32-bit range keeps the histogram's sums
// within reach of a renderer that sends many).
inline constexpr char kRendererHistogramsInterface[] = "engine.RendererHistograms";
inline constexpr uint32_t kAddHistogramSampleMethod = 1;
// SetCrashKey: string name, string value (empty clears it).
inline constexpr char kRendererCrashKeysInterface[] = "engine.RendererCrashKeys";
inline constexpr uint32_t kSetCrashKeyMethod = 1;

// "engine.PluginContainerHost" (engine/common/plugin_container_messages.h): the browser's
// answer whether it shows an element's type itself; the engine binds it on every renderer's
// process channel.
std::unique_ptr<ChannelReceiver> CreatePluginContainerHostReceiver(int32_t process_id);

// Frame level.
// SelectionChanged: string the selected text.
inline constexpr char kFrameSelectionInterface[] = "engine.FrameSelection";
inline constexpr uint32_t kSelectionChangedMethod = 1;
// TitleChanged: string the document's title.
inline constexpr char kFrameTitleInterface[] = "engine.FrameTitle";
inline constexpr uint32_t kTitleChangedMethod = 1;
// GetExtensionId -> reply: string the id of the extension the frame shows (empty: none).
inline constexpr char kExtensionFrameHostInterface[] = "engine.ExtensionFrameHost";
inline constexpr uint32_t kGetExtensionIdMethod = 1;

// Page level, two receiver sets of the page's receiver object.
// ThemeColorChanged: bool present, u32 ARGB colour.
inline constexpr char kPageThemeColorInterface[] = "engine.PageThemeColor";
inline constexpr uint32_t kThemeColorChangedMethod = 1;
// LoadProgressChanged: f32 progress in [0, 1].
inline constexpr char kPageLoadProgressInterface[] = "engine.PageLoadProgress";
inline constexpr uint32_t kLoadProgressChangedMethod = 1;

struct RendererHeapReport {
  uint64_t allocated_object_bytes = 0;
  uint64_t allocated_space_bytes = 0;
  bool operator==(const RendererHeapReport&) const = default;
};

std::unique_ptr<ChannelReceiver> CreateRendererHeapReceiver(int32_t process_id);
std::unique_ptr<ChannelReceiver> CreateRendererLogReceiver(int32_t process_id);
std::unique_ptr<ChannelReceiver> CreateRendererHistogramsReceiver(int32_t process_id);
std::unique_ptr<ChannelReceiver> CreateRendererCrashKeysReceiver(int32_t process_id);
// What the process reported last; nothing before its first report or after ForgetRendererReports.
std::optional<RendererHeapReport> GetRendererHeapReport(int32_t process_id);
// The crash keys the process set, by name.
std::map<std::string, std::string> GetRendererCrashKeys(int32_t process_id);
// The process is gone: its reports go too.
void ForgetRendererReports(int32_t process_id);

std::unique_ptr<ChannelReceiver> CreateFrameSelectionReceiver(FrameHost* frame);
std::unique_ptr<ChannelReceiver> CreateFrameTitleReceiver(FrameHost* frame);

// Answers which extension a frame shows, for the extension frame host.
class ExtensionFrameDelegate {
 public:
  virtual ~ExtensionFrameDelegate() = default;
  virtual std::string GetExtensionIdForFrame(FrameHost* frame) = 0;
};
std::unique_ptr<ChannelReceiver> CreateExtensionFrameReceiver(FrameHost* frame,
                                                              std::unique_ptr<ExtensionFrameDelegate> delegate);

// The engine's receiver object of one page, kept on the page from the first ask for it (the page
// never calls here: what the receivers hear that is the page's, its theme colour, the page keeps).
class PageReceivers : public base::SupportsUserData::Data {
 public:
  explicit PageReceivers(PageContents* page);
  // The page's object, made now when it has none; null for a null page.
  static PageReceivers* FromPage(PageContents* page);

  // "default", "guest", "devtools" or "background", after the page's kind.
  const char* kind_name() const;
  // Theme colours (set one) and load progress (set two), each for `frame` of this page.
  std::unique_ptr<ChannelReceiver> BindThemeColor(FrameHost* frame);
  std::unique_ptr<ChannelReceiver> BindLoadProgress(FrameHost* frame);

  // What the main frame reported last (the theme colour as the page keeps it).
  std::optional<uint32_t> theme_color() const;
  float load_progress() const { return load_progress_; }

 private:
  class Receiver;
  PageContents* const page_;
  float load_progress_ = 0;
  base::WeakReferenceFactory<PageReceivers> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_ENGINE_RECEIVERS_H_
