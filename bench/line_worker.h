// A process running a script of the benchmark's that answers one line for each line it reads; the
// process's start is left out of what is timed.
#ifndef BRONTILE_BENCH_LINE_WORKER_H_
#define BRONTILE_BENCH_LINE_WORKER_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

class LineWorker {
 public:
  // Runs `program` with `flags`, the script (written to a temporary file named after `name`, with
  // `extension`), then `args`; `library_path`, when given, as LD_LIBRARY_PATH.
  LineWorker(const std::string& name, const std::string& extension, const std::string& script,
             const std::string& program, std::vector<std::string> flags, std::vector<std::string> args,
             const char* library_path = nullptr) {
    script_ = std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()) + extension);
    std::ofstream(script_) << script;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.push_back(script_.string());
    argv.insert(argv.end(), args.begin(), args.end());
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      if (library_path) ::setenv("LD_LIBRARY_PATH", library_path, 1);
      std::vector<char*> pointers;
      for (std::string& arg : argv) pointers.push_back(arg.data());
      pointers.push_back(nullptr);
      ::execv(program.c_str(), pointers.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = ::fdopen(in[1], "w");
    from_ = ::fdopen(out[0], "r");
  }
  ~LineWorker() {
    if (to_) ::fclose(to_);
    if (from_) ::fclose(from_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    std::filesystem::remove(script_);
  }
  LineWorker(const LineWorker&) = delete;
  LineWorker& operator=(const LineWorker&) = delete;

  // The number the script answered for one line; negative when the process is gone.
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

#endif  // BRONTILE_BENCH_LINE_WORKER_H_
