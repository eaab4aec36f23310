// What every SDP parse step shares: the one way a failure is reported (logged, and handed to the
// caller's error report), the failure builders, the value readers (attribute value, decimal
// numbers), the attribute readers of session and sections (connection data, ice-options,
// fingerprint, extmap), and the writer's small line builders. Parse steps return false right
// after reporting; nothing here changes the model on failure.
//
// Log lines never show SRTP keys of a=crypto lines or the ICE password of a=ice-pwd lines: they
// show a fixed mark in their place (SdpLineForLog). The error report keeps the line as it was.
#ifndef BRONTILE_RTC_SDP_SDP_LINE_HELPERS_H_
#define BRONTILE_RTC_SDP_SDP_LINE_HELPERS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/sdp/session_description.h"

namespace rtc {

inline constexpr std::string_view kSdpDelimiterSpace = " ";
inline constexpr char kSdpLineBreak[] = "\r\n";
inline constexpr std::string_view kRedactedMark = "[redacted]";

// Fixed texts of the failure descriptions and the log line.
inline constexpr std::string_view kParseFailureLogPrefix = "SDP parse failed: ";
inline constexpr std::string_view kParseFailureLogSeparator = ". Because: ";
inline constexpr std::string_view kExpectLineText = "Expect line: ";
inline constexpr std::string_view kExpectAtLeastText = "Expects at least ";
inline constexpr std::string_view kExpectsText = "Expects ";
inline constexpr std::string_view kFieldsText = " fields.";
inline constexpr std::string_view kGetValueFailedText = "Failed to get the value of attribute: ";
inline constexpr std::string_view kInvalidValueText = "Invalid value: ";
inline constexpr std::string_view kConnectionMalformedText = "Connection data line is malformed";
inline constexpr std::string_view kConnectionNetworkTypeText =
    "Failed to parse the connection data: the network type must be IN (for Internet)..";
inline constexpr std::string_view kConnectionSlashText =
    "Failed to parse the connection data: a TTL or address count is not allowed";
inline constexpr std::string_view kConnectionAddressTypeText =
    "Failed to parse the connection data: the address type does not match.";
inline constexpr std::string_view kFingerprintFailedText = "Failed to create a fingerprint from the text.";
inline constexpr std::string_view kRecursiveEncryptionText = "Recursive extmap encryption";
static_assert(kParseFailureLogPrefix.size() == 18 && kParseFailureLogSeparator.size() == 11);
static_assert(kExpectLineText.size() == 13 && kExpectAtLeastText.size() == 17 && kExpectsText.size() == 8);
static_assert(kFieldsText.size() == 8 && kGetValueFailedText.size() == 38 && kInvalidValueText.size() == 15);
static_assert(kConnectionMalformedText.size() == 33 && kConnectionNetworkTypeText.size() == 81);
static_assert(kConnectionSlashText.size() == 74 && kConnectionAddressTypeText.size() == 69);
static_assert(kFingerprintFailedText.size() == 45 && kRecursiveEncryptionText.size() == 27);

// Entries the lookups of parses and writes passed on this thread (a source by id or by track, a
// section's transport, a section by mid), and the stream ids copied to sources: what a test reads
// to see that the work stays linear in the lines.
uint64_t SdpLookupSteps();
void CountSdpLookupSteps(uint64_t steps = 1);

// The line as log lines may show it: an a=crypto line keeps its tag and suite, an a=ice-pwd line
// its name; the secret becomes the fixed mark.
std::string SdpLineForLog(std::string_view line);

// The failing line is the one starting at `line_start` of `message`, without its line feed (and a
// carriage return before it). It is logged with `description` and, when `error` is given, stored
// there with it.
void ReportSdpParseFailure(std::string_view message, size_t line_start, std::string description,
                           SdpErrorReport* error);
// The builders; each reports and returns false.
bool ParseFailed(std::string_view message, size_t line_start, std::string description, SdpErrorReport* error);
bool ParseFailed(std::string_view line, std::string description, SdpErrorReport* error);
bool ParseFailedExpectLine(std::string_view message, size_t line_start, char line_type,
                           std::string_view expected_value, SdpErrorReport* error);
bool ParseFailedExpectMinFieldNum(std::string_view line, int expected, SdpErrorReport* error);
bool ParseFailedExpectFieldNum(std::string_view line, int expected, SdpErrorReport* error);
bool ParseFailedGetValue(std::string_view line, std::string_view attribute, SdpErrorReport* error);
bool ParseFailedInvalidValue(std::string_view line, std::string_view value, SdpErrorReport* error);

// Everything after the first colon, when the text before it ends with `attribute`.
bool GetAttributeValue(std::string_view line, std::string_view attribute, std::string* value,
                       SdpErrorReport* error);
// ASCII digits only, one leading minus for the signed reader; the output is left alone on failure.
bool GetValueFromString(std::string_view line, std::string_view text, int32_t* value, SdpErrorReport* error);
bool GetValueFromString(std::string_view line, std::string_view text, uint32_t* value, SdpErrorReport* error);
bool GetValueFromString(std::string_view line, std::string_view text, uint16_t* value, SdpErrorReport* error);
// The program-wide decimal converter under the signed reader.
bool ParseDecimalInt32(std::string_view text, int32_t* value);

// c=IN IP4|IP6 <address>: the family must match a literal address; a host name passes with
// either type; no slash.
bool ParseConnectionData(std::string_view line, EndpointAddress* address, SdpErrorReport* error);
bool ParseIceOptions(std::string_view line, std::vector<std::string>* options, SdpErrorReport* error);
bool ParseFingerprintAttribute(std::string_view line, std::unique_ptr<CertificateFingerprint>* fingerprint,
                               SdpErrorReport* error);
bool ParseExtmapAttribute(std::string_view line, HeaderExtensionEntry* extmap, SdpErrorReport* error);
// a=setup with one of RFC 4145's words; another word is the invalid-value failure.
bool ParseSetupAttribute(std::string_view line, ConnectionRole* role, SdpErrorReport* error);

// Writer builders: complete lines, each ended by CR LF; nothing is written to a null output.
void AddNumericAttributeLine(std::string_view attribute, int32_t value, std::string* out);
// The fmtp parameters in map order, ptime and maxptime left out; false when nothing was written.
bool WriteFmtpParameters(const std::map<std::string, std::string>& params, std::string* out);
void AddFmtpLine(const SectionCodec& codec, std::string* out);
void AddPacketizationLine(const SectionCodec& codec, std::string* out);
void AddRtcpFbLines(const SectionCodec& codec, std::string* out);
bool GetCodecIntParameter(std::string_view name, const std::map<std::string, std::string>& params,
                          int32_t* value);

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_SDP_LINE_HELPERS_H_
