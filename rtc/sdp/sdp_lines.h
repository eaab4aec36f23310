// The pieces every SDP parse step and the writer share: how a failure is reported (once, with the
// failing line), the value and decimal readers, the attribute readers of both the session part and
// the sections (connection data, ice-options, fingerprint, extmap), and the writer's small line
// builders (numeric attributes, fmtp, packetization, rtcp-fb).
//
// Parse steps answer bool: a failing step reports through one of the failure builders and its
// callers return false at once. The log line of a failure never shows an SRTP key (a=crypto) or an
// ICE password (a=ice-pwd); the error report handed to the caller keeps the line as it was.
#ifndef BRONTILE_RTC_SDP_SDP_LINES_H_
#define BRONTILE_RTC_SDP_SDP_LINES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/sdp/session_description.h"

namespace rtc {

// The next line of `message` at `*position` (without its line feed, and without a carriage return
// directly before it); false at the end. `*position` moves past the line.
bool GetNextSdpLine(std::string_view message, size_t* position, std::string_view* line);
// The fields of a value split at every blank (two blanks in a row give an empty field).
std::vector<std::string_view> SplitSdpFields(std::string_view value, char separator = ' ');

// The line at `line_start` of `message` (up to its line feed, a carriage return before it dropped),
// as it is written in logs: a crypto line's key parameters and an ICE password hidden.
std::string ExtractSdpLine(std::string_view message, size_t line_start);
std::string HideSdpSecrets(std::string_view line);
inline constexpr char kHiddenSdpValue[] = "<hidden>";

// Logs the failing line with the description and, when `error` is given, stores both in it.
void ReportSdpParseFailure(std::string_view message, size_t line_start, std::string description,
                           SdpErrorReport* error);
// The failure builders. Each reports and answers false.
bool ReportExpectedLine(std::string_view message, size_t position, char type, std::string_view expected,
                        SdpErrorReport* error);
bool ReportMinimumFieldCount(std::string_view line, size_t count, SdpErrorReport* error);
bool ReportExactFieldCount(std::string_view line, size_t count, SdpErrorReport* error);
bool ReportAttributeValueFailure(std::string_view line, std::string_view attribute, SdpErrorReport* error);
bool ReportInvalidValue(std::string_view line, std::string_view value, SdpErrorReport* error);
bool ReportLineFailure(std::string_view line, std::string description, SdpErrorReport* error);

// The value after the first colon of `line`, when the text before it ends with `attribute`.
bool GetAttributeValue(std::string_view line, std::string_view attribute, std::string* value,
                       SdpErrorReport* error);
// Decimal values of a line's field; the output is left as it was on failure.
bool GetValueFromString(std::string_view line, std::string_view text, int32_t* value, SdpErrorReport* error);
bool GetValueFromString(std::string_view line, std::string_view text, uint32_t* value, SdpErrorReport* error);
bool GetValueFromString(std::string_view line, std::string_view text, uint16_t* value, SdpErrorReport* error);

// c=IN IP4|IP6 <address>: a literal address of the named family, or a host name with either.
bool ParseConnectionData(std::string_view line, EndpointAddress* address, SdpErrorReport* error);
bool ParseIceOptions(std::string_view line, std::vector<std::string>* options, SdpErrorReport* error);
bool ParseFingerprintAttribute(std::string_view line, std::unique_ptr<CertificateFingerprint>* fingerprint,
                               SdpErrorReport* error);
bool ParseExtmapAttribute(std::string_view line, HeaderExtensionEntry* extension, SdpErrorReport* error);

// Writer line builders; each appends complete CR-LF lines to `out` (nothing when it is null).
void AddNumericAttributeLine(std::string_view attribute, int64_t value, std::string* out);
// The codec's fmtp parameters, in map order, joined by ";" (a parameter without a name is written
// as its value, or as =value when the value holds an equals sign); whether anything was written.
bool WriteFmtpParameters(const std::map<std::string, std::string>& parameters, std::string* out);
void AddFmtpLine(const SectionCodec& codec, std::string* out);
void AddPacketizationLine(const SectionCodec& codec, std::string* out);
void AddRtcpFeedbackLines(const SectionCodec& codec, std::string* out);
bool GetCodecIntParameter(std::string_view name, const std::map<std::string, std::string>& parameters,
                          int32_t* value);

}  // namespace rtc

#endif  // BRONTILE_RTC_SDP_SDP_LINES_H_
