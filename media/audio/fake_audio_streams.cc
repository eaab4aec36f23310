/*
 * Simulates audio playback and capture with a FakeAudioWorker that calls back with an ideal and a
 * current time for every buffer. A playback tick turns those times into a delay and lets the
 * client fill a bus that is then left unread. A capture tick fills a bus from a CaptureSource and
 * hands it to the callback under a lock. The source is chosen from the command line at each Start,
 * so a restarted capture begins its file or beep afresh. Close stops the stream and gives it up,
 * so it has to be the caller's last use of it.
 */
#include "media/audio/fake_audio_streams.h"

#include <cmath>
#include <limits>

#include "base/command_line.h"
#include "base/logging.h"
#include "media/audio/audio_stream_manager.h"
#include "media/base/media_time.h"
#include "platform/audio/platform_audio.h"

namespace media {

namespace {

std::string Trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return std::string(text.substr(begin, end - begin));
}

// Parts are trimmed and empty ones dropped: "a.wav, noloop" gives two parts and " , " gives none.
// A path that itself contains the separator is split too.
std::vector<std::string> SplitCaptureFileValue(std::string_view value) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(kFakeCaptureFileSeparator, start);
    if (end == std::string_view::npos) end = value.size();
    std::string part = Trim(value.substr(start, end - start));
    if (!part.empty()) parts.push_back(std::move(part));
    start = end + 1;
  }
  return parts;
}

}  // namespace

FileCaptureSource::FileCaptureSource(const AudioStreamParameters& params, std::string path, bool loop)
    : params_(params), path_(std::move(path)), loop_(loop) {
  if (!platform::ReadWavFile(path_, &samples_, &channels_, &rate_) || channels_ <= 0 || rate_ <= 0) {
    LOG(ERROR) << "The capture file " << path_ << " is not a WAV file; capturing silence";
    // Empty samples mark the source as not loaded, which makes Read return before it divides by
    // the channel count.
    samples_.clear();
  }
}

// The bus is zeroed first, so both early returns leave silence in whatever was not filled.
void FileCaptureSource::Read(AudioSampleBus* bus) {
  bus->Zero();
  if (samples_.empty()) return;
  const size_t file_frames = samples_.size() / static_cast<size_t>(channels_);
  // File frames per output frame: a 44100 Hz file in a 48000 Hz stream advances 0.91875 per frame.
  const double step = params_.sample_rate > 0 ? static_cast<double>(rate_) / params_.sample_rate : 1.0;
  for (int f = 0; f < bus->frames(); ++f) {
    if (position_ >= static_cast<double>(file_frames)) {
      if (!loop_) return;
      // Subtracting the length instead of resetting to 0 keeps the fraction: in a 100-frame file,
      // 100.5 becomes 0.5.
      position_ -= static_cast<double>(file_frames);
    }
    const size_t i0 = static_cast<size_t>(position_);
    const double frac = position_ - static_cast<double>(i0);
    size_t i1 = i0 + 1;
    // The last frame has no successor, so it blends into the first frame when looping and
    // otherwise into itself.
    if (i1 >= file_frames) i1 = loop_ ? 0 : i0;
    for (int c = 0; c < bus->channels(); ++c) {
      const int fc = c % channels_;
      const float a = samples_[i0 * channels_ + fc];
      const float b = samples_[i1 * channels_ + fc];
      bus->channel(c)[f] = frac == 0.0 ? a : static_cast<float>(a + (b - a) * frac);
    }
    position_ += step;
  }
}

BeepCaptureSource::BeepCaptureSource(const AudioStreamParameters& params) : params_(params) {}

// The frame counter carries over between calls, so a beep continues across buffers. At 48000 Hz,
// frames 0 to 4799 of each second sound, exactly 40 sine cycles, so the tone stops near zero.
void BeepCaptureSource::Read(AudioSampleBus* bus) {
  const int rate = std::max(params_.sample_rate, 1);
  for (int f = 0; f < bus->frames(); ++f, ++frame_) {
    const int64_t in_second = frame_ % rate;
    const float value =
        in_second < rate / 10 ? static_cast<float>(0.5 * std::sin(2.0 * M_PI * 400.0 * in_second / rate)) : 0.0f;
    for (int c = 0; c < bus->channels(); ++c) bus->channel(c)[f] = value;
  }
}

std::unique_ptr<CaptureSource> ChooseFakeCaptureSource(const AudioStreamParameters& params) {
  const base::CommandLine* command_line = base::CommandLine::ForCurrentProcess();
  // A path from the command line is read only when simulated devices were asked for.
  if (command_line->HasSwitch(kFakeCaptureFileSwitch) && command_line->HasSwitch(kFakeAudioInputSwitch)) {
    std::vector<std::string> parts = SplitCaptureFileValue(command_line->GetSwitchValue(kFakeCaptureFileSwitch));
    if (!parts.empty()) {
      bool loop = true;
      if (parts.size() == 2) {
        if (parts[1] == kFakeCaptureNoLoop)
          loop = false;
        else
          LOG(WARNING) << "The capture file's option \"" << parts[1] << "\" is not \"noloop\"; the file loops";
      }
      return std::make_unique<FileCaptureSource>(params, parts[0], loop);
    }
    LOG(WARNING) << "The capture file switch names no file; capturing a beep";
  } else if (command_line->HasSwitch(kFakeCaptureFileSwitch)) {
    LOG(WARNING) << "The capture file is read only with --" << kFakeAudioInputSwitch << "; capturing a beep";
  }
  return std::make_unique<BeepCaptureSource>(params);
}

// Without a task runner the manager is dereferenced for one, so at least one of the two must be
// given.
FakeRenderStream::FakeRenderStream(AudioStreamManagerBase* manager, const AudioStreamParameters& params,
                                   std::shared_ptr<base::TaskRunner> task_runner, FakeAudioWorker::Clock clock)
    : manager_(manager),
      delay_offset_us_(TwoBufferDelayUs(params)),
      worker_(task_runner ? std::move(task_runner) : manager->GetWorkerTaskRunner(), params, std::move(clock)),
      bus_(AudioSampleBus::Create(std::max(params.channels, 1), std::max(params.frames_per_buffer, 1))) {}

FakeRenderStream::~FakeRenderStream() { worker_.Stop(); }

bool FakeRenderStream::Open() {
  bus_->Zero();
  return true;
}

// The callback is stored before the worker starts because Tick reads it without a lock.
void FakeRenderStream::Start(AudioSourceCallback* callback) {
  callback_ = callback;
  worker_.Start([this](base::TimeTicks ideal, base::TimeTicks now) { Tick(ideal, now); });
}

void FakeRenderStream::Stop() { worker_.Stop(); }

// Without a manager the stream deletes itself, so it must then have been created with new.
void FakeRenderStream::Close() {
  worker_.Stop();
  if (manager_)
    manager_->ReleaseOutputStream(this);
  else
    delete this;
}

// The delay is the time left until the ideal time, never below 0, plus the fixed offset. With an
// offset of 20000, an ideal time 10000 ahead gives 30000, and a late tick gives 20000.
void FakeRenderStream::Tick(base::TimeTicks ideal_time, base::TimeTicks now) {
  int64_t d = SaturatedAdd(ideal_time.ToInternalValue(), -now.ToInternalValue());
  // A maximal ideal time stays maximal instead of being reduced by the current time.
  if (ideal_time.ToInternalValue() == std::numeric_limits<int64_t>::max()) d = std::numeric_limits<int64_t>::max();
  d = std::max<int64_t>(d, 0);
  const int64_t delay = SaturatedAdd(d, delay_offset_us_);
  if (callback_) callback_->ProvideRenderAudio(delay, now.ToInternalValue(), AudioGlitchSummary{}, bus_.get());
}

FakeCaptureStream::FakeCaptureStream(AudioStreamManagerBase* manager, const AudioStreamParameters& params)
    : manager_(manager), params_(params) {}

FakeCaptureStream::~FakeCaptureStream() { Stop(); }

void FakeCaptureStream::Start(Callback* callback) {
  // A second Start first tears down the previous worker and thread.
  Stop();
  thread_ = std::make_unique<base::Thread>(kFakeCaptureThreadName);
  CHECK(thread_->Start()) << "the simulated capture thread did not start";
  {
    std::lock_guard lock(lock_);
    callback_ = callback;
  }
  // The source and the bus must exist before the worker starts, since ReadStep uses both without
  // the lock.
  source_ = ChooseFakeCaptureSource(params_);
  bus_ = AudioSampleBus::Create(std::max(params_.channels, 1), std::max(params_.frames_per_buffer, 1));
  worker_ = std::make_unique<FakeAudioWorker>(thread_->task_runner(), params_);
  worker_->Start([this](base::TimeTicks ideal, base::TimeTicks now) { ReadStep(ideal, now); });
}

// The lock is held during OnData, so clearing the callback in Stop waits for a delivery in
// progress. The mutex is not recursive, so OnData must not call Stop or Close on this stream.
void FakeCaptureStream::ReadStep(base::TimeTicks ideal_time, base::TimeTicks) {
  source_->Read(bus_.get());
  std::lock_guard lock(lock_);
  if (callback_) callback_->OnData(*bus_, ideal_time.ToInternalValue(), volume_.load(), AudioGlitchSummary{});
}

// Works on a stream never started or already stopped. The thread is stopped before the worker is
// destroyed, because the worker runs on that thread's task runner.
void FakeCaptureStream::Stop() {
  if (worker_) worker_->Stop();
  {
    std::lock_guard lock(lock_);
    callback_ = nullptr;
  }
  if (thread_) thread_->Stop();
  thread_.reset();
  worker_.reset();
}

void FakeCaptureStream::Close() {
  Stop();
  if (manager_)
    manager_->ReleaseInputStream(this);
  else
    delete this;
}

}  // namespace media
