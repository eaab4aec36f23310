// The script face of a session's protocol registry: script installs handlers for its own URL
// schemes and interceptors (a second, independent set of handlers by scheme), removes them and
// asks whether a scheme is handled. The object keeps nothing but the registry, which its session
// context owns; the loader factories made from the registry call the handlers when a page loads a
// URL of the scheme. Browser main thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_PROTOCOL_OBJECT_H_
#define BRONTILE_RUNTIME_API_PAGE_PROTOCOL_OBJECT_H_

#include <v8.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/memory/weak_reference.h"
#include "runtime/browser/net/protocol_registry.h"
#include "runtime/common/engine_wrappable.h"

namespace runtime {

class ScriptArguments;
class SessionContext;

inline constexpr char kProtocolModuleName[] = "brontile_browser_protocol";
inline constexpr char kProtocolClassName[] = "ProtocolObject";
// Thrown by the class's constructor: only a session makes the object.
inline constexpr std::string_view kProtocolConstructorMessage = "ProtocolObject cannot be made here";
static_assert(kProtocolConstructorMessage.size() == 34);

// The warning of a method given the old completion argument.
inline constexpr std::string_view kProtocolCompletionWarningType = "BrontileDeprecationNotice";
inline constexpr std::string_view kProtocolCompletionWarning =
    "The completion callback of protocol methods is deprecated; omit it";
static_assert(kProtocolCompletionWarningType.size() == 25 && kProtocolCompletionWarning.size() == 66);
// The warning of every isSchemeKnown call.
inline constexpr std::string_view kSchemeKnownWarningType = "BrontileProtocolSchemeIsDeprecated";
inline constexpr std::string_view kSchemeKnownWarning =
    "isSchemeKnown is deprecated and will be removed; use hasSchemeHandler or hasSchemeInterceptor, which answer "
    "without a promise.";
static_assert(kSchemeKnownWarningType.size() == 34 && kSchemeKnownWarning.size() == 126);

// The failure codes a completion function hears, and their texts.
enum ProtocolResultCode : int32_t {
  kProtocolOk = 0,
  kProtocolAlreadyHandled = 1,
  kProtocolNotHandled = 2,
  kProtocolAlreadyIntercepted = 3,
  kProtocolNotIntercepted = 4,
};
std::string_view ProtocolResultMessage(int32_t code);

// The schemes that count as known without a handler.
inline constexpr const char* kBuiltInKnownSchemes[] = {"about", "blob", "data", "file", "http", "https"};

class ProtocolObject : public EngineWrappable<ProtocolObject> {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  explicit ProtocolObject(SessionContext* context);
  ~ProtocolObject() override;

  WrappableTemplateBuilder GetObjectTemplateBuilder(v8::Isolate* isolate, v8::Local<v8::ObjectTemplate> tmpl) override;
  const char* GetTypeName() override { return kProtocolClassName; }

  ProtocolRegistry* registry() const { return registry_; }

  // Methods 1-6 and 10-15: add a handler or an interceptor of `kind`.
  bool AddEntry(ScriptArguments* args, bool intercept, int32_t kind, const std::string& scheme,
                v8::Local<v8::Function> handler);
  bool RemoveEntry(ScriptArguments* args, bool intercept, const std::string& scheme);
  v8::Local<v8::Promise> IsSchemeKnown(v8::Isolate* isolate, const std::string& scheme);

 private:
  // The registry lives as long as the context; entries are only added while it is alive.
  const base::WeakReference<SessionContext> context_;
  ProtocolRegistry* const registry_;
};

// A handler over a script function: each load calls it with (request, answer), the answer a
// one-time function; nothing happens once the function is gone.
ProtocolHandler ScriptFunctionToProtocolHandler(v8::Isolate* isolate, v8::Local<v8::Function> function);

// The session context's protocol object and its wrapper; both empty when the wrapper cannot be made.
struct ProtocolObjectHandle {
  v8::Local<v8::Object> wrapper;
  ProtocolObject* object = nullptr;
};
ProtocolObjectHandle CreateProtocolObject(v8::Isolate* isolate, SessionContext* context);

void RegisterProtocolModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PROTOCOL_OBJECT_H_
