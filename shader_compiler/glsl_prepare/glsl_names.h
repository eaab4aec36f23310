#ifndef SHADER_COMPILER_GLSL_PREPARE_GLSL_NAMES_H_
#define SHADER_COMPILER_GLSL_PREPARE_GLSL_NAMES_H_

// What both GLSL routes share about names and integer arithmetic.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shc {

// Words (keywords, reserved words, type and builtin-function names of GLSL ES 3.10 and GLSL 4.50)
// a GLSL program cannot use as its own names, sorted bytewise.
std::span<const std::string_view> GlslReservedWords();
bool IsReservedGlslWord(std::string_view name);

// Byte comparison over the shorter length, then the shorter first: -1, 0 or 1.
int CompareNameWithText(std::string_view name, std::string_view text);

// The lines of a helper function `name` giving WGSL's integer `/` (or `%` when `modulo`): x / 0 is
// x, x % 0 is 0, and the most negative value / -1 is itself (% -1 is 0), where GLSL leaves these
// undefined. `type` is "int", "uint", "ivecN" or "uvecN"; both operands have that type.
std::vector<std::string> IntDivisionHelperLines(std::string_view name, std::string_view type, bool modulo);

}  // namespace shc

#endif  // SHADER_COMPILER_GLSL_PREPARE_GLSL_NAMES_H_
