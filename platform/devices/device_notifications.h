// Device arrivals and removals of the machine, delivered to targets that registered for a device
// interface class. Linux form: one inotify descriptor watched on a thread of its own; audio cards
// appear as ALSA control nodes (controlC<n>) under <device root>/snd and video-capture devices as
// video<n> nodes under the device root itself.
#ifndef BRONTILE_PLATFORM_DEVICES_DEVICE_NOTIFICATIONS_H_
#define BRONTILE_PLATFORM_DEVICES_DEVICE_NOTIFICATIONS_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// A device-interface class identifier, compared bytewise.
using DeviceInterfaceClass = std::array<uint8_t, 16>;

// The two classes the media stack listens for: audio devices and video-capture devices.
extern const DeviceInterfaceClass kAudioDeviceInterfaceClass;
extern const DeviceInterfaceClass kVideoCaptureDeviceInterfaceClass;

// The change-message codes a target receives.
inline constexpr uint32_t kDeviceChangeMessage = 0x219;
inline constexpr uint32_t kDeviceArrival = 0x8000;
inline constexpr uint32_t kDeviceRemoveComplete = 0x8004;
inline constexpr uint32_t kDeviceTypeInterface = 5;

// What a registration asks for: {size 32, device type 5, class}.
struct DeviceInterfaceFilter {
  uint32_t size = 32;
  uint32_t device_type = kDeviceTypeInterface;
  uint32_t reserved = 0;
  DeviceInterfaceClass class_id{};
};

// The data of one change: the class it belongs to and the device node's path.
struct DeviceInterfaceNotice {
  uint32_t device_type = kDeviceTypeInterface;
  DeviceInterfaceClass class_id{};
  std::string path;
};

// The hidden window a registration delivers to. Until an observer is set, changes go to the
// default handling, which drops them. The observer runs on the notification thread.
class DeviceNotificationTarget {
 public:
  using Observer = std::function<void(uint32_t message, uint32_t event, const DeviceInterfaceNotice&)>;
  void SetObserver(Observer observer);
  // Delivers one message; false when no observer took it.
  bool Deliver(uint32_t message, uint32_t event, const DeviceInterfaceNotice& notice);
  int dropped_count() const;

 private:
  mutable std::mutex lock_;
  Observer observer_;  // guarded by lock_
  int dropped_ = 0;    // guarded by lock_
};

using DeviceNotificationHandle = uint64_t;  // 0: no registration

class DeviceNotificationHub {
 public:
  // Watches under `device_root` ("/dev" for the machine's devices).
  explicit DeviceNotificationHub(std::string device_root = "/dev");
  ~DeviceNotificationHub();
  DeviceNotificationHub(const DeviceNotificationHub&) = delete;
  DeviceNotificationHub& operator=(const DeviceNotificationHub&) = delete;

  // The hub of the machine's own devices, made on first use.
  static DeviceNotificationHub& ForMachine();

  // Registers `target` for the filter's class; 0 when the filter is not a device-interface filter,
  // names a class we do not watch, or neither the class's directory nor any folder above it can be
  // watched. A class whose directory is missing (no sound card yet) is watched from its nearest
  // existing parent until the directory appears; the nodes it holds by then arrive at once. The
  // target must outlive its registration.
  DeviceNotificationHandle Register(DeviceNotificationTarget* target, const DeviceInterfaceFilter& filter);
  // False for a handle that is not registered.
  bool Unregister(DeviceNotificationHandle handle);

  // Directories watched now (one per directory that a class with a registration watches).
  size_t watch_count() const;
  // Whether a class's own directory is watched (false while it waits for the directory).
  bool WatchesClassDirectory(const DeviceInterfaceClass& class_id) const;
  // inotify events the thread has handled since the hub was made.
  uint64_t handled_event_count() const;
  // Waits until the thread has handled at least `count` events; false after `timeout_ms`.
  bool WaitForHandledEvents(uint64_t count, int timeout_ms) const;
  // The inotify descriptor (its /proc fdinfo lists the kernel's watches); -1 when it failed.
  int inotify_fd() const { return inotify_fd_; }

 private:
  struct Registration {
    DeviceNotificationTarget* target;
    DeviceInterfaceClass class_id;
  };
  // One kernel watch of a directory, shared by the classes that watch it.
  struct Watch {
    std::string directory;
    int users = 0;
  };
  // A class with registrations: the watch of its directory, or while that directory is missing,
  // of its nearest existing parent (pending).
  struct ClassWatch {
    std::string directory;
    std::string prefix;
    int watch = -1;
    bool pending = false;
    int users = 0;
    // Nodes found in the directory when its watch was set: their own creation may still be in
    // the queue, and is not delivered again.
    std::set<std::string> scanned;
  };
  struct Delivery {
    uint32_t event;
    DeviceInterfaceNotice notice;
  };
  void Run();
  void Dispatch(int watch, uint32_t mask, const std::string& name);
  int AddWatchLocked(const std::string& directory);
  void ReleaseWatchLocked(int watch);
  // Watches the class's directory, else its nearest existing parent; false when nothing can be
  // watched. When the directory itself is now watched, the nodes already in it are added to
  // `arrivals`.
  bool ResolveClassLocked(const DeviceInterfaceClass& class_id, ClassWatch& entry, std::vector<Delivery>* arrivals);

  const std::string device_root_;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  std::recursive_mutex dispatch_lock_;  // held while targets are called
  mutable std::mutex lock_;
  mutable std::condition_variable handled_;
  std::map<DeviceNotificationHandle, Registration> registrations_;  // guarded by lock_
  std::map<int, Watch> watches_;                                  // guarded by lock_
  std::map<DeviceInterfaceClass, ClassWatch> classes_;            // guarded by lock_
  DeviceNotificationHandle next_handle_ = 1;                      // guarded by lock_
  uint64_t handled_events_ = 0;                                   // guarded by lock_
  std::thread thread_;
};

// Whether the machine has a sound system to enumerate: the sound-card enumeration finds at least
// one card. Asked once per process and cached.
bool AudioSystemAvailable();
// The uncached question.
bool QueryAudioSystemAvailable();
// The machine's sound cards by number; ALSA's own enumeration unless a process replaced it (a
// test that stands for a machine with or without cards). An empty function restores ALSA's.
using SoundCardEnumerator = std::function<std::vector<int>()>;
void SetSoundCardEnumerator(SoundCardEnumerator enumerator);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_DEVICES_DEVICE_NOTIFICATIONS_H_
