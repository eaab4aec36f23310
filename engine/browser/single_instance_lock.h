// Keeps one instance of an application per user-data directory. The first instance holds a lock
// file ("SingletonLock", locked with flock) and listens on a Unix socket beside it
// ("SingletonSocket"); both are readable and writable by the user only. A later instance finds the
// lock taken, connects and sends its arguments, working directory and additional data as one
// length-prefixed message, then waits for the first instance's one-byte answer.
//
// The first instance accepts only peers running as the same user (SO_PEERCRED), drops messages
// over kMaxSingleInstanceMessageSize or malformed ones without telling the application, and runs
// the notification callback on the thread that made the lock. A socket left behind by an
// instance that ended is replaced.
#ifndef BRONTILE_ENGINE_BROWSER_SINGLE_INSTANCE_LOCK_H_
#define BRONTILE_ENGINE_BROWSER_SINGLE_INSTANCE_LOCK_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/task/task_runner.h"

namespace engine {

inline constexpr char kSingletonLockName[] = "SingletonLock";
inline constexpr char kSingletonSocketName[] = "SingletonSocket";
inline constexpr size_t kMaxSingleInstanceMessageSize = 1024 * 1024;

// What a second instance tells the first.
struct SingleInstanceMessage {
  std::vector<std::string> argv;
  base::FilePath working_directory;
  std::vector<uint8_t> additional_data;
};

// The message as it travels, without its 4-byte length prefix; and back. The reader refuses any
// count or length that runs past the bytes it has.
std::vector<uint8_t> EncodeSingleInstanceMessage(const SingleInstanceMessage& message);
bool DecodeSingleInstanceMessage(const uint8_t* data, size_t size, SingleInstanceMessage* out);

class SingleInstanceLock {
 public:
  enum NotifyResult : int32_t {
    kProcessNone = 0,
    // Another instance holds the lock and was told.
    kProcessNotified = 1,
    // The lock or its socket could not be made (the directory cannot be written, say).
    kLockError = 2,
    // Another instance holds the lock but could not be reached.
    kProfileInUse = 3,
  };

  // Receives what a second instance sent; answers whether this instance keeps running.
  using NotificationCallback =
      base::RepeatingCallback<bool(std::vector<std::string>, base::FilePath, std::vector<uint8_t>)>;

  // `argv` and `working_directory` are what this instance sends when another one holds the lock.
  SingleInstanceLock(std::string app_name, base::FilePath user_data_dir, std::vector<uint8_t> additional_data,
                     bool sandboxed, NotificationCallback callback, std::vector<std::string> argv,
                     base::FilePath working_directory);
  SingleInstanceLock(const SingleInstanceLock&) = delete;
  SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;
  // Stops listening, removes the socket and releases the lock.
  ~SingleInstanceLock();

  // kProcessNone when this instance now holds the lock (and listens).
  NotifyResult NotifyOtherProcessOrCreate();
  // Nothing to do here: listening starts with the lock.
  void Cleanup() {}
  void StartListening() {}

  bool holds_lock() const { return lock_fd_ >= 0; }
  base::FilePath socket_path() const { return user_data_dir_.Append(kSingletonSocketName); }

 private:
  struct Shared;

  NotifyResult NotifyOtherProcess();
  bool StartListener();
  static void Listen(std::shared_ptr<Shared> shared, int listen_fd, int wake_fd);
  static void HandleConnection(const std::shared_ptr<Shared>& shared, int fd);

  std::string app_name_;
  base::FilePath user_data_dir_;
  std::vector<uint8_t> additional_data_;
  bool sandboxed_;
  std::vector<std::string> argv_;
  base::FilePath working_directory_;
  std::shared_ptr<Shared> shared_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  std::thread listener_;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_SINGLE_INSTANCE_LOCK_H_
