/*
 * Connects the media code to a decryption library that answers by number. A request saves its
 * promise in promises_ and passes the promise's id to instance_; the library answers with that id
 * through the On... methods, where the promise is taken out and settled. Decrypting and decoding
 * are direct instead: the library fills a receiver object during the call, and `done` runs before
 * the method returns. StartModule must have made instance_ before the other requests are used,
 * since they do not test it. Replies from services_ hold the host weakly, as they may come after
 * it is gone.
 */
#include "media/decryption/library_cdm_host.h"

#include <cstring>
#include <limits>

#include "base/logging.h"
#include "base/metrics/histogram.h"
#include "media/base/media_trace.h"
#include "media/decryption/key_systems.h"
#include "media/decryption/library_loader.h"
#include "media/frames/video_pixel_format.h"

namespace media {
namespace {

constexpr std::string_view kCannotCreate = "Could not make module";
constexpr std::string_view kBadCertificate = "Certificate is invalid";
constexpr std::string_view kNoPolicy = "Policy status query not supported";
constexpr std::string_view kBadSessionId = "Session id too long";
static_assert(kCannotCreate.size() == 21 && kBadCertificate.size() == 22 && kNoPolicy.size() == 33);
constexpr size_t kMinCertificateSize = 128;
constexpr size_t kMaxCertificateSize = 16 * 1024;

// Numbers without a case here, unknown ones included, become kInvalidState, so a rejection from
// the library still reaches the caller as one.
PromiseException ToPromiseException(uint32_t exception) {
  switch (exception) {
    case library::kExceptionTypeError:
      return PromiseException::kTypeError;
    case library::kExceptionNotSupportedError:
      return PromiseException::kNotSupported;
    default:
      return PromiseException::kInvalidState;
  }
}

// The cast needs both enums to number the statuses alike up to kReleased; renumbering either would
// go wrong without a compile error. Larger values become kInternalError instead of an enum value
// that has no name.
KeyStatusCode ToKeyStatus(uint32_t status) {
  return status <= library::kReleased ? static_cast<KeyStatusCode>(status)
                                      : KeyStatusCode::kInternalError;
}

// Relies on equal numbering in the same way. A type past the known range is passed on as a licence
// request, so the message itself is not lost.
SessionMessageType ToMessageType(uint32_t type) {
  return type <= library::kIndividualizationRequest ? static_cast<SessionMessageType>(type)
                                                    : SessionMessageType::kLicenceRequest;
}

uint32_t ToLibrarySessionType(ClearKeySessionType type) {
  return type == ClearKeySessionType::kPersistentLicence ? library::kPersistentLicense
                                                         : library::kTemporary;
}

// Any kind other than WebM or key ids goes to the library as CENC.
uint32_t ToLibraryInitDataType(InitDataKind kind) {
  switch (kind) {
    case InitDataKind::kWebM:
      return library::kWebM;
    case InitDataKind::kKeyIds:
      return library::kKeyIds;
    default:
      return library::kCenc;
  }
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: as a negative signed char, a byte such as 0xAB would index before
  // the start of kDigits.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// "0x" and 8 lower-case hexadecimal digits.
std::string MaskText(uint32_t mask) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out = "0x";
  // Starts with the top four bits, so leading zeros are kept: 0x1f becomes 0x0000001f.
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(mask >> shift) & 15];
  return out;
}

void Trace(std::string_view name, std::string_view arg_name = {}, std::string_view value = {}) {
  if (IsMediaTraceCategoryOn())
    EmitMediaTraceEvent({MediaTracePhase::kComplete, name, 0, arg_name, value});
}

// Takes the result of DecryptSample. The bytes are copied, so nothing here depends on the
// library's memory after the call, and a null pointer counts as no data whatever size comes with
// it.
class Block : public library::DecryptedBlock {
 public:
  void SetData(const uint8_t* data, uint32_t size) override {
    bytes.assign(data, data + (data ? size : 0));
  }
  void SetTimestamp(int64_t value) override { timestamp = value; }
  std::vector<uint8_t> bytes;
  int64_t timestamp = 0;
};

// Keeps the format figures just as the library gives them; DecodeEncryptedAudio has to check them
// before use.
class Frames : public library::AudioFrames {
 public:
  void SetFrameBuffer(const uint8_t* data, uint32_t size) override {
    bytes.assign(data, data + (data ? size : 0));
  }
  void SetFormat(uint32_t sample_format, uint32_t channel_count, uint32_t rate) override {
    format = sample_format;
    channels = channel_count;
    sample_rate = rate;
  }
  std::vector<uint8_t> bytes;
  uint32_t format = 0, channels = 0, sample_rate = 0;
};

class LibraryFrame : public library::VideoFrameBuffer {
 public:
  void SetFrame(int32_t frame_width, int32_t frame_height, const uint8_t* i420, uint32_t size,
                int64_t frame_timestamp) override {
    // Negative sizes become 0, which DecodeEncryptedVideo refuses. Without this its casts to
    // size_t would turn them into huge numbers.
    width = std::max(frame_width, 0);
    height = std::max(frame_height, 0);
    bytes.assign(i420, i420 + (i420 ? size : 0));
    timestamp = frame_timestamp;
  }
  int32_t width = 0, height = 0;
  std::vector<uint8_t> bytes;
  int64_t timestamp = 0;
};

// Fills `out` from `buffer`; the subsample entries live in `storage`.
void ToLibraryInputBuffer(const EncodedMediaBuffer& buffer,
                          std::vector<library::SubsampleEntry>* storage,
                          library::LibraryInputBuffer* out) {
  // For the end of the stream `out` stays as the caller zeroed it, with null data and size 0, so
  // callers must pass an initialised struct.
  if (buffer.end_of_stream()) return;
  out->data = buffer.data();
  out->data_size = static_cast<uint32_t>(buffer.size());
  out->timestamp = buffer.timestamp().InMicroseconds();
  const SampleDecryptConfig* config = buffer.decrypt_config();
  // Without a decrypt config the key id, iv and subsamples stay null and the scheme stays 0.
  if (!config) return;
  // These pointers are borrowed: `out` may be used only while `buffer` and `storage` are alive and
  // unchanged.
  out->key_id = reinterpret_cast<const uint8_t*>(config->key_id.data());
  out->key_id_size = static_cast<uint32_t>(config->key_id.size());
  out->iv = reinterpret_cast<const uint8_t*>(config->iv.data());
  out->iv_size = static_cast<uint32_t>(config->iv.size());
  storage->reserve(config->subsamples.size());
  for (const SubsampleEntry& entry : config->subsamples)
    storage->push_back({entry.clear_bytes, entry.cypher_bytes});
  // Read once all entries are in, so that no later growth of the vector can move them.
  out->subsamples = storage->data();
  out->num_subsamples = static_cast<uint32_t>(storage->size());
  const uint32_t scheme = static_cast<uint32_t>(config->scheme);
  if (scheme > 2) LOG(ERROR) << "unexpected encryption scheme " << scheme;
  out->encryption_scheme = scheme > 2 ? 0 : scheme;
  if (config->pattern)
    out->pattern = {config->pattern->crypt_byte_block, config->pattern->skip_byte_block};
}

}  // namespace

std::shared_ptr<LibraryCdmHost> LibraryCdmHost::Create(
    std::string key_system, LibraryCdmConfig config,
    library::CreateInstanceFunction create_instance, std::unique_ptr<CdmHostServices> services,
    Callbacks callbacks, std::unique_ptr<SimpleResultPromise> initialised) {
  // A shared_ptr must own the host before StartModule runs: the library can call back from then
  // on, and SendPlatformChallenge uses weak_from_this(), which is empty until there is an owner.
  std::shared_ptr<LibraryCdmHost> host(new LibraryCdmHost(
      std::move(key_system), config, create_instance, std::move(services), std::move(callbacks)));
  // The file-read figure is kept by a callback that holds only the figure.
  std::weak_ptr<uint32_t> figure = host->last_read_file_size_kb_;
  // Set before the module starts, so that files read during its start are counted. Once the host
  // and its figure are gone, the weak pointer no longer locks and the callback does nothing.
  host->services_->SetFileReadCallback([figure](uint32_t size_kb) {
    if (auto kept = figure.lock()) *kept = size_kb;
  });
  host->StartModule(std::move(initialised));
  return host;
}

// Null services are replaced by a plain CdmHostServices, so later calls need no test. origin_ is
// read through services_, and members are initialised in the order of their declaration, so
// services_ must be declared before it.
LibraryCdmHost::LibraryCdmHost(std::string key_system, LibraryCdmConfig config,
                               library::CreateInstanceFunction create_instance,
                               std::unique_ptr<CdmHostServices> services, Callbacks callbacks)
    : key_system_(std::move(key_system)),
      config_(config),
      create_instance_(create_instance),
      services_(services ? std::move(services) : std::make_unique<CdmHostServices>()),
      callbacks_(std::move(callbacks)),
      origin_(services_->GetOrigin()),
      task_runner_(base::GetCurrentTaskRunner()),
      pool_(std::make_shared<AudioMemoryPool>()) {}

// The pending promises are cleared while the host is still whole. instance_ is then reset by hand,
// because the library holds a pointer to this host and the other members must still exist if it
// calls back while being destroyed.
LibraryCdmHost::~LibraryCdmHost() {
  promises_.ClearPendingPromises(ClearPromisesReason::kDestruction);
  instance_.reset();
}

// Gets back a saved promise as the type the answer calls for. Null means there is nothing left to
// settle: either the id was unknown, or the promise was of another type and has been rejected
// here. Callers therefore just return on null.
template <typename Promise>
std::unique_ptr<Promise> LibraryCdmHost::Take(uint32_t promise_id) {
  std::unique_ptr<ResultPromise> promise = promises_.TakePromise(promise_id);
  if (!promise) {
    LOG(ERROR) << "the decryption library answered unknown promise " << promise_id;
    return nullptr;
  }
  if (auto* typed = dynamic_cast<Promise*>(promise.get())) {
    // Released only once the cast has succeeded; after a failed cast `promise` is still the owner
    // and can be rejected below.
    promise.release();
    return std::unique_ptr<Promise>(typed);
  }
  // Settled the wrong way: the caller still gets an answer.
  promise->Reject(PromiseException::kInvalidState, 0, "Unexpected answer");
  return nullptr;
}

// A null create_instance_ and a library that makes no instance end alike: the promise is rejected
// and instance_ stays null.
void LibraryCdmHost::StartModule(std::unique_ptr<SimpleResultPromise> promise) {
  Trace("StartModule");
  instance_ = create_instance_ ? CreateLibraryInstance(create_instance_, key_system_, this)
                               : nullptr;
  if (!instance_) {
    promise->Reject(PromiseException::kInvalidState, 0, std::string(kCannotCreate));
    return;
  }
  // Saved before InitInstance, because OnInitialized may be called from inside it and looks the
  // promise up by init_promise_id_.
  init_promise_id_ = promises_.SavePendingPromise(std::move(promise), "StartModule");
  // False means that no OnInitialized call is to be waited for, not that the start failed, so the
  // promise is resolved here.
  if (!instance_->InitInstance(config_.allow_distinctive_identifier,
                               config_.allow_persistent_state, config_.use_hw_secure_codecs)) {
    const uint32_t id = init_promise_id_;
    init_promise_id_ = 0;
    if (auto saved = Take<SimpleResultPromise>(id)) saved->Resolve();
  }
}

void LibraryCdmHost::SetCertificate(const std::vector<uint8_t>& certificate,
                                    std::unique_ptr<SimpleResultPromise> promise) {
  Trace("SetServerCertificate");
  // Both limits are allowed: 128 and 16384 bytes pass, 127 and 16385 are refused without asking
  // the library.
  if (certificate.size() < kMinCertificateSize || certificate.size() > kMaxCertificateSize) {
    promise->Reject(PromiseException::kTypeError, 0, std::string(kBadCertificate));
    return;
  }
  const uint32_t id = promises_.SavePendingPromise(std::move(promise), "SetServerCertificate");
  instance_->ProvideCertificate(id, certificate.data(), static_cast<uint32_t>(certificate.size()));
}

void LibraryCdmHost::QueryKeyStatusForPolicy(uint32_t min_hdcp_version,
                                             std::unique_ptr<KeyStatusResultPromise> promise) {
  Trace("GetStatusForPolicy");
  const uint32_t id = promises_.SavePendingPromise(std::move(promise), "GetStatusForPolicy");
  // False means the library does not answer this query. The promise is already saved by then, so
  // it is taken out again and rejected; otherwise it would stay pending.
  if (!instance_->PolicyStatus(id, min_hdcp_version)) {
    if (auto saved = Take<KeyStatusResultPromise>(id))
      saved->Reject(PromiseException::kNotSupported, 0, std::string(kNoPolicy));
  }
}

// Saving the promise first gives the library an id to answer with, even from inside the call. The
// session id comes back through OnResolveNewSessionPromise and the licence request through
// OnSessionMessage.
void LibraryCdmHost::NewSessionWithRequest(ClearKeySessionType session_type,
                                           InitDataKind init_data_kind,
                                           const std::vector<uint8_t>& init_data,
                                           std::unique_ptr<SessionResultPromise> promise) {
  Trace("CreateSessionAndGenerateRequest");
  const uint32_t id =
      promises_.SavePendingPromise(std::move(promise), "CreateSessionAndGenerateRequest");
  instance_->OpenInstanceSession(id, ToLibrarySessionType(session_type),
                                 ToLibraryInitDataType(init_data_kind), init_data.data(),
                                 static_cast<uint32_t>(init_data.size()));
}

// The promise is one for a session, so the library has to answer through
// OnResolveNewSessionPromise; a plain OnResolvePromise fails the type test in Take and rejects it.
void LibraryCdmHost::LoadPersistedSession(ClearKeySessionType session_type,
                                          const std::string& session_id,
                                          std::unique_ptr<SessionResultPromise> promise) {
  Trace("LoadSession", "session_id", session_id);
  const uint32_t id = promises_.SavePendingPromise(std::move(promise), "LoadSession");
  instance_->LoadStoredSession(id, ToLibrarySessionType(session_type), session_id.data(),
                               static_cast<uint32_t>(session_id.size()));
}

// Success arrives through OnResolvePromise and carries no value; the state of the keys is reported
// separately, through OnSessionKeysChange.
void LibraryCdmHost::UpdateSessionKeys(const std::string& session_id,
                                       const std::vector<uint8_t>& response,
                                       std::unique_ptr<SimpleResultPromise> promise) {
  Trace("UpdateSession", "session_id", session_id);
  const uint32_t id = promises_.SavePendingPromise(std::move(promise), "UpdateSession");
  instance_->ApplyResponse(id, session_id.data(), static_cast<uint32_t>(session_id.size()),
                           response.data(), static_cast<uint32_t>(response.size()));
}

// The promise tells only that the request was carried out. The session_closed callback is run by
// OnSessionClosed when the library reports the closing.
void LibraryCdmHost::CloseSessionById(const std::string& session_id,
                                      std::unique_ptr<SimpleResultPromise> promise) {
  Trace("CloseSession", "session_id", session_id);
  const uint32_t id = promises_.SavePendingPromise(std::move(promise), "CloseSession");
  instance_->CloseInstanceSession(id, session_id.data(), static_cast<uint32_t>(session_id.size()));
}

void LibraryCdmHost::RemoveSessionKeys(const std::string& session_id,
                                       std::unique_ptr<SimpleResultPromise> promise) {
  Trace("RemoveSession", "session_id", session_id);
  const uint32_t id = promises_.SavePendingPromise(std::move(promise), "RemoveSession");
  instance_->RemoveStoredSession(id, session_id.data(), static_cast<uint32_t>(session_id.size()));
}

void LibraryCdmHost::DecryptEncodedBuffer(
    library::StreamType stream_type, const EncodedMediaBuffer& buffer,
    std::function<void(uint32_t status, EncodedBufferRef clear)> done) {
  Trace("Decrypt", "stream_type", stream_type == library::kStreamAudio ? "audio" : "video");
  // Zeroed because ToLibraryInputBuffer leaves fields untouched for clear and end-of-stream
  // buffers. `subsamples` is declared here so that the entries `input` points to live through the
  // library call.
  library::LibraryInputBuffer input{};
  std::vector<library::SubsampleEntry> subsamples;
  ToLibraryInputBuffer(buffer, &subsamples, &input);
  Block block;
  const uint32_t status = instance_->DecryptSample(input, &block);
  const SampleDecryptConfig* config = buffer.decrypt_config();
  Trace("Decrypt", "key_id", config && !config->key_id.empty() ? Hex(config->key_id) : "N/A");
  // On failure the block is not looked at and the library's own status is passed on.
  if (status != library::kSuccess) return done(status, nullptr);
  EncodedBufferRef clear = EncodedMediaBuffer::CopyToBuffer(block.bytes.data(), block.bytes.size());
  // The time is the one the library set on the block, not that of the encrypted buffer; it stays 0
  // if the library sets none.
  clear->set_timestamp(MediaTime::Microseconds(block.timestamp));
  done(library::kSuccess, std::move(clear));
}

void LibraryCdmHost::DecodeEncryptedAudio(
    const EncodedMediaBuffer& buffer,
    std::function<void(uint32_t status, std::vector<DecodedAudioBufferRef> audio)> done) {
  Trace("DecryptAndDecodeAudio");
  library::LibraryInputBuffer input{};
  std::vector<library::SubsampleEntry> subsamples;
  ToLibraryInputBuffer(buffer, &subsamples, &input);
  Frames frames;
  const uint32_t status = instance_->DecodeAudioSamples(input, &frames);
  if (status != library::kSuccess) return done(status, {});
  // Interleaved formats only, whole frames, 1 to 32 channels, a positive rate.
  const SampleFormat format = static_cast<SampleFormat>(frames.format);
  // With the format limited to these five, the byte count per channel below is that of a known
  // interleaved format, and all samples lie in one plane.
  const bool interleaved = format == SampleFormat::kU8 || format == SampleFormat::kS16 ||
                           format == SampleFormat::kS32 || format == SampleFormat::kF32 ||
                           format == SampleFormat::kS24;
  if (!interleaved || frames.channels == 0 ||
      frames.channels > static_cast<uint32_t>(DecodedAudioBuffer::kMaxChannels) ||
      frames.sample_rate == 0 || frames.sample_rate > 768000 || frames.bytes.empty())
    return done(library::kDecodeError, {});
  // For stereo S16 a frame is 2 * 2 = 4 bytes, so 4096 bytes make 1024 frames and 4098 bytes are
  // refused. The INT32_MAX limit keeps the frame count within the int it is cast to.
  const size_t frame_bytes = frames.channels * static_cast<size_t>(SampleFormatBytesPerChannel(format));
  if (frames.bytes.size() % frame_bytes != 0 || frames.bytes.size() / frame_bytes > INT32_MAX)
    return done(library::kDecodeError, {});
  // Only one and two channels get a named layout; for more, the channel count passed beside it has
  // to describe the data.
  const ChannelLayout layout = frames.channels == 1   ? ChannelLayout::kMono
                               : frames.channels == 2 ? ChannelLayout::kStereo
                                                      : ChannelLayout::kUnsupported;
  const uint8_t* source[] = {frames.bytes.data()};
  std::vector<DecodedAudioBufferRef> audio;
  // The time comes from the encrypted buffer, since AudioFrames has no way to give one. One call
  // yields at most one audio buffer, though `done` takes a list.
  audio.push_back(DecodedAudioBuffer::Create(
      format, layout, static_cast<int>(frames.channels), static_cast<int>(frames.sample_rate),
      static_cast<int>(frames.bytes.size() / frame_bytes), true, source, frames.bytes.size(),
      buffer.timestamp(), pool_));
  done(library::kSuccess, std::move(audio));
}

void LibraryCdmHost::DecodeEncryptedVideo(
    const EncodedMediaBuffer& buffer, std::function<void(uint32_t status, VideoFrameRef frame)> done) {
  Trace("DecryptAndDecodeVideo", "buffer",
        buffer.end_of_stream() ? "end of stream" : buffer.is_key_frame() ? "key frame" : "frame");
  library::LibraryInputBuffer input{};
  std::vector<library::SubsampleEntry> subsamples;
  ToLibraryInputBuffer(buffer, &subsamples, &input);
  LibraryFrame decoded;
  const uint32_t status = instance_->DecodeVideoSample(input, &decoded);
  if (status != library::kSuccess) return done(status, nullptr);
  const int32_t w = decoded.width, h = decoded.height;
  // Chroma sizes are rounded up, so odd pictures keep their last column and row. A 5 by 3 picture
  // has 3 by 2 chroma planes and needs 15 + 2 * 6 = 27 bytes.
  const size_t chroma_w = (static_cast<size_t>(w) + 1) / 2, chroma_h = (static_cast<size_t>(h) + 1) / 2;
  // The planes must all be there: the library's figures are not trusted.
  if (w == 0 || h == 0 || w > 16384 || h > 16384 ||
      decoded.bytes.size() < static_cast<size_t>(w) * h + 2 * chroma_w * chroma_h)
    return done(library::kDecodeError, nullptr);
  const MediaRect visible{0, 0, w, h};
  // The visible area is the whole picture; the aspect ratio changes only the natural size, not the
  // pixels.
  const MediaSize natural = NaturalSizeFromAspectRatio(video_aspect_ratio_, visible);
  VideoFrameRef frame =
      CreateVideoFrame(kPixelFormatI420, MediaSize{w, h}, visible, natural, decoded.timestamp);
  if (!frame) return done(library::kDecodeError, nullptr);
  const uint8_t* source = decoded.bytes.data();
  const size_t widths[] = {static_cast<size_t>(w), chroma_w, chroma_w};
  const size_t heights[] = {static_cast<size_t>(h), chroma_h, chroma_h};
  // The library's planes follow each other without gaps, while rows of the new frame may be padded
  // to its stride, so the copy goes row by row. `source` runs on from plane to plane, and bytes
  // beyond the last one are ignored.
  for (int plane = 0; plane < 3; ++plane) {
    uint8_t* row = frame->writable_data(plane);
    for (size_t y = 0; y < heights[plane]; ++y) {
      std::memcpy(row + y * frame->stride(plane), source, widths[plane]);
      source += widths[plane];
    }
  }
  // The library does not tell whether the picture is protected, so the mark comes from the host's
  // own video_encrypted_.
  frame->metadata().protected_video = video_encrypted_;
  done(library::kSuccess, std::move(frame));
}

// The library gives no promise id here, so the one kept by StartModule is used, and cleared so
// that it is not used again.
void LibraryCdmHost::OnInitialized(bool success) {
  const uint32_t id = init_promise_id_;
  init_promise_id_ = 0;
  auto promise = Take<SimpleResultPromise>(id);
  if (!promise) return;
  if (success) {
    promise->Resolve();
  } else {
    promise->Reject(PromiseException::kInvalidState, 0, std::string(kCannotCreate));
  }
}

void LibraryCdmHost::OnResolvePromise(uint32_t promise_id) {
  if (auto promise = Take<SimpleResultPromise>(promise_id)) promise->Resolve();
}

// The status goes through ToKeyStatus, so a number past the known range resolves the promise with
// kInternalError.
void LibraryCdmHost::OnResolveKeyStatusPromise(uint32_t promise_id, uint32_t key_status) {
  if (auto promise = Take<KeyStatusResultPromise>(promise_id))
    promise->Resolve(ToKeyStatus(key_status));
}

void LibraryCdmHost::OnResolveNewSessionPromise(uint32_t promise_id, const char* session_id,
                                                uint32_t session_id_size) {
  auto promise = Take<SessionResultPromise>(promise_id);
  if (!promise) return;
  // A bad id rejects the promise instead of being dropped as in the session callbacks below,
  // because the caller is waiting for an answer. A null or empty id gets the same message as one
  // that is too long.
  if (!session_id || session_id_size == 0 || session_id_size > kMaxLibrarySessionIdSize) {
    promise->Reject(PromiseException::kInvalidState, 0, std::string(kBadSessionId));
    return;
  }
  promise->Resolve(std::string(session_id, session_id_size));
}

void LibraryCdmHost::OnRejectPromise(uint32_t promise_id, uint32_t exception,
                                     uint32_t system_code, const char* message,
                                     uint32_t message_size) {
  // The figures are recorded before the promise is looked up, so rejections with an unknown id
  // count too. A key system without a metrics name goes to Media.EME.Unknown.SystemCode.
  const std::string metrics_name = KeySystemNameForMetrics(key_system_, false);
  base::RecordHistogramSample("Media.EME." + metrics_name + ".SystemCode", system_code);
  if (system_code == 39) {
    // The clamp keeps the sample between 1 and 524288, so a figure of 0 is recorded as 1.
    const int64_t kb = std::clamp<int64_t>(*last_read_file_size_kb_, 1, 524288);
    base::RecordHistogramSample("Media.EME." + metrics_name + ".FileReadSizeKB", kb);
  }
  // Uses TakePromise and not Take, because any type of promise can be rejected through the base
  // class.
  auto promise = promises_.TakePromise(promise_id);
  if (!promise) {
    LOG(ERROR) << "the decryption library rejected unknown promise " << promise_id;
    return;
  }
  // Long messages are cut, not refused, so the rejection still arrives; a null message becomes an
  // empty text.
  const uint32_t size = message ? std::min(message_size, kMaxLibraryMessageSize) : 0;
  promise->Reject(ToPromiseException(exception), system_code, std::string(message ? message : "", size));
}

// Session ids past the limit are the library's fault; their callbacks are dropped.
#define BRONTILE_CHECK_SESSION_ID(id, size)                                       \
  if (!(id) || (size) > kMaxLibrarySessionIdSize) {                               \
    LOG(ERROR) << "the decryption library gave a session id of " << (size) << " bytes"; \
    return;                                                                       \
  }

// A null message is accepted when its size is 0 and is passed on as empty bytes. One over the
// limit is dropped whole, since a cut message would be of no use to its receiver.
void LibraryCdmHost::OnSessionMessage(const char* session_id, uint32_t session_id_size,
                                      uint32_t message_type, const char* message,
                                      uint32_t message_size) {
  BRONTILE_CHECK_SESSION_ID(session_id, session_id_size);
  if (message_size > kMaxLibraryMessageSize || (message_size && !message)) {
    LOG(ERROR) << "the decryption library gave a message of " << message_size << " bytes";
    return;
  }
  std::vector<uint8_t> bytes;
  if (message_size) bytes.assign(message, message + message_size);
  callbacks_.session_message(std::string(session_id, session_id_size), ToMessageType(message_type),
                             bytes);
}

void LibraryCdmHost::OnSessionKeysChange(const char* session_id, uint32_t session_id_size,
                                         bool has_additional_usable_key,
                                         const library::LibraryKeyInfo* keys,
                                         uint32_t keys_count) {
  BRONTILE_CHECK_SESSION_ID(session_id, session_id_size);
  if (keys_count > kMaxLibraryKeyCount || (keys_count && !keys)) {
    LOG(ERROR) << "the decryption library gave " << keys_count << " keys";
    return;
  }
  KeyStatusList entries;
  for (uint32_t i = 0; i < keys_count; ++i) {
    const library::LibraryKeyInfo& key = keys[i];
    // An overlong key id is cut and a null one becomes empty, so the entry and its status are
    // still reported.
    const uint32_t id_size = key.key_id ? std::min(key.key_id_size, kMaxLibrarySessionIdSize) : 0;
    entries.push_back({std::vector<uint8_t>(key.key_id, key.key_id + id_size),
                       ToKeyStatus(key.status), key.system_code});
  }
  // The listeners run before the session's own callback and are not told which session or key it
  // was.
  if (has_additional_usable_key)
    for (auto& listener : key_listeners_) listener();
  callbacks_.keys_change(std::string(session_id, session_id_size), has_additional_usable_key,
                         std::move(entries));
}

void LibraryCdmHost::OnExpirationChange(const char* session_id, uint32_t session_id_size,
                                        double new_expiry_time) {
  BRONTILE_CHECK_SESSION_ID(session_id, session_id_size);
  base::Time expiration;
  // Zero is passed on as a default base::Time, which stands for no expiry time.
  if (new_expiry_time != 0) {
    // The library counts seconds from the Unix epoch and base::Time counts microseconds from an
    // earlier one: 1.5 becomes 1500000 plus the offset. The product is saturated, and the test
    // before the addition keeps a far-off time at the maximum instead of overflowing.
    const int64_t us = base::TimeDelta::SaturatedMicros(new_expiry_time * 1e6);
    const int64_t offset = base::Time::kTimeTToMicrosecondsOffset;
    expiration = base::Time::FromInternalValue(
        us > std::numeric_limits<int64_t>::max() - offset ? std::numeric_limits<int64_t>::max()
                                                          : us + offset);
  }
  callbacks_.expiration_change(std::string(session_id, session_id_size), expiration);
}

// The library gives no reason, so kClosedByRequest is reported for every closing.
void LibraryCdmHost::OnSessionClosed(const char* session_id, uint32_t session_id_size) {
  BRONTILE_CHECK_SESSION_ID(session_id, session_id_size);
  callbacks_.session_closed(std::string(session_id, session_id_size),
                            SessionClosedReason::kClosedByRequest);
}

#undef BRONTILE_CHECK_SESSION_ID

void LibraryCdmHost::SendPlatformChallenge(const char* service_id, uint32_t service_id_size,
                                           const char* challenge, uint32_t challenge_size) {
  // The reply may come after the host is gone; it holds a weak pointer and then does nothing.
  std::weak_ptr<LibraryCdmHost> weak = weak_from_this();
  auto reply = [weak](bool success, std::string signed_data, std::string signature,
                      std::string certificate) {
    if (auto host = weak.lock())
      host->OnPlatformChallengeReply(success, std::move(signed_data), std::move(signature),
                                     std::move(certificate));
  };
  if (!config_.allow_distinctive_identifier) {
    // The refusal is posted instead of given here, so that ChallengeResponse does not enter the
    // library while it is still inside its own SendPlatformChallenge call.
    task_runner_->PostTask(base::SourceLocation::Current(),
                           base::BindOnce([reply] { reply(false, {}, {}, {}); }));
    return;
  }
  services_->ChallengePlatform(
      std::string(service_id ? service_id : "", service_id ? std::min(service_id_size, kMaxLibraryMessageSize) : 0),
      std::string(challenge ? challenge : "", challenge ? std::min(challenge_size, kMaxLibraryMessageSize) : 0),
      reply);
}

// The strings are taken by value and live until the return, so the pointers in `response` are good
// for the library call and no longer. On failure it gets a zeroed response, so a challenge is
// answered either way.
void LibraryCdmHost::OnPlatformChallengeReply(bool success, std::string signed_data,
                                              std::string signature, std::string certificate) {
  library::LibraryChallengeResponse response{};
  if (success) {
    response = {signed_data.data(), static_cast<uint32_t>(signed_data.size()), signature.data(),
                static_cast<uint32_t>(signature.size()), certificate.data(),
                static_cast<uint32_t>(certificate.size())};
  }
  instance_->ChallengeResponse(response);
}

void LibraryCdmHost::EnableOutputProtection(uint32_t desired_protection_mask) {
  Trace("EnableOutputProtection", "mask", MaskText(desired_protection_mask));
  std::weak_ptr<LibraryCdmHost> weak = weak_from_this();
  services_->EnableOutputProtection(desired_protection_mask, [weak](bool) {});
}

void LibraryCdmHost::QueryOutputProtectionStatus() {
  std::weak_ptr<LibraryCdmHost> weak = weak_from_this();
  // The service may answer late, so the host is held weakly; an answer for a host that is gone is
  // neither traced nor passed on.
  services_->QueryOutputProtectionStatus(
      [weak](bool success, uint32_t link_mask, uint32_t protection_mask) {
        if (auto host = weak.lock()) {
          Trace("OnQueryOutputProtectionStatus", "masks",
                MaskText(link_mask) + ", " + MaskText(protection_mask));
          host->OnOutputProtectionStatus(success, link_mask, protection_mask);
        }
      });
}

// Failed queries stay out of the histograms, where their masks would count as real readings, but
// the library is still told, with 0 for success and 1 for failure.
void LibraryCdmHost::OnOutputProtectionStatus(bool success, uint32_t link_mask,
                                              uint32_t protection_mask) {
  if (success) {
    base::RecordHistogramSample("Media.EME.OutputProtection.LinkTypes", link_mask);
    base::RecordHistogramSample("Media.EME.OutputProtection.Protection", protection_mask);
  }
  instance_->OutputProtectionStatus(success ? 0 : 1, link_mask, protection_mask);
}

}  // namespace media
