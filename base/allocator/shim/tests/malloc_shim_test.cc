// The preloadable malloc: its C library and C++ entry points in this process (this test program
// links it, so its own malloc runs on the main partition), fork with allocating threads, and
// real programs run with the shared object preloaded, whose output must not change.
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/allocator/entry_points.h"
#include "base/allocator/tests/maps_reader.h"

// RunProgram copies it to build the environment of its child processes.
extern char** environ;

namespace base::allocator {
namespace {

// Gives an integer, so that the tests can check alignment with a remainder.
uintptr_t Address(const void* object) { return reinterpret_cast<uintptr_t>(object); }

// Calls through volatile pointers, so that the compiler keeps calls whose result it could know.
void* (*volatile g_malloc)(size_t) = malloc;
void* (*volatile g_realloc)(void*, size_t) = realloc;
void* (*volatile g_calloc)(size_t, size_t) = calloc;
void* (*volatile g_reallocarray)(void*, size_t, size_t) = reallocarray;

// One block is followed through several calls: calloc fills it, a failing reallocarray must leave
// it alone, and two growing reallocations must carry its contents along.
TEST(MallocShimTest, CFunctionsRunOnTheMainPartitionWithTheirCLibraryMeaning) {
  void* object = g_malloc(10);
  ASSERT_NE(object, nullptr);
  // Shows that this program's own malloc is served by the main partition; the remaining checks
  // would mean little otherwise.
  EXPECT_EQ(PartitionOfObject(object), GetMainPartition());
  EXPECT_GE(malloc_usable_size(object), 10u);
  EXPECT_EQ(malloc_usable_size(nullptr), 0u);
  free(nullptr);  // nothing

  errno = 0;
  EXPECT_EQ(g_realloc(object, 0), nullptr);  // frees
  void* fresh = g_realloc(nullptr, 100);
  EXPECT_EQ(PartitionOfObject(fresh), GetMainPartition());
  free(fresh);

  errno = 0;
  EXPECT_EQ(g_malloc(~size_t{0}), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  errno = 0;
  // (2^63 - 1) * 3 does not fit in a size_t, so this fails on the multiplication itself.
  EXPECT_EQ(g_calloc(~size_t{0} / 2, 3), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  auto* zeroed = static_cast<unsigned char*>(g_calloc(1000, 5));
  for (int i = 0; i < 5000; ++i) ASSERT_EQ(zeroed[i], 0);

  // A value other than zero, so that the later checks of byte 4999 can tell kept contents from
  // fresh zeroed memory.
  memset(zeroed, 7, 5000);
  errno = 0;
  EXPECT_EQ(g_reallocarray(zeroed, ~size_t{0} / 2, 3), nullptr);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(zeroed[4999], 7);  // untouched
  // Grows the block from 5000 to 15000 bytes; the last old byte must survive.
  auto* larger = static_cast<unsigned char*>(g_reallocarray(zeroed, 3000, 5));
  ASSERT_NE(larger, nullptr);
  EXPECT_EQ(larger[4999], 7);
  // Above 2 GiB a reallocation moves rather than failing.
  void* big = g_realloc(larger, (size_t{5} << 29));
  ASSERT_NE(big, nullptr);
  // 5 << 29 is 2.5 GiB, beyond the partition's own reallocation, so this byte has been through the
  // allocate, copy and free path.
  EXPECT_EQ(static_cast<unsigned char*>(big)[4999], 7);
  free(big);
}

TEST(MallocShimTest, AlignedFunctionsAnswerErrorsInsteadOfEndingTheProcess) {
  // For posix_memalign, whose result is its return value; expected is 0 or an errno constant.
  struct Case {
    size_t alignment;
    size_t size;
    int expected;
  };
  // The refused alignments fail for different reasons: 3 and 24 are no powers of two, 4 is one but
  // smaller than a pointer, and 0 is neither. The last two rows have valid alignments and fail for
  // want of memory.
  const Case cases[] = {
      {8, 10, 0},           {64, 10, 0},           {4096, 100000, 0},     {size_t{2} << 20, 10, 0},
      {size_t{64} << 20, 10, 0}, {3, 10, EINVAL},  {4, 10, EINVAL},       {24, 10, EINVAL},
      {0, 10, EINVAL},      {64, ~size_t{0} / 2, ENOMEM}, {size_t{1} << 62, 10, ENOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.alignment << " " << c.size);
    // A marker that no allocation returns, so that a write to the output on failure would show.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(posix_memalign(&object, c.alignment, c.size), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(Address(object) % c.alignment, 0u);
      // Writes each requested byte, so that a block that is aligned but not fully usable would
      // crash here.
      memset(object, 1, c.size);
      free(object);
    } else {
      EXPECT_EQ(object, reinterpret_cast<void*>(1));  // left alone
    }
  }
  errno = 0;
  // 48 is a multiple of 24, so only the alignment can be the reason for the refusal.
  EXPECT_EQ(aligned_alloc(24, 48), nullptr);
  EXPECT_EQ(errno, EINVAL);
  void* object = aligned_alloc(size_t{4} << 20, 100);
  EXPECT_EQ(Address(object) % (size_t{4} << 20), 0u);
  free(object);
  object = memalign(24, 10);  // rounded up to 32
  EXPECT_EQ(Address(object) % 32, 0u);
  free(object);
  object = valloc(10);
  EXPECT_EQ(Address(object) % 4096, 0u);
  free(object);
  object = pvalloc(5000);
  EXPECT_EQ(Address(object) % 4096, 0u);
  // 5000 bytes round up to two pages of 4096.
  EXPECT_GE(malloc_usable_size(object), 8192u);
  free(object);
}

// Global because a new handler is a plain function pointer, and a lambda can become one only
// without captures.
int g_new_handler_calls = 0;

TEST(MallocShimTest, OperatorNewRetriesThroughTheNewHandler) {
  auto* numbers = new int[1000];
  EXPECT_EQ(PartitionOfObject(numbers), GetMainPartition());
  delete[] numbers;
  // The alignment is above what plain operator new promises, so new Page and delete page go
  // through the align_val_t overloads.
  struct alignas(4096) Page {
    char bytes[4096];
  };
  auto* page = new Page;
  EXPECT_EQ(Address(page) % 4096, 0u);
  delete page;

  // Far more than can be served. With no handler installed, the throwing form gives bad_alloc at
  // once and the nothrow forms give null.
  size_t huge = ~size_t{0} / 2;
  EXPECT_THROW((void)::operator new(huge), std::bad_alloc);
  EXPECT_EQ(::operator new(huge, std::nothrow), nullptr);
  EXPECT_EQ(::operator new(huge, std::align_val_t{64}, std::nothrow), nullptr);
  // The handler runs before each retry; one that throws ends the retries.
  std::new_handler previous = std::set_new_handler([] {
    // The first two calls return, and each leads to another attempt. The third throws, which the
    // nothrow operator turns into null, so the count ends at exactly 3.
    if (++g_new_handler_calls == 3) throw std::bad_alloc();
  });
  EXPECT_EQ(::operator new[](huge, std::nothrow), nullptr);
  EXPECT_EQ(g_new_handler_calls, 3);
  // Needed for later tests: the counter is past its throwing value, so if this handler stayed
  // installed, a failing new would retry forever.
  std::set_new_handler(previous);
}

// Three threads keep allocating while the main thread forks 30 times, so that some forks are
// likely to fall while a thread is inside the allocator. A lock left held in a child would show as
// a hang in waitpid, not as a failed check.
TEST(MallocShimTest, ForkWhileOtherThreadsAllocate) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&stop, t] {
      // Each thread has its own generator with its own seed, so the threads share only the stop
      // flag and the allocator.
      std::mt19937 random(t);
      while (!stop.load(std::memory_order_relaxed)) {
        void* object = g_malloc(random() % 3000);
        free(object);
      }
    });
  }
  for (int i = 0; i < 30; ++i) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Every lock is free in the child: allocation works at once.
      for (int k = 0; k < 100; ++k) free(g_malloc(k * 100));
      // Leaves without running exit handlers or static destructors, which belong to the parent's
      // test run.
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // Has to come before the joins, since the threads loop until they see it.
  stop = true;
  for (std::thread& thread : threads) thread.join();
}

// status is the raw value from waitpid, so 0 means a normal exit with code 0. It stays -1 if the
// temporary file or the process could not be created.
struct RunResult {
  int status = -1;
  std::string output;
};

// Runs argv with stdout to a file, with the preloaded allocator or without it.
RunResult RunProgram(const std::vector<std::string>& argv, bool preload) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    // An inherited LD_PRELOAD is dropped, so that the plain run has no preloaded library and the
    // other run has just this one.
    if (strncmp(*entry, "LD_PRELOAD=", 11) != 0) environment.emplace_back(*entry);
  }
  if (preload) environment.push_back(std::string("LD_PRELOAD=") + BRONTILE_MALLOC_LIBRARY);
  environment.push_back("LC_ALL=C");
  // Filled only once the string vectors are complete. Another push_back could move the strings and
  // leave these pointers dangling.
  std::vector<char*> env_pointers, arg_pointers;
  for (std::string& entry : environment) env_pointers.push_back(entry.data());
  env_pointers.push_back(nullptr);
  // A copy, because posix_spawnp takes pointers to non-const characters and argv is const.
  std::vector<std::string> args = argv;
  for (std::string& arg : args) arg_pointers.push_back(arg.data());
  arg_pointers.push_back(nullptr);

  char path[] = "/tmp/brontile-malloc-shim-XXXXXX";
  int fd = mkstemp(path);
  RunResult result;
  if (fd < 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Redirects stdout in the child only; the test's own output is unaffected.
  posix_spawn_file_actions_adddup2(&actions, fd, STDOUT_FILENO);
  pid_t pid;
  // Looks the program up in PATH and returns an error number, not -1. On failure there is no child
  // to wait for, and the output read below is empty.
  if (posix_spawnp(&pid, arg_pointers[0], &actions, nullptr, arg_pointers.data(),
                   env_pointers.data()) == 0) {
    waitpid(pid, &result.status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fd);
  // Opened afresh by name after the child has ended, so reading starts at the beginning and sees
  // the complete output.
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  result.output = content.str();
  unlink(path);
  return result;
}

// Whether the maps show a 16 GiB-aligned region of 16 GiB, mapped without a gap, with read-write
// pages inside: an allocator pool in use.
bool MapsShowAPool(const std::string& maps_text) {
  std::vector<MapsLine> lines;
  std::istringstream stream(maps_text);
  std::string line;
  while (std::getline(stream, line)) {
    unsigned long begin = 0, end = 0;
    char permissions[8] = {};
    // Reads the address range and the permissions and ignores the rest of the line. The width of 7
    // leaves room for the terminator in the 8-byte buffer.
    if (sscanf(line.c_str(), "%lx-%lx %7s", &begin, &end, permissions) == 3) {
      lines.push_back({begin, end, permissions});
    }
  }
  for (const MapsLine& candidate : lines) {
    // Any read-write line could lie inside a pool, so each is tried in turn, with its start
    // rounded down to a pool boundary.
    if (candidate.permissions != "rw-p") continue;
    uintptr_t base = candidate.begin & kPoolBaseMask;
    // The address up to which the candidate pool is known to be mapped. It moves forward only
    // through lines that continue it.
    uintptr_t at = base;
    for (const MapsLine& entry : lines) {
      // Skips lines that end before the covered part or start beyond it. The maps are in ascending
      // order, so after a gap every later line starts too high and the pool is never completed.
      if (entry.end <= at || entry.begin > at) continue;
      at = entry.end;
      if (at >= base + kPoolSize) return true;
    }
  }
  return false;
}

TEST(PreloadedProgramsTest, PythonBuildingAndDumpingJson) {
  // The fixed seed makes both runs print the same text. The maps are written only when a path is
  // given, and to that file rather than to stdout, so they cannot disturb the comparison.
  const std::string script =
      "import json, random, sys, hashlib\n"
      "random.seed(116)\n"
      "def value(depth):\n"
      "    kind = random.randrange(6 if depth < 4 else 3)\n"
      "    if kind == 0: return random.random()\n"
      "    if kind == 1: return ''.join(chr(random.randrange(32, 0x2fff)) for _ in range(random.randrange(40)))\n"
      "    if kind == 2: return random.randrange(-10**12, 10**12)\n"
      "    if kind == 3: return [value(depth + 1) for _ in range(random.randrange(12))]\n"
      "    return {str(random.random()): value(depth + 1) for _ in range(random.randrange(12))}\n"
      "data = [value(0) for _ in range(600)]\n"
      "text = json.dumps(data, sort_keys=True)\n"
      "assert json.loads(text) == data\n"
      "print(len(text), hashlib.sha256(text.encode()).hexdigest())\n"
      "print(json.dumps(data[:3], sort_keys=True)[:2000])\n"
      "if len(sys.argv) > 1: open(sys.argv[1], 'w').write(open('/proc/self/maps').read())\n";
  RunResult plain = RunProgram({"python3", "-c", script}, false);
  char maps_path[] = "/tmp/brontile-malloc-maps-XXXXXX";
  // Only creates the file and fills in its name; the script opens it again by path.
  close(mkstemp(maps_path));
  RunResult preloaded = RunProgram({"python3", "-c", script, maps_path}, true);
  // The plain run has to succeed first, or there is nothing to compare with. The preloaded run is
  // then measured against it.
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(preloaded.status, 0);
  EXPECT_FALSE(plain.output.empty());
  EXPECT_EQ(preloaded.output, plain.output);
  std::ifstream maps(maps_path);
  std::stringstream maps_text;
  maps_text << maps.rdbuf();
  unlink(maps_path);
  EXPECT_TRUE(MapsShowAPool(maps_text.str()));
  // The dynamic linker only warns about a library it cannot preload and runs the program anyway,
  // so equal output alone would not prove that the allocator was used.
  EXPECT_NE(maps_text.str().find("libbrontile_malloc.so"), std::string::npos);
}

// Eight threads allocate and free at once, each in its own thread cache, handing objects to one
// another through a queue; what they print must not change under the preloaded malloc.
TEST(PreloadedProgramsTest, PythonWithEightAllocatingThreads) {
  // Each thread's results depend only on its own seeded generator, whatever the scheduling. The
  // digest depends on which items the queue hands over, and it is not printed.
  const std::string script =
      "import threading, queue, hashlib, random\n"
      "handoff = queue.Queue()\n"
      "results = [None] * 8\n"
      "def work(n):\n"
      "    rng = random.Random(n)\n"
      "    digest = hashlib.sha256()\n"
      "    kept = []\n"
      "    for i in range(5000):\n"
      "        item = {'n': n, 'i': i, 'text': 'x' * rng.randrange(1, 600), 'l': list(range(rng.randrange(20)))}\n"
      "        kept.append(item)\n"
      "        if len(kept) > 64: handoff.put(kept.pop(rng.randrange(len(kept))))\n"
      "        if i % 7 == 0:\n"
      "            try:\n"
      "                other = handoff.get_nowait()\n"
      "                digest.update(str(len(other['text'])).encode())\n"
      "            except queue.Empty:\n"
      "                pass\n"
      "    results[n] = sum(len(k['text']) + len(k['l']) for k in kept)\n"
      "threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]\n"
      "for t in threads: t.start()\n"
      "for t in threads: t.join()\n"
      "print(results)\n";
  RunResult plain = RunProgram({"python3", "-c", script}, false);
  RunResult preloaded = RunProgram({"python3", "-c", script}, true);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(preloaded.status, 0);
  EXPECT_FALSE(plain.output.empty());
  EXPECT_EQ(preloaded.output, plain.output);
}

TEST(PreloadedProgramsTest, SortOfThirtyMegabytes) {
  char path[] = "/tmp/brontile-malloc-lines-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    std::mt19937_64 random(30);
    std::string lines;
    // One MiB above the target leaves room for the last line, at most 119 characters and a
    // newline, so the string does not grow while it is filled.
    lines.reserve(31 << 20);
    while (lines.size() < (30u << 20)) {
      size_t length = random() % 120;
      // Yields the codes 32 to 125, space to closing brace, so no line contains a newline of its
      // own.
      for (size_t i = 0; i < length; ++i) lines.push_back(static_cast<char>(' ' + random() % 94));
      lines.push_back('\n');
    }
    ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
    close(fd);
  }
  RunResult plain = RunProgram({"sort", path}, false);
  RunResult preloaded = RunProgram({"sort", path}, true);
  unlink(path);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(preloaded.status, 0);
  // Sorting keeps each byte of the input, so a shorter output would mean that sort stopped early.
  EXPECT_GE(plain.output.size(), 30u << 20);
  // Compared inside EXPECT_TRUE, so that a mismatch does not print two outputs of 30 MiB.
  EXPECT_TRUE(preloaded.output == plain.output);
  // A preloaded process's maps show the pools.
  RunResult maps = RunProgram({"cat", "/proc/self/maps"}, true);
  EXPECT_TRUE(MapsShowAPool(maps.output));
  // The counterpart without the library: it shows that MapsShowAPool does not simply accept any
  // process.
  EXPECT_FALSE(MapsShowAPool(RunProgram({"cat", "/proc/self/maps"}, false).output));
}

TEST(PreloadedProgramsTest, BrontileHello) {
  RunResult plain = RunProgram({BRONTILE_EXECUTABLE, BRONTILE_HELLO_APP}, false);
  RunResult preloaded = RunProgram({BRONTILE_EXECUTABLE, BRONTILE_HELLO_APP}, true);
  ASSERT_EQ(plain.status, 0);
  EXPECT_EQ(preloaded.status, 0);
  // Shows that the application really ran and printed something, so that the comparison is not
  // between two empty outputs.
  EXPECT_NE(plain.output.find("name: "), std::string::npos);
  EXPECT_EQ(preloaded.output, plain.output);
}

}  // namespace
}  // namespace base::allocator
