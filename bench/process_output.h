// Runs a program to its end with the environment of this process (less the variables that would
// change how the runtime or node start) plus `extra_env`, and returns what it wrote on standard
// output. `ok` says whether it started and exited with status 0.
#ifndef BRONTILE_BENCH_PROCESS_OUTPUT_H_
#define BRONTILE_BENCH_PROCESS_OUTPUT_H_

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

inline std::string RunForOutput(std::vector<std::string> argv, std::vector<std::string> extra_env, bool* ok) {
  *ok = false;
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (entry.rfind("BRONTILE_SCRIPT_MODE=", 0) == 0 || entry.rfind("NODE_OPTIONS=", 0) == 0 ||
        entry.rfind("LD_LIBRARY_PATH=", 0) == 0)
      continue;
    env_strings.push_back(entry);
  }
  for (std::string& e : extra_env) env_strings.push_back(std::move(e));
  std::vector<char*> envp, args;
  for (std::string& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid;
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return {};
  }
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return out;
}

#endif  // BRONTILE_BENCH_PROCESS_OUTPUT_H_
