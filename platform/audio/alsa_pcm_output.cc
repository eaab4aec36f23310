/*
 * Plays 16-bit sound through ALSA, calling libasound by function pointers bound at run time.
 * OpenPcm opens a device for both QueryPcmDevice, which reads a format and closes it again, and
 * AlsaPcmOutput::Open, which sets the format and starts a thread. That thread runs RenderLoop:
 * `fill_` writes one period into `period_`, and pcm_writei hands it to the device. `lock_` guards
 * `playing_`, `closing_` and `recovered_`, and is released around device calls and callbacks. Open
 * comes before Play, and Close joins the thread before it closes the PCM.
 */
#include "platform/audio/alsa_pcm_output.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <utility>

#include "base/logging.h"
#include "base/native_library.h"
#include "base/threading/signal_stack.h"

namespace platform {

namespace {

constexpr char kAlsaLibrary[] = "libasound.so.2";
constexpr char kAlsaUnavailable[] = "sound output is unavailable";
// Periods the device buffers ahead of the one being played.
constexpr int kBufferedPeriods = 4;

// decltype takes each signature from the ALSA headers without referring to the symbol at link
// time. A new function needs a field here and a matching bind in Alsa().
struct AlsaFunctions {
  decltype(&::snd_card_next) card_next;
  decltype(&::snd_config_delete) config_delete;
  decltype(&::snd_config_load) config_load;
  decltype(&::snd_config_top) config_top;
  decltype(&::snd_input_close) input_close;
  decltype(&::snd_input_stdio_open) input_stdio_open;
  decltype(&::snd_pcm_close) pcm_close;
  decltype(&::snd_pcm_delay) pcm_delay;
  decltype(&::snd_pcm_drop) pcm_drop;
  decltype(&::snd_pcm_get_params) pcm_get_params;
  decltype(&::snd_pcm_hw_params_any) hw_params_any;
  decltype(&::snd_pcm_hw_params_free) hw_params_free;
  decltype(&::snd_pcm_hw_params_malloc) hw_params_malloc;
  decltype(&::snd_pcm_hw_params_set_access) hw_params_set_access;
  decltype(&::snd_pcm_hw_params_set_channels_near) hw_params_set_channels_near;
  decltype(&::snd_pcm_hw_params_set_format) hw_params_set_format;
  decltype(&::snd_pcm_hw_params_set_period_size_near) hw_params_set_period_size_near;
  decltype(&::snd_pcm_hw_params_set_rate_near) hw_params_set_rate_near;
  decltype(&::snd_pcm_open) pcm_open;
  decltype(&::snd_pcm_open_lconf) pcm_open_lconf;
  decltype(&::snd_pcm_prepare) pcm_prepare;
  decltype(&::snd_pcm_recover) pcm_recover;
  decltype(&::snd_pcm_set_params) pcm_set_params;
  decltype(&::snd_pcm_writei) pcm_writei;
  decltype(&::snd_strerror) strerror;
  decltype(&::snd_lib_error_set_handler) lib_error_set_handler;
};

// libasound prints its own diagnostics to stderr; every failure is reported with its error text
// by the callers here instead.
void DropAlsaDiagnostic(const char*, int, const char*, int, const char*, ...) {}

// The function-local static makes the load happen once, even with several threads calling. A null
// result is kept too, so a library that failed to load is not tried again in this process, and
// callers must test for null.
const AlsaFunctions* Alsa() {
  static const AlsaFunctions* const functions = base::LoadNativeLibraryTable<AlsaFunctions>(
      kAlsaLibrary, kAlsaUnavailable, [](AlsaFunctions& f, auto bind) {
        bind(f.card_next, "snd_card_next");
        bind(f.config_delete, "snd_config_delete");
        bind(f.config_load, "snd_config_load");
        bind(f.config_top, "snd_config_top");
        bind(f.input_close, "snd_input_close");
        bind(f.input_stdio_open, "snd_input_stdio_open");
        bind(f.pcm_close, "snd_pcm_close");
        bind(f.pcm_delay, "snd_pcm_delay");
        bind(f.pcm_drop, "snd_pcm_drop");
        bind(f.pcm_get_params, "snd_pcm_get_params");
        bind(f.hw_params_any, "snd_pcm_hw_params_any");
        bind(f.hw_params_free, "snd_pcm_hw_params_free");
        bind(f.hw_params_malloc, "snd_pcm_hw_params_malloc");
        bind(f.hw_params_set_access, "snd_pcm_hw_params_set_access");
        bind(f.hw_params_set_channels_near, "snd_pcm_hw_params_set_channels_near");
        bind(f.hw_params_set_format, "snd_pcm_hw_params_set_format");
        bind(f.hw_params_set_period_size_near, "snd_pcm_hw_params_set_period_size_near");
        bind(f.hw_params_set_rate_near, "snd_pcm_hw_params_set_rate_near");
        bind(f.pcm_open, "snd_pcm_open");
        bind(f.pcm_open_lconf, "snd_pcm_open_lconf");
        bind(f.pcm_prepare, "snd_pcm_prepare");
        bind(f.pcm_recover, "snd_pcm_recover");
        bind(f.pcm_set_params, "snd_pcm_set_params");
        bind(f.pcm_writei, "snd_pcm_writei");
        bind(f.strerror, "snd_strerror");
        bind(f.lib_error_set_handler, "snd_lib_error_set_handler");
      });
  // Also a static, so the handler is installed once. The && keeps a failed load from being
  // dereferenced.
  [[maybe_unused]] static const bool quiet =
      functions && functions->lib_error_set_handler(&DropAlsaDiagnostic) >= 0;
  return functions;
}

// Takes ALSA's negative errno values, such as -EBUSY. The callers that set a format turn -EINVAL
// into kFormat before coming here; from a plain open it ends as kFailed.
PcmError ErrorOf(int code) {
  switch (-code) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return PcmError::kNotFound;
    case EACCES:
    case EPERM:
      return PcmError::kNotAuthorized;
    case EBUSY:
      return PcmError::kBusy;
    default:
      return PcmError::kFailed;
  }
}

// An open playback PCM with the configuration it was looked up in (kept while it is open).
struct OpenedPcm {
  // Null means the open failed, and `error` and `message` then say why. When it is set, the
  // receiver owns it and must pass it to pcm_close.
  snd_pcm_t* pcm = nullptr;
  PcmError error = PcmError::kNone;
  std::string message;
};

// With a configuration file the name is resolved in a tree built from that file alone; without
// one, snd_pcm_open uses ALSA's usual configuration. Both ways end in the same result check.
OpenedPcm OpenPcm(const PcmDevice& device) {
  OpenedPcm opened;
  const AlsaFunctions* alsa = Alsa();
  if (!alsa) {
    opened.error = PcmError::kUnavailable;
    opened.message = "libasound cannot be loaded";
    return opened;
  }
  const char* name = device.name.empty() ? "default" : device.name.c_str();
  int result;
  if (device.config_file.empty()) {
    // Mode 0 opens the PCM in blocking mode, so pcm_writei waits for room. That wait is what paces
    // RenderLoop.
    result = alsa->pcm_open(&opened.pcm, name, SND_PCM_STREAM_PLAYBACK, 0);
  } else {
    snd_input_t* input = nullptr;
    if (alsa->input_stdio_open(&input, device.config_file.c_str(), "r") < 0) {
      opened.error = PcmError::kNotFound;
      opened.message = "cannot read the configuration " + device.config_file;
      return opened;
    }
    snd_config_t* config = nullptr;
    // Makes an empty tree for config_load to fill. Once loaded, the tree no longer needs `input`,
    // which is closed on success and failure alike.
    result = alsa->config_top(&config);
    if (result >= 0) result = alsa->config_load(config, input);
    alsa->input_close(input);
    if (result < 0) {
      // `config` is still null when config_top itself failed.
      if (config) alsa->config_delete(config);
      opened.error = PcmError::kNotFound;
      opened.message = "cannot parse the configuration " + device.config_file + ": " +
                       alsa->strerror(result);
      return opened;
    }
    // The PCM copies what it needs of the configuration while it opens.
    result = alsa->pcm_open_lconf(&opened.pcm, name, SND_PCM_STREAM_PLAYBACK, 0, config);
    alsa->config_delete(config);
  }
  if (result < 0) {
    // Callers test `pcm` alone, so it must be null after a failed open.
    opened.pcm = nullptr;
    opened.error = ErrorOf(result);
    opened.message = std::string("cannot open ") + name + ": " + alsa->strerror(result);
  }
  return opened;
}

}  // namespace

bool AlsaHasSoundCard() {
  const AlsaFunctions* alsa = Alsa();
  // snd_card_next goes from -1 to the first card. With no card it still returns 0 and leaves -1,
  // hence the second test.
  int card = -1;
  return alsa && alsa->card_next(&card) == 0 && card >= 0;
}

// Narrows a hardware parameter space without installing it, so the device is never configured or
// started. Each step runs only while `result` is good, and the first failure is the one reported.
PcmDeviceFormat QueryPcmDevice(const PcmDevice& device) {
  PcmDeviceFormat format;
  OpenedPcm opened = OpenPcm(device);
  if (!opened.pcm) {
    format.error = opened.error;
    format.message = std::move(opened.message);
    return format;
  }
  const AlsaFunctions* alsa = Alsa();
  snd_pcm_hw_params_t* params = nullptr;
  // These are wishes. The `_near` calls overwrite them with what the device can do: one fixed at
  // 44100 Hz leaves 44100 in `rate`.
  unsigned rate = 48000;
  unsigned channels = 2;
  snd_pcm_uframes_t period = 480;
  int result = alsa->hw_params_malloc(&params);
  if (result >= 0) result = alsa->hw_params_any(opened.pcm, params);
  if (result >= 0)
    result = alsa->hw_params_set_access(opened.pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (result >= 0) result = alsa->hw_params_set_format(opened.pcm, params, SND_PCM_FORMAT_S16_LE);
  if (result >= 0) result = alsa->hw_params_set_channels_near(opened.pcm, params, &channels);
  if (result >= 0) result = alsa->hw_params_set_rate_near(opened.pcm, params, &rate, nullptr);
  if (result >= 0)
    result = alsa->hw_params_set_period_size_near(opened.pcm, params, &period, nullptr);
  // Null when the allocation failed.
  if (params) alsa->hw_params_free(params);
  if (result < 0) {
    // While parameters are being set, -EINVAL says that no configuration fits, so it is reported
    // as a format problem.
    format.error = result == -EINVAL ? PcmError::kFormat : ErrorOf(result);
    format.message = std::string("the device refuses 16-bit interleaved output: ") +
                     alsa->strerror(result);
  } else {
    format.sample_rate = static_cast<int>(rate);
    format.channels = static_cast<int>(channels);
    format.period_frames = static_cast<int>(period);
  }
  alsa->pcm_close(opened.pcm);
  return format;
}

AlsaPcmOutput::AlsaPcmOutput(PcmDevice device, int sample_rate, int channels, int period_frames)
    : device_(std::move(device)),
      sample_rate_(sample_rate),
      channels_(channels),
      period_frames_(period_frames) {
  // Open divides by the rate and sizes `period_` by the other two.
  CHECK_GT(sample_rate, 0);
  CHECK_GT(channels, 0);
  CHECK_GT(period_frames, 0);
}

// The render thread uses this object, and destroying a joinable std::thread would end the process.
AlsaPcmOutput::~AlsaPcmOutput() { Close(); }

// A failed Open leaves `pcm_` null and starts no thread, so it may be tried again. After a
// success, Close must come before the next Open, even if the render thread has already ended with
// an error.
PcmError AlsaPcmOutput::Open(FillCallback fill, ErrorCallback error) {
  CHECK(!pcm_) << "the output is open already";
  OpenedPcm opened = OpenPcm(device_);
  if (!opened.pcm) {
    open_message_ = std::move(opened.message);
    return opened.error;
  }
  const AlsaFunctions* alsa = Alsa();
  // Four periods in microseconds: 480 frames at 48000 Hz give 4 * 480 * 1000000 / 48000 = 40000.
  // The product is taken in 64 bits because periods of 1024 frames already reach 4096000000, too
  // large for an int.
  const unsigned latency_us = static_cast<unsigned>(
      int64_t{kBufferedPeriods} * period_frames_ * 1000000 / sample_rate_);
  const int result =
      alsa->pcm_set_params(opened.pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                           static_cast<unsigned>(channels_), static_cast<unsigned>(sample_rate_),
                           /*soft_resample=*/1, latency_us);
  if (result < 0) {
    open_message_ = std::string("the device refuses ") + std::to_string(sample_rate_) + " Hz, " +
                    std::to_string(channels_) + " channels of 16-bit samples: " +
                    alsa->strerror(result);
    alsa->pcm_close(opened.pcm);
    return result == -EINVAL ? PcmError::kFormat : ErrorOf(result);
  }
  // What the render thread reads is set before it starts, so RenderLoop can use `pcm_`, `fill_`,
  // `error_` and `period_` without the lock.
  pcm_ = opened.pcm;
  fill_ = std::move(fill);
  error_ = std::move(error);
  period_.assign(static_cast<size_t>(period_frames_) * channels_, 0);
  closing_ = false;
  // Rendering begins with a Play made after Open; one made earlier is forgotten here.
  playing_ = false;
  thread_ = std::thread([this] {
    base::EnsureSignalStack();
    RenderLoop();
  });
  return PcmError::kNone;
}

void AlsaPcmOutput::Play() {
  std::lock_guard<std::mutex> hold(lock_);
  playing_ = true;
  wake_.notify_all();
}

// Does not wait for the render thread. A period in progress is finished, so `fill` may still be
// running when this returns.
void AlsaPcmOutput::Pause() {
  std::lock_guard<std::mutex> hold(lock_);
  playing_ = false;
  wake_.notify_all();
}

// Must not be called from `fill` or the error callback: they run on the render thread, which
// cannot join itself.
void AlsaPcmOutput::Close() {
  {
    // The lock ends with this block, before the join, because the render thread needs it to see
    // `closing_`.
    std::lock_guard<std::mutex> hold(lock_);
    closing_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  if (pcm_) {
    const AlsaFunctions* alsa = Alsa();
    // Safe to close after the join alone, since until then the thread may be inside a write to
    // this PCM.
    alsa->pcm_close(static_cast<snd_pcm_t*>(pcm_));
    pcm_ = nullptr;
  }
}

int AlsaPcmOutput::recovered_count() const {
  std::lock_guard<std::mutex> hold(lock_);
  return recovered_;
}

// Each turn starts with the lock held, reads the flags, then releases it for the device work.
// Play, Pause and Close therefore do not wait for a whole period to be written.
void AlsaPcmOutput::RenderLoop() {
  const AlsaFunctions* alsa = Alsa();
  auto* pcm = static_cast<snd_pcm_t*>(pcm_);
  bool running = false;  // prepared and being written since the last pause
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (closing_) break;
    if (!playing_) {
      // Drops the device's queue once per pause; `running` keeps later wake-ups from dropping it
      // again.
      if (running) {
        hold.unlock();
        alsa->pcm_drop(pcm);
        hold.lock();
        running = false;
      }
      wake_.wait(hold, [this] { return closing_ || playing_; });
      continue;
    }
    hold.unlock();
    int failure = 0;
    if (!running) {
      // A dropped PCM accepts no writes until it is prepared again, so this runs after each pause
      // as well as at the first Play.
      failure = alsa->pcm_prepare(pcm);
      running = failure >= 0;
    }
    if (failure >= 0) {
      snd_pcm_sframes_t delay = 0;
      // A delay that cannot be read, or a negative one, is passed on as none.
      if (alsa->pcm_delay(pcm, &delay) < 0 || delay < 0) delay = 0;
      fill_(period_.data(), period_frames_, delay);
      snd_pcm_uframes_t written = 0;
      const auto frames = static_cast<snd_pcm_uframes_t>(period_frames_);
      // A write may take fewer frames than offered. If 200 of 480 stereo frames went out, the next
      // starts 400 samples into `period_` and offers the other 280.
      while (written < frames) {
        const snd_pcm_sframes_t n =
            alsa->pcm_writei(pcm, period_.data() + written * channels_, frames - written);
        if (n >= 0) {
          written += static_cast<snd_pcm_uframes_t>(n);
          continue;
        }
        // Underruns (the device ran dry) and suspends restart the device; interrupted writes
        // are retried.
        if (n != -EPIPE && n != -ESTRPIPE && n != -EINTR) {
          failure = static_cast<int>(n);
          break;
        }
        // After a recovery the loop offers the unwritten frames again, so an underrun does not
        // discard the rest of the period.
        const int recovered = alsa->pcm_recover(pcm, static_cast<int>(n), /*silent=*/1);
        if (recovered < 0) {
          failure = recovered;
          break;
        }
        if (n != -EINTR) {
          // `hold` is released here; taking `lock_` while it was still held would deadlock.
          std::lock_guard<std::mutex> count(lock_);
          ++recovered_;
        }
      }
    }
    if (failure < 0) {
      const std::string message = std::string("sound output failed: ") + alsa->strerror(failure);
      LOG(ERROR) << message;
      // Called without the lock, so the callback may use Play, Pause or recovered_count. The
      // thread ends right after, and Play cannot revive it: that takes Close and another Open.
      if (error_) error_(ErrorOf(failure), message);
      hold.lock();
      playing_ = false;
      break;
    }
    hold.lock();
  }
}

}  // namespace platform
