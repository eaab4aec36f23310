/*
 * Tests the life of a GpuError: creating it, adding backtrace entries and contexts as it is passed
 * up, formatting it, and finally logging it or capturing it in an error scope. An error is owned
 * by one GpuErrorPtr, and a null pointer means success. Each backtrace entry carries a constant
 * chosen by the code that added it, which lets a test tell which check failed. The debug hook and
 * the environment switch are shared by the whole process, so the tests that change them put them
 * back.
 */
#include "webgpu/core/gpu_error.h"

#include <gtest/gtest.h>

#include "base/environment.h"
#include "webgpu/core/deferred_call.h"
#include "webgpu/tests/log_capture.h"

namespace webgpu {
namespace {

constexpr int32_t kCheckCreate = 10;
constexpr int32_t kPassOne = 20;
constexpr int32_t kPassTwo = 30;

// Creation gives the first backtrace entry and levels adds more, numbered 20, 21 and so on. With
// levels 2 the record therefore holds three entries.
GpuErrorPtr MakeError(GpuErrorKind kind, std::vector<std::string> contexts, std::vector<std::string> labels,
                      std::vector<std::string> details, int levels) {
  GpuErrorPtr error = CreateGpuError(kind, "Bad thing.", "a.cc", "Create", kCheckCreate);
  for (int i = 0; i < levels; ++i) AppendGpuErrorBacktrace(*error, "b.cc", "Pass", kPassOne + i);
  for (auto& c : contexts) AppendGpuErrorContext(*error, std::move(c));
  error->labels = std::move(labels);
  for (auto& d : details) AppendGpuErrorDetail(*error, std::move(d));
  return error;
}

TEST(GpuErrorTest, FormatsRecords) {
  struct Case {
    const char* name;
    GpuErrorKind kind;
    std::vector<std::string> contexts, labels, details;
    int levels;
    std::string expected;
  };
  const Case cases[] = {
      {"validation with one context: no backtrace", GpuErrorKind::Validation, {"validating a buffer"}, {}, {}, 2,
       "Bad thing.\n - While validating a buffer\n"},
      {"validation without contexts: every entry, creator first", GpuErrorKind::Validation, {}, {}, {}, 1,
       "Bad thing.\n    at Create (a.cc:10)\n    at Pass (b.cc:20)\n"},
      {"internal with contexts keeps its backtrace", GpuErrorKind::Internal, {"one", "two"}, {}, {}, 1,
       "Bad thing.\n - While one\n - While two\n    at Create (a.cc:10)\n    at Pass (b.cc:20)\n"},
      {"labels and details", GpuErrorKind::OutOfMemory, {}, {"outer", "inner"}, {"driver said no"}, 0,
       "Bad thing.\n    at Create (a.cc:10)\nDebug group labels:\n > \"outer\"\n > \"inner\"\n"
       "Back-end messages:\n * driver said no\n"},
  };
  for (const Case& c : cases) {
    GpuErrorPtr error = MakeError(c.kind, c.contexts, c.labels, c.details, c.levels);
    EXPECT_EQ(FormatGpuErrorMessage(*error), c.expected) << c.name;
  }
}

TEST(GpuErrorTest, ThreeLevelsGiveFourEntriesWithTheirConstants) {
  GpuErrorPtr error = GPU_ERROR(GpuErrorKind::Validation, "x", kCheckCreate);
  error = GPU_PASS_ERROR(std::move(error), kPassOne);
  error = GPU_PASS_ERROR(std::move(error), kPassTwo);
  error = GPU_PASS_ERROR(std::move(error), kPassTwo + 1);
  ASSERT_EQ(error->backtrace.size(), 4u);
  EXPECT_EQ(error->backtrace[0].line, kCheckCreate);
  // GoogleTest puts the body of a TEST in a method called TestBody, and the macro records the
  // enclosing function.
  EXPECT_STREQ(error->backtrace[0].function, "TestBody");
  EXPECT_EQ(error->backtrace[3].line, kPassTwo + 1);
}

TEST(GpuErrorTest, FormattedContextAndItsFallback) {
  GpuErrorPtr error = GPU_ERROR(GpuErrorKind::Validation, "x", kCheckCreate);
  AppendGpuErrorContextFormatted(*error, "copying %u bytes to %s", 16u, "a buffer");
  // A mismatched argument must not lose the context or crash; the raw format string is kept in its
  // place.
  AppendGpuErrorContextFormatted(*error, "copying %d bytes", "not a number");
  ASSERT_EQ(error->contexts.size(), 2u);
  EXPECT_EQ(error->contexts[0], "copying 16 bytes to a buffer");
  EXPECT_EQ(error->contexts[1], "(Failed to format context: \"copying %d bytes\")");
}

TEST(GpuErrorTest, EnvironmentSwitchLogsAndCallsTheHook) {
  // Static, so that the hook can reach it without a capture. It is reset because its value
  // survives when the test is repeated in one process.
  static int hook_calls;
  hook_calls = 0;
  SetGpuErrorDebugHook([] { ++hook_calls; });
  for (const char* value : {"0", ""}) {
    base::ScopedEnvironmentVariable set(kGpuErrorLogSwitch, std::string(value));
    LogCapture log;
    GpuErrorPtr error = CreateGpuError(GpuErrorKind::Internal, "quiet", "a.cc", "f", 1);
    EXPECT_TRUE(log.entries().empty()) << "value \"" << value << "\"";
  }
  EXPECT_EQ(hook_calls, 0);
  {
    base::ScopedEnvironmentVariable set(kGpuErrorLogSwitch, std::string("1"));
    LogCapture log;
    GpuErrorPtr error = CreateGpuError(GpuErrorKind::Internal, "loud", "a.cc", "f", 1);
    auto entries = log.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, kGpuErrorLogLevel);
    // Logging happens at creation, so the text is the bare message without a backtrace.
    EXPECT_EQ(entries[0].second, "loud");
  }
  EXPECT_EQ(hook_calls, 1);
  // The hook would otherwise stay installed for later tests.
  SetGpuErrorDebugHook(nullptr);
}

TEST(GpuErrorTest, ConsumeAndLog) {
  // With the switch on, creating the errors below would log entries of its own and upset the
  // count.
  base::ScopedEnvironmentVariable unset(kGpuErrorLogSwitch, std::nullopt);
  LogCapture log;
  GpuLoggedErrorTexts logged;
  GpuErrorPtr empty;
  EXPECT_FALSE(ConsumeAndLogGpuErrorOnce(logged, empty));
  for (int i = 0; i < 2; ++i) {
    GpuErrorPtr slot = CreateGpuError(GpuErrorKind::Internal, "same", "a.cc", "f", 1);
    // Both rounds consume the error and return true, but the second one logs nothing because
    // logged already holds its text.
    EXPECT_TRUE(ConsumeAndLogGpuErrorOnce(logged, slot));
    EXPECT_FALSE(slot);
  }
  GpuErrorPtr slot = CreateGpuError(GpuErrorKind::Internal, "always", "a.cc", "f", 1);
  ConsumeAndLogGpuError(slot);
  EXPECT_FALSE(slot);
  auto entries = log.entries();
  // One entry for the two equal errors and one for the last.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, kGpuErrorOnceLogLevel);
  EXPECT_EQ(entries[0].second, "same\n    at f (a.cc:1)\n");
  EXPECT_NE(kGpuErrorOnceLogLevel, kGpuErrorLogLevel);
  EXPECT_EQ(entries[1].first, kGpuErrorLogLevel);
}

// Filters 0, 1 and 2 match types 1, 2 and 3, and the unknown filter 7 falls back to 2, out of
// memory. That leaves two scopes of type 2, at indexes 1 and 3, which shows which of them
// captures.
TEST(GpuErrorTest, ErrorScopes) {
  GpuErrorScopeStack stack;
  for (uint32_t filter : {0u, 1u, 2u, 7u}) PushGpuErrorScope(stack, filter);
  ASSERT_EQ(stack.size(), 4u);
  const int32_t expected[] = {1, 2, 3, 2};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(stack[i].match_type, expected[i]) << "filter at " << i;
    EXPECT_EQ(stack[i].captured_type, 0);
    EXPECT_TRUE(stack[i].captured_message.empty());
  }
  // The innermost matching scope captures, and keeps its first error.
  EXPECT_TRUE(CaptureInGpuErrorScopes(stack, GpuErrorKind::Validation, "first"));
  // Still returns true: the scope takes the error even though it goes on holding the first
  // message.
  EXPECT_TRUE(CaptureInGpuErrorScopes(stack, GpuErrorKind::Validation, "second"));
  EXPECT_TRUE(CaptureInGpuErrorScopes(stack, GpuErrorKind::OutOfMemory, "oom"));
  // No filter matches a lost device, so false tells the caller that the error is still unhandled.
  EXPECT_FALSE(CaptureInGpuErrorScopes(stack, GpuErrorKind::DeviceLost, "lost"));
  EXPECT_EQ(stack[0].captured_message, "first");
  EXPECT_EQ(stack[3].captured_message, "oom");
  EXPECT_TRUE(stack[1].captured_message.empty());
  EXPECT_EQ(PopGpuErrorScope(stack).captured_type, 2);
  EXPECT_EQ(stack.size(), 3u);
}

// Popping needs at least one open scope; the process stops instead of returning an error.
TEST(GpuErrorDeathTest, PoppingAnEmptyStackStops) {
  GpuErrorScopeStack stack;
  EXPECT_DEATH(PopGpuErrorScope(stack), "");
}

// A byte source that can be told to fail at either step. The pointer from GetBytes refers to
// bytes_, so it is valid only while the source lives.
class FakeSource : public GpuByteSource {
 public:
  FakeSource(std::string bytes, bool fail_size, bool fail_bytes)
      : bytes_(std::move(bytes)), fail_size_(fail_size), fail_bytes_(fail_bytes) {}
  GpuErrorPtr GetSize(uint64_t* size) override {
    if (fail_size_) return GPU_ERROR(GpuErrorKind::Internal, "no size", 1);
    *size = bytes_.size();
    return nullptr;
  }
  GpuErrorPtr GetBytes(const void** bytes) override {
    if (fail_bytes_) return GPU_ERROR(GpuErrorKind::Internal, "no bytes", 2);
    *bytes = bytes_.data();
    return nullptr;
  }

 private:
  std::string bytes_;
  bool fail_size_, fail_bytes_;
};

TEST(GpuErrorTest, ByteBlockCopyPassesFailuresUpWithItsConstants) {
  ScopedDeferredCall block;
  FakeSource good("blob!", false, false);
  ASSERT_FALSE(CopySourceIntoByteBlock(good, block));
  ASSERT_EQ(block.size(), 5u);
  // The length is passed because the block holds plain bytes without a terminator to rely on.
  EXPECT_EQ(std::string(static_cast<const char*>(block.data()), 5), "blob!");

  // Reuses the filled block, so this also shows that an empty copy replaces the earlier contents.
  FakeSource empty("", false, false);
  ASSERT_FALSE(CopySourceIntoByteBlock(empty, block));
  EXPECT_EQ(block.size(), 0u);
  EXPECT_EQ(block.data(), nullptr);

  FakeSource no_size("x", true, false), no_bytes("x", false, true);
  GpuErrorPtr error = CopySourceIntoByteBlock(no_size, block);
  ASSERT_TRUE(error);
  // The back entry is the one added by the copy itself; the source's own constant, 1 here and 2
  // below, sits at the front.
  EXPECT_EQ(error->backtrace.back().line, kPassByteSourceSize);
  error = CopySourceIntoByteBlock(no_bytes, block);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->backtrace.back().line, kPassByteSourceBytes);
}

}  // namespace
}  // namespace webgpu
