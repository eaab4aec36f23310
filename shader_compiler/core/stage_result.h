#ifndef SHADER_COMPILER_CORE_STAGE_RESULT_H_
#define SHADER_COMPILER_CORE_STAGE_RESULT_H_

#include <utility>
#include <variant>

#include "shader_compiler/core/diagnostic.h"

namespace shc {

// A stage's result: tag 1 holds the value, tag 2 the diagnostics of the failure; a result that
// holds neither has tag -1.
template <typename T>
class StageResult {
 public:
  StageResult() = default;
  static StageResult Success(T value) {
    StageResult r;
    r.value_.template emplace<1>(std::move(value));
    return r;
  }
  static StageResult Failure(DiagnosticList diagnostics) {
    StageResult r;
    r.value_.template emplace<2>(std::move(diagnostics));
    return r;
  }
  int tag() const { return value_.index() == 0 ? -1 : static_cast<int>(value_.index()); }
  T* value() { return std::get_if<1>(&value_); }
  const T* value() const { return std::get_if<1>(&value_); }
  const DiagnosticList* diagnostics() const { return std::get_if<2>(&value_); }

 private:
  std::variant<std::monostate, T, DiagnosticList> value_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_STAGE_RESULT_H_
