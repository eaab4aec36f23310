// The utility process's script service: the browser's one start call turns the process into the
// host of one child script. It brings the script engine and the script runtime up (utility kind),
// hands the parent port and the network connections over, loads the runtime environment (its
// set-up script runs the child's script) and polls the runtime's loop. When the script ends the
// process (process.exit, or a script that has nothing left to do and no started parent port), the
// runtime stops, the start call is answered with the exit code and the process ends with it.
// Dropping the service's endpoint (the browser let go) stops the runtime too.
#ifndef BRONTILE_RUNTIME_UTILITY_UTILITY_SCRIPT_SERVICE_H_
#define BRONTILE_RUNTIME_UTILITY_UTILITY_SCRIPT_SERVICE_H_

#include <memory>

#include "engine/common/frame_channel.h"
#include "engine/common/utility_start_params.h"
#include "runtime/renderer/runtime_environment.h"

namespace runtime {

class IsolateEnvironment;
class ProcessBindings;
class RuntimeBindings;

// The process-object private key under which the child's script path waits for the set-up script.
inline constexpr char kEntryScriptKey[] = "utilityEntryScript";

class UtilityScriptService : public engine::ChannelReceiver {
 public:
  UtilityScriptService();
  UtilityScriptService(const UtilityScriptService&) = delete;
  UtilityScriptService& operator=(const UtilityScriptService&) = delete;
  ~UtilityScriptService() override;

  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override;
  void StartScript(engine::UtilityStartParams params, engine::ChannelResponder responder);

  bool stopped() const { return stopped_; }

 private:
  static void OnLoopRanDry();
  void OnScriptExit(int exit_code);
  void StopRuntime();

  bool stopped_ = false;
  std::unique_ptr<RuntimeBindings> bindings_;
  std::unique_ptr<ProcessBindings> process_bindings_;
  std::unique_ptr<IsolateEnvironment> script_environment_;
  RuntimeEnvironmentHandle runtime_environment_;
  // The start call's answer: the exit code, once the script has ended.
  engine::ChannelResponder responder_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_UTILITY_UTILITY_SCRIPT_SERVICE_H_
