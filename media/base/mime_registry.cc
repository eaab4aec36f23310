/*
 * Decides whether a MIME type with a list of codec names can be played. CheckMediaFormatSupport
 * lower-cases the type, ParseCodecList checks the container table and turns each name into an
 * entry, and CheckCodecListSupport asks the support checks about each entry and merges the answers
 * into one level. ParseVideoCodecId and ParseAudioCodecId use the same parsing but stop before the
 * support question. The container table and the codec name table are sorted for binary search,
 * built on first use and not changed afterwards.
 */
#include "media/base/mime_registry.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "media/base/codec_string_parsers.h"
#include "media/base/media_features.h"
#include "media/base/support_checks.h"

namespace media {

namespace {

enum class CodecKind { kNone, kAudio, kVideo };

// Every codec not listed here counts as audio, so a new video codec must be added to the cases;
// otherwise CheckCodecSupport would send it down the audio path.
CodecKind KindOf(MimeCodec codec) {
  switch (codec) {
    case MimeCodec::kUnknown:
      return CodecKind::kNone;
    case MimeCodec::kH264:
    case MimeCodec::kHevc:
    case MimeCodec::kVp8:
    case MimeCodec::kVp9:
    case MimeCodec::kTheora:
    case MimeCodec::kDolbyVision:
    case MimeCodec::kAv1:
      return CodecKind::kVideo;
    default:
      return CodecKind::kAudio;
  }
}

// Changes only A to Z and ignores the locale, so other bytes pass through as they are.
std::string ToLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns a view into the caller's text, so the result lives no longer than that text. A text made
// up only of dropped characters becomes empty.
std::string_view Trim(std::string_view text, bool (*drop)(char)) {
  while (!text.empty() && drop(text.front())) text.remove_prefix(1);
  while (!text.empty() && drop(text.back())) text.remove_suffix(1);
  return text;
}

// Maps a container type to the codecs it may carry. The keys are lower case and compared exactly,
// so callers have to lower-case a type before they look it up.
class MediaMimeRegistry {
 public:
  MediaMimeRegistry() { BuildContainerTable(); }

  // Null means an unknown type, which differs from a pointer to an empty set: that one marks a
  // known type whose codec follows from the type itself.
  const MimeCodecSet* Find(std::string_view type) const {
    auto it = std::lower_bound(
        table_.begin(), table_.end(), type,
        [](const std::pair<std::string, MimeCodecSet>& entry, std::string_view key) {
          return entry.first < key;
        });
    if (it == table_.end() || it->first != type) return nullptr;
    return &it->second;
  }

 private:
  // Inserts at the lower bound so that the vector stays sorted, which Find relies on. Adding a
  // type a second time replaces its set instead of creating a duplicate.
  void AddContainerType(std::string type, MimeCodecSet codecs) {
    auto it = std::lower_bound(
        table_.begin(), table_.end(), type,
        [](const std::pair<std::string, MimeCodecSet>& entry, const std::string& key) {
          return entry.first < key;
        });
    if (it != table_.end() && it->first == type) {
      it->second = std::move(codecs);
    } else {
      table_.emplace(it, std::move(type), std::move(codecs));
    }
  }

  void BuildContainerTable() {
    using C = MimeCodec;
    // The empty set marks types that accept no codec names. Each type registered with it also
    // needs a case in GetImpliedCodec, or ParseCodecList reports an unreachable state and refuses
    // the type.
    const MimeCodecSet implied;

    const MimeCodecSet webm_audio{C::kVorbis, C::kOpus};
    MimeCodecSet webm_video{C::kVp8, C::kVp9};
    webm_video.Insert(C::kAv1);
    MimeCodecSet webm = webm_audio;
    webm.InsertAll(webm_video);

    const MimeCodecSet ogg_audio{C::kVorbis, C::kOpus, C::kFlac};
    MimeCodecSet ogg_video{C::kVp8};
    // The feature is read once, while the table is built, so switching it later does not change
    // what the Ogg types accept.
    if (IsMediaFeatureEnabled(kTheoraFeatureSwitch)) ogg_video.Insert(C::kTheora);
    MimeCodecSet ogg = ogg_audio;
    ogg.InsertAll(ogg_video);

    const MimeCodecSet aac{C::kMpeg2Aac, C::kMpeg4Aac, C::kMpeg4XheAac};
    MimeCodecSet mp4_audio{C::kFlac, C::kMp3, C::kOpus};
    mp4_audio.InsertAll(aac);
    MimeCodecSet mp4_video{C::kVp9};
    mp4_video.Insert(C::kH264);
    mp4_video.Insert(C::kHevc);
    mp4_video.Insert(C::kDolbyVision);
    mp4_video.Insert(C::kAv1);
    MimeCodecSet mp4 = mp4_audio;
    mp4.InsertAll(mp4_video);

    MimeCodecSet avc_and_aac = aac;
    avc_and_aac.Insert(C::kH264);

    AddContainerType("audio/wav", {C::kPcm});
    AddContainerType("audio/x-wav", {C::kPcm});
    AddContainerType("audio/webm", webm_audio);
    AddContainerType("video/webm", webm);
    AddContainerType("audio/ogg", ogg_audio);
    if (!ogg_video.empty()) {
      AddContainerType("video/ogg", ogg);
      AddContainerType("application/ogg", ogg);
    }
    AddContainerType("audio/flac", implied);
    // Unlike audio/mp3, this type has a real set, so it accepts an explicit "mp3" as well as no
    // codec name at all.
    AddContainerType("audio/mpeg", {C::kMp3});
    AddContainerType("audio/mp3", implied);
    AddContainerType("audio/x-mp3", implied);
    AddContainerType("audio/mp4", mp4_audio);
    AddContainerType("video/mp4", mp4);
    AddContainerType("audio/aac", implied);
    AddContainerType("audio/x-m4a", aac);
    AddContainerType("video/x-m4v", avc_and_aac);
    AddContainerType("video/3gpp", avc_and_aac);
  }

  std::vector<std::pair<std::string, MimeCodecSet>> table_;
};

// The registry is created on the first call, which the language makes thread-safe, and is never
// freed. Pointers into it that GetContainerCodecs hands out therefore stay valid until the process
// ends, even during static destruction.
const MediaMimeRegistry& GetRegistry() {
  static const MediaMimeRegistry* const registry = new MediaMimeRegistry();
  return *registry;
}

using CodecNameTable = std::vector<std::pair<std::string_view, MimeCodec>>;

// Holds names that map to a codec without further parsing. Matching is case-sensitive, which is
// why spellings such as "opus" and "Opus" have separate rows. AC-3, E-AC-3, AC-4 and the DTS names
// are recognised here, but no container in the registry lists their codecs, so they get through
// ParseCodecList only when the type is empty.
const CodecNameTable& GetCodecNameTable() {
  static const CodecNameTable* const table = [] {
    using C = MimeCodec;
    auto* entries = new CodecNameTable{
        {"1", C::kPcm},
        {"mp3", C::kMp3},
        {"mp4a.69", C::kMp3},
        {"mp4a.6B", C::kMp3},
        {"mp4a.66", C::kMpeg2Aac},
        {"mp4a.67", C::kMpeg2Aac},
        {"mp4a.68", C::kMpeg2Aac},
        {"mp4a.40.2", C::kMpeg4Aac},
        {"mp4a.40.02", C::kMpeg4Aac},
        {"mp4a.40.5", C::kMpeg4Aac},
        {"mp4a.40.05", C::kMpeg4Aac},
        {"mp4a.40.29", C::kMpeg4Aac},
        {"mp4a.40.42", C::kMpeg4XheAac},
        {"ac-3", C::kAc3},
        {"mp4a.a5", C::kAc3},
        {"mp4a.A5", C::kAc3},
        {"ec-3", C::kEac3},
        {"mp4a.a6", C::kEac3},
        {"mp4a.A6", C::kEac3},
        {"vorbis", C::kVorbis},
        {"opus", C::kOpus},
        {"Opus", C::kOpus},
        {"flac", C::kFlac},
        {"fLaC", C::kFlac},
        {"vp8", C::kVp8},
        {"vp8.0", C::kVp8},
        {"theora", C::kTheora},
        {"dtsc", C::kDts},
        {"mp4a.a9", C::kDts},
        {"mp4a.A9", C::kDts},
        {"dtse", C::kDtsExpress},
        {"mp4a.ac", C::kDtsExpress},
        {"mp4a.AC", C::kDtsExpress},
        {"dtsx", C::kDtsxP2},
        {"mp4a.b2", C::kDtsxP2},
        {"mp4a.B2", C::kDtsxP2},
        {"ac-4", C::kAc4},
        {"mp4a.ae", C::kAc4},
        {"mp4a.AE", C::kAc4},
    };
    // Sorted by key; of equal keys the first is kept.
    std::stable_sort(entries->begin(), entries->end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // std::unique only drops neighbours that are equal, so it depends on the sort above; the
    // stable sort is what makes the first row of equal keys the one that remains.
    entries->erase(std::unique(entries->begin(), entries->end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   entries->end());
    return entries;
  }();
  return *table;
}

// Leaves `*codec` untouched when the name is not found, so ParseSingleCodecString can go on with a
// clean entry.
bool LookUpCodecName(std::string_view name, MimeCodec* codec) {
  const CodecNameTable& table = GetCodecNameTable();
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const auto& entry, std::string_view key) {
                               return entry.first < key;
                             });
  if (it == table.end() || it->first != name) return false;
  *codec = it->second;
  return true;
}

}  // namespace

MimeCodecSet::MimeCodecSet(std::initializer_list<MimeCodec> codecs) {
  for (MimeCodec codec : codecs) Insert(codec);
}

// Keeps the vector sorted by enum value and free of duplicates; Contains needs that order for its
// binary search.
void MimeCodecSet::Insert(MimeCodec codec) {
  auto it = std::lower_bound(codecs_.begin(), codecs_.end(), codec);
  if (it == codecs_.end() || *it != codec) codecs_.insert(it, codec);
}

void MimeCodecSet::InsertAll(const MimeCodecSet& other) {
  for (MimeCodec codec : other.codecs_) Insert(codec);
}

bool MimeCodecSet::Contains(MimeCodec codec) const {
  return std::binary_search(codecs_.begin(), codecs_.end(), codec);
}

// The type must already be lower case, as no conversion happens here; IsKnownMediaMimeType does
// its own.
const MimeCodecSet* GetContainerCodecs(std::string_view lower_case_type) {
  return GetRegistry().Find(lower_case_type);
}

bool IsKnownMediaMimeType(std::string_view type) {
  return GetRegistry().Find(ToLowerAscii(type)) != nullptr;
}

// Strips outer double quotes, splits at commas and trims blanks around each piece. The text "vp8,
// opus" in quotes gives "vp8" and "opus". `codecs` must not point into the strings of `*out`,
// because these are cleared before the text is read.
void SplitCodecList(std::string_view codecs, std::vector<std::string>* out) {
  out->clear();
  codecs = Trim(codecs, [](char c) { return c == '"'; });
  size_t start = 0;
  for (;;) {
    const size_t end = codecs.find(',', start);
    // After a trailing comma `start` equals the text's length, which substr still accepts. So
    // "vp8," gives "vp8" and an empty second piece.
    std::string_view piece =
        codecs.substr(start, end == std::string_view::npos ? end : end - start);
    out->emplace_back(Trim(piece, IsBlank));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Splitting an empty text yields one empty piece. Dropping it lets callers tell "no codecs
  // given" from a list; empty pieces among others are kept.
  if (out->size() == 1 && out->front().empty()) out->clear();
}

// Levels are ten times the H.264 level number, so 31 is level 3.1. A value outside the list, such
// as 14, makes an AVC entry ambiguous and is later replaced by 10.
bool IsKnownH264Level(uint8_t level) {
  switch (level) {
    case 10: case 11: case 12: case 13: case 20: case 21: case 22: case 30: case 31: case 32:
    case 40: case 41: case 42: case 50: case 51: case 52: case 60: case 61: case 62:
      return true;
    default:
      return false;
  }
}

// Covers each type registered with the empty set, plus audio/mpeg, which reaches it only when no
// codec name is given. When it returns false, `*codec` is unchanged.
bool GetImpliedCodec(std::string_view type, MimeCodec* codec) {
  if (type == "audio/mpeg" || type == "audio/mp3" || type == "audio/x-mp3") {
    *codec = MimeCodec::kMp3;
    return true;
  }
  if (type == "audio/aac") {
    *codec = MimeCodec::kMpeg4Aac;
    return true;
  }
  if (type == "audio/flac") {
    *codec = MimeCodec::kFlac;
    return true;
  }
  return false;
}

// Tries the exact names first, then the bare prefixes, then one parser per codec family, and stops
// at the first match. `type` must be lower case and only matters for the legacy VP9 form. An
// ambiguous entry names a codec but leaves out or garbles details that CheckCodecListSupport fills
// in later.
bool ParseSingleCodecString(std::string_view type, std::string_view codec,
                            ParsedCodecEntry* entry) {
  *entry = ParsedCodecEntry();

  if (LookUpCodecName(codec, &entry->codec)) {
    if (KindOf(entry->codec) == CodecKind::kVideo) {
      if (entry->codec == MimeCodec::kTheora) {
        entry->profile = VideoCodecProfile::kTheoraAny;
      } else if (entry->codec == MimeCodec::kVp8) {
        entry->profile = VideoCodecProfile::kVp8Any;
      } else {
        // The name table's only video codecs are VP8 and Theora. A new video row there needs its
        // profile set in this chain.
        base::ReportNotReached();
      }
    }
    return true;
  }

  // The prefix alone names the AAC family without an object type, so the entry is marked ambiguous
  // and can reach at most kMaybe.
  if (codec == "mp4a.40") {
    entry->codec = MimeCodec::kMpeg4Aac;
    entry->ambiguous = true;
    return true;
  }
  if (codec == "avc1" || codec == "avc3") {
    entry->codec = MimeCodec::kH264;
    entry->ambiguous = true;
    return true;
  }

  if (ParseVp9CodecString(codec, &entry->profile, &entry->level, &entry->color)) {
    entry->codec = MimeCodec::kVp9;
    entry->ambiguous = entry->profile == VideoCodecProfile::kUnknown;
    return true;
  }
  // The older VP9 spelling is accepted for video/webm only; with another type, or none, the string
  // goes on to the remaining parsers.
  if (type == "video/webm" && ParseLegacyVp9CodecString(codec, &entry->profile, &entry->level)) {
    entry->codec = MimeCodec::kVp9;
    entry->ambiguous = entry->profile == VideoCodecProfile::kUnknown;
    return true;
  }
  if (ParseAv1CodecString(codec, &entry->profile, &entry->level, &entry->color)) {
    entry->codec = MimeCodec::kAv1;
    return true;
  }
  if (ParseAvcCodecString(codec, &entry->profile, &entry->level)) {
    entry->codec = MimeCodec::kH264;
    // The profile may be known even though the level is not; the entry still counts as H.264
    // instead of being refused.
    entry->ambiguous = !IsKnownH264Level(entry->level);
    return true;
  }
  if (ParseHevcCodecString(codec, &entry->profile, &entry->level)) {
    entry->codec = MimeCodec::kHevc;
    return true;
  }
  if (ParseDolbyVisionCodecString(codec, &entry->profile, &entry->level)) {
    entry->codec = MimeCodec::kDolbyVision;
    return true;
  }
  return false;
}

// `type` must be lower case; an empty one skips the container check. Entries are appended without
// clearing the vector, and a failure can leave those of earlier codecs behind. Success appends at
// least one entry. For example, video/webm with "vp8" and "opus" gives two entries, while "vp8"
// and "mp4a.40.2" fails at the second because WebM does not list AAC.
bool ParseCodecList(std::string_view type, const std::vector<std::string>& codecs,
                    std::vector<ParsedCodecEntry>* entries) {
  if (type.empty() && codecs.empty()) return false;

  const MimeCodecSet* allowed = nullptr;
  if (!type.empty()) {
    allowed = GetContainerCodecs(type);
    if (!allowed) return false;
    // An empty set means the type alone fixes the codec, so even a matching name is refused:
    // audio/flac with "flac" fails, audio/flac alone succeeds.
    if (allowed->empty()) {
      if (!codecs.empty()) return false;
      ParsedCodecEntry entry;
      if (!GetImpliedCodec(type, &entry.codec)) {
        base::ReportNotReached();
        return false;
      }
      entries->push_back(entry);
      return true;
    }
    if (codecs.empty()) {
      ParsedCodecEntry entry;
      // audio/mpeg alone becomes a definite MP3 entry. video/mp4 alone has no implied codec, so
      // the entry keeps its default codec and is marked ambiguous.
      entry.ambiguous = !GetImpliedCodec(type, &entry.codec);
      entries->push_back(entry);
      return true;
    }
  }

  for (const std::string& codec : codecs) {
    ParsedCodecEntry entry;
    if (!ParseSingleCodecString(type, codec, &entry)) return false;
    if (allowed && !allowed->Contains(entry.codec)) return false;
    entries->push_back(entry);
  }
  return true;
}

// Turns one codec into an audio or video query. For audio the profile, level, colour and
// encryption arguments play no part; for video, encryption only affects H.264 High 10.
MediaSupportLevel CheckCodecSupport(std::string_view type, MimeCodec codec,
                                    VideoCodecProfile profile, uint8_t level,
                                    const VideoColorDescription& color, bool encrypted) {
  const auto value = static_cast<int32_t>(codec);
  if (value < 1 || value > kMaxMimeCodec) return MediaSupportLevel::kSupported;

  if (KindOf(codec) == CodecKind::kAudio) {
    AudioTypeQuery query;
    query.codec = MimeCodecToAudioCodec(codec);
    // All three AAC variants map to the same AudioCodec, so the profile is the only thing in the
    // query that sets xHE-AAC apart.
    query.profile = codec == MimeCodec::kMpeg4XheAac ? AudioCodecProfile::kXheAac
                                                     : AudioCodecProfile::kUnknown;
    query.spatial_rendering = false;
    return IsSupportedAudioType(query) ? MediaSupportLevel::kSupported
                                       : MediaSupportLevel::kNotSupported;
  }

  VideoTypeQuery query;
  query.codec = MimeCodecToVideoCodec(codec);
  query.profile = profile;
  query.level = level;
  query.color = color;
  query.hdr_metadata_kind = 0;
  if (!IsSupportedVideoType(query)) return MediaSupportLevel::kNotSupported;
  // Only H.264 is graded further after a positive answer. Profiles outside the four named below
  // drop to kMaybe even though the query succeeded.
  if (codec != MimeCodec::kH264) return MediaSupportLevel::kSupported;
  switch (profile) {
    case VideoCodecProfile::kH264Baseline:
    case VideoCodecProfile::kH264Main:
    case VideoCodecProfile::kH264High:
      return MediaSupportLevel::kSupported;
    case VideoCodecProfile::kH264High10:
      return encrypted ? MediaSupportLevel::kMaybe : MediaSupportLevel::kSupported;
    default:
      return MediaSupportLevel::kMaybe;
  }
}

// The weakest answer wins: kNotSupported ends the loop at once, and a kMaybe sticks because later
// entries never raise the result again. Take "avc1" and "mp4a.40.2" with both queries answered
// yes: the first is ambiguous and gives kMaybe, the second leaves it so. An empty list yields
// kSupported, which is why CheckMediaFormatSupport rules that out beforehand.
MediaSupportLevel CheckCodecListSupport(const std::vector<ParsedCodecEntry>& entries,
                                        std::string_view type, bool encrypted) {
  MediaSupportLevel result = MediaSupportLevel::kSupported;
  for (const ParsedCodecEntry& entry : entries) {
    // The defaults below go into local copies, so the caller's entries keep what was parsed.
    VideoCodecProfile profile = entry.profile;
    uint8_t level = entry.level;
    if (entry.ambiguous) {
      switch (entry.codec) {
        case MimeCodec::kVp9:
          if (profile == VideoCodecProfile::kUnknown) profile = VideoCodecProfile::kVp9Profile0;
          if (level == 0) level = 10;
          break;
        case MimeCodec::kH264:
          // Only the missing parts are filled in: a bare "avc1" is asked about as Baseline at
          // level 10, while a known profile with an unknown level keeps its profile.
          if (profile == VideoCodecProfile::kUnknown) profile = VideoCodecProfile::kH264Baseline;
          if (!IsKnownH264Level(level)) level = 10;
          break;
        case MimeCodec::kMpeg4Aac:
          break;
        default:
          base::ReportNotReached();
      }
    }
    switch (CheckCodecSupport(type, entry.codec, profile, level, entry.color, encrypted)) {
      case MediaSupportLevel::kNotSupported:
        return MediaSupportLevel::kNotSupported;
      case MediaSupportLevel::kMaybe:
        result = MediaSupportLevel::kMaybe;
        break;
      case MediaSupportLevel::kSupported:
        // The query was answered for assumed details, so an ambiguous entry is capped at kMaybe.
        // VP9 is exempt and keeps the full answer for its assumed profile and level.
        if (entry.ambiguous && entry.codec != MimeCodec::kVp9) result = MediaSupportLevel::kMaybe;
        break;
    }
  }
  return result;
}

// Expects the codec names already separated, as SplitCodecList delivers them. An unknown type, an
// unknown name or a codec the container does not list all end as kNotSupported.
MediaSupportLevel CheckMediaFormatSupport(std::string_view type,
                                          const std::vector<std::string>& codecs) {
  const std::string lower = ToLowerAscii(type);
  std::vector<ParsedCodecEntry> entries;
  if (!ParseCodecList(lower, codecs, &entries)) return MediaSupportLevel::kNotSupported;
  if (entries.empty()) {
    base::ReportNotReached();
    return MediaSupportLevel::kNotSupported;
  }
  // A known container without codec names, such as video/mp4, can hold codecs of either outcome,
  // so the answer is kMaybe and no query is made. audio/mpeg does not stop here, because its entry
  // already says MP3.
  if (entries.size() == 1 && codecs.empty() && entries[0].codec == MimeCodec::kUnknown)
    return MediaSupportLevel::kMaybe;
  return CheckCodecListSupport(entries, lower, /*encrypted=*/false);
}

// Video codecs fall to kUnknown, which ParseAudioCodecId uses to turn them down;
// MimeCodecToVideoCodec does the same for audio codecs.
AudioCodec MimeCodecToAudioCodec(MimeCodec codec) {
  switch (codec) {
    case MimeCodec::kPcm: return AudioCodec::kPcm;
    case MimeCodec::kMp3: return AudioCodec::kMp3;
    case MimeCodec::kAc3: return AudioCodec::kAc3;
    case MimeCodec::kEac3: return AudioCodec::kEac3;
    case MimeCodec::kMpeg2Aac:
    case MimeCodec::kMpeg4Aac:
    case MimeCodec::kMpeg4XheAac: return AudioCodec::kAac;
    case MimeCodec::kVorbis: return AudioCodec::kVorbis;
    case MimeCodec::kOpus: return AudioCodec::kOpus;
    case MimeCodec::kFlac: return AudioCodec::kFlac;
    case MimeCodec::kMpegHAudio: return AudioCodec::kMpegHAudio;
    case MimeCodec::kDts: return AudioCodec::kDts;
    case MimeCodec::kDtsxP2: return AudioCodec::kDtsxP2;
    case MimeCodec::kDtsExpress: return AudioCodec::kDtsExpress;
    case MimeCodec::kAc4: return AudioCodec::kAc4;
    default: return AudioCodec::kUnknown;
  }
}

VideoCodec MimeCodecToVideoCodec(MimeCodec codec) {
  switch (codec) {
    case MimeCodec::kH264: return VideoCodec::kH264;
    case MimeCodec::kHevc: return VideoCodec::kHevc;
    case MimeCodec::kVp8: return VideoCodec::kVp8;
    case MimeCodec::kVp9: return VideoCodec::kVp9;
    case MimeCodec::kTheora: return VideoCodec::kTheora;
    case MimeCodec::kDolbyVision: return VideoCodec::kDolbyVision;
    case MimeCodec::kAv1: return VideoCodec::kAv1;
    default: return VideoCodec::kUnknown;
  }
}

namespace {

// Passes `codec_id` on as a single name without splitting at commas. An empty one becomes an empty
// list, so the type alone must supply the entry, and with an empty type as well the parse fails.
bool ParseOneCodecId(std::string_view type, std::string_view codec_id, ParsedCodecEntry* entry) {
  std::vector<std::string> codecs;
  if (!codec_id.empty()) codecs.emplace_back(codec_id);
  std::vector<ParsedCodecEntry> entries;
  if (!ParseCodecList(ToLowerAscii(type), codecs, &entries)) return false;
  // Holds because a successful parse adds one entry per name, or exactly one when there are no
  // names.
  CHECK_EQ(entries.size(), 1u);
  *entry = entries[0];
  return true;
}

}  // namespace

// The outputs stay untouched when parsing fails, but they are written before the final codec test.
// For video/mp4 with "mp4a.40.2" the parse succeeds, `*codec` becomes kUnknown and the result is
// false, so callers must go by the return value.
bool ParseVideoCodecId(std::string_view type, std::string_view codec_id, bool* ambiguous,
                       VideoCodec* codec, VideoCodecProfile* profile, uint8_t* level,
                       VideoColorDescription* color) {
  ParsedCodecEntry entry;
  if (!ParseOneCodecId(type, codec_id, &entry)) return false;
  *ambiguous = entry.ambiguous;
  *codec = MimeCodecToVideoCodec(entry.codec);
  *profile = entry.profile;
  *level = entry.level;
  *color = entry.color;
  return *codec != VideoCodec::kUnknown;
}

// Works like ParseVideoCodecId for audio: audio/mpeg with an empty id gives MP3 and true, while
// "vp8" in video/webm gives kUnknown and false.
bool ParseAudioCodecId(std::string_view type, std::string_view codec_id, bool* ambiguous,
                       AudioCodec* codec) {
  ParsedCodecEntry entry;
  if (!ParseOneCodecId(type, codec_id, &entry)) return false;
  *ambiguous = entry.ambiguous;
  *codec = MimeCodecToAudioCodec(entry.codec);
  return *codec != AudioCodec::kUnknown;
}

}  // namespace media
