// The platform's libraries and start, and the helpers over the in-memory graphics device.
#include "media/platform/media_platform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/logging.h"
#include "base/native_library.h"

namespace media {
namespace {

// Collects messages of severity LOG_ERROR and above while it lives, so a test can count them. The
// handler captures `this`, so the destructor has to unregister it before `messages` goes away. It
// sets the handler to null instead of restoring an earlier one, so two of these must not overlap.
class ErrorLog {
 public:
  ErrorLog() {
    base::SetLogMessageHandler([this](base::LogSeverity severity, const char*, int, std::string_view message) {
      if (severity >= base::LOG_ERROR) messages.emplace_back(message);
      return true;
    });
  }
  ~ErrorLog() { base::SetLogMessageHandler(nullptr); }
  std::vector<std::string> messages;
};

// Compares both the given path and its resolved form, since a library opened through a symbolic
// link may be listed under its target. `canonical` throws for a path that does not exist, so this
// is asked about installed libraries, not the missing one.
bool IsLoaded(const std::string& path) {
  const std::string real = std::filesystem::canonical(path).string();
  for (const std::string& loaded : base::LoadedLibraryPaths())
    if (loaded == path || loaded == real) return true;
  return false;
}

TEST(MediaPlatformLoaderTest, AMissingLibraryStopsThePreload) {
  const std::string second = MediaPlatformLibraryPaths()[1];
  // Without this precondition, the check at the end of each case could not tell a library loaded
  // by this preload from one the process already had.
  ASSERT_FALSE(IsLoaded(second)) << "this test needs the second library unloaded";
  struct Case {
    std::string first;
  } cases[] = {{"/nonexistent/libavcodec.so.59"}, {"libavcodec.so.59"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    ErrorLog log;
    int starts = 0;
    // The start function would succeed and count itself if called, so a count of 0 shows that the
    // failed preload kept it from running.
    MediaPlatformInstance loader({c.first, second}, [&] { return ++starts, 0; }, nullptr);
    EXPECT_FALSE(loader.PreloadLibraries());
    EXPECT_FALSE(loader.Start());
    EXPECT_EQ(starts, 0);
    // Both calls above need the preload, yet there is one message: the second call reuses the
    // stored failure without logging again.
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_NE(log.messages[0].find(kMediaPlatformUnavailable), std::string::npos);
    EXPECT_NE(log.messages[0].find(c.first + ": "), std::string::npos) << log.messages[0];
    EXPECT_TRUE(loader.loaded_libraries().empty());
    EXPECT_FALSE(IsLoaded(second));
  }
}

TEST(MediaPlatformLoaderTest, OnlyAnExactZeroStarts) {
  for (int32_t result : {0, 1, kMediaPlatformStartFailed}) {
    SCOPED_TRACE(result);
    ErrorLog log;
    // Declared outside the inner block because the shutdown runs in the loader's destructor and
    // its effect is read afterwards.
    bool shut_down = false;
    {
      MediaPlatformInstance loader(MediaPlatformLibraryPaths(), [&] { return result; }, [&] { shut_down = true; });
      EXPECT_EQ(loader.Start(), result == 0);
      EXPECT_EQ(loader.Start(), result == 0);  // never retried
      EXPECT_EQ(loader.start_count(), 1);
      EXPECT_EQ(loader.loaded_libraries(), MediaPlatformLibraryPaths());
    }
    EXPECT_EQ(shut_down, result == 0);
    // Start was called twice, so a single message for 1 and for the failure code also shows that a
    // refused start is logged once.
    EXPECT_EQ(log.messages.size(), result == 0 ? 0u : 1u);
  }
}

TEST(MediaPlatformLoaderTest, TwoThreadsStartThePlatformOnce) {
  // The start succeeds with a null shutdown, so teardown has to pass over an empty function;
  // calling one would throw.
  MediaPlatformInstance loader(MediaPlatformLibraryPaths(), [] { return 0; }, nullptr);
  bool answers[2] = {};
  std::thread first([&] { answers[0] = loader.Start(); });
  std::thread second([&] { answers[1] = loader.Start(); });
  first.join();
  second.join();
  EXPECT_TRUE(answers[0] && answers[1]);
  EXPECT_EQ(loader.start_count(), 1);

  // The process's own platform starts over FFmpeg's libraries.
  std::thread third([&] { answers[0] = StartMediaPlatform(); });
  answers[1] = StartMediaPlatform();
  third.join();
  EXPECT_TRUE(answers[0] && answers[1]);
  EXPECT_TRUE(PreloadMediaPlatformLibraries());
  EXPECT_TRUE(LoadMediaPlatformLibraries());
}

TEST(GraphicsDeviceTest, EnsureGraphicsDevice) {
  constexpr int32_t kRemoved = static_cast<int32_t>(0x887A0006);
  constexpr int32_t kRecreationFails = static_cast<int32_t>(0x8007000E);
  struct Case {
    const char* name;
    bool has_device;
    bool removed;
    int32_t recreation;
    int32_t result;
    bool handed_out;
    int recreations;
  } cases[] = {
      {"healthy", true, false, 0, 0, true, 0},
      {"removed", true, true, 0, kRemoved, true, 1},
      {"removed, re-creation fails", true, true, kRecreationFails, kRemoved, false, 0},
      {"none", false, false, 0, kMediaPlatformUnexpected, true, 1},
      {"none, re-creation fails", false, false, kRecreationFails, kMediaPlatformUnexpected, false, 0},
  };
  // The answer describes the device as it was found, not how the re-creation went: the removed
  // rows give kRemoved whether or not a new device could be made.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorLog log;
    platform::GraphicsDeviceManager manager;
    if (c.has_device) {
      ASSERT_EQ(manager.RecreateDevice(), 0);
    }
    std::shared_ptr<platform::GraphicsDevice> before = manager.CurrentDevice();
    if (c.removed) before->Remove(kRemoved);
    manager.FailRecreation(c.recreation);
    // Taken after the setup, whose own RecreateDevice may already have counted. The difference
    // covers EnsureGraphicsDevice alone, and a failed re-creation adds nothing to it.
    const int before_recreations = manager.recreation_count();
    // Starting from an unrelated device lets the failure rows tell a cleared `out` from one left
    // untouched.
    auto out = std::make_shared<platform::GraphicsDevice>();  // what the caller held
    EXPECT_EQ(EnsureGraphicsDevice(manager, &out), c.result);
    EXPECT_EQ(manager.recreation_count() - before_recreations, c.recreations);
    if (c.handed_out) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(out, manager.CurrentDevice());
      EXPECT_EQ(out->GetDeviceRemovedReason(), 0);
    } else {
      EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(log.messages.size(), c.recreation ? 1u : 0u);
  }
}

TEST(GraphicsDeviceTest, DebugNameIsStoredWithoutItsTerminator) {
  platform::GraphicsDeviceChild texture;
  EXPECT_EQ(SetGraphicsObjectDebugName(texture, "frame pool"), 0);
  const std::vector<uint8_t> stored = texture.PrivateData(kGraphicsDebugObjectNameKey);
  // Building the string from the iterator pair keeps a trailing zero byte, so a stored terminator
  // would make 11 bytes and fail against the 10 of the name.
  EXPECT_EQ(std::string(stored.begin(), stored.end()), "frame pool");
}

TEST(VideoSubtypeTest, CodecsAndDolbyVisionProfiles) {
  const platform::Guid zero{};
  EXPECT_EQ(VideoCodecToPlatformSubtype(0, 0), zero);
  EXPECT_EQ(VideoCodecToPlatformSubtype(11, 0), zero);
  EXPECT_EQ(VideoCodecToPlatformSubtype(5, 0), zero);  // Theora
  EXPECT_EQ(platform::GuidToString(VideoCodecToPlatformSubtype(1, 0)), "{34363248-0000-0010-8000-00AA00389B71}");
  EXPECT_EQ(platform::GuidToString(VideoCodecToPlatformSubtype(7, 12)), "{30395056-0000-0010-8000-00AA00389B71}");
  // For codec 9 the profile decides: 19 and 28 share the subtype of codec 1, while 20 has its own
  // and seeds the list below.
  EXPECT_EQ(VideoCodecToPlatformSubtype(9, 19), VideoCodecToPlatformSubtype(1, 0));
  EXPECT_EQ(VideoCodecToPlatformSubtype(9, 28), VideoCodecToPlatformSubtype(1, 0));
  // Every codec with a subtype has one of its own; Dolby Vision's other profiles too.
  std::vector<platform::Guid> seen = {VideoCodecToPlatformSubtype(9, 20)};
  // Leaves out 0, 5 and 11, which have no subtype, and 9, which is already in the list. Each new
  // subtype is compared with those before it, so all nine are checked pairwise.
  for (int codec : {1, 2, 3, 4, 6, 7, 8, 10}) {
    const platform::Guid subtype = VideoCodecToPlatformSubtype(codec, 0);
    EXPECT_FALSE(subtype.IsZero()) << codec;
    for (const platform::Guid& other : seen) EXPECT_NE(subtype, other) << codec;
    seen.push_back(subtype);
  }
}

}  // namespace
}  // namespace media
