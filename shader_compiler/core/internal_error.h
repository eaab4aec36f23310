#ifndef SHADER_COMPILER_CORE_INTERNAL_ERROR_H_
#define SHADER_COMPILER_CORE_INTERNAL_ERROR_H_

#include <cstdint>
#include <string>
#include <vector>

#include "shader_compiler/core/string_stream.h"

namespace shc {

// Reports a state that valid input can never produce. The raising code streams a message into a
// temporary and lets it go out of scope; the destructor hands the error to the process-wide
// reporter hook (when one is installed) and control returns to the raising code, which goes on
// with its fallback. Nothing is thrown and the compiler never ends the process itself.
//
//   SHC_ICE() << "unhandled node class " << node->class_info()->name;
class InternalCompilerError {
 public:
  InternalCompilerError(const char* file, uint64_t line) : file_(file), line_(line) {}
  ~InternalCompilerError();
  InternalCompilerError(const InternalCompilerError&) = delete;
  InternalCompilerError& operator=(const InternalCompilerError&) = delete;

  template <typename T>
  InternalCompilerError& operator<<(const T& value) {
    message_ << value;
    return *this;
  }

  const char* file() const { return file_; }
  uint64_t line() const { return line_; }
  std::string Message() const { return message_.str(); }
  // "<file>:<line> internal compiler error: <message>".
  std::string Text() const;

 private:
  const char* file_;
  uint64_t line_;
  StringStream message_;
};

// Counts the internal errors its own thread raises while it lives (nested counters all count).
// A back end's entry holds one, so that an error reported and passed over fails the compilation.
class InternalCompilerErrorCount {
 public:
  InternalCompilerErrorCount();
  ~InternalCompilerErrorCount();
  InternalCompilerErrorCount(const InternalCompilerErrorCount&) = delete;
  InternalCompilerErrorCount& operator=(const InternalCompilerErrorCount&) = delete;

  uint64_t count() const { return count_; }
  // The messages of the first kKeptMessages errors.
  static constexpr size_t kKeptMessages = 16;
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  friend class InternalCompilerError;
  InternalCompilerErrorCount* enclosing_;
  uint64_t count_ = 0;
  std::vector<std::string> messages_;
};

using InternalCompilerErrorReporter = void (*)(const InternalCompilerError&);

// Installs the hook (null removes it); returns the previous one. The embedder installs it before
// compilations start; it must be callable from any thread that compiles.
InternalCompilerErrorReporter SetInternalCompilerErrorReporter(InternalCompilerErrorReporter reporter);
InternalCompilerErrorReporter GetInternalCompilerErrorReporter();

}  // namespace shc

// The raising site's own file and line.
#define SHC_ICE() ::shc::InternalCompilerError(__FILE__, __LINE__)

#endif  // SHADER_COMPILER_CORE_INTERNAL_ERROR_H_
