/*
 * Turns the lines of one media section into a media description, a transport description and ICE
 * candidates. ParseSectionContent walks the text with GetSdpLine up to the next m= line and hands
 * each attribute to a small parser. What stands on its own goes straight into the outputs, while
 * what depends on other lines waits in SectionLocals, because SDP attributes may come in any
 * order. FinishSection then resolves rids, simulcast layers, sources, codecs and candidates in a
 * fixed sequence. Bits in msid_signaling record where stream ids were seen and decide how sources
 * are built. Parsers return false to stop the whole section, whereas tolerated oddities are logged
 * or skipped.
 */
#include "rtc/sdp/section_parser.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings/string_util.h"
#include "rtc/sdp/candidate_lines.h"
#include "rtc/sdp/codec_attributes.h"
#include "rtc/sdp/rid_simulcast.h"
#include "rtc/sdp/sdp_constants.h"
#include "rtc/sdp/sdp_line_helpers.h"

namespace rtc {
namespace {

constexpr std::string_view kInvalidLineText = "Invalid SDP line.";
constexpr std::string_view kIgnoredLineText = "Ignored line: ";
constexpr std::string_view kBandwidthNoColonText = "Failed to parse the bandwidth line: there is no type:value pair";
constexpr std::string_view kBandwidthUnsetText = "Ignoring the b=AS:-1 line: -1 means the bandwidth is unset: ";
constexpr std::string_view kNegativeBandwidthPrefix = "Invalid ";
constexpr std::string_view kNegativeBandwidthText = " bandwidth is below zero.";
constexpr std::string_view kInvalidMidText = "Invalid mid: a character is not a token ";
constexpr std::string_view kSctpPortText = "An sctp-port line needs the data-channel format";
constexpr std::string_view kSsrcNoColonPrefix = "Failed to read the source attribute value: \"";
constexpr std::string_view kSsrcNoColonSuffix = "\" (expected an attribute and a value).";
constexpr std::string_view kSsrcMsidText = "A source msid line holds one or two tokens only.";
constexpr std::string_view kSsrcUnknownText = "Ignoring an unknown source attribute line";
constexpr std::string_view kSsrcGroupRepeatText = "A source id repeats in line.";
constexpr std::string_view kMsidCountText = "An msid line holds a stream id and a track id.";
constexpr std::string_view kMsidTrailingText = "An msid line ends in a stray blank.";
constexpr std::string_view kMsidTrackText = "The msid lines of this media section name different tracks.";
constexpr std::string_view kMsidEmptyStreamText = "An msid line names an empty stream: ";
constexpr std::string_view kRidIgnoredText = "Ignoring a malformed rid line:";
constexpr std::string_view kRidErrorSeparator = " because: ";
constexpr std::string_view kSimulcastEmptyText = "The simulcast line is empty: ";
constexpr std::string_view kSimulcastTwiceText = "This section holds more than 1 simulcast";
constexpr std::string_view kSimulcastErrorText = "Failed to read simulcast: ";
constexpr std::string_view kNoSimulcastText = "The section has no simulcast layers.";
constexpr std::string_view kCodecWithoutNameText = "A codec of the section is unnamed";
constexpr std::string_view kNoSourceAddedText = "No source added: no track id and no restriction ids.";
// These checks pin the length of the texts at compile time, so an edit to a text must change its
// number here too: "Invalid SDP line." counts 17.
static_assert(kInvalidLineText.size() == 17 && kIgnoredLineText.size() == 14 && kBandwidthNoColonText.size() == 63);
static_assert(kBandwidthUnsetText.size() == 60 && kNegativeBandwidthText.size() == 25 && kInvalidMidText.size() == 40);
static_assert(kSctpPortText.size() == 47 && kSsrcNoColonPrefix.size() == 44 && kSsrcNoColonSuffix.size() == 38);
static_assert(kSsrcMsidText.size() == 48 && kSsrcUnknownText.size() == 41 && kSsrcGroupRepeatText.size() == 28);
static_assert(kMsidCountText.size() == 46 && kMsidTrailingText.size() == 35 && kMsidTrackText.size() == 59);
static_assert(kMsidEmptyStreamText.size() == 36 && kRidIgnoredText.size() == 30 && kRidErrorSeparator.size() == 10);
static_assert(kSimulcastEmptyText.size() == 29 && kSimulcastTwiceText.size() == 40 && kSimulcastErrorText.size() == 26);
static_assert(kNoSimulcastText.size() == 36 && kCodecWithoutNameText.size() == 33 && kNoSourceAddedText.size() == 52);

// The largest AS value that still fits an int32_t after the step to bits per second: 2147483 *
// 1000 = 2147483000, while 2147484 * 1000 would overflow.
constexpr int32_t kMaxAsKilobits = 2147483;
// AS counts kilobits per second and TIAS bits per second, which is why only the former is
// multiplied by 1000.
constexpr std::string_view kApplicationSpecificBandwidth = "AS";
constexpr std::string_view kTransportSpecificBandwidth = "TIAS";

// What a section collects until its end-of-section pass.
struct SectionLocals {
  // Each on its own: a record moves into the section's candidate at the end and goes at once,
  // and a long list grows without copying records.
  std::vector<std::unique_ptr<IceCandidateRecord>> candidates;
  // In order of first appearance, which later decides the order of the sources.
  std::vector<SourceInfo> source_infos;
  // Holds positions, not pointers, because the vector moves its entries when it grows.
  std::unordered_map<uint32_t, size_t> source_info_index;  // source id -> its entry above
  std::vector<SourceGroup> source_groups;
  // In order of first appearance; "-" does not enter, as it names no stream.
  std::vector<std::string> stream_ids;
  std::unordered_set<std::string> stream_id_set;  // the ids above, for the repeat check
  // Empty until an msid line names a track; from then on the msid lines must agree with it.
  std::string track_id;
  // As parsed, repeats included; CleanUpRids filters them once the codecs are known.
  std::vector<RidDescription> rids;
  // Being set is also the mark that a simulcast line was already read.
  std::optional<SimulcastDescription> simulcast;
  // maxptime and ptime stay text until the end, since they apply to codecs that later lines may
  // still add.
  std::string maxptime;
  std::string ptime;
};

void LogIgnored(std::string_view line) { LOG(INFO) << kIgnoredLineText << SdpLineForLog(line); }

// RFC 8866 token-char.
bool IsTokenChar(char c) {
  if (absl::ascii_isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`{|}~").find(c) != std::string_view::npos;
}

// Cuts the "a=" or "b=" off a line. The min matters for shorter input, because substr throws when
// its start lies past the end.
std::string_view AfterPrefix(std::string_view line) { return line.substr(std::min<size_t>(2, line.size())); }

bool ParseIntAttribute(std::string_view line, std::string_view attribute, int32_t* out, SdpErrorReport* error) {
  std::string value;
  if (!GetAttributeValue(line, attribute, &value, error)) return false;
  return GetValueFromString(line, value, out, error);
}

// Stores the bandwidth in bits per second: "b=AS:500" and "b=TIAS:500000" both give 500000. The
// type is stored beside it, and a later line replaces an earlier one. Returning true can also mean
// that the line was skipped.
bool ParseBandwidthLine(std::string_view line, MediaSectionDescription* description, SdpErrorReport* error) {
  std::string_view value = AfterPrefix(line);
  size_t colon = value.find(':');
  if (colon == std::string_view::npos) return ParseFailed(line, std::string(kBandwidthNoColonText), error);
  std::string_view type = value.substr(0, colon);
  // Tested before the number is read, so a line of another type passes even when its value is no
  // number.
  if (type != kApplicationSpecificBandwidth && type != kTransportSpecificBandwidth) return true;
  int32_t bandwidth = 0;
  if (!GetValueFromString(line, value.substr(colon + 1), &bandwidth, error)) return false;
  const bool as = type == kApplicationSpecificBandwidth;
  // Only AS has this exception; "b=TIAS:-1" goes on to the check below and fails the section.
  if (as && bandwidth == -1) {
    LOG(INFO) << kBandwidthUnsetText << SdpLineForLog(line);
    return true;
  }
  if (bandwidth < 0) {
    return ParseFailed(line, absl::StrCat(base::AbslView(kNegativeBandwidthPrefix), base::AbslView(type),
                                          base::AbslView(kNegativeBandwidthText)),
                       error);
  }
  // The clamp has to come before the multiplication to prevent overflow: AS:3000000 becomes
  // 2147483, then 2147483000.
  description->bandwidth = as ? std::min(bandwidth, kMaxAsKilobits) * 1000 : bandwidth;
  description->bandwidth_type = std::string(type);
  return true;
}

bool ParseCryptoAttribute(std::string_view line, MediaSectionDescription* description, SdpErrorReport* error) {
  // Field 0 still carries the attribute name with the tag, fields 1 and 2 are required, field 3 is
  // optional and becomes an empty string when absent. Further fields are dropped.
  std::vector<std::string_view> fields = base::SplitStringView(AfterPrefix(line), ' ');
  if (fields.size() < 3) return ParseFailedExpectMinFieldNum(line, 3, error);
  std::string tag_text;
  if (!GetAttributeValue(fields[0], kAttributeCrypto, &tag_text, error)) return false;
  int32_t tag = 0;
  if (!GetValueFromString(line, tag_text, &tag, error)) return false;
  description->cryptos.push_back({static_cast<uint32_t>(tag), std::string(fields[1]), std::string(fields[2]),
                                  fields.size() > 3 ? std::string(fields[3]) : std::string()});
  return true;
}

// Gathers the attributes of one source id, which are spread over several lines, in one entry. The
// reference points into a vector, so it holds only until the next new id is added.
SourceInfo& FindOrAddSourceInfo(SectionLocals* locals, uint32_t id) {
  CountSdpLookupSteps();
  // The size before the push is the position the new entry will take, so one lookup serves both
  // the find and the add.
  auto [it, added] = locals->source_info_index.try_emplace(id, locals->source_infos.size());
  if (added) locals->source_infos.push_back({id, {}, {}, {}});
  return locals->source_infos[it->second];
}

bool ParseSsrcAttribute(std::string_view line, SectionLocals* locals, int32_t* msid_signaling, SdpErrorReport* error) {
  // The limit of 2 keeps blanks inside the value: "ssrc:7 msid:s t" splits into "ssrc:7" and
  // "msid:s t".
  std::vector<std::string_view> parts = base::SplitStringView(AfterPrefix(line), ' ', 2);
  if (parts.size() < 2) return ParseFailedExpectFieldNum(line, 2, error);
  std::string id_text;
  if (!GetAttributeValue(parts[0], kAttributeSsrc, &id_text, error)) return false;
  uint32_t id = 0;
  if (!GetValueFromString(line, id_text, &id, error)) return false;
  size_t colon = parts[1].find(':');
  if (colon == std::string_view::npos) {
    return ParseFailed(line, absl::StrCat(base::AbslView(kSsrcNoColonPrefix), base::AbslView(parts[1]),
                                          base::AbslView(kSsrcNoColonSuffix)),
                       error);
  }
  std::string_view attribute = parts[1].substr(0, colon);
  std::string_view value = parts[1].substr(colon + 1);
  // The entry is made before the attribute is known, so an id that appears only with unknown
  // attributes still becomes part of a source.
  SourceInfo& info = FindOrAddSourceInfo(locals, id);
  if (attribute == "cname") {
    info.cname = std::string(value);
  } else if (attribute == "msid") {
    std::vector<std::string_view> tokens = base::SplitStringView(value, ' ');
    if (tokens.empty() || tokens.size() > 2) return ParseFailed(line, std::string(kSsrcMsidText), error);
    info.stream_id = std::string(tokens[0]);
    // The track id is optional; with one token, the track id from an earlier line for this source
    // stays.
    if (tokens.size() == 2) info.track_id = std::string(tokens[1]);
    *msid_signaling |= kMsidSourceLevel;
  } else {
    LOG(INFO) << kSsrcUnknownText << ": " << SdpLineForLog(line);
  }
  return true;
}

bool ParseSsrcGroupAttribute(std::string_view line, SectionLocals* locals, SdpErrorReport* error) {
  std::vector<std::string_view> fields = base::SplitStringView(AfterPrefix(line), ' ');
  if (fields.size() < 2) return ParseFailedExpectMinFieldNum(line, 2, error);
  SourceGroup group;
  if (!GetAttributeValue(fields[0], kAttributeSsrcGroup, &group.semantics, error)) return false;
  std::set<uint32_t> seen;
  // Starts at 1 because field 0 holds the semantics. The order of the ids is kept, and it matters:
  // the first one decides which source receives the group.
  for (size_t i = 1; i < fields.size(); ++i) {
    uint32_t id = 0;
    if (!GetValueFromString(line, fields[i], &id, error)) return false;
    if (!seen.insert(id).second) return ParseFailed(line, std::string(kSsrcGroupRepeatText), error);
    group.ssrcs.push_back(id);
  }
  // Stored only after the whole line has been read, so a failing line leaves no partial group.
  locals->source_groups.push_back(std::move(group));
  return true;
}

// Several lines may place one track in several streams: "msid:s1 t" and "msid:s2 t" give the
// streams s1 and s2 with track t. A following "msid:s3 u" fails, because a section describes one
// track.
bool ParseMsidAttribute(std::string_view line, SectionLocals* locals, int32_t* msid_signaling, SdpErrorReport* error) {
  std::vector<std::string_view> tokens = base::SplitStringView(AfterPrefix(line), ' ');
  if (tokens.empty() || tokens.size() > 2) return ParseFailed(line, std::string(kMsidCountText), error);
  // A blank after the stream id yields an empty second token, which would otherwise pass for an
  // empty track id.
  if (tokens.size() == 2 && tokens[1].empty()) return ParseFailed(line, std::string(kMsidTrailingText), error);
  // A line without a track id takes over the one known so far, so it cannot clash with earlier
  // lines.
  std::string track_id = tokens.size() == 2 ? std::string(tokens[1]) : locals->track_id;
  if (!locals->track_id.empty() && locals->track_id != track_id) {
    return ParseFailed(line, std::string(kMsidTrackText), error);
  }
  locals->track_id = track_id;
  std::string stream_id;
  if (!GetAttributeValue(tokens[0], kAttributeMsid, &stream_id, error)) return false;
  if (stream_id.empty()) return ParseFailed(line, std::string(kMsidEmptyStreamText), error);
  CountSdpLookupSteps();
  // "-" and repeated ids add no stream, yet the media-level bit below is still set, so the section
  // counts as having media-level signaling even with an empty stream list.
  if (stream_id != "-" && locals->stream_id_set.insert(stream_id).second) {
    locals->stream_ids.push_back(stream_id);
  }
  *msid_signaling |= kMsidMediaLevel;
  return true;
}

// Returns nothing because a bad rid does not fail the section. A simulcast layer that refers to
// the lost rid is dropped later in FinishSection.
void ParseRidAttribute(std::string_view line, SectionLocals* locals) {
  // The 3 stands for "a=" and the colon; a line no longer than that has no content to parse.
  if (line.size() <= kAttributeRid.size() + 3) {
    LOG(INFO) << kRidIgnoredText << " " << SdpLineForLog(line);
    return;
  }
  RtcValueOrError<RidDescription> rid = ParseRidDescription(line.substr(kAttributeRid.size() + 3));
  if (!rid.ok()) {
    LOG(INFO) << kRidIgnoredText << " " << SdpLineForLog(line) << kRidErrorSeparator << rid.error().message();
    return;
  }
  locals->rids.push_back(rid.MoveValue());
}

// Unlike a malformed rid, an empty, repeated or malformed simulcast line fails the section.
bool ParseSimulcastAttribute(std::string_view line, SectionLocals* locals, SdpErrorReport* error) {
  if (line.size() <= kAttributeSimulcast.size() + 3) return ParseFailed(line, std::string(kSimulcastEmptyText), error);
  if (locals->simulcast) return ParseFailed(line, std::string(kSimulcastTwiceText), error);
  RtcValueOrError<SimulcastDescription> simulcast = ParseSimulcastDescription(line.substr(kAttributeSimulcast.size() + 3));
  if (!simulcast.ok()) {
    return ParseFailed(line, absl::StrCat(base::AbslView(kSimulcastErrorText), simulcast.error().message()), error);
  }
  locals->simulcast = simulcast.MoveValue();
  return true;
}

// Drops the layers whose ids are in `marked`, and an alternative that loses all its layers.
void RemoveLayers(SimulcastLayerList& list, const std::set<std::string>& marked) {
  // Layers go first and emptied alternatives second; in the reverse order, an alternative that
  // loses its last layer here would stay as an empty entry.
  for (std::vector<SimulcastLayer>& alternatives : list) {
    alternatives.erase(std::remove_if(alternatives.begin(), alternatives.end(),
                                      [&](const SimulcastLayer& layer) { return marked.count(layer.rid) > 0; }),
                       alternatives.end());
  }
  list.erase(std::remove_if(list.begin(), list.end(), [](const auto& alternatives) { return alternatives.empty(); }),
             list.end());
}

// The rids of a section by id; built once their clean-up has left each id once.
class RidIndex {
 public:
  // Keys and values point into `rids`, so that vector must outlive the index and stay unchanged
  // while it is in use.
  explicit RidIndex(const std::vector<RidDescription>& rids) {
    for (const RidDescription& rid : rids) by_id_.try_emplace(rid.rid, &rid);
  }
  // A rid with the right id but the other direction counts as not found, so callers need just one
  // null check.
  const RidDescription* Find(std::string_view id, RidDirection direction) const {
    CountSdpLookupSteps();
    auto it = by_id_.find(id);
    return it != by_id_.end() && it->second->direction == direction ? it->second : nullptr;
  }

 private:
  std::unordered_map<std::string_view, const RidDescription*> by_id_;
};

// Rids keep the first occurrence of an id; payload types not on the m= line (or without a codec)
// go, and a rid that had payload types and lost them all goes too, as does every repeated id.
void CleanUpRids(std::vector<RidDescription>& rids, const std::vector<int32_t>& payload_types,
                 const std::vector<SectionCodec>& codecs) {
  // The final erase goes by id, so a repeated id loses its first occurrence as well: the ids a, b,
  // a leave only b.
  std::set<std::string> seen, removed;
  for (RidDescription& rid : rids) {
    if (!seen.insert(rid.rid).second) {
      removed.insert(rid.rid);
      continue;
    }
    // Must be noted before the filter runs. Afterwards, a rid that never listed payload types, and
    // is kept, would look the same as one that lost them all.
    const bool had_payload_types = !rid.payload_types.empty();
    rid.payload_types.erase(
        std::remove_if(rid.payload_types.begin(), rid.payload_types.end(),
                       [&](int32_t pt) {
                         // A payload type has to pass both tests: with 96 and 97 on the m= line
                         // and a codec only for 96, a rid listing 96, 97 and 98 keeps 96.
                         return std::find(payload_types.begin(), payload_types.end(), pt) == payload_types.end() ||
                                !HasCodec(codecs, pt);
                       }),
        rid.payload_types.end());
    if (had_payload_types && rid.payload_types.empty()) removed.insert(rid.rid);
  }
  rids.erase(std::remove_if(rids.begin(), rids.end(), [&](const RidDescription& rid) { return removed.count(rid.rid) > 0; }),
             rids.end());
}

// Runs the numbered steps after the last line, when rids, codecs and credentials are all known.
// Rids are cleaned before simulcast uses them, sources are complete before groups are attached,
// and codecs are finished before their names are checked. Only an unnamed codec makes it fail, and
// by then the description has already been changed.
bool FinishSection(std::string_view section_name, int32_t section_index, MediaType media_type,
                   const std::vector<int32_t>& payload_types, int32_t msid_signaling, SectionLocals& locals,
                   MediaSectionDescription* description, TransportDescription* transport, IceCandidateList* candidates,
                   SdpErrorReport* error) {
  // 1.
  CleanUpRids(locals.rids, payload_types, description->codecs);
  // 2, 3.
  std::vector<RidDescription> send_rids, receive_rids;
  if (locals.simulcast) {
    SimulcastDescription& simulcast = *locals.simulcast;
    // Built after CleanUpRids; locals.rids must not change while this block runs.
    const RidIndex rid_index(locals.rids);
    std::set<std::string> send_ids, receive_ids, marked;
    for (const auto& alternatives : simulcast.send_layers) {
      for (const SimulcastLayer& layer : alternatives) send_ids.insert(layer.rid);
    }
    for (const auto& alternatives : simulcast.receive_layers) {
      for (const SimulcastLayer& layer : alternatives) receive_ids.insert(layer.rid);
    }
    for (const std::string& id : send_ids) {
      // An id listed for both directions is dropped from both: with send layers a, b and receive
      // layer b, only send layer a is left, provided a has a send rid.
      if (receive_ids.count(id) || !rid_index.Find(id, RidDirection::kSend)) marked.insert(id);
    }
    for (const std::string& id : receive_ids) {
      if (!rid_index.Find(id, RidDirection::kReceive)) marked.insert(id);
    }
    RemoveLayers(simulcast.send_layers, marked);
    RemoveLayers(simulcast.receive_layers, marked);
    for (const auto& alternatives : simulcast.send_layers) {
      // Find cannot return null here, since layers without a rid of this direction were marked and
      // removed above. The same holds for the receive loop.
      for (const SimulcastLayer& layer : alternatives) send_rids.push_back(*rid_index.Find(layer.rid, RidDirection::kSend));
    }
    for (const auto& alternatives : simulcast.receive_layers) {
      for (const SimulcastLayer& layer : alternatives) {
        receive_rids.push_back(*rid_index.Find(layer.rid, RidDirection::kReceive));
      }
    }
    description->simulcast = simulcast;
  } else {
    LOG(VERBOSE) << kNoSimulcastText;
  }
  // Both rid lists are filled from simulcast layers alone, so rid lines in a section without a
  // simulcast line do not reach the description.
  description->receive_rids = receive_rids;
  // 4.
  std::vector<MediaSourceDescription> sources;
  bool rids_given = false;
  // Without ssrc lines, a media-level msid still announces one track, so a single source without
  // ids is made for it. Data sections get none.
  if (locals.source_infos.empty()) {
    if (media_type != MediaType::kData && (msid_signaling & kMsidMediaLevel)) {
      // An msid line may omit the track id; the random one gives the source an id in that case.
      std::string track_id = locals.track_id.empty() ? RandomTrackId() : locals.track_id;
      AddSourceWithoutSsrc(locals.stream_ids, track_id, send_rids, &sources);
      // The source just made already carries the send rids, so the block further down must not
      // hand them out again.
      rids_given = true;
    }
  } else {
    CreateSourcesFromSourceInfos(locals.source_infos, locals.stream_ids, locals.track_id, &sources, msid_signaling);
  }
  // The send rids of the simulcast layers must belong to a source, or the written description
  // would name layers that have no rid lines.
  if (!rids_given && !send_rids.empty()) {
    // Reached when a section has send layers but neither ssrc nor msid lines to make a source
    // from.
    if (sources.empty()) {
      MediaSourceDescription source;
      source.id = RandomTrackId();
      sources.push_back(std::move(source));
    }
    sources.front().rids = send_rids;
  }
  // A group goes with the sources holding its first id, found through an index of the ids.
  std::unordered_multimap<uint32_t, size_t> source_of_ssrc;
  // The index stores positions, so `sources` must neither grow nor be reordered until the groups
  // are placed.
  for (size_t i = 0; i < sources.size(); ++i) {
    for (uint32_t id : sources[i].ssrcs) source_of_ssrc.emplace(id, i);
  }
  for (const SourceGroup& group : locals.source_groups) {
    // Calling front() on an empty vector would be undefined behavior.
    if (group.ssrcs.empty()) continue;
    CountSdpLookupSteps();
    // Only the first id counts: a group 1 2 goes to the source holding 1, wherever 2 is. If no
    // source holds it, the group is dropped.
    auto [first, last] = source_of_ssrc.equal_range(group.ssrcs.front());
    std::vector<size_t> holders;
    for (auto it = first; it != last; ++it) holders.push_back(it->second);
    // In the order of the sources, as a walk over them would add it.
    std::sort(holders.begin(), holders.end());
    // unique removes only neighboring repeats, so it relies on the sort above. Without it, a
    // source could receive the same group twice.
    holders.erase(std::unique(holders.begin(), holders.end()), holders.end());
    for (size_t i : holders) sources[i].ssrc_groups.push_back(group);
  }
  // Moved out last, because the steps above still address the sources by position.
  for (MediaSourceDescription& source : sources) description->streams.push_back(std::move(source));
  // 5.
  FinishSectionCodecs(payload_types, *description);
  // 6.
  for (const SectionCodec& codec : description->codecs) {
    // Checked at the end, since a name may come from a later line than the codec's other
    // attributes. The empty line text reflects that no single line is to blame.
    if (codec.name.empty()) return ParseFailed("", std::string(kCodecWithoutNameText), error);
  }
  // 7.
  if (media_type == MediaType::kAudio) {
    // Other media types may carry these attributes too; their values are read and then left
    // unused.
    SetParameterOnAllCodecs(kAttributeMaxPtime, locals.maxptime, *description);
    SetParameterOnAllCodecs(kAttributePtime, locals.ptime, *description);
  }
  // 8.
  for (std::unique_ptr<IceCandidateRecord>& parsed : locals.candidates) {
    IceCandidateRecord& candidate = *parsed;
    // Credentials are copied here and not while parsing, because the ice-ufrag and ice-pwd lines
    // may follow the candidates. If the section has none, the values the caller left in
    // `transport` are used.
    candidate.username = transport->ice_ufrag;
    candidate.password = transport->ice_pwd;
    candidates->push_back(std::make_unique<SdpIceCandidate>(section_name, section_index, std::move(candidate)));
    // Frees each emptied record inside the loop; `candidate` refers to it and must not be used
    // after this.
    parsed.reset();
  }
  return true;
}

}  // namespace

// Gives eight characters, one per random byte.
std::string RandomTrackId() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[8];
  base::RandomBytes(bytes);
  std::string id;
  // sizeof counts the terminating zero, hence the - 1, which leaves 62 characters. Byte 70 gives
  // 70 % 62 = 8, the letter I.
  for (uint8_t byte : bytes) id += kAlphabet[byte % (sizeof(kAlphabet) - 1)];
  return id;
}

// Groups source ids by track: with source-level msids, ids 1 and 2 on track a and id 3 on track b
// give two sources, a with 1 and 2, b with 3. Media-level signaling wins when both bits are set,
// and then every info shares the one track id. Sources already in the list are extended when their
// id matches.
void CreateSourcesFromSourceInfos(const std::vector<SourceInfo>& source_infos,
                                  const std::vector<std::string>& msid_stream_ids, std::string_view msid_track_id,
                                  std::vector<MediaSourceDescription>* sources, int32_t msid_signaling) {
  // The first source of each track id, as a search from the front would find it.
  std::unordered_map<std::string, size_t> by_track;
  for (size_t i = 0; i < sources->size(); ++i) by_track.try_emplace((*sources)[i].id, i);
  // The sources already given the media-level stream ids: every source id of a track would give
  // them the same list again.
  std::vector<bool> given_media_level_ids(sources->size());
  for (const SourceInfo& info : source_infos) {
    if (info.cname.empty()) LOG(WARNING) << "The source " << info.ssrc_id << " has no canonical name";
    const bool media_level = msid_signaling & kMsidMediaLevel;
    std::vector<std::string> stream_ids;
    std::string track_id;
    if (media_level) {
      track_id = std::string(msid_track_id);
    } else if (msid_signaling & kMsidSourceLevel) {
      // "-" (or nothing) names no stream, as on a media-level msid line.
      if (!info.stream_id.empty() && info.stream_id != "-") stream_ids = {info.stream_id};
      track_id = info.track_id;
    } else {
      // With no msid at all, the track id stays empty, so the ids gather in one source with the
      // stream "default".
      stream_ids = {"default"};
    }
    CountSdpLookupSteps();
    // An empty track id is a key like any other, so infos without a track end up together.
    auto [found, added] = by_track.try_emplace(track_id, sources->size());
    if (added) {
      sources->push_back({});
      // Has to grow in step with `sources`, as both are read with the same index.
      given_media_level_ids.push_back(false);
    }
    const size_t index = found->second;
    // Taken after the push_back, which may move the sources and would leave an earlier reference
    // dangling.
    MediaSourceDescription& source = (*sources)[index];
    source.ssrcs.push_back(info.ssrc_id);
    // With several source ids on a track, the last one's name stays; the same goes for
    // source-level stream ids below.
    source.cname = info.cname;
    if (!media_level) {
      source.stream_ids = std::move(stream_ids);
    } else if (!given_media_level_ids[index]) {
      CountSdpLookupSteps(msid_stream_ids.size());
      source.stream_ids = msid_stream_ids;
      given_media_level_ids[index] = true;
    }
    source.id = std::move(track_id);
  }
  // Random ids come only after the grouping. Given inside the loop, they would stop the next info
  // without a track from finding its source.
  for (MediaSourceDescription& source : *sources) {
    if (source.id.empty()) source.id = RandomTrackId();
  }
}

// Needs a track id or rids to describe a source; with rids alone, the new source has an empty id.
void AddSourceWithoutSsrc(const std::vector<std::string>& stream_ids, std::string_view track_id,
                          const std::vector<RidDescription>& rids, std::vector<MediaSourceDescription>* sources) {
  if (track_id.empty() && rids.empty()) {
    LOG(INFO) << kNoSourceAddedText;
    return;
  }
  MediaSourceDescription source;
  source.stream_ids = stream_ids;
  source.id = std::string(track_id);
  source.rids = rids;
  sources->push_back(std::move(source));
}

// Accepts "\n" and "\r\n" endings and a last line without either. In "v=0\r\ns=-" from position 0,
// the newline is at 4, the line is "v=0" and the next position 5. False means either the end or a
// malformed line, and then `pos` and `line` stay as they were, so the caller tells the two apart
// by the position.
bool GetSdpLine(std::string_view message, size_t* pos, std::string_view* line) {
  if (*pos >= message.size()) return false;
  size_t end = message.find('\n', *pos);
  size_t next = end == std::string_view::npos ? message.size() : end + 1;
  std::string_view text = message.substr(*pos, (end == std::string_view::npos ? message.size() : end) - *pos);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // "s=" with nothing behind it is accepted, while an empty line in the middle of the text is
  // malformed.
  if (text.size() < 2 || text[1] != '=' || !absl::ascii_isalpha(static_cast<unsigned char>(text[0]))) return false;
  *line = text;
  *pos = next;
  return true;
}

// Needs both characters inside the text, so it is false at the end of the message.
bool IsSdpLineType(std::string_view message, char type, size_t pos) {
  return pos + 1 < message.size() && message[pos] == type && message[pos + 1] == '=';
}

// Expects `pos` behind the section's own m= line, or the loop would end at once, and leaves it on
// the next m= line or at the end of the text. After a failure the outputs may be partly filled,
// since many lines write to them directly.
bool ParseSectionContent(std::string_view message, MediaType media_type, int32_t section_index,
                         std::string_view protocol, const std::vector<int32_t>& payload_types, size_t* pos,
                         std::string* section_name, bool* bundle_only, int32_t* msid_signaling,
                         MediaSectionDescription* description, TransportDescription* transport,
                         IceCandidateList* candidates, SdpErrorReport* error) {
  // Comes before the loop, so the attribute lines meet these codecs already in the description.
  if (media_type == MediaType::kAudio) CreateStaticPayloadCodecs(payload_types, *description);
  const bool is_rtp = IsRtpProtocol(protocol);
  const bool is_data = media_type == MediaType::kData && IsDtlsSctpProtocol(protocol);
  SectionLocals locals;
  // At the end of the text this test is still true; GetSdpLine then fails and the break below ends
  // the loop.
  while (!IsSdpLineType(message, kLineTypeMedia, *pos)) {
    std::string_view line;
    const size_t line_start = *pos;
    if (!GetSdpLine(message, pos, &line)) {
      if (*pos >= message.size()) break;
      return ParseFailed(message, line_start, std::string(kInvalidLineText), error);
    }
    if (line[0] == kLineTypeBandwidth) {
      if (!ParseBandwidthLine(line, description, error)) return false;
      continue;
    }
    if (line[0] == kLineTypeConnection) {
      EndpointAddress address;
      if (!ParseConnectionData(line, &address, error)) return false;
      // A c= line carries no port, so the one already in the description is put back before the
      // address is replaced.
      address.port = description->connection_address.port;
      description->connection_address = address;
      continue;
    }
    if (line[0] != kLineTypeAttribute) {
      LogIgnored(line);
      continue;
    }
    // The attribute's name, read once; each test below is one comparison.
    const std::string_view attribute = line.substr(2, line.find(':') == std::string_view::npos ? std::string_view::npos
                                                                                                : line.find(':') - 2);
    // Compares whole names, so "rtcp" does not catch "rtcp-mux" and the order of the tests is
    // free. In "a=ptime:20" the colon is at 7 and the name takes 7 - 2 = 5 characters; without a
    // colon it is the rest of the line.
    auto is = [&](std::string_view name) { return attribute == name; };
    // Attributes of every section.
    if (is(kAttributeMid)) {
      std::string value;
      if (!GetAttributeValue(line, kAttributeMid, &value, error)) return false;
      // all_of is true for an empty range, so an empty value passes this test.
      if (!std::all_of(value.begin(), value.end(), IsTokenChar)) {
        return ParseFailed(line, absl::StrCat(base::AbslView(kInvalidMidText), base::AbslView(kAttributeMid)), error);
      }
      *section_name = value;
      continue;
    }
    if (is(kAttributeBundleOnly)) {
      *bundle_only = true;
      continue;
    }
    if (is(kAttributeCandidate)) {
      IceCandidateRecord candidate;
      if (!ParseCandidateLine(line, &candidate, error, /*raw=*/false)) return false;
      // Clears whatever credentials the line brought; FinishSection fills in those of the
      // transport.
      candidate.username.clear();
      candidate.password.clear();
      locals.candidates.push_back(std::make_unique<IceCandidateRecord>(std::move(candidate)));
      continue;
    }
    if (is(kAttributeIceUfrag)) {
      if (!GetAttributeValue(line, kAttributeIceUfrag, &transport->ice_ufrag, error)) return false;
      continue;
    }
    if (is(kAttributeIcePwd)) {
      if (!GetAttributeValue(line, kAttributeIcePwd, &transport->ice_pwd, error)) return false;
      continue;
    }
    if (is(kAttributeIceOptions)) {
      if (!ParseIceOptions(line, &transport->transport_options, error)) return false;
      continue;
    }
    if (is(kAttributeFmtp)) {
      if (!ParseFmtpAttribute(line, media_type, *description, error)) return false;
      continue;
    }
    if (is(kAttributeFingerprint)) {
      std::unique_ptr<CertificateFingerprint> fingerprint;
      // Parsed into a local first, so a failing line leaves the transport's present fingerprint in
      // place.
      if (!ParseFingerprintAttribute(line, &fingerprint, error)) return false;
      transport->identity_fingerprint = std::move(fingerprint);
      continue;
    }
    if (is(kAttributeSetup)) {
      if (!ParseSetupAttribute(line, &transport->connection_role, error)) return false;
      continue;
    }
    // Ends every remaining line of such a section, so the RTP attributes below never apply to it.
    if (is_data) {
      DataSectionDescription* data = description->as_data();
      if (data && is(kAttributeSctpPort)) {
        if (data->use_sctpmap) return ParseFailed(line, std::string(kSctpPortText), error);
        if (!ParseIntAttribute(line, kAttributeSctpPort, &data->port, error)) return false;
      } else if (data && is(kAttributeMaxMessageSize)) {
        if (!ParseIntAttribute(line, kAttributeMaxMessageSize, &data->max_message_size, error)) return false;
      }
      continue;  // sctpmap and everything else: ignored
    }
    if (!is_rtp) {
      LogIgnored(line);
      continue;
    }
    // RTP sections.
    if (is(kAttributeRtcpMux)) {
      description->rtcp_mux = true;
    } else if (is(kAttributeRtcpReducedSize)) {
      description->rtcp_reduced_size = true;
    } else if (is(kAttributeRemoteEstimate)) {
      description->remote_estimate = true;
    } else if (is(kAttributeSsrcGroup)) {
      if (!ParseSsrcGroupAttribute(line, &locals, error)) return false;
    } else if (is(kAttributeSsrc)) {
      if (!ParseSsrcAttribute(line, &locals, msid_signaling, error)) return false;
    } else if (is(kAttributeCrypto)) {
      if (!ParseCryptoAttribute(line, description, error)) return false;
    } else if (is(kAttributeRtpmap)) {
      if (!ParseRtpmapAttribute(line, media_type, payload_types, *description, error)) return false;
    } else if (is(kAttributeMaxPtime)) {
      if (!GetAttributeValue(line, kAttributeMaxPtime, &locals.maxptime, error)) return false;
    } else if (is(kAttributePacketization)) {
      // Outside video the line is accepted without effect and without a log entry.
      if (media_type == MediaType::kVideo && !ParsePacketizationAttribute(line, *description, error)) return false;
    } else if (is(kAttributeRtcpFb)) {
      if (!ParseRtcpFbAttribute(line, media_type, *description, error)) return false;
    } else if (is(kAttributePtime)) {
      if (!GetAttributeValue(line, kAttributePtime, &locals.ptime, error)) return false;
    } else if (is(kAttributeSendRecv)) {
      // Each direction line overwrites the one before, so the last of them counts.
      description->direction = MediaDirection::kSendRecv;
    } else if (is(kAttributeSendOnly)) {
      description->direction = MediaDirection::kSendOnly;
    } else if (is(kAttributeRecvOnly)) {
      description->direction = MediaDirection::kRecvOnly;
    } else if (is(kAttributeInactive)) {
      description->direction = MediaDirection::kInactive;
    } else if (is(kAttributeExtmapAllowMixed)) {
      // A mode set for the whole session must not be narrowed to this section.
      if (description->extmap_allow_mixed_enum != ExtmapMixedMode::kSession) {
        description->extmap_allow_mixed_enum = ExtmapMixedMode::kMedia;
      }
    } else if (is(kAttributeExtmap)) {
      HeaderExtensionEntry extension;
      if (!ParseExtmapAttribute(line, &extension, error)) return false;
      description->rtp_header_extensions.push_back(std::move(extension));
    } else if (is(kAttributeConferenceMode)) {
      std::string value;
      if (!GetAttributeValue(line, kAttributeConferenceMode, &value, error)) return false;
      // Any other word switches the mode off again, even after an earlier line switched it on.
      description->conference_mode = value == kConferenceModeWord;
    } else if (is(kAttributeMsid)) {
      if (!ParseMsidAttribute(line, &locals, msid_signaling, error)) return false;
    } else if (is(kAttributeRid)) {
      ParseRidAttribute(line, &locals);
    } else if (is(kAttributeSimulcast)) {
      if (!ParseSimulcastAttribute(line, &locals, error)) return false;
    } else if (is(kAttributeRtcp)) {
      // Accepted and ignored without a log entry.
    } else {
      LogIgnored(line);
    }
  }
  // The section name is read only now, because the mid line may stand after the candidates that
  // need it.
  return FinishSection(*section_name, section_index, media_type, payload_types, *msid_signaling, locals, description,
                       transport, candidates, error);
}

}  // namespace rtc
