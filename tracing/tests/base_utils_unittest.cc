/*
 * Checks the base helpers for strings, statuses, time, UUIDs, handles and the platform, mostly by
 * tables of inputs and expected results. State that outlives a call is put back by the test that
 * changes it, as with the clock and the hook pointer, or changed on a thread that ends with the
 * test, as with thread names and processor affinity. Death tests run their failing statement in a
 * child process, so the test itself goes on afterwards.
 */
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tracing/base/platform.h"
#include "tracing/base/scoped_handle.h"
#include "tracing/base/status.h"
#include "tracing/base/string_utils.h"
#include "tracing/base/time.h"
#include "tracing/base/uuid.h"

namespace tracing {
namespace {

TEST(StringUtilsTest, PrefixSuffixAndContains) {
  struct Case {
    std::string_view text, part;
    bool starts, ends, contains;
  };
  // An empty part matches every text, even an empty one, and a part longer than its text matches
  // nowhere. The views with an explicit length hold a NUL inside: compared as C strings, the two
  // in the last case would look equal.
  const Case cases[] = {
      {"trace.json", "", true, true, true},
      {"", "", true, true, true},
      {"ab", "abc", false, false, false},
      {"trace.json", "trace", true, false, true},
      {"trace.json", ".json", false, true, true},
      {"aaab", "aab", false, true, true},  // a partial first match must not hide a later one
      {std::string_view("a\0b", 3), std::string_view("a\0", 2), true, false, true},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.part));
    EXPECT_EQ(StringStartsWith(c.text, c.part), c.starts);
    EXPECT_EQ(StringEndsWith(c.text, c.part), c.ends);
    EXPECT_EQ(StringContains(c.text, c.part), c.contains);
  }
  // One matching prefix is enough, here the third; an empty list matches nothing.
  EXPECT_TRUE(StringStartsWithAny("\x0a\x05", {"{", "[", "\x0a"}));
  EXPECT_FALSE(StringStartsWithAny("x", std::vector<std::string>{}));
}

TEST(StringUtilsTest, SplitString) {
  struct Case {
    std::string_view text, delimiter;
    std::vector<std::string> pieces;
  };
  // Empty pieces are dropped wherever they arise, so "/a/" gives one piece and "a//b" two. A
  // delimiter of several characters counts only as a whole.
  const Case cases[] = {
      {"a//b", "/", {"a", "b"}},
      {"/a/", "/", {"a"}},
      {"", "/", {}},
      {"a", "//", {"a"}},
      {"ab::cd::", "::", {"ab", "cd"}},
      {"global/gpu/shared_memory", "/", {"global", "gpu", "shared_memory"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SplitString(c.text, c.delimiter), c.pieces) << c.text;
  EXPECT_DEATH(SplitString("a", ""), "SplitString needs a delimiter");
}

TEST(StringUtilsTest, TokenSplitterModes) {
  // Collects the tokens and checks what holds in both modes: there is no current token before the
  // first Next(), each token ends with a NUL right at its size, and Next() stays false once the
  // text is used up.
  auto tokens = [](std::string text, TokenSplitter::SplitMode mode) {
    TokenSplitter splitter(std::move(text), ',', mode);
    std::vector<std::string> out;
    EXPECT_EQ(splitter.cur_token_cstr(), nullptr);
    while (splitter.Next()) {
      EXPECT_EQ(std::strlen(splitter.cur_token_cstr()), splitter.cur_token_size());
      out.emplace_back(splitter.cur_token());
    }
    EXPECT_FALSE(splitter.Next());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(tokens(",a,,b,", TokenSplitter::kSkipEmptyTokens), (V{"a", "b"}));
  EXPECT_EQ(tokens("", TokenSplitter::kSkipEmptyTokens), V{});
  // With empty tokens kept, each comma separates two tokens, so these texts give one token more
  // than they have commas: three commas make four tokens here, and the trailing comma below makes
  // an empty last one.
  EXPECT_EQ(tokens(",a,,b", TokenSplitter::kKeepEmptyTokens), (V{"", "a", "", "b"}));
  EXPECT_EQ(tokens("a,", TokenSplitter::kKeepEmptyTokens), (V{"a", ""}));
}

TEST(StringUtilsTest, NumberToPrefixedText) {
  // The digits are lower-case and not padded with zeros; the largest value takes 18 characters
  // with its prefix.
  EXPECT_EQ(NumberToPrefixedText(0), "0x0");
  EXPECT_EQ(NumberToPrefixedText(0xdeadbeef), "0xdeadbeef");
  EXPECT_EQ(NumberToPrefixedText(UINT64_MAX), "0xffffffffffffffff");
}

TEST(StatusTest, ErrorStatusNeedsMessage) {
  OperationStatus status = MakeErrorStatus("bad trace");
  EXPECT_FALSE(status.ok);
  EXPECT_EQ(status.message, "bad trace");
  EXPECT_TRUE(status.payloads.empty());
  EXPECT_TRUE(OperationStatus::Ok().ok);
  EXPECT_DEATH(MakeErrorStatus(""), "an error status needs a message");
}

TEST(TimeTest, TimezoneOffsetText) {
  struct Case {
    std::string_view text;
    std::optional<int32_t> minutes;
  };
  // A sign and exactly four digits, hours then minutes: "+0530" is 5 * 60 + 30 = 330. The sign
  // covers the minutes too, so "-0030" is -30 although its hours are zero. Other forms give no
  // value, which is distinct from the offset 0 of "+0000".
  const Case cases[] = {
      {"+0530", 330}, {"-0800", -480}, {"+0000", 0}, {"-0030", -30},
      {"+053", std::nullopt}, {"+05300", std::nullopt}, {"05300", std::nullopt},
      {"UTC", std::nullopt}, {"", std::nullopt}, {"+ab00", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseTimezoneOffsetText(c.text), c.minutes) << c.text;
  // The system's own zone reads as some offset within a day.
  std::optional<int32_t> local = GetTimezoneOffsetMinutes();
  ASSERT_TRUE(local.has_value());
  EXPECT_LT(std::abs(*local), 24 * 60);
}

TEST(TimeTest, FormatLocalTimeAndItsLimit) {
  EXPECT_EQ(FormatLocalTime("%Y").size(), 4u);
  // An empty format is as fatal as a text that is too long; 79 characters is the longest accepted.
  EXPECT_DEATH(FormatLocalTime(""), "local time format");
  EXPECT_DEATH(FormatLocalTime(std::string(80, 'x').c_str()), "local time format");
  EXPECT_EQ(FormatLocalTime(std::string(79, 'x').c_str()).size(), 79u);
}

TEST(TimeTest, MonotonicClockOverride) {
  uint64_t before = GetMonotonicTimeNs();
  EXPECT_LE(before, GetMonotonicTimeNs());
  // The millisecond clock follows the overridden nanosecond one: 12345000000 / 1000000 = 12345.
  SetMonotonicClockForTesting([]() -> uint64_t { return 12345000000; });
  EXPECT_EQ(GetMonotonicTimeMs(), 12345);
  // Null brings the real clock back; otherwise later tests in this process would see time stand
  // still.
  SetMonotonicClockForTesting(nullptr);
  EXPECT_GE(GetMonotonicTimeNs(), before);
}

TEST(UuidTest, PrettyStringShowsMostSignificantByteFirst) {
  // Byte i holds i.
  Uuid uuid = MakeUuid(0x0706050403020100, 0x0f0e0d0c0b0a0908);
  EXPECT_EQ(uuid.byte(0), 0);
  EXPECT_EQ(uuid.byte(15), 15);
  std::string text = UuidToPrettyString(uuid);
  // The first argument fills bytes 0 to 7 and the second bytes 8 to 15, each from its low end. The
  // text runs from byte 15 down to byte 0, so the second argument comes first.
  EXPECT_EQ(text, "0f0e0d0c-0b0a-0908-0706-050403020100");
  EXPECT_EQ(UuidToPrettyString(Uuid{}), "00000000-0000-0000-0000-000000000000");
}

TEST(UuidTest, GeneratorContinuesFromLastOutput) {
  uint32_t state = internal::UuidGeneratorStateForTesting();
  // A multiplicative generator modulo 2^31 - 1 never leaves zero, so a usable state lies between 1
  // and 2147483646.
  ASSERT_NE(state, 0u);
  ASSERT_LT(state, 2147483647u);
  // Each step yields the low 16 bits of the state, stored low byte first, and eight steps fill a
  // UUID. The second call must go on from the state the first one left, so reseeding between calls
  // would fail here.
  for (int call = 0; call < 2; ++call) {
    Uuid uuid = GenerateRandomUuid();
    for (int word = 0; word < 8; ++word) {
      state = internal::NextUuidGeneratorState(state);
      uint16_t expected = static_cast<uint16_t>(state);
      uint16_t got = static_cast<uint16_t>(uuid.byte(2 * word) | (uuid.byte(2 * word + 1) << 8));
      EXPECT_EQ(got, expected) << "call " << call << " word " << word;
    }
  }
  // The step is exact: the minimal-standard generator reaches 399268537 after 10000 steps from 1.
  uint32_t s = 1;
  for (int i = 0; i < 10000; ++i)
    s = internal::NextUuidGeneratorState(s);
  EXPECT_EQ(s, 399268537u);
}

TEST(ScopedHandleTest, ResetClosesOnlyValidValues) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Descriptor 0 is passed as a value below; the comparison at the end shows that no reset closed
  // it.
  int stdin_flags = fcntl(0, F_GETFD);
  {
    ScopedPlatformHandle handle;
    ResetScopedPlatformHandle(handle, 0);   // closes nothing
    ResetScopedPlatformHandle(handle, -1);  // closes nothing
    EXPECT_FALSE(handle.is_valid());
    ResetScopedPlatformHandle(handle, fds[0]);
    EXPECT_TRUE(handle.is_valid());
    ResetScopedPlatformHandle(handle, 0);  // closes fds[0]
    // fcntl() gives -1 for a descriptor that is no longer open.
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    ScopedFileDescriptor fd(fds[1]);
    ScopedFileDescriptor moved = std::move(fd);
    // The object moved from must own nothing, or both destructors would close fds[1].
    EXPECT_FALSE(fd.is_valid());
  }  // closes fds[1] once
  EXPECT_EQ(fcntl(fds[1], F_GETFD), -1);
  EXPECT_EQ(fcntl(0, F_GETFD), stdin_flags);
  // Errno 9 is EBADF, what close() reports for a descriptor that is not open; a failed close ends
  // the process instead of being ignored.
  EXPECT_DEATH(
      {
        ScopedFileDescriptor stale(1000);  // not open: the close fails
        ResetScopedFileDescriptor(stale, -1);
      },
      "closing file descriptor 1000.*errno: 9");
}

TEST(PlatformTest, ThreadNames) {
  std::string parent = GetCurrentThreadName();
  std::thread([] {
    EXPECT_TRUE(SetCurrentThreadName("TracingHub"));
    EXPECT_EQ(GetCurrentThreadName(), "TracingHub");
    // Cut to the system's 15 bytes, at a character boundary.
    EXPECT_TRUE(SetCurrentThreadName("abcdefghijklmn\xc3\xa9z"));
    // The fourteen letters leave one byte of the 15, too few for the two-byte character, so it is
    // dropped whole along with the z after it.
    EXPECT_EQ(GetCurrentThreadName(), "abcdefghijklmn");
    // Names that are not valid UTF-8 are refused: the byte 0xff never occurs in it.
    EXPECT_FALSE(SetCurrentThreadName("bad\xff"));
    EXPECT_FALSE(SetCurrentThreadName("\xed\xa0\x80"));  // a surrogate
  }).join();
  EXPECT_EQ(GetCurrentThreadName(), parent);
}

// Run in a thread of its own: what it may run on is changed and checked.
TEST(PlatformTest, MoveOffProcessorKeepsTheAllowedProcessors) {
  std::thread([] {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    std::vector<int> processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed))
        processors.push_back(cpu);
    }
    // The skip, like a failed ASSERT in this body, returns from the thread's lambda, and with it
    // ends the rest of the test.
    if (processors.size() < 2)
      GTEST_SKIP() << "one processor to run on";
    // Pid 0 stands for the calling thread, so only this thread's set is replaced. A failed ASSERT
    // inside returns from this small lambda alone, and the test goes on.
    auto allow = [](std::initializer_list<int> cpus) {
      cpu_set_t set;
      CPU_ZERO(&set);
      for (int cpu : cpus)
        CPU_SET(cpu, &set);
      ASSERT_EQ(sched_setaffinity(0, sizeof(set), &set), 0);
    };
    auto allowed_now = [] {
      cpu_set_t set;
      EXPECT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
      return set;
    };
    const int first = processors[0], second = processors[1];
    // On `first` alone there is nowhere to go; nor from a processor the thread may not run on.
    allow({first});
    EXPECT_EQ(GetCurrentProcessor(), first);
    EXPECT_FALSE(MoveCurrentThreadOffProcessor(first));
    EXPECT_FALSE(MoveCurrentThreadOffProcessor(second));
    EXPECT_FALSE(MoveCurrentThreadOffProcessor(-1));
    EXPECT_EQ(GetCurrentProcessor(), first);
    // Allowed both, still on `first` (widening moves nothing): it moves and may run on both.
    allow({first, second});
    EXPECT_TRUE(MoveCurrentThreadOffProcessor(first));
    EXPECT_EQ(GetCurrentProcessor(), second);
    // Pinning the thread to `second` would also pass the check above; the count shows that the
    // full set is in force again after the move.
    cpu_set_t both = allowed_now();
    EXPECT_EQ(CPU_COUNT(&both), 2);
    EXPECT_TRUE(CPU_ISSET(first, &both) && CPU_ISSET(second, &both));
  }).join();
}

TEST(PlatformTest, AlignedAllocation) {
  for (size_t alignment : {1u, 8u, 64u, 4096u}) {
    void* block = AllocateAligned(alignment, 100);
    // Smaller alignments are raised to 8, the size of a pointer: a request for 1 must still give
    // an address divisible by 8.
    size_t effective = alignment < 8 ? 8 : alignment;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % effective, 0u) << alignment;
    FreeAligned(block);
  }
  // (AddressSanitizer refuses the size itself before we see the failure.)
  EXPECT_DEATH(AllocateAligned(64, SIZE_MAX / 2), "aligned allocation|allocation-size-too-big");
}

TEST(PlatformTest, PendingProcessCallbackRunsOnceAndClearsFlag) {
  int runs = 0;
  // The callback holds a reference to a local, so it must not stay registered after the test;
  // setting null below replaces it.
  SetPendingProcessCallback([&runs] { ++runs; });
  EXPECT_TRUE(IsProcessCallbackPending());
  RunPendingProcessCallback();
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(IsProcessCallbackPending());
  SetPendingProcessCallback(nullptr);
  RunPendingProcessCallback();  // an empty record is skipped, the flag still cleared
  EXPECT_FALSE(IsProcessCallbackPending());

  int hook_target = 0;
  SetProcessHookPointer(&hook_target);
  EXPECT_EQ(GetProcessHookPointer(), &hook_target);
  // The pointer is kept beyond this test while its target is a local, so it is cleared before
  // returning.
  SetProcessHookPointer(nullptr);
}

TEST(PlatformTest, ExecutableFileName) {
  struct Case {
    const char* path;
    const char* name;
  };
  // The name is what follows the last slash: empty when the path ends in one, the whole path when
  // it has none.
  for (const Case& c : {Case{"/usr/bin/brontile", "brontile"}, Case{"brontile", "brontile"}, Case{"/opt/app/", ""}})
    EXPECT_EQ(FileNameOfPath(c.path), c.name) << c.path;
  // What the shell makes of the link.
  const std::string command = "basename \"$(readlink /proc/" + std::to_string(getpid()) + "/exe)\"";
  // The command names this process by its pid, as /proc/self inside the shell's command would lead
  // to readlink's own executable.
  FILE* shell = popen(command.c_str(), "r");
  ASSERT_NE(shell, nullptr);
  char line[256] = {};
  ASSERT_NE(fgets(line, sizeof(line), shell), nullptr);
  pclose(shell);
  std::string expected(line);
  // fgets() keeps the newline that basename prints.
  while (!expected.empty() && expected.back() == '\n')
    expected.pop_back();
  EXPECT_EQ(ExecutableFileName(), expected);
  // Without this, two empty names would pass the comparison above.
  EXPECT_FALSE(expected.empty());
}

}  // namespace
}  // namespace tracing
