/*
 * Runs the shader compile helper and the two extension caches against a real GLES driver, and
 * checks them against answers fetched from that driver directly. The fixture opens an EGL display,
 * makes a context current and fills a function table, which the helpers and the tests' own direct
 * calls share. Expected values are therefore computed at run time, from the driver's info log and
 * extension list, and hold on different drivers. The last test swaps one table entry for a
 * counting one to see how often the driver is asked.
 */
#include "gpu/client/gl_helpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "gpu/client/tests/log_capture.h"
#include "platform/gpu/egl_scratch_context.h"

namespace gpu::client {
namespace {

constexpr char kGoodShader[] =
    "#version 300 es\n"
    "precision mediump float;\n"
    "out vec4 color;\n"
    "void main() { color = vec4(1.0, 0.5, 0.25, 1.0); }\n";
constexpr char kBrokenShader[] =
    "#version 300 es\n"
    "precision mediump float;\n"
    "out vec4 color;\n"
    "void main() { color = undefined_value; }\n";

// A GLES 3 context on Mesa's surfaceless platform (llvmpipe without a GPU), its entry points
// looked up through EGL.
class GlHelpersTest : public ::testing::Test {
 protected:
  // The order matters: the entry points are looked up only once a context is current. A skip or a
  // failed assertion returns early, and gtest then leaves out the test body but still calls
  // TearDown.
  void SetUp() override {
    std::string error;
    display_ = platform::EglScratchDisplay::Open(&error);
    if (!display_) GTEST_SKIP() << "no EGL display: " << error;
    ASSERT_TRUE(display_->CreateSurface(&error)) << error;
    ASSERT_TRUE(display_->CreateContextAndMakeCurrent(3, &error)) << error;
    ASSERT_TRUE(LoadGlFunctionTable(
        [](void* context, const char* name) {
          // A lambda without captures converts to a plain function pointer, so the display travels
          // through the context argument.
          return static_cast<platform::EglScratchDisplay*>(context)->GetProcAddress(name);
        },
        display_.get(), &gl_));
    is_shader_ = reinterpret_cast<uint8_t (*)(uint32_t)>(display_->GetProcAddress("glIsShader"));
    ASSERT_NE(is_shader_, nullptr);
  }
  void TearDown() override {
    // Null when SetUp skipped for lack of a display.
    if (display_) {
      display_->ReleaseContext();
      display_->ReleaseSurface();
    }
  }

  // The info log the driver gives for `source`, compiled without the helper.
  std::string DriverLog(uint32_t type, const char* source) {
    const uint32_t shader = gl_.CreateShader(type);
    gl_.ShaderSource(shader, 1, &source, nullptr);
    gl_.CompileShader(shader);
    int32_t length = 0;
    gl_.GetShaderiv(shader, kGlInfoLogLength, &length);
    // GL counts the terminating null in the length but not in `written`: a 20-character log gives
    // 21 and 20, and the final resize drops the null. With length 0 nothing is fetched and the
    // result is empty.
    std::string log(static_cast<size_t>(std::max(length, 0)), '\0');
    int32_t written = 0;
    if (length > 0) gl_.GetShaderInfoLog(shader, length, &written, log.data());
    gl_.DeleteShader(shader);
    log.resize(static_cast<size_t>(written));
    return log;
  }

  std::string Extensions() {
    const auto* text = reinterpret_cast<const char*>(gl_.GetString(kGlExtensions));
    // Building a std::string from a null pointer is undefined, so a missing list becomes an empty
    // one.
    return text ? text : "";
  }

  std::unique_ptr<platform::EglScratchDisplay> display_;
  GlFunctionTable gl_;
  uint8_t (*is_shader_)(uint32_t) = nullptr;
};

TEST_F(GlHelpersTest, AGoodShaderCompiles) {
  LogCapture log;
  const uint32_t shader = CompileGlShader(gl_, kGlFragmentShader, kGoodShader);
  EXPECT_NE(shader, 0u);
  EXPECT_TRUE(is_shader_(shader));
  EXPECT_TRUE(log.lines().empty());
  gl_.DeleteShader(shader);
}

TEST_F(GlHelpersTest, AFailingShaderLogsWhatTheDriverReturns) {
  const std::string driver_log = DriverLog(kGlFragmentShader, kBrokenShader);
  // An empty driver log would make the helper log nothing, and the single line expected below
  // would not come.
  ASSERT_FALSE(driver_log.empty());
  LogCapture log;
  EXPECT_EQ(CompileGlShader(gl_, kGlFragmentShader, kBrokenShader), 0u);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], kShaderLogPrefix + driver_log);
}

// A shader of a type the driver does not know fails with no log at all: it is deleted and
// gives 0 without a log line.
TEST_F(GlHelpersTest, ABadShaderWithAnEmptyLogLogsNothing) {
  LogCapture log;
  EXPECT_EQ(CompileGlShader(gl_, 0x1234, kGoodShader), 0u);
  EXPECT_TRUE(log.lines().empty());
}

// Whole words only: what GL lists, split at spaces, decides.
TEST_F(GlHelpersTest, ExtensionsMatchAsWholeWords) {
  const std::string extensions = Extensions();
  ASSERT_FALSE(extensions.empty());
  std::set<std::string> names;
  std::istringstream words(extensions);
  // Extraction skips runs of spaces, so a trailing space in the list adds no empty name.
  for (std::string word; words >> word;) names.insert(word);

  GlExtensionCache cache{0, &gl_};
  EXPECT_EQ(HasGlExtensionCached(&cache), names.count(kCachedGlExtension) == 1);
  // State 0 is the unasked start; 1 records present and 2 absent.
  EXPECT_EQ(cache.state, names.count(kCachedGlExtension) ? 1 : 2);

  // The start value is -1 because 0 is a real result, the one expected without the extension.
  GlDrawBuffersCache draw{&gl_, -1};
  int32_t expected = 0;
  if (names.count(kDrawBuffersGlExtension)) gl_.GetIntegerv(kGlMaxDrawBuffers, &expected);
  EXPECT_EQ(MaxDrawBuffersCached(&draw), expected);

  const struct {
    const char* list;
    bool has;
  } cases[] = {
      {"GL_EXT_texture_rg", true},
      {"GL_OES_a GL_EXT_texture_rg GL_OES_b", true},
      {"GL_EXT_texture_rg_extended", false},
      {"GL_EXT_texture_rg8 GL_ARB_texture_rg", false},
      {"XGL_EXT_texture_rg", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtensionListHas(c.list, kCachedGlExtension), c.has) << c.list;
  EXPECT_FALSE(ExtensionListHas(nullptr, kCachedGlExtension));
}

// With no current context the driver returns no extension string: the absent state is cached
// and the driver is not asked again.
TEST_F(GlHelpersTest, AnAbsentExtensionStringIsCachedOnce) {
  static const GlFunctionTable* real = nullptr;
  static int calls = 0;
  // Set on each run, since statics outlive the fixture and a repeated run would otherwise keep a
  // stale pointer and count.
  real = &gl_;
  calls = 0;
  GlFunctionTable counting = gl_;
  counting.GetString = [](uint32_t name) {
    ++calls;
    return real->GetString(name);
  };
  display_->ReleaseContext();
  // Goes through `gl_`, not the counting table, so `calls` is still 0 here.
  ASSERT_EQ(gl_.GetString(kGlExtensions), nullptr);
  GlExtensionCache cache{0, &counting};
  EXPECT_FALSE(HasGlExtensionCached(&cache));
  EXPECT_EQ(cache.state, 2);
  EXPECT_FALSE(HasGlExtensionCached(&cache));
  EXPECT_EQ(calls, 1);

  GlDrawBuffersCache draw{&counting, -1};
  EXPECT_EQ(MaxDrawBuffersCached(&draw), 0);
  EXPECT_EQ(MaxDrawBuffersCached(&draw), 0);
  // One more than before: the draw-buffers cache asked for the string once itself, then answered
  // its second call from the stored 0.
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace gpu::client
