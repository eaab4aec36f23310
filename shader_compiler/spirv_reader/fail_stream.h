// The SPIR-V reader's one way of recording a failure: clearing the success flag and appending
// message text always happen together, and the stream reads as the flag afterwards, so that a
// pass can `return Fail() << "message";`.
#ifndef SHADER_COMPILER_SPIRV_READER_FAIL_STREAM_H_
#define SHADER_COMPILER_SPIRV_READER_FAIL_STREAM_H_

#include "shader_compiler/core/string_stream.h"

namespace shc {

class SpirvReaderFailStream {
 public:
  SpirvReaderFailStream(bool* success, StringStream* errors) : success_(success), errors_(errors) {}

  // Clears the flag; a message after an earlier one starts on a line of its own.
  SpirvReaderFailStream& Fail() {
    *success_ = false;
    if (errors_->size() != 0) *errors_ << '\n';
    return *this;
  }

  template <typename T>
  SpirvReaderFailStream& operator<<(const T& value) {
    *errors_ << value;
    return *this;
  }

  // The success flag as it stands.
  operator bool() const { return *success_; }

 private:
  bool* success_;
  StringStream* errors_;
};

}  // namespace shc

#endif  // SHADER_COMPILER_SPIRV_READER_FAIL_STREAM_H_
