// The utility process's main routine: it accepts the browser's invitation, serves the services
// its client registers by name on the control channel and runs the loop until the channel closes
// or a service ends the process (QuitUtilityProcess).
#ifndef BRONTILE_ENGINE_MAIN_UTILITY_MAIN_H_
#define BRONTILE_ENGINE_MAIN_UTILITY_MAIN_H_

namespace engine {

class FrameChannel;
struct ProcessMainParams;

int UtilityProcessMain(const ProcessMainParams& params);
// The control channel of this utility process; null outside one (or before it is up).
FrameChannel* GetUtilityProcessChannel();
// Ends the utility loop after the current task; the process exits with `exit_code`.
void QuitUtilityProcess(int exit_code);

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_UTILITY_MAIN_H_
