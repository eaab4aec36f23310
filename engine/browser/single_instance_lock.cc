/*
 * Lets one process per user-data directory run and passes a later one's command line to it. An
 * flock on a file decides who is first; the winner listens on a Unix socket in a thread of its
 * own, and a loser connects, sends one length-prefixed message and waits for a one-byte answer.
 * The listener thread only reads and checks messages; the callback runs on the thread that made
 * the lock, through the state in Shared, which outlives the lock object while a task or the thread
 * still holds it.
 */
#include "engine/browser/single_instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "base/files/file_util.h"
#include "base/logging.h"
#include "base/threading/signal_stack.h"

namespace engine {
namespace {

// How long a second instance keeps trying to reach a first one that holds the lock but has not
// made its socket yet, and how long it waits for the answer.
constexpr auto kConnectRetryTime = std::chrono::seconds(3);
constexpr auto kConnectRetryInterval = std::chrono::milliseconds(50);
constexpr int kAnswerTimeoutMs = 10000;
// A peer that stops sending mid-message is given up after this.
constexpr int kPeerReadTimeoutSeconds = 5;
// The answer follows the callback's result: true sends this byte, false the next one.
constexpr uint8_t kAnswerKeepsRunning = 'K';
constexpr uint8_t kAnswerQuits = 'Q';

// Owns one descriptor and closes it when dropped; -1 means none. Moving leaves the source at -1,
// so no descriptor is closed twice.
class ScopedFd {
 public:
  explicit ScopedFd(int fd = -1) : fd_(fd) {}
  ScopedFd(ScopedFd&& other) noexcept : fd_(other.release()) {}
  ScopedFd& operator=(ScopedFd&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~ScopedFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

void AppendU32(std::vector<uint8_t>* out, uint32_t value) {
  // Lowest byte first, whatever the machine's order: 258 becomes 02 01 00 00.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendBytes(std::vector<uint8_t>* out, const void* data, size_t size) {
  AppendU32(out, static_cast<uint32_t>(size));
  const auto* bytes = static_cast<const uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

// Needs *at <= size, or the subtraction would wrap. *at moves only on success, which keeps that
// true for the next read.
bool ReadU32(const uint8_t* data, size_t size, size_t* at, uint32_t* out) {
  if (size - *at < 4) return false;
  *out = 0;
  for (int i = 0; i < 4; ++i) *out |= static_cast<uint32_t>(data[*at + i]) << (8 * i);
  *at += 4;
  return true;
}

// Points into `data` rather than copying, so the result lives only as long as the buffer. The
// length is compared with what is left, not added to *at, so a huge length cannot overflow. After
// a failure *at may already be past the length, and the caller must give up.
bool ReadBytes(const uint8_t* data, size_t size, size_t* at, const uint8_t** bytes, uint32_t* length) {
  if (!ReadU32(data, size, at, length) || size - *at < *length) return false;
  *bytes = data + *at;
  *at += *length;
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    // One send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a peer that has
    // closed show up as an error here instead of a SIGPIPE that could end the process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = recv(fd, data, size, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means the peer closed early, and a receive timeout comes back as a negative result;
    // both fail the whole read. A size of 0 succeeds without reading.
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool MakeSocketAddress(const base::FilePath& path, sockaddr_un* address) {
  std::memset(address, 0, sizeof(*address));
  address->sun_family = AF_UNIX;
  // The terminating zero must fit too: with Linux's 108-byte sun_path, a path of 107 bytes passes
  // and one of 108 is refused.
  if (path.value().size() >= sizeof(address->sun_path)) return false;
  std::memcpy(address->sun_path, path.value().c_str(), path.value().size() + 1);
  return true;
}

}  // namespace

// What the listener thread and its posted tasks need. They hold it by shared pointer and never
// touch the lock object, which may be gone by the time a task runs.
struct SingleInstanceLock::Shared {
  NotificationCallback callback;
  std::shared_ptr<base::SingleThreadTaskRunner> runner;
  // Read and cleared on the runner's thread only.
  bool alive = true;
};

// A count, the arguments, the directory and the data, each of these after the count with its own
// length. For the argument "a", the directory "/" and no data that is 4 + 5 + 5 + 4 = 18 bytes.
// The count and order must match DecodeSingleInstanceMessage, as no field carries a tag.
std::vector<uint8_t> EncodeSingleInstanceMessage(const SingleInstanceMessage& message) {
  std::vector<uint8_t> out;
  AppendU32(&out, static_cast<uint32_t>(message.argv.size()));
  for (const std::string& argument : message.argv) AppendBytes(&out, argument.data(), argument.size());
  AppendBytes(&out, message.working_directory.value().data(), message.working_directory.value().size());
  AppendBytes(&out, message.additional_data.data(), message.additional_data.size());
  return out;
}

bool DecodeSingleInstanceMessage(const uint8_t* data, size_t size, SingleInstanceMessage* out) {
  size_t at = 0;
  uint32_t count = 0;
  if (!ReadU32(data, size, &at, &count)) return false;
  // Every argument takes at least its 4-byte length.
  if (count > (size - at) / 4) return false;
  SingleInstanceMessage message;
  // The count is bounded by now, so a short message cannot ask for a huge reservation: 18 bytes in
  // all allow at most (18 - 4) / 4 = 3 arguments.
  message.argv.reserve(count);
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (!ReadBytes(data, size, &at, &bytes, &length)) return false;
    message.argv.emplace_back(reinterpret_cast<const char*>(bytes), length);
  }
  if (!ReadBytes(data, size, &at, &bytes, &length)) return false;
  message.working_directory = base::FilePath(std::string_view(reinterpret_cast<const char*>(bytes), length));
  if (!ReadBytes(data, size, &at, &bytes, &length)) return false;
  message.additional_data.assign(bytes, bytes + length);
  // Bytes left over mean the two sides disagree on the format, so the message is refused. `out` is
  // written only after this last check.
  if (at != size) return false;
  *out = std::move(message);
  return true;
}

SingleInstanceLock::SingleInstanceLock(std::string app_name, base::FilePath user_data_dir,
                                       std::vector<uint8_t> additional_data, bool sandboxed,
                                       NotificationCallback callback, std::vector<std::string> argv,
                                       base::FilePath working_directory)
    : app_name_(std::move(app_name)),
      user_data_dir_(std::move(user_data_dir)),
      additional_data_(std::move(additional_data)),
      sandboxed_(sandboxed),
      argv_(std::move(argv)),
      working_directory_(std::move(working_directory)),
      shared_(std::make_shared<Shared>()) {
  shared_->callback = std::move(callback);
  // The callback will run on this thread, so the lock has to be made where a task runner exists;
  // without one, HandleConnection drops each message unanswered.
  shared_->runner = base::GetCurrentTaskRunner();
}

SingleInstanceLock::~SingleInstanceLock() {
  // Tasks already posted see this and skip the callback. Since the flag has no lock of its own,
  // destruction belongs on the runner's thread.
  shared_->alive = false;
  if (listener_.joinable()) {
    char wake = 0;
    // The byte makes the listener's poll return. The join must come before the descriptors are
    // closed, as the thread still uses them, and it waits for a connection being read to end.
    while (write(wake_fds_[1], &wake, 1) < 0 && errno == EINTR) {
    }
    listener_.join();
  }
  for (int& fd : wake_fds_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (listen_fd_ >= 0) {
    close(listen_fd_);
    // Gone before the lock is released, so the next holder makes a fresh one.
    unlink(socket_path().value().c_str());
  }
  if (lock_fd_ >= 0) close(lock_fd_);
}

SingleInstanceLock::NotifyResult SingleInstanceLock::NotifyOtherProcessOrCreate() {
  if (holds_lock()) return kProcessNone;
  if (!base::CreateDirectory(user_data_dir_)) {
    LOG(ERROR) << "Cannot make the user-data directory " << user_data_dir_;
    return kLockError;
  }
  const base::FilePath lock_path = user_data_dir_.Append(kSingletonLockName);
  // O_NOFOLLOW refuses a symbolic link in the file's place, and O_CLOEXEC keeps the descriptor,
  // and the lock with it, out of programs started later.
  ScopedFd lock(open(lock_path.value().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    LOG(ERROR) << "Cannot open the instance lock " << lock_path << ": " << std::strerror(errno);
    return kLockError;
  }
  // The mode given to open counts only when the file is created, so an existing file is brought to
  // 0600 here.
  fchmod(lock.get(), 0600);
  int locked;
  do {
    // LOCK_NB returns at once with EWOULDBLOCK when another process holds the lock. The kernel
    // drops the lock when its holder ends, even by a crash, so a leftover file does not block a
    // new start.
    locked = flock(lock.get(), LOCK_EX | LOCK_NB);
  } while (locked < 0 && errno == EINTR);
  if (locked < 0) {
    if (errno != EWOULDBLOCK) {
      LOG(ERROR) << "Cannot lock " << lock_path << ": " << std::strerror(errno);
      return kLockError;
    }
    return NotifyOtherProcess();
  }
  lock_fd_ = lock.release();
  // For people looking at the directory: who holds it.
  std::string pid = std::to_string(getpid()) + "\n";
  // Done only under the lock, so a second instance never wipes the holder's id. Without the
  // truncation, writing 99 over 12345 would leave a stray 45 on the next line. A failure is
  // ignored, as the id is for information only.
  if (ftruncate(lock_fd_, 0) == 0) (void)!write(lock_fd_, pid.data(), pid.size());
  if (!StartListener()) {
    // A holder that cannot listen would leave later instances with nobody to reach, so the lock is
    // given back.
    close(lock_fd_);
    lock_fd_ = -1;
    return kLockError;
  }
  return kProcessNone;
}

bool SingleInstanceLock::StartListener() {
  const base::FilePath path = socket_path();
  sockaddr_un address;
  if (!MakeSocketAddress(path, &address)) {
    LOG(ERROR) << "The instance socket's path is too long: " << path;
    return false;
  }
  // Holding the lock means any socket there was left by an instance that ended.
  unlink(path.value().c_str());
  ScopedFd listen_fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The mode is set between bind and listen: connections are refused until listen, so none gets in
  // before the socket is 0600.
  if (listen_fd.get() < 0 || bind(listen_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      chmod(path.value().c_str(), 0600) != 0 || listen(listen_fd.get(), 16) != 0) {
    LOG(ERROR) << "Cannot listen on the instance socket " << path << ": " << std::strerror(errno);
    unlink(path.value().c_str());
    return false;
  }
  if (pipe2(wake_fds_, O_CLOEXEC) != 0) {
    LOG(ERROR) << "Cannot make the instance listener's wake-up pipe" << ": " << std::strerror(errno);
    unlink(path.value().c_str());
    return false;
  }
  // Stored only when everything above has worked, since the destructor takes a set listen_fd_ as
  // the sign that there is a socket file to remove.
  listen_fd_ = listen_fd.release();
  listener_ = std::thread(&SingleInstanceLock::Listen, shared_, listen_fd_, wake_fds_[0]);
  return true;
}

SingleInstanceLock::NotifyResult SingleInstanceLock::NotifyOtherProcess() {
  SingleInstanceMessage message{argv_, working_directory_, additional_data_};
  std::vector<uint8_t> body = EncodeSingleInstanceMessage(message);
  // The receiver applies the same limit to the length prefix and would drop the message, so it is
  // not sent at all.
  if (body.size() > kMaxSingleInstanceMessageSize) {
    LOG(ERROR) << "The message for the running instance is larger than " << kMaxSingleInstanceMessageSize
               << " bytes; it is not sent";
    return kProfileInUse;
  }
  sockaddr_un address;
  if (!MakeSocketAddress(socket_path(), &address)) return kProfileInUse;
  ScopedFd fd;
  const auto give_up = std::chrono::steady_clock::now() + kConnectRetryTime;
  for (;;) {
    // Each attempt takes a new socket, as one whose connect failed cannot be relied on for another
    // try.
    fd.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return kLockError;
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) break;
    // ENOENT and ECONNREFUSED fit a first instance that has the lock but is not listening yet, so
    // they are retried, about 60 times at 50 ms within 3 seconds. Other errors end the wait at
    // once.
    if ((errno != ENOENT && errno != ECONNREFUSED && errno != EAGAIN) || std::chrono::steady_clock::now() > give_up) {
      LOG(ERROR) << "Cannot reach the running instance at " << socket_path() << ": " << std::strerror(errno);
      return kProfileInUse;
    }
    std::this_thread::sleep_for(kConnectRetryInterval);
  }
  std::vector<uint8_t> framed;
  // The prefix counts the body without itself: an 18-byte body goes out as 22 bytes starting 12 00
  // 00 00.
  AppendU32(&framed, static_cast<uint32_t>(body.size()));
  framed.insert(framed.end(), body.begin(), body.end());
  if (!WriteAll(fd.get(), framed.data(), framed.size())) return kProfileInUse;
  pollfd wait{fd.get(), POLLIN, 0};
  int ready;
  do {
    ready = poll(&wait, 1, kAnswerTimeoutMs);
  } while (ready < 0 && errno == EINTR);
  uint8_t answer = 0;
  // Covers both silence until the timeout and a connection closed without an answer, which is how
  // the other side drops a message. Either answer byte leads to kProcessNotified.
  if (ready <= 0 || !ReadAll(fd.get(), &answer, 1)) {
    LOG(ERROR) << "The running instance did not answer";
    return kProfileInUse;
  }
  return kProcessNotified;
}

void SingleInstanceLock::Listen(std::shared_ptr<Shared> shared, int listen_fd, int wake_fd) {
  base::EnsureSignalStack();
  for (;;) {
    pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int ready = poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    // Looked at before the socket, so a shutdown wins over connections still waiting.
    if (ready < 0 || fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    // Handled in turn on this thread, and HandleConnection takes over the descriptor.
    if (fd >= 0) HandleConnection(shared, fd);
  }
}

void SingleInstanceLock::HandleConnection(const std::shared_ptr<Shared>& shared, int raw_fd) {
  ScopedFd fd(raw_fd);
  ucred peer{};
  socklen_t peer_size = sizeof(peer);
  // The kernel supplies these credentials, not the peer, so the user id is checked before any byte
  // is read.
  if (getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer.uid != getuid()) {
    LOG(WARNING) << "An instance message from another user was refused";
    return;
  }
  timeval timeout{kPeerReadTimeoutSeconds, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  uint8_t prefix[4];
  if (!ReadAll(fd.get(), prefix, sizeof(prefix))) return;
  size_t at = 0;
  uint32_t length = 0;
  ReadU32(prefix, sizeof(prefix), &at, &length);
  // Checked before the buffer is made, so the peer's number cannot force a large allocation. A
  // length of 0 passes but fails in decoding, where the argument count is missing.
  if (length > kMaxSingleInstanceMessageSize) {
    LOG(WARNING) << "An instance message of " << length << " bytes was dropped";
    return;
  }
  std::vector<uint8_t> body(length);
  SingleInstanceMessage message;
  if (!ReadAll(fd.get(), body.data(), body.size()) ||
      !DecodeSingleInstanceMessage(body.data(), body.size(), &message)) {
    LOG(WARNING) << "A malformed instance message was dropped";
    return;
  }
  if (!shared->runner) return;
  // Shared with the task, so the connection stays open until the callback has answered. If the
  // task is dropped or returns early, closing it tells the peer that no answer will come.
  auto connection = std::make_shared<ScopedFd>(std::move(fd));
  shared->runner->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](std::shared_ptr<Shared> shared, std::shared_ptr<ScopedFd> connection, SingleInstanceMessage message) {
            if (!shared->alive) return;
            bool keeps_running = shared->callback.Run(std::move(message.argv), std::move(message.working_directory),
                                                      std::move(message.additional_data));
            uint8_t answer = keeps_running ? kAnswerKeepsRunning : kAnswerQuits;
            // Uses only what the task itself holds, so the answer still goes out when the callback
            // destroyed the lock.
            WriteAll(connection->get(), &answer, 1);
          },
          shared, connection, std::move(message)));
}

}  // namespace engine
