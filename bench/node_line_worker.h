// A node 18 process (NODE18_BINARY on NODE18_LIBRARY_DIR) running a script of the benchmark's that
// answers one line for each line it reads; the process's start is left out of what is timed.
#ifndef BRONTILE_BENCH_NODE_LINE_WORKER_H_
#define BRONTILE_BENCH_NODE_LINE_WORKER_H_

#include <string>

#include "bench/line_worker.h"

namespace bench {

class NodeLineWorker : public LineWorker {
 public:
  // `name` names the script's temporary file.
  NodeLineWorker(const std::string& name, const std::string& script)
      : LineWorker(name, ".js", script, NODE18_BINARY, {"--no-warnings"}, {}, NODE18_LIBRARY_DIR) {}
};

}  // namespace bench

#endif  // BRONTILE_BENCH_NODE_LINE_WORKER_H_
