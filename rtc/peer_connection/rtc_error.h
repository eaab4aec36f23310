// The outcome of a real-time operation as a value: success, or one failure with its type and text.
// Producers log the failure once (LogRtcError) before they return it.
#ifndef BRONTILE_RTC_PEER_CONNECTION_RTC_ERROR_H_
#define BRONTILE_RTC_PEER_CONNECTION_RTC_ERROR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace rtc {

// The numbers are fixed: callers and logs use them.
enum class RtcErrorType : int32_t {
  kOk = 0,
  kOperationNotSupported = 1,
  kParameterNotSupported = 2,
  kBadArgument = 3,
  kValueOutOfRange = 4,
  kMalformedText = 5,
  kWrongState = 6,
  kForbiddenChange = 7,
  kInternalFailure = 10,
};

// A fixed name per type, for log lines; "unknown error type" for a number outside the table.
std::string_view RtcErrorTypeName(RtcErrorType type);

class RtcErrorRecord {
 public:
  // Success.
  RtcErrorRecord() = default;
  RtcErrorRecord(RtcErrorType type, std::string message) : type_(type), message_(std::move(message)) {}
  RtcErrorRecord(const RtcErrorRecord&) = default;
  RtcErrorRecord& operator=(const RtcErrorRecord&) = default;
  // The source keeps its type and detail but loses its message.
  RtcErrorRecord(RtcErrorRecord&& other) noexcept
      : type_(other.type_), message_(std::exchange(other.message_, std::string())), detail_(other.detail_) {}
  RtcErrorRecord& operator=(RtcErrorRecord&& other) noexcept {
    type_ = other.type_;
    message_ = std::exchange(other.message_, std::string());
    detail_ = other.detail_;
    return *this;
  }

  static RtcErrorRecord Ok() { return RtcErrorRecord(); }

  RtcErrorType type() const { return type_; }
  const std::string& message() const { return message_; }
  // Any type but 0 is a failure, also one outside the table.
  bool ok() const { return type_ == RtcErrorType::kOk; }

  // A finer classification and a protocol cause code, set together; 0 and none here.
  struct Detail {
    int32_t kind = 0;
    uint16_t cause_code = 0;
    bool has_cause = false;
  };
  const Detail& detail() const { return detail_; }
  void set_detail(const Detail& detail) { detail_ = detail; }

 private:
  RtcErrorType type_ = RtcErrorType::kOk;
  std::string message_;
  Detail detail_;
};

// Writes the failure's one log line: the text, a separator, the type's name, a closing mark.
void LogRtcError(RtcErrorType type, std::string_view message);
// Logs the failure and answers its record.
RtcErrorRecord MakeRtcError(RtcErrorType type, std::string message);

// A record plus, on success, the value the operation produced.
template <typename T>
class RtcValueOrError {
 public:
  RtcValueOrError(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: a success
  RtcValueOrError(RtcErrorRecord error) : error_(std::move(error)) {}          // NOLINT: a failure
  RtcValueOrError(RtcValueOrError&&) noexcept = default;
  RtcValueOrError& operator=(RtcValueOrError&&) noexcept = default;

  bool ok() const { return error_.ok() && value_ != nullptr; }
  bool has_value() const { return value_ != nullptr; }
  const RtcErrorRecord& error() const { return error_; }
  RtcErrorRecord MoveError() { return std::move(error_); }
  const T& value() const { return *value_; }
  T& value() { return *value_; }
  // Takes the value out; the record keeps none afterwards.
  T MoveValue() {
    T value = std::move(*value_);
    value_.reset();
    return value;
  }

 private:
  RtcErrorRecord error_;
  std::unique_ptr<T> value_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_RTC_ERROR_H_
