/*
 * Maps a value type code to its shader keyword through a static table, with a bounds test in front
 * of the lookup.
 */
#include "graphics/effects/shader_value_types.h"

#include <string>

#include "graphics/core/fatal_error.h"

namespace graphics {

namespace {

// The position is the code: void is 0, float 13, int 27 and subpassInput 40. Inserting a name
// shifts all codes after it, and a list shorter than the count would end in null pointers.
constexpr const char* kNames[kShaderValueTypeCount] = {
    "void",     "bool",     "bool2",    "bool3",     "bool4",     "short",          "short2",
    "short3",   "short4",   "ushort",   "ushort2",   "ushort3",   "ushort4",        "float",
    "float2",   "float3",   "float4",   "float2x2",  "float3x3",  "float4x4",       "half",
    "half2",    "half3",    "half4",    "half2x2",   "half3x3",   "half4x4",        "int",
    "int2",     "int3",     "int4",     "uint",      "uint2",     "uint3",          "uint4",
    "texture2D", "sampler", "sampler2D", "samplerExternal", "sampler2DRect", "subpassInput",
};

}  // namespace

const char* ShaderValueTypeName(uint8_t code) {
  if (code >= kShaderValueTypeCount) ReportGraphicsFatalError("shader value type " + std::to_string(code));
  return kNames[code];
}

}  // namespace graphics
