/*
 * Guesses a trace's format by testing its first bytes against known signatures, and converts the
 * resulting type to and from its name. The tests run from top to bottom and the first match wins,
 * so their order is part of the result.
 */
#include "trace_processor/util/trace_file_type.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include "tracing/base/string_utils.h"

namespace trace_processor {
namespace {

using tracing::StringContains;
using tracing::StringStartsWith;

constexpr uint64_t kBinaryRecordMagic = 0x0016547846040010ull;

// Indexed by the enumerator's value in both directions, so the order must follow TraceFileType.
constexpr std::array<std::string_view, 10> kNames = {
    "Unknown",         "ProtobufTrace",   "JsonTrace",     "BinaryRecordTrace", "TextSystemTrace",
    "GzipStream",      "ZlibSystemTrace", "NinjaBuildLog", "ZipArchive",        "PerfData"};

}  // namespace

TraceFileType DetectTraceFileType(const uint8_t* data, size_t size) {
  if (size == 0)
    return TraceFileType::Unknown;
  const std::string head(reinterpret_cast<const char*>(data), std::min(size, kTraceFileTypeHeadSize));
  if (size >= 8) {
    uint64_t first = 0;
    // Going from byte 7 down to byte 0 leaves data[0] in the lowest byte: a little-endian read on
    // any host, with no alignment needed.
    for (int i = 7; i >= 0; --i)
      first = first << 8 | data[i];
    if (first == kBinaryRecordMagic)
      return TraceFileType::BinaryRecordTrace;
  }
  if (StringStartsWith(head, "PERFILE2"))
    return TraceFileType::PerfData;

  // JSON may be indented or start with blank lines. Dropping all whitespace turns "{\n  \"a\""
  // into "{\"a\"", which the prefix test accepts.
  std::string compact;
  for (char c : head) {
    if (!std::isspace(static_cast<unsigned char>(c)))
      compact.push_back(c);
  }
  if (StringStartsWith(compact, "{\"") || StringStartsWith(compact, "[{\""))
    return TraceFileType::JsonTrace;

  if (StringContains(head, "# tracer"))
    return TraceFileType::TextSystemTrace;
  std::string lower = head;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  if (StringStartsWith(lower, "<!doctype html>") || StringStartsWith(lower, "<html>"))
    return TraceFileType::TextSystemTrace;
  // Must precede the plain "TRACE:\n" test, which would match this input as well. The length 9 is
  // the 7 characters of the marker plus 2 bytes of zlib header.
  if (StringContains(head, std::string_view("TRACE:\n\x78\x9c", 9)))
    return TraceFileType::ZlibSystemTrace;
  if (StringContains(head, "TRACE:\n"))
    return TraceFileType::TextSystemTrace;
  if (StringStartsWith(head, "# ninja log"))
    return TraceFileType::NinjaBuildLog;
  // Indented JSON has already returned above, so it does not end up as text here.
  if (StringStartsWith(head, " "))
    return TraceFileType::TextSystemTrace;
  if (StringStartsWith(head, "\x1f\x8b"))
    return TraceFileType::GzipStream;
  // In protobuf encoding this byte is the tag of field 1, length-delimited (1 << 3 | 2).
  if (StringStartsWith(head, "\x0a"))
    return TraceFileType::ProtobufTrace;
  if (StringStartsWith(head, "PK\x03\x04"))
    return TraceFileType::ZipArchive;
  return TraceFileType::Unknown;
}

std::string_view TraceFileTypeName(TraceFileType type) {
  const auto index = static_cast<size_t>(type);
  return index < kNames.size() ? kNames[index] : "Unknown";
}

std::optional<TraceFileType> TraceFileTypeFromName(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name)
      return static_cast<TraceFileType>(i);
  }
  return std::nullopt;
}

}  // namespace trace_processor
