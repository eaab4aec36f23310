// Keeping the application's script loop alive while native work it started is out.
#ifndef BRONTILE_RUNTIME_COMMON_SCRIPT_LOOP_HOLD_H_
#define BRONTILE_RUNTIME_COMMON_SCRIPT_LOOP_HOLD_H_

#include <v8.h>

#include <utility>

namespace runtime {

// While a dialog, lookup or other reply of the application's script is out, the script is not
// done: the holder keeps the loop of the isolate's current script environment alive from its
// making to its end, on the UI thread. Made with no isolate (or off the UI thread), it holds
// nothing; one that ends off the UI thread leaves the loop alone.
class ScriptLoopHold {
 public:
  explicit ScriptLoopHold(v8::Isolate* isolate);
  ScriptLoopHold(ScriptLoopHold&& other) noexcept : loop_(std::exchange(other.loop_, nullptr)) {}
  ScriptLoopHold& operator=(ScriptLoopHold&&) = delete;
  ~ScriptLoopHold();

 private:
  void* loop_ = nullptr;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_SCRIPT_LOOP_HOLD_H_
