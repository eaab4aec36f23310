/*
 * Models audio endpoints listed in a JSON file and runs stream clients on them without touching
 * sound hardware. AudioEndpoints loads the file, reloads it when it changes, tells observers, and
 * hands out AudioStreamClient objects. Time passes through Advance, from a client's own engine
 * thread or, with a manual clock, from outside. It drains rendered frames into a WAV file, or
 * queues capture packets from a WAV file or of silence. Named steps can be made to fail by the
 * file. Locks are taken in one order: the list's, the client's, then the events'.
 */
#include "platform/audio/platform_audio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

#include <json/reader.h>
#include <json/value.h>

#include "base/files/file_path.h"
#include "base/files/file_util.h"
#include "base/json_text.h"
#include "base/threading/signal_stack.h"
#include "base/time/time.h"

namespace platform {

// Shared by the endpoint list and each client opened on it. Apply builds new states on a reload,
// so a client opened before keeps the old description alive and goes on using it.
struct AudioEndpointState {
  AudioEndpointInfo info;
};

namespace {

// The environment variable that holds the file's path. Get reads it when it creates the process's
// instance, not at each call.
constexpr char kEndpointsFileVariable[] = "BRONTILE_AUDIO_DEVICES";

struct StatusEntry {
  AudioStatus status;
  const char* name;
  const char* message;
};
// The one table behind both directions of the name lookup. Its names are also what the file's
// "failures" entries use, so renaming one breaks files that mention it.
constexpr StatusEntry kStatuses[] = {
    {AudioStatus::kOk, "ok", "The operation completed."},
    {AudioStatus::kClosestMatch, "closestMatch", "The format is not supported; a closest match is offered."},
    {AudioStatus::kBufferEmpty, "bufferEmpty", "No captured packet is ready."},
    {AudioStatus::kFailed, "failed", "The audio operation failed."},
    {AudioStatus::kNotInitialized, "notInitialized", "The audio facility is not initialised on this thread."},
    {AudioStatus::kNotFound, "notFound", "The audio endpoint was not found."},
    {AudioStatus::kAccessDenied, "accessDenied", "Access to the audio endpoint is denied."},
    {AudioStatus::kDeviceInUse, "deviceInUse", "The audio endpoint is in use by another stream."},
    {AudioStatus::kInvalidArgument, "invalidArgument", "An argument is not valid."},
    {AudioStatus::kUnsupportedFormat, "unsupportedFormat", "The audio format is not supported."},
    {AudioStatus::kOutOfOrder, "outOfOrder", "A buffer call came out of order."},
    {AudioStatus::kWrongState, "wrongState", "The stream client is not in a state for this call."},
    {AudioStatus::kBufferTooLarge, "bufferTooLarge", "The requested buffer is larger than the free space."},
    {AudioStatus::kDeviceInvalidated, "deviceInvalidated", "The audio endpoint has gone away."},
};

thread_local bool g_thread_initialized = false;
// One mutex and one condition variable serve all AudioEvent objects, so that WaitAny can sleep on
// several events at once.
std::mutex g_event_mutex;
std::condition_variable g_event_cv;

std::mutex g_process_mutex;
std::unique_ptr<AudioEndpoints> g_process_endpoints;

// Missing members fall back to 48000 Hz, stereo, 32 bits, and an empty object gives just that:
// block_align 32 / 8 * 2 = 8 and 384000 bytes a second. Members that cannot be converted make
// jsoncpp throw, which ParseAudioEndpointsJson catches. `*out` is written on success alone.
bool ReadFormat(const Json::Value& value, AudioWaveFormat* out) {
  if (!value.isObject()) return false;
  const int rate = value.get("sampleRate", 48000).asInt();
  const int channels = value.get("channels", 2).asInt();
  const int bits = value.get("bits", 32).asInt();
  if (rate <= 0 || channels <= 0 || channels > 32 || (bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return false;
  // 32-bit samples are taken as float unless the file says otherwise, and the other widths as
  // integer.
  const bool is_float = value.get("float", bits == 32).asBool();
  AudioWaveFormat format;
  format.format_tag = kWaveFormatExtensible;
  format.channels = static_cast<uint16_t>(channels);
  format.samples_per_sec = static_cast<uint32_t>(rate);
  format.bits_per_sample = static_cast<uint16_t>(bits);
  format.block_align = static_cast<uint16_t>(bits / 8 * channels);
  format.avg_bytes_per_sec = format.block_align * format.samples_per_sec;
  format.cb_size = 22;
  format.valid_bits_per_sample = format.bits_per_sample;
  format.channel_mask = value.get("channelMask", channels == 1 ? 4 : channels == 2 ? 3 : 0).asUInt();
  format.sub_format = is_float ? AudioSubFormat::kFloat : AudioSubFormat::kPcm;
  *out = format;
  return true;
}

// A missing list counts as an empty one and leaves `*out` as it was. On failure `*out` may already
// hold the items before the bad one.
bool ReadIntList(const Json::Value& value, std::vector<int32_t>* out) {
  if (value.isNull()) return true;
  if (!value.isArray()) return false;
  for (const Json::Value& item : value) {
    if (!item.isInt()) return false;
    out->push_back(item.asInt());
  }
  return true;
}

// Declared ahead because ParseAudioEndpointsJson, outside this namespace block, calls it before
// its definition.
bool ParseEndpoints(const Json::Value& root, std::vector<AudioEndpointInfo>* out);

// Sample type and channel mask play no part, so 32-bit float and 32-bit integer with the same rate
// and channels count as the same shape.
bool SameShape(const AudioWaveFormat& a, const AudioWaveFormat& b) {
  return a.channels == b.channels && a.samples_per_sec == b.samples_per_sec &&
         a.bits_per_sample == b.bits_per_sample;
}

// These four copy in the host's byte order, and WAV fields are little-endian, so the host must be
// too. memcpy allows any alignment.
void PutU16(uint8_t* at, uint16_t v) { std::memcpy(at, &v, 2); }
void PutU32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
uint16_t GetU16(const uint8_t* at) { uint16_t v; std::memcpy(&v, at, 2); return v; }
uint32_t GetU32(const uint8_t* at) { uint32_t v; std::memcpy(&v, at, 4); return v; }

// One sample of `format` at `at` as a float.
float ReadSample(const uint8_t* at, const AudioWaveFormat& format) {
  switch (format.bits_per_sample) {
    // 8-bit samples are unsigned with silence at 128: 0 becomes -1.0 and 255 about 0.99.
    case 8: return (static_cast<int>(*at) - 128) / 128.0f;
    case 16: return static_cast<int16_t>(GetU16(at)) / 32768.0f;
    case 24: {
      int32_t v = at[0] | (at[1] << 8) | (at[2] << 16);
      // Carries the sign of the 24-bit value into 32 bits: 0x800000 becomes -8388608, which is
      // -1.0 after the division.
      if (v & 0x800000) v -= 0x1000000;
      return v / 8388608.0f;
    }
    default:
      if (format.IsFloat()) {
        float f;
        std::memcpy(&f, at, 4);
        return f;
      }
      return static_cast<float>(static_cast<int32_t>(GetU32(at)) / 2147483648.0);
  }
}

// The inverse of ReadSample, but scaled by the largest positive value, so that 1.0 still fits: in
// 16 bits 1.0 gives 32767 and -1.0 gives -32767.
void WriteSample(uint8_t* at, const AudioWaveFormat& format, float value) {
  const double v = std::clamp(static_cast<double>(value), -1.0, 1.0);
  switch (format.bits_per_sample) {
    case 8: *at = static_cast<uint8_t>(std::lround(v * 127.0) + 128); return;
    case 16: PutU16(at, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767.0)))); return;
    case 24: {
      const int32_t s = static_cast<int32_t>(std::lround(v * 8388607.0));
      at[0] = s & 0xff; at[1] = (s >> 8) & 0xff; at[2] = (s >> 16) & 0xff;
      return;
    }
    default:
      if (format.IsFloat()) {
        // Floats are stored as given; the clamp above applies to the integer formats.
        std::memcpy(at, &value, 4);
        return;
      }
      PutU32(at, static_cast<uint32_t>(static_cast<int32_t>(std::llround(v * 2147483647.0))));
  }
}

}  // namespace

std::string_view AudioStatusName(AudioStatus status) {
  for (const StatusEntry& entry : kStatuses)
    if (entry.status == status) return entry.name;
  return "unknown";
}

std::optional<AudioStatus> AudioStatusFromName(std::string_view name) {
  for (const StatusEntry& entry : kStatuses)
    if (name == entry.name) return entry.status;
  return std::nullopt;
}

std::string_view AudioStatusMessage(AudioStatus status) {
  for (const StatusEntry& entry : kStatuses)
    if (entry.status == status) return entry.message;
  return "Unknown audio status.";
}

void InitializeAudioOnThread() { g_thread_initialized = true; }

// `*out` is replaced on success alone, so a refused text leaves the caller's list untouched. One
// bad endpoint refuses the whole text.
bool ParseAudioEndpointsJson(std::string_view text, std::vector<AudioEndpointInfo>* out) {
  Json::CharReaderBuilder builder;
  Json::Value root;
  if (!base::ParseJsonText(builder, text, &root) || !root.isObject() || !root["endpoints"].isArray())
    return false;
  // A member of the wrong type makes the value readers throw: the file is refused then.
  try {
    return ParseEndpoints(root, out);
  } catch (const Json::Exception&) {
    return false;
  }
}

namespace {

// Collects into a local list and moves it out at the end. Absent members read as null through the
// const reference, so loops over them simply do not run.
bool ParseEndpoints(const Json::Value& root, std::vector<AudioEndpointInfo>* out) {
  std::vector<AudioEndpointInfo> endpoints;
  std::set<std::string> ids;
  for (const Json::Value& item : root["endpoints"]) {
    if (!item.isObject() || !item["id"].isString()) return false;
    AudioEndpointInfo info;
    info.id = item["id"].asString();
    // Ids must be unique, since StateOf looks endpoints up by id and would never reach a second
    // one.
    if (info.id.empty() || !ids.insert(info.id).second) return false;
    if (item["name"].isString()) info.name = item["name"].asString();
    info.controller_id = item.get("controller", "").asString();
    const std::string flow = item.get("flow", "render").asString();
    if (flow == "render") info.flow = AudioFlow::kRender;
    else if (flow == "capture") info.flow = AudioFlow::kCapture;
    else return false;
    const std::string state = item.get("state", "active").asString();
    if (state == "active") info.state = kAudioEndpointActive;
    else if (state == "disabled") info.state = kAudioEndpointDisabled;
    else if (state == "notPresent") info.state = kAudioEndpointNotPresent;
    else if (state == "unplugged") info.state = kAudioEndpointUnplugged;
    else return false;
    for (const Json::Value& role : item["default"]) {
      const std::string name = role.asString();
      if (name == "console") info.default_roles.push_back(AudioRole::kConsole);
      else if (name == "multimedia") info.default_roles.push_back(AudioRole::kMultimedia);
      else if (name == "communications") info.default_roles.push_back(AudioRole::kCommunications);
      else return false;
    }
    if (!ReadFormat(item.get("mixFormat", Json::Value(Json::objectValue)), &info.mix_format)) return false;
    for (const Json::Value& format : item["formats"]) {
      AudioWaveFormat parsed;
      if (!ReadFormat(format, &parsed)) return false;
      info.formats.push_back(parsed);
    }
    // Matters beyond IsFormatSupported: with a closest match present, Initialize accepts other
    // shapes in shared mode as well.
    if (item.isMember("closestMatch")) {
      AudioWaveFormat parsed;
      if (!ReadFormat(item["closestMatch"], &parsed)) return false;
      info.closest_match = parsed;
    }
    // Periods are in units of 100 ns, so the defaults are 10 ms and 3 ms.
    info.period_100ns = item.get("period", 100000).asInt64();
    info.minimum_period_100ns = item.get("minimumPeriod", 30000).asInt64();
    if (item.isMember("enginePeriod")) {
      const Json::Value& engine = item["enginePeriod"];
      if (!engine.isObject()) return false;
      AudioEndpointInfo::EnginePeriod period;
      period.default_frames = engine.get("default", 0).asUInt();
      period.fundamental_frames = engine.get("fundamental", 0).asUInt();
      period.minimum_frames = engine.get("minimum", 0).asUInt();
      period.maximum_frames = engine.get("maximum", 0).asUInt();
      // Keeps minimum <= default <= maximum with a default above zero. The fundamental period is
      // taken unchecked.
      if (period.default_frames == 0 || period.minimum_frames > period.default_frames ||
          period.default_frames > period.maximum_frames)
        return false;
      info.engine_period = period;
    }
    // Zero stands for not given here and in the next line; Initialize then works out a size
    // itself.
    info.buffer_frames = item.get("bufferFrames", 0).asUInt();
    info.exclusive_buffer_frames = item.get("exclusiveBufferFrames", 0).asUInt();
    if (info.period_100ns <= 0 || info.minimum_period_100ns <= 0) return false;
    if (!ReadIntList(item["effects"]["default"], &info.default_effects) ||
        !ReadIntList(item["effects"]["raw"], &info.raw_effects))
      return false;
    info.wav = item.get("wav", "").asString();
    info.volume = item.get("volume", 1.0).asFloat();
    info.muted = item.get("muted", false).asBool();
    // With a manual clock Start creates no engine thread, and the stream moves when
    // AudioEndpoints::Advance is called.
    info.manual_clock = item.get("clock", "").asString() == "manual";
    const Json::Value& failures = item["failures"];
    if (!failures.isNull() && !failures.isObject()) return false;
    for (const std::string& step : failures.getMemberNames()) {
      const Json::Value& entry = failures[step];
      AudioEndpointFailure failure;
      // A step maps either to a status name or to an object with "status" and "times". In the
      // object form a missing count becomes -1, which TakeFailure treats as failing at each call.
      const Json::Value& status = entry.isObject() ? entry["status"] : entry;
      std::optional<AudioStatus> parsed = AudioStatusFromName(status.asString());
      if (!status.isString() || !parsed) return false;
      failure.status = *parsed;
      if (entry.isObject()) failure.times = entry.get("times", -1).asInt();
      info.failures[step] = failure;
    }
    endpoints.push_back(std::move(info));
  }
  *out = std::move(endpoints);
  return true;
}

}  // namespace

void AudioEvent::Signal() {
  {
    // The flag changes under the mutex, so a waiter cannot miss it between its scan and its sleep.
    std::lock_guard lock(g_event_mutex);
    signalled_ = true;
  }
  // Waiters may be watching different events, so waking just one could wake the wrong one.
  g_event_cv.notify_all();
}

void AudioEvent::Reset() {
  std::lock_guard lock(g_event_mutex);
  signalled_ = false;
}

// Blocks without a timeout until one of the events is signalled, then clears that one alone, so a
// signal releases a single waiter. If several are set, the lowest index wins and the others stay
// set for the next call.
size_t AudioEvent::WaitAny(AudioEvent* const* events, size_t count) {
  std::unique_lock lock(g_event_mutex);
  for (;;) {
    for (size_t i = 0; i < count; ++i) {
      if (events[i]->signalled_) {
        events[i]->signalled_ = false;
        return i;
      }
    }
    g_event_cv.wait(lock);
  }
}

// --- AudioStreamClient ---

AudioStreamClient::AudioStreamClient(std::shared_ptr<AudioEndpointState> endpoint, AudioEndpoints* owner)
    : endpoint_(std::move(endpoint)), owner_(owner) {
  owner_->Register(this);
}

// The order matters. Stop joins the engine thread, and Unregister then waits for an
// AudioEndpoints::Advance in progress, so no one can still be writing when the WAV file is closed.
AudioStreamClient::~AudioStreamClient() {
  Stop();
  owner_->Unregister(this);
  FinishWav();
}

const std::string& AudioStreamClient::endpoint_id() const { return endpoint_->info.id; }

// Gives the failure that the file sets for `step`, or kOk. It takes the list's mutex, so callers
// must not hold the client's `mutex_`: AudioEndpoints::Advance locks the two in the opposite
// order, and that could deadlock.
AudioStatus AudioStreamClient::Fail(std::string_view step) const {
  return owner_->TakeFailure(endpoint_->info.id, step).value_or(AudioStatus::kOk);
}

AudioStatus AudioStreamClient::GetMixFormat(AudioWaveFormat* out) const {
  *out = endpoint_->info.mix_format;
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::IsFormatSupported(AudioShareMode mode, const AudioWaveFormat& format,
                                                 std::optional<AudioWaveFormat>* closest) const {
  // Cleared first, so a value left in `*closest` comes from this call.
  if (closest) closest->reset();
  if (AudioStatus failed = Fail("formatSupported"); failed != AudioStatus::kOk) return failed;
  const AudioEndpointInfo& info = endpoint_->info;
  if (format.channels == 0 || format.samples_per_sec == 0 || format.block_align == 0)
    return AudioStatus::kInvalidArgument;
  // The mix format is good for shared mode alone; in exclusive mode the shape must be among the
  // listed formats.
  bool supported = mode == AudioShareMode::kShared && SameShape(format, info.mix_format);
  for (const AudioWaveFormat& listed : info.formats) supported = supported || SameShape(format, listed);
  if (supported) return AudioStatus::kOk;
  // An offer is made just in shared mode and when the caller gave room for it. Without a closest
  // match in the file, the mix format is offered.
  if (mode == AudioShareMode::kExclusive || !closest) return AudioStatus::kUnsupportedFormat;
  *closest = info.closest_match.value_or(info.mix_format);
  return AudioStatus::kClosestMatch;
}

AudioStatus AudioStreamClient::GetDevicePeriod(int64_t* default_100ns, int64_t* minimum_100ns) const {
  if (AudioStatus failed = Fail("devicePeriod"); failed != AudioStatus::kOk) return failed;
  if (default_100ns) *default_100ns = endpoint_->info.period_100ns;
  if (minimum_100ns) *minimum_100ns = endpoint_->info.minimum_period_100ns;
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::GetSharedModeEnginePeriod(AudioEndpointInfo::EnginePeriod* out) const {
  if (AudioStatus failed = Fail("enginePeriod"); failed != AudioStatus::kOk) return failed;
  // An endpoint without an "enginePeriod" entry has no answer to give.
  if (!endpoint_->info.engine_period) return AudioStatus::kFailed;
  *out = *endpoint_->info.engine_period;
  return AudioStatus::kOk;
}

// Checks the arguments, then sizes the buffers and opens the WAV file of the endpoint, if it has
// one. It succeeds once per client: `initialized_` is not cleared again, so the engine thread can
// read `format_` and `period_frames_` without the lock.
AudioStatus AudioStreamClient::Initialize(AudioShareMode mode, uint32_t flags, int64_t buffer_duration_100ns,
                                          int64_t periodicity_100ns, const AudioWaveFormat& format,
                                          bool communications_session) {
  (void)communications_session;
  if (AudioStatus failed = Fail("initialize"); failed != AudioStatus::kOk) return failed;
  std::lock_guard lock(mutex_);
  if (initialized_) return AudioStatus::kWrongState;
  const AudioEndpointInfo& info = endpoint_->info;
  // Loopback records what a render endpoint plays, so it is refused on a capture endpoint.
  if ((flags & kAudioStreamFlagLoopback) && info.flow != AudioFlow::kRender) return AudioStatus::kInvalidArgument;
  // Must come before frames_of, where a negative duration would turn into a huge unsigned number.
  if (buffer_duration_100ns < 0 || periodicity_100ns < 0) return AudioStatus::kInvalidArgument;
  if (format.block_align == 0 || format.samples_per_sec == 0) return AudioStatus::kInvalidArgument;
  bool supported = mode == AudioShareMode::kShared
                       ? SameShape(format, info.mix_format) || info.closest_match.has_value()
                       : false;
  for (const AudioWaveFormat& listed : info.formats) supported = supported || SameShape(format, listed);
  // Shared mode converts from what the engine offered; anything else must be listed.
  if (!supported) return AudioStatus::kUnsupportedFormat;
  const uint64_t rate = format.samples_per_sec;
  // Converts 100 ns units to frames, rounding up: 100000 units at 48000 Hz make 480 frames, and at
  // 11025 Hz 110.25 becomes 111.
  auto frames_of = [rate](int64_t units) { return static_cast<uint32_t>((units * rate + 9999999) / 10000000); };
  period_frames_ = std::max<uint32_t>(1, frames_of(periodicity_100ns > 0 ? periodicity_100ns : info.period_100ns));
  if (mode == AudioShareMode::kExclusive) {
    buffer_frames_ = info.exclusive_buffer_frames ? info.exclusive_buffer_frames : period_frames_;
  } else if (info.buffer_frames) {
    buffer_frames_ = info.buffer_frames;
  } else {
    // At least two periods, so one can be filled while the other plays. A duration of 0 with
    // 480-frame periods gives 960 frames.
    buffer_frames_ = std::max(frames_of(buffer_duration_100ns), 2 * period_frames_);
  }
  mode_ = mode;
  flags_ = flags;
  format_ = format;
  ring_.assign(static_cast<size_t>(buffer_frames_) * format.block_align, 0);
  // As large as the ring, because GetRenderBuffer may hand out the whole buffer at once.
  scratch_.assign(ring_.size(), 0);
  padding_ = 0;
  read_frame_ = 0;
  session_volume_ = 1.0f;
  session_muted_ = false;
  if (info.flow == AudioFlow::kRender && !(flags & kAudioStreamFlagLoopback) && !info.wav.empty()) {
    FinishWav();
    // Truncates an earlier recording at this path. If the file cannot be opened, `wav_` stays null
    // and the stream runs without recording.
    wav_ = std::fopen(info.wav.c_str(), "w+b");
    if (wav_) {
      // A complete header for 32-bit float samples, whatever the stream's own format, since
      // WriteWav converts. The data size at offset 40 starts as zero and the RIFF size at offset 4
      // as 36; WriteWav updates both.
      uint8_t header[44] = {};
      std::memcpy(header, "RIFF", 4);
      std::memcpy(header + 8, "WAVEfmt ", 8);
      PutU32(header + 16, 16);
      PutU16(header + 20, kWaveFormatFloat);
      PutU16(header + 22, format.channels);
      PutU32(header + 24, format.samples_per_sec);
      PutU32(header + 28, format.samples_per_sec * 4u * format.channels);
      PutU16(header + 32, static_cast<uint16_t>(4 * format.channels));
      PutU16(header + 34, 32);
      std::memcpy(header + 36, "data", 4);
      PutU32(header + 4, 36);
      std::fwrite(header, 1, sizeof(header), wav_);
      std::fflush(wav_);
      wav_bytes_ = 0;
    }
  }
  if (info.flow == AudioFlow::kCapture && !info.wav.empty()) {
    int source_rate = 0;
    // An unreadable file is no error: with `source_` empty, Advance queues packets flagged as
    // silent. FillCapture does not resample, so the file's rate has no effect.
    if (!ReadWavFile(info.wav, &source_, &source_channels_, &source_rate)) source_.clear();
    source_frame_ = 0;
  }
  initialized_ = true;
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::SetRawMode(bool raw) {
  if (AudioStatus failed = Fail("clientProperties"); failed != AudioStatus::kOk) return failed;
  std::lock_guard lock(mutex_);
  raw_ = raw;
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::GetBufferSize(uint32_t* frames) const {
  if (AudioStatus failed = Fail("bufferSize"); failed != AudioStatus::kOk) return failed;
  std::lock_guard lock(mutex_);
  if (!initialized_) return AudioStatus::kWrongState;
  *frames = buffer_frames_;
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::SetEventHandle(AudioEvent* event) {
  if (AudioStatus failed = Fail("eventHandle"); failed != AudioStatus::kOk) return failed;
  std::lock_guard lock(mutex_);
  if (!initialized_) return AudioStatus::kWrongState;
  if (!event) return AudioStatus::kInvalidArgument;
  event_ = event;
  return AudioStatus::kOk;
}

// Needs Initialize first, and Stop before a second Start. With an automatic clock it launches the
// engine thread, which calls Advance once per period.
AudioStatus AudioStreamClient::Start() {
  if (AudioStatus failed = Fail("start"); failed != AudioStatus::kOk) return failed;
  std::lock_guard lock(mutex_);
  if (!initialized_ || started_) return AudioStatus::kWrongState;
  started_ = true;
  // Set at the first Start alone. Later starts go on from the value Advance has reached, and Reset
  // does not touch it either.
  if (counter_ == 0) counter_ = base::TimeTicks::Now().ToInternalValue() * 10;
  if (!endpoint_->info.manual_clock) {
    // Cleared before the thread exists; a flag left from the last Stop would end it at once.
    engine_stop_ = false;
    engine_ = std::thread([this] {
      base::EnsureSignalStack();
      RunEngine();
    });
  }
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::Stop() {
  std::thread engine;
  {
    std::lock_guard lock(mutex_);
    if (!started_) return AudioStatus::kOk;  // stopping a stopped client is no error
    started_ = false;
    engine_stop_ = true;
    // Moved out under the lock and joined after it, because the engine thread needs `mutex_` to
    // notice the flag or to finish an Advance.
    engine = std::move(engine_);
  }
  engine_cv_.notify_all();
  if (engine.joinable()) engine.join();
  // The stream has stopped by now, even when a failure set for this step is returned.
  return Fail("stop");
}

// Refused while running. It empties the buffers and sets the position back to zero, but keeps the
// format, the event and the counter.
AudioStatus AudioStreamClient::Reset() {
  if (AudioStatus failed = Fail("reset"); failed != AudioStatus::kOk) return failed;
  std::lock_guard lock(mutex_);
  if (started_) return AudioStatus::kWrongState;
  padding_ = 0;
  read_frame_ = 0;
  position_ = 0;
  packets_.clear();
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::GetCurrentPadding(uint32_t* frames) {
  if (AudioStatus failed = Fail("padding"); failed != AudioStatus::kOk) return failed;
  std::lock_guard lock(mutex_);
  if (!initialized_) return AudioStatus::kWrongState;
  *frames = padding_;
  return AudioStatus::kOk;
}

// Hands out the scratch buffer rather than the ring, so the caller can write without the lock
// while Advance reads the ring. ReleaseRenderBuffer copies the frames over. One request may be
// outstanding at a time.
AudioStatus AudioStreamClient::GetRenderBuffer(uint32_t frames, uint8_t** data) {
  *data = nullptr;
  if (AudioStatus failed = Fail("getBuffer"); failed != AudioStatus::kOk) return failed;
  std::lock_guard lock(mutex_);
  if (!initialized_ || endpoint_->info.flow != AudioFlow::kRender) return AudioStatus::kWrongState;
  if (pending_get_) return AudioStatus::kOutOfOrder;
  // `padding_` never exceeds `buffer_frames_`, so the subtraction cannot wrap. Until the release
  // it can only shrink, so the space granted here is still free then.
  if (frames > buffer_frames_ - padding_) return AudioStatus::kBufferTooLarge;
  pending_get_ = frames;
  *data = scratch_.data();
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::ReleaseRenderBuffer(uint32_t frames, uint32_t flags) {
  if (AudioStatus failed = Fail("releaseBuffer"); failed != AudioStatus::kOk) return failed;
  std::lock_guard lock(mutex_);
  // Fewer frames than requested are fine, and the rest is given up. With no request outstanding
  // `pending_get_` is 0, so anything above zero frames is refused.
  if (frames > pending_get_) return AudioStatus::kInvalidArgument;
  pending_get_ = 0;
  const size_t block = format_.block_align;
  for (uint32_t i = 0; i < frames; ++i) {
    // The first free slot follows the queued frames and wraps round. With 960 frames of buffer,
    // 480 read and 480 queued, frame 0 goes to slot (480 + 480) % 960 = 0.
    const size_t slot = static_cast<size_t>((read_frame_ + padding_ + i) % buffer_frames_);
    if (flags & kAudioBufferSilent) std::memset(&ring_[slot * block], 0, block);
    else std::memcpy(&ring_[slot * block], &scratch_[i * block], block);
  }
  padding_ += frames;
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::GetNextPacketSize(uint32_t* frames) {
  *frames = 0;
  if (AudioStatus failed = Fail("nextPacketSize"); failed != AudioStatus::kOk) return failed;
  std::lock_guard lock(mutex_);
  if (!initialized_) return AudioStatus::kWrongState;
  if (!packets_.empty()) *frames = packets_.front().frames;
  return AudioStatus::kOk;
}

// Lends out the oldest packet, which stays at the front of the queue until ReleaseCaptureBuffer. A
// second call before that is refused, and an empty queue gives kBufferEmpty with null data.
AudioStatus AudioStreamClient::GetCaptureBuffer(uint8_t** data, uint32_t* frames, uint32_t* flags,
                                                uint64_t* device_position, uint64_t* counter_position) {
  *data = nullptr;
  *frames = 0;
  *flags = 0;
  if (AudioStatus failed = Fail("getBuffer"); failed != AudioStatus::kOk) return failed;
  std::lock_guard lock(mutex_);
  if (!initialized_) return AudioStatus::kWrongState;
  if (packet_out_) return AudioStatus::kOutOfOrder;
  if (packets_.empty()) return AudioStatus::kBufferEmpty;
  CapturePacket& packet = packets_.front();
  const size_t bytes = static_cast<size_t>(packet.frames) * format_.block_align;
  // A packet from QueueCapturePacket may carry less data than its frame count promises; zeros make
  // up the rest, so the caller can read the full length.
  if (packet.data.size() < bytes) packet.data.resize(bytes, 0);
  *data = packet.data.data();
  *frames = packet.frames;
  *flags = packet.flags;
  *device_position = packet.device_position;
  *counter_position = packet.counter_position;
  packet_out_ = true;
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::ReleaseCaptureBuffer(uint32_t frames) {
  {
    std::lock_guard lock(mutex_);
    if (!packet_out_) return AudioStatus::kOutOfOrder;
    packet_out_ = false;
    // Releasing zero frames keeps the packet, and the next GetCaptureBuffer returns it again.
    if (frames != 0 && !packets_.empty()) packets_.erase(packets_.begin());
  }
  // Asked after the lock has gone, and after the packet has been released, so a failure reported
  // here does not undo the release.
  return Fail("releaseBuffer");
}

AudioStatus AudioStreamClient::GetFrequency(uint64_t* frequency) {
  if (AudioStatus failed = Fail("clock"); failed != AudioStatus::kOk) return failed;
  std::lock_guard lock(mutex_);
  *frequency = format_.samples_per_sec;
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::GetPosition(uint64_t* position, uint64_t* counter_position) {
  if (AudioStatus failed = Fail("position"); failed != AudioStatus::kOk) return failed;
  std::lock_guard lock(mutex_);
  *position = position_;
  *counter_position = static_cast<uint64_t>(counter_);
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::SetMasterVolume(float volume) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(volume >= 0.0f && volume <= 1.0f)) return AudioStatus::kInvalidArgument;
  std::lock_guard lock(mutex_);
  if (!initialized_) return AudioStatus::kWrongState;
  session_volume_ = volume;
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::GetMasterVolume(float* volume) {
  std::lock_guard lock(mutex_);
  if (!initialized_) return AudioStatus::kWrongState;
  *volume = session_volume_;
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::SetMute(bool muted) {
  std::lock_guard lock(mutex_);
  if (!initialized_) return AudioStatus::kWrongState;
  session_muted_ = muted;
  return AudioStatus::kOk;
}

AudioStatus AudioStreamClient::GetMute(bool* muted) {
  std::lock_guard lock(mutex_);
  if (!initialized_) return AudioStatus::kWrongState;
  *muted = session_muted_;
  return AudioStatus::kOk;
}

// Converts the frames to float, appends them, then rewrites both size fields, so the file on disk
// is a complete WAV after each call. 480 stereo frames in a new file add 3840 bytes and set the
// sizes to 3876 and 3840. Advance calls it with `mutex_` held.
void AudioStreamClient::WriteWav(const uint8_t* data, uint32_t frames) {
  if (!wav_ || frames == 0) return;
  std::vector<float> samples(static_cast<size_t>(frames) * format_.channels);
  const size_t sample_bytes = format_.bits_per_sample / 8;
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = ReadSample(data + i * sample_bytes, format_);
  std::fseek(wav_, 0, SEEK_END);
  std::fwrite(samples.data(), sizeof(float), samples.size(), wav_);
  wav_bytes_ += samples.size() * sizeof(float);
  uint8_t size[4];
  PutU32(size, static_cast<uint32_t>(36 + wav_bytes_));
  std::fseek(wav_, 4, SEEK_SET);
  std::fwrite(size, 1, 4, wav_);
  PutU32(size, static_cast<uint32_t>(wav_bytes_));
  std::fseek(wav_, 40, SEEK_SET);
  std::fwrite(size, 1, 4, wav_);
  std::fflush(wav_);
}

// The sizes in the header are already up to date, so closing is enough. It does nothing when no
// file is open.
void AudioStreamClient::FinishWav() {
  if (wav_) std::fclose(wav_);
  wav_ = nullptr;
}

// Plays the source file in a loop, one source frame for each captured frame. Advance calls it with
// `mutex_` held.
void AudioStreamClient::FillCapture(uint8_t* out, uint32_t frames) {
  const size_t sample_bytes = format_.bits_per_sample / 8;
  const size_t source_frames = source_channels_ ? source_.size() / source_channels_ : 0;
  for (uint32_t f = 0; f < frames; ++f) {
    for (int c = 0; c < format_.channels; ++c) {
      float value = 0.0f;
      if (source_frames) {
        // Channels the source lacks repeat its last one: a mono file feeds both sides of a stereo
        // stream. A stereo file read as mono gives its first channel.
        const int from = std::min(c, source_channels_ - 1);
        value = source_[source_frame_ * source_channels_ + from];
      }
      WriteSample(out + (static_cast<size_t>(f) * format_.channels + c) * sample_bytes, format_, value);
    }
    if (source_frames) source_frame_ = (source_frame_ + 1) % source_frames;
  }
}

// Moves the stream on by `frames`: render clients play from the ring, capture clients gain a
// packet, and a loopback client just has its position, counter and event updated. It does nothing
// unless started.
void AudioStreamClient::Advance(uint32_t frames, int64_t elapsed_100ns) {
  AudioEvent* event = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    if (endpoint_->info.flow == AudioFlow::kRender && !(flags_ & kAudioStreamFlagLoopback)) {
      // An underrun plays what there is. The position below still moves by the full `frames`, so a
      // starved stream's clock runs on.
      const uint32_t played = std::min(frames, padding_);
      const size_t block = format_.block_align;
      std::vector<uint8_t> out(static_cast<size_t>(played) * block);
      for (uint32_t i = 0; i < played; ++i) {
        const size_t slot = static_cast<size_t>((read_frame_ + i) % buffer_frames_);
        std::memcpy(&out[i * block], &ring_[slot * block], block);
      }
      read_frame_ += played;
      padding_ -= played;
      WriteWav(out.data(), played);
    } else if (endpoint_->info.flow == AudioFlow::kCapture) {
      CapturePacket packet;
      packet.frames = frames;
      // The position and time of the packet's first frame, taken before both move on below.
      packet.device_position = position_;
      packet.counter_position = static_cast<uint64_t>(counter_);
      packet.data.resize(static_cast<size_t>(frames) * format_.block_align);
      if (source_.empty()) packet.flags = kAudioBufferSilent;
      else FillCapture(packet.data.data(), frames);
      packets_.push_back(std::move(packet));
    }
    position_ += frames;
    counter_ += elapsed_100ns;
    // Copied under the lock and signalled after it, so a thread woken by the event does not at
    // once block on this client's mutex.
    event = event_;
  }
  if (event) event->Signal();
}

// Adds a ready-made packet behind those already queued. Unlike Advance it asks for Initialize but
// not for Start, so packets can be laid in beforehand.
void AudioStreamClient::QueuePacket(CapturePacket packet) {
  AudioEvent* event = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (!initialized_) return;
    packets_.push_back(std::move(packet));
    event = event_;
  }
  if (event) event->Signal();
}

// The engine thread's loop: one Advance per period until Stop sets `engine_stop_`.
void AudioStreamClient::RunEngine() {
  const auto period = std::chrono::microseconds(
      static_cast<int64_t>(period_frames_) * 1000000 / std::max<uint32_t>(1, format_.samples_per_sec));
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    // Deadlines are added up from the start time instead of being measured from each wake-up, so
    // delays do not accumulate. After a late wake-up, the overdue periods follow one another
    // without waiting.
    next += period;
    {
      // The lock ends with this block, since Advance takes the same mutex.
      std::unique_lock lock(mutex_);
      if (engine_cv_.wait_until(lock, next, [this] { return engine_stop_; })) return;
    }
    // Elapsed time in 100 ns units: 480 frames at 48000 Hz are 100000.
    Advance(period_frames_, static_cast<int64_t>(period_frames_) * 10000000 / format_.samples_per_sec);
  }
}

// --- AudioEndpoints ---

AudioEndpoints::AudioEndpoints(std::string file, bool watch) : file_(std::move(file)) {
  Reload();
  if (file_.empty() || !watch) return;
  inotify_fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify_fd_ < 0 || pipe2(wake_fds_, O_CLOEXEC) != 0) return;
  const base::FilePath path(file_);
  // Watches the directory, not the file, so a file replaced by a rename, or deleted and created
  // again, is still noticed. Changes to its neighbours are sorted out by name in the thread.
  if (inotify_add_watch(inotify_fd_, path.DirName().value().c_str(),
                        IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE) < 0)
    return;
  watcher_ = std::thread([this, name = path.BaseName().value()] {
    // The buffer is read as inotify_event records, so it must have their alignment.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0) continue;
      // The wake pipe says that the destructor is waiting, so this ends without another reload.
      if (fds[1].revents) return;
      bool ours = false;
      ssize_t length;
      // Drains the queue until the non-blocking read has no more. A burst of events for the file
      // thus leads to one Reload.
      while ((length = read(inotify_fd_, buffer, sizeof(buffer))) > 0) {
        for (char* at = buffer; at < buffer + length;) {
          auto* event = reinterpret_cast<inotify_event*>(at);
          if (event->len && name == event->name) ours = true;
          // Records vary in length: the name that follows each one is `len` bytes long, padding
          // included.
          at += sizeof(inotify_event) + event->len;
        }
      }
      if (ours) Reload();
    }
  });
}

AudioEndpoints::~AudioEndpoints() {
  if (watcher_.joinable()) {
    const char wake = 1;
    (void)!write(wake_fds_[1], &wake, 1);
    watcher_.join();
  }
  for (int fd : {inotify_fd_, wake_fds_[0], wake_fds_[1]})
    if (fd >= 0) close(fd);
}

// Creates the instance on first use, with an empty endpoint list if the variable is not set. The
// pointer is good until SetForProcess replaces the instance.
AudioEndpoints* AudioEndpoints::Get() {
  std::lock_guard lock(g_process_mutex);
  if (!g_process_endpoints) {
    const char* file = std::getenv(kEndpointsFileVariable);
    g_process_endpoints = std::make_unique<AudioEndpoints>(file ? file : "");
  }
  return g_process_endpoints.get();
}

// A null argument clears the instance, and the next Get builds a new one from the environment.
void AudioEndpoints::SetForProcess(std::unique_ptr<AudioEndpoints> endpoints) {
  // Declared before the lock, so it is destroyed after the unlock. Its destructor joins the
  // watcher thread, and an observer calling Get there would otherwise wait on this mutex for ever.
  std::unique_ptr<AudioEndpoints> old;
  std::lock_guard lock(g_process_mutex);
  old = std::move(g_process_endpoints);
  g_process_endpoints = std::move(endpoints);
}

void AudioEndpoints::Reload() {
  std::vector<AudioEndpointInfo> endpoints;
  std::string text;
  if (file_.empty()) {
    Apply({});
    return;
  }
  // An unreadable or refused file keeps the current list, so a half-written one does not make the
  // endpoints vanish.
  if (!base::ReadFileToString(base::FilePath(file_), &text) || !ParseAudioEndpointsJson(text, &endpoints))
    return;
  Apply(std::move(endpoints));
}

// Swaps in a new list and reports what changed, on the calling thread, which is the watcher's
// after a file change. Failure counts and mute states start again from the file's values.
void AudioEndpoints::Apply(std::vector<AudioEndpointInfo> endpoints) {
  std::vector<std::tuple<AudioFlow, AudioRole, std::string>> old_defaults, new_defaults;
  std::vector<AudioEndpointsObserver*> observers;
  // Lists the default for each pair of flow and role, always in the same order, so that old and
  // new can be compared by index. It reads `endpoints_` and must run under `mutex_`. Its choice
  // has to agree with GetDefault.
  auto defaults = [this] {
    std::vector<std::tuple<AudioFlow, AudioRole, std::string>> out;
    for (AudioFlow flow : {AudioFlow::kRender, AudioFlow::kCapture})
      for (AudioRole role : {AudioRole::kConsole, AudioRole::kMultimedia, AudioRole::kCommunications}) {
        std::string id;
        for (const auto& state : endpoints_)
          if (state->info.flow == flow && (state->info.state & kAudioEndpointActive) &&
              std::find(state->info.default_roles.begin(), state->info.default_roles.end(), role) !=
                  state->info.default_roles.end()) {
            id = state->info.id;
            break;
          }
        // Without an endpoint that claims the role, the first active one of the flow serves, and
        // with none the id stays empty. If A claims nothing and the later B claims console,
        // console goes to B and multimedia to A.
        if (id.empty())
          for (const auto& state : endpoints_)
            if (state->info.flow == flow && (state->info.state & kAudioEndpointActive)) {
              id = state->info.id;
              break;
            }
        out.emplace_back(flow, role, id);
      }
    return out;
  };
  {
    std::lock_guard lock(mutex_);
    old_defaults = defaults();
    endpoints_.clear();
    for (AudioEndpointInfo& info : endpoints) {
      auto state = std::make_shared<AudioEndpointState>();
      state->info = std::move(info);
      endpoints_.push_back(std::move(state));
    }
    new_defaults = defaults();
    // Observers are called from this copy after the lock has gone, so they may call Enumerate,
    // GetDefault or RemoveObserver, which take the mutex.
    observers = observers_;
  }
  for (AudioEndpointsObserver* observer : observers) {
    observer->OnEndpointsChanged();
    for (size_t i = 0; i < new_defaults.size(); ++i)
      if (std::get<2>(old_defaults[i]) != std::get<2>(new_defaults[i]))
        observer->OnDefaultDeviceChanged(std::get<0>(new_defaults[i]), std::get<1>(new_defaults[i]),
                                         std::get<2>(new_defaults[i]));
  }
}

// The caller must hold `mutex_`. The shared pointer it gets stays valid after a reload has dropped
// the state from the list.
std::shared_ptr<AudioEndpointState> AudioEndpoints::StateOf(std::string_view id) {
  for (const auto& state : endpoints_)
    if (state->info.id == id) return state;
  return nullptr;
}

// Finds the failure set for `step` and uses up one of its times. Takes `mutex_` itself, so callers
// ask before they lock. An endpoint that is no longer listed has no failures.
std::optional<AudioStatus> AudioEndpoints::TakeFailure(std::string_view endpoint, std::string_view step) {
  std::lock_guard lock(mutex_);
  auto take = [step](AudioEndpointInfo& info) -> std::optional<AudioStatus> {
    auto it = info.failures.find(step);
    // A count of 0 is used up, a positive one goes down at each call, and a negative one never
    // ends. With "times": 2, two calls fail and the third goes through.
    if (it == info.failures.end() || it->second.times == 0) return std::nullopt;
    if (it->second.times > 0) --it->second.times;
    return it->second.status;
  };
  if (!endpoint.empty()) {
    std::shared_ptr<AudioEndpointState> state = StateOf(endpoint);
    return state ? take(state->info) : std::nullopt;
  }
  // List-wide steps are given on any endpoint.
  for (const auto& state : endpoints_)
    if (std::optional<AudioStatus> failed = take(state->info)) return failed;
  return std::nullopt;
}

AudioStatus AudioEndpoints::CreateEnumerator() {
  if (std::optional<AudioStatus> failed = TakeFailure("", "enumerator")) return *failed;
  return AudioStatus::kOk;
}

// `state_mask` is a set of state bits, and an endpoint is listed when it has one of them. The ids
// come in the order of the file.
AudioStatus AudioEndpoints::Enumerate(AudioFlow flow, uint32_t state_mask, std::vector<std::string>* ids) {
  ids->clear();
  if (std::optional<AudioStatus> failed = TakeFailure("", "enumerate")) return *failed;
  std::lock_guard lock(mutex_);
  for (const auto& state : endpoints_)
    if (state->info.flow == flow && (state->info.state & state_mask)) ids->push_back(state->info.id);
  return AudioStatus::kOk;
}

// An active endpoint that claims the role comes first, then the first active one of that flow.
// `*id` is left alone when there is none.
AudioStatus AudioEndpoints::GetDefault(AudioFlow flow, AudioRole role, std::string* id) {
  std::lock_guard lock(mutex_);
  for (const auto& state : endpoints_)
    if (state->info.flow == flow && (state->info.state & kAudioEndpointActive) &&
        std::find(state->info.default_roles.begin(), state->info.default_roles.end(), role) !=
            state->info.default_roles.end()) {
      *id = state->info.id;
      return AudioStatus::kOk;
    }
  for (const auto& state : endpoints_)
    if (state->info.flow == flow && (state->info.state & kAudioEndpointActive)) {
      *id = state->info.id;
      return AudioStatus::kOk;
    }
  return AudioStatus::kNotFound;
}

std::optional<AudioEndpointInfo> AudioEndpoints::Find(std::string_view id) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<AudioEndpointState> state = StateOf(id);
  if (!state) return std::nullopt;
  // A copy, so the caller can read it without the lock; later changes do not show in it.
  return state->info;
}

AudioStatus AudioEndpoints::GetState(std::string_view id, uint32_t* state_out) {
  if (std::optional<AudioStatus> failed = TakeFailure(id, "state")) return *failed;
  std::lock_guard lock(mutex_);
  std::shared_ptr<AudioEndpointState> state = StateOf(id);
  if (!state) return AudioStatus::kDeviceInvalidated;
  *state_out = state->info.state;
  return AudioStatus::kOk;
}

AudioStatus AudioEndpoints::Activate(std::string_view id, std::unique_ptr<AudioStreamClient>* out) {
  out->reset();
  if (std::optional<AudioStatus> failed = TakeFailure(id, "activate")) return *failed;
  // Looked up under the lock but used outside it: the client's constructor calls Register, which
  // takes the same mutex.
  std::shared_ptr<AudioEndpointState> state;
  {
    std::lock_guard lock(mutex_);
    state = StateOf(id);
  }
  if (!state) return AudioStatus::kDeviceInvalidated;
  // A disabled, unplugged or absent endpoint is reported just like one that is not listed.
  if (!(state->info.state & kAudioEndpointActive)) return AudioStatus::kDeviceInvalidated;
  *out = std::make_unique<AudioStreamClient>(state, this);
  return AudioStatus::kOk;
}

AudioStatus AudioEndpoints::CheckEndpointVolume(std::string_view id) {
  if (std::optional<AudioStatus> failed = TakeFailure(id, "endpointVolume")) return *failed;
  std::lock_guard lock(mutex_);
  return StateOf(id) ? AudioStatus::kOk : AudioStatus::kDeviceInvalidated;
}

AudioStatus AudioEndpoints::GetEndpointMute(std::string_view id, bool* muted) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<AudioEndpointState> state = StateOf(id);
  if (!state) return AudioStatus::kDeviceInvalidated;
  *muted = state->info.muted;
  return AudioStatus::kOk;
}

AudioStatus AudioEndpoints::SetEndpointMute(std::string_view id, bool muted) {
  std::lock_guard lock(mutex_);
  std::shared_ptr<AudioEndpointState> state = StateOf(id);
  if (!state) return AudioStatus::kDeviceInvalidated;
  // Changes the state in memory, not the file, so the next reload brings back the file's value.
  state->info.muted = muted;
  return AudioStatus::kOk;
}

void AudioEndpoints::Register(AudioStreamClient* client) {
  std::lock_guard lock(mutex_);
  clients_.push_back(client);
}

void AudioEndpoints::Unregister(AudioStreamClient* client) {
  std::lock_guard lock(mutex_);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client), clients_.end());
}

// Drives all started clients of one endpoint, which is how time passes with a manual clock. It
// holds the list's mutex while each client takes its own, and that fixes the lock order for the
// rest of the code.
void AudioEndpoints::Advance(std::string_view id, uint32_t frames, int64_t elapsed_100ns) {
  // Under the list's lock, so that no client goes meanwhile.
  std::lock_guard lock(mutex_);
  for (AudioStreamClient* client : clients_)
    if (client->endpoint_id() == id) client->Advance(frames, elapsed_100ns);
}

void AudioEndpoints::QueueCapturePacket(std::string_view id, AudioStreamClient::CapturePacket packet) {
  std::lock_guard lock(mutex_);
  for (AudioStreamClient* client : clients_)
    if (client->endpoint_id() == id && client->endpoint_->info.flow == AudioFlow::kCapture) {
      // The first client registered on the endpoint gets the packet. The return is needed because
      // the packet has been moved away.
      client->QueuePacket(std::move(packet));
      return;
    }
}

void AudioEndpoints::AddObserver(AudioEndpointsObserver* observer) {
  std::lock_guard lock(mutex_);
  observers_.push_back(observer);
}

void AudioEndpoints::RemoveObserver(AudioEndpointsObserver* observer) {
  std::lock_guard lock(mutex_);
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

bool ReadWavFile(const std::string& path, std::vector<float>* samples, int* channels, int* sample_rate) {
  std::string text;
  return base::ReadFileToString(base::FilePath(path), &text) && ParseWav(text, samples, channels, sample_rate);
}

// Walks the RIFF chunks to the first data chunk that follows a format chunk and converts its
// samples to float. Other chunks are skipped. The outputs are written on success alone.
bool ParseWav(std::string_view text, std::vector<float>* samples, int* channels, int* sample_rate) {
  if (text.size() < 12 || text.compare(0, 4, "RIFF") != 0 || text.compare(8, 4, "WAVE") != 0) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  AudioWaveFormat format;
  bool have_format = false;
  size_t at = 12;
  while (at + 8 <= text.size()) {
    const uint32_t size = GetU32(bytes + at + 4);
    const size_t body = at + 8;
    // The loop condition keeps `body` within the text, so the subtraction cannot wrap. A chunk
    // that claims more bytes than are left, as in a truncated file, is refused.
    if (size > text.size() - body) return false;
    if (text.compare(at, 4, "fmt ") == 0 && size >= 16) {
      format.format_tag = GetU16(bytes + body);
      format.channels = GetU16(bytes + body + 2);
      format.samples_per_sec = GetU32(bytes + body + 4);
      format.bits_per_sample = GetU16(bytes + body + 14);
      // The extensible form keeps the real sample type in a sub-format further on; its first two
      // bytes are enough to tell float from integer.
      if (format.format_tag == kWaveFormatExtensible && size >= 40)
        format.sub_format = GetU16(bytes + body + 24) == kWaveFormatFloat ? AudioSubFormat::kFloat : AudioSubFormat::kPcm;
      have_format = true;
    } else if (text.compare(at, 4, "data") == 0 && have_format) {
      const int bits = format.bits_per_sample;
      if (format.channels == 0 || (bits != 8 && bits != 16 && bits != 24 && bits != 32)) return false;
      if (bits == 32 && format.format_tag != kWaveFormatFloat && format.format_tag != kWaveFormatPcm &&
          format.format_tag != kWaveFormatExtensible)
        return false;
      const size_t sample_bytes = static_cast<size_t>(bits / 8);
      // Whole frames only.
      const size_t count = size / (sample_bytes * format.channels) * format.channels;
      samples->resize(count);
      for (size_t i = 0; i < count; ++i) (*samples)[i] = ReadSample(bytes + body + i * sample_bytes, format);
      *channels = format.channels;
      *sample_rate = static_cast<int>(format.samples_per_sec);
      return true;
    }
    // Chunks are padded to an even length that the size field leaves out: a body of 5 bytes is
    // followed by one byte of padding.
    at = body + size + (size & 1);
  }
  return false;
}

}  // namespace platform
