/*
 * Supplies lookups and small helpers shared by the media stack: names for enum values, status
 * makers, a one-shot callback runner, process-wide providers and the autoplay policy. The name
 * functions index constant tables or switch on the value, and answer "unknown" for values they
 * don't cover. Providers sit in atomic globals that may be replaced at run time, and localized
 * text goes from the installed provider through a UTF-16 to UTF-8 conversion.
 */
#include "media/base/media_helpers.h"

#include <atomic>
#include <iterator>
#include <optional>

#include "base/logging.h"
#include "media/base/media_features.h"
#include "media/base/media_support_provider.h"

namespace media {

namespace {

constexpr std::string_view kUnknownName = "unknown";

constexpr std::string_view kDecoderTypeNames[] = {
    "Unknown",          "FFmpegAudio",       "FFmpegVideo",          "DecryptingAudio",
    "DecryptingVideo",  "VpxVideo",          "Dav1dVideo",           "AomVideo",
    "MediaFoundationAudio", "MediaFoundationVideo", "PassthroughAudio", "DecryptionLibrary",
    "D3d11Video",       "GpuVideo",          "RemoteAudio",          "RemoteVideo",
    "Testing",          "PlatformVideo",
};
// The tables are indexed by enum value, so names must stay in enum order. This stops the build
// when an entry is added or dropped on one side only, and the next line spot-checks that entry 11
// is still "DecryptionLibrary", 17 characters long.
static_assert(std::size(kDecoderTypeNames) == kMaxDecoderType + 1);
static_assert(kDecoderTypeNames[11].size() == 17);

constexpr std::string_view kComponentTypeNames[] = {
    "Unknown",       "AudioDecoderStream", "VideoDecoderStream", "Demuxer",
    "AudioRenderer", "VideoRenderer",      "Pipeline",           "AudioEncoder",
    "VideoEncoder",  "DecryptionModule",   "MediaSource",
};
static_assert(std::size(kComponentTypeNames) == kMaxMediaComponentType + 1);
static_assert(kComponentTypeNames[1].size() == 18);

constexpr std::string_view kAudioTracePrefix = "media.audio_decoder::";
constexpr std::string_view kVideoTracePrefix = "media.decoder_stream::";
constexpr std::string_view kTraceSuffixes[] = {"DecodeWithDiscarding", "ReinitializeDecoders",
                                               "DecodeAfterReinitializeDecoder"};
static_assert(kAudioTracePrefix.size() == 21 && kVideoTracePrefix.size() == 22);
static_assert(kTraceSuffixes[0].size() == 20 && kTraceSuffixes[1].size() == 20 &&
              kTraceSuffixes[2].size() == 30);

// Setters store with release order and readers load with acquire order, so a reader that sees a
// new pointer also sees what was written before it was installed.
std::atomic<MediaSupportProvider*> g_support_provider{nullptr};
std::atomic<LocalizedStringProvider> g_string_provider{nullptr};
std::atomic<int> g_serial{0};

// Joins surrogate pairs and replaces lone halves, so the output is well-formed UTF-8. The pair
// D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as F0 9F 98 80.
std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // A lower bound only: non-ASCII text takes more bytes than units and makes the string grow.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // Skips the low half, which would otherwise be read again as a lone surrogate.
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string_view DecoderTypeName(DecoderType type) {
  auto index = static_cast<int32_t>(type);
  // The enum's underlying type is a signed integer, so a cast value can be negative as well as too
  // large; both are caught before the table is read.
  if (index < 0 || index > kMaxDecoderType) return kUnknownName;
  return kDecoderTypeNames[index];
}

void WriteDecoderTypeName(std::ostream& out, DecoderType type) { out << DecoderTypeName(type); }

std::string_view MediaComponentTypeName(MediaComponentType type) {
  auto index = static_cast<int32_t>(type);
  if (index < 0 || index > kMaxMediaComponentType) return kUnknownName;
  return kComponentTypeNames[index];
}

void WriteMediaComponentTypeName(std::ostream& out, MediaComponentType type) {
  out << MediaComponentTypeName(type);
}

std::string_view StreamTypeName(StreamType type) {
  switch (type) {
    case StreamType::kAudio:
      return "audio";
    case StreamType::kVideo:
      return "video";
    default:
      return kUnknownName;
  }
}

MediaStatus MakeDecoderStatus(uint16_t code, std::string message,
                              const std::source_location& location) {
  // Passes on the location it was given: the default argument is evaluated at the call site, so
  // the status records the caller's position and not this line.
  return MakeGroupStatus(kDecoderStatusGroup, code, std::move(message), location);
}

MediaStatus MakePipelineStatus(uint16_t code, std::string message,
                               const std::source_location& location) {
  return MakeGroupStatus(kPipelineStatusGroup, code, std::move(message), location);
}

void RunStatusCallbackOnce(MediaStatusCallback& holder, MediaStatus status) {
  CHECK(holder) << "the status callback was already run or never set";
  // The holder is emptied before the callback runs, so the callback may set a new one or destroy
  // the holder's owner. The explicit null is needed because a moved-from std::function is in an
  // unspecified state. A second run without a new callback fails the check above.
  MediaStatusCallback callback = std::move(holder);
  holder = nullptr;
  callback(std::move(status));
}

MediaStream* FindStreamByType(MediaStreamContainer& container, StreamType type) {
  for (MediaStream* stream : container.GetAllStreams())
    if (stream && stream->type() == type) return stream;
  return nullptr;
}

void SetMediaSupportProvider(MediaSupportProvider* provider) {
  // Stores a bare pointer without taking ownership, so the provider must outlive its use by
  // readers.
  g_support_provider.store(provider, std::memory_order_release);
}

MediaSupportProvider* GetMediaSupportProvider() {
  return g_support_provider.load(std::memory_order_acquire);
}

void SetLocalizedStringProvider(LocalizedStringProvider provider) {
  g_string_provider.store(provider, std::memory_order_release);
}

std::string GetLocalizedStringUtf8(MediaMessageId id) {
  // Loaded once into a local, so that a provider removed by another thread can't turn null between
  // the test and the call.
  LocalizedStringProvider provider = g_string_provider.load(std::memory_order_acquire);
  if (!provider) return {};
  return Utf16ToUtf8(provider(id));
}

// The last matching argument wins, and a bare switch counts as present too, so the feature is
// consulted only when no argument matches.
std::string GetEffectiveAutoplayPolicy(const std::vector<std::string>& args) {
  const std::string prefix = std::string("--") + kAutoplayPolicySwitch;
  std::optional<std::string> value;
  for (const std::string& arg : args) {
    if (arg == prefix) {
      value = "";
    } else if (arg.starts_with(prefix + "=")) {
      // Skips the 17 characters of "--autoplay-policy" and the equals sign. Requiring that sign
      // keeps longer switches with the same beginning from matching.
      value = arg.substr(prefix.size() + 1);
    }
  }
  if (value) return *value;
  return IsMediaFeatureEnabled(kAutoplayNeedsActivationFeature) ? kAutoplayUserActivationRequired
                                                                : kAutoplayNoGestureRequired;
}

bool IsNonZeroUpToFiveMillion(int64_t value) { return value != 0 && value < 5000001; }

// Audio with kind 2 gives "media.audio_decoder::ReinitializeDecoders"; a kind outside 1 to 3, such
// as 0, leaves the bare prefix.
std::string BuildDecodeTraceName(bool audio, int kind) {
  std::string name(audio ? kAudioTracePrefix : kVideoTracePrefix);
  if (kind >= 1 && kind <= 3) name += kTraceSuffixes[kind - 1];
  return name;
}

// fetch_add returns the value before the increment, hence the start at 0. Relaxed order is enough,
// since callers get distinct numbers but no ordering of other memory.
int NextMediaSerial() { return g_serial.fetch_add(1, std::memory_order_relaxed); }

}  // namespace media
