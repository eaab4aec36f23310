#include "platform/devices/device_notifications.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <chrono>

#include "base/logging.h"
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
  thread_ = std::thread([this] { Run(); });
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
  // One kernel watch per directory, shared by every registration of the class.
  int watch = -1;
  for (auto& [descriptor, entry] : watches_)
    if (entry.class_id == filter.class_id) watch = descriptor;
  if (watch < 0) {
    watch = inotify_add_watch(inotify_fd_, directory.c_str(), kWatchMask | IN_ONLYDIR);
    if (watch < 0) return 0;
    watches_[watch] = Watch{directory, filter.class_id, 0};
  }
  ++watches_[watch].users;
  const DeviceNotificationHandle handle = next_handle_++;
  registrations_[handle] = Registration{target, filter.class_id, watch};
  return handle;
}

bool DeviceNotificationHub::Unregister(DeviceNotificationHandle handle) {
  // Waits for a delivery in progress, so the target is never called after this returns.
  std::lock_guard<std::recursive_mutex> dispatching(dispatch_lock_);
  std::lock_guard<std::mutex> hold(lock_);
  auto found = registrations_.find(handle);
  if (found == registrations_.end()) return false;
  const int watch = found->second.watch;
  registrations_.erase(found);
  auto entry = watches_.find(watch);
  if (entry != watches_.end() && --entry->second.users == 0) {
    inotify_rm_watch(inotify_fd_, watch);
    watches_.erase(entry);
  }
  return true;
}

size_t DeviceNotificationHub::watch_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return watches_.size();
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
  std::vector<DeviceNotificationTarget*> targets;
  DeviceInterfaceNotice notice;
  uint32_t event = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto entry = watches_.find(watch);
    std::string directory, prefix;
    if (entry != watches_.end() && ClassNodes(entry->second.class_id, device_root_, &directory, &prefix) &&
        IsNodeOfClass(name, prefix) && !(mask & IN_ISDIR)) {
      event = (mask & (IN_CREATE | IN_MOVED_TO)) ? kDeviceArrival : kDeviceRemoveComplete;
      notice.class_id = entry->second.class_id;
      notice.path = directory + "/" + name;
      for (const auto& [handle, registration] : registrations_)
        if (registration.watch == watch) targets.push_back(registration.target);
    }
  }
  // Delivery happens outside the hub's lock, so an observer may register or unregister.
  for (DeviceNotificationTarget* target : targets) target->Deliver(kDeviceChangeMessage, event, notice);
  std::lock_guard<std::mutex> hold(lock_);
  ++handled_events_;
  handled_.notify_all();
}

bool QueryAudioSystemAvailable() { return AlsaHasSoundCard(); }

bool AudioSystemAvailable() {
  static const bool available = QueryAudioSystemAvailable();
  return available;
}

}  // namespace platform
