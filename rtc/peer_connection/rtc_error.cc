/*
 * Gives error records their text form, for streams and for the log line written as a failure is
 * made.
 */
#include "rtc/peer_connection/rtc_error.h"

namespace rtc {

std::string_view RtcErrorTypeName(RtcErrorType type) {
  switch (type) {
    case RtcErrorType::kOk: return "NONE";
    case RtcErrorType::kOperationNotSupported: return "UNSUPPORTED_OPERATION";
    case RtcErrorType::kParameterNotSupported: return "UNSUPPORTED_PARAMETER";
    case RtcErrorType::kBadArgument: return "INVALID_PARAMETER";
    case RtcErrorType::kValueOutOfRange: return "INVALID_RANGE";
    case RtcErrorType::kMalformedText: return "SYNTAX_ERROR";
    case RtcErrorType::kWrongState: return "INVALID_STATE";
    case RtcErrorType::kForbiddenChange: return "INVALID_MODIFICATION";
    case RtcErrorType::kInternalFailure: return "INTERNAL_ERROR";
    case RtcErrorType::kOperationErrorWithData: return "OPERATION_ERROR_WITH_DATA";
  }
  // Reached by a value with no enumerator, such as 8 or 9, which the numbering skips between 7 and
  // 10.
  return "UNKNOWN_ERROR";
}

std::ostream& operator<<(std::ostream& out, const RtcErrorRecord& error) {
  out << RtcErrorTypeName(error.type());
  // Without a message the separator is left out too: "INVALID_STATE: closed" against plain
  // "INVALID_STATE".
  if (!error.message().empty()) out << ": " << error.message();
  return out;
}

RtcErrorRecord MakeRtcError(RtcErrorType type, std::string message) {
  // Logged before the return, which moves the message away.
  LOG(ERROR) << message << " (" << RtcErrorTypeName(type) << ")";
  return RtcErrorRecord(type, std::move(message));
}

}  // namespace rtc
