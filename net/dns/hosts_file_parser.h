// The system's hosts file: each line maps an IP address to host names, answered before any DNS
// traffic. One address is kept per (name, family): the first one given.
#ifndef BRONTILE_NET_DNS_HOSTS_FILE_PARSER_H_
#define BRONTILE_NET_DNS_HOSTS_FILE_PARSER_H_

#include <cstdint>
#include <string_view>

#include "base/files/file_path.h"
#include "net/dns/resolver_config.h"

namespace net::dns {

enum ParseHostsCommaMode : int32_t {
  // A comma is an ordinary character of a token (the hosts file).
  kParseHostsCommaIsToken = 0,
  // A comma separates tokens like white space.
  kParseHostsCommaIsWhitespace = 1,
};

// Files larger than this are refused unread.
inline constexpr int64_t kMaxHostsFileSize = 32 * 1024 * 1024;

inline constexpr char kHostsFileSizeHistogram[] = "Net.DNS.Hosts.FileSize";
inline constexpr char kHostsEntryCountHistogram[] = "Net.DNS.Hosts.EntryCount";
inline constexpr char kHostsMemoryHistogram[] = "Net.DNS.Hosts.MemoryEstimate";

// Adds the entries of `text` to `hosts`. Lines whose address does not parse are skipped; names that
// do not canonicalise to a compliant host name are dropped one by one.
void ParseHostsText(std::string_view text, HostsTable* hosts, ParseHostsCommaMode comma_mode);
// ParseHostsText in comma mode 0, then the entry count and memory histograms.
void ParseHosts(std::string_view text, HostsTable* hosts);
// 72 bytes per entry, 8 per bucket, and the heap memory of every name and address.
int64_t EstimateHostsTableMemory(const HostsTable& hosts);

// Whether a canonical host name is fit for lookups: dot-separated labels of at most 63 bytes, each
// starting with a letter or digit and holding only letters, digits, hyphens and underscores; the last
// label does not start with a digit; at most 253 bytes (one trailing dot allowed).
bool IsCanonicalizedHostCompliant(std::string_view host);

class HostsFileParser {
 public:
  explicit HostsFileParser(base::FilePath hosts_file_path);
  HostsFileParser(const HostsFileParser&) = delete;
  HostsFileParser& operator=(const HostsFileParser&) = delete;
  virtual ~HostsFileParser();

  // Replaces `hosts` with the file's entries. An absent file is an empty table (true); a size that
  // cannot be read, a file over kMaxHostsFileSize or a failed read give false.
  virtual bool ParseHostsFile(HostsTable* hosts);

  const base::FilePath& path() const { return hosts_file_path_; }

 private:
  const base::FilePath hosts_file_path_;
};

}  // namespace net::dns

#endif  // BRONTILE_NET_DNS_HOSTS_FILE_PARSER_H_
