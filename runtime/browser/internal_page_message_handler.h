// The browser's end of an internal page's messages (runtime/common/internal_page_interface.h):
// a handler belongs to one page and one internal-page host, runs the callback registered under a
// message's name with the message's arguments, and calls functions of the page's script once its
// owner allowed it. Only the page's main frame, while it shows a document of the handler's host,
// is heard; a new document starts with script calls not allowed. UI thread.
#ifndef BRONTILE_RUNTIME_BROWSER_INTERNAL_PAGE_MESSAGE_HANDLER_H_
#define BRONTILE_RUNTIME_BROWSER_INTERNAL_PAGE_MESSAGE_HANDLER_H_

#include <json/value.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/page_contents.h"

namespace runtime {

class InternalPageMessageHandler : public engine::PageContentsObserver {
 public:
  // Arguments: the message's arguments, an array.
  using MessageCallback = base::RepeatingCallback<void(const Json::Value& arguments)>;
  // What a script call runs, for tests: the code in place of running it in the page.
  using ScriptCallSink = std::function<void(const std::string& code)>;

  InternalPageMessageHandler(engine::PageContents* page, std::string host);
  InternalPageMessageHandler(const InternalPageMessageHandler&) = delete;
  InternalPageMessageHandler& operator=(const InternalPageMessageHandler&) = delete;
  ~InternalPageMessageHandler() override;

  engine::PageContents* page() const { return page_; }
  // A second registration of a name replaces the first.
  void RegisterMessage(std::string name, MessageCallback callback);
  // Runs the message's callback: false (nothing run) for a name nothing registered or arguments
  // that are not the JSON text of an array.
  bool HandleMessage(std::string_view name, std::string_view arguments);
  // Whether a message of `frame` is heard: the page's main frame showing a document of the host.
  bool AcceptsSender(engine::FrameHost* frame) const;

  void AllowScriptCalls() { script_calls_allowed_ = true; }
  bool script_calls_allowed() const { return script_calls_allowed_; }
  // Calls `function` (a dotted name of the page's main world) with the arguments as JSON values.
  // Dropped while script calls are not allowed, for a name that is not dotted identifiers, and
  // without a main frame.
  void CallScriptFunction(const std::string& function, const std::vector<Json::Value>& arguments);
  void SetScriptCallSinkForTesting(ScriptCallSink sink) { call_sink_ = std::move(sink); }

  // engine::PageContentsObserver:
  void RenderFrameHostChanged(engine::FrameHost* old_host, engine::FrameHost* new_host) override;
  void ReadyToCommitNavigation(const engine::NavigationInfo& navigation) override;
  void OnPageDestroyed(engine::PageContents* page) override;

 private:
  void BindFrame(engine::FrameHost* frame);

  engine::PageContents* page_;
  const std::string host_;
  std::map<std::string, MessageCallback, std::less<>> callbacks_;
  bool script_calls_allowed_ = false;
  ScriptCallSink call_sink_;
  base::WeakReferenceFactory<InternalPageMessageHandler> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_INTERNAL_PAGE_MESSAGE_HANDLER_H_
