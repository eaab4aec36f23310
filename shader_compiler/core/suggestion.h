#ifndef SHADER_COMPILER_CORE_SUGGESTION_H_
#define SHADER_COMPILER_CORE_SUGGESTION_H_

#include <cstddef>
#include <string_view>
#include <vector>

#include "shader_compiler/core/string_stream.h"

namespace shc {

// Levenshtein distance between two texts (bytes).
size_t EditDistance(std::string_view a, std::string_view b);

// Appends "Did you mean 'x'?" and a line break for a name close to `got`, then "Possible values: "
// and the names, quoted, in the order given.
void AppendSuggestion(StringStream& out, std::string_view got, const std::vector<std::string_view>& names);

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_SUGGESTION_H_
