#include "rtc/peer_connection/rtc_error.h"

#include "base/logging.h"

namespace rtc {

std::string_view RtcErrorTypeName(RtcErrorType type) {
  switch (type) {
    case RtcErrorType::kOk:
      return "OK";
    case RtcErrorType::kOperationNotSupported:
      return "OPERATION_NOT_SUPPORTED";
    case RtcErrorType::kParameterNotSupported:
      return "PARAMETER_NOT_SUPPORTED";
    case RtcErrorType::kBadArgument:
      return "BAD_ARGUMENT";
    case RtcErrorType::kValueOutOfRange:
      return "VALUE_OUT_OF_RANGE";
    case RtcErrorType::kMalformedText:
      return "MALFORMED_TEXT";
    case RtcErrorType::kWrongState:
      return "WRONG_STATE";
    case RtcErrorType::kForbiddenChange:
      return "FORBIDDEN_CHANGE";
    case RtcErrorType::kInternalFailure:
      return "INTERNAL_FAILURE";
  }
  return "UNKNOWN_ERROR_TYPE";
}

void LogRtcError(RtcErrorType type, std::string_view message) {
  LOG(ERROR) << message << " (" << RtcErrorTypeName(type) << ")";
}

RtcErrorRecord MakeRtcError(RtcErrorType type, std::string message) {
  LogRtcError(type, message);
  return RtcErrorRecord(type, std::move(message));
}

}  // namespace rtc
