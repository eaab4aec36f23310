/*
 * Serves an internal accessibility page: each handler checks its JSON argument, then acts on the
 * engine's accessibility state or a listed window, and some reply by calling the page's script.
 * The constructor ties message names to private methods through weak references. A change of
 * support reaches the application's observers before the targets are sent again. Tree requests are
 * parsed and answered by free functions, and the handler delivers the result.
 */
#include "runtime/browser/accessibility_page.h"

#include "base/json_text.h"
#include "engine/browser/accessibility_state.h"
#include "runtime/browser/accessibility_tree.h"
#include "runtime/browser/app_lifetime.h"
#include "runtime/browser/internal_pages.h"
#include "runtime/browser/window/native_window.h"

namespace runtime {
namespace {

// The one argument of a message, when it is an object.
const Json::Value* ObjectArgument(const Json::Value& arguments) {
  // The size is tested before the first element is read, so an empty or longer list gives null.
  // The result points into the caller's list and must not outlive it.
  return arguments.size() == 1 && arguments[0].isObject() ? &arguments[0] : nullptr;
}

NativeWindow* RequestedWindow(const Json::Value& arguments) {
  const Json::Value* argument = ObjectArgument(arguments);
  if (!argument || !(*argument)["windowId"].isInt()) return nullptr;
  return FindListedWindow((*argument)["windowId"].asInt());
}

}  // namespace

AccessibilityPageMessageHandler::AccessibilityPageMessageHandler(engine::PageContents* page)
    : InternalPageMessageHandler(page, kAccessibilityPageHost) {
  // The callback holds a weak reference, so a message that arrives after the handler is gone does
  // nothing.
  const auto bind = [this](void (AccessibilityPageMessageHandler::*method)(const Json::Value&)) {
    return base::BindRepeating(
        [](base::WeakReference<AccessibilityPageMessageHandler> handler,
           void (AccessibilityPageMessageHandler::*method)(const Json::Value&), const Json::Value& arguments) {
          if (AccessibilityPageMessageHandler* self = handler.get()) {
            // Comes before the method runs, since the method may call the page's script in reply.
            self->AllowScriptCalls();
            (self->*method)(arguments);
          }
        },
        weak_factory_.GetWeakReference(), method);
  };
  RegisterMessage(kRequestTargetsMessage, bind(&AccessibilityPageMessageHandler::RequestTargets));
  RegisterMessage(kSetGlobalFlagMessage, bind(&AccessibilityPageMessageHandler::SetGlobalFlag));
  RegisterMessage(kFocusWindowMessage, bind(&AccessibilityPageMessageHandler::FocusWindow));
  RegisterMessage(kRequestNativeTreeMessage, bind(&AccessibilityPageMessageHandler::RequestNativeTree));
  RegisterMessage(kFlashWindowMessage, bind(&AccessibilityPageMessageHandler::FlashWindow));
}

void AccessibilityPageMessageHandler::ShowTargets() {
  Json::Value document;
  const std::string text = BuildTargetsDocument(page() ? page()->browser_context() : nullptr);
  // The document comes as text and is parsed back into a value for the script call; text that does
  // not parse sends nothing.
  if (!base::ParseJsonText(Json::CharReaderBuilder(), text, &document)) return;
  CallScriptFunction(kShowTargetsFunction, {document});
}

void AccessibilityPageMessageHandler::RequestTargets(const Json::Value& arguments) {
  if (arguments.empty()) ShowTargets();
}

void AccessibilityPageMessageHandler::SetGlobalFlag(const Json::Value& arguments) {
  const Json::Value* argument = ObjectArgument(arguments);
  if (!argument || !(*argument)["flagName"].isString() || !(*argument)["enabled"].isBool()) return;
  const std::string flag = (*argument)["flagName"].asString();
  // Support is one switch here: the native and the web-contents modes go on and off together;
  // the others follow them or are fixed.
  if (flag != "flag0" && flag != "flag1") return;
  engine::AccessibilityState* state = engine::AccessibilityState::GetInstance();
  const bool enabled = (*argument)["enabled"].asBool();
  // Asking for the state already in force neither switches anything nor notifies anyone.
  if (enabled != state->IsAccessibleBrowser()) {
    if (enabled) state->OnScreenReaderDetected();
    else state->DisableAccessibility();
    // The application hears of it as of its own change.
    if (AppLifetime* lifetime = GetAppLifetime()) lifetime->NotifyAccessibilityChanged();
  }
  // Sent even when nothing changed, so the page shows the state in force rather than the one it
  // asked for.
  ShowTargets();
}

void AccessibilityPageMessageHandler::FocusWindow(const Json::Value& arguments) {
  NativeWindow* window = RequestedWindow(arguments);
  if (!window) return;
  window->Show();
  window->Focus(true);
}

void AccessibilityPageMessageHandler::RequestNativeTree(const Json::Value& arguments) {
  const Json::Value* argument = ObjectArgument(arguments);
  if (!argument) return;
  std::optional<NativeTreeRequest> request = ParseNativeTreeRequest(*argument);
  if (!request) return;
  NativeTreeAnswer answer = AnswerNativeTreeRequest(*request);
  // The function name ends in the request type, which parsing has limited to two values. A window
  // that is not found is answered here too, with an error object.
  CallScriptFunction(answer.function_name, {answer.argument});
}

void AccessibilityPageMessageHandler::FlashWindow(const Json::Value& arguments) {
  NativeWindow* window = RequestedWindow(arguments);
  const Json::Value* argument = ObjectArgument(arguments);
  // A window that was found proves the argument is an object, so the window must be tested before
  // the pointer is followed.
  if (!window || !(*argument)["flash"].isBool()) return;
  window->FlashFrame((*argument)["flash"].asBool());
}

}  // namespace runtime
