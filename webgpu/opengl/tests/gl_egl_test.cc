// EGL context creation, EGL error checks and adapter discovery against a scripted EGL: a getter
// whose entry points report what each test sets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "webgpu/core/instance.h"
#include "webgpu/opengl/egl_context.h"
#include "webgpu/opengl/gl_adapter.h"
#include "webgpu/opengl/gl_enums.h"

namespace webgpu {
namespace {

// Drives EGL context creation, error checks and adapter discovery without a driver. FakeGetter
// hands out stub entry points that answer from the global fake, which a test scripts before the
// call and inspects afterwards for counters, attributes and the current context. The fixtures
// assign a new FakeEgl in SetUp, so no script leaks from one test into the next. EglTest works on
// CreateEglContext directly, GlDiscoveryTest goes through DiscoverGlAdapters with registered
// getters, and the last test searches real directories.
struct FakeEgl {
  EGLint major = 1;
  EGLint minor = 5;
  EGLBoolean initialize_result = kEglTrue;
  EGLint error = 0x3000;
  EGLint config_count = 1;
  std::string extensions = "EGL_KHR_surfaceless_context EGL_EXT_create_context_robustness";
  bool create_fails = false;
  // Holds the list of the latest eglCreateContext call as key and value pairs, without the closing
  // kEglNone.
  std::vector<EGLint> context_attributes;
  int contexts_created = 0;
  int contexts_destroyed = 0;
  EGLContext current = nullptr;
  std::string renderer = "Fake renderer";
  bool no_renderer = false;
};
FakeEgl fake;
// Only its address matters: it serves as a non-null context handle that tests can recognise.
int context_token = 0;

EGLBoolean BindAPI(EGLenum) { return kEglTrue; }
// Returns success even when it reports zero configurations, as real EGL does when nothing matches,
// so the caller has to look at the count.
EGLBoolean ChooseConfig(EGLDisplay, const EGLint*, EGLConfig* config, EGLint, EGLint* count) {
  *config = &fake;
  *count = fake.config_count;
  return kEglTrue;
}
EGLContext CreateContext(EGLDisplay, EGLConfig, EGLContext, const EGLint* attributes) {
  // Recorded before the scripted failure is considered, so the attributes of a failed attempt can
  // be inspected too.
  fake.context_attributes.clear();
  for (const EGLint* a = attributes; *a != kEglNone; ++a) fake.context_attributes.push_back(*a);
  if (fake.create_fails) return nullptr;
  ++fake.contexts_created;
  return &context_token;
}
EGLSurface CreatePbufferSurface(EGLDisplay, EGLConfig, const EGLint*) { return nullptr; }
EGLBoolean DestroyContext(EGLDisplay, EGLContext) {
  ++fake.contexts_destroyed;
  return kEglTrue;
}
EGLBoolean DestroySurface(EGLDisplay, EGLSurface) { return kEglTrue; }
EGLBoolean GetConfigAttrib(EGLDisplay, EGLConfig, EGLint, EGLint*) { return kEglTrue; }
// Reports what MakeCurrent last set, so code that saves and restores the current context sees
// consistent state.
EGLContext GetCurrentContext() { return fake.current; }
EGLDisplay GetCurrentDisplay() { return nullptr; }
EGLSurface GetCurrentSurface(EGLint) { return nullptr; }
EGLDisplay GetDisplay(void*) { return &fake; }
EGLint GetError() { return fake.error; }
EGLDisplay GetPlatformDisplay(EGLenum, void*, const intptr_t*) { return &fake; }
EGLBoolean Initialize(EGLDisplay, EGLint* major, EGLint* minor) {
  *major = fake.major;
  *minor = fake.minor;
  return fake.initialize_result;
}
EGLBoolean MakeCurrent(EGLDisplay, EGLSurface, EGLSurface, EGLContext context) {
  fake.current = context;
  return kEglTrue;
}
// Gives the extension list whatever name is queried.
const char* QueryString(EGLDisplay, EGLint) { return fake.extensions.c_str(); }

// GL: just enough for adapter creation.
const uint8_t* GetString(GLenum name) {
  switch (name) {
    case gl::RENDERER: return fake.no_renderer ? nullptr : reinterpret_cast<const uint8_t*>(fake.renderer.c_str());
    case gl::VENDOR: return reinterpret_cast<const uint8_t*>("Fake vendor");
    case gl::VERSION: return reinterpret_cast<const uint8_t*>("OpenGL ES 3.1 fake");
  }
  return nullptr;
}
// Every integer query answers 0, so the extension count is 0 and the null from GetStringi is never
// needed as a name.
void GetIntegerv(GLenum, GLint* value) { *value = 0; }
const uint8_t* GetStringi(GLenum, GLuint) { return nullptr; }
// Exists for its address only. Its signature doesn't match the entry points it fills in for, so
// calling it through one of them would be undefined behaviour.
void Unused() {}

void* FakeGetter(const char* name) {
  // An EGL name outside this table yields null, while an unlisted GL name yields a filler address.
  // A new EGL procedure required by the loader therefore needs an entry here, or SetUp fails.
  static const std::pair<const char*, void*> kProcs[] = {
      {"eglBindAPI", reinterpret_cast<void*>(&BindAPI)},
      {"eglChooseConfig", reinterpret_cast<void*>(&ChooseConfig)},
      {"eglCreateContext", reinterpret_cast<void*>(&CreateContext)},
      {"eglCreatePbufferSurface", reinterpret_cast<void*>(&CreatePbufferSurface)},
      {"eglDestroyContext", reinterpret_cast<void*>(&DestroyContext)},
      {"eglDestroySurface", reinterpret_cast<void*>(&DestroySurface)},
      {"eglGetConfigAttrib", reinterpret_cast<void*>(&GetConfigAttrib)},
      {"eglGetCurrentContext", reinterpret_cast<void*>(&GetCurrentContext)},
      {"eglGetCurrentDisplay", reinterpret_cast<void*>(&GetCurrentDisplay)},
      {"eglGetCurrentSurface", reinterpret_cast<void*>(&GetCurrentSurface)},
      {"eglGetDisplay", reinterpret_cast<void*>(&GetDisplay)},
      {"eglGetError", reinterpret_cast<void*>(&GetError)},
      {"eglGetPlatformDisplay", reinterpret_cast<void*>(&GetPlatformDisplay)},
      {"eglInitialize", reinterpret_cast<void*>(&Initialize)},
      {"eglMakeCurrent", reinterpret_cast<void*>(&MakeCurrent)},
      {"eglQueryString", reinterpret_cast<void*>(&QueryString)},
      {"glGetString", reinterpret_cast<void*>(&GetString)},
      {"glGetIntegerv", reinterpret_cast<void*>(&GetIntegerv)},
      {"glGetStringi", reinterpret_cast<void*>(&GetStringi)},
  };
  for (const auto& [proc, address] : kProcs) {
    if (std::strcmp(proc, name) == 0) return address;
  }
  // Every other GL entry point exists but is never called by these tests.
  return std::strncmp(name, "gl", 2) == 0 ? reinterpret_cast<void*>(&Unused) : nullptr;
}
// A second getter, as another embedder's would be.
void* OtherGetter(const char* name) { return FakeGetter(name); }

class EglTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeEgl{};
    ASSERT_EQ(LoadEglProcTable(&FakeGetter, egl_), nullptr);
  }
  GpuErrorPtr Create(EGLenum api = kEglOpenGlEsApi, bool share = false) {
    // The previous context is released first, through the same fake, so a repeated Create also
    // raises contexts_destroyed.
    context_.reset();
    return CreateEglContext(egl_, api, &fake, share, context_);
  }
  EglProcTable egl_;
  // Declared after egl_ so that it is destroyed before it, while the procedure table still exists.
  std::unique_ptr<EglContext> context_;
};

TEST_F(EglTest, RequiresEgl15) {
  struct Case {
    EGLint major, minor;
    bool accepted;
  };
  // The version is compared as a pair: 0.9 is refused although its minor number is above 5, and
  // 2.0 is accepted although its minor number is below 5.
  for (const Case& c : {Case{1, 4, false}, Case{0, 9, false}, Case{1, 5, true}, Case{2, 0, true}}) {
    fake.major = c.major;
    fake.minor = c.minor;
    GpuErrorPtr error = Create();
    EXPECT_EQ(error == nullptr, c.accepted) << c.major << "." << c.minor;
    if (error) {
      EXPECT_EQ(error->kind, GpuErrorKind::Validation);
      EXPECT_EQ(error->message, "EGL 1.5 or later is required, got " + std::to_string(c.major) + "." +
                                    std::to_string(c.minor) + ".");
    }
  }
}

TEST_F(EglTest, RobustnessIsMandatory) {
  // The share-group extension is present and robustness isn't, so both rounds must fail with the
  // robustness text, with sharing requested or not.
  fake.extensions = "EGL_KHR_surfaceless_context EGL_VANTE_display_texture_share_group";
  for (bool share : {false, true}) {
    GpuErrorPtr error = Create(kEglOpenGlEsApi, share);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, GpuErrorKind::Internal);
    EXPECT_EQ(error->message, kEglNoRobustnessText);
  }
  // The refusal comes before eglCreateContext, so there is no half-made context to clean up.
  EXPECT_EQ(fake.contexts_created, 0);
  EXPECT_EQ(context_, nullptr);
}

TEST_F(EglTest, ContextAttributesAndTextureSharing) {
  ASSERT_EQ(Create(kEglOpenGlEsApi), nullptr);
  EXPECT_EQ(fake.context_attributes,
            (std::vector<EGLint>{kEglContextMajorVersion, 3, kEglContextMinorVersion, 1,
                                 kEglContextOpenGlRobustAccess, 1}));
  ASSERT_EQ(Create(kEglOpenGlApi), nullptr);
  // Positions 1 and 3 are the values after the major and minor keys: desktop asks for 4.4 where ES
  // asked for 3.1.
  EXPECT_EQ(fake.context_attributes[1], 4);
  EXPECT_EQ(fake.context_attributes[3], 4);
  EXPECT_EQ(fake.current, nullptr) << "no context is current after creation";

  // Sharing needs the share-group extension even though robustness is there.
  GpuErrorPtr error = Create(kEglOpenGlEsApi, true);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, kEglNoShareGroupText);
  // The leading space matters, because the extension string is a list separated by spaces.
  fake.extensions += " EGL_VANTE_display_texture_share_group";
  ASSERT_EQ(Create(kEglOpenGlEsApi, true), nullptr);
  // The sharing pair is appended last, so the final element is its value and the one before it the
  // key.
  EXPECT_EQ(fake.context_attributes.back(), 1);
  EXPECT_EQ(fake.context_attributes[fake.context_attributes.size() - 2], kEglDisplayTextureShareGroup);
}

TEST_F(EglTest, NoMatchingConfiguration) {
  // eglChooseConfig itself still succeeds; the zero count alone has to be treated as the failure.
  fake.config_count = 0;
  GpuErrorPtr error = Create();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Validation);
  EXPECT_EQ(error->message, kEglNoConfigText);
}

TEST_F(EglTest, ErrorCodesChooseTheKind) {
  struct Case {
    EGLint code;
    GpuErrorKind kind;
    const char* name;
  };
  const Case cases[] = {
      {0x3003, GpuErrorKind::OutOfMemory, "EGL_BAD_ALLOC"},
      {0x300E, GpuErrorKind::DeviceLost, "EGL_CONTEXT_LOST"},
      {0x3009, GpuErrorKind::Internal, "EGL_BAD_MATCH"},
      {0x3001, GpuErrorKind::Internal, "EGL_NOT_INITIALIZED"},
      {0x1234, GpuErrorKind::Internal, kEglUnknownErrorText},
  };
  for (const Case& c : cases) {
    // CheckEglResult gets only the boolean result, so the code in its message has to come from
    // eglGetError, which this scripts. An unlisted code such as 0x1234 still gives an Internal
    // error with a generic text.
    fake.error = c.code;
    GpuErrorPtr error = CheckEglResult(egl_, kEglFalse, "eglBindAPI");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind, c.kind) << c.name;
    EXPECT_EQ(error->message, std::string("eglBindAPI failed with ") + c.name);
  }
  EXPECT_EQ(CheckEglResult(egl_, kEglTrue, "eglBindAPI"), nullptr);
  // Only EGL_TRUE is success.
  EXPECT_NE(CheckEglResult(egl_, 2, "eglBindAPI"), nullptr);

  // Through creation: a failed eglInitialize and a context that could not be made.
  fake.error = 0x3003;
  // The same mapping has to hold inside creation, where the message names the call that failed.
  fake.initialize_result = kEglFalse;
  GpuErrorPtr error = Create();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::OutOfMemory);
  EXPECT_EQ(error->message, "eglInitialize failed with EGL_BAD_ALLOC");
  // eglInitialize must succeed again, or creation would stop there and never reach the scripted
  // eglCreateContext failure.
  fake.initialize_result = kEglTrue;
  fake.create_fails = true;
  fake.error = 0x300E;
  error = Create();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::DeviceLost);
  EXPECT_EQ(error->message, "eglCreateContext failed with EGL_CONTEXT_LOST");
}

TEST_F(EglTest, MissingProcedureIsNamed) {
  // Starts non-null so that the last check proves the failed lookup wrote null and didn't merely
  // leave the slot alone.
  void* slot = reinterpret_cast<void*>(1);
  GpuErrorPtr error = GetEglProc(&FakeGetter, &slot, "eglNoSuchEntry");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->kind, GpuErrorKind::Internal);
  EXPECT_EQ(error->message, "Couldn't load GL proc: eglNoSuchEntry");
  EXPECT_EQ(slot, nullptr);
}

TEST_F(EglTest, ContextReleasesItselfThroughItsOwnProcedures) {
  ASSERT_EQ(Create(), nullptr);
  ASSERT_EQ(context_->MakeCurrent(), nullptr);
  EXPECT_EQ(fake.current, &context_token);
  // Destroying the object has to release the context when it is current and then destroy it
  // exactly once.
  context_.reset();
  EXPECT_EQ(fake.current, nullptr);
  EXPECT_EQ(fake.contexts_destroyed, 1);
}

class GlDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeEgl{};
    instance_ = GpuRef<GpuInstance>::Adopt(new GpuInstance());
    // Gets a raw pointer to the instance, so it must not outlive instance_. TearDown resets it
    // explicitly.
    connection_ = std::make_unique<GlBackendConnection>(instance_.get(), WGPUBackendType_OpenGLES);
    RegisterEmbedderGlGetter(&FakeGetter, &fake);
    // Registered as well, so that a request with this display passes the registration check and
    // reaches the check for a display mismatch.
    RegisterEmbedderGlGetter(&FakeGetter, &other_display_);
  }
  void TearDown() override {
    // The registrations live outside the fixture, so they are undone here to keep later tests from
    // finding pointers to a dead other_display_.
    UnregisterEmbedderGlGetter(&FakeGetter, &fake);
    UnregisterEmbedderGlGetter(&FakeGetter, &other_display_);
    connection_.reset();
  }
  std::vector<GpuRef<GpuPhysicalDevice>> Discover(GlProcGetter getter, EGLDisplay display, bool compatibility = true,
                                                  bool fallback = false) {
    // Chained into the options by address and alive only until this function returns, so discovery
    // has to finish reading it during the call.
    GlAdapterDiscoveryOptions record{{nullptr, static_cast<WGPUSType>(kGpuSTypeGlAdapterDiscoveryOptions)}, getter,
                                     display};
    WGPURequestAdapterOptions options{};
    options.nextInChain = &record.chain;
    options.compatibilityMode = compatibility;
    options.forceFallbackAdapter = fallback;
    return DiscoverGlAdapters(*connection_, options);
  }
  // Logged texts are the formatted messages: the message, then its backtrace.
  size_t Logged(const std::string& message) const {
    size_t count = 0;
    // The added newline makes the whole first line match, so a longer message that merely begins
    // with the same words isn't counted.
    for (const std::string& text : instance_->logged_errors()) count += text.rfind(message + "\n", 0) == 0;
    return count;
  }
  GpuRef<GpuInstance> instance_;
  std::unique_ptr<GlBackendConnection> connection_;
  int other_display_ = 0;
};

TEST_F(GlDiscoveryTest, OnlyCompatibilityRequestsWithoutFallback) {
  // The first request asks for a fallback adapter, the second leaves out compatibility mode. Both
  // are turned down before a context is created, as the zero count shows.
  EXPECT_TRUE(Discover(&FakeGetter, &fake, true, true).empty());
  EXPECT_TRUE(Discover(&FakeGetter, &fake, false, false).empty());
  EXPECT_EQ(fake.contexts_created, 0);
  ASSERT_EQ(Discover(&FakeGetter, &fake).size(), 1u);
}

TEST_F(GlDiscoveryTest, OneAdapterPerGetterAndDisplay) {
  auto first = Discover(&FakeGetter, &fake);
  auto second = Discover(&FakeGetter, &fake);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  // The same object comes back and one context was made, so the connection keeps its adapter and
  // doesn't build an equal one.
  EXPECT_EQ(first[0].get(), second[0].get());
  EXPECT_EQ(fake.contexts_created, 1);
  const size_t logged = instance_->logged_errors().size();
  // The connection already has an adapter for the first display, so another display gets none.
  // Three refusals add one log entry, and the existing adapter stays in place.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Discover(&FakeGetter, &other_display_).empty());
  EXPECT_EQ(instance_->logged_errors().size(), logged + 1) << "the mismatch is logged once";
  EXPECT_EQ(Logged(kGlDisplayMismatchText), 1u);
  EXPECT_EQ(connection_->adapter(), first[0].get());
}

TEST_F(GlDiscoveryTest, FailedCreationIsRetried) {
  fake.extensions = "EGL_KHR_surfaceless_context";
  EXPECT_TRUE(Discover(&FakeGetter, &fake).empty());
  EXPECT_EQ(connection_->adapter(), nullptr);
  // A failed attempt leaves no adapter and isn't remembered, so the same getter and display
  // succeed once the extension appears.
  fake.extensions += " EGL_EXT_create_context_robustness";
  EXPECT_EQ(Discover(&FakeGetter, &fake).size(), 1u);
}

TEST_F(GlDiscoveryTest, MissingRendererStringFailsCreation) {
  fake.no_renderer = true;
  EXPECT_TRUE(Discover(&FakeGetter, &fake).empty());
  // Discovery returns only a list of adapters, so the reason for an empty one has to be read from
  // the instance's log.
  EXPECT_EQ(Logged("The GL context reports no GL_RENDERER"), 1u);
}

TEST_F(GlDiscoveryTest, GetterTheEmbedderDidNotRegisterIsRefused) {
  EXPECT_TRUE(Discover(&OtherGetter, &fake).empty());
  EXPECT_EQ(fake.contexts_created, 0);
  EXPECT_EQ(Logged(kUnregisteredGetterText), 1u);
}

TEST(GlLibrarySearchTest, OnlyTrustedFilesAreOpened) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("gl_library_" + std::to_string(getpid()));
  const fs::path planted = root / "planted";
  const fs::path trusted = root / "trusted";
  fs::create_directories(planted);
  fs::create_directories(trusted);
  // The files aren't loadable, which is enough here: the search returns a path and the test looks
  // only at which one.
  for (const fs::path& dir : {planted, trusted}) std::ofstream(dir / kEglLibraryName) << "not a library";
  fs::permissions(planted / kEglLibraryName, fs::perms::all);  // anyone may write it
  // Only the owner may write this copy. Both modes are set explicitly, because the umask would
  // otherwise decide them.
  fs::permissions(trusted / kEglLibraryName, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  auto instance_with = [](std::vector<std::string> paths) {
    auto instance = GpuRef<GpuInstance>::Adopt(new GpuInstance());
    // raw points into the strings of paths, so paths must stay unchanged until
    // InitializeGpuInstance has read the descriptor.
    std::vector<const char*> raw;
    for (const std::string& path : paths) raw.push_back(path.c_str());
    WGPUInstanceRuntimeOptions runtime{{nullptr, WGPUSType_InstanceRuntimeOptions}, static_cast<uint32_t>(raw.size()),
                                       raw.data(), nullptr};
    WGPUInstanceDescriptor descriptor{&runtime.chain};
    EXPECT_EQ(InitializeGpuInstance(*instance, &descriptor), nullptr);
    return instance;
  };
  // The writable copy comes first in the search order, so this result shows that it is passed over
  // and the search goes on to the next directory.
  EXPECT_EQ(FindTrustedEglLibrary(instance_with({planted.string(), trusted.string()}).get()),
            (trusted / kEglLibraryName).string());
  // A planted copy alone never wins: the system's own library, or nothing.
  const std::string found = FindTrustedEglLibrary(instance_with({planted.string()}).get());
  // Which system library turns up depends on the machine, so the test only demands an absolute
  // path or nothing, and the same answer as without an instance.
  EXPECT_NE(found, (planted / kEglLibraryName).string());
  EXPECT_TRUE(found.empty() || found.front() == '/');
  EXPECT_EQ(found, FindTrustedEglLibrary(nullptr));
  fs::remove_all(root);
}

}  // namespace
}  // namespace webgpu
