#include "gpu/config/version_condition.h"

#include <charconv>

#include "base/logging.h"
#include "base/strings/string_util.h"

namespace gpu {

namespace {

std::string_view Trim(std::string_view piece) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const size_t begin = piece.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return piece.substr(begin, piece.find_last_not_of(kSpace) - begin + 1);
}

bool ParseNumber(std::string_view text, uint64_t* value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
  return error == std::errc() && end == text.data() + text.size();
}

// The schema texts that stand in for the rebuilt first part of a split build number.
constexpr char kShortBuildPrefix[] = "00";
constexpr char kThreeDigitBuildPrefix[] = "0";

// a.b.C.DDDD -> (last character of C, then rebuilt by the length of DDDD).
void RewriteSplitBuild(std::vector<std::string>* v) {
  std::string a = (*v)[2];
  std::string b = (*v)[3];
  if (a.size() > 1) a = a.substr(a.size() - 1);
  if (b.size() <= 2) {
    a = kShortBuildPrefix;
  } else if (b.size() == 3) {
    a = std::string(kThreeDigitBuildPrefix) + b[0];
    b = b.substr(1);
  } else {
    a = b.substr(0, 2);
    b = b.substr(2);
  }
  *v = {a, b};
}

}  // namespace

bool SplitVersionString(std::string_view text, char separator, std::vector<std::string>* components) {
  std::vector<std::string> pieces;
  for (std::string_view piece : base::SplitStringView(text, separator)) pieces.emplace_back(Trim(piece));
  if (separator == '-' && !pieces.empty()) {
    std::string year = std::move(pieces.back());
    pieces.pop_back();
    pieces.insert(pieces.begin(), std::move(year));
  }
  components->clear();
  bool non_zero = false;
  for (std::string& piece : pieces) {
    uint64_t value = 0;
    if (!ParseNumber(piece, &value)) break;
    non_zero |= value != 0;
    components->push_back(std::move(piece));
  }
  return non_zero;
}

int CompareVersionComponents(const std::vector<std::string>& v, const std::vector<std::string>& r,
                             uint32_t style) {
  for (size_t i = 0; i < v.size() && i < r.size(); ++i) {
    if (style == kVersionStyleDigits && i > 0) {
      for (size_t k = 0; k < r[i].size(); ++k) {
        const char mine = k < v[i].size() ? v[i][k] : '0';
        if (mine != r[i][k]) return mine > r[i][k] ? 1 : -1;
      }
      continue;
    }
    uint64_t a = 0, b = 0;
    // Components come from SplitVersionString, so both parse; a reference written by hand that
    // does not parse compares as 0.
    ParseNumber(v[i], &a);
    ParseNumber(r[i], &b);
    if (a != b) return a > b ? 1 : -1;
  }
  return 0;
}

bool GpuVersionConditionMatches(const GpuVersionCondition& c, std::string_view text, char separator) {
  if (c.op == kVersionUnknown) return false;
  if (c.op == kVersionAny) return true;
  if (c.op > kVersionUnknown) {
    base::ReportNotReached();
    return false;
  }
  std::vector<std::string> version, first, second;
  if (!SplitVersionString(text, separator, &version)) return false;
  SplitVersionString(c.value, '.', &first);
  if (c.op == kVersionBetween) SplitVersionString(c.value2, '.', &second);

  if (c.schema == kVersionSchemaDropFirst) {
    if (version.size() != 4 || first.size() != 4) return false;
    if (c.op == kVersionBetween && second.size() != 4) return false;
    version.erase(version.begin());
    first.erase(first.begin());
    if (c.op == kVersionBetween) second.erase(second.begin());
  } else if (c.schema == kVersionSchemaSplitBuild) {
    if (version.size() != 4) return false;
    RewriteSplitBuild(&version);
  }

  const int against_first = CompareVersionComponents(version, first, c.style);
  switch (c.op) {
    case kVersionBetween:
      return against_first >= 0 && CompareVersionComponents(version, second, c.style) <= 0;
    case kVersionEqual:
      return against_first == 0;
    case kVersionLess:
      return against_first < 0;
    case kVersionLessEqual:
      return against_first <= 0;
    case kVersionGreater:
      return against_first > 0;
    case kVersionGreaterEqual:
      return against_first >= 0;
  }
  return false;
}

}  // namespace gpu
