#include "runtime/common/scheme_switches.h"

#include "absl/strings/ascii.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/command_line.h"

namespace runtime {

void AppendDelimitedSwitchValues(std::string_view switch_name, std::vector<std::string>* list) {
  std::string value = base::CommandLine::ForCurrentProcess()->GetSwitchValue(switch_name);
  if (value.empty()) return;
  std::vector<std::string> parts;
  for (absl::string_view part : absl::StrSplit(value, absl::ByChar(kSwitchListSeparator))) {
    absl::string_view trimmed = absl::StripAsciiWhitespace(part);
    if (!trimmed.empty()) parts.emplace_back(trimmed);
  }
  list->reserve(list->size() + parts.size());
  for (std::string& part : parts) list->push_back(std::move(part));
}

}  // namespace runtime
