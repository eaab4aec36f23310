/*
 * Answers connection hints from a frame by letting the engine act on them and then telling script
 * about them through the session. The binder registered per frame builds a handler that keeps ids
 * rather than a frame pointer. Each hint then goes from the handler to the engine's base class,
 * and on to the session, which emits the event.
 */
#include "runtime/api/page/network_hints_handler.h"

#include <string>

#include "engine/browser/page_contents.h"
#include "engine/browser/renderer_host.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/binder_holder.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/script_converter.h"

namespace runtime {
namespace {

constexpr char kConnectHintEvent[] = "connect-hint";

}  // namespace

std::unique_ptr<engine::ChannelReceiver> NetworkHintsHandler::CreateNetworkHintsHandler(engine::FrameHost* frame) {
  // A frame without a renderer has no id to build the handler from, so it gets none.
  if (!frame->renderer()) return nullptr;
  return std::make_unique<NetworkHintsHandler>(frame->renderer()->id(), frame->routing_id());
}

void NetworkHintsHandler::BindForFrame(engine::FrameHost* frame, engine::InterfaceRegistry* registry) {
  registry->AddInterface(engine::kNetworkHintsInterface, HoldFrameBinder(frame, &CreateNetworkHintsHandler));
}

void NetworkHintsHandler::OnConnectionHint(const engine::PageUrl& target, bool allow_credentials) {
  // The context is looked up anew: one gone before the frame's channel is never touched.
  engine::BrowserContext* context = GetBrowserContext();
  // With no context, the hint is dropped before either the engine or the session hears of it.
  if (!context) return;
  // The engine opens the connection in the context's partition, made here when nothing has yet.
  if (auto* session_context = dynamic_cast<SessionContext*>(context)) session_context->GetDefaultStoragePartition();
  engine::NetworkHintsReceiver::OnConnectionHint(target, allow_credentials);
  if (Session* session = GetSessionForContext(context)) session->OnConnectionHint(target.spec(), allow_credentials);
}

void Session::OnConnectionHint(const std::string& url, bool allow_credentials) {
  // Without an isolate no script values can be made, so the event is skipped.
  if (!isolate_) return;
  v8::HandleScope handles(isolate_);
  EmitSessionEvent(kConnectHintEvent, {StringToScript(isolate_, url), v8::Boolean::New(isolate_, allow_credentials)});
}

}  // namespace runtime
