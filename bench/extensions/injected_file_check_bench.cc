// The check an injected file goes through before it runs (UTF-8, length), over 10 MB of mixed
// text, against `iconv -f UTF-8 -t UTF-8` of the same file in a child process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/api/page/extension_injection.h"

extern char** environ;

namespace {

constexpr size_t kFileBytes = 10u << 20;

struct Fixture {
  Fixture() {
    char pattern[] = "/tmp/brontile-injected-bench-XXXXXX";
    dir = mkdtemp(pattern);
    // Script text with some two-, three- and four-byte characters in it.
    const std::string line = "const label = 'caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80'; // comment ascii text\n";
    while (text.size() + line.size() <= kFileBytes) text += line;
    text.resize(kFileBytes, ' ');
    file = dir / "injected.js";
    std::ofstream(file, std::ios::binary) << text;
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
  std::filesystem::path dir, file;
  std::string text;
};

Fixture& Get() {
  static Fixture fixture;
  return fixture;
}

void BM_InjectedFileCheck(benchmark::State& state) {
  Fixture& f = Get();
  for (auto _ : state) {
    // The worker hands the file's bytes over; making them is not the check's.
    state.PauseTiming();
    std::vector<std::optional<std::string>> contents{f.text};
    state.ResumeTiming();
    bool ok = false;
    runtime::VerifyLoadedInjectionFiles(
        {"injected.js"},
        base::BindOnce([](bool* ok, std::vector<runtime::LoadedInjectionFile> files,
                          std::optional<std::string> error) { *ok = !error && files.size() == 1; },
                       &ok),
        std::move(contents));
    if (!ok) state.SkipWithError("the check refused the file");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_InjectedFileCheck)->Unit(benchmark::kMillisecond);

// Baseline: iconv reads the same file and writes it out converted (to /dev/null).
void BM_IconvChildProcess(benchmark::State& state) {
  Fixture& f = Get();
  const std::string path = f.file.string();
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>("iconv"), const_cast<char*>("-f"), const_cast<char*>("UTF-8"),
                    const_cast<char*>("-t"), const_cast<char*>("UTF-8"), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "iconv", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      state.SkipWithError("iconv failed");
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_IconvChildProcess)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
