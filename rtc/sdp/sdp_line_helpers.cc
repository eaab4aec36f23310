/*
 * Reads single SDP lines into values and appends values to a string as lines again. A line reader
 * splits its line, takes the attribute's value with GetAttributeValue and converts numbers through
 * the decimal converters. On a bad line it returns the result of a failure builder, and the
 * builders all end in ReportSdpParseFailure, which logs the line and fills the caller's report.
 * The writer builders only append, so the order of calls is the order of the output. The one piece
 * of state that outlasts a call is a step counter kept per thread.
 */
#include "rtc/sdp/sdp_line_helpers.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "absl/strings/str_cat.h"
#include "base/strings/string_util.h"
#include "base/logging.h"
#include "rtc/sdp/sdp_constants.h"

namespace rtc {
namespace {

// The result is a view into `message`, so it must not outlive it. The start is clamped because
// substr throws for an offset past the end; an offset at or beyond the end therefore yields an
// empty line.
std::string_view FailingLine(std::string_view message, size_t line_start) {
  if (line_start > message.size()) line_start = message.size();
  std::string_view line = message.substr(line_start);
  size_t end = line.find('\n');
  // Without a line feed the rest of the message is the line, and a trailing carriage return stays
  // in it: "a=x\r\n" gives "a=x", but an unterminated "a=x\r" keeps its last character.
  if (end == std::string_view::npos) return line;
  line = line.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Accepts digits alone, so empty text, a sign or a blank fails before conversion. `value` is
// written only after the whole text has converted. Leading zeros are fine: "007" reads as 7.
template <typename T>
bool ParseUnsigned(std::string_view text, T* value) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  T parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // from_chars reports a number too large for T as an error instead of wrapping it: "65536" fails
  // for uint16_t and converts for uint32_t.
  if (error != std::errc() || end != text.data() + text.size()) return false;
  *value = parsed;
  return true;
}

// `line` serves only the failure report; the number itself comes from `text`, which the
// description quotes.
template <typename T>
bool ReadUnsigned(std::string_view line, std::string_view text, T* value, SdpErrorReport* error) {
  if (ParseUnsigned(text, value)) return true;
  return ParseFailedInvalidValue(line, text, error);
}

// Shared by the writers and by the redaction in SdpLineForLog, so both spell a line start alike.
// The colon is part of it, which keeps a longer attribute name from matching as a prefix.
std::string AttributeLineStart(std::string_view attribute) { return absl::StrCat("a=", base::AbslView(attribute), ":"); }

// One counter per thread, so counting needs no lock and steps made on another thread do not show.
// Nothing here sets it back to zero; measure a piece of work by the difference between two
// readings.
thread_local uint64_t lookup_steps = 0;

}  // namespace

uint64_t SdpLookupSteps() { return lookup_steps; }
void CountSdpLookupSteps(uint64_t steps) { lookup_steps += steps; }

// Only lines that begin exactly with one of the two prefixes are shortened; others are copied
// whole. "a=crypto:1 SUITE inline:K" is shown as "a=crypto:1 SUITE [redacted]". A crypto line with
// fewer than three fields has no mark added.
std::string SdpLineForLog(std::string_view line) {
  const std::string crypto = AttributeLineStart(kAttributeCrypto);
  const std::string ice_pwd = AttributeLineStart(kAttributeIcePwd);
  if (line.substr(0, crypto.size()) == crypto) {
    // Tag and suite stay; the key and session parameters go.
    std::vector<std::string_view> fields = base::SplitStringView(line, ' ', 3);
    std::string shown(fields[0]);
    if (fields.size() > 1) absl::StrAppend(&shown, " ", base::AbslView(fields[1]));
    if (fields.size() > 2) absl::StrAppend(&shown, " ", base::AbslView(kRedactedMark));
    return shown;
  }
  if (line.substr(0, ice_pwd.size()) == ice_pwd) return absl::StrCat(ice_pwd, base::AbslView(kRedactedMark));
  return std::string(line);
}

// The log gets the line through SdpLineForLog, while `error` gets it unredacted, so code that
// prints the report must do its own hiding. The description is moved only after the log statement
// has read it.
void ReportSdpParseFailure(std::string_view message, size_t line_start, std::string description,
                           SdpErrorReport* error) {
  std::string_view line = FailingLine(message, line_start);
  LOG(ERROR) << kParseFailureLogPrefix << SdpLineForLog(line) << kParseFailureLogSeparator << description;
  if (error) {
    // Copied because `line` is a view into the message, which the report may outlive.
    error->line = std::string(line);
    error->description = std::move(description);
  }
}

// The constant false lets a parse step report and leave in one statement: return ParseFailed(...).
bool ParseFailed(std::string_view message, size_t line_start, std::string description, SdpErrorReport* error) {
  ReportSdpParseFailure(message, line_start, std::move(description), error);
  return false;
}

// Treats the single line as a message of its own, with the failing line at offset 0.
bool ParseFailed(std::string_view line, std::string description, SdpErrorReport* error) {
  return ParseFailed(line, 0, std::move(description), error);
}

bool ParseFailedExpectLine(std::string_view message, size_t line_start, char line_type,
                           std::string_view expected_value, SdpErrorReport* error) {
  // StrCat does not take a single char, so the type letter is turned into a one-character string
  // first. Type 'v' with expected value "0" gives "Expect line: v=0".
  return ParseFailed(message, line_start, absl::StrCat(base::AbslView(kExpectLineText), std::string(1, line_type), "=", base::AbslView(expected_value)),
                     error);
}

bool ParseFailedExpectMinFieldNum(std::string_view line, int expected, SdpErrorReport* error) {
  return ParseFailed(line, absl::StrCat(base::AbslView(kExpectAtLeastText), expected, base::AbslView(kFieldsText)), error);
}

bool ParseFailedExpectFieldNum(std::string_view line, int expected, SdpErrorReport* error) {
  return ParseFailed(line, absl::StrCat(base::AbslView(kExpectsText), expected, base::AbslView(kFieldsText)), error);
}

bool ParseFailedGetValue(std::string_view line, std::string_view attribute, SdpErrorReport* error) {
  return ParseFailed(line, absl::StrCat(base::AbslView(kGetValueFailedText), base::AbslView(attribute)), error);
}

bool ParseFailedInvalidValue(std::string_view line, std::string_view value, SdpErrorReport* error) {
  return ParseFailed(line, absl::StrCat(base::AbslView(kInvalidValueText), base::AbslView(value), "."), error);
}

// Only the end of the name is compared, so the same call works on a full line, "a=setup:active",
// and on a field whose "a=" was cut off, "setup:active". The split is at the first colon: later
// colons belong to the value, and the value may be empty.
bool GetAttributeValue(std::string_view line, std::string_view attribute, std::string* value,
                       SdpErrorReport* error) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return ParseFailedGetValue(line, attribute, error);
  std::string_view name = line.substr(0, colon);
  // The size test has to come first: with a name shorter than the attribute the unsigned
  // subtraction would wrap and substr would throw.
  if (name.size() < attribute.size() || name.substr(name.size() - attribute.size()) != attribute) {
    return ParseFailedGetValue(line, attribute, error);
  }
  *value = std::string(line.substr(colon + 1));
  return true;
}

// The minus is skipped only for the digit check. The conversion runs over the full text, sign
// included, which is what lets "-2147483648" fit although its digits alone would not. "-", "+5"
// and "2147483648" fail.
bool ParseDecimalInt32(std::string_view text, int32_t* value) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  int32_t parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  *value = parsed;
  return true;
}

bool GetValueFromString(std::string_view line, std::string_view text, int32_t* value, SdpErrorReport* error) {
  if (ParseDecimalInt32(text, value)) return true;
  return ParseFailedInvalidValue(line, text, error);
}

bool GetValueFromString(std::string_view line, std::string_view text, uint32_t* value, SdpErrorReport* error) {
  return ReadUnsigned(line, text, value, error);
}

// The pointer type selects the range: "70000" is an invalid value here but reads through the
// uint32_t overload.
bool GetValueFromString(std::string_view line, std::string_view text, uint16_t* value, SdpErrorReport* error) {
  return ReadUnsigned(line, text, value, error);
}

// Cuts the value at its first two blanks: "c=IN IP4 <host>" becomes the network type "IN", the
// address type "IP4" and the host, which is all the text that remains. Only `ip` and `hostname`
// are assigned, so other members of the address keep what they held.
bool ParseConnectionData(std::string_view line, EndpointAddress* address, SdpErrorReport* error) {
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return ParseFailed(line, std::string(kConnectionMalformedText), error);
  std::string_view value = line.substr(equals + 1);
  size_t blank = value.find(' ');
  if (blank == std::string_view::npos || value.substr(0, blank) != "IN") {
    return ParseFailed(line, std::string(kConnectionNetworkTypeText), error);
  }
  std::string_view rest = value.substr(blank + 1);
  blank = rest.find(' ');
  if (blank == std::string_view::npos) return ParseFailed(line, std::string(kConnectionMalformedText), error);
  std::string_view address_type = rest.substr(0, blank);
  std::string_view host = rest.substr(blank + 1);
  // Checked before the literal is tried, since text that is no literal is taken as a host name and
  // would carry the slash along.
  if (host.find('/') != std::string_view::npos) return ParseFailed(line, std::string(kConnectionSlashText), error);
  if (std::optional<net::IPAddress> ip = net::IPAddress::FromLiteral(host)) {
    if ((ip->IsIPv4() && address_type != "IP4") || (ip->IsIPv6() && address_type != "IP6")) {
      // This failure empties both members before it reports; the earlier ones return with the
      // address untouched.
      address->ip = net::IPAddress();
      address->hostname.clear();
      return ParseFailed(line, std::string(kConnectionAddressTypeText), error);
    }
    // One of the two members is filled and the other reset, so a value from an earlier line cannot
    // linger beside the new one.
    address->ip = *ip;
    address->hostname.clear();
  } else {
    address->ip = net::IPAddress();
    address->hostname = std::string(host);
  }
  return true;
}

// Tokens are appended to what `options` already holds, so reading two lines into the same vector
// collects both.
bool ParseIceOptions(std::string_view line, std::vector<std::string>* options, SdpErrorReport* error) {
  std::string value;
  if (!GetAttributeValue(line, kAttributeIceOptions, &value, error)) return false;
  for (std::string_view token : base::SplitStringView(value, ' ')) options->push_back(std::string(token));
  return true;
}

bool ParseFingerprintAttribute(std::string_view line, std::unique_ptr<CertificateFingerprint>* fingerprint,
                               SdpErrorReport* error) {
  // Drops the leading "a="; the min keeps substr within a line shorter than two characters. The
  // first field is then "fingerprint:<algorithm>" and the second the hex text.
  std::vector<std::string_view> fields = base::SplitStringView(line.substr(std::min<size_t>(2, line.size())), ' ');
  if (fields.size() != 2) return ParseFailedExpectFieldNum(line, 2, error);
  std::string algorithm;
  if (!GetAttributeValue(fields[0], kAttributeFingerprint, &algorithm, error)) return false;
  // The algorithm name is lower-cased before it is looked up. The lambda takes unsigned char
  // because tolower is undefined for negative values.
  std::transform(algorithm.begin(), algorithm.end(), algorithm.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::optional<CertificateFingerprint> built = CertificateFingerprint::FromRfc8122(algorithm, fields[1]);
  if (!built) return ParseFailed(line, std::string(kFingerprintFailedText), error);
  *fingerprint = std::make_unique<CertificateFingerprint>(std::move(*built));
  return true;
}

// For "a=extmap:3/sendonly <uri>" the first field yields "3/sendonly", of which only the id 3 is
// kept; the direction is dropped, as is anything after the URI. `extmap` is assigned only once
// every check has passed.
bool ParseExtmapAttribute(std::string_view line, HeaderExtensionEntry* extmap, SdpErrorReport* error) {
  std::vector<std::string_view> fields = base::SplitStringView(line.substr(std::min<size_t>(2, line.size())), ' ');
  if (fields.size() < 2) return ParseFailedExpectMinFieldNum(line, 2, error);
  std::string value;
  if (!GetAttributeValue(fields[0], kAttributeExtmap, &value, error)) return false;
  std::vector<std::string_view> id_and_direction = base::SplitStringView(value, '/');
  int32_t id = 0;
  if (!GetValueFromString(line, id_and_direction[0], &id, error)) return false;
  std::string_view uri = fields[1];
  bool encrypt = false;
  // The encryption URI is a wrapper: the extension's own URI follows as the third field, and the
  // entry stores that one with the flag set.
  if (uri == kExtmapEncryptionUri) {
    if (fields.size() < 3) return ParseFailedExpectMinFieldNum(line, 3, error);
    uri = fields[2];
    if (uri == kExtmapEncryptionUri) return ParseFailed(line, std::string(kRecursiveEncryptionText), error);
    encrypt = true;
  }
  *extmap = {std::string(uri), id, encrypt};
  return true;
}

// The words are compared as written, so "Active" fails. The role is unchanged on failure.
bool ParseSetupAttribute(std::string_view line, ConnectionRole* role, SdpErrorReport* error) {
  std::string value;
  if (!GetAttributeValue(line, kAttributeSetup, &value, error)) return false;
  if (value == "active") *role = ConnectionRole::kActive;
  else if (value == "passive") *role = ConnectionRole::kPassive;
  else if (value == "actpass") *role = ConnectionRole::kActpass;
  else if (value == "holdconn") *role = ConnectionRole::kHoldconn;
  else return ParseFailedInvalidValue(line, value, error);
  return true;
}

void AddNumericAttributeLine(std::string_view attribute, int32_t value, std::string* out) {
  if (!out) return;
  absl::StrAppend(out, AttributeLineStart(attribute), value, kSdpLineBreak);
}

// `written` is both the result and the separator test. It is set only after a parameter passes the
// filter, so a skipped ptime leaves no stray semicolon. With a null `out` the call just tells
// whether there would be anything to write.
bool WriteFmtpParameters(const std::map<std::string, std::string>& params, std::string* out) {
  bool written = false;
  for (const auto& [name, value] : params) {
    if (!IsFmtpParameter(name)) continue;
    if (out) {
      if (written) *out += ";";
      // A parameter without a name (such as a redundancy list) is written as its value alone;
      // "=" keeps a value that holds an equals sign from reading back as a name.
      if (!name.empty()) {
        absl::StrAppend(out, name, "=", value);
      } else if (value.find('=') != std::string::npos) {
        absl::StrAppend(out, "=", value);
      } else {
        *out += value;
      }
    }
    written = true;
  }
  return written;
}

void AddFmtpLine(const SectionCodec& codec, std::string* out) {
  if (!out) return;
  // The parameters go to a string of their own first, so a codec with none gets no line at all
  // instead of a bare "a=fmtp:96 ".
  std::string params;
  if (!WriteFmtpParameters(codec.params, &params)) return;
  absl::StrAppend(out, AttributeLineStart(kAttributeFmtp), codec.payload_type, " ", params, kSdpLineBreak);
}

void AddPacketizationLine(const SectionCodec& codec, std::string* out) {
  if (!out || !codec.packetization) return;
  absl::StrAppend(out, AttributeLineStart(kAttributePacketization), codec.payload_type, " ", *codec.packetization,
                  kSdpLineBreak);
}

void AddRtcpFbLines(const SectionCodec& codec, std::string* out) {
  if (!out) return;
  for (const FeedbackParam& feedback : codec.feedback_params) {
    absl::StrAppend(out, AttributeLineStart(kAttributeRtcpFb), codec.payload_type, " ", feedback.id);
    // Id "nack" with param "pli" gives "a=rtcp-fb:96 nack pli"; an empty param adds no trailing
    // blank.
    if (!feedback.param.empty()) absl::StrAppend(out, " ", feedback.param);
    *out += kSdpLineBreak;
  }
}

// False covers both an absent parameter and one that is no int32 number. Neither is reported, and
// `value` keeps its content, so a caller can preset a default.
bool GetCodecIntParameter(std::string_view name, const std::map<std::string, std::string>& params,
                          int32_t* value) {
  auto it = params.find(std::string(name));
  if (it == params.end()) return false;
  return ParseDecimalInt32(it->second, value);
}

}  // namespace rtc
