/*
 * Turns hosts-file text into a table from (name, address family) to address. HostsFileParser
 * checks and loads the file, then hands its contents to ParseHosts, which runs the tokenizer and
 * records statistics about the resulting table. The tokenizer makes one forward pass: the first
 * token of a line sets the current address, and each later token is a name that must survive
 * canonicalisation and the compliance check before it is inserted under that address.
 */
#include "net/dns/hosts_file_parser.h"

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "base/files/file_util.h"
#include "base/metrics/histogram.h"
#include "net/base/ip_address.h"
#include "net/base/url_host.h"

namespace net::dns {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

bool IsSeparator(char c, ParseHostsCommaMode mode) {
  return c == ' ' || c == '\t' || (mode == kParseHostsCommaIsWhitespace && c == ',');
}

// A '#' ends a token even without a space before it, so "foo#bar" yields the name "foo" and a
// comment.
bool EndsToken(char c, ParseHostsCommaMode mode) { return IsSeparator(c, mode) || IsLineEnd(c) || c == '#'; }

// Bytes a std::string holds on the heap (none while it fits the small-string buffer).
int64_t HeapBytes(const std::string& text) {
  // The capacity of an empty string is the inline buffer's size. A larger capacity means a heap
  // block, with one more byte for the terminator.
  static const size_t kInlineCapacity = std::string().capacity();
  return text.capacity() > kInlineCapacity ? static_cast<int64_t>(text.capacity()) + 1 : 0;
}

}  // namespace

bool IsCanonicalizedHostCompliant(std::string_view host) {
  if (host.empty()) return false;
  // Only one trailing dot is removed: "a.b." passes, while "." becomes empty and "a.b.." leaves an
  // empty last label, so both fail.
  if (host.back() == '.') host.remove_suffix(1);
  if (host.empty() || host.size() > 253) return false;
  std::string_view last_label;
  while (true) {
    const size_t dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    if (label.empty() || label.size() > 63) return false;
    if (!IsLetter(label[0]) && !IsDigit(label[0])) return false;
    for (char c : label) {
      if (!IsLetter(c) && !IsDigit(c) && c != '-' && c != '_') return false;
    }
    last_label = label;
    // Leave before the prefix is removed: npos + 1 wraps to 0, which would remove nothing and
    // repeat the same label forever.
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return !IsDigit(last_label[0]);
}

void ParseHostsText(std::string_view text, HostsTable* hosts, ParseHostsCommaMode comma_mode) {
  size_t pos = 0;
  bool at_line_start = true;
  bool skip_line = false;
  std::string previous_address_text;
  IPAddress address;
  int32_t family = kAddressFamilyUnspecified;

  while (pos < text.size()) {
    const char c = text[pos];
    if (IsLineEnd(c)) {
      ++pos;
      at_line_start = true;
      skip_line = false;
      continue;
    }
    // Separators leave at_line_start alone, so an indented address is still read as the line's
    // address.
    if (IsSeparator(c, comma_mode)) {
      while (pos < text.size() && IsSeparator(text[pos], comma_mode)) ++pos;
      continue;
    }
    // Stops at the line end without consuming it, so the branch above resets the flags for the
    // next line.
    if (c == '#' || skip_line) {
      while (pos < text.size() && !IsLineEnd(text[pos])) ++pos;
      continue;
    }
    const size_t start = pos;
    while (pos < text.size() && !EndsToken(text[pos], comma_mode)) ++pos;
    const std::string_view token = text.substr(start, pos - start);

    if (at_line_start) {
      at_line_start = false;
      // Consecutive lines often repeat an address, so equal text reuses the parsed value. A failed
      // parse leaves address, family and previous_address_text untouched, which keeps the three in
      // agreement for later lines.
      if (previous_address_text.empty() || token != previous_address_text) {
        std::optional<IPAddress> parsed = IPAddress::FromLiteral(token);
        if (!parsed) {
          skip_line = true;
          continue;
        }
        address = *parsed;
        family = address.IsIPv4() ? kAddressFamilyIPv4 : kAddressFamilyIPv6;
        previous_address_text.assign(token);
      }
      continue;
    }

    const CanonicalHost canonical = CanonicalizeHost(token);
    // Drops this name only; the rest of the line is still read.
    if (canonical.kind == HostKind::kBroken || !IsCanonicalizedHostCompliant(canonical.text)) continue;
    hosts->Insert(HostsKey{canonical.text, family}, address);
  }
}

int64_t EstimateHostsTableMemory(const HostsTable& hosts) {
  // Three short names in 8 buckets give 72 * 3 + 8 * 8 = 280 bytes; names too long for the inline
  // buffer add their heap blocks.
  int64_t bytes = 72 * static_cast<int64_t>(hosts.size()) + 8 * static_cast<int64_t>(hosts.entries().bucket_count());
  // Addresses keep their bytes inline.
  for (const auto& [key, address] : hosts.entries()) bytes += HeapBytes(key.name);
  return bytes;
}

void ParseHosts(std::string_view text, HostsTable* hosts) {
  ParseHostsText(text, hosts, kParseHostsCommaIsToken);
  base::RecordHistogramSample(kHostsEntryCountHistogram, static_cast<int64_t>(hosts->size()));
  base::RecordHistogramSample(kHostsMemoryHistogram, EstimateHostsTableMemory(*hosts));
}

HostsFileParser::HostsFileParser(base::FilePath hosts_file_path) : hosts_file_path_(std::move(hosts_file_path)) {}

HostsFileParser::~HostsFileParser() = default;

bool HostsFileParser::ParseHostsFile(HostsTable* hosts) {
  *hosts = HostsTable();
  // The table has already been emptied, so each early return, success or failure, leaves no stale
  // entries behind.
  if (!base::PathExists(hosts_file_path_)) return true;
  const std::optional<int64_t> size = base::GetFileSize(hosts_file_path_);
  if (!size) return false;
  base::RecordHistogramSample(kHostsFileSizeHistogram, *size);
  if (*size > kMaxHostsFileSize) return false;
  std::string contents;
  if (!base::ReadFileToString(hosts_file_path_, &contents, static_cast<size_t>(kMaxHostsFileSize))) return false;
  ParseHosts(contents, hosts);
  return true;
}

}  // namespace net::dns
