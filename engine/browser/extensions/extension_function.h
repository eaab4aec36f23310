// Calls from extensions. Every method of an extension interface that the browser answers is one
// reference-counted ExtensionFunction per call, made by name from the process-wide registry and
// run on the UI thread by the dispatcher. Run() answers now or promises to answer later; a call
// answers exactly once, with no values, with values, with an error text, or with the validation
// failure (its arguments did not parse: the caller is reported for a bad message).
//
//   class TabsGetFunction : public ExtensionFunction {
//     ResponseAction Run() override {
//       EXTENSION_FUNCTION_VALIDATE(args().size() == 1 && args()[0].is_int());
//       return RespondNow(WithArguments(...));
//     }
//   };
//   ExtensionFunctionRegistry::GetInstance()->Register("tabs.get", ...);
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_FUNCTION_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_FUNCTION_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "base/values/variant_value.h"
#include "engine/browser/extensions/extension.h"

namespace engine {
class BrowserContext;
}

namespace engine::extensions {

class ExtensionFunctionDispatcher;

enum class ResponseType : uint32_t { kSucceeded = 0, kFailed = 1, kBadMessage = 2 };

class ExtensionFunction : public base::RefCountedThreadSafe<ExtensionFunction> {
 public:
  struct ResponseValue {
    ResponseType type = ResponseType::kSucceeded;
    base::VariantValue::List values;
    std::string error;
  };
  // What Run() gives: an answer now, or none (a later Respond() gives it).
  class ResponseAction {
   public:
    static ResponseAction Now(ResponseValue value) { return ResponseAction(std::move(value)); }
    static ResponseAction Later() { return ResponseAction(std::nullopt); }
    bool is_later() const { return !value_; }
    ResponseValue TakeValue() { return std::move(*value_); }

   private:
    explicit ResponseAction(std::optional<ResponseValue> value) : value_(std::move(value)) {}
    std::optional<ResponseValue> value_;
  };
  // Runs once with the answer.
  using ResponseCallback = base::BoundCallback<void(ResponseType, base::VariantValue::List, std::string)>;

  ExtensionFunction() = default;
  ExtensionFunction(const ExtensionFunction&) = delete;
  ExtensionFunction& operator=(const ExtensionFunction&) = delete;

  virtual ResponseAction Run() = 0;

  // Set by the dispatcher before Run().
  void SetArgs(base::VariantValue::List args) { args_ = std::move(args); }
  void set_name(std::string name) { name_ = std::move(name); }
  void set_extension(std::shared_ptr<const Extension> extension) { extension_ = std::move(extension); }
  void set_has_callback(bool has_callback) { has_callback_ = has_callback; }
  void set_source_process_id(int process_id) { source_process_id_ = process_id; }
  void set_dispatcher(base::WeakReference<ExtensionFunctionDispatcher> dispatcher) { dispatcher_ = std::move(dispatcher); }
  void set_response_callback(ResponseCallback callback) { response_callback_ = std::move(callback); }

  // The call's arguments; always present while it runs.
  const base::VariantValue::List& args() const;
  const std::string& name() const { return name_; }
  const Extension* extension() const { return extension_.get(); }
  std::shared_ptr<const Extension> shared_extension() const { return extension_; }
  const std::string& extension_id() const;
  bool has_callback() const { return has_callback_; }
  int source_process_id() const { return source_process_id_; }
  // The context the call was made in; null once it has gone.
  BrowserContext* browser_context() const;

  bool did_respond() const { return did_respond_; }
  bool bad_message() const { return bad_message_; }

  // Runs the call and delivers an immediate answer.
  void RunWithValidation();
  // A promised answer. Answering twice is a programming error.
  void Respond(ResponseValue value);

 protected:
  friend class base::RefCountedThreadSafe<ExtensionFunction>;
  virtual ~ExtensionFunction() = default;

  static ResponseValue NoArguments() { return {}; }
  static ResponseValue WithArguments(base::VariantValue::List values) {
    return {ResponseType::kSucceeded, std::move(values), std::string()};
  }
  static ResponseValue OneArgument(base::VariantValue value);
  static ResponseValue Error(std::string text) { return {ResponseType::kFailed, {}, std::move(text)}; }
  static ResponseValue ValidationFailure() { return {ResponseType::kBadMessage, {}, std::string()}; }
  static ResponseAction RespondNow(ResponseValue value) { return ResponseAction::Now(std::move(value)); }
  // Takes a reference that the answer drops, so a promised call lives until it answers.
  ResponseAction RespondLater();

 private:
  std::optional<base::VariantValue::List> args_;
  std::string name_;
  std::shared_ptr<const Extension> extension_;
  bool has_callback_ = false;
  int source_process_id_ = -1;
  base::WeakReference<ExtensionFunctionDispatcher> dispatcher_;
  ResponseCallback response_callback_;
  bool did_respond_ = false;
  bool bad_message_ = false;
  base::RefPtr<ExtensionFunction> self_while_pending_;
};

// A parse of the arguments that fails ends the call with the validation failure.
#define EXTENSION_FUNCTION_VALIDATE(test) \
  do {                                    \
    if (!(test)) return RespondNow(ValidationFailure()); \
  } while (0)

class ExtensionFunctionRegistry {
 public:
  using Factory = std::function<base::RefPtr<ExtensionFunction>()>;
  static ExtensionFunctionRegistry* GetInstance();

  // A second factory under one name replaces the first.
  void Register(const std::string& name, Factory factory);
  template <typename T>
  void Register(const std::string& name) {
    Register(name, [] { return base::RefPtr<ExtensionFunction>(base::MakeRefCounted<T>()); });
  }
  void Unregister(const std::string& name) { factories_.erase(name); }
  bool IsRegistered(const std::string& name) const { return factories_.count(name) != 0; }
  // Null for an unknown name.
  base::RefPtr<ExtensionFunction> NewFunction(const std::string& name) const;

 private:
  std::map<std::string, Factory> factories_;
};

// One call as a renderer sends it.
struct ExtensionFunctionRequest {
  std::string extension_id;
  std::string name;
  uint64_t request_id = 0;
  bool has_callback = false;
  base::VariantValue::List args;
};

// Runs calls for one context. Lives as the context's user data: when the context goes, calls still
// running answer nowhere.
class ExtensionFunctionDispatcher {
 public:
  static ExtensionFunctionDispatcher* ForContext(BrowserContext* context);

  explicit ExtensionFunctionDispatcher(BrowserContext* context) : context_(context) {}
  ExtensionFunctionDispatcher(const ExtensionFunctionDispatcher&) = delete;
  ExtensionFunctionDispatcher& operator=(const ExtensionFunctionDispatcher&) = delete;

  // Runs the call from renderer process `process_id`. `reply` runs once with the answer (at once
  // for an unknown function, an extension not enabled in this context or not hosted by that
  // process). A validation failure also runs `on_bad_message`.
  void Dispatch(const ExtensionFunctionRequest& request, int process_id, ExtensionFunction::ResponseCallback reply,
                base::OnceClosure on_bad_message);

  BrowserContext* context() const { return context_; }
  base::WeakReference<ExtensionFunctionDispatcher> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  BrowserContext* const context_;
  base::WeakReferenceFactory<ExtensionFunctionDispatcher> weak_factory_{this};
};

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_EXTENSION_FUNCTION_H_
