// Reading an enumerated feature parameter, with a report for a text that names no option.
#ifndef BRONTILE_BASE_ENUM_FEATURE_PARAM_H_
#define BRONTILE_BASE_ENUM_FEATURE_PARAM_H_

#include <string>

#include "base/feature_list.h"
#include "base/logging.h"

namespace base {

// The parameter's text mapped through its options in their order (the first option of a name
// wins). An empty text gives the default; a text that names no option gives the default after
// one report in the log naming the feature, the parameter, the text and the default.
template <typename E>
E GetEnumFeatureParam(const EnumFeatureParam<E>& param) {
  const std::string text = GetFieldTrialParamValueByFeature(*param.feature, param.name);
  if (text.empty()) return param.default_value;
  for (const EnumFeatureOption<E>& option : param.options)
    if (text == option.name) return option.value;
  LOG(WARNING) << "feature " << param.feature->name << " has an invalid value \"" << text
               << "\" for its parameter " << param.name << "; using "
               << static_cast<long long>(param.default_value);
  return param.default_value;
}

}  // namespace base

#endif  // BRONTILE_BASE_ENUM_FEATURE_PARAM_H_
