// The framework's native script modules of the current process type, handed to the runtime's
// module loader by name.
#ifndef BRONTILE_RUNTIME_RENDERER_BUILTIN_MODULES_H_
#define BRONTILE_RUNTIME_RENDERER_BUILTIN_MODULES_H_

namespace runtime {

// The runtime support module of the built-in scripts: getHiddenValue(object, key) reads a private
// value, setHiddenValue(object, key, value) writes one, readFile(path) reads a whole file (inside application archives too; undefined when it
// cannot be read), isDirectory(path).
inline constexpr char kRuntimeSupportModuleName[] = "brontile_common_runtime";
void RegisterRuntimeSupportModule();

// Registers the modules of every process, plus those of the browser, renderer or utility process.
// Once per process, before the runtime's initialisation.
void RegisterBuiltinModules();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_BUILTIN_MODULES_H_
