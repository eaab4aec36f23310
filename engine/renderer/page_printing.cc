// The natives of a page's printing (the platform script's window.print(), _page_printing.js):
// the frame's print host asks the browser for the default settings, then for the settings of the
// document, and has the document printed with them. There is no print dialog: the default
// printer's settings are the ones the document prints with.
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "engine/common/frame_channel.h"
#include "engine/common/print_messages.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

// A frame's print host, bound on first use; it goes with its frame. Render thread only.
class FramePrintHost : public RenderFrameObserver {
 public:
  static ChannelRemote& For(RenderFrame* frame) {
    auto& all = All();
    auto found = all.find(frame);
    FramePrintHost* host = found != all.end() ? found->second.get() : nullptr;
    if (!host) {
      host = new FramePrintHost(frame);
      all[frame].reset(host);
    }
    if (!host->remote_.is_connected())
      host->remote_ = frame->interface_provider()->GetInterface(kPrintManagerHostInterface);
    return host->remote_;
  }

  void OnFrameDestroyed() override {
    frame_->RemoveObserver(this);
    All().erase(frame_);  // deletes this
  }

 private:
  explicit FramePrintHost(RenderFrame* frame) : frame_(frame) { frame_->AddObserver(this); }
  static std::map<const RenderFrame*, std::unique_ptr<FramePrintHost>>& All() {
    static auto* all = new std::map<const RenderFrame*, std::unique_ptr<FramePrintHost>>();
    return *all;
  }

  RenderFrame* const frame_;
  ChannelRemote remote_;
};

// Asks `method` of the host; false when the answer is empty settings (or none came).
bool AskSettings(ChannelRemote& host, uint32_t method, PayloadWriter question, PrintSettingsRecord* settings) {
  const std::string reply = host.CallSync(method, std::move(question));
  PayloadReader reader(reply);
  return PrintSettingsRecord::Read(&reader, settings) && reader.AtEnd() && !settings->empty();
}

// print(): true when the document went to the browser to be printed.
void Print(const Info& info) {
  info.GetReturnValue().Set(false);
  RenderFrame* frame = RenderFrame::ForContext(info.GetIsolate()->GetCurrentContext());
  if (!frame || !frame->document()) return;
  ChannelRemote& host = FramePrintHost::For(frame);
  PrintSettingsRecord defaults;
  if (!AskSettings(host, kGetDefaultPrintSettingsMethod, PayloadWriter(), &defaults)) {
    frame->AddConsoleMessage(ConsoleLevel::kWarning, "The page cannot be printed: there are no print settings.", 0,
                             frame->document_url());
    return;
  }
  PayloadWriter request;
  request.I32(defaults.document_id);
  defaults.Write(&request);
  PrintSettingsRecord settings;
  if (!AskSettings(host, kUpdatePrintSettingsMethod, std::move(request), &settings) ||
      settings.document_id != defaults.document_id) {
    frame->AddConsoleMessage(ConsoleLevel::kWarning, "The page cannot be printed: its print settings were refused.",
                             0, frame->document_url());
    return;
  }
  // The title the document has now; the job itself goes on after print() returns.
  const DomNode* title_element = frame->QuerySelector("title");
  const std::string title = title_element ? title_element->TextContent() : std::string();
  PayloadWriter printed;
  printed.I32(settings.document_id).String(title.substr(0, kMaxPrintTitleLength)).String(frame->document_url());
  const uint32_t routing_id = frame->routing_id();
  const bool sent = host.Call(
      kDidPrintDocumentMethod, std::move(printed), base::BindOnce([](uint32_t routing_id, std::string reply) {
        RenderFrame* frame = RenderFrame::FromRoutingId(routing_id);
        PayloadReader reader(reply);
        bool done = false;
        std::string why;
        if (!frame || (reader.Bool(&done) && reader.String(&why) && reader.AtEnd() && done)) return;
        frame->AddConsoleMessage(ConsoleLevel::kError,
                                 "The page could not be printed" + (why.empty() ? std::string() : ": " + why), 0,
                                 frame->document_url());
      }, routing_id));
  info.GetReturnValue().Set(sent);
}

}  // namespace

void AddPagePrintingNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Function> function;
  if (!v8::Function::New(context, Print, v8::Local<v8::Value>(), 0, v8::ConstructorBehavior::kThrow).ToLocal(&function))
    return;
  natives->Set(context, v8::String::NewFromUtf8Literal(isolate, "print", v8::NewStringType::kInternalized), function)
      .Check();
}

}  // namespace engine
