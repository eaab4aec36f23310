/*
 * Runs the audio thread that answers the device side over a socket. For each word received, the
 * thread lets the client process a buffer, then sends back the incremented counter; a stopped word
 * skips the processing but is still answered. The loop ends when a receive or send fails, which
 * the destructor brings about.
 */
#include "media/audio/clients/audio_socket_thread.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/logging.h"
#include "base/threading/signal_stack.h"
#include "base/threading/thread.h"

namespace media {

AudioSocketThreadClient::AudioSocketThreadClient(const AudioStreamParameters& params,
                                                 uint32_t segment_length, uint32_t segment_count)
    : params_(params), segment_count_(segment_count), segment_length_(segment_length) {
  CHECK_GE(segment_count, 1u) << "an audio stream needs at least one segment";
  // The check itself stores the product in memory_length_, which has no other initializer.
  CHECK(!__builtin_mul_overflow(segment_length, segment_count, &memory_length_))
      << "audio stream memory does not fit in 32 bits";
}

AudioSocketThreadClient::~AudioSocketThreadClient() = default;

AudioSocketThread::AudioSocketThread(AudioSocketThreadClient* client, ipc::core::ScopedFd socket,
                                     std::string thread_name, uint32_t thread_type)
    : client_(client),
      thread_name_(std::move(thread_name)),
      socket_(std::move(socket)),
      thread_type_(thread_type) {
  CHECK(client_ != nullptr);
  // The thread starts once the other members are set, and may call the client before this
  // constructor returns.
  thread_ = std::thread([this] {
    base::EnsureSignalStack();
    ThreadMain();
  });
}

AudioSocketThread::~AudioSocketThread() {
  // Shutdown wakes a blocked recv while the descriptor stays open until the thread has been
  // joined.
  if (socket_.is_valid()) ::shutdown(socket_.get(), SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
}

namespace {

bool ReceiveWord(int fd, uint32_t* word) {
  auto* bytes = reinterpret_cast<uint8_t*>(word);
  size_t got = 0;
  // A stream socket may deliver the word in pieces.
  while (got < sizeof *word) {
    const ssize_t n = ::recv(fd, bytes + got, sizeof *word - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

bool SendWord(int fd, uint32_t word) {
  // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
  const ssize_t n = ::send(fd, &word, sizeof word, MSG_NOSIGNAL);
  return n == static_cast<ssize_t>(sizeof word);
}

}  // namespace

void AudioSocketThread::ThreadMain() {
  base::Thread::SetCurrentThreadName(thread_name_);
  client_->InitializeOnAudioThread();
  for (;;) {
    uint32_t pending = 0;
    if (!ReceiveWord(socket_.get(), &pending)) break;
    if (pending != kAudioStreamStoppedWord) client_->Process(pending);
    const uint32_t answer = counter_.fetch_add(1) + 1;
    if (!SendWord(socket_.get(), answer)) break;
  }
}

}  // namespace media
