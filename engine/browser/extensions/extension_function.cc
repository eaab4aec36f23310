/*
 * Takes an extension's API call from request to answer. Dispatch checks the caller, has the
 * process-wide registry make a function by name, fills it in and runs it; the function answers
 * once through Respond, at once or later. Functions are reference counted and refer to their
 * dispatcher weakly, so one that outlives its browser context can still finish, though its answer
 * is dropped. The dispatcher itself is kept in the context's user data.
 */
#include "engine/browser/extensions/extension_function.h"

#include "base/logging.h"
#include "base/supports_user_data.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/extension_registry.h"
#include "engine/browser/extensions/features.h"

namespace engine::extensions {
namespace {

// Only the address of this constant matters, as a key no other user data can share; its value is
// not read.
const char kDispatcherKey = 0;

// Holds the dispatcher by value, so that it lives exactly as long as the context keeps this entry.
class DispatcherHolder : public base::SupportsUserData::Data {
 public:
  explicit DispatcherHolder(BrowserContext* context) : dispatcher(context) {}
  ExtensionFunctionDispatcher dispatcher;
};

}  // namespace

const base::VariantValue::List& ExtensionFunction::args() const {
  CHECK(args_) << "the arguments of " << name_ << " are read before they were set";
  return *args_;
}

const std::string& ExtensionFunction::extension_id() const {
  // The method returns a reference, so the empty id needs storage that outlasts the call.
  static const std::string* empty = new std::string();
  return extension_ ? extension_->id() : *empty;
}

BrowserContext* ExtensionFunction::browser_context() const {
  // Null once the dispatcher has gone, so a function that works on after Run has to test the
  // result each time.
  ExtensionFunctionDispatcher* dispatcher = dispatcher_.get();
  return dispatcher ? dispatcher->context() : nullptr;
}

ExtensionFunction::ResponseValue ExtensionFunction::OneArgument(base::VariantValue value) {
  base::VariantValue::List values;
  values.push_back(std::move(value));
  return WithArguments(std::move(values));
}

ExtensionFunction::ResponseAction ExtensionFunction::RespondLater() {
  // The function holds a reference to itself, as the one in Dispatch ends when Dispatch returns.
  // Respond lets go of it, so each path of a function that answers later must reach Respond, or
  // the object stays alive.
  self_while_pending_ = base::RefPtr<ExtensionFunction>(this);
  return ResponseAction::Later();
}

void ExtensionFunction::RunWithValidation() {
  // Keeps the function alive until this method ends, even if Run gives up the other references.
  base::RefPtr<ExtensionFunction> keep(this);
  ResponseAction action = Run();
  if (!action.is_later()) Respond(action.TakeValue());
}

void ExtensionFunction::Respond(ResponseValue value) {
  CHECK(!did_respond_) << name_ << " answered twice";
  // Set before the callback runs, so that a second answer from within it is caught by the check
  // above.
  did_respond_ = true;
  bad_message_ = value.type == ResponseType::kBadMessage;
  // Taking the pending reference into a local delays the release to the end of the method;
  // dropping it here could destroy the object while its members are still in use.
  base::RefPtr<ExtensionFunction> keep = std::move(self_while_pending_);
  // The answer goes nowhere once the context has gone.
  if (response_callback_ && dispatcher_)
    std::move(response_callback_).Run(value.type, std::move(value.values), std::move(value.error));
  // Also clears a callback that was not run, freeing what is bound to it.
  response_callback_ = ResponseCallback();
}

ExtensionFunctionRegistry* ExtensionFunctionRegistry::GetInstance() {
  static ExtensionFunctionRegistry* instance = new ExtensionFunctionRegistry();
  return instance;
}

void ExtensionFunctionRegistry::Register(const std::string& name, Factory factory) {
  // Registering a name again replaces its earlier factory.
  factories_[name] = std::move(factory);
}

base::RefPtr<ExtensionFunction> ExtensionFunctionRegistry::NewFunction(const std::string& name) const {
  auto found = factories_.find(name);
  return found == factories_.end() ? nullptr : found->second();
}

ExtensionFunctionDispatcher* ExtensionFunctionDispatcher::ForContext(BrowserContext* context) {
  if (!context) return nullptr;
  auto* holder = static_cast<DispatcherHolder*>(context->GetUserData(&kDispatcherKey));
  if (!holder) {
    auto made = std::make_unique<DispatcherHolder>(context);
    // The raw pointer is taken first, because the next line gives the ownership to the context.
    holder = made.get();
    context->SetUserData(&kDispatcherKey, std::move(made));
  }
  return &holder->dispatcher;
}

// Each refusal answers through `reply` with kFailed and returns before anything has run. The
// process check comes before the name lookup, so a process that does not host the extension cannot
// learn which functions exist.
void ExtensionFunctionDispatcher::Dispatch(const ExtensionFunctionRequest& request, int process_id,
                                           ExtensionFunction::ResponseCallback reply,
                                           base::OnceClosure on_bad_message) {
  ExtensionRegistry* registry = ExtensionRegistry::FromContext(context_);
  std::shared_ptr<const Extension> extension =
      registry ? registry->GetEnabledExtension(request.extension_id) : nullptr;
  // Only a process that hosts the extension speaks for it.
  ExtensionProcessMap* processes = ExtensionProcessMap::Get(context_);
  if (!extension || !processes->Contains(request.extension_id, process_id)) {
    std::move(reply).Run(ResponseType::kFailed, {}, "Access to extension interfaces denied.");
    return;
  }
  base::RefPtr<ExtensionFunction> function = ExtensionFunctionRegistry::GetInstance()->NewFunction(request.name);
  if (!function) {
    std::move(reply).Run(ResponseType::kFailed, {}, "Unknown extension function: " + request.name + ".");
    return;
  }
  // The feature tables decide which interfaces the extension may call.
  if (FeatureAvailability availability = IsApiAvailable(request.name, *extension); !availability.available) {
    std::move(reply).Run(ResponseType::kFailed, {}, request.name + " cannot be called. " + availability.message);
    return;
  }
  function->SetArgs(request.args);
  function->set_name(request.name);
  // This empties `extension`, so it has to follow the availability check that reads it. The
  // function now shares ownership of the record and can use it even if the registry lets it go.
  function->set_extension(std::move(extension));
  function->set_has_callback(request.has_callback);
  function->set_source_process_id(process_id);
  function->set_dispatcher(GetWeakReference());
  // The reply goes out first, and `on_bad_message` runs after it only for a kBadMessage answer; it
  // may be empty, hence the test.
  function->set_response_callback(base::BindOnce(
      [](ExtensionFunction::ResponseCallback reply, base::OnceClosure on_bad_message, ResponseType type,
         base::VariantValue::List values, std::string error) {
        std::move(reply).Run(type, std::move(values), std::move(error));
        if (type == ResponseType::kBadMessage && on_bad_message) std::move(on_bad_message).Run();
      },
      std::move(reply), std::move(on_bad_message)));
  function->RunWithValidation();
}

}  // namespace engine::extensions
