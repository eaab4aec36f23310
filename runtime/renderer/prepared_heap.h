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
  // Drops the mapping's pages from the process's memory (they stay in the file).
  void ReleaseEngineHeapPages() const;

  std::unique_ptr<node::SnapshotData> data_;
  void* mapping_ = nullptr;
  size_t mapping_length_ = 0;
};

// The heap file the browser process's main script starts from, chosen by the process entry once
// the file's stamp matched this build; empty for a plain start.
void SetAppPreparedHeapPath(std::string path);
const std::string& GetAppPreparedHeapPath();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_PREPARED_HEAP_H_
