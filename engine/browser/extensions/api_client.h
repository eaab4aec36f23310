// What the extension layer asks of the embedder about pages: the API client (the messaging
// delegate, per-page helpers, the management delegate and the embedded-page delegates), the
// extension-host delegate, and the messaging pieces they work with: document ids of frames and
// the message port that carries one extension message to a tab's frames. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_API_CLIENT_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_API_CLIENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/random_token.h"
#include "base/values/variant_value.h"
#include "engine/browser/extensions/api_delegates.h"
#include "engine/browser/page_delegate_records.h"
#include "engine/common/context_menu_params.h"
#include "engine/common/media_stream.h"

namespace engine {
class BrowserContext;
class PayloadReader;
class PayloadWriter;
class FrameHost;
class PageContents;
class ScriptDialogManager;
}  // namespace engine

namespace engine::extensions {

class Extension;

// Every committed document of a frame gets a fresh 16-byte id; its text is 32 lower-case hex
// digits. The registry follows frames by their frame-tree node ids and forgets a frame when it
// goes.
class DocumentIdRegistry {
 public:
  static DocumentIdRegistry* Get();

  // The text of the frame's current document id, made on first request after a commit.
  std::string GetDocumentId(FrameHost* frame);
  // The frame's document changed: its old id names nothing from now on.
  void OnDocumentCommitted(FrameHost* frame);
  void OnFrameGone(FrameHost* frame);
  // The live frame whose current document has this id; null otherwise.
  FrameHost* FindFrame(const base::RandomToken& id) const;

  // 32 hex digits (either case) as a token; nullopt for anything else and for the all-zero id.
  static std::optional<base::RandomToken> Parse(std::string_view text);
  static std::string ToText(const base::RandomToken& id);

 private:
  struct Entry {
    base::RandomToken id;
    base::WeakReference<FrameHost> frame;
  };
  std::map<int32_t, Entry> by_frame_;
};

// The frame of `page` a frame id names: 0 the main frame, any other its frame-tree node id; null
// when the page has no such frame.
FrameHost* FindFrameOfPage(PageContents* page, int32_t frame_id);
// The frame id of a frame (0 for a main frame).
int32_t FrameIdOf(FrameHost* frame);

// The renderer's end of extension messaging, bound on each receiving frame:
//   kDeliverMessageMethod {str extension id, str message (JSON), str sender (JSON object)}
//     reply {bool a listener heard it, bool responded, str response (JSON)}
//   kStyleChangeMethod {u32 count, count times {str css, str injection key}, i32 origin (0 author,
//     1 user), i32 operation (0 add, 1 remove)} reply {str error (empty: done)}
//   kStartBackgroundWorkerMethod {str extension id, str script (relative to the base URL)}
//     reply {bool started}: on a frame that shows the extension's background document, the
//     frame fetches the script and runs it as the extension's service worker (one at a time)
//   kStopBackgroundWorkerMethod {str extension id} reply {bool it was running}
inline constexpr char kExtensionFrameInterface[] = "brontile.extensions.ExtensionFrame";
inline constexpr uint32_t kDeliverMessageMethod = 1;
inline constexpr uint32_t kStyleChangeMethod = 2;
inline constexpr uint32_t kStartBackgroundWorkerMethod = 3;
inline constexpr uint32_t kStopBackgroundWorkerMethod = 4;
// The document an extension's background worker is run from (a page of no content).
inline constexpr char kBackgroundHostPath[] = "_generated_background_page.html";
// The most sheets one change may carry.
inline constexpr uint32_t kMaxStyleChangeSheets = 1u << 12;

// A renderer's request to message a tab, as it travels to the browser:
//   {str extension id, u32 sender frame routing id, i32 tab id, i32 frame id (-1 none),
//    str document id (empty none), str message (JSON)}
struct TabMessageRequest {
  std::string extension_id;
  uint32_t sender_routing_id = 0;
  int32_t tab_id = 0;
  int32_t frame_id = -1;
  std::string document_id;
  std::string message;
  bool operator==(const TabMessageRequest&) const = default;
};
// False for a payload that is not exactly one request.
bool ReadTabMessageRequest(PayloadReader& payload, TabMessageRequest* request);
bool ReadTabMessageRequest(std::string_view payload, TabMessageRequest* request);
void WriteTabMessageRequest(const TabMessageRequest& request, PayloadWriter* payload);
std::string WriteTabMessageRequest(const TabMessageRequest& request);

// Where an injection goes, as the extension gives it ({tabId, frameIds, documentIds, allFrames});
// a list that is present counts as given, empty or not.
struct InjectionTarget {
  int32_t tab_id = -1;
  std::optional<std::vector<int32_t>> frame_ids;
  std::optional<std::vector<std::string>> document_ids;
  std::optional<bool> all_frames;
};
// False for a value that is not such a dictionary (tabId required, members of the wrong type).
bool ReadInjectionTarget(const base::VariantValue& value, InjectionTarget* target);

// Whoever opened a channel; told when its receiving end goes.
class MessageChannelDelegate {
 public:
  virtual ~MessageChannelDelegate() = default;
  virtual void OnPortClosed(uint64_t port_id) {}
};

// The answer a message gets from its receiving end.
enum class MessageDelivery : int32_t {
  // A listener responded: the response is the JSON text.
  kResponded = 0,
  // Listeners heard it, none responded.
  kNoResponse = 1,
  // No frame of the receiving end listens.
  kNoReceiver = 2,
};

// The receiving end of one channel in a tab: the frame (and its descendants when they are
// included) of one page.
class ExtensionMessagePort {
 public:
  using ReplyCallback = base::BoundCallback<void(MessageDelivery, std::string response)>;

  ExtensionMessagePort(base::WeakReference<MessageChannelDelegate> channel_delegate, uint64_t port_id,
                       std::string extension_id, FrameHost* frame, bool include_child_frames);
  ExtensionMessagePort(const ExtensionMessagePort&) = delete;
  ExtensionMessagePort& operator=(const ExtensionMessagePort&) = delete;
  ~ExtensionMessagePort();

  FrameHost* frame() const { return frame_.get(); }
  bool include_child_frames() const { return include_child_frames_; }
  uint64_t port_id() const { return port_id_; }
  const std::string& extension_id() const { return extension_id_; }

  // Sends the message to every receiving frame; `reply` runs once, with the first response, or
  // when every frame has answered (or gone) without one. The port may go before that: the reply
  // still comes.
  void DispatchMessage(const std::string& message_json, const std::string& sender_json, ReplyCallback reply);

 private:
  base::WeakReference<MessageChannelDelegate> channel_delegate_;
  const uint64_t port_id_;
  const std::string extension_id_;
  base::WeakReference<FrameHost> frame_;
  const bool include_child_frames_;
};

class MessagingDelegate {
 public:
  virtual ~MessagingDelegate() = default;
  // The sender's tab as the message's sender record shows it; nullopt for a page that is no tab.
  virtual std::optional<base::VariantValue::Dict> MaybeGetTabInfo(PageContents* page) = 0;
  // The page of the tab id among the pages of `context`; null otherwise.
  virtual PageContents* GetPageForTabId(BrowserContext* context, int32_t tab_id) = 0;
  // `frame_id` -1 and an empty `document_id` address the main frame and its children; otherwise
  // exactly the frame they name (both must name the same one).
  virtual std::unique_ptr<ExtensionMessagePort> CreateReceiverForTab(
      base::WeakReference<MessageChannelDelegate> channel_delegate, const std::string& extension_id,
      uint64_t port_id, PageContents* page, int32_t frame_id, const std::string& document_id) = 0;
  virtual std::unique_ptr<ExtensionMessagePort> CreateReceiverForApp(
      base::WeakReference<MessageChannelDelegate> channel_delegate, const std::string& app_id, uint64_t port_id,
      const std::string& source_extension_id) = 0;
  // Whether an in-memory context's page may connect to the extension; `reply` runs once.
  virtual void QueryIncognitoConnectability(BrowserContext* context, const Extension* extension, PageContents* source,
                                            const std::string& url, base::BoundCallback<void(bool)> reply) = 0;
};

// The delegate of a page that shows a stream handed to an extension.
class StreamViewerDelegate {
 public:
  virtual ~StreamViewerDelegate() = default;
  virtual bool HandleContextMenu(FrameHost* frame, const ContextMenuParams& params) = 0;
};

// The delegate of the manager of pages embedded in extension pages.
class EmbeddedPageManagerDelegate {
 public:
  virtual ~EmbeddedPageManagerDelegate() = default;
  virtual void OnEmbeddedPageAdded(PageContents* page) = 0;
};

// The process's API client: set while it lives.
class ExtensionsApiClient {
 public:
  ExtensionsApiClient();
  virtual ~ExtensionsApiClient();
  static ExtensionsApiClient* Get();

  // Owned by the client; null when the embedder offers no messaging.
  virtual MessagingDelegate* GetMessagingDelegate() { return nullptr; }
  // A page the extension layer sees for the first time gets the embedder's helpers.
  virtual void AttachPageHelpers(PageContents* page) {}
  virtual std::unique_ptr<ManagementApiDelegate> CreateManagementApiDelegate() const { return nullptr; }
  virtual std::unique_ptr<StreamViewerDelegate> CreateStreamViewerDelegate() const { return nullptr; }
  virtual std::unique_ptr<EmbeddedPageManagerDelegate> CreateEmbeddedPageManagerDelegate() const { return nullptr; }
};

// What an extension host (an extension's background page) asks the embedder.
class ExtensionHostDelegate {
 public:
  virtual ~ExtensionHostDelegate() = default;
  virtual void OnExtensionHostCreated(PageContents* page) = 0;
  virtual ScriptDialogManager* GetDialogManager() = 0;
  // The host asks to open `page` as a new tab.
  virtual void CreateTab(std::unique_ptr<PageContents> page, int32_t disposition) = 0;
  virtual void ProcessMediaAccessRequest(PageContents* page, const MediaStreamRequest& request,
                                         MediaResponseCallback reply, const Extension* extension) = 0;
  virtual bool CheckMediaAccessPermission(FrameHost* frame, const std::string& security_origin, int32_t type,
                                          const Extension* extension) = 0;
};

// The permission an extension needs for a media stream type: "audioCapture" for device audio,
// "videoCapture" for device video; none for other types (and they are refused).
bool VerifyMediaAccessPermission(int32_t type, const Extension* extension);
// Answers an extension page's media request: every device type it asks for and holds the
// permission for gets its default device; refused (kMediaPermissionDenied) when it holds none.
void GrantMediaAccessForExtension(const MediaStreamRequest& request, MediaResponseCallback reply,
                                  const Extension* extension);

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_API_CLIENT_H_
