// A node 18 process (NODE18_BINARY on NODE18_LIBRARY_DIR) running a script of the benchmark's that
// answers one line for each line it reads; the process's start is left out of what is timed.
#ifndef BRONTILE_BENCH_NODE_LINE_WORKER_H_
#define BRONTILE_BENCH_NODE_LINE_WORKER_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench {

class NodeLineWorker {
 public:
  // `name` names the script's temporary file.
  NodeLineWorker(const std::string& name, const std::string& script) {
    script_ = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + ".js");
    std::ofstream(script_) << script;
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::setenv("LD_LIBRARY_PATH", NODE18_LIBRARY_DIR, 1);
      const std::string path = script_.string();
      ::execl(NODE18_BINARY, NODE18_BINARY, "--no-warnings", path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~NodeLineWorker() {
    if (to_) ::fclose(to_);
    if (from_) ::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove(script_);
  }
  NodeLineWorker(const NodeLineWorker&) = delete;
  NodeLineWorker& operator=(const NodeLineWorker&) = delete;

  // The number the script answered for one line; negative when node is gone.
  double Run() {
    if (!to_ || !from_) return -1;
    std::fputs("run\n", to_);
    std::fflush(to_);
    char line[64];
    if (!std::fgets(line, sizeof line, from_)) return -1;
    return std::atof(line);
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
  std::filesystem::path script_;
};

}  // namespace bench

#endif  // BRONTILE_BENCH_NODE_LINE_WORKER_H_
