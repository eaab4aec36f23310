/*
 * Writes the buffers of each registered stream to a WAV file while recording is on. RegisterStream
 * returns a callback that owns a Recorder; the manager keeps only a weak reference, to end the
 * file on disable. Both share the Shared state, whose generation number tells a recorder that its
 * file belongs to an earlier recording period. Files are opened lazily in Write and get their
 * final header in EndFile. RecordingInputStream sits between an input stream and its client and
 * feeds such a callback.
 */
#include "media/audio/audio_debug_recording.h"

#include <cstring>
#include <string_view>
#include <utility>

#include "base/logging.h"

namespace media {
namespace {

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  // Low byte first, as RIFF requires whatever the host's byte order: 36 becomes 24 00 00 00 in
  // hex.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutTag(std::vector<uint8_t>& out, std::string_view tag) {
  for (char c : tag) out.push_back(static_cast<uint8_t>(c));
}

// RIFF header of a 32-bit float WAV file with `data_bytes` of samples.
std::vector<uint8_t> WavHeader(int channels, int sample_rate, uint32_t data_bytes) {
  std::vector<uint8_t> header;
  PutTag(header, "RIFF");
  // The RIFF size leaves out its own first 8 bytes: of the 44 header bytes 36 remain, plus the
  // samples.
  PutU32(header, 36 + data_bytes);
  PutTag(header, "WAVEfmt ");
  PutU32(header, 16);
  PutU16(header, 3);  // IEEE float
  PutU16(header, static_cast<uint16_t>(channels));
  PutU32(header, static_cast<uint32_t>(sample_rate));
  // Bytes per second, then bytes per frame: 48000 Hz stereo gives 384000 and 8.
  PutU32(header, static_cast<uint32_t>(sample_rate * channels * 4));
  PutU16(header, static_cast<uint16_t>(channels * 4));
  PutU16(header, 32);
  PutTag(header, "data");
  PutU32(header, data_bytes);
  return header;
}

const char* DirectionName(AudioRecordingDirection direction) {
  return direction == AudioRecordingDirection::kInput ? "input" : "output";
}

}  // namespace

// The mutex guards every other field. Recorders hold this state too, so it stays valid for them
// after the manager is gone.
struct AudioDebugRecordingManager::Shared {
  mutable std::mutex mutex;
  bool recording = false;
  std::string base_path;
  uint64_t generation = 0;  // changes at every enable and disable
  int32_t next_id = 1;
  std::map<int32_t, std::string> recordings;
};

// One stream's file: opened at the first buffer while recording is on, ended (its header
// completed) when recording goes off or the recorder goes.
class AudioDebugRecordingManager::Recorder {
 public:
  Recorder(std::shared_ptr<Shared> shared, AudioRecordingDirection direction, int32_t id,
           const AudioStreamParameters& params)
      : shared_(std::move(shared)), direction_(direction), id_(id), params_(params) {}
  ~Recorder() {
    std::lock_guard<std::mutex> hold(mutex_);
    EndFile();
  }

  void Write(const AudioSampleBus& bus) {
    uint64_t generation;
    // Empty means recording is off. With recording on it can't be empty, even for an empty base
    // path, because direction and id are appended: "/tmp/a" gives "/tmp/a.output.3.wav" for output
    // stream 3.
    std::string path;
    {
      std::lock_guard<std::mutex> hold(shared_->mutex);
      generation = shared_->generation;
      if (shared_->recording) {
        path = shared_->base_path + "." + DirectionName(direction_) + "." + std::to_string(id_) + ".wav";
      }
    }
    std::lock_guard<std::mutex> hold(mutex_);
    // Catches a disable, or a disable and new enable, since the file was opened; the old file must
    // end before another one starts.
    if (file_ && generation != generation_) EndFile();
    if (path.empty()) return;
    if (!file_) {
      // A failed open is tried and logged once per generation, not at every buffer; the next
      // enable allows a new attempt.
      if (failed_generation_ == generation) return;
      file_ = std::fopen(path.c_str(), "wb");
      if (!file_) {
        LOG(ERROR) << "Cannot write the audio recording " << path;
        failed_generation_ = generation;
        return;
      }
      generation_ = generation;
      // The first buffer, not the registered parameters, fixes the file's channel count. The data
      // size starts at 0 and is only known when the file ends.
      channels_ = bus.channels();
      data_bytes_ = 0;
      const std::vector<uint8_t> header = WavHeader(channels_, params_.sample_rate, 0);
      std::fwrite(header.data(), 1, header.size(), file_);
      // Here the shared mutex is taken inside the recorder's own. Code holding the shared mutex
      // must therefore never wait for a recorder's, or the two could deadlock.
      std::lock_guard<std::mutex> hold_shared(shared_->mutex);
      shared_->recordings[id_] = path;
    }
    // A buffer of another channel count than the file's is left out.
    if (bus.channels() != channels_) return;
    interleaved_.resize(static_cast<size_t>(bus.frames()) * channels_);
    for (int f = 0; f < bus.frames(); ++f)
      for (int c = 0; c < channels_; ++c) interleaved_[static_cast<size_t>(f) * channels_ + c] = bus.channel(c)[f];
    const size_t bytes = interleaved_.size() * sizeof(float);
    if (std::fwrite(interleaved_.data(), 1, bytes, file_) == bytes) data_bytes_ += static_cast<uint32_t>(bytes);
  }

  // With the manager's disable: the file ends now, not at the next buffer.
  void End() {
    std::lock_guard<std::mutex> hold(mutex_);
    EndFile();
  }

 private:
  // Callers hold mutex_, except that nothing else can reach the object once it is destroyed. The
  // header has a fixed length of 44 bytes, so the rewrite covers the first one exactly and leaves
  // the samples alone.
  void EndFile() {
    if (!file_) return;
    const std::vector<uint8_t> header = WavHeader(channels_, params_.sample_rate, data_bytes_);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(header.data(), 1, header.size(), file_);
    std::fclose(file_);
    file_ = nullptr;
  }

  const std::shared_ptr<Shared> shared_;
  const AudioRecordingDirection direction_;
  const int32_t id_;
  const AudioStreamParameters params_;
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  uint64_t generation_ = 0;
  // Generations count up from 0, so this start value matches none of them.
  uint64_t failed_generation_ = UINT64_MAX;
  int channels_ = 0;
  uint32_t data_bytes_ = 0;
  std::vector<float> interleaved_;
};

AudioDebugRecordingManager::AudioDebugRecordingManager() : shared_(std::make_shared<Shared>()) {}

AudioDebugRecordingManager::~AudioDebugRecordingManager() { DisableDebugRecording(); }

void AudioDebugRecordingManager::EnableDebugRecording(const std::string& base_path) {
  std::lock_guard<std::mutex> hold(shared_->mutex);
  if (shared_->recording) return;
  shared_->recording = true;
  shared_->base_path = base_path;
  ++shared_->generation;
}

void AudioDebugRecordingManager::DisableDebugRecording() {
  std::vector<std::shared_ptr<Recorder>> live;
  {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    if (!shared_->recording) return;
    shared_->recording = false;
    ++shared_->generation;
  }
  for (auto it = recorders_.begin(); it != recorders_.end();) {
    if (std::shared_ptr<Recorder> recorder = it->lock()) {
      live.push_back(std::move(recorder));
      ++it;
    } else {
      it = recorders_.erase(it);
    }
  }
  // The shared mutex is already released, as End waits for a recorder that may be taking it in
  // Write. The strong references keep each recorder alive through the call.
  for (const std::shared_ptr<Recorder>& recorder : live) recorder->End();
}

bool AudioDebugRecordingManager::recording() const {
  std::lock_guard<std::mutex> hold(shared_->mutex);
  return shared_->recording;
}

AudioRecordingCallback AudioDebugRecordingManager::RegisterStream(AudioRecordingDirection direction,
                                                                  const AudioStreamParameters& params) {
  int32_t id;
  {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    id = shared_->next_id++;
  }
  auto recorder = std::make_shared<Recorder>(shared_, direction, id, params);
  // Drops recorders whose callbacks are gone, so the list doesn't grow with every stream.
  // recorders_ has no lock: registering and disabling belong on the same thread.
  std::erase_if(recorders_, [](const std::weak_ptr<Recorder>& r) { return r.expired(); });
  recorders_.push_back(recorder);
  return [recorder](const AudioSampleBus& bus) { recorder->Write(bus); };
}

std::map<int32_t, std::string> AudioDebugRecordingManager::recordings() const {
  std::lock_guard<std::mutex> hold(shared_->mutex);
  return shared_->recordings;
}

// --- RecordingInputStream ---------------------------------------------------------------------

RecordingInputStream::RecordingInputStream(AudioInputStream* inner, AudioRecordingCallback record)
    : inner_(inner), record_(std::move(record)) {}

// The client is stored before the inner stream starts, since data may arrive at once on another
// thread.
void RecordingInputStream::Start(AudioInputStream::Callback* callback) {
  client_ = callback;
  inner_->Start(this);
}

void RecordingInputStream::Close() {
  // Releasing the inner stream destroys this wrapper too: nothing of it is touched afterwards.
  AudioInputStream* inner = inner_;
  inner->Close();
}

void RecordingInputStream::OnData(const AudioSampleBus& block, int64_t capture_time_us, double volume,
                                  const AudioGlitchSummary& glitches) {
  if (record_) record_(block);
  // Loaded once, so the null test and the call use the same pointer.
  if (AudioInputStream::Callback* client = client_.load()) client->OnData(block, capture_time_us, volume, glitches);
}

void RecordingInputStream::OnError() {
  if (AudioInputStream::Callback* client = client_.load()) client->OnError();
}

}  // namespace media
