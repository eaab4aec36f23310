#include "shader_compiler/core/internal_error.h"

#include <atomic>

namespace shc {
namespace {

std::atomic<InternalCompilerErrorReporter> g_reporter{nullptr};

// 26 characters between the line number and the message.
constexpr std::string_view kIntroduction = " internal compiler error: ";
static_assert(kIntroduction.size() == 26);

}  // namespace

InternalCompilerError::~InternalCompilerError() {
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
