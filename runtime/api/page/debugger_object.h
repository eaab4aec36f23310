// The debugger of a page object (`page.debugger`, class `Debugger`, an event emitter): attaches to
// the page's debugging agent and drives it with the debugger protocol.
//
//   debugger.attach(protocolVersion?)   debugger.isAttached()   debugger.detach()
//   debugger.sendCommand(method, params?, sessionId?) -> promise of the command's result
//
// Events: "message" (event, method, params, sessionId) for the agent's notifications, "detach"
// (event, reason) when the client detached or the agent went. Command ids count from 1 for the
// object's life, across attachments. Main thread only.
#ifndef BRONTILE_RUNTIME_API_PAGE_DEBUGGER_OBJECT_H_
#define BRONTILE_RUNTIME_API_PAGE_DEBUGGER_OBJECT_H_

#include <v8.h>

#include <cstdint>
#include <map>
#include <string_view>

#include "base/memory/ref_counted.h"
#include "engine/browser/agent_host.h"
#include "engine/browser/page_contents.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/script_promise.h"

namespace runtime {

class ScriptArguments;

inline constexpr std::string_view kDebuggerAttachedMessage = "A debugger is already attached to the page";
inline constexpr std::string_view kDebuggerVersionMessage = "The protocol version asked is not supported";
inline constexpr std::string_view kDebuggerNoTargetMessage = "No target available";
inline constexpr std::string_view kDebuggerMethodMessage = "Invalid method";
inline constexpr std::string_view kDebuggerSessionIdMessage = "An empty session id is invalid.";
inline constexpr std::string_view kDebuggerAbandonedMessage = "Command abandoned, debugger detached";
inline constexpr std::string_view kDebuggerDetachReason = "Target closed";
static_assert(kDebuggerAttachedMessage.size() == 42 && kDebuggerVersionMessage.size() == 43 &&
              kDebuggerNoTargetMessage.size() == 19 && kDebuggerMethodMessage.size() == 14 &&
              kDebuggerSessionIdMessage.size() == 31 && kDebuggerAbandonedMessage.size() == 36 &&
              kDebuggerDetachReason.size() == 13);

class Debugger : public EngineWrappable<Debugger>, public engine::AgentHostClient, public engine::PageContentsObserver {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  Debugger(v8::Isolate* isolate, engine::PageContents* page);
  ~Debugger() override;
  const char* GetTypeName() override;

  void Attach(ScriptArguments* args);
  bool IsAttached();
  void Detach();
  v8::Local<v8::Value> SendCommand(ScriptArguments* args);

  // engine::AgentHostClient:
  void OnProtocolMessage(engine::AgentHost* host, std::string_view message) override;
  void OnAgentHostClosed(engine::AgentHost* host) override;
  // engine::PageContentsObserver:
  void OnPageDestroyed(engine::PageContents* page) override;

 private:
  void Emit(std::string_view name, std::vector<v8::Local<v8::Value>> values);

  v8::Isolate* isolate_;
  engine::PageContents* page_;
  base::RefPtr<engine::AgentHost> agent_host_;
  std::map<int32_t, ScriptPromise> pending_;
  int32_t previous_id_ = 0;
};

struct DebuggerHandle {
  v8::Local<v8::Object> wrapper;
  Debugger* object = nullptr;
};

// A new debugger of the page; both empty when no wrapper can be made.
DebuggerHandle CreateDebugger(v8::Isolate* isolate, engine::PageContents* page);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_DEBUGGER_OBJECT_H_
