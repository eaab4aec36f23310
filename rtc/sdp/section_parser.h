// Reading the lines of one media section, from the line after its m= line up to the next m= line:
// transport attributes, codecs, sources (source attributes, msid), restriction identifiers and
// simulcast, then the end-of-section pass that turns what was collected into the section's
// sources, reconciles rids with simulcast, checks the codecs and emits the section's candidates.
#ifndef BRONTILE_RTC_SDP_SECTION_PARSER_H_
#define BRONTILE_RTC_SDP_SECTION_PARSER_H_

#include <string>
#include <string_view>
#include <vector>

#include "rtc/sdp/session_description.h"

namespace rtc {

// Bits of a section's msid signalling.
inline constexpr int32_t kMsidMediaLevel = 1;   // a media-level msid line was read
inline constexpr int32_t kMsidSourceLevel = 2;  // an msid inside a source attribute was read

// Turns the sources gathered from source attributes into the section's media sources; sources
// whose track id stays empty get a random 8-character one.
void CreateSourcesFromSourceInfos(const std::vector<SourceInfo>& source_infos,
                                  const std::vector<std::string>& msid_stream_ids, std::string_view msid_track_id,
                                  std::vector<MediaSourceDescription>* sources, int32_t msid_signaling);
// A source without source ids, when there is a track id or there are rids.
void AddSourceWithoutSsrc(const std::vector<std::string>& stream_ids, std::string_view track_id,
                          const std::vector<RidDescription>& rids, std::vector<MediaSourceDescription>* sources);
// 8 letters and digits.
std::string RandomTrackId();

// The next line at `*pos` (without its line feed and a carriage return before it); false when there
// is none or it is not "<letter>=...".
bool GetSdpLine(std::string_view message, size_t* pos, std::string_view* line);
bool IsSdpLineType(std::string_view message, char type, size_t pos);

// Reads the lines of one section into `description`, `transport` and `candidates`. `media_type`
// 0 audio, 1 video, 2 data, 3 unsupported; `payload_types` are the m= line's formats.
bool ParseSectionContent(std::string_view message, MediaType media_type, int32_t section_index,
                         std::string_view protocol, const std::vector<int32_t>& payload_types, size_t* pos,
                         std::string* section_name, bool* bundle_only, int32_t* msid_signaling,
                         MediaSectionDescription* description, TransportDescription* transport,
                         IceCandidateList* candidates, SdpErrorReport* error);

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_SECTION_PARSER_H_
