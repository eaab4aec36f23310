// Marks a scope that may block (file or network I/O, waiting on another thread). Code that must
// never block (a message loop serving the UI) can ask whether such a scope is open on its thread.
#ifndef BRONTILE_BASE_THREADING_SCOPED_BLOCKING_CALL_H_
#define BRONTILE_BASE_THREADING_SCOPED_BLOCKING_CALL_H_

#include "base/location.h"

namespace base {

enum class BlockingType { MAY_BLOCK, WILL_BLOCK };

class ScopedBlockingCall {
 public:
  ScopedBlockingCall(const SourceLocation& from, BlockingType type);
  ScopedBlockingCall(const ScopedBlockingCall&) = delete;
  ScopedBlockingCall& operator=(const ScopedBlockingCall&) = delete;
  ~ScopedBlockingCall();

  // How many such scopes are open on this thread, and where the innermost was opened.
  static int DepthOnCurrentThread();
  static SourceLocation InnermostOnCurrentThread();

 private:
  SourceLocation from_;
  const ScopedBlockingCall* outer_;
};

}  // namespace base

#endif  // BRONTILE_BASE_THREADING_SCOPED_BLOCKING_CALL_H_
