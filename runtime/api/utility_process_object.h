// Child scripts: `launchChildScript(request)` starts a script in a utility process of its own and
// answers its object, an event emitter through which the main script talks to it.
//
//   request: { scriptPath, scriptArgs: [string], options: { env: {name: string}, runtimeArgs:
//              [string], displayName, cwd, stdio: [word, word, word] } }   words: "pipe",
//              "inherit", "ignore"; default ["ignore", "inherit", "inherit"]
//   object:  postToChild(value, transfer?)  terminateChild() -> bool  childProcessId (read-only)
//   events:  "child-stdout-fd" (fd), "child-stderr-fd" (fd), "child-launched",
//            "child-message" (value), "child-exited" (code), once
//
// The object keeps itself alive from its launch until the child has exited, and the application's
// script loop until the child's process is gone. Main thread of the browser process.
#ifndef BRONTILE_RUNTIME_API_UTILITY_PROCESS_OBJECT_H_
#define BRONTILE_RUNTIME_API_UTILITY_PROCESS_OBJECT_H_

#include <v8.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/memory/weak_reference.h"
#include "engine/browser/utility_process_host.h"
#include "engine/browser/url_loader_factory_pipe.h"
#include "engine/common/frame_channel.h"
#include "engine/common/message_port_endpoint.h"
#include "engine/common/pipe_watcher.h"
#include "engine/common/serialized_value_message.h"
#include "engine/common/utility_start_params.h"
#include "runtime/api/page/message_port_object.h"
#include "runtime/common/engine_wrappable.h"
#include "runtime/common/exit_cleanup.h"
#include "runtime/common/script_loop_hold.h"

namespace runtime {

class ScriptArguments;

inline constexpr char kUtilityModuleName[] = "brontile_browser_utility";

// Request and option keys.
inline constexpr char kScriptPathKey[] = "scriptPath";
inline constexpr char kScriptArgsKey[] = "scriptArgs";
inline constexpr char kOptionsKey[] = "options";
inline constexpr char kEnvKey[] = "env";
inline constexpr char kRuntimeArgsKey[] = "runtimeArgs";
inline constexpr char kDisplayNameKey[] = "displayName";
inline constexpr char kCwdKey[] = "cwd";
inline constexpr char kStdioKey[] = "stdio";

// The fixed error texts.
inline constexpr char kLaunchRequestError[] = "launchChildScript needs a request object";
inline constexpr char kLaunchArgsError[] = "Invalid value for args";
inline constexpr char kLaunchEnvError[] = "Invalid value for env";
inline constexpr char kLaunchRuntimeArgsError[] = "Invalid value for runtimeArgs";
inline constexpr char kLaunchStdioWordError[] = "Invalid stdio value: ";
inline constexpr char kPostTransferError[] = "The transfer list must be an array of message ports";
// The name a child without a display name of its own shows (20 characters).
inline constexpr char kDefaultChildDisplayName[] = "Brontile utility job";
static_assert(sizeof(kDefaultChildDisplayName) - 1 == 20);

// Events.
inline constexpr char kChildStdoutFdEvent[] = "child-stdout-fd";
inline constexpr char kChildStderrFdEvent[] = "child-stderr-fd";
inline constexpr char kChildLaunchedEvent[] = "child-launched";
inline constexpr char kChildMessageEvent[] = "child-message";
inline constexpr char kChildExitedEvent[] = "child-exited";

enum class StdioMode : int32_t { kPipe = 0, kInherit = 1, kIgnore = 2 };
using StdioMap = std::map<uint32_t, StdioMode>;
using EnvironmentMap = std::map<std::string, std::string>;

class UtilityProcessObject : public EngineWrappable<UtilityProcessObject>, public ExitCleanupMember {
 public:
  static const WrapperTypeInfo kWrapperInfo;

  // Launches the child at once (CreateUtilityProcessObject); an object whose launch was
  // abandoned (a stream could not be opened) has no child and emits nothing.
  UtilityProcessObject(v8::Isolate* isolate, engine::UtilityStartParams params, std::string display_name,
                       const StdioMap& stdio, EnvironmentMap environment, base::FilePath working_directory);
  ~UtilityProcessObject() override;

  const char* GetTypeName() override { return kWrapperInfo.type_name; }

  // Holds the wrapper (and the script loop) until the child has exited; a launch abandoned holds
  // nothing.
  void Pin(v8::Local<v8::Object> wrapper);
  bool launch_abandoned() const { return !host_; }

  void PostMessageToChild(ScriptArguments* args);
  bool TerminateUtilityProcess();
  v8::Local<v8::Value> GetUtilityProcessId(v8::Isolate* isolate) const;

  int32_t process_id() const { return process_id_; }

  // The browser core's two finishes: a gone child (by its process id) and the shutdown pass.
  static UtilityProcessObject* FindById(int32_t process_id);
  void Finish(int32_t exit_code);

 private:
  struct Connector {
    engine::MessagePortEndpoint pipe;
    std::unique_ptr<engine::PipeWatcher> watcher;
  };

  void OnUtilityProcessLaunched(base::ProcessId pid);
  void OnStartScriptReply(std::string reply);
  void OnUtilityServiceDisconnected(uint32_t reason);
  void OnUtilityPortError();
  void OnPortReady();
  bool AcceptChildMessage(engine::TransferableValueMessage message);
  void ClosePortConnection();
  void Unregister();
  void Exited(v8::Local<v8::Value> code);
  void DropPin();
  void OnProcessGone();
  void Emit(const char* name, std::optional<v8::Local<v8::Value>> value = std::nullopt);
  void ServeChildNetwork(engine::UtilityStartParams* params);

  v8::Isolate* isolate_;
  v8::Global<v8::Object> pin_;
  std::optional<ScriptLoopHold> loop_hold_;
  int32_t process_id_ = 0;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
  bool port_closed_ = false;
  bool exited_ = false;
  std::unique_ptr<Connector> connection_;
  engine::MessagePortEndpoint endpoint_;
  engine::ChannelRemote service_;
  std::unique_ptr<engine::UtilityProcessHost> host_;
  // What the browser serves the child: its URL loads and its host lookups.
  std::unique_ptr<engine::UrlLoaderFactoryReceiver> loader_factory_;
  std::unique_ptr<engine::FrameChannel> host_resolver_;
  base::WeakReferenceFactory<UtilityProcessObject> weak_factory_{this};
};

// The start function's converters.
bool ScriptObjectToEnvironmentMap(v8::Isolate* isolate, v8::Local<v8::Value> value, EnvironmentMap* out);

// `launchChildScript`: the object's wrapper, or empty after a thrown error.
v8::Local<v8::Value> StartUtilityProcess(ScriptArguments* args);

void RegisterUtilityProcessModule();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_UTILITY_PROCESS_OBJECT_H_
