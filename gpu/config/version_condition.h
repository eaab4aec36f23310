// Version conditions of the GPU rule lists: a comparison of a version text (dot-separated numbers,
// or a month-day-year date) against one or two reference versions.
#ifndef BRONTILE_GPU_CONFIG_VERSION_CONDITION_H_
#define BRONTILE_GPU_CONFIG_VERSION_CONDITION_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gpu {

enum GpuVersionOperator : uint32_t {
  kVersionBetween = 0,  // both ends included
  kVersionEqual = 1,
  kVersionLess = 2,
  kVersionLessEqual = 3,
  kVersionGreater = 4,
  kVersionGreaterEqual = 5,
  kVersionAny = 6,      // always true
  kVersionUnknown = 7,  // never true; the condition is not in use
};

// Style 1 compares every component after the first digit by digit; any other style numerically.
inline constexpr uint32_t kVersionStyleDigits = 1;

// Schemas 1 and 2 rewrite a four-part driver version before it is compared.
enum GpuVersionSchema : uint32_t {
  kVersionSchemaPlain = 0,
  kVersionSchemaDropFirst = 1,  // a.b.c.d compares as b.c.d
  kVersionSchemaSplitBuild = 2,  // a.b.C.DDDD compares as two parts rebuilt from C and DDDD
};

struct GpuVersionCondition {
  uint32_t op = kVersionUnknown;
  uint32_t style = 0;
  uint32_t schema = kVersionSchemaPlain;
  std::string value;
  std::string value2;  // between only

  bool InUse() const { return op != kVersionUnknown; }
};

// Splits at `separator`, trimming white space around each piece; with '-' the last piece (the
// year) moves to the front. Pieces are kept up to the first one that is not an unsigned decimal
// number. False when nothing is kept or every kept piece is zero.
bool SplitVersionString(std::string_view text, char separator, std::vector<std::string>* components);
// -1, 0 or 1; only the components both have are compared, so 1.2 equals 1.2.5.
int CompareVersionComponents(const std::vector<std::string>& version,
                             const std::vector<std::string>& reference, uint32_t style);
bool GpuVersionConditionMatches(const GpuVersionCondition& condition, std::string_view version,
                                char separator);

}  // namespace gpu

#endif  // BRONTILE_GPU_CONFIG_VERSION_CONDITION_H_
