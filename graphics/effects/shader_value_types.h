// The names generated shader code declares its attributes, varyings and uniforms with, by value
// type code.
#ifndef BRONTILE_GRAPHICS_EFFECTS_SHADER_VALUE_TYPES_H_
#define BRONTILE_GRAPHICS_EFFECTS_SHADER_VALUE_TYPES_H_

#include <cstdint>

namespace graphics {

inline constexpr int32_t kShaderValueTypeCount = 41;
// The static text of code 0 to 40; a code above 40 is a fault of the caller that ends the process.
const char* ShaderValueTypeName(uint8_t code);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_EFFECTS_SHADER_VALUE_TYPES_H_
