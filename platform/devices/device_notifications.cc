#include "platform/devices/device_notifications.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "base/logging.h"
#include "base/threading/signal_stack.h"
#include "platform/audio/alsa_pcm_output.h"

namespace platform {

// The published audio and video-capture interface classes, in their stored byte order.
const DeviceInterfaceClass kAudioDeviceInterfaceClass = {0x04, 0xad, 0x94, 0x69, 0xef, 0x93, 0xd0, 0x11,
                                                         0xa3, 0xcc, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96};
const DeviceInterfaceClass kVideoCaptureDeviceInterfaceClass = {
    0x3d, 0x77, 0xe8, 0x65, 0x56, 0x8f, 0xd0, 0x11, 0xa3, 0xb9, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96};

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;

// Where the nodes of a class live and how their names begin; false for a class we do not watch.
bool ClassNodes(const DeviceInterfaceClass& class_id, const std::string& root, std::string* directory,
                std::string* prefix) {
  if (class_id == kAudioDeviceInterfaceClass) {
    *directory = root + "/snd";
    *prefix = "controlC";
    return true;
  }
  if (class_id == kVideoCaptureDeviceInterfaceClass) {
    *directory = root;
    *prefix = "video";
    return true;
  }
  return false;
}

// A node name is the prefix followed by a decimal number.
bool IsNodeOfClass(const std::string& name, const std::string& prefix) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace

void DeviceNotificationTarget::SetObserver(Observer observer) {
  std::lock_guard<std::mutex> hold(lock_);
  observer_ = std::move(observer);
}

bool DeviceNotificationTarget::Deliver(uint32_t message, uint32_t event, const DeviceInterfaceNotice& notice) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!observer_) {
    ++dropped_;
    return false;
  }
  observer_(message, event, notice);
  return true;
}

int DeviceNotificationTarget::dropped_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return dropped_;
}

DeviceNotificationHub::DeviceNotificationHub(std::string device_root) : device_root_(std::move(device_root)) {
  inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (inotify_fd_ < 0 || wake_fd_ < 0) {
    LOG(ERROR) << "device notifications are unavailable: " << std::strerror(errno);
    return;
  }
  thread_ = std::thread([this] {
    base::EnsureSignalStack();
    Run();
  });
}

DeviceNotificationHub::~DeviceNotificationHub() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(wake_fd_, &one, sizeof(one));
    thread_.join();
  }
  if (inotify_fd_ >= 0) close(inotify_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
}

DeviceNotificationHub& DeviceNotificationHub::ForMachine() {
  static DeviceNotificationHub* const hub = new DeviceNotificationHub("/dev");
  return *hub;
}

DeviceNotificationHandle DeviceNotificationHub::Register(DeviceNotificationTarget* target,
                                                         const DeviceInterfaceFilter& filter) {
  if (!target || filter.size != 32 || filter.device_type != kDeviceTypeInterface || inotify_fd_ < 0) return 0;
  std::string directory, prefix;
  if (!ClassNodes(filter.class_id, device_root_, &directory, &prefix)) return 0;
  std::lock_guard<std::mutex> hold(lock_);
  // One kernel watch per directory, shared by every registration of the class (and by another
  // class that watches the same directory).
  ClassWatch& entry = classes_[filter.class_id];
  if (entry.users == 0) {
    entry.directory = directory;
    entry.prefix = prefix;
    if (!ResolveClassLocked(filter.class_id, entry, nullptr)) {
      classes_.erase(filter.class_id);
      return 0;
    }
  }
  ++entry.users;
  const DeviceNotificationHandle handle = next_handle_++;
  registrations_[handle] = Registration{target, filter.class_id};
  return handle;
}

int DeviceNotificationHub::AddWatchLocked(const std::string& directory) {
  const int watch = inotify_add_watch(inotify_fd_, directory.c_str(), kWatchMask | IN_ONLYDIR);
  if (watch < 0) return -1;
  Watch& entry = watches_[watch];
  entry.directory = directory;
  ++entry.users;
  return watch;
}

void DeviceNotificationHub::ReleaseWatchLocked(int watch) {
  auto entry = watches_.find(watch);
  if (entry == watches_.end()) return;
  if (--entry->second.users > 0) return;
  inotify_rm_watch(inotify_fd_, watch);
  watches_.erase(entry);
}

bool DeviceNotificationHub::ResolveClassLocked(const DeviceInterfaceClass& class_id, ClassWatch& entry,
                                               std::vector<Delivery>* arrivals) {
  const int own = AddWatchLocked(entry.directory);
  if (own >= 0) {
    entry.watch = own;
    entry.pending = false;
    entry.scanned.clear();
    if (arrivals) {
      // The directory appeared with nodes in it already: they arrived before its watch was set.
      std::error_code error;
      for (const std::filesystem::directory_entry& node : std::filesystem::directory_iterator(entry.directory, error)) {
        const std::string name = node.path().filename().string();
        if (node.is_directory(error) || !IsNodeOfClass(name, entry.prefix)) continue;
        DeviceInterfaceNotice notice;
        notice.class_id = class_id;
        notice.path = entry.directory + "/" + name;
        arrivals->push_back(Delivery{kDeviceArrival, std::move(notice)});
        entry.scanned.insert(name);
      }
    }
    return true;
  }
  // Wait from the nearest folder above it that exists. The next folder down may appear between
  // the failed watch below and this one's being set, and its creation was then seen by no watch:
  // once the watch is set, a next step that exists by now is taken at once.
  const std::filesystem::path directory(entry.directory);
  std::filesystem::path below = directory;
  for (std::filesystem::path parent = directory.parent_path(); !parent.empty(); parent = parent.parent_path()) {
    const int watch = AddWatchLocked(parent.string());
    if (watch >= 0) {
      std::error_code error;
      if (std::filesystem::is_directory(below, error)) {
        ReleaseWatchLocked(watch);
        return ResolveClassLocked(class_id, entry, arrivals);
      }
      entry.watch = watch;
      entry.pending = true;
      return true;
    }
    below = parent;
    if (parent == parent.root_path()) break;
  }
  entry.watch = -1;
  return false;
}

bool DeviceNotificationHub::Unregister(DeviceNotificationHandle handle) {
  // Waits for a delivery in progress, so the target is never called after this returns.
  std::lock_guard<std::recursive_mutex> dispatching(dispatch_lock_);
  std::lock_guard<std::mutex> hold(lock_);
  auto found = registrations_.find(handle);
  if (found == registrations_.end()) return false;
  const DeviceInterfaceClass class_id = found->second.class_id;
  registrations_.erase(found);
  auto entry = classes_.find(class_id);
  if (entry != classes_.end() && --entry->second.users == 0) {
    ReleaseWatchLocked(entry->second.watch);
    classes_.erase(entry);
  }
  return true;
}

size_t DeviceNotificationHub::watch_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return watches_.size();
}

bool DeviceNotificationHub::WatchesClassDirectory(const DeviceInterfaceClass& class_id) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto entry = classes_.find(class_id);
  return entry != classes_.end() && !entry->second.pending;
}

uint64_t DeviceNotificationHub::handled_event_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return handled_events_;
}

bool DeviceNotificationHub::WaitForHandledEvents(uint64_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> hold(lock_);
  return handled_.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                           [&] { return handled_events_ >= count; });
}

void DeviceNotificationHub::Run() {
  alignas(inotify_event) char buffer[4096];
  pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      LOG(ERROR) << "device notifications stopped: " << std::strerror(errno);
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    for (;;) {
      const ssize_t length = read(inotify_fd_, buffer, sizeof(buffer));
      if (length <= 0) break;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        Dispatch(event->wd, event->mask, event->len ? std::string(event->name) : std::string());
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }
}

void DeviceNotificationHub::Dispatch(int watch, uint32_t mask, const std::string& name) {
  std::lock_guard<std::recursive_mutex> dispatching(dispatch_lock_);
  // (class, delivery) pairs, made under the lock and delivered outside it.
  std::vector<std::pair<DeviceInterfaceClass, Delivery>> deliveries;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (mask & IN_IGNORED) {
      // The kernel dropped the watch (its directory went): the classes on it wait for it again
      // from above. A watch we removed ourselves is no longer listed.
      auto gone = watches_.find(watch);
      if (gone != watches_.end()) {
        watches_.erase(gone);
        for (auto& [class_id, entry] : classes_) {
          if (entry.watch != watch) continue;
          std::vector<Delivery> arrivals;
          ResolveClassLocked(class_id, entry, &arrivals);
          for (Delivery& delivery : arrivals) deliveries.emplace_back(class_id, std::move(delivery));
        }
      }
    } else {
      for (auto& [class_id, entry] : classes_) {
        if (entry.watch != watch) continue;
        if (!entry.pending) {
          if (!IsNodeOfClass(name, entry.prefix) || (mask & IN_ISDIR)) continue;
          const bool created = (mask & (IN_CREATE | IN_MOVED_TO)) != 0;
          if (entry.scanned.erase(name) && created) continue;  // delivered when the folder appeared
          DeviceInterfaceNotice notice;
          notice.class_id = class_id;
          notice.path = entry.directory + "/" + name;
          const uint32_t event = created ? kDeviceArrival : kDeviceRemoveComplete;
          deliveries.emplace_back(class_id, Delivery{event, std::move(notice)});
        } else if ((mask & IN_ISDIR) && (mask & (IN_CREATE | IN_MOVED_TO))) {
          // A folder appeared where the class waits: its directory, or a step towards it.
          const int parent = entry.watch;
          std::vector<Delivery> arrivals;
          if (ResolveClassLocked(class_id, entry, &arrivals)) {
            ReleaseWatchLocked(parent);
          } else {
            entry.watch = parent;
          }
          for (Delivery& delivery : arrivals) deliveries.emplace_back(class_id, std::move(delivery));
        }
      }
    }
  }
  // Delivery happens outside the hub's lock, so an observer may register or unregister.
  for (const auto& [class_id, delivery] : deliveries) {
    std::vector<DeviceNotificationTarget*> targets;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (const auto& [handle, registration] : registrations_)
        if (registration.class_id == class_id) targets.push_back(registration.target);
    }
    for (DeviceNotificationTarget* target : targets) target->Deliver(kDeviceChangeMessage, delivery.event, delivery.notice);
  }
  std::lock_guard<std::mutex> hold(lock_);
  ++handled_events_;
  handled_.notify_all();
}

namespace {

std::mutex& EnumeratorLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}

SoundCardEnumerator& Enumerator() {
  static SoundCardEnumerator* const enumerator = new SoundCardEnumerator;
  return *enumerator;
}

}  // namespace

void SetSoundCardEnumerator(SoundCardEnumerator enumerator) {
  std::lock_guard<std::mutex> hold(EnumeratorLock());
  Enumerator() = std::move(enumerator);
}

bool QueryAudioSystemAvailable() {
  SoundCardEnumerator enumerator;
  {
    std::lock_guard<std::mutex> hold(EnumeratorLock());
    enumerator = Enumerator();
  }
  return enumerator ? !enumerator().empty() : AlsaHasSoundCard();
}

bool AudioSystemAvailable() {
  static const bool available = QueryAudioSystemAvailable();
  return available;
}

}  // namespace platform
