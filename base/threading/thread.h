// A named thread with its own message loop.
//
//   Thread io("brontile-io");
//   io.Start();
//   io.task_runner()->PostTask(SourceLocation::Current(), std::move(task));
//   io.Stop();   // runs what was posted before, then ends the thread; also done by the destructor
//
// The name is set with pthread_setname_np (the system keeps its first 15 bytes).
#ifndef BRONTILE_BASE_THREADING_THREAD_H_
#define BRONTILE_BASE_THREADING_THREAD_H_

#include <memory>
#include <string>
#include <thread>

#include "base/task/task_runner.h"

namespace base {

class Thread {
 public:
  explicit Thread(std::string name);
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // Starts the thread and waits until its loop accepts tasks. False if it is already running.
  bool Start();
  // Lets the tasks already due run, then ends the loop and joins the thread. Tasks posted later, and
  // delayed tasks not yet due, are destroyed unrun. Called on the thread itself, it only asks the
  // loop to end (and the thread is detached).
  void Stop();
  bool IsRunning() const { return state_ != nullptr; }

  const std::string& name() const { return name_; }
  // Null before Start() and after Stop().
  std::shared_ptr<SingleThreadTaskRunner> task_runner() const;
  std::thread::id GetThreadId() const;

  // The current thread's name as the system knows it.
  static std::string GetCurrentThreadName();
  // Sets the calling thread's system name (truncated to 15 bytes).
  static void SetCurrentThreadName(const std::string& name);

 private:
  struct State;
  std::string name_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace base

#endif  // BRONTILE_BASE_THREADING_THREAD_H_
