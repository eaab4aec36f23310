// Registration of the framework's native script modules with the script runtime.
//
// Each module has one LinkedModuleRecord in static storage (the runtime's own linked-module record:
// its registered name and its context-aware initialiser) and one registration function that hands
// the record's address to the process's table of linked modules. Registration runs once per
// process, before any environment exists, choosing the modules by process type. Every runtime
// environment created afterwards gets the registered modules with InstallLinkedModules, and
// scripts then obtain a module's exports by name with process._linkedBinding(name); the runtime
// calls the initialiser with a fresh exports object and the environment's context.
//
// A module of this layer is declared with
//   BRONTILE_LINKED_MODULE(RegisterClipboardModule, "brontile_common_clipboard", InitClipboardModule)
// which defines the record and `void RegisterClipboardModule()`.
#ifndef BRONTILE_RUNTIME_COMMON_LINKED_MODULES_H_
#define BRONTILE_RUNTIME_COMMON_LINKED_MODULES_H_

#include <node.h>
#include <v8.h>

#include <string_view>
#include <vector>

namespace runtime {

using LinkedModuleRecord = node::node_module;

// The form of every module initialiser.
using LinkedModuleInitializer = void (*)(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                                         v8::Local<v8::Context> context, void* priv);

// A record for a linked module: the runtime's record version, the linked flag, the name and the
// initialiser.
constexpr LinkedModuleRecord MakeLinkedModuleRecord(const char* name,
                                                    LinkedModuleInitializer initializer,
                                                    const char* file) {
  return LinkedModuleRecord{NODE_MODULE_VERSION,
                            node::ModuleFlags::kLinked,
                            nullptr,
                            file,
                            nullptr,
                            initializer,
                            name,
                            nullptr,
                            nullptr};
}

// Adds the record to the process's table (once; a second registration of the same record is
// ignored, a different record under a registered name is a broken invariant). Thread-safe.
void RegisterLinkedModuleRecord(LinkedModuleRecord* record);

// The registered record of that name, or null.
const LinkedModuleRecord* FindLinkedModule(std::string_view name);
// The registered records, in registration order.
std::vector<const LinkedModuleRecord*> GetLinkedModules();

// Makes every registered module available by name in the environment (and the worker threads it
// starts). Call once per environment, after registration.
void InstallLinkedModules(node::Environment* env);

#define BRONTILE_LINKED_MODULE(register_function, name, initializer)              \
  namespace {                                                                    \
  ::runtime::LinkedModuleRecord register_function##Record =                     \
      ::runtime::MakeLinkedModuleRecord(name, initializer, __FILE__);            \
  }                                                                              \
  void register_function() { ::runtime::RegisterLinkedModuleRecord(&register_function##Record); }

// Registered names of the common modules that exist.
inline constexpr char kArchiveModuleName[] = "brontile_common_archive";
inline constexpr char kEmptyCommonModuleName[] = "brontile_common_empty";
inline constexpr char kNativeImageModuleName[] = "brontile_common_image";

// Registration functions of the modules of every process type (the others are declared with their
// modules).
void RegisterArchiveModule();
void RegisterEmptyCommonModule();
void RegisterNativeImageModule();

// The modules registered in every process: application archive, clipboard, command line, the
// empty common module, environment, build features, native image, shell, engine utilities.
void RegisterCommonModules();

// The initialiser of the common module that offers nothing: scripts get an empty object.
void InitEmptyCommonModule(v8::Local<v8::Object> exports, v8::Local<v8::Value> module,
                           v8::Local<v8::Context> context, void* priv);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_COMMON_LINKED_MODULES_H_
