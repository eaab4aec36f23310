// What a page asks of its delegate besides loading and closing: new windows and URLs opened
// elsewhere, keyboard events, zoom, find results, context menus, media, pointer and keyboard
// locks, bounds and cursors. The records here are what those questions carry.
#ifndef BRONTILE_ENGINE_BROWSER_PAGE_DELEGATE_RECORDS_H_
#define BRONTILE_ENGINE_BROWSER_PAGE_DELEGATE_RECORDS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "engine/common/media_stream.h"
#include "engine/common/page_url.h"
#include "engine/common/url_request.h"

namespace engine {

// Where a page asks new content to open.
enum class WindowOpenDisposition : int32_t {
  kUnknown = 0,
  kCurrentTab = 1,
  kSingletonTab = 2,
  kNewForegroundTab = 3,
  kNewBackgroundTab = 4,
  kNewPopup = 5,
  kNewWindow = 6,
  kSaveToDisk = 7,
};

struct ContentsRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const ContentsRect&, const ContentsRect&) = default;
};

// A frame's request for a new window (window.open with an opener).
struct OpenWindowParams {
  // The opener frame by global id.
  int32_t opener_process_id = -1;
  uint32_t opener_routing_id = 0;
  std::string opener_url;
  // The URL to open, resolved against the opener's document (about:blank when none was given).
  std::string target_url;
  std::string frame_name;
  // The features text as the page gave it ("width=300,height=200").
  std::string raw_features;
  WindowOpenDisposition disposition = WindowOpenDisposition::kNewForegroundTab;
  Referrer referrer;
  base::RefPtr<UploadBody> body;
  bool user_gesture = false;
  // From the features: where the window goes and how big it is (0: not given).
  ContentsRect initial_rect;
  // The opener frame's name for the new window (0: none), under which their messages travel.
  uint32_t opener_token = 0;
};

// A request to show a URL somewhere: in the page itself (kCurrentTab) or elsewhere.
struct OpenUrlParams {
  PageUrl url;
  Referrer referrer;
  WindowOpenDisposition disposition = WindowOpenDisposition::kCurrentTab;
  uint32_t transition = 0;
  // The URLs the request was redirected through, first to last.
  std::vector<std::string> redirect_chain;
  std::string extra_headers;
  base::RefPtr<UploadBody> post_data;
  bool user_gesture = false;
  bool is_renderer_initiated = false;
  // The frame that asked, by global id; -1 and 0 for the browser.
  int32_t source_process_id = -1;
  uint32_t source_routing_id = 0;
};

// What a delegate did with a keyboard event before the page saw it.
enum class KeyboardEventProcessingResult : int32_t {
  kHandled = 0,
  kHandledDontUpdateEvent = 1,
  kNotHandled = 2,
  kNotHandledIsShortcut = 3,
};

// The results of a pointer-lock request as the page hears them.
enum class PointerLockResult : int32_t {
  kSuccess = 0,
  kUnsupported = 1,
  kWrongDocument = 2,
  kAlreadyLocked = 3,
  kPermissionDenied = 4,
  kRequiresUserGesture = 5,
};

// The cursor a page shows: a type code (kCustomCursor carries a bitmap).
inline constexpr int32_t kCustomCursor = 45;
struct PageCursor {
  int32_t type = 0;
  // Custom cursors: the bitmap's width and height, its RGBA bytes, the hotspot and the scale.
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
  int32_t hotspot_x = 0;
  int32_t hotspot_y = 0;
  float image_scale = 1.0f;
};

// The devices to open (empty when refused) and the result code.
using MediaResponseCallback = base::BoundCallback<void(std::vector<MediaStreamDevice>, int32_t)>;

// The simple dialogs a page's script opens; kPrompt asks for a line of text.
enum class ScriptDialogType : int32_t { kAlert = 0, kConfirm = 1, kPrompt = 2 };

class FrameHost;
class PageContents;

// Shows a page's script dialogs and its before-unload question; one per page, the delegate's.
class ScriptDialogManager {
 public:
  // (whether the user accepted, the text a prompt got; empty otherwise).
  using DialogClosedCallback = base::BoundCallback<void(bool success, std::u16string user_input)>;
  virtual ~ScriptDialogManager() = default;
  virtual void RunScriptDialog(PageContents* page, FrameHost* frame, ScriptDialogType type,
                               const std::u16string& message, const std::u16string& default_prompt,
                               DialogClosedCallback closed) = 0;
  virtual void RunUnloadQuestion(PageContents* page, FrameHost* frame, bool is_reload,
                                 DialogClosedCallback closed) = 0;
};

// What a page's file input asks to choose.
struct FileChooserParams {
  enum Mode : int32_t { kOpen = 0, kOpenMultiple = 1, kUploadFolder = 2, kSave = 3 };
  Mode mode = kOpen;
  std::u16string title;
  std::string default_file_name;
  // MIME types and extensions (".png") the input accepts; empty: anything.
  std::vector<std::string> accept_types;
  bool need_local_path = true;
};

// Answers one file-chooser or directory-listing request of a frame, once.
class FileSelectListener {
 public:
  virtual ~FileSelectListener() = default;
  // The chosen files (full paths), the directory they were listed under (empty unless listed)
  // and the request's mode.
  virtual void FileSelected(std::vector<std::string> files, std::string base_directory,
                            FileChooserParams::Mode mode) = 0;
  virtual void FileSelectionCanceled() = 0;
};

// What a page holds exclusively: its own fullscreen and the pointer and keyboard locks.
struct ExclusiveAccessState {
  bool page_fullscreen = false;
  bool pointer_locked = false;
  bool keyboard_locked = false;
  bool esc_key_locked = false;
  friend bool operator==(const ExclusiveAccessState&, const ExclusiveAccessState&) = default;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_PAGE_DELEGATE_RECORDS_H_
