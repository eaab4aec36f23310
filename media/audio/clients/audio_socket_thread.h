// The client side of an audio stream whose device runs in another process: a thread serving the
// synchronous socket (one 32-bit word each way per buffer) and the base of what it drives.
#ifndef BRONTILE_MEDIA_AUDIO_CLIENTS_AUDIO_SOCKET_THREAD_H_
#define BRONTILE_MEDIA_AUDIO_CLIENTS_AUDIO_SOCKET_THREAD_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "ipc/core/driver_object.h"
#include "media/audio/audio_stream_parameters.h"

namespace media {

// The word the device side sends when it stopped the stream; it carries no buffer.
inline constexpr uint32_t kAudioStreamStoppedWord = 0xFFFFFFFFu;

class AudioSocketThreadClient {
 public:
  // segment_length × segment_count must fit in 32 bits; the count must be at least 1.
  AudioSocketThreadClient(const AudioStreamParameters& params, uint32_t segment_length,
                          uint32_t segment_count);
  virtual ~AudioSocketThreadClient();

  virtual void InitializeOnAudioThread() = 0;
  virtual void Process(uint32_t pending_data) = 0;

  const AudioStreamParameters& params() const { return params_; }
  uint32_t memory_length() const { return memory_length_; }
  uint32_t segment_count() const { return segment_count_; }
  uint32_t segment_length() const { return segment_length_; }

 private:
  AudioStreamParameters params_;
  uint32_t memory_length_;
  uint32_t segment_count_;
  uint32_t segment_length_;
};

class AudioSocketThread {
 public:
  // Takes over `socket` and starts the thread at once. `client` must outlive this object.
  AudioSocketThread(AudioSocketThreadClient* client, ipc::core::ScopedFd socket,
                    std::string thread_name, uint32_t thread_type);
  // Ends the exchange (the socket is shut down) and joins the thread.
  ~AudioSocketThread();
  AudioSocketThread(const AudioSocketThread&) = delete;
  AudioSocketThread& operator=(const AudioSocketThread&) = delete;

  uint32_t buffer_counter() const { return counter_.load(); }
  uint32_t thread_type() const { return thread_type_; }

 private:
  void ThreadMain();

  AudioSocketThreadClient* client_;
  std::string thread_name_;
  ipc::core::ScopedFd socket_;
  uint32_t thread_type_;
  std::atomic<uint32_t> counter_{0};
  std::thread thread_;
};

}  // namespace media

#endif  // BRONTILE_MEDIA_AUDIO_CLIENTS_AUDIO_SOCKET_THREAD_H_
