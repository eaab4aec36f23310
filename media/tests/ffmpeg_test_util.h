// Running ffmpeg and ffprobe from tests: captured output, packet positions, and the sections
// that the trace_headers filter prints.
#ifndef BRONTILE_MEDIA_TESTS_FFMPEG_TEST_UTIL_H_
#define BRONTILE_MEDIA_TESTS_FFMPEG_TEST_UTIL_H_

#include <cstdint>
#include <cstdio>
#include <regex>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "base/files/file_util.h"
#include "base/testing/command_output.h"

namespace media::testing {

inline std::string Capture(const std::string& command) { return base::testing::CommandOutput(command); }

// The MD5 of each frame of the file's first video stream, as ffmpeg's framemd5 muxer gives them.
inline std::vector<std::string> FfmpegFrameMd5s(const std::string& path) {
  std::vector<std::string> hashes;
  const std::string output = Capture("ffmpeg -nostdin -v error -i '" + path +
                                     "' -map 0:v:0 -fps_mode passthrough -f framemd5 -");
  for (absl::string_view line : absl::StrSplit(output, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> fields = absl::StrSplit(line, ',');
    if (fields.size() == 6) hashes.push_back(std::string(absl::StripAsciiWhitespace(fields[5])));
  }
  return hashes;
}

// (pos, size) of each packet ffprobe reads from `path`.
inline std::vector<std::pair<size_t, size_t>> Packets(const std::string& path) {
  std::vector<std::pair<size_t, size_t>> packets;
  for (absl::string_view line : absl::StrSplit(
           Capture("ffprobe -v error -show_entries packet=pos,size -of csv=p=0 '" + path + "'"),
           '\n')) {
    const std::vector<std::string> fields = absl::StrSplit(line, ',');
    if (fields.size() == 2) packets.emplace_back(std::stoul(fields[1]), std::stoul(fields[0]));
  }
  return packets;
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
  std::string contents;
  base::ReadFileToString(base::FilePath(path), &contents);
  return std::vector<uint8_t>(contents.begin(), contents.end());
}


struct TraceField {
  std::string name;
  int64_t value = 0;
  int64_t end_bit = 0;  // position after the field
};

struct TraceSection {
  std::string kind;
  std::vector<TraceField> fields;
  int packet = 0;  // index of the packet the unit belongs to
};

// The section titles of whole units; any other title (an SEI message's) continues its unit.
inline bool IsUnitSection(const std::string& kind) {
  static const char* const kKinds[] = {
      "Access Unit Delimiter", "Video Parameter Set", "Sequence Parameter Set",
      "Picture Parameter Set", "Supplemental Enhancement Information",
      "Prefix Supplemental Enhancement Information", "Suffix Supplemental Enhancement Information",
      "Slice Header", "Slice Segment Header", "End of Sequence", "End of Stream",
      "End of Bitstream", "Filler Data"};
  for (const char* k : kKinds) {
    if (kind == k) return true;
  }
  return false;
}

// The sections trace_headers prints for the units of the stream's packets (the extradata block
// before the first packet is left out).
inline std::vector<TraceSection> Trace(const std::string& path) {
  std::vector<TraceSection> sections;
  const std::string command = "ffmpeg -nostdin -nostats -hide_banner -i '" + path +
                              "' -c copy -bsf:v trace_headers -f null - 2>&1";
  const std::string output = Capture(command);
  static const std::regex kLine(R"(\[trace_headers @ [^\]]+\] (.*)$)");
  static const std::regex kField(R"(^(\d+)\s+(\S+)\s+([01]+) = (-?\d+)$)");
  bool in_packets = false;
  int packet = 0;
  for (absl::string_view raw : absl::StrSplit(output, '\n')) {
    std::smatch line;
    const std::string text(raw);
    if (!std::regex_search(text, line, kLine)) continue;
    const std::string content = line[1];
    std::smatch field;
    if (std::regex_match(content, field, kField)) {
      if (in_packets && !sections.empty()) {
        sections.back().fields.push_back(
            {field[2], std::stoll(field[4]),
             std::stoll(field[1]) + static_cast<int64_t>(field[3].length())});
      }
    } else if (content.rfind("Packet:", 0) == 0) {
      if (in_packets) ++packet;
      in_packets = true;
    } else if (content.rfind("Failed", 0) == 0 || content.rfind("Error", 0) == 0) {
      continue;
    } else if (in_packets && (IsUnitSection(content) || sections.empty())) {
      sections.push_back({content, {}, packet});
    }
  }
  return sections;
}

// The body of the first box of `type` in an MP4 file (found by its type's bytes).
inline std::vector<uint8_t> FirstBoxBody(const std::vector<uint8_t>& file, const char* type) {
  const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
  const size_t at = text.find(std::string_view(type, 4));
  if (at == std::string_view::npos || at < 4) return {};
  const size_t size = (size_t{file[at - 4]} << 24) | (file[at - 3] << 16) | (file[at - 2] << 8) |
                      file[at - 1];
  if (size < 8 || at - 4 + size > file.size()) return {};
  return std::vector<uint8_t>(file.begin() + at + 4, file.begin() + at - 4 + size);
}

// The units of a sample with 4-byte lengths at `pos`, those for which `keep(first unit byte)`
// holds, lengths included; false when a length runs past the sample.
template <typename Keep>
bool KeepLengthPrefixedUnits(const std::vector<uint8_t>& file, size_t pos, size_t size, Keep keep,
                             std::vector<uint8_t>* out) {
  if (pos + size > file.size()) return false;
  for (size_t at = pos; at + 4 <= pos + size;) {
    const size_t length = (size_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) |
                          file[at + 3];
    if (length == 0 || at + 4 + length > pos + size) return false;
    if (keep(file[at + 4])) out->insert(out->end(), file.begin() + at, file.begin() + at + 4 + length);
    at += 4 + length;
  }
  return true;
}

}  // namespace media::testing

#endif  // BRONTILE_MEDIA_TESTS_FFMPEG_TEST_UTIL_H_
