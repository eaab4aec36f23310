/*
 * Finds the listed name nearest to a given text by edit distance, and writes it as a hint before
 * the full list.
 */
#include "shader_compiler/core/suggestion.h"

#include <algorithm>
#include <cstdint>

namespace shc {

size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // One row serves for the whole table: `row[j]` still holds the previous row's value, and
    // `diagonal` keeps the one just overwritten.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

void AppendSuggestion(StringStream& out, std::string_view got, const std::vector<std::string_view>& names) {
  if (!got.empty() && got.size() <= 64) {
    std::string_view best;
    size_t best_distance = SIZE_MAX;
    for (std::string_view name : names) {
      const size_t d = EditDistance(got, name);
      if (d < best_distance) {
        best_distance = d;
        best = name;
      }
    }
    // Up to 8 bytes allow two edits, 12 bytes allow four. With no names the distance stays
    // SIZE_MAX and nothing is suggested.
    if (best_distance <= std::max<size_t>(2, got.size() / 3)) out << "Did you mean '" << best << "'?\n";
  }
  out << "Possible values: ";
  for (size_t i = 0; i < names.size(); ++i) out << (i == 0 ? "" : ", ") << "'" << names[i] << "'";
}

}  // namespace shc
