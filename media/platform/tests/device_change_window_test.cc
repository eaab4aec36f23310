// The device-change window over a real inotify on a test directory laid out like /dev.
#include "media/platform/device_change_window.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/files/scoped_temp_dir.h"
#include "media/tests/ffmpeg_test_util.h"

namespace media {
namespace {

namespace fs = std::filesystem;
using platform::DeviceInterfaceNotice;

struct Change {
  uint32_t event;
  bool audio;
  std::string path;
  bool operator==(const Change&) const = default;
};

class DeviceRoot {
 public:
  DeviceRoot() {
    EXPECT_TRUE(dir_.CreateUniqueTempDir());
    fs::create_directory(root() / "snd");
  }
  fs::path root() const { return fs::path(dir_.GetPath().value()); }
  void Create(const std::string& name) { std::ofstream(root() / name) << ""; }
  void Remove(const std::string& name) { fs::remove(root() / name); }

 private:
  base::ScopedTempDir dir_;
};

// The kernel's watches on an inotify descriptor, as /proc lists them.
int KernelWatches(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  int watches = 0;
  for (std::string line; std::getline(info, line);)
    if (line.rfind("inotify wd:", 0) == 0) ++watches;
  return watches;
}

TEST(DeviceChangeWindowTest, ArrivalsAndRemovalsOfWatchedClasses) {
  for (bool audio_system_available : {false, true}) {
    SCOPED_TRACE(audio_system_available ? "audio system available" : "no audio system");
    DeviceRoot devices;
    platform::DeviceNotificationHub hub(devices.root().string());
    std::mutex lock;
    std::vector<Change> changes;
    DeviceChangeWindow window(
        hub,
        [&](uint32_t event, const DeviceInterfaceNotice& notice) -> intptr_t {
          std::lock_guard<std::mutex> hold(lock);
          changes.push_back({event, DeviceTypeOfClass(notice.class_id) == 0u, notice.path});
          return 1;
        },
        audio_system_available);
    ASSERT_EQ(window.handles().size(), 2u);
    EXPECT_EQ(window.handles()[0] != 0, !audio_system_available);
    EXPECT_NE(window.handles()[1], 0u);
    EXPECT_EQ(hub.watch_count(), audio_system_available ? 1u : 2u);

    // Nodes of other kinds in the same directories are not devices of a class.
    for (const char* name : {"video7", "snd/controlC7", "videoX", "snd/pcmC7D0p"}) devices.Create(name);
    for (const char* name : {"video7", "snd/controlC7", "videoX", "snd/pcmC7D0p"}) devices.Remove(name);
    const uint64_t events = audio_system_available ? 4 : 8;
    ASSERT_TRUE(hub.WaitForHandledEvents(events, 10000));

    const std::string video = (devices.root() / "video7").string();
    const std::string audio = (devices.root() / "snd" / "controlC7").string();
    std::vector<Change> expected = {{platform::kDeviceArrival, false, video},
                                    {platform::kDeviceRemoveComplete, false, video}};
    if (!audio_system_available) {
      expected = {{platform::kDeviceArrival, false, video},
                  {platform::kDeviceArrival, true, audio},
                  {platform::kDeviceRemoveComplete, false, video},
                  {platform::kDeviceRemoveComplete, true, audio}};
    }
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(changes, expected);
  }
}

TEST(DeviceChangeWindowTest, ChangesBeforeTheObserverIsSetAreDropped) {
  DeviceRoot devices;
  platform::DeviceNotificationHub hub(devices.root().string());
  platform::DeviceNotificationTarget target;
  platform::DeviceInterfaceFilter filter;
  filter.class_id = platform::kVideoCaptureDeviceInterfaceClass;
  const platform::DeviceNotificationHandle handle = hub.Register(&target, filter);
  ASSERT_NE(handle, 0u);

  devices.Create("video3");
  ASSERT_TRUE(hub.WaitForHandledEvents(1, 10000));
  EXPECT_EQ(target.dropped_count(), 1);

  std::vector<uint32_t> events;
  target.SetObserver([&](uint32_t message, uint32_t event, const DeviceInterfaceNotice&) {
    EXPECT_EQ(message, platform::kDeviceChangeMessage);
    events.push_back(event);
  });
  devices.Remove("video3");
  ASSERT_TRUE(hub.WaitForHandledEvents(2, 10000));
  EXPECT_EQ(events, std::vector<uint32_t>{platform::kDeviceRemoveComplete});
  EXPECT_TRUE(hub.Unregister(handle));
  EXPECT_FALSE(hub.Unregister(handle));
}

TEST(DeviceChangeWindowTest, DestructionRemovesExactlyItsOwnWatches) {
  DeviceRoot devices;
  platform::DeviceNotificationHub hub(devices.root().string());
  ASSERT_GE(hub.inotify_fd(), 0);
  // Another listener of video devices shares the directory's watch with the window.
  platform::DeviceNotificationTarget other;
  platform::DeviceInterfaceFilter filter;
  filter.class_id = platform::kVideoCaptureDeviceInterfaceClass;
  ASSERT_NE(hub.Register(&other, filter), 0u);
  EXPECT_EQ(KernelWatches(hub.inotify_fd()), 1);
  {
    DeviceChangeWindow window(hub, [](uint32_t, const DeviceInterfaceNotice&) -> intptr_t { return 0; }, false);
    EXPECT_EQ(KernelWatches(hub.inotify_fd()), 2);
  }
  EXPECT_EQ(KernelWatches(hub.inotify_fd()), 1);
  EXPECT_EQ(hub.watch_count(), 1u);
}

// A machine without a sound card has no sound folder when the window registers: the class is
// watched from the nearest folder above it that exists, and a card plugged in later is seen,
// also when its folder goes and comes again.
TEST(DeviceChangeWindowTest, AClassWhoseFolderIsMissingIsWatchedUntilItAppears) {
  DeviceRoot devices;
  fs::remove(devices.root() / "snd");
  // The device root itself is missing too: two levels to wait through.
  const fs::path root = devices.root() / "dev";
  platform::DeviceNotificationHub hub(root.string());
  std::mutex lock;
  std::vector<Change> changes;
  DeviceChangeWindow window(
      hub,
      [&](uint32_t event, const DeviceInterfaceNotice& notice) -> intptr_t {
        std::lock_guard<std::mutex> hold(lock);
        changes.push_back({event, DeviceTypeOfClass(notice.class_id) == 0u, notice.path});
        return 1;
      },
      false);
  EXPECT_NE(window.handles()[0], 0u);
  EXPECT_NE(window.handles()[1], 0u);
  EXPECT_FALSE(hub.WatchesClassDirectory(platform::kAudioDeviceInterfaceClass));
  EXPECT_EQ(KernelWatches(hub.inotify_fd()), 1) << "both classes wait on the one folder that exists";

  const auto changes_now = [&] {
    std::lock_guard<std::mutex> hold(lock);
    return changes;
  };
  const auto wait_for = [&](size_t count) {
    for (int i = 0; i < 1000 && changes_now().size() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return changes_now().size() >= count;
  };
  fs::create_directory(root);
  fs::create_directory(root / "snd");
  // The card's node may come before the folder's watch is set; it arrives either way, once.
  std::ofstream(root / "snd" / "controlC0") << "";
  std::ofstream(root / "video0") << "";
  ASSERT_TRUE(wait_for(2));
  EXPECT_TRUE(hub.WatchesClassDirectory(platform::kAudioDeviceInterfaceClass));
  EXPECT_TRUE(hub.WatchesClassDirectory(platform::kVideoCaptureDeviceInterfaceClass));
  const std::string card = (root / "snd" / "controlC0").string();
  const std::string camera = (root / "video0").string();
  {
    std::vector<Change> seen = changes_now();
    std::sort(seen.begin(), seen.end(), [](const Change& a, const Change& b) { return a.path < b.path; });
    EXPECT_EQ(seen, (std::vector<Change>{{platform::kDeviceArrival, true, card},
                                         {platform::kDeviceArrival, false, camera}}));
  }

  // The card goes with its folder, and comes back.
  fs::remove_all(root / "snd");
  ASSERT_TRUE(wait_for(3));
  for (int i = 0; i < 1000 && hub.WatchesClassDirectory(platform::kAudioDeviceInterfaceClass); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(hub.WatchesClassDirectory(platform::kAudioDeviceInterfaceClass));
  fs::create_directory(root / "snd");
  std::ofstream(root / "snd" / "controlC1") << "";
  ASSERT_TRUE(wait_for(4));
  const std::vector<Change> all = changes_now();
  EXPECT_EQ(all[2], (Change{platform::kDeviceRemoveComplete, true, card}));
  EXPECT_EQ(all[3], (Change{platform::kDeviceArrival, true, (root / "snd" / "controlC1").string()}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(changes_now().size(), 4u) << "each node once";
}

TEST(DeviceChangeWindowTest, RefusedRegistrationsLeaveTheirSlotEmpty) {
  DeviceRoot devices;
  platform::DeviceNotificationHub hub(devices.root().string());
  DeviceChangeWindow window(hub, [](uint32_t, const DeviceInterfaceNotice&) -> intptr_t { return 0; }, false);
  EXPECT_NE(window.handles()[0], 0u);
  EXPECT_NE(window.handles()[1], 0u);

  platform::DeviceNotificationTarget target;
  platform::DeviceInterfaceFilter unknown;  // a class no device node belongs to
  EXPECT_EQ(hub.Register(&target, unknown), 0u);
  EXPECT_EQ(DeviceTypeOfClass(unknown.class_id), std::nullopt);
  platform::DeviceInterfaceFilter wrong_size;
  wrong_size.class_id = platform::kVideoCaptureDeviceInterfaceClass;
  wrong_size.size = 28;
  EXPECT_EQ(hub.Register(&target, wrong_size), 0u);
  // Messages other than device changes are not the handler's.
  EXPECT_EQ(window.Procedure(0x10, platform::kDeviceArrival, {}), 0);
}

// The availability a child process caches when its sound-card enumeration lists `cards`, and what
// the device-change window of that child registers. The child's exit code: 0 available and the
// audio class left to the audio layer, 1 unavailable and both classes registered, 2 the window
// disagreed with the answer, 3 the cached and uncached answers differ.
int AudioSystemOfAChildWithCards(std::vector<int> cards) {
  const pid_t child = fork();
  if (child == 0) {
    platform::SetSoundCardEnumerator([cards] { return cards; });
    const bool available = platform::AudioSystemAvailable();
    if (available != platform::QueryAudioSystemAvailable()) _exit(3);
    DeviceRoot devices;
    platform::DeviceNotificationHub hub(devices.root().string());
    DeviceChangeWindow window(hub, [](uint32_t, const DeviceInterfaceNotice&) -> intptr_t { return 0; });
    if ((window.handles()[0] == 0) != available || window.handles()[1] == 0) _exit(2);
    _exit(available ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(AudioSystemTest, TheCachedAnswerFollowsTheEnumerationAndSteersTheWindow) {
  struct Case {
    std::vector<int> cards;
    int expected;
  };
  for (const Case& c : {Case{{0}, 0}, Case{{3, 7}, 0}, Case{{}, 1}}) {
    SCOPED_TRACE(::testing::PrintToString(c.cards));
    EXPECT_EQ(AudioSystemOfAChildWithCards(c.cards), c.expected);
  }
  // An empty enumerator gives the question back to ALSA.
  platform::SetSoundCardEnumerator([] { return std::vector<int>{1}; });
  EXPECT_TRUE(platform::QueryAudioSystemAvailable());
  platform::SetSoundCardEnumerator({});
  EXPECT_EQ(platform::QueryAudioSystemAvailable(), testing::Capture("aplay -l 2>&1").find("card ") != std::string::npos);
}

TEST(AudioSystemTest, AgreesWithAplay) {
  const std::string cards = testing::Capture("aplay -l 2>&1");
  ASSERT_FALSE(cards.empty());
  const bool aplay_has_card = cards.find("card ") != std::string::npos;
  EXPECT_EQ(platform::QueryAudioSystemAvailable(), aplay_has_card) << cards;
  EXPECT_EQ(platform::AudioSystemAvailable(), aplay_has_card);
}

}  // namespace
}  // namespace media
