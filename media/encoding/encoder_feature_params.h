// The encoder side's tuning: integer, time and size parameters of one feature, each read with a
// default and forced into its range (a range whose maximum lies below its minimum is a
// programming error and ends the process). Times are microseconds, read as whole milliseconds.
// Beside them the reporter of the one fixed set-up failure.
#ifndef BRONTILE_MEDIA_ENCODING_ENCODER_FEATURE_PARAMS_H_
#define BRONTILE_MEDIA_ENCODING_ENCODER_FEATURE_PARAMS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/feature_list.h"

namespace media {

// --enable-features=MediaEncoderTuning:name/value/...
extern const base::Feature kMediaEncoderTuningFeature;

void GetClampedIntFeatureParam(int32_t* out, std::string_view name, int32_t min, int32_t default_value, int32_t max);
void GetClampedTimeFeatureParam(int64_t* out_us, std::string_view name, int64_t min_us, int64_t default_us,
                                int64_t max_us);
void GetClampedSizeFeatureParam(int64_t* out, std::string_view name, int32_t min, int32_t default_value, int32_t max);

inline constexpr int32_t kFixedFailureCategory = 1;
inline constexpr int32_t kFixedFailureCode = 1000002;
// Sixty-two characters.
inline constexpr char kFixedFailureText[] = "The encoder could not be set up with the settings it was given";

// What an encoder reports its failures to.
class EncoderFailureReporter {
 public:
  virtual ~EncoderFailureReporter() = default;
  virtual void ReportFailure(int32_t category, int32_t code, std::string text) = 0;
  // The fixed failure: category 1, code 1000002.
  void ReportFixedFailure();
};

}  // namespace media

#endif  // BRONTILE_MEDIA_ENCODING_ENCODER_FEATURE_PARAMS_H_
