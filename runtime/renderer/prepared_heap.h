// The browser process's main-script environment started from a heap the build prepared: node's
// bootstrap and the modules the heap's entry script loaded are in it, compiled and run. The isolate
// is made from the heap's parameters (with the runtime's external references), the runtime's
// per-isolate data is read from it, and the environment's main context is deserialised from it in
// place of a new one. The loop, native handles and the process's own values (arguments,
// environment, standard streams) are made after, as on a plain start.
//
// The engine's part of the heap (most of the file) is read from a mapping of the file rather than
// from a copy in memory; once the environment's context is read, its pages are let go of, and come
// back from the file should the engine read the heap again (a new context).
//
// The runtime's snapshot format is not part of its public interface; this is the one file that
// reaches into it, and the sizes it relies on are checked when it is built.
#ifndef BRONTILE_RUNTIME_RENDERER_PREPARED_HEAP_H_
#define BRONTILE_RUNTIME_RENDERER_PREPARED_HEAP_H_

#include <uv.h>
#include <v8.h>

#include <cstddef>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace node {
class Environment;
class IsolateData;
class MultiIsolatePlatform;
struct SnapshotData;
}  // namespace node

namespace runtime {

class PreparedHeap {
 public:
  // The heap in `path` (a file whose stamp the caller has checked); nothing when it cannot be read,
  // is not a heap made by --build-snapshot, or was made under other engine flags than this
  // process's (the engine would refuse its compiled code). After the engine's flags are set.
  static std::unique_ptr<PreparedHeap> Read(const std::string& path);

  PreparedHeap(const PreparedHeap&) = delete;
  PreparedHeap& operator=(const PreparedHeap&) = delete;
  ~PreparedHeap();

  // The isolate's start-up data and the runtime's external references; the heap must outlive the
  // isolate.
  void ConfigureIsolate(v8::Isolate::CreateParams* params) const;
  // The runtime's per-isolate data, read from the heap. Freed with node::FreeIsolateData.
  node::IsolateData* CreateIsolateData(v8::Isolate* isolate, uv_loop_t* loop,
                                       node::MultiIsolatePlatform* platform) const;
  // The environment with its main context from the heap; the context is entered and stays so.
  // Freed with node::FreeEnvironment.
  node::Environment* CreateEnvironment(node::IsolateData* isolate_data, v8::Isolate* isolate,
                                       const std::vector<std::string>& args,
                                       const std::vector<std::string>& exec_args, int flags,
                                       v8::Local<v8::Context>* context) const;

 private:
  PreparedHeap();
  // Points the engine's heap at the bytes of the file (open as `fd`) in place of the runtime's
  // copy, when they are found there; the copy stays otherwise.
  void MapEngineHeap(int fd);
  friend class RuntimeModuleCodeCache;
  // The names of the runtime's modules whose cache data the heap holds, sorted.
  std::vector<std::string> CodeCacheIds() const;
  // Drops the mapping's pages from the process's memory (they stay in the file).
  void ReleaseEngineHeapPages() const;

  std::unique_ptr<node::SnapshotData> data_;
  void* mapping_ = nullptr;
  size_t mapping_length_ = 0;
};

// The compiled form of the runtime's built-in modules that a start compiles beyond those in its
// heap (the runtime compiles those from source, eagerly, at every start, and keeps each one's
// cache data afterwards): the first start leaves them in the code-cache folder, later ones give
// them to the runtime's loader before its first module is loaded (see builtin_code_cache.h).
// `library_key` names the runtime library's build: the engine checks no more of a module's source
// than its length.
class RuntimeModuleCodeCache {
 public:
  // Gives the loader of the environment (started from `heap`) the modules of the folder's file
  // that the heap does not hold.
  RuntimeModuleCodeCache(node::Environment* env, const PreparedHeap& heap, std::string library_key);
  RuntimeModuleCodeCache(const RuntimeModuleCodeCache&) = delete;
  RuntimeModuleCodeCache& operator=(const RuntimeModuleCodeCache&) = delete;
  ~RuntimeModuleCodeCache();

  // Once the start's modules are loaded, and again once the application has run (`run_over`):
  // writes the file anew when it changes, with every module loaded since the start beyond the
  // heap's, and until the run is over the file's own too.
  void Save(node::Environment* env, bool run_over);

 private:
  bool InHeap(const std::string& id) const;

  std::string library_key_;
  std::vector<std::string> in_heap_;  // with cache data in the heap, sorted
  std::set<std::string> loaded_before_;
  std::set<std::string> in_file_;  // the modules the file holds (as read, or as last written)
};

// What names the runtime library's build in the browser process (its build id), set by the process
// entry; empty: unknown, and the runtime's modules are not cached.
void SetRuntimeLibraryKey(std::string key);
const std::string& GetRuntimeLibraryKey();

// The heap file the browser process's main script starts from, chosen by the process entry once
// the file's stamp matched this build; empty for a plain start.
void SetAppPreparedHeapPath(std::string path);
const std::string& GetAppPreparedHeapPath();

// A main-script environment made without the prepared heap in a process that chose one: the
// versions of ICU's data that libnode's start-up left for the heap are probed now, before the
// environment's process object shows them.
void ProbeDueIntlVersions();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_PREPARED_HEAP_H_
