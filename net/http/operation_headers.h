// The names (and fixed values) of the request and response headers that the token operations,
// the attribution requests and the response write operations add, read and remove. Names compare
// without regard to ASCII case on the wire.
#ifndef BRONTILE_NET_HTTP_OPERATION_HEADERS_H_
#define BRONTILE_NET_HTTP_OPERATION_HEADERS_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// Request headers as a request on its way out holds them: names once each, in order of setting.
using RequestHeaderList = std::vector<std::pair<std::string, std::string>>;
// Sets `name` (replacing a value of any ASCII case of it) to `value`.
void SetRequestHeader(RequestHeaderList* headers, std::string_view name, std::string_view value);
// The value of `name` (ASCII case ignored); null when absent.
const std::string* FindRequestHeader(const RequestHeaderList& headers, std::string_view name);
void RemoveRequestHeader(RequestHeaderList* headers, std::string_view name);

struct HttpResponseHead;
// Removes every line of `name` (ASCII case ignored) from a response head.
void RemoveResponseHeader(HttpResponseHead* response, std::string_view name);

// Token issuance: the blinded request on the way out, the issuer's signed answer on the way back.
inline constexpr char kTokenIssuanceHeader[] = "Sec-Blind-Token-Issuing";
// Token redemption: the token being spent on the way out, the redemption record on the way back.
inline constexpr char kTokenRedemptionHeader[] = "Sec-Blind-Token-Redeems";
// The redemption record's lifetime in seconds, a decimal integer, from the issuer.
inline constexpr char kTokenRecordLifetimeHeader[] = "Sec-Blind-Token-Record-Life-Secs";
// Signing: the stored redemption records of the issuers a request names.
inline constexpr char kTokenSigningHeader[] = "Sec-Blind-Token-Proof";
// The member parameter of a signing header's member that holds the record body.
inline constexpr char kTokenSigningRecordParameter[] = "token-record-body";
// The protocol version of the exchange; a signing request sends the fixed value below.
inline constexpr char kTokenVersionHeader[] = "Sec-Blind-Token-Cryptographic-Revision";
inline constexpr char kTokenSigningVersionValue[] = "brontile-records-v1";

// Attribution: the registrations a request is eligible for and the platforms the browser supports.
inline constexpr char kAttributionEligibleHeader[] = "Attribution-Reporting-Eligible";
inline constexpr char kAttributionSupportHeader[] = "Attribution-Reporting-Support";
// Report verification of attribution triggers: blinded messages out, signed answers back.
inline constexpr char kReportVerificationHeader[] = "Sec-Attribution-Reporting-Verification-Tokens";

// Response write operations: the request header announcing eligibility (a structured true), and
// the response header listing the operations.
inline constexpr char kWriteEligibleHeader[] = "Sec-Response-Writes-Allowed";
inline constexpr char kWriteEligibleValue[] = "?1";
inline constexpr char kWriteOperationsHeader[] = "Response-Write-Operations";

}  // namespace net

#endif  // BRONTILE_NET_HTTP_OPERATION_HEADERS_H_
