// The framework's built-in scripts (runtime/js/*.js), compiled into the executable.
#ifndef BRONTILE_RUNTIME_JS_BUILTIN_SCRIPTS_H_
#define BRONTILE_RUNTIME_JS_BUILTIN_SCRIPTS_H_

#include <cstddef>

namespace runtime {

struct BuiltinScript {
  const char* id;      // "brontile/<file name>"
  const char* source;  // UTF-8
};

extern const BuiltinScript kBuiltinScripts[];
extern const size_t kBuiltinScriptCount;

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_JS_BUILTIN_SCRIPTS_H_
