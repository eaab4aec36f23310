// The allocators Debian ships beside the C library's, loaded at run time so that one program times
// ours, the C library's and theirs in the same run: jemalloc (libjemalloc.so.2, through its
// mallocx/rallocx/dallocx entry points) and tcmalloc (libtcmalloc_minimal.so.4, through
// tc_malloc/tc_realloc/tc_free). Loaded locally, neither takes over the program's own malloc. A
// library that is missing leaves its benchmarks out (scripts/setup installs both).
//
// jemalloc keeps its thread state in initial-exec TLS, which a library loaded after start-up finds
// room for only when the dynamic loader was told to keep some: PeerAllocatorMain() starts the
// program again with that room asked for.
#ifndef BRONTILE_BENCH_ALLOCATOR_PEER_ALLOCATORS_H_
#define BRONTILE_BENCH_ALLOCATOR_PEER_ALLOCATORS_H_

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bench_allocator {

struct PeerAllocator {
  const char* name = nullptr;  // as benchmark names have it
  void* (*reallocate)(void* object, size_t size) = nullptr;  // null object: a new one
  void (*release)(void* object) = nullptr;
  bool loaded() const { return reallocate != nullptr; }
};

namespace internal {

inline void* (*g_je_mallocx)(size_t, int) = nullptr;
inline void* (*g_je_rallocx)(void*, size_t, int) = nullptr;
inline void (*g_je_dallocx)(void*, int) = nullptr;

inline void* JemallocReallocate(void* object, size_t size) {
  return object ? g_je_rallocx(object, size, 0) : g_je_mallocx(size, 0);
}
inline void JemallocRelease(void* object) {
  if (object)
    g_je_dallocx(object, 0);
}

template <typename Function>
bool Find(void* library, const char* symbol, Function* out) {
  *out = reinterpret_cast<Function>(dlsym(library, symbol));
  return *out != nullptr;
}

// The library loaded locally, or null with the reason on standard error.
inline void* Open(const char* file, const char* name) {
  void* library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!library)
    std::fprintf(stderr, "%s left out: %s\n", name, dlerror());
  return library;
}

}  // namespace internal

inline const PeerAllocator& Jemalloc() {
  static const PeerAllocator peer = [] {
    PeerAllocator found;
    void* library = internal::Open("libjemalloc.so.2", "jemalloc");
    if (library && internal::Find(library, "mallocx", &internal::g_je_mallocx) &&
        internal::Find(library, "rallocx", &internal::g_je_rallocx) &&
        internal::Find(library, "dallocx", &internal::g_je_dallocx)) {
      found.name = "Jemalloc";
      found.reallocate = internal::JemallocReallocate;
      found.release = internal::JemallocRelease;
    }
    return found;
  }();
  return peer;
}

inline const PeerAllocator& Tcmalloc() {
  static const PeerAllocator peer = [] {
    PeerAllocator found;
    void* library = internal::Open("libtcmalloc_minimal.so.4", "tcmalloc");
    void* (*reallocate)(void*, size_t) = nullptr;
    void (*release)(void*) = nullptr;
    if (library && internal::Find(library, "tc_realloc", &reallocate) && internal::Find(library, "tc_free", &release)) {
      found.name = "Tcmalloc";
      found.reallocate = reallocate;
      found.release = release;
    }
    return found;
  }();
  return peer;
}

// Registers `run(state, peer)` as `<prefix><Jemalloc|Tcmalloc>...` for each peer that loads, with
// the arguments `args` applies to a registered benchmark.
template <typename Run, typename Args>
void RegisterPeerBenchmarks(const char* prefix, const char* suffix, Run run, Args args) {
  for (const PeerAllocator* peer : {&Jemalloc(), &Tcmalloc()}) {
    if (!peer->loaded())
      continue;
    std::string name = std::string(prefix) + peer->name + suffix;
    args(benchmark::RegisterBenchmark(name.c_str(), [run, peer](benchmark::State& state) { run(state, *peer); }));
  }
}

// The program's main: starts it again with initial-exec TLS room for jemalloc when it lacks that,
// then registers the peers' benchmarks through `register_peers` and runs every benchmark.
template <typename RegisterPeers>
int PeerAllocatorMain(int argc, char** argv, RegisterPeers register_peers) {
  static const char kTunable[] = "glibc.rtld.optional_static_tls=65536";
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (!tunables || !std::strstr(tunables, "glibc.rtld.optional_static_tls")) {
    std::string value = tunables && *tunables ? std::string(tunables) + ":" + kTunable : std::string(kTunable);
    setenv("GLIBC_TUNABLES", value.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "could not start again with TLS room for jemalloc; it may be left out\n");
  }
  register_peers();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_allocator

#endif  // BRONTILE_BENCH_ALLOCATOR_PEER_ALLOCATORS_H_
