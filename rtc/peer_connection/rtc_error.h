// The outcome of every real-time operation that can fail: a record with an error type (0 for
// success) and a message, or the same record with the value the operation made. Failures are
// values, never exceptions; a producer logs one line before it returns one (MakeRtcError).
#ifndef BRONTILE_RTC_PEER_CONNECTION_RTC_ERROR_H_
#define BRONTILE_RTC_PEER_CONNECTION_RTC_ERROR_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "base/logging.h"

namespace rtc {

// Fixed numbers: callers and logs use them.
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
  kOperationErrorWithData = 11,  // the detail names what failed
};

// The detail kind of a kOperationErrorWithData record whose data channels failed.
inline constexpr int32_t kDataChannelFailureDetail = 1;

// One distinct name per value; "UNKNOWN_ERROR" for a number outside the table.
std::string_view RtcErrorTypeName(RtcErrorType type);

class RtcErrorRecord {
 public:
  RtcErrorRecord() = default;
  RtcErrorRecord(RtcErrorType type, std::string message) : type_(type), message_(std::move(message)) {}
  RtcErrorRecord(const RtcErrorRecord&) = default;
  RtcErrorRecord& operator=(const RtcErrorRecord&) = default;
  // Moves member by member; the source's message becomes empty.
  RtcErrorRecord(RtcErrorRecord&& other) noexcept
      : type_(other.type_), message_(std::exchange(other.message_, {})), detail_(other.detail_) {}
  RtcErrorRecord& operator=(RtcErrorRecord&& other) noexcept {
    type_ = other.type_;
    message_ = std::exchange(other.message_, {});
    detail_ = other.detail_;
    return *this;
  }

  static RtcErrorRecord Ok() { return {}; }

  // Any non-zero type is a failure, known or not.
  bool ok() const { return type_ == RtcErrorType::kOk; }
  RtcErrorType type() const { return type_; }
  const std::string& message() const { return message_; }

  // The detail kind and the optional protocol cause code travel as one word; zero unless the type
  // is kOperationErrorWithData.
  struct Detail {
    int32_t kind = 0;
    uint16_t cause_code = 0;
    bool cause_present = false;
    bool operator==(const Detail&) const = default;
  };
  const Detail& detail() const { return detail_; }
  void set_detail(const Detail& detail) { detail_ = detail; }

 private:
  RtcErrorType type_ = RtcErrorType::kOk;
  std::string message_;
  Detail detail_;
};

std::ostream& operator<<(std::ostream& out, const RtcErrorRecord& error);

// Writes the producers' error line ("message (TYPE_NAME)") and returns the record.
RtcErrorRecord MakeRtcError(RtcErrorType type, std::string message);

// A record plus, on success, the value made.
template <typename T>
class RtcValueOrError {
 public:
  RtcValueOrError(RtcErrorRecord error) : error_(std::move(error)) { CHECK(!error_.ok()); }
  RtcValueOrError(T value) : value_(std::make_unique<T>(std::move(value))) {}

  bool ok() const { return error_.ok(); }
  const RtcErrorRecord& error() const { return error_; }
  bool has_value() const { return value_ != nullptr; }
  const T& value() const {
    CHECK(value_);
    return *value_;
  }
  T MoveValue() {
    CHECK(value_);
    T moved = std::move(*value_);
    value_.reset();
    return moved;
  }

 private:
  RtcErrorRecord error_;
  std::unique_ptr<T> value_;
};

}  // namespace rtc

#endif  // BRONTILE_RTC_PEER_CONNECTION_RTC_ERROR_H_
