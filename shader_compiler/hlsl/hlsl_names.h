#ifndef SHADER_COMPILER_HLSL_HLSL_NAMES_H_
#define SHADER_COMPILER_HLSL_HLSL_NAMES_H_

// Names an HLSL program cannot take for its own declarations: HLSL's keywords, its type names and
// its intrinsic functions. Shared by the HLSL writer, which renames a program's symbols that meet
// one, and any pass that renames for HLSL.

#include <span>
#include <string_view>

namespace shc {

// The listed words, sorted bytewise. The sized scalar types (`float4`, `uint2x3`, `min16int4`, ...)
// are not listed one by one: IsReservedHlslWord recognises them from their scalar names.
std::span<const std::string_view> HlslReservedWords();

// True for a listed word, and for a scalar type name of HLSL (bool, int, uint, dword, half, float,
// double, the min-precision and the explicitly sized ones) followed by a vector width 1 to 4, or by
// a row count, `x` and a column count, each 1 to 4.
bool IsReservedHlslWord(std::string_view name);

}  // namespace shc

#endif  // SHADER_COMPILER_HLSL_HLSL_NAMES_H_
