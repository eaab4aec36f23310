#include "media/encoding/encoder_feature_params.h"

#include <algorithm>

#include "base/logging.h"

namespace media {

const base::Feature kMediaEncoderTuningFeature{"MediaEncoderTuning", base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

int32_t ReadClamped(std::string_view name, int32_t min, int32_t default_value, int32_t max) {
  const int32_t value = base::GetFieldTrialParamByFeatureAsInt(kMediaEncoderTuningFeature, name, default_value);
  CHECK(max >= min) << "the range of " << name << " ends below its start";
  return std::clamp(value, min, max);
}

}  // namespace

void GetClampedIntFeatureParam(int32_t* out, std::string_view name, int32_t min, int32_t default_value, int32_t max) {
  *out = ReadClamped(name, min, default_value, max);
}

void GetClampedSizeFeatureParam(int64_t* out, std::string_view name, int32_t min, int32_t default_value,
                                int32_t max) {
  *out = static_cast<int64_t>(ReadClamped(name, min, default_value, max));
}

void GetClampedTimeFeatureParam(int64_t* out_us, std::string_view name, int64_t min_us, int64_t default_us,
                                int64_t max_us) {
  const auto ms = [](int64_t us) { return static_cast<int32_t>(us / 1000); };
  *out_us = int64_t{ReadClamped(name, ms(min_us), ms(default_us), ms(max_us))} * 1000;
}

void EncoderFailureReporter::ReportFixedFailure() {
  std::string text = kFixedFailureText;
  ReportFailure(kFixedFailureCategory, kFixedFailureCode, std::move(text));
}

}  // namespace media
