// The players of a document's <audio> and <video> elements. A player streams its resource through
// the browser's loaders in ranges (or reads the document's own blob bytes where they are), and
// plays it on the render thread as it comes: the media module's container demuxer over the bytes
// loaded so far (its reads wait for the rest, and a read far from the load asks the server for a
// range there), its FFmpeg decoders, decoded audio pulled by the platform's audio output (the null
// sink when no device opens) through a time-stretcher, and decoded video frames kept until the
// clock passes them. With audio the clock is the output's: the media time of the frames it has
// played; without, the monotonic clock scaled by the rate. Playback that outruns the load waits
// (the clock held) until enough is there again. The element's script (_page_media.js) asks a
// player for its state on each of its ticks and raises the events from the changes it sees.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/command_line.h"
#include "base/functional/callback.h"
#include "base/memory/weak_reference.h"
#include "base/task/task_runner.h"
#include "base/task/thread_pool.h"
#include "base/time/time.h"
#include "engine/common/page_url.h"
#include "engine/renderer/audio_time_stretch.h"
#include "engine/renderer/media_resource.h"
#include "engine/renderer/page_blob_urls.h"
#include "engine/renderer/page_media.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"
#include "media/audio/alsa_audio_sink.h"
#include "media/audio/audio_renderer_sink.h"
#include "media/audio/audio_sample_bus.h"
#include "media/audio/null_audio_sink.h"
#include "media/audio/audio_stream_parameters.h"
#include "media/audio/decoded_audio_buffer.h"
#include "media/base/audio_format.h"
#include "media/base/encoded_buffer.h"
#include "media/base/media_helpers.h"
#include "media/base/mime_registry.h"
#include "media/frames/video_frame.h"
#include "media/frames/video_pixel_format.h"
#include "media/module/media_module.h"
#include "media/playback/data_source.h"
#include "media/playback/demuxed_stream.h"
#include "media/playback/pipeline_interfaces.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

// The most bytes decodeAudioData takes: it decodes the whole of them.
constexpr uint64_t kMaxMediaBodyBytes = uint64_t{256} << 20;
// What a streamed resource keeps in memory, and how far ahead of the demuxer's reads a load goes
// before it is held (the server then waits with the rest).
constexpr int64_t kMediaCacheBytes = int64_t{48} << 20;
constexpr int64_t kReadAheadBytes = int64_t{16} << 20;
// A read this far past where the load has got is left to the load; farther, a range is asked.
constexpr int64_t kReadOnBytes = int64_t{512} << 10;
// Playback that ran dry goes on once this much is decoded ahead again.
constexpr int64_t kResumeAheadUs = 400000;
// How far ahead of the clock decoded audio and video are kept.
constexpr int64_t kAudioAheadUs = 1000000;
constexpr size_t kVideoFramesAhead = 6;

// The web's MediaError codes.
constexpr int kMediaErrNetwork = 2;
constexpr int kMediaErrDecode = 3;
constexpr int kMediaErrSrcNotSupported = 4;

std::string Utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

uint8_t Clamp255(int value) { return static_cast<uint8_t>(std::clamp(value, 0, 255)); }

int64_t MediaUs(media::MediaTime time) { return time.is_no_time() ? 0 : time.InMicroseconds(); }

// What the null output of players heard, kept for a test that asks.
struct AudioTap {
  void Add(const media::AudioSampleBus& bus, int frames) {
    std::lock_guard<std::mutex> hold(lock);
    if (bus.channels() < 1 || samples.size() > (size_t{1} << 24)) return;
    samples.insert(samples.end(), bus.channel(0), bus.channel(0) + std::min(frames, bus.frames()));
  }
  std::mutex lock;
  std::vector<float> samples;
};
std::atomic<AudioTap*> g_audio_tap{nullptr};
AudioTap* AudioTapForTesting() { return g_audio_tap.load(); }

class PagePlayer final : public media::MediaDemuxerHost,
                         public media::AudioRendererSink::RenderCallback,
                         public RenderFrame::FetchClient {
 public:
  enum Phase { kOpening = 0, kReady = 1, kFailed = 2 };

  PagePlayer(v8::Local<v8::Context> context, std::string url)
      : isolate_(context->GetIsolate()), url_(std::move(url)),
        runner_(base::GetCurrentSequencedTaskRunner()) {
    context_.Reset(isolate_, context);
  }
  ~PagePlayer() override {
    if (sink_) sink_->Stop();
    CancelFetch();
    if (demuxer_) demuxer_->Stop();
  }

  bool InContext(v8::Local<v8::Context> context) const { return context_ == context; }
  // Decodes the whole of the first audio stream and keeps it (decodeAudioData): no output, no video.
  void set_collect_audio() { collect_audio_ = true; }

  // Decodes `body` (decodeAudioData's bytes), held here.
  void OpenBytes(std::string body, const std::string& document_origin) {
    if (body.empty()) return Fail(kMediaErrSrcNotSupported, "MEDIA_ELEMENT_ERROR: Empty src attribute");
    auto bytes = std::make_shared<const std::string>(std::move(body));
    StartDemuxer(std::make_unique<SharedBytesSource>(std::move(bytes)), document_origin);
  }

  // Plays the element's resource: a blob's bytes where they are, what the renderer's client holds,
  // anything else streamed through the browser's loaders. `preload` is the element's hint:
  // "none" and "metadata" hold the load once the metadata and the first frame are in.
  void OpenUrl(RenderFrame* frame, base::WeakReference<RenderFrame> weak_frame, const std::string& preload) {
    frame_ = std::move(weak_frame);
    SetPreload(preload);
    if (IsBlobUrl(url_)) {
      std::shared_ptr<const BlobData> blob = BlobUrlStore::Resolve(frame, url_);
      if (!blob) return Fail(kMediaErrSrcNotSupported, "MEDIA_ELEMENT_ERROR: Format error (the blob is gone)");
      if (blob->bytes.empty()) return Fail(kMediaErrSrcNotSupported, "MEDIA_ELEMENT_ERROR: Empty src attribute");
      return StartDemuxer(std::make_unique<SharedBytesSource>(std::shared_ptr<const std::string>(blob, &blob->bytes)),
                          frame->document_origin());
    }
    std::string provided;
    EngineClientBase* client = GetEngineClient();
    if (client && client->renderer && client->renderer->ProvideResource(url_, &provided)) {
      if (provided.empty()) return Fail(kMediaErrSrcNotSupported, "MEDIA_ELEMENT_ERROR: Empty src attribute");
      return StartDemuxer(std::make_unique<SharedBytesSource>(std::make_shared<const std::string>(std::move(provided))),
                          frame->document_origin());
    }
    base::WeakReference<PagePlayer> weak = weak_.GetWeakReference();
    std::shared_ptr<base::SequencedTaskRunner> runner = runner_;
    auto source = std::make_unique<StreamedMediaSource>(kMediaCacheBytes, [weak, runner] {
      // From the demuxer's thread: the player looks at what the read waits for.
      runner->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                                            [](base::WeakReference<PagePlayer> player) {
                                                              if (player) player->ManageLoading();
                                                            },
                                                            weak));
    });
    streamed_ = source.get();
    StartFetchAt(0);
    StartDemuxer(std::move(source), frame->document_origin());
  }

  // "auto" (or anything but the two others) loads on; "metadata" holds the load once the first
  // frame is in, "none" until the element wants data.
  void SetPreload(const std::string& preload) {
    preload_auto_ = preload != "metadata" && preload != "none";
    if (streamed_) ManageLoading();
  }

  // RenderFrame::FetchClient
  void OnFetchHead(int32_t status, const std::vector<std::string>& headers) override {
    auto header = [&](std::string_view name) -> const std::string* {
      for (size_t i = 0; i + 1 < headers.size(); i += 2)
        if (headers[i].size() == name.size() &&
            std::equal(name.begin(), name.end(), headers[i].begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
          return &headers[i + 1];
      return nullptr;
    };
    if (status >= 400 || (status != 0 && status != 200 && status != 206)) {
      CancelFetch();
      if (bytes_loaded_ == 0)
        return Fail(kMediaErrSrcNotSupported, "MEDIA_ELEMENT_ERROR: Format error (the server answered " +
                                                  std::to_string(status) + ")");
      return Fail(kMediaErrNetwork, "MEDIA_ELEMENT_ERROR: Network error (the server answered " +
                                        std::to_string(status) + ")");
    }
    if (status == 206) {
      // "bytes first-last/size": the part starts where it was asked.
      int64_t first = -1, last = -1, total = -1;
      const std::string* range = header("content-range");
      if (!range || std::sscanf(range->c_str(), "bytes %" SCNd64 "-%" SCNd64 "/%" SCNd64, &first, &last, &total) < 2 ||
          first != fetch_offset_) {
        CancelFetch();
        return Fail(bytes_loaded_ ? kMediaErrNetwork : kMediaErrSrcNotSupported,
                    "MEDIA_ELEMENT_ERROR: Network error (a part of the resource that was not asked for)");
      }
      ranges_ok_ = true;
      if (total > 0) streamed_->SetSize(total);
    } else {
      // The whole resource, from its start, whatever was asked.
      fetch_offset_ = 0;
      const std::string* accept = header("accept-ranges");
      ranges_ok_ = false;
      (void)accept;
      const std::string* length = header("content-length");
      int64_t size = -1;
      if (length && std::sscanf(length->c_str(), "%" SCNd64, &size) == 1 && size >= 0) streamed_->SetSize(size);
    }
    fetch_started_ = base::TimeTicks::Now();
    fetch_bytes_ = 0;
  }
  void OnFetchChunk(std::string_view chunk) override {
    if (!streamed_ || phase_ == kFailed) return;
    streamed_->Append(fetch_offset_, chunk);
    fetch_offset_ += static_cast<int64_t>(chunk.size());
    fetch_bytes_ += static_cast<int64_t>(chunk.size());
    bytes_loaded_ += static_cast<int64_t>(chunk.size());
    ManageLoading();
  }
  void OnFetchDone(int32_t error) override {
    fetch_id_ = 0;
    fetch_paused_ = false;
    if (!streamed_ || phase_ == kFailed) return;
    if (error != 0) {
      if (bytes_loaded_ == 0)
        return Fail(kMediaErrSrcNotSupported, "MEDIA_ELEMENT_ERROR: Format error (the resource failed to load, error " +
                                                  std::to_string(error) + ")");
      return Fail(kMediaErrNetwork, "MEDIA_ELEMENT_ERROR: Network error (the load ended with error " +
                                        std::to_string(error) + ")");
    }
    if (!streamed_->size()) streamed_->SetSize(fetch_offset_);
    if (bytes_loaded_ == 0) return Fail(kMediaErrSrcNotSupported, "MEDIA_ELEMENT_ERROR: Empty src attribute");
    ManageLoading();
  }

  // MediaDemuxerHost
  void StoreBufferedRanges(const std::vector<media::BufferedRange>&) override {}
  void ReportDurationChange(int64_t duration_us) override { duration_us_ = duration_us; }
  void OnDemuxerError(media::MediaStatus status) override {
    Fail(phase_ == kOpening ? kMediaErrSrcNotSupported : kMediaErrDecode,
         "PIPELINE_ERROR_READ: " + std::string(status.message()));
  }

  // AudioRendererSink::RenderCallback, on the sink's thread. The decoded buffers go through the
  // stretcher, which plays them at the rate; the media time it reached is the clock.
  int Render(base::TimeDelta delay, base::TimeTicks delay_timestamp, const media::AudioGlitchSummary&,
             media::AudioSampleBus* dest) override {
    const int frames = dest->frames();
    for (int c = 0; c < dest->channels(); ++c) std::fill_n(dest->channel(c), frames, 0.0f);
    std::lock_guard<std::mutex> lock(audio_lock_);
    if (!audio_flowing_ || !stretch_) return frames;
    const double rate = audio_rate_;
    // Enough input for this pull at the rate, and a window or two for the stretcher to match in.
    const int64_t needed = static_cast<int64_t>(frames * rate) + stretch_->sample_rate() / 20;
    while (stretch_->buffered_frames() < needed && !audio_queue_.empty()) {
      const media::DecodedAudioBufferRef& front = audio_queue_.front();
      const int left = front->frame_count() - audio_offset_;
      if (left > 0 && front->channel_count() == stretch_->channels() && !front->is_bitstream()) {
        const int take = std::min(left, scratch_->frames());
        front->ReadFrames(take, audio_offset_, 0, *scratch_);
        std::vector<const float*> planes(stretch_->channels());
        for (int c = 0; c < stretch_->channels(); ++c) planes[c] = scratch_->channel(c);
        stretch_->Push(planes.data(), take,
                       MediaUs(front->timestamp()) + int64_t{audio_offset_} * 1000000 / front->sample_rate());
        audio_offset_ += take;
      } else {
        audio_offset_ = front->frame_count();
      }
      if (audio_offset_ >= front->frame_count()) {
        audio_queue_.pop_front();
        audio_offset_ = 0;
      }
    }
    const int64_t from = stretch_->position_us();
    std::vector<float*> out(stretch_->channels());
    for (int c = 0; c < stretch_->channels(); ++c) out[c] = dest->channel(std::min(c, dest->channels() - 1));
    const int written = frames > 0 && dest->channels() == stretch_->channels()
                            ? stretch_->Pull(out.data(), frames, rate, preserves_pitch_)
                            : 0;
    audio_frames_played_ += written;
    // These frames are heard from `delay` after the call on.
    clock_from_us_ = from;
    clock_to_us_ = stretch_->position_us();
    clock_at_ = (delay_timestamp.is_null() ? base::TimeTicks::Now() : delay_timestamp) + delay;
    clock_rate_ = rate;
    clock_valid_ = written > 0;
    const float gain = audio_gain_.load();
    if (gain != 1.0f)
      for (int c = 0; c < dest->channels(); ++c)
        for (int i = 0; i < frames; ++i) dest->channel(c)[i] *= gain;
    return frames;
  }
  void OnRenderError() override {}

  // What the element's script reads on each tick:
  // [phase, error code, error text, duration, current time, width, height, has data, seeking, ended,
  //  has audio, has video, frames presented].
  v8::Local<v8::Value> Update() {
    if (phase_ == kReady) {
      if (seeking_ && SeekSettled()) {
        seeking_ = false;
        Rebase();
      }
      if (!seeking_) {
        FollowClockSource();
        CheckStarved();
        AdvanceVideo();
        CheckEnded();
      }
      Pump();
    }
    ManageLoading();
    v8::Local<v8::Value> items[] = {
        v8::Integer::New(isolate_, phase_),
        v8::Integer::New(isolate_, error_code_),
        PageText(isolate_, error_text_),
        v8::Number::New(isolate_, phase_ == kReady ? DurationSeconds() : NAN),
        v8::Number::New(isolate_, CurrentUs() / 1e6),
        v8::Integer::New(isolate_, width_),
        v8::Integer::New(isolate_, height_),
        v8::Boolean::New(isolate_, HasCurrentData()),
        v8::Boolean::New(isolate_, seeking_),
        v8::Boolean::New(isolate_, ended_),
        v8::Boolean::New(isolate_, audio_stream_ != nullptr),
        v8::Boolean::New(isolate_, video_stream_ != nullptr),
        v8::Number::New(isolate_, static_cast<double>(frames_presented_)),
        v8::Integer::New(isolate_, ReadyState()),
    };
    return v8::Array::New(isolate_, items, std::size(items));
  }

  void SetPlaying(bool playing) {
    if (playing == playing_) return;
    base_us_ = CurrentUs();
    anchor_ = base::TimeTicks::Now();
    playing_ = playing;
    if (playing) ended_ = false;
    if (!playing) starved_ = false;
    Rebase();
    UpdateAudioFlow();
    ManageLoading();
  }
  void SetRate(double rate) {
    if (rate == rate_) return;
    base_us_ = CurrentUs();
    anchor_ = base::TimeTicks::Now();
    rate_ = rate;
    std::lock_guard<std::mutex> lock(audio_lock_);
    audio_rate_ = rate;
  }
  void SetPreservesPitch(bool preserves) {
    std::lock_guard<std::mutex> lock(audio_lock_);
    preserves_pitch_ = preserves;
  }
  void SetGain(double gain) { audio_gain_ = static_cast<float>(std::clamp(gain, 0.0, 1.0)); }

  void Seek(double seconds) {
    if (phase_ != kReady) return;
    int64_t target = static_cast<int64_t>(std::llround(std::max(0.0, seconds) * 1e6));
    if (duration_us_ > 0) target = std::min(target, duration_us_);
    ++generation_;
    seeking_ = true;
    seek_demuxed_ = false;
    ended_ = false;
    target_us_ = target;
    base_us_ = target;
    anchor_ = base::TimeTicks::Now();
    audio_busy_ = video_busy_ = false;
    audio_eos_ = video_eos_ = false;
    video_queue_.clear();
    current_frame_ = nullptr;
    starved_ = false;
    {
      std::lock_guard<std::mutex> lock(audio_lock_);
      audio_queue_.clear();
      audio_offset_ = 0;
      if (stretch_) stretch_->Reset();
      clock_valid_ = false;
    }
    last_clock_us_ = target;
    UpdateAudioFlow();
    // Decoders start afresh at the new place; the old ones go once what they run has answered.
    if (audio_decoder_) retired_audio_.push_back(std::move(audio_decoder_));
    if (video_decoder_) retired_video_.push_back(std::move(video_decoder_));
    demuxer_->Seek(target, base::BindOnce(&PagePlayer::OnSeekDemuxed, weak_.GetWeakReference(), generation_));
  }

  // The frame the clock is at as a canvas's pixels: [buffer, width, height, from another origin].
  v8::Local<v8::Value> FramePixels() {
    if (!current_frame_) return v8::Null(isolate_);
    const media::VideoFrame& frame = *current_frame_;
    const media::MediaRect rect = frame.visible_rect();
    const int32_t w = rect.width, h = rect.height;
    if (w <= 0 || h <= 0 || uint64_t(w) * h * 4 > (uint64_t{1} << 30)) return v8::Null(isolate_);
    std::unique_ptr<v8::BackingStore> store = v8::ArrayBuffer::NewBackingStore(isolate_, size_t(w) * h * 4);
    if (!store || store->ByteLength() < size_t(w) * h * 4) return v8::Null(isolate_);
    if (!WriteBgra(frame, static_cast<uint8_t*>(store->Data()))) return v8::Null(isolate_);
    v8::Local<v8::Value> items[] = {v8::ArrayBuffer::New(isolate_, std::move(store)), v8::Integer::New(isolate_, w),
                                    v8::Integer::New(isolate_, h), v8::Boolean::New(isolate_, cross_origin_)};
    return v8::Array::New(isolate_, items, 4);
  }

  int64_t audio_frames_played() const { return audio_frames_played_; }

  // The decoded audio once all of it is there: [sample rate, [Float32Array per channel]]; undefined
  // while decoding, null for a resource without decodable audio.
  v8::Local<v8::Value> TakeAudio() {
    if (phase_ == kFailed || (phase_ == kReady && !audio_stream_)) return v8::Null(isolate_);
    if (phase_ != kReady || !audio_eos_) {
      Pump();
      return v8::Undefined(isolate_);
    }
    std::lock_guard<std::mutex> lock(audio_lock_);
    int channels = 0, rate = 0;
    size_t frames = 0;
    for (const media::DecodedAudioBufferRef& buffer : audio_queue_) {
      if (!channels) {
        channels = buffer->channel_count();
        rate = buffer->sample_rate();
      }
      if (buffer->channel_count() == channels && buffer->sample_rate() == rate) frames += buffer->frame_count();
    }
    if (!channels || !rate || frames * channels * 4 > kMaxMediaBodyBytes * 4) return v8::Null(isolate_);
    std::vector<v8::Local<v8::Value>> planes;
    std::unique_ptr<media::AudioSampleBus> bus = media::AudioSampleBus::Create(channels, static_cast<int>(frames));
    int at = 0;
    for (const media::DecodedAudioBufferRef& buffer : audio_queue_) {
      if (buffer->channel_count() != channels || buffer->sample_rate() != rate) continue;
      buffer->ReadFrames(buffer->frame_count(), 0, at, *bus);
      at += buffer->frame_count();
    }
    for (int c = 0; c < channels; ++c) {
      v8::Local<v8::ArrayBuffer> bytes = v8::ArrayBuffer::New(isolate_, frames * sizeof(float));
      if (frames) std::memcpy(bytes->Data(), bus->channel(c), frames * sizeof(float));
      planes.push_back(v8::Float32Array::New(bytes, 0, frames));
    }
    v8::Local<v8::Value> items[] = {v8::Integer::New(isolate_, rate),
                                    v8::Array::New(isolate_, planes.data(), planes.size())};
    return v8::Array::New(isolate_, items, 2);
  }

 private:
  void StartDemuxer(std::unique_ptr<media::DataSource> source, const std::string& document_origin) {
    std::optional<PageUrl> parsed = PageUrl::Parse(url_);
    cross_origin_ = !parsed || (parsed->scheme() != "data" && parsed->scheme() != "blob" &&
                                parsed->Origin() != document_origin);
    source_ = std::move(source);
    const media::MediaModuleFactories* module = media::GetMediaModule();
    if (!module || !module->make_demuxer)
      return Fail(kMediaErrSrcNotSupported, "MEDIA_ELEMENT_ERROR: Format error (no media decoders on this system)");
    module_ = module;
    demuxer_ = module->make_demuxer(runner_, source_.get(), base::BindRepeating([](int32_t, std::vector<uint8_t>) {}),
                                    base::BindRepeating([](std::shared_ptr<media::MediaTrackList>) {}),
                                    nullptr, parsed && parsed->scheme() == "file");
    if (!demuxer_) return Fail(kMediaErrSrcNotSupported, "MEDIA_ELEMENT_ERROR: Format error");
    demuxer_->Initialize(this, base::BindOnce(&PagePlayer::OnDemuxerReady, weak_.GetWeakReference()));
  }

  void StartFetchAt(int64_t offset) {
    CancelFetch();
    RenderFrame* frame = frame_.get();
    if (!frame) return;
    fetch_offset_ = offset;
    fetch_id_ = frame->StartClientFetch(url_, {{"Range", "bytes=" + std::to_string(offset) + "-"}},
                                        FetchMode::kNoCorsMedia, this);
    fetch_paused_ = false;
    ++fetches_started_;
  }
  void CancelFetch() {
    if (fetch_id_ && frame_) frame_->CancelClientFetch(fetch_id_);
    fetch_id_ = 0;
    fetch_paused_ = false;
  }
  void PauseFetch(bool paused) {
    if (!fetch_id_ || paused == fetch_paused_ || !frame_) return;
    fetch_paused_ = paused;
    frame_->PauseClientFetch(fetch_id_, paused);
  }

 public:
  // Where the load goes: a range where the demuxer waits far from it, held when far enough ahead
  // of the reads (or when the element only wants its metadata), on again as the reads come near.
  void ManageLoading() {
    if (!streamed_ || phase_ == kFailed) return;
    const std::optional<int64_t> size = streamed_->size();
    if (std::optional<int64_t> waiting = streamed_->WaitingAt()) {
      const int64_t at = *waiting;
      const bool load_reaches = fetch_id_ && at >= fetch_offset_ && at <= fetch_offset_ + kReadOnBytes;
      if (!load_reaches && !(size && at >= *size)) {
        if (ranges_ok_) {
          StartFetchAt(at);
        } else if (!fetch_id_ || at < fetch_offset_) {
          // No ranges: the bytes come again from the start, or the load reads on to them.
          StartFetchAt(0);
        }
      }
      PauseFetch(false);
      return;
    }
    if (!fetch_id_) return;
    const int64_t reading = streamed_->read_position();
    const int64_t ahead = fetch_offset_ - reading;
    const bool wanted = preload_auto_ || playing_ || seeking_ || phase_ == kOpening || !HasCurrentData();
    if (!wanted || ahead > kReadAheadBytes) PauseFetch(true);
    else if (ahead < kReadAheadBytes / 2) PauseFetch(false);
  }

  // The load's state for the element: [bytes loaded, loading now, all of it here, ranges as times].
  v8::Local<v8::Value> LoadState() {
    const double duration = DurationSeconds();
    std::vector<v8::Local<v8::Value>> times;
    bool complete = !streamed_;
    if (streamed_) {
      const std::optional<int64_t> size = streamed_->size();
      const std::vector<std::pair<int64_t, int64_t>> ranges = streamed_->Ranges();
      complete = size && ranges.size() == 1 && ranges[0].first == 0 && ranges[0].second >= *size;
      if (size && *size > 0 && std::isfinite(duration))
        for (const auto& [begin, end] : ranges) {
          times.push_back(v8::Number::New(isolate_, duration * double(begin) / double(*size)));
          times.push_back(v8::Number::New(isolate_, std::min(duration, duration * double(end) / double(*size))));
        }
    } else if (phase_ == kReady && std::isfinite(duration)) {
      times.push_back(v8::Number::New(isolate_, 0));
      times.push_back(v8::Number::New(isolate_, duration));
    }
    v8::Local<v8::Value> items[] = {
        v8::Number::New(isolate_, static_cast<double>(streamed_ ? bytes_loaded_ : 1)),
        v8::Boolean::New(isolate_, fetch_id_ != 0 && !fetch_paused_),
        v8::Boolean::New(isolate_, complete),
        v8::Array::New(isolate_, times.data(), times.size()),
        v8::Number::New(isolate_, fetches_started_),
    };
    return v8::Array::New(isolate_, items, std::size(items));
  }

 private:
  // Whether the load keeps ahead of playback: all of it here, or what is left comes faster than
  // it plays (measured on the load under way).
  bool LoadKeepsUp() {
    if (!streamed_) return true;
    const std::optional<int64_t> size = streamed_->size();
    // A resource of no known length (a live one): enough while its load runs ahead of the reads.
    if (!size) return fetch_id_ && !streamed_->WaitingAt() && DecodedAheadUs() > 0;
    const int64_t reading = streamed_->read_position();
    const int64_t held_to = reading + streamed_->ContiguousFrom(reading);
    if (held_to >= *size) return true;
    if (!fetch_id_) return false;
    const double seconds = (base::TimeTicks::Now() - fetch_started_).InSecondsF();
    if (seconds < 0.3 || fetch_bytes_ <= 0) return false;
    const double bytes_per_second = fetch_bytes_ / seconds;
    const double left_to_play = (DurationSeconds() - CurrentUs() / 1e6) / std::max(rate_, 0.1);
    return std::isfinite(left_to_play) && double(*size - held_to) / bytes_per_second < left_to_play;
  }

  void Fail(int code, std::string text) {
    if (phase_ == kFailed) return;
    CancelFetch();
    if (streamed_) streamed_->Fail();
    // A failure before the metadata leaves nothing playable; one after it is a decoding error.
    error_code_ = phase_ == kOpening ? kMediaErrSrcNotSupported : code;
    if (code == kMediaErrNetwork) error_code_ = code;
    error_text_ = std::move(text);
    phase_ = kFailed;
    playing_ = false;
    UpdateAudioFlow();
  }

  void OnDemuxerReady(media::MediaStatus status) {
    if (phase_ != kOpening) return;
    if (!status.is_ok())
      return Fail(kMediaErrSrcNotSupported, "DEMUXER_ERROR_COULD_NOT_OPEN: " + std::string(status.message()));
    for (media::DemuxedStream* stream : demuxer_->GetDemuxedStreams()) {
      if (stream->GetStreamType() == media::StreamType::kAudio && !audio_stream_) audio_stream_ = stream;
      if (stream->GetStreamType() == media::StreamType::kVideo && !video_stream_) video_stream_ = stream;
    }
    if (collect_audio_) video_stream_ = nullptr;
    if (!audio_stream_ && !video_stream_)
      return Fail(kMediaErrSrcNotSupported, "DEMUXER_ERROR_NO_SUPPORTED_STREAMS");
    if (video_stream_) {
      const media::VideoStreamConfig config = video_stream_->GetVideoStreamConfig();
      width_ = config.natural_size().width;
      height_ = config.natural_size().height;
    }
    pending_inits_ = 0;
    MakeDecoders();
  }

  void MakeDecoders() {
    const int generation = generation_;
    if (audio_stream_) {
      audio_decoder_ = module_->make_audio_decoder(runner_, nullptr);
      ++pending_inits_;
      audio_decoder_->Initialize(audio_stream_->GetAudioStreamConfig(), nullptr,
                                 base::BindOnce(&PagePlayer::OnDecoderReady, weak_.GetWeakReference(), generation),
                                 base::BindRepeating(&PagePlayer::OnAudioOutput, weak_.GetWeakReference(), generation),
                                 base::BindRepeating([](int32_t) {}));
    }
    if (video_stream_) {
      video_decoder_ = module_->make_video_decoder(nullptr);
      ++pending_inits_;
      video_decoder_->Initialize(video_stream_->GetVideoStreamConfig(), false, nullptr,
                                 base::BindOnce(&PagePlayer::OnDecoderReady, weak_.GetWeakReference(), generation),
                                 base::BindRepeating(&PagePlayer::OnVideoOutput, weak_.GetWeakReference(), generation),
                                 base::BindRepeating([](int32_t) {}));
    }
  }

  void OnDecoderReady(int generation, media::MediaStatus status) {
    if (generation != generation_) return;
    if (!status.is_ok()) {
      return Fail(kMediaErrSrcNotSupported,
                  "DECODER_ERROR_NOT_SUPPORTED: " + std::string(status.message()));
    }
    if (--pending_inits_ > 0) return;
    phase_ = kReady;
    Pump();
  }

  void OnSeekDemuxed(int generation, media::MediaStatus status) {
    if (generation != generation_ || phase_ != kReady) return;
    if (!status.is_ok()) return Fail(kMediaErrDecode, "PIPELINE_ERROR_READ: " + std::string(status.message()));
    seek_demuxed_ = true;
    // The retired decoders have answered by now or never will: their callbacks are of an old generation.
    retired_audio_.clear();
    retired_video_.clear();
    MakeDecoders();
  }

  bool SeekSettled() const {
    if (!seek_demuxed_ || pending_inits_ > 0) return false;
    // The frame at the new place is known once a later one (or the end) has come.
    const bool video_ready = !video_stream_ || video_eos_ || (current_frame_ && !video_queue_.empty());
    bool audio_ready = !audio_stream_ || audio_eos_;
    if (!audio_ready) {
      std::lock_guard<std::mutex> lock(audio_lock_);
      audio_ready = !audio_queue_.empty();
    }
    return video_ready && audio_ready;
  }

  void Pump() {
    if (phase_ != kReady || pending_inits_ > 0 || (seeking_ && !seek_demuxed_)) return;
    PumpAudio();
    PumpVideo();
  }

  int64_t AudioAheadUs() {
    const int64_t now = CurrentUs();
    std::lock_guard<std::mutex> lock(audio_lock_);
    if (audio_queue_.empty()) {
      if (!stretch_) return 0;
      return stretch_->buffered_frames() * 1000000 / stretch_->sample_rate();
    }
    return MediaUs(audio_queue_.back()->timestamp()) + MediaUs(audio_queue_.back()->duration()) - now;
  }
  // What is decoded ahead of the clock, in microseconds of media.
  int64_t DecodedAheadUs() {
    if (audio_stream_) return AudioAheadUs();
    if (!video_stream_ || video_queue_.empty()) return 0;
    return video_queue_.back()->timestamp_us() - CurrentUs();
  }

  bool StreamsDone() const { return (!audio_stream_ || audio_eos_) && (!video_stream_ || video_eos_); }

  // Playing that has used up what was decoded while the load lags is held (the element waits);
  // once enough is decoded ahead, or the streams ended, it goes on.
  void CheckStarved() {
    if (!streamed_ || !playing_ || ended_) return;
    if (!starved_) {
      if (StreamsDone() || !streamed_->WaitingAt()) return;
      bool dry = false;
      if (audio_stream_) {
        std::lock_guard<std::mutex> lock(audio_lock_);
        dry = audio_queue_.empty() && (!stretch_ || stretch_->buffered_frames() == 0);
      } else if (video_stream_) {
        dry = video_queue_.empty();
      }
      if (!dry) return;
      base_us_ = CurrentUs();
      starved_ = true;
      UpdateAudioFlow();
      return;
    }
    if (StreamsDone() || DecodedAheadUs() >= kResumeAheadUs || LoadKeepsUp() || (seeking_ == false && !streamed_->WaitingAt() && DecodedAheadUs() >= kResumeAheadUs / 2)) {
      starved_ = false;
      Rebase();
      UpdateAudioFlow();
    }
  }

  // The element's ready state once the metadata is in: 2 with the current frame only, 3 with
  // some ahead of it, 4 when the load keeps ahead of playback too.
  int ReadyState() {
    if (phase_ != kReady) return 0;
    if (seeking_) return 1;
    if (!HasCurrentData()) return 1;
    if (starved_) return 2;
    const bool ahead = StreamsDone() || DecodedAheadUs() > 0 || !streamed_ || !streamed_->WaitingAt();
    if (!ahead) return 2;
    return LoadKeepsUp() ? 4 : 3;
  }

  // The clock starts afresh from where it is (a pause, a seek, a wait that ended).
  void Rebase() {
    base_us_ = CurrentUs();
    anchor_ = base::TimeTicks::Now();
    last_clock_us_ = base_us_;
    std::lock_guard<std::mutex> lock(audio_lock_);
    clock_valid_ = false;
  }

  // With audio still to come the output's clock leads; once the audio has all been heard (a
  // shorter audio track) the monotonic clock takes over from where it was.
  void FollowClockSource() {
    bool audio = false;
    if (audio_stream_ && sink_) {
      std::lock_guard<std::mutex> lock(audio_lock_);
      audio = !(audio_eos_ && audio_queue_.empty() && (!stretch_ || stretch_->buffered_frames() == 0));
    }
    if (audio == audio_clock_) return;
    base_us_ = CurrentUs();
    anchor_ = base::TimeTicks::Now();
    audio_clock_ = audio;
  }

  void PumpAudio() {
    if (!audio_stream_ || !audio_decoder_ || audio_eos_ || audio_busy_) return;
    if (!collect_audio_ && AudioAheadUs() > kAudioAheadUs) return;
    audio_busy_ = true;
    audio_stream_->Read(1, media::PostingReadCallback(base::BindOnce(&PagePlayer::OnRead, weak_.GetWeakReference(),
                                                                     generation_, true)));
  }

  void PumpVideo() {
    if (!video_stream_ || !video_decoder_ || video_eos_ || video_busy_ || video_queue_.size() >= kVideoFramesAhead) return;
    video_busy_ = true;
    video_stream_->Read(1, media::PostingReadCallback(base::BindOnce(&PagePlayer::OnRead, weak_.GetWeakReference(),
                                                                     generation_, false)));
  }

  void OnRead(int generation, bool audio, media::DemuxedReadStatus status, std::vector<media::EncodedBufferRef> buffers) {
    if (generation != generation_ || phase_ != kReady) return;
    bool& busy = audio ? audio_busy_ : video_busy_;
    busy = false;
    if (status == media::DemuxedReadStatus::kReadError) return Fail(kMediaErrDecode, "PIPELINE_ERROR_READ");
    if (status != media::DemuxedReadStatus::kReadOk || buffers.empty()) {
      if (status == media::DemuxedReadStatus::kReadConfigChanged) Pump();
      return;
    }
    pending_buffers_[audio].assign(buffers.begin(), buffers.end());
    DecodeNext(audio);
  }

  void DecodeNext(bool audio) {
    std::deque<media::EncodedBufferRef>& pending = pending_buffers_[audio];
    if (pending.empty()) return Pump();
    media::EncodedBufferRef buffer = std::move(pending.front());
    pending.pop_front();
    const bool eos = buffer->end_of_stream();
    (audio ? audio_busy_ : video_busy_) = true;
    auto done = base::BindOnce(&PagePlayer::OnDecoded, weak_.GetWeakReference(), generation_, audio, eos);
    if (audio)
      audio_decoder_->Decode(std::move(buffer), std::move(done));
    else
      video_decoder_->Decode(std::move(buffer), std::move(done));
  }

  void OnDecoded(int generation, bool audio, bool eos, media::MediaStatus status) {
    if (generation != generation_ || phase_ != kReady) return;
    (audio ? audio_busy_ : video_busy_) = false;
    if (!status.is_ok()) return Fail(kMediaErrDecode, "PIPELINE_ERROR_DECODE: " + std::string(status.message()));
    if (eos) {
      (audio ? audio_eos_ : video_eos_) = true;
      pending_buffers_[audio].clear();
    }
    if (!pending_buffers_[audio].empty()) return DecodeNext(audio);
    // Decoders may answer inside Decode(): the next read goes through the loop.
    runner_->PostTask(base::SourceLocation::Current(), base::BindOnce(&PagePlayer::Pump, weak_.GetWeakReference()));
  }

  void OnAudioOutput(int generation, std::shared_ptr<media::DecodedAudioBuffer> buffer) {
    if (generation != generation_ || !buffer || buffer->end_of_stream() || buffer->is_bitstream()) return;
    // What lies wholly before the place a seek went to is not heard.
    if (MediaUs(buffer->timestamp()) + MediaUs(buffer->duration()) <= target_us_ && seeking_) return;
    if (!sink_ && !collect_audio_) StartSink(*buffer);
    std::lock_guard<std::mutex> lock(audio_lock_);
    audio_queue_.push_back(std::move(buffer));
  }

  void OnVideoOutput(int generation, base::RefPtr<media::VideoFrame> frame) {
    if (generation != generation_ || !frame || frame->metadata().end_of_stream) return;
    if (width_ == 0 || height_ == 0) {
      width_ = frame->natural_size().width;
      height_ = frame->natural_size().height;
    }
    // Frames before a seek's place: the last of them is the one shown there.
    if (seeking_ && frame->timestamp_us() <= target_us_) {
      if (!current_frame_) ++frames_presented_;
      current_frame_ = std::move(frame);
      return;
    }
    if (!current_frame_ && video_queue_.empty()) {
      current_frame_ = std::move(frame);
      ++frames_presented_;
      return;
    }
    video_queue_.push_back(std::move(frame));
  }

  void StartSink(const media::DecodedAudioBuffer& first) {
    media::AudioStreamParameters params(media::AudioStreamFormat::kLowLatencyPcm, first.channel_layout(),
                                        first.sample_rate(), std::max(first.sample_rate() / 100, 64));
    params.channels = first.channel_count();
    audio_runner_ = base::ThreadPool::GetInstance()->CreateSequencedTaskRunner();
    {
      std::lock_guard<std::mutex> lock(audio_lock_);
      stretch_ = std::make_unique<AudioTimeStretch>(first.channel_count(), first.sample_rate());
      scratch_ = media::AudioSampleBus::Create(first.channel_count(), 4096);
    }
    sink_ = media::CreateAudioOutputSink("default", audio_runner_);
    if (AudioTap* tap = AudioTapForTesting())
      if (auto* null_sink = dynamic_cast<media::NullAudioSink*>(sink_.get()))
        null_sink->set_tap([tap](const media::AudioSampleBus& bus, int frames) { tap->Add(bus, frames); });
    sink_->Initialize(params, this);
    sink_->Start();
    sink_->Play();
    audio_clock_ = true;
    UpdateAudioFlow();
  }

  void UpdateAudioFlow() {
    std::lock_guard<std::mutex> lock(audio_lock_);
    audio_flowing_ = playing_ && !seeking_ && !starved_ && phase_ == kReady;
  }

  void AdvanceVideo() {
    const int64_t now = CurrentUs();
    while (!video_queue_.empty() && video_queue_.front()->timestamp_us() <= now) {
      current_frame_ = std::move(video_queue_.front());
      video_queue_.pop_front();
      ++frames_presented_;
    }
  }

  void CheckEnded() {
    if (!playing_ || ended_) return;
    const int64_t end = EndUs();
    if (end <= 0 || CurrentUs() < end) {
      // Both streams done before the stated duration: the end is where they stopped.
      if (!((!audio_stream_ || audio_eos_) && (!video_stream_ || (video_eos_ && video_queue_.empty())))) return;
      std::lock_guard<std::mutex> lock(audio_lock_);
      if (!audio_queue_.empty() || (stretch_ && stretch_->buffered_frames() > 0 && audio_flowing_)) return;
    }
    ended_ = true;
    base_us_ = std::max<int64_t>(std::min(CurrentUs(), end > 0 ? end : CurrentUs()), 0);
    playing_ = false;
    UpdateAudioFlow();
  }

  int64_t EndUs() const { return duration_us_ > 0 ? duration_us_ : 0; }
  double DurationSeconds() const { return duration_us_ > 0 ? duration_us_ / 1e6 : INFINITY; }

  int64_t CurrentUs() const {
    int64_t now = base_us_;
    if (playing_ && !seeking_ && !starved_) {
      if (audio_clock_) {
        // The media time of the frame heard now, between those of the last frames handed out.
        std::lock_guard<std::mutex> lock(audio_lock_);
        if (clock_valid_) {
          const double since = (base::TimeTicks::Now() - clock_at_).InMicroseconds() * clock_rate_;
          now = std::clamp<int64_t>(clock_from_us_ + static_cast<int64_t>(since), clock_from_us_, clock_to_us_);
          now = std::max(now, last_clock_us_);
        } else {
          now = std::max(base_us_, last_clock_us_);
        }
      } else {
        now += static_cast<int64_t>((base::TimeTicks::Now() - anchor_).InMicroseconds() * rate_);
      }
    }
    if (duration_us_ > 0) now = std::min(now, duration_us_);
    now = std::max<int64_t>(now, 0);
    if (playing_ && !seeking_ && !starved_) last_clock_us_ = now;
    return now;
  }

  bool HasCurrentData() const {
    if (phase_ != kReady || seeking_) return false;
    if (video_stream_) return current_frame_ != nullptr || video_eos_;
    std::lock_guard<std::mutex> lock(audio_lock_);
    return !audio_queue_.empty() || audio_eos_ || audio_frames_played_ > 0;
  }

  // The frame as premultiplied native 32-bit pixels (B, G, R, A in memory), BT.601 limited range.
  static bool WriteBgra(const media::VideoFrame& frame, uint8_t* out) {
    const media::MediaRect rect = frame.visible_rect();
    int sx = 2, sy = 2;
    bool interleaved = false, swap = false;
    switch (frame.format()) {
      case media::kPixelFormatI420:
      case media::kPixelFormatI420A: break;
      case media::kPixelFormatYV12: swap = true; break;
      case media::kPixelFormatI422: sy = 1; break;
      case media::kPixelFormatI444: sx = sy = 1; break;
      case media::kPixelFormatNV12: interleaved = true; break;
      case media::kPixelFormatNV21: interleaved = swap = true; break;
      default: return false;
    }
    const uint8_t* yp = frame.data(0);
    const uint8_t* up = frame.data(swap && !interleaved ? 2 : 1);
    const uint8_t* vp = interleaved ? frame.data(1) : frame.data(swap ? 1 : 2);
    if (!yp || !up || !vp) return false;
    const int ys = frame.stride(0), us = frame.stride(swap && !interleaved ? 2 : 1),
              vs = interleaved ? frame.stride(1) : frame.stride(swap ? 1 : 2);
    for (int row = 0; row < rect.height; ++row) {
      const int y0 = rect.y + row;
      uint8_t* dst = out + size_t(row) * rect.width * 4;
      for (int col = 0; col < rect.width; ++col) {
        const int x0 = rect.x + col;
        const int luma = yp[size_t(y0) * ys + x0];
        int u, v;
        if (interleaved) {
          const uint8_t* pair = up + size_t(y0 / sy) * us + (x0 / sx) * 2;
          u = pair[swap ? 1 : 0];
          v = pair[swap ? 0 : 1];
        } else {
          u = up[size_t(y0 / sy) * us + x0 / sx];
          v = vp[size_t(y0 / sy) * vs + x0 / sx];
        }
        const int c = (luma - 16) * 298, d = u - 128, e = v - 128;
        dst[col * 4 + 2] = Clamp255((c + 409 * e + 128) >> 8);
        dst[col * 4 + 1] = Clamp255((c - 100 * d - 208 * e + 128) >> 8);
        dst[col * 4 + 0] = Clamp255((c + 516 * d + 128) >> 8);
        dst[col * 4 + 3] = 255;
      }
    }
    return true;
  }

  v8::Isolate* isolate_;
  v8::Global<v8::Context> context_;
  std::string url_;
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  std::shared_ptr<base::SequencedTaskRunner> audio_runner_;
  const media::MediaModuleFactories* module_ = nullptr;
  base::WeakReference<RenderFrame> frame_;
  std::unique_ptr<media::DataSource> source_;
  StreamedMediaSource* streamed_ = nullptr;  // source_, when it is streamed
  int32_t fetch_id_ = 0;
  int64_t fetch_offset_ = 0;  // where the load under way writes next
  bool fetch_paused_ = false;
  bool ranges_ok_ = false;
  bool preload_auto_ = true;
  int64_t bytes_loaded_ = 0;
  int64_t fetch_bytes_ = 0;  // of the load under way, since its head
  base::TimeTicks fetch_started_;
  int fetches_started_ = 0;
  std::unique_ptr<media::MediaDemuxer> demuxer_;
  media::DemuxedStream* audio_stream_ = nullptr;
  media::DemuxedStream* video_stream_ = nullptr;
  std::unique_ptr<media::AudioDecoderBase> audio_decoder_;
  std::unique_ptr<media::VideoDecoderBase> video_decoder_;
  std::vector<std::unique_ptr<media::AudioDecoderBase>> retired_audio_;
  std::vector<std::unique_ptr<media::VideoDecoderBase>> retired_video_;
  std::unique_ptr<media::AudioRendererSink> sink_;
  std::deque<media::EncodedBufferRef> pending_buffers_[2];

  Phase phase_ = kOpening;
  int error_code_ = 0;
  std::string error_text_;
  bool cross_origin_ = false;
  bool collect_audio_ = false;
  int64_t duration_us_ = 0;
  int32_t width_ = 0, height_ = 0;
  int pending_inits_ = 0;
  int generation_ = 0;
  int64_t frames_presented_ = 0;

  bool playing_ = false;
  double rate_ = 1.0;
  int64_t base_us_ = 0;
  base::TimeTicks anchor_;
  bool seeking_ = false;
  bool seek_demuxed_ = false;
  int64_t target_us_ = 0;
  bool ended_ = false;
  // Playing ran ahead of the load: the clock is held until enough is decoded ahead again.
  bool starved_ = false;
  // The clock's value last read, which it never goes back behind while it runs.
  mutable int64_t last_clock_us_ = 0;
  bool audio_clock_ = false;

  bool audio_busy_ = false, video_busy_ = false;
  bool audio_eos_ = false, video_eos_ = false;
  std::deque<base::RefPtr<media::VideoFrame>> video_queue_;
  base::RefPtr<media::VideoFrame> current_frame_;

  mutable std::mutex audio_lock_;
  std::deque<media::DecodedAudioBufferRef> audio_queue_;
  int audio_offset_ = 0;
  bool audio_flowing_ = false;
  double audio_rate_ = 1.0;
  bool preserves_pitch_ = true;
  std::unique_ptr<AudioTimeStretch> stretch_;
  std::unique_ptr<media::AudioSampleBus> scratch_;
  // The output's clock: the media times of the last frames handed out, heard from clock_at_ on.
  int64_t clock_from_us_ = 0, clock_to_us_ = 0;
  base::TimeTicks clock_at_;
  double clock_rate_ = 1.0;
  bool clock_valid_ = false;
  std::atomic<float> audio_gain_{1.0f};
  std::atomic<int64_t> audio_frames_played_{0};

  base::WeakReferenceFactory<PagePlayer> weak_{this};
};

// An audio context's output: the frames its script renders, queued for the platform's output.
class PageAudioOutput final : public media::AudioRendererSink::RenderCallback {
 public:
  static constexpr int kChannels = 2;

  PageAudioOutput(v8::Local<v8::Context> context, int sample_rate)
      : isolate_(context->GetIsolate()), sample_rate_(sample_rate) {
    context_.Reset(isolate_, context);
    media::AudioStreamParameters params(media::AudioStreamFormat::kLowLatencyPcm, media::GuessChannelLayout(kChannels),
                                        sample_rate, std::max(sample_rate / 100, 64));
    params.channels = kChannels;
    runner_ = base::ThreadPool::GetInstance()->CreateSequencedTaskRunner();
    sink_ = media::CreateAudioOutputSink("default", runner_);
    sink_->Initialize(params, this);
    sink_->Start();
    sink_->Pause();
  }
  ~PageAudioOutput() override { sink_->Stop(); }

  bool InContext(v8::Local<v8::Context> context) const { return context_ == context; }

  void Write(const float* left, const float* right, size_t frames) {
    std::lock_guard<std::mutex> lock(lock_);
    // What is queued beyond a few seconds would never be heard in time.
    if (queue_[0].size() > size_t(sample_rate_) * 4) return;
    queue_[0].insert(queue_[0].end(), left, left + frames);
    queue_[1].insert(queue_[1].end(), right, right + frames);
  }
  void SetRunning(bool running) {
    if (running == running_) return;
    running_ = running;
    if (running) sink_->Play();
    else sink_->Pause();
  }
  int64_t played() const { return played_; }
  int64_t heard() const { return heard_; }
  size_t queued() {
    std::lock_guard<std::mutex> lock(lock_);
    return queue_[0].size();
  }

  int Render(base::TimeDelta, base::TimeTicks, const media::AudioGlitchSummary&, media::AudioSampleBus* dest) override {
    const int frames = dest->frames();
    std::lock_guard<std::mutex> lock(lock_);
    const int have = static_cast<int>(std::min<size_t>(queue_[0].size(), frames));
    for (int c = 0; c < dest->channels(); ++c) {
      float* out = dest->channel(c);
      const std::deque<float>& in = queue_[std::min(c, 1)];
      std::copy(in.begin(), in.begin() + have, out);
      std::fill(out + have, out + frames, 0.0f);
    }
    queue_[0].erase(queue_[0].begin(), queue_[0].begin() + have);
    queue_[1].erase(queue_[1].begin(), queue_[1].begin() + have);
    // The context's clock runs with the output, heard or not.
    played_ += frames;
    heard_ += have;
    return frames;
  }
  void OnRenderError() override {}

 private:
  v8::Isolate* isolate_;
  v8::Global<v8::Context> context_;
  int sample_rate_;
  std::shared_ptr<base::SequencedTaskRunner> runner_;
  std::unique_ptr<media::AudioRendererSink> sink_;
  std::mutex lock_;
  std::deque<float> queue_[2];
  std::atomic<int64_t> played_{0};
  std::atomic<int64_t> heard_{0};
  bool running_ = false;
};

// The thread's outputs and players, by id. Contexts release theirs as they go; what is left when the
// thread ends is never destroyed (its isolate may be gone by then).
std::map<int32_t, std::unique_ptr<PageAudioOutput>>& AudioOutputs() {
  static thread_local auto* outputs = new std::map<int32_t, std::unique_ptr<PageAudioOutput>>();
  return *outputs;
}

PageAudioOutput* AudioOutputOf(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (info.Length() < 1 || !info[0]->IsInt32()) return nullptr;
  auto found = AudioOutputs().find(info[0].As<v8::Int32>()->Value());
  if (found == AudioOutputs().end() || !found->second->InContext(info.GetIsolate()->GetCurrentContext())) return nullptr;
  return found->second.get();
}

std::map<int32_t, std::unique_ptr<PagePlayer>>& Players() {
  static thread_local auto* players = new std::map<int32_t, std::unique_ptr<PagePlayer>>();
  return *players;
}

PagePlayer* PlayerOf(const Info& info) {
  if (info.Length() < 1 || !info[0]->IsInt32()) return nullptr;
  auto found = Players().find(info[0].As<v8::Int32>()->Value());
  if (found == Players().end() || !found->second->InContext(info.GetIsolate()->GetCurrentContext())) return nullptr;
  return found->second.get();
}

double Num(const Info& info, int index) {
  if (info.Length() <= index) return NAN;
  return info[index]->NumberValue(info.GetIsolate()->GetCurrentContext()).FromMaybe(NAN);
}

}  // namespace

struct PageMediaNatives {
  // mediaOpen(url, preload) -> a player's id; its resource starts loading.
  static void Open(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    RenderFrame* frame = RenderFrame::ForContext(context);
    if (!frame || info.Length() < 1) return;
    const int32_t id = NextId();
    auto player = std::make_unique<PagePlayer>(context, Utf8(isolate, info[0]));
    PagePlayer* raw = player.get();
    Players()[id] = std::move(player);
    raw->OpenUrl(frame, frame->weak_factory_.GetWeakReference(), info.Length() > 1 ? Utf8(isolate, info[1]) : "auto");
    info.GetReturnValue().Set(id);
  }
  // mediaPreload(id, preload): the element's hint changed (or it wants data now: "auto").
  static void Preload(const Info& info) {
    if (PagePlayer* player = PlayerOf(info); player && info.Length() > 1)
      player->SetPreload(Utf8(info.GetIsolate(), info[1]));
  }
  // mediaLoadState(id) -> [bytes loaded, loading now, complete, [start, end, ...] in seconds, loads].
  static void LoadState(const Info& info) {
    if (PagePlayer* player = PlayerOf(info)) info.GetReturnValue().Set(player->LoadState());
  }
  static void Close(const Info& info) {
    if (PlayerOf(info)) Players().erase(info[0].As<v8::Int32>()->Value());
  }
  // mediaDecodeAudio(bytes) -> a player that decodes the bytes' audio whole (mediaTakeAudio).
  static void DecodeAudio(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Context> context = isolate->GetCurrentContext();
    RenderFrame* frame = RenderFrame::ForContext(context);
    if (!frame || info.Length() < 1 || !info[0]->IsArrayBuffer()) return;
    v8::Local<v8::ArrayBuffer> buffer = info[0].As<v8::ArrayBuffer>();
    if (buffer->ByteLength() > kMaxMediaBodyBytes) return;
    std::string body(static_cast<const char*>(buffer->Data()), buffer->ByteLength());
    const int32_t id = NextId();
    auto player = std::make_unique<PagePlayer>(context, "blob:decoded");
    player->set_collect_audio();
    PagePlayer* raw = player.get();
    Players()[id] = std::move(player);
    raw->OpenBytes(std::move(body), frame->document_origin());
    info.GetReturnValue().Set(id);
  }
  static void TakeAudio(const Info& info) {
    if (PagePlayer* player = PlayerOf(info)) info.GetReturnValue().Set(player->TakeAudio());
    else info.GetReturnValue().SetNull();
  }
  // audioOutOpen(sample rate) -> an output's id; audioOutWrite(id, left, right); audioOutRun(id, running);
  // audioOutState(id) -> [frames played, frames queued]; audioOutClose(id).
  static void OutOpen(const Info& info) {
    const double rate = Num(info, 0);
    if (!(rate >= 3000 && rate <= 384000)) return;
    const int32_t id = NextId();
    AudioOutputs()[id] = std::make_unique<PageAudioOutput>(info.GetIsolate()->GetCurrentContext(), static_cast<int>(rate));
    info.GetReturnValue().Set(id);
  }
  static void OutWrite(const Info& info) {
    PageAudioOutput* output = AudioOutputOf(info);
    if (!output || info.Length() < 3 || !info[1]->IsFloat32Array() || !info[2]->IsFloat32Array()) return;
    v8::Local<v8::Float32Array> left = info[1].As<v8::Float32Array>(), right = info[2].As<v8::Float32Array>();
    const size_t frames = std::min(left->Length(), right->Length());
    std::vector<float> l(frames), r(frames);
    left->CopyContents(l.data(), frames * sizeof(float));
    right->CopyContents(r.data(), frames * sizeof(float));
    output->Write(l.data(), r.data(), frames);
  }
  static void OutRun(const Info& info) {
    if (PageAudioOutput* output = AudioOutputOf(info); output && info.Length() > 1)
      output->SetRunning(info[1]->BooleanValue(info.GetIsolate()));
  }
  static void OutState(const Info& info) {
    PageAudioOutput* output = AudioOutputOf(info);
    if (!output) return;
    v8::Isolate* isolate = info.GetIsolate();
    v8::Local<v8::Value> items[] = {v8::Number::New(isolate, static_cast<double>(output->played())),
                                    v8::Number::New(isolate, static_cast<double>(output->queued()))};
    info.GetReturnValue().Set(v8::Array::New(isolate, items, 2));
  }
  static void OutClose(const Info& info) {
    if (AudioOutputOf(info)) AudioOutputs().erase(info[0].As<v8::Int32>()->Value());
  }
  static int32_t NextId() {
    static int32_t next_id = 0;
    return ++next_id;
  }
  static void Update(const Info& info) {
    if (PagePlayer* player = PlayerOf(info)) info.GetReturnValue().Set(player->Update());
  }
  // mediaControl(id, playing, rate, gain, preserves pitch)
  static void Control(const Info& info) {
    PagePlayer* player = PlayerOf(info);
    if (!player || info.Length() < 4) return;
    const double rate = Num(info, 2);
    player->SetRate(std::isfinite(rate) ? rate : 1.0);
    player->SetGain(Num(info, 3));
    player->SetPreservesPitch(info.Length() < 5 || info[4]->BooleanValue(info.GetIsolate()));
    player->SetPlaying(info[1]->BooleanValue(info.GetIsolate()));
  }
  static void Seek(const Info& info) {
    if (PagePlayer* player = PlayerOf(info)) player->Seek(Num(info, 1));
  }
  static void Frame(const Info& info) {
    if (PagePlayer* player = PlayerOf(info)) info.GetReturnValue().Set(player->FramePixels());
    else info.GetReturnValue().SetNull();
  }
  // mediaCanPlay(type, codecs or undefined) -> '', 'maybe' or 'probably'.
  static void CanPlay(const Info& info) {
    v8::Isolate* isolate = info.GetIsolate();
    if (info.Length() < 1) return;
    const std::string type = Utf8(isolate, info[0]);
    std::vector<std::string> codecs;
    const bool has_codecs = info.Length() > 1 && info[1]->IsString();
    if (has_codecs) media::SplitCodecList(Utf8(isolate, info[1]), &codecs);
    const char* answer = "";
    if (media::IsKnownMediaMimeType(type)) {
      switch (media::CheckMediaFormatSupport(type, codecs)) {
        case media::MediaSupportLevel::kSupported: answer = has_codecs ? "probably" : "maybe"; break;
        case media::MediaSupportLevel::kMaybe: answer = "maybe"; break;
        case media::MediaSupportLevel::kNotSupported: break;
      }
    }
    info.GetReturnValue().Set(PageText(isolate, answer));
  }
  // mediaAutoplayAllowed() -> whether play() may start without the user's activation now.
  static void AutoplayAllowed(const Info& info) {
    RenderFrame* frame = RenderFrame::ForContext(info.GetIsolate()->GetCurrentContext());
    std::vector<std::string> args;
    if (base::CommandLine::InitializedForCurrentProcess()) args = base::CommandLine::ForCurrentProcess()->GetArgs();
    const std::string policy = media::GetEffectiveAutoplayPolicy(args);
    const bool allowed = policy == media::kAutoplayNoGestureRequired || (frame && frame->HasTransientUserActivation());
    info.GetReturnValue().Set(allowed);
  }
};

void AddPageMediaNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"mediaOpen", PageMediaNatives::Open},           {"mediaClose", PageMediaNatives::Close},
      {"mediaUpdate", PageMediaNatives::Update},       {"mediaControl", PageMediaNatives::Control},
      {"mediaSeek", PageMediaNatives::Seek},           {"mediaFrame", PageMediaNatives::Frame},
      {"mediaCanPlay", PageMediaNatives::CanPlay},     {"mediaAutoplayAllowed", PageMediaNatives::AutoplayAllowed},
      {"mediaDecodeAudio", PageMediaNatives::DecodeAudio}, {"mediaTakeAudio", PageMediaNatives::TakeAudio},
      {"audioOutOpen", PageMediaNatives::OutOpen},     {"audioOutWrite", PageMediaNatives::OutWrite},
      {"audioOutRun", PageMediaNatives::OutRun},       {"audioOutState", PageMediaNatives::OutState},
      {"audioOutClose", PageMediaNatives::OutClose},
      {"mediaPreload", PageMediaNatives::Preload},     {"mediaLoadState", PageMediaNatives::LoadState},
  };
  AddPageNatives(context, natives, kNatives);
}

void ReleasePageMedia(v8::Local<v8::Context> context) {
  auto& outputs = AudioOutputs();
  for (auto it = outputs.begin(); it != outputs.end();) {
    if (it->second->InContext(context))
      it = outputs.erase(it);
    else
      ++it;
  }
  auto& players = Players();
  for (auto it = players.begin(); it != players.end();) {
    if (it->second->InContext(context))
      it = players.erase(it);
    else
      ++it;
  }
}

int64_t PageMediaAudioFramesForTesting(v8::Local<v8::Context> context) {
  int64_t total = 0;
  for (const auto& [id, player] : Players())
    if (player->InContext(context)) total += player->audio_frames_played();
  for (const auto& [id, output] : AudioOutputs())
    if (output->InContext(context)) total += output->heard();
  return total;
}

}  // namespace engine

namespace engine {

void RecordPageMediaAudioForTesting(bool record) {
  static AudioTap tap;
  if (record) {
    std::lock_guard<std::mutex> hold(tap.lock);
    tap.samples.clear();
  }
  g_audio_tap = record ? &tap : nullptr;
}

std::vector<float> TakePageMediaAudioForTesting() {
  AudioTap* tap = AudioTapForTesting();
  if (!tap) return {};
  std::lock_guard<std::mutex> hold(tap->lock);
  return std::exchange(tap->samples, {});
}

}  // namespace engine
