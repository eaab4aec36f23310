/*
 * Turns the Info and Tracks elements of a WebM segment into timing values, stream configurations
 * and a track list. Each Parse call passes its object as the client of a list parser, whose
 * callbacks gather the values; a callback refuses input by returning false. The Audio, Video and
 * ContentEncodings lists go to clients of their own, and the end of a TrackEntry brings everything
 * together, so the order of elements inside an entry does not matter. Integer fields start at -1,
 * which is how a repeated element is noticed.
 */
#include "media/parsers/webm/webm_tracks_parser.h"

#include "base/logging.h"
#include "media/parsers/stream_parser.h"

namespace media {

namespace {

constexpr int32_t kTimecodeScale = 0x2AD7B1;
constexpr int32_t kDuration = 0x4489;
constexpr int32_t kDateUtc = 0x4461;
constexpr int32_t kTrackEntry = 0xAE;
constexpr int32_t kTrackType = 0x83;
constexpr int32_t kTrackNumber = 0xD7;
constexpr int32_t kDefaultDuration = 0x23E383;
constexpr int32_t kSeekPreRoll = 0x56BB;
constexpr int32_t kCodecDelay = 0x56AA;
constexpr int32_t kCodecPrivate = 0x63A2;
constexpr int32_t kLanguage = 0x22B59C;
constexpr int32_t kName = 0x536E;
constexpr int32_t kCodecId = 0x86;

// In nanoseconds per timecode tick, so the default tick is one millisecond.
constexpr int64_t kDefaultTimecodeScale = 1000000;
// Seconds from the Unix epoch to 2001-01-01, where Matroska dates start.
constexpr int64_t kMatroskaEpochSeconds = 978307200;

constexpr int64_t kTrackTypeVideo = 1;
constexpr int64_t kTrackTypeAudio = 2;
// Subtitle and metadata entries are accepted, but they only end up among the ignored tracks; a
// type outside these four fails the parse.
constexpr int64_t kTrackTypeSubtitle = 0x11;
constexpr int64_t kTrackTypeMetadata = 0x21;

constexpr char kUndeterminedLanguage[] = "und";

bool IsAscii(const std::string& text) {
  for (char c : text) {
    // The cast matters where char is signed: the byte 0xC3 would be negative there and pass as
    // ASCII.
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

// Works in nanoseconds and returns microseconds. With a scale of 1000000, a duration of 33333333
// ns is cut to 33000000 ns and gives 33000 us, while 500000 ns is cut to 0 and gives none. An
// absent duration is still -1 and gives none as well.
std::optional<MediaTime> DefaultDuration(int64_t duration_ns, int64_t timecode_scale_ns) {
  if (duration_ns <= 0 || timecode_scale_ns <= 0) return std::nullopt;
  const int64_t truncated = duration_ns / timecode_scale_ns * timecode_scale_ns;
  if (truncated < 1000) return std::nullopt;
  return MediaTime::Microseconds(truncated / 1000);
}

// Parses one root list with `client`; positive results count only for a complete list.
int ParseRootList(int32_t root, WebmParserClient* client, const uint8_t* data, int size) {
  // The list parser lives for this call only, so after a result of 0 the caller has to pass the
  // element again from its first byte, with more data.
  WebmListParser parser(root, client);
  const int result = parser.Parse(data, size);
  if (result <= 0) return result;
  return parser.IsParsingComplete() ? result : 0;
}

}  // namespace

WebmInfoParser::WebmInfoParser() = default;

int WebmInfoParser::Parse(const uint8_t* data, int size) {
  // An incomplete attempt may have set these already; left in place, they would make the retry
  // fail the duplicate checks in OnUInt and OnFloat.
  timecode_scale_ = -1;
  duration_ = -1.0;
  return ParseRootList(webm::kInfo, this, data, size);
}

WebmParserClient* WebmInfoParser::OnListStart(int32_t id) { return this; }

bool WebmInfoParser::OnListEnd(int32_t id) {
  // The default is filled in at the end of the list, because setting it earlier would make an
  // explicit TimecodeScale look like a duplicate.
  if (id == webm::kInfo && timecode_scale_ == -1) timecode_scale_ = kDefaultTimecodeScale;
  return true;
}

bool WebmInfoParser::OnUInt(int32_t id, uint64_t value) {
  if (id != kTimecodeScale) return true;
  if (timecode_scale_ != -1 || value == 0) return false;
  timecode_scale_ = static_cast<int64_t>(value);
  return true;
}

bool WebmInfoParser::OnFloat(int32_t id, double value) {
  // Stricter than OnUInt: a float element other than Duration is an error here, not skipped.
  if (id != kDuration || duration_ != -1.0) return false;
  duration_ = value;
  return true;
}

bool WebmInfoParser::OnBinary(int32_t id, const uint8_t* data, int size) {
  if (id != kDateUtc) return true;
  if (size != 8) return false;
  int64_t ns = 0;
  // The date is a signed big-endian count of nanoseconds from 2001, negative for earlier dates.
  // The shift is done unsigned so that it is well defined for those too.
  for (int i = 0; i < 8; ++i) ns = static_cast<int64_t>((static_cast<uint64_t>(ns) << 8) | data[i]);
  // For example, 1500000000 ns after the start of 2001 becomes 978307200000000 + 1500000 =
  // 978307201500000 us.
  date_ = kMatroskaEpochSeconds * 1000000 + ns / 1000;
  return true;
}

WebmTracksParser::WebmTracksParser(MediaEventLog* log)
    : log_(log), audio_client_(log), video_client_(log),
      tracks_(std::make_unique<MediaTrackList>()) {}

WebmTracksParser::~WebmTracksParser() = default;

// Runs after each accepted entry and before a repeated parse. Dropping the encodings client is
// what lets the next entry have a ContentEncodings list of its own.
void WebmTracksParser::ResetTrackEntry() {
  track_type_ = track_number_ = -1;
  name_.clear();
  language_.clear();
  codec_id_.clear();
  codec_private_.clear();
  seek_preroll_ = codec_delay_ = default_duration_ = -1;
  encodings_client_.reset();
  audio_client_.Reset();
  video_client_.Reset();
}

int WebmTracksParser::Parse(const uint8_t* data, int size) {
  // A repeated parse starts from nothing. Were the track numbers of an incomplete attempt kept,
  // the same first audio track would be taken for a second one and ignored. The list is made anew
  // because TakeTrackList may have moved it away.
  if (parsed_) {
    ResetTrackEntry();
    audio_track_number_ = audio_default_duration_ = -1;
    video_track_number_ = video_default_duration_ = -1;
    audio_key_id_.clear();
    video_key_id_.clear();
    audio_config_ = AudioStreamConfig();
    video_config_ = VideoStreamConfig();
    ignored_tracks_.clear();
    detected_audio_tracks_ = detected_video_tracks_ = 0;
    tracks_ = std::make_unique<MediaTrackList>();
  }
  parsed_ = true;
  return ParseRootList(webm::kTracks, this, data, size);
}

std::optional<MediaTime> WebmTracksParser::AudioDefaultDuration(int64_t timecode_scale_ns) const {
  return DefaultDuration(audio_default_duration_, timecode_scale_ns);
}

std::optional<MediaTime> WebmTracksParser::VideoDefaultDuration(int64_t timecode_scale_ns) const {
  return DefaultDuration(video_default_duration_, timecode_scale_ns);
}

WebmParserClient* WebmTracksParser::OnListStart(int32_t id) {
  switch (id) {
    case webm::kTracks:
    case kTrackEntry:
      return this;
    case webm::kContentEncodings:
      if (encodings_client_) return nullptr;  // one ContentEncodings per entry
      encodings_client_ = std::make_unique<WebmContentEncodingsClient>(log_);
      // The new client is told of its own list start, and its answer decides who receives the
      // content.
      return encodings_client_->OnListStart(id);
    case webm::kAudio:
      return &audio_client_;
    case webm::kVideo:
      return &video_client_;
    default:
      return nullptr;
  }
}

bool WebmTracksParser::OnListEnd(int32_t id) {
  switch (id) {
    case kTrackEntry:
      return OnTrackEntryEnd();
    case webm::kContentEncodings:
      return encodings_client_ && encodings_client_->OnListEnd(id);
    default:
      return true;
  }
}

bool WebmTracksParser::OnTrackEntryEnd() {
  // Only the number and type are demanded here; a missing codec id goes on to InitializeConfig as
  // an empty string.
  if (track_number_ == -1 || track_type_ == -1) {
    MEDIA_LOG(kError, log_) << "Missing TrackEntry data for " << " TrackType " << track_type_
                            << " TrackNum " << track_number_;
    return false;
  }
  if (track_type_ != kTrackTypeVideo && track_type_ != kTrackTypeAudio &&
      track_type_ != kTrackTypeSubtitle && track_type_ != kTrackTypeMetadata) {
    MEDIA_LOG(kError, log_) << "Unexpected TrackType " << track_type_;
    return false;
  }
  std::string key_id;
  // Only the first encoding's key id counts, and a non-empty one is what marks the track as
  // encrypted.
  if (encodings_client_ && !encodings_client_->content_encodings().empty())
    key_id = encodings_client_->content_encodings()[0]->key_id;
  const EncryptionScheme scheme =
      key_id.empty() ? EncryptionScheme::kUnencrypted : EncryptionScheme::kCenc;

  if (track_type_ == kTrackTypeAudio) {
    ++detected_audio_tracks_;
    // The first audio track wins. Later ones still add to the detected count, but their durations
    // and codecs are not checked.
    if (audio_track_number_ != -1) {
      MEDIA_LOG(kDebug, log_) << "Ignoring audio track " << track_number_;
      ignored_tracks_.insert(track_number_);
    } else {
      // The track is claimed before it is checked, so an unusable first track fails the parse and
      // a later one does not take its place.
      audio_track_number_ = track_number_;
      audio_key_id_ = key_id;
      // An explicit 0 is an error, while an absent DefaultDuration is still -1 and passes.
      if (default_duration_ == 0) {
        MEDIA_LOG(kError, log_) << "Illegal 0ns audio TrackEntry DefaultDuration";
        return false;
      }
      audio_default_duration_ = default_duration_;
      if (!audio_client_.InitializeConfig(codec_id_, codec_private_, seek_preroll_, codec_delay_,
                                          scheme, &audio_config_)) {
        return false;
      }
      // The cast loses nothing, because OnUInt refuses track numbers above 0x7FFFFFFF.
      tracks_->AddAudioTrack(audio_config_, static_cast<int32_t>(track_number_), kMainTrackKind,
                             name_, language_);
    }
  } else if (track_type_ == kTrackTypeVideo) {
    ++detected_video_tracks_;
    if (video_track_number_ != -1) {
      MEDIA_LOG(kDebug, log_) << "Ignoring video track " << track_number_;
      ignored_tracks_.insert(track_number_);
    } else {
      video_track_number_ = track_number_;
      video_key_id_ = key_id;
      if (default_duration_ == 0) {
        MEDIA_LOG(kError, log_) << "Illegal 0ns video TrackEntry DefaultDuration";
        return false;
      }
      video_default_duration_ = default_duration_;
      if (!video_client_.InitializeConfig(codec_id_, codec_private_, scheme, &video_config_))
        return false;
      tracks_->AddVideoTrack(video_config_, static_cast<int32_t>(track_number_), kMainTrackKind,
                             name_, language_);
    }
  } else {
    MEDIA_LOG(kDebug, log_) << "Ignoring text track " << track_number_;
    ignored_tracks_.insert(track_number_);
  }
  // Must come last, since the branches above still read the entry's fields and clients.
  ResetTrackEntry();
  return true;
}

bool WebmTracksParser::OnUInt(int32_t id, uint64_t value) {
  // Choosing the field first lets one duplicate check serve all five elements; other ids are
  // skipped.
  int64_t* field = nullptr;
  switch (id) {
    case kTrackType:
      field = &track_type_;
      break;
    case kTrackNumber:
      field = &track_number_;
      break;
    case kDefaultDuration:
      field = &default_duration_;
      break;
    case kSeekPreRoll:
      field = &seek_preroll_;
      break;
    case kCodecDelay:
      field = &codec_delay_;
      break;
    default:
      return true;
  }
  if (*field != -1) {
    MEDIA_LOG(kError, log_) << "Multiple values for id " << std::hex << id << " specified";
    return false;
  }
  // Track numbers are the 32-bit track ids of the consumer.
  if (id == kTrackNumber && (value == 0 || value > 0x7FFFFFFF)) {
    MEDIA_LOG(kError, log_) << "Unsupported TrackNumber " << value;
    return false;
  }
  *field = static_cast<int64_t>(value);
  return true;
}

bool WebmTracksParser::OnBinary(int32_t id, const uint8_t* data, int size) {
  if (id != kCodecPrivate) return true;
  if (!codec_private_.empty()) {
    MEDIA_LOG(kError, log_) << "Multiple CodecPrivate fields in a track.";
    return false;
  }
  codec_private_.assign(data, data + size);
  return true;
}

bool WebmTracksParser::OnString(int32_t id, const std::string& text) {
  if (id == kLanguage) {
    // A bad language code is not fatal: "en-US" becomes "und". An entry with no Language element
    // keeps an empty string instead.
    bool valid = text.size() == 3;
    for (char c : text) valid = valid && c >= 'a' && c <= 'z';
    if (!valid) {
      LOG(VERBOSE) << "Ignoring a language code that is not three lower-case letters: " << text;
      language_ = kUndeterminedLanguage;
    } else {
      language_ = text;
    }
    return true;
  }
  if (id == kName) {
    // Unlike a bad language code, a name with other characters fails the whole parse.
    if (!IsAscii(text)) {
      MEDIA_LOG(kError, log_) << "Track name must be ASCII; it contains other characters.";
      return false;
    }
    name_ = text;
    return true;
  }
  if (id == kCodecId) {
    if (!codec_id_.empty()) {
      MEDIA_LOG(kError, log_) << "Multiple CodecID fields in a track";
      return false;
    }
    if (!IsAscii(text)) {
      MEDIA_LOG(kError, log_) << "CodecID must be ASCII; it contains other characters.";
      return false;
    }
    codec_id_ = text;
    return true;
  }
  return true;
}

}  // namespace media
