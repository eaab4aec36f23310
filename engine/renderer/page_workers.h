// The document's side of its dedicated workers: what the frame keeps of each (the worker, the
// world that made it and the script function that hears it), and the natives of the page's Worker
// class (page_workers.cc, _page_workers.js).
#ifndef BRONTILE_ENGINE_RENDERER_PAGE_WORKERS_H_
#define BRONTILE_ENGINE_RENDERER_PAGE_WORKERS_H_

#include <v8.h>

#include <memory>

namespace engine {

class DedicatedWorker;

struct PageWorker {
  PageWorker();
  ~PageWorker();
  int world_id = 0;
  // Called with (kind, record, unreadable) for what the worker sends.
  v8::Global<v8::Function> relay;
  // Last: it goes first, its thread joined before the rest.
  std::unique_ptr<DedicatedWorker> worker;
};

void AddPageWorkerNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_PAGE_WORKERS_H_
