/*
 * Counts and reports an internal error when its temporary is destroyed. Counters form a per-thread
 * linked chain through `enclosing_`, headed by `t_innermost_count`, so one error reaches each live
 * counter of the raising thread without locking. The reporter hook is a single atomic pointer
 * shared by all threads.
 */
#include "shader_compiler/core/internal_error.h"

#include <atomic>

namespace shc {
namespace {

std::atomic<InternalCompilerErrorReporter> g_reporter{nullptr};
thread_local InternalCompilerErrorCount* t_innermost_count = nullptr;

// 26 characters between the line number and the message.
constexpr std::string_view kIntroduction = " internal compiler error: ";
static_assert(kIntroduction.size() == 26);

}  // namespace

InternalCompilerErrorCount::InternalCompilerErrorCount() : enclosing_(t_innermost_count) { t_innermost_count = this; }

// Restoring the head this way needs counters to be destroyed on their own thread in reverse order
// of creation, as scoped locals are.
InternalCompilerErrorCount::~InternalCompilerErrorCount() { t_innermost_count = enclosing_; }

InternalCompilerError::~InternalCompilerError() {
  for (InternalCompilerErrorCount* count = t_innermost_count; count; count = count->enclosing_) {
    ++count->count_;
    if (count->messages_.size() < InternalCompilerErrorCount::kKeptMessages) count->messages_.push_back(Message());
  }
  if (InternalCompilerErrorReporter reporter = g_reporter.load(std::memory_order_acquire)) {
    reporter(*this);
  }
}

std::string InternalCompilerError::Text() const {
  StringStream out;
  out << file_ << ':' << line_ << kIntroduction << message_.str();
  return out.str();
}

InternalCompilerErrorReporter SetInternalCompilerErrorReporter(InternalCompilerErrorReporter reporter) {
  return g_reporter.exchange(reporter, std::memory_order_acq_rel);
}

InternalCompilerErrorReporter GetInternalCompilerErrorReporter() {
  return g_reporter.load(std::memory_order_acquire);
}

}  // namespace shc
