/*
 * Threads the open scopes of each thread into a stack through thread-local variables, so no lock
 * is needed.
 */
#include "base/threading/scoped_blocking_call.h"

namespace base {
namespace {
thread_local const ScopedBlockingCall* g_innermost = nullptr;
thread_local int g_depth = 0;
}  // namespace

ScopedBlockingCall::ScopedBlockingCall(const SourceLocation& from, BlockingType) : from_(from), outer_(g_innermost) {
  g_innermost = this;
  ++g_depth;
}

ScopedBlockingCall::~ScopedBlockingCall() {
  // Right only when scopes close in reverse order, on the thread that opened them.
  g_innermost = outer_;
  --g_depth;
}

int ScopedBlockingCall::DepthOnCurrentThread() { return g_depth; }

SourceLocation ScopedBlockingCall::InnermostOnCurrentThread() {
  return g_innermost ? g_innermost->from_ : SourceLocation();
}

}  // namespace base
