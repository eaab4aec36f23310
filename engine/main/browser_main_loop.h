// The engine's browser main routine and its main-loop object: creates the main message loop, runs
// the embedder's stages around it and answers the result code.
#ifndef BRONTILE_ENGINE_MAIN_BROWSER_MAIN_LOOP_H_
#define BRONTILE_ENGINE_MAIN_BROWSER_MAIN_LOOP_H_

#include "engine/main/engine_main.h"

namespace engine {

class BrowserMainLoop {
 public:
  BrowserMainLoop();
  BrowserMainLoop(const BrowserMainLoop&) = delete;
  BrowserMainLoop& operator=(const BrowserMainLoop&) = delete;
  ~BrowserMainLoop();

  // The loop of the running browser main, or null.
  static BrowserMainLoop* Get();

  int Run(ProcessMainParams params);
  void SetResultCode(int code) { result_code_ = code; }
  int result_code() const { return result_code_; }
  // Whether the main loop has run to its end.
  bool main_loop_ran() const { return main_loop_ran_; }

 private:
  int result_code_ = 0;
  bool main_loop_ran_ = false;
};

// The engine's browser main routine.
int RunEngineBrowserMain(ProcessMainParams params);

}  // namespace engine

#endif  // BRONTILE_ENGINE_MAIN_BROWSER_MAIN_LOOP_H_
