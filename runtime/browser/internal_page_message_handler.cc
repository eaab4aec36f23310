/*
 * Carries messages from an internal page's script to registered callbacks, and script calls the
 * other way. BindFrame puts a binder into a main frame's registry; the receiver it makes checks
 * the payload, asks AcceptsSender about the frame and then passes the message to HandleMessage.
 * Binding is repeated when the main frame changes or a new document is about to commit.
 * CallScriptFunction builds the call as script text, and works only after AllowScriptCalls was
 * called for the current document.
 */
#include "runtime/browser/internal_page_message_handler.h"

#include <json/writer.h>

#include <memory>
#include <utility>

#include "base/json_text.h"
#include "engine/browser/internal_pages.h"
#include "engine/common/channel_message.h"
#include "engine/common/page_url.h"
#include "runtime/common/internal_page_interface.h"

namespace runtime {
namespace {

class InternalPageMessageReceiver : public engine::ChannelReceiver {
 public:
  InternalPageMessageReceiver(base::WeakReference<InternalPageMessageHandler> handler, base::WeakReference<engine::FrameHost> frame)
      : handler_(std::move(handler)), frame_(std::move(frame)) {}
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder) override {
    std::string_view name, arguments;
    // Only a malformed message returns false: another method, a missing string, trailing data or a
    // text over its limit. A well-formed one returns true even when HandleMessage finds no
    // callback for it.
    if (method != kInternalPageMessageSendMethod || !payload.StringView(&name) || !payload.StringView(&arguments) ||
        !payload.AtEnd() || name.size() > kInternalPageMessageNameLimit || arguments.size() > kInternalPageMessageArgumentsLimit)
      return false;
    InternalPageMessageHandler* handler = handler_.get();
    // A frame that went on to another document (or page) is heard no more; what it sends is
    // dropped, not a fault of the channel.
    if (handler && handler->AcceptsSender(frame_.get())) handler->HandleMessage(name, arguments);
    return true;
  }

 private:
  base::WeakReference<InternalPageMessageHandler> handler_;
  base::WeakReference<engine::FrameHost> frame_;
};

// at_start is true wherever an identifier has to begin, so "a.b1" passes while "a..b", ".a", "a."
// and "1a" fail. CallScriptFunction puts the name into script text unescaped, so this check must
// stay as strict as it is.
bool IsDottedName(std::string_view name) {
  bool at_start = true;
  for (char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    const bool digit = c >= '0' && c <= '9';
    if (c == '.') {
      if (at_start) return false;
      at_start = true;
    } else if (letter || (digit && !at_start)) {
      at_start = false;
    } else {
      return false;
    }
  }
  return !name.empty() && !at_start;
}

}  // namespace

InternalPageMessageHandler::InternalPageMessageHandler(engine::PageContents* page, std::string host)
    : page_(page), host_(std::move(host)) {
  // Without a page the handler observes nothing and binds no frame, but HandleMessage can still be
  // called directly.
  if (!page_) return;
  page_->AddObserver(this);
  BindFrame(page_->main_frame());
}

InternalPageMessageHandler::~InternalPageMessageHandler() {
  // Cut first, so that binders and receivers still held elsewhere find no handler from here on.
  weak_factory_.InvalidateWeakReferences();
  if (page_) page_->RemoveObserver(this);
}

void InternalPageMessageHandler::RegisterMessage(std::string name, MessageCallback callback) {
  callbacks_[std::move(name)] = std::move(callback);
}

bool InternalPageMessageHandler::HandleMessage(std::string_view name, std::string_view arguments) {
  auto found = callbacks_.find(name);
  if (found == callbacks_.end()) return false;
  Json::CharReaderBuilder builder;
  // The text comes from the page: nesting is limited to 100, and duplicate keys or anything after
  // the value make the parse fail.
  builder["stackLimit"] = 100;
  builder["rejectDupKeys"] = true;
  builder["failIfExtra"] = true;
  Json::Value parsed;
  if (!base::ParseJsonText(builder, arguments, &parsed) || !parsed.isArray()) return false;
  // The callback may end this handler (it may navigate the page): it runs from a copy.
  MessageCallback callback = found->second;
  callback.Run(parsed);
  return true;
}

bool InternalPageMessageHandler::AcceptsSender(engine::FrameHost* frame) const {
  if (!frame || !page_ || frame != page_->main_frame()) return false;
  // Being the main frame is not enough, since the same frame may have moved on to another site;
  // scheme and host are both taken from its last committed URL.
  std::optional<engine::PageUrl> url = engine::PageUrl::Parse(frame->last_committed_url());
  return url && std::string(kInternalPageUrlPrefix) == url->scheme() + "://" &&
         engine::InternalPageHost(frame->last_committed_url()) == host_;
}

void InternalPageMessageHandler::CallScriptFunction(const std::string& function, const std::vector<Json::Value>& arguments) {
  if (!script_calls_allowed_ || !IsDottedName(function)) return;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // "app.update" with the arguments 1 and "x" becomes app.update(1,"x"). The empty indentation
  // above keeps each value compact.
  std::string code = function + "(";
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (i) code.push_back(',');
    code += Json::writeString(builder, arguments[i]);
  }
  code.push_back(')');
  // The sink comes after the checks, so a test sees only calls that passed them, and sees them
  // even without a main frame.
  if (call_sink_) return call_sink_(code);
  engine::FrameHost* frame = page_ ? page_->main_frame() : nullptr;
  if (frame) frame->ExecuteScript(code, false, false, 0, {});
}

void InternalPageMessageHandler::BindFrame(engine::FrameHost* frame) {
  if (!frame) return;
  // The binder holds weak references only. One left in a registry after the handler is gone still
  // makes receivers, which then drop what they get.
  frame->interface_registry()->AddInterface(
      kInternalPageMessageHostInterface,
      base::BindRepeating(
          [](base::WeakReference<InternalPageMessageHandler> handler, base::WeakReference<engine::FrameHost> frame) {
            return std::unique_ptr<engine::ChannelReceiver>(new InternalPageMessageReceiver(handler, frame));
          },
          weak_factory_.GetWeakReference(), frame->GetWeakReference()));
}

void InternalPageMessageHandler::RenderFrameHostChanged(engine::FrameHost*, engine::FrameHost* new_host) {
  // Frames with a parent are skipped: AcceptsSender would refuse their messages anyway.
  if (new_host && !new_host->parent()) BindFrame(new_host);
}

void InternalPageMessageHandler::ReadyToCommitNavigation(const engine::NavigationInfo& navigation) {
  // A same-document navigation keeps the document, and with it the permission for script calls.
  // Any other main-frame navigation withdraws it before the commit, so the owner has to allow
  // calls again.
  if (!navigation.is_main_frame || navigation.same_document) return;
  script_calls_allowed_ = false;
  BindFrame(navigation.frame);
}

void InternalPageMessageHandler::OnPageDestroyed(engine::PageContents* page) {
  if (page != page_) return;
  page_->RemoveObserver(this);
  // With page_ null the destructor skips RemoveObserver and AcceptsSender refuses every frame.
  page_ = nullptr;
}

}  // namespace runtime
