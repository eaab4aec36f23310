// The process-level interface extension renderers bind: the calls their extensions make, and the
// synchronous request for an extension's localised message substitutions.
//
//   kExtensionRequestMethod: {str extension id, str name, u64 request id, bool has callback,
//                             str arguments (a JSON list)}
//     reply {u64 request id, u32 response type (0 succeeded, 1 failed, 2 validation failure),
//            str results (a JSON list), str error}
//   kGetMessageBundleMethod (sync): {str extension id}
//     reply {u32 count, count times {str name, str text}}
//   kSendTabMessageMethod: {str extension id, u32 sender frame routing id, i32 tab id, i32 frame id
//                           (-1 none), str document id (empty none), str message (JSON)}
//     reply {u32 delivery (0 responded, 1 no response, 2 no receiving end, 3 refused),
//            str response (JSON), str error}
//     The tab is looked up among the pages of the renderer's session only.
//   kGetContentScriptsMethod (sync, at a document's start): {bool main frame, str document URL,
//                             str creator URL (of an about:, data: or blob: document; else empty)}
//     reply {u32 count, count times {i32 run location (1 start, 2 end, 3 idle), i32 world id,
//            str key, u32 n, n times {str code, str URL}, u32 m, m times {str css}}}
//     The dynamic content scripts of the session's enabled extensions that match the document
//     and whose extension has host access to it, in extension id order, then registration order.
//   kGetExtensionApisMethod (sync, as an extension page's context is made): {str extension id}
//     reply {u32 count, count times {str interface, u32 n, n times {str function}}}
//     The interfaces the feature tables make available to the extension, in name order, with the
//     functions of their schemas; none for an extension the renderer does not host.
//
// A malformed payload closes the process channel; so does a call whose arguments fail their
// validation, after its answer. UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_HOST_RECEIVER_H_
#define BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_HOST_RECEIVER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "engine/browser/extensions/message_bundle.h"
#include "engine/common/frame_channel.h"
#include "runtime/renderer/extension_client.h"

namespace engine {
class BrowserContext;
}
namespace engine::extensions {
class Extension;
}

namespace runtime {


// Answers one renderer's localised-message requests for the context its pages belong to.
class LocaleMessagesFilter : public base::RefCountedThreadSafe<LocaleMessagesFilter> {
 public:
  using Reply = base::BoundCallback<void(engine::extensions::MessageSubstitutionMap)>;

  LocaleMessagesFilter(int32_t render_process_id, engine::BrowserContext* context)
      : render_process_id_(render_process_id), context_(context) {}

  // An empty map for an extension that is not enabled in the context or is not hosted by this
  // renderer; otherwise the map, read on a worker. `reply` runs on this thread.
  void GetExtMessages(const std::string& extension_id, Reply reply);

 private:
  friend class base::RefCountedThreadSafe<LocaleMessagesFilter>;
  ~LocaleMessagesFilter() = default;

  const int32_t render_process_id_;
  engine::BrowserContext* const context_;
};

// The receiver of kExtensionHostInterface for renderer process `process_id`; it finds the
// process's browser context when a message comes.
std::unique_ptr<engine::ChannelReceiver> CreateExtensionHostReceiver(int32_t process_id);

// The interfaces available to the extension with their functions, as the reply payload.
std::string WriteExtensionApis(const engine::extensions::Extension& extension);

// The content scripts for a document as the reply payload.
std::string WriteContentScriptsFor(engine::BrowserContext* context, bool main_frame, const std::string& url,
                                   const std::string& creator_url);

// The message map as its reply payload, and back.
std::string WriteMessageBundle(const engine::extensions::MessageSubstitutionMap& messages);
bool ReadMessageBundle(std::string_view payload, engine::extensions::MessageSubstitutionMap* messages);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_EXTENSIONS_EXTENSION_HOST_RECEIVER_H_
