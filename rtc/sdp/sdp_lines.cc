/*
 * Cuts an SDP message into lines, reads the attributes that session and sections share, and writes
 * codec lines. GetNextSdpLine walks the message; the attribute readers take one such line, split
 * it with SplitSdpFields, pick the value with GetAttributeValue and leave numbers and digests to
 * the shared format functions. A reader that fails returns through a Report function, and these
 * all lead to ReportSdpParseFailure, which logs with secrets replaced and hands the caller the
 * original text. The writers append to the caller's string and do nothing when it is null. No
 * state is kept between calls.
 */
#include "rtc/sdp/sdp_lines.h"

#include "base/logging.h"
#include "rtc/sdp/sdp_format.h"

namespace rtc {
namespace {

constexpr char kLineBreak[] = "\r\n";

// Failure texts; their lengths are part of the format's reports.
constexpr std::string_view kLogPrefix = "Failed to parse: \"";
// Each text is tied to its length at compile time, so rewording one to a different length stops
// the build until its number is changed too.
static_assert(kLogPrefix.size() == 18);
constexpr std::string_view kLogSeparator = "\". Reason: ";
static_assert(kLogSeparator.size() == 11);
constexpr std::string_view kExpectLine = "Expect line: ";
static_assert(kExpectLine.size() == 13);
constexpr std::string_view kExpectsAtLeast = "Expects at least ";
static_assert(kExpectsAtLeast.size() == 17);
constexpr std::string_view kExpects = "Expects ";
static_assert(kExpects.size() == 8);
constexpr std::string_view kFields = " fields.";
static_assert(kFields.size() == 8);
constexpr std::string_view kAttributeValueFailure = "Failed to get the value of attribute: ";
static_assert(kAttributeValueFailure.size() == 38);
constexpr std::string_view kInvalidValue = "Invalid value: ";
static_assert(kInvalidValue.size() == 15);
constexpr std::string_view kConnectionNoValue = "The connection line has no value.";
static_assert(kConnectionNoValue.size() == 33);
constexpr std::string_view kConnectionNetworkType =
    "Connection data must start with a network type, and the one network type is 'IN'.";
static_assert(kConnectionNetworkType.size() == 81);
constexpr std::string_view kConnectionNoAddress = "Connection data lacks an address.";
static_assert(kConnectionNoAddress.size() == 33);
constexpr std::string_view kConnectionSlash =
    "Connection data: an address must not carry a TTL or a count after a slash.";
static_assert(kConnectionSlash.size() == 74);
constexpr std::string_view kConnectionFamily = "Connection data: the address type does not match the address's family";
static_assert(kConnectionFamily.size() == 69);
constexpr std::string_view kFingerprintInvalid = "The fingerprint of this attribute is invalid.";
static_assert(kFingerprintInvalid.size() == 45);
constexpr std::string_view kExtmapEncryptedTwice = "Both extmap URIs encrypted.";
static_assert(kExtmapEncryptedTwice.size() == 27);

// A line's secret field: the value of an ICE password, the key parameters of a crypto line.
// Answers [start, end) within the line, or npos when it carries none.
std::pair<size_t, size_t> FindSecret(std::string_view line) {
  // Both prefixes must stand at the start of the line, in lower case and with the colon. Any other
  // line counts as carrying no secret.
  constexpr std::string_view kIcePwd = "a=ice-pwd:";
  constexpr std::string_view kCrypto = "a=crypto:";
  // The password runs to the end of the line: "a=ice-pwd:abc" gives [10, 13). With nothing after
  // the colon the range is empty but still found.
  if (line.substr(0, kIcePwd.size()) == kIcePwd) return {kIcePwd.size(), line.size()};
  if (line.substr(0, kCrypto.size()) == kCrypto) {
    // tag, suite, key parameters, [session parameters]: the third field.
    size_t first = line.find(' ', kCrypto.size());
    // A crypto line that ends after its tag or its suite has no key field to hide.
    if (first == std::string_view::npos) return {std::string_view::npos, 0};
    size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return {std::string_view::npos, 0};
    size_t end = line.find(' ', second + 1);
    // "a=crypto:1 SUITE inline:K" has its second blank at 16, so the answer is [17, 25). Session
    // parameters after a third blank lie outside the range.
    return {second + 1, end == std::string_view::npos ? line.size() : end};
  }
  return {std::string_view::npos, 0};
}

}  // namespace

// Call it in a loop with `position` starting at 0 until it returns false. "v=0\r\ns=-\r\n" gives
// "v=0" and moves to 5, then "s=-" and moves to 10, which is the size, so the third call returns
// false with both outputs untouched. An empty line in between is still a line and returns true.
// The line is a view into the message.
bool GetNextSdpLine(std::string_view message, size_t* position, std::string_view* line) {
  if (*position >= message.size()) return false;
  size_t end = message.find('\n', *position);
  size_t next = end == std::string_view::npos ? message.size() : end + 1;
  if (end == std::string_view::npos) end = message.size();
  std::string_view text = message.substr(*position, end - *position);
  // The carriage return is removed only as part of a line break. After the last line feed, `end`
  // equals the message size and a trailing "\r" stays in the text.
  if (!text.empty() && text.back() == '\r' && end < message.size()) text.remove_suffix(1);
  *line = text;
  *position = next;
  return true;
}

// Empty fields are kept: "a  b" gives "a", "" and "b", and an empty value gives one empty field.
// The result therefore has at least one element, which callers that read the first one rely on.
// The fields are views into `value`, which must outlive them.
std::vector<std::string_view> SplitSdpFields(std::string_view value, char separator) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  while (true) {
    size_t end = value.find(separator, start);
    fields.push_back(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return fields;
    // After a trailing separator `start` equals the size; find then fails and substr yields the
    // final empty field.
    start = end + 1;
  }
}

std::string ExtractSdpLine(std::string_view message, size_t line_start) {
  // An offset past the end would make substr throw. Clamped, it yields an empty line, which is
  // what a report shows when a line was expected after the message's end.
  if (line_start > message.size()) line_start = message.size();
  size_t end = message.find('\n', line_start);
  std::string_view line = message.substr(line_start, end == std::string_view::npos ? std::string_view::npos
                                                                                  : end - line_start);
  if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

// Text before and after the secret stays, so for a crypto line the tag, the suite and any session
// parameters remain readable.
std::string HideSdpSecrets(std::string_view line) {
  auto [start, end] = FindSecret(line);
  if (start == std::string_view::npos) return std::string(line);
  return std::string(line.substr(0, start)) + kHiddenSdpValue + std::string(line.substr(end));
}

void ReportSdpParseFailure(std::string_view message, size_t line_start, std::string description,
                           SdpErrorReport* error) {
  // An owned copy, so that it can be moved into the report. FindSecret answers offsets, which hold
  // for this copy.
  std::string line = ExtractSdpLine(message, line_start);
  // A description that quotes the secret shows the mark too.
  std::string logged_description = description;
  auto [start, end] = FindSecret(line);
  // The length test matters for a line such as "a=ice-pwd:": an empty search text is found at
  // every position, and the loop would insert the mark without end.
  if (start != std::string_view::npos && end > start) {
    const std::string secret = line.substr(start, end - start);
    for (size_t at = logged_description.find(secret); at != std::string::npos;
         at = logged_description.find(secret, at + 1))
      logged_description.replace(at, secret.size(), kHiddenSdpValue);
  }
  // Has to run before the moves below, which empty `line`. The report receives the line and the
  // description without the mark, so whoever prints it must hide secrets itself.
  LOG(ERROR) << kLogPrefix << HideSdpSecrets(line) << kLogSeparator << logged_description;
  if (error) {
    error->line = std::move(line);
    error->description = std::move(description);
  }
}

// `position` is the offset in the message where the line was expected. Type 'v' and expected "0"
// give "Expect line: v=0".
bool ReportExpectedLine(std::string_view message, size_t position, char type, std::string_view expected,
                        SdpErrorReport* error) {
  std::string description(kExpectLine);
  description += type;
  description += '=';
  description += expected;
  ReportSdpParseFailure(message, position, std::move(description), error);
  return false;
}

// Like the other Report functions it returns false in every case, so a reader can report and leave
// in one return statement. A count of 2 reads "Expects at least 2 fields."
bool ReportMinimumFieldCount(std::string_view line, size_t count, SdpErrorReport* error) {
  ReportSdpParseFailure(line, 0, std::string(kExpectsAtLeast) + std::to_string(count) + std::string(kFields), error);
  return false;
}

bool ReportExactFieldCount(std::string_view line, size_t count, SdpErrorReport* error) {
  ReportSdpParseFailure(line, 0, std::string(kExpects) + std::to_string(count) + std::string(kFields), error);
  return false;
}

bool ReportAttributeValueFailure(std::string_view line, std::string_view attribute, SdpErrorReport* error) {
  ReportSdpParseFailure(line, 0, std::string(kAttributeValueFailure) + std::string(attribute), error);
  return false;
}

bool ReportInvalidValue(std::string_view line, std::string_view value, SdpErrorReport* error) {
  ReportSdpParseFailure(line, 0, std::string(kInvalidValue) + std::string(value) + ".", error);
  return false;
}

bool ReportLineFailure(std::string_view line, std::string description, SdpErrorReport* error) {
  ReportSdpParseFailure(line, 0, std::move(description), error);
  return false;
}

// Compares just the characters right before the first colon. In "a=fingerprint:sha-256" the colon
// is at 13 and the 11 letters start at 2; in "fingerprint:sha-256" they start at 0, so a field
// without its "a=" works as well. Further colons stay in the value.
bool GetAttributeValue(std::string_view line, std::string_view attribute, std::string* value,
                       SdpErrorReport* error) {
  size_t colon = line.find(':');
  // The comparison with the attribute's size guards the subtraction after it, which is unsigned
  // and would wrap for a name that is too short.
  if (colon == std::string_view::npos || colon < attribute.size() ||
      line.substr(colon - attribute.size(), attribute.size()) != attribute)
    return ReportAttributeValueFailure(line, attribute, error);
  *value = std::string(line.substr(colon + 1));
  return true;
}

// `text` is the piece to convert and `line` only what the report shows. The output is assigned
// after a successful read and otherwise keeps its value; the two unsigned overloads work the same
// way with their own ranges.
bool GetValueFromString(std::string_view line, std::string_view text, int32_t* value, SdpErrorReport* error) {
  std::optional<int32_t> number = ReadDecimalInt32(text);
  if (!number) return ReportInvalidValue(line, text, error);
  *value = *number;
  return true;
}

bool GetValueFromString(std::string_view line, std::string_view text, uint32_t* value, SdpErrorReport* error) {
  std::optional<uint32_t> number = ReadDecimalUint32(text);
  if (!number) return ReportInvalidValue(line, text, error);
  *value = *number;
  return true;
}

bool GetValueFromString(std::string_view line, std::string_view text, uint16_t* value, SdpErrorReport* error) {
  std::optional<uint16_t> number = ReadDecimalUint16(text);
  if (!number) return ReportInvalidValue(line, text, error);
  *value = *number;
  return true;
}

// Takes the value apart at its first two blanks into network type, address type and address. A
// second blank in a row makes the address type empty, which then fails for a literal address but
// passes for a host name.
bool ParseConnectionData(std::string_view line, EndpointAddress* address, SdpErrorReport* error) {
  size_t equals = line.find('=');
  if (equals == std::string_view::npos) return ReportLineFailure(line, std::string(kConnectionNoValue), error);
  std::string_view value = line.substr(equals + 1);
  size_t blank = value.find(' ');
  if (blank == std::string_view::npos || value.substr(0, blank) != "IN")
    return ReportLineFailure(line, std::string(kConnectionNetworkType), error);
  std::string_view rest = value.substr(blank + 1);
  blank = rest.find(' ');
  if (blank == std::string_view::npos) return ReportLineFailure(line, std::string(kConnectionNoAddress), error);
  std::string_view address_type = rest.substr(0, blank);
  std::string_view text = rest.substr(blank + 1);
  // Must come before the literal is tried: text with a slash that is no literal would otherwise be
  // stored as a host name.
  if (text.find('/') != std::string_view::npos) return ReportLineFailure(line, std::string(kConnectionSlash), error);
  // Filled aside and moved to the caller at the end, so either the ip or the host name is set and
  // nothing from an earlier line remains.
  EndpointAddress parsed;
  if (std::optional<net::IPAddress> ip = net::IPAddress::FromLiteral(text)) {
    // On a mismatch the caller's address is replaced by a default one, port included, before the
    // failure is reported. The failures above leave it as it was.
    if ((ip->IsIPv4() && address_type != "IP4") || (ip->IsIPv6() && address_type != "IP6")) {
      *address = EndpointAddress();
      return ReportLineFailure(line, std::string(kConnectionFamily), error);
    }
    parsed.ip = *ip;
  } else {
    parsed.host_name = std::string(text);
  }
  // The connection line carries no port, so the one the caller already holds is carried over.
  parsed.port = address->port;
  *address = std::move(parsed);
  return true;
}

bool ParseIceOptions(std::string_view line, std::vector<std::string>* options, SdpErrorReport* error) {
  std::string value;
  if (!GetAttributeValue(line, "ice-options", &value, error)) return false;
  // Doubled blanks produce empty fields, which are dropped here. Tokens are added to those already
  // in `options`, so several lines accumulate.
  for (std::string_view token : SplitSdpFields(value))
    if (!token.empty()) options->emplace_back(token);
  return true;
}

bool ParseFingerprintAttribute(std::string_view line, std::unique_ptr<CertificateFingerprint>* fingerprint,
                               SdpErrorReport* error) {
  // Cuts off "a="; the min keeps the offset within a line shorter than two characters.
  std::vector<std::string_view> fields = SplitSdpFields(line.substr(std::min<size_t>(2, line.size())));
  // Because empty fields count, a doubled blank between algorithm and digest makes three fields
  // and fails here.
  if (fields.size() != 2) return ReportExactFieldCount(line, 2, error);
  std::string algorithm;
  if (!GetAttributeValue(fields[0], "fingerprint", &algorithm, error)) return false;
  // The algorithm is passed on in the case it was written in, since the format function accepts
  // any.
  std::unique_ptr<CertificateFingerprint> parsed = MakeCertificateFingerprint(algorithm, fields[1]);
  if (!parsed) return ReportLineFailure(line, std::string(kFingerprintInvalid), error);
  *fingerprint = std::move(parsed);
  return true;
}

// "a=extmap:3/sendonly <uri>" gives the id 3 and the URI. The direction after the slash and any
// fields after the URI are read past without being stored, and `extension` is assigned only when
// all checks have passed.
bool ParseExtmapAttribute(std::string_view line, HeaderExtensionEntry* extension, SdpErrorReport* error) {
  std::vector<std::string_view> fields = SplitSdpFields(line.substr(std::min<size_t>(2, line.size())));
  if (fields.size() < 2) return ReportMinimumFieldCount(line, 2, error);
  std::string id_and_direction;
  if (!GetAttributeValue(fields[0], "extmap", &id_and_direction, error)) return false;
  std::vector<std::string_view> parts = SplitSdpFields(id_and_direction, '/');
  int32_t id = 0;
  if (!GetValueFromString(line, parts[0], &id, error)) return false;
  std::string_view uri = fields[1];
  bool encrypt = false;
  // The encryption URI only announces another one: the real extension URI is the next field, so
  // three fields are needed, and a second encryption URI in that place is refused.
  if (uri == kEncryptedHeaderExtensionUri) {
    if (fields.size() < 3) return ReportMinimumFieldCount(line, 3, error);
    uri = fields[2];
    if (uri == kEncryptedHeaderExtensionUri) return ReportLineFailure(line, std::string(kExtmapEncryptedTwice), error);
    encrypt = true;
  }
  *extension = HeaderExtensionEntry{std::string(uri), id, encrypt};
  return true;
}

// The 64-bit parameter holds every int32_t and every uint32_t value without a change of sign.
void AddNumericAttributeLine(std::string_view attribute, int64_t value, std::string* out) {
  if (!out) return;
  *out += "a=";
  *out += attribute;
  *out += ':';
  *out += std::to_string(value);
  *out += kLineBreak;
}

// Map order makes the output the same for equal parameters, and the empty name sorts first. {"":
// "a=b", "x": "1", "ptime": "20"} gives "=a=b;x=1". A null `out` turns the call into a test
// whether anything would be written.
bool WriteFmtpParameters(const std::map<std::string, std::string>& parameters, std::string* out) {
  bool written = false;
  for (const auto& [name, value] : parameters) {
    if (!IsFmtpParameter(name)) continue;
    std::string piece;
    if (!name.empty())
      piece = name + "=" + value;
    else
      piece = value.find('=') != std::string::npos ? "=" + value : value;
    if (out) {
      if (written) *out += ';';
      *out += piece;
    }
    // Set only for parameters that pass the filter, so a skipped one in front causes no leading
    // semicolon.
    written = true;
  }
  return written;
}

void AddFmtpLine(const SectionCodec& codec, std::string* out) {
  if (!out) return;
  // Collected separately because the line must not be started unless a parameter follows the
  // payload type.
  std::string parameters;
  if (!WriteFmtpParameters(codec.parameters, &parameters)) return;
  *out += "a=" + std::string(kAttributeFmtp) + ":" + std::to_string(codec.payload_type) + " " + parameters + kLineBreak;
}

void AddPacketizationLine(const SectionCodec& codec, std::string* out) {
  // A codec without a packetization word gets no line.
  if (!out || !codec.packetization) return;
  *out += "a=" + std::string(kAttributePacketization) + ":" + std::to_string(codec.payload_type) + " " +
          *codec.packetization + kLineBreak;
}

void AddRtcpFeedbackLines(const SectionCodec& codec, std::string* out) {
  if (!out) return;
  for (const FeedbackParam& feedback : codec.feedback_params) {
    *out += "a=" + std::string(kAttributeRtcpFeedback) + ":" + std::to_string(codec.payload_type) + " " + feedback.id;
    // Feedback with an empty parameter ends after its id, without a trailing blank.
    if (!feedback.param.empty()) *out += " " + feedback.param;
    *out += kLineBreak;
  }
}

// An absent parameter and one that is no number in range look the same to the caller: false, no
// report, and `value` as it was.
bool GetCodecIntParameter(std::string_view name, const std::map<std::string, std::string>& parameters,
                          int32_t* value) {
  auto it = parameters.find(std::string(name));
  if (it == parameters.end()) return false;
  std::optional<int32_t> number = ReadDecimalInt32(it->second);
  if (!number) return false;
  *value = *number;
  return true;
}

}  // namespace rtc
