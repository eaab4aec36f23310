// The GL enumerants the back end passes, by their published names (without the GL_ prefix).
#ifndef BRONTILE_WEBGPU_OPENGL_GL_ENUMS_H_
#define BRONTILE_WEBGPU_OPENGL_GL_ENUMS_H_

#include "webgpu/core/webgpu_api.h"
#include "webgpu/opengl/gl_procs.h"

namespace webgpu::gl {

inline constexpr GLenum NONE = 0;
inline constexpr GLenum VENDOR = 0x1F00;
inline constexpr GLenum RENDERER = 0x1F01;
inline constexpr GLenum VERSION = 0x1F02;
inline constexpr GLenum EXTENSIONS = 0x1F03;
// Query this count first, then fetch the names one by one with glGetStringi(EXTENSIONS, i) for i
// below it.
inline constexpr GLenum NUM_EXTENSIONS = 0x821D;

// Pixel formats and types.
inline constexpr GLenum RED = 0x1903;
inline constexpr GLenum RG = 0x8227;
inline constexpr GLenum RGB = 0x1907;
inline constexpr GLenum RGBA = 0x1908;
inline constexpr GLenum BGRA_EXT = 0x80E1;
inline constexpr GLenum RED_INTEGER = 0x8D94;
inline constexpr GLenum RG_INTEGER = 0x8228;
inline constexpr GLenum RGBA_INTEGER = 0x8D99;
inline constexpr GLenum DEPTH_COMPONENT = 0x1902;
inline constexpr GLenum DEPTH_STENCIL = 0x84F9;
// Names the stencil buffer, for calls such as glClearBuffer, together with COLOR and DEPTH further
// down. The pixel format is STENCIL_INDEX; the two are not interchangeable.
inline constexpr GLenum STENCIL = 0x1802;
inline constexpr GLenum STENCIL_INDEX = 0x1901;
inline constexpr GLenum BYTE = 0x1400;
inline constexpr GLenum UNSIGNED_BYTE = 0x1401;
inline constexpr GLenum SHORT = 0x1402;
inline constexpr GLenum UNSIGNED_SHORT = 0x1403;
inline constexpr GLenum INT = 0x1404;
inline constexpr GLenum UNSIGNED_INT = 0x1405;
inline constexpr GLenum FLOAT = 0x1406;
inline constexpr GLenum HALF_FLOAT = 0x140B;
// In the _REV packed types the first component sits in the lowest bits: red in bits 0-9, green in
// 10-19, blue in 20-29 and alpha in 30-31.
inline constexpr GLenum UNSIGNED_INT_2_10_10_10_REV = 0x8368;
inline constexpr GLenum UNSIGNED_INT_10F_11F_11F_REV = 0x8C3B;
// Three 9-bit mantissas share one 5-bit exponent, held in bits 27-31.
inline constexpr GLenum UNSIGNED_INT_5_9_9_9_REV = 0x8C3E;
// Takes 8 bytes a texel: a 32-bit float depth, then a 32-bit word whose low 8 bits are the stencil
// and whose other 24 are unused.
inline constexpr GLenum FLOAT_32_UNSIGNED_INT_24_8_REV = 0x8DAD;
inline constexpr GLenum INT_2_10_10_10_REV = 0x8D9F;

// Internal formats.
inline constexpr GLenum R8 = 0x8229;
inline constexpr GLenum R8_SNORM = 0x8F94;
inline constexpr GLenum R8UI = 0x8232;
inline constexpr GLenum R8I = 0x8231;
// The 16-bit normalised formats (R16, RG16, RGBA16 and their SNORM forms) are not in core GL ES;
// they come with EXT_texture_norm16.
inline constexpr GLenum R16 = 0x822A;
inline constexpr GLenum R16_SNORM = 0x8F98;
inline constexpr GLenum R16UI = 0x8234;
inline constexpr GLenum R16I = 0x8233;
inline constexpr GLenum R16F = 0x822D;
inline constexpr GLenum RG8 = 0x822B;
inline constexpr GLenum RG8_SNORM = 0x8F95;
inline constexpr GLenum RG8UI = 0x8238;
inline constexpr GLenum RG8I = 0x8237;
inline constexpr GLenum R32UI = 0x8236;
inline constexpr GLenum R32I = 0x8235;
inline constexpr GLenum R32F = 0x822E;
inline constexpr GLenum RG16 = 0x822C;
inline constexpr GLenum RG16_SNORM = 0x8F99;
inline constexpr GLenum RG16UI = 0x823A;
inline constexpr GLenum RG16I = 0x8239;
inline constexpr GLenum RG16F = 0x822F;
inline constexpr GLenum RGBA8 = 0x8058;
// The sRGB curve covers red, green and blue; alpha stays linear.
inline constexpr GLenum SRGB8_ALPHA8 = 0x8C43;
inline constexpr GLenum RGBA8_SNORM = 0x8F97;
inline constexpr GLenum RGBA8UI = 0x8D7C;
inline constexpr GLenum RGBA8I = 0x8D8E;
inline constexpr GLenum BGRA8_EXT = 0x93A1;
inline constexpr GLenum RGB10_A2UI = 0x906F;
inline constexpr GLenum RGB10_A2 = 0x8059;
inline constexpr GLenum R11F_G11F_B10F = 0x8C3A;
inline constexpr GLenum RGB9_E5 = 0x8C3D;
inline constexpr GLenum RG32UI = 0x823C;
inline constexpr GLenum RG32I = 0x823B;
inline constexpr GLenum RG32F = 0x8230;
inline constexpr GLenum RGBA16 = 0x805B;
inline constexpr GLenum RGBA16_SNORM = 0x8F9B;
inline constexpr GLenum RGBA16UI = 0x8D76;
inline constexpr GLenum RGBA16I = 0x8D88;
inline constexpr GLenum RGBA16F = 0x881A;
inline constexpr GLenum RGBA32UI = 0x8D70;
inline constexpr GLenum RGBA32I = 0x8D82;
inline constexpr GLenum RGBA32F = 0x8814;
inline constexpr GLenum DEPTH_COMPONENT32F = 0x8CAC;
inline constexpr GLenum DEPTH32F_STENCIL8 = 0x8CAD;
inline constexpr GLenum DEPTH_COMPONENT16 = 0x81A5;
inline constexpr GLenum STENCIL_INDEX8 = 0x8D48;
// Compressed formats store 4x4 texel blocks, 8 bytes each for DXT1 and 16 for DXT3 and DXT5. A
// 64x64 DXT1 level is 16 * 16 * 8 = 2048 bytes.
inline constexpr GLenum COMPRESSED_RGBA_S3TC_DXT1_EXT = 0x83F1;
inline constexpr GLenum COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT = 0x8C4D;
inline constexpr GLenum COMPRESSED_RGBA_S3TC_DXT3_EXT = 0x83F2;
inline constexpr GLenum COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT = 0x8C4E;
inline constexpr GLenum COMPRESSED_RGBA_S3TC_DXT5_EXT = 0x83F3;
inline constexpr GLenum COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT = 0x8C4F;
// One-channel RGTC blocks take 8 bytes, two-channel ones 16.
inline constexpr GLenum COMPRESSED_RED_RGTC1 = 0x8DBB;
inline constexpr GLenum COMPRESSED_SIGNED_RED_RGTC1 = 0x8DBC;
inline constexpr GLenum COMPRESSED_RG_RGTC2 = 0x8DBD;
inline constexpr GLenum COMPRESSED_SIGNED_RG_RGTC2 = 0x8DBE;
// BPTC blocks are 16 bytes in all four variants. The unsigned float value is the higher of the two
// float ones, so the order here is not numeric.
inline constexpr GLenum COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT = 0x8E8F;
inline constexpr GLenum COMPRESSED_RGB_BPTC_SIGNED_FLOAT = 0x8E8E;
inline constexpr GLenum COMPRESSED_RGBA_BPTC_UNORM = 0x8E8C;
inline constexpr GLenum COMPRESSED_SRGB_ALPHA_BPTC_UNORM = 0x8E8D;

// Buffers.
inline constexpr GLenum ARRAY_BUFFER = 0x8892;
// This binding belongs to the bound vertex array object, unlike ARRAY_BUFFER, so changing the
// vertex array changes the index buffer too.
inline constexpr GLenum ELEMENT_ARRAY_BUFFER = 0x8893;
// While a buffer is bound here, the pointer argument of glReadPixels is a byte offset into it.
// PIXEL_UNPACK_BUFFER does the same to texture uploads, so unbind it before uploading from client
// memory.
inline constexpr GLenum PIXEL_PACK_BUFFER = 0x88EB;
inline constexpr GLenum PIXEL_UNPACK_BUFFER = 0x88EC;
// Has numbered binding points besides the general one. glBindBufferBase and glBindBufferRange set
// both, replacing whatever was bound to the general point.
inline constexpr GLenum UNIFORM_BUFFER = 0x8A11;
inline constexpr GLenum SHADER_STORAGE_BUFFER = 0x90D2;
inline constexpr GLenum DRAW_INDIRECT_BUFFER = 0x8F3F;
inline constexpr GLenum DISPATCH_INDIRECT_BUFFER = 0x90EE;
// The two copy targets let glCopyBufferSubData work without disturbing the bindings that draws
// use.
inline constexpr GLenum COPY_READ_BUFFER = 0x8F36;
inline constexpr GLenum COPY_WRITE_BUFFER = 0x8F37;
inline constexpr GLenum STATIC_DRAW = 0x88E4;
inline constexpr GLenum DYNAMIC_DRAW = 0x88E8;
inline constexpr GLbitfield MAP_READ_BIT = 0x0001;
inline constexpr GLbitfield MAP_WRITE_BIT = 0x0002;

// Textures and framebuffers.
inline constexpr GLenum TEXTURE_2D = 0x0DE1;
inline constexpr GLenum TEXTURE_2D_ARRAY = 0x8C1A;
inline constexpr GLenum TEXTURE_3D = 0x806F;
inline constexpr GLenum TEXTURE_CUBE_MAP = 0x8513;
// The first of six consecutive faces in the order +X, -X, +Y, -Y, +Z, -Z, so face 3 (-Y) is 0x8515
// + 3 = 0x8518.
inline constexpr GLenum TEXTURE_CUBE_MAP_POSITIVE_X = 0x8515;
inline constexpr GLenum TEXTURE_2D_MULTISAMPLE = 0x9100;
// Unit n is TEXTURE0 + n for glActiveTexture, so unit 5 is 0x84C5. glBindSampler takes the plain
// number 5 instead.
inline constexpr GLenum TEXTURE0 = 0x84C0;
inline constexpr GLenum TEXTURE_MIN_FILTER = 0x2801;
inline constexpr GLenum TEXTURE_MAG_FILTER = 0x2800;
inline constexpr GLenum TEXTURE_WRAP_S = 0x2802;
inline constexpr GLenum TEXTURE_WRAP_T = 0x2803;
inline constexpr GLenum TEXTURE_WRAP_R = 0x8072;
inline constexpr GLenum TEXTURE_MIN_LOD = 0x813A;
inline constexpr GLenum TEXTURE_MAX_LOD = 0x813B;
// COMPARE_REF_TO_TEXTURE turns depth comparison on and NONE turns it off; TEXTURE_COMPARE_FUNC
// matters only while it is on.
inline constexpr GLenum TEXTURE_COMPARE_MODE = 0x884C;
inline constexpr GLenum TEXTURE_COMPARE_FUNC = 0x884D;
inline constexpr GLenum COMPARE_REF_TO_TEXTURE = 0x884E;
inline constexpr GLenum TEXTURE_MAX_ANISOTROPY = 0x84FE;
// Selects what sampling a combined depth-stencil texture returns: DEPTH_COMPONENT or
// STENCIL_INDEX. It is texture state, so one texture object gives one aspect at a time.
inline constexpr GLenum DEPTH_STENCIL_TEXTURE_MODE = 0x90EA;
inline constexpr GLenum TEXTURE_BASE_LEVEL = 0x813C;
inline constexpr GLenum TEXTURE_MAX_LEVEL = 0x813D;
inline constexpr GLenum NEAREST = 0x2600;
inline constexpr GLenum LINEAR = 0x2601;
// The first word filters within a level, the second between levels. From 0x2700, linear within
// adds 1 and linear between adds 2, so LINEAR_MIPMAP_LINEAR is 0x2703. These suit the minifying
// filter only; magnifying takes NEAREST or LINEAR.
inline constexpr GLenum NEAREST_MIPMAP_NEAREST = 0x2700;
inline constexpr GLenum LINEAR_MIPMAP_NEAREST = 0x2701;
inline constexpr GLenum NEAREST_MIPMAP_LINEAR = 0x2702;
inline constexpr GLenum LINEAR_MIPMAP_LINEAR = 0x2703;
inline constexpr GLenum CLAMP_TO_EDGE = 0x812F;
inline constexpr GLenum REPEAT = 0x2901;
inline constexpr GLenum MIRRORED_REPEAT = 0x8370;
// Row lengths count pixels, not bytes: rows 256 bytes apart in RGBA8 need 64. Zero means the width
// of the copied region.
inline constexpr GLenum PACK_ROW_LENGTH = 0x0D02;
// Row starts are rounded up to this many bytes (1, 2, 4 or 8, initially 4), so a 5-texel R8 row
// takes up 8 bytes unless it is set to 1.
inline constexpr GLenum PACK_ALIGNMENT = 0x0D05;
inline constexpr GLenum UNPACK_ROW_LENGTH = 0x0CF2;
inline constexpr GLenum UNPACK_IMAGE_HEIGHT = 0x806E;
inline constexpr GLenum UNPACK_ALIGNMENT = 0x0CF5;
inline constexpr GLenum READ_FRAMEBUFFER = 0x8CA8;
inline constexpr GLenum DRAW_FRAMEBUFFER = 0x8CA9;
// Binding to FRAMEBUFFER replaces both the read and the draw binding.
inline constexpr GLenum FRAMEBUFFER = 0x8D40;
inline constexpr GLenum COLOR_ATTACHMENT0 = 0x8CE0;
inline constexpr GLenum DEPTH_ATTACHMENT = 0x8D00;
inline constexpr GLenum STENCIL_ATTACHMENT = 0x8D20;
inline constexpr GLenum DEPTH_STENCIL_ATTACHMENT = 0x821A;
inline constexpr GLenum COLOR = 0x1800;
inline constexpr GLenum DEPTH = 0x1801;
inline constexpr GLbitfield COLOR_BUFFER_BIT = 0x4000;

// Shaders and programs.
inline constexpr GLenum VERTEX_SHADER = 0x8B31;
inline constexpr GLenum FRAGMENT_SHADER = 0x8B30;
inline constexpr GLenum COMPUTE_SHADER = 0x91B9;
inline constexpr GLenum COMPILE_STATUS = 0x8B81;
inline constexpr GLenum LINK_STATUS = 0x8B82;
// The length counts the terminating NUL and is 0 when there is no log.
inline constexpr GLenum INFO_LOG_LENGTH = 0x8B84;
inline constexpr GLenum READ_ONLY = 0x88B8;
inline constexpr GLenum WRITE_ONLY = 0x88B9;
inline constexpr GLenum READ_WRITE = 0x88BA;
inline constexpr GLbitfield ALL_BARRIER_BITS = 0xFFFFFFFF;

// Fixed-function state.
inline constexpr GLenum SCISSOR_TEST = 0x0C11;
inline constexpr GLenum DEPTH_TEST = 0x0B71;
inline constexpr GLenum STENCIL_TEST = 0x0B90;
inline constexpr GLenum BLEND = 0x0BE2;
inline constexpr GLenum CULL_FACE = 0x0B44;
inline constexpr GLenum POLYGON_OFFSET_FILL = 0x8037;
// The restart index is the largest value of the index type: 0xFFFF for 16-bit indices, 0xFFFFFFFF
// for 32-bit ones.
inline constexpr GLenum PRIMITIVE_RESTART_FIXED_INDEX = 0x8D69;
inline constexpr GLenum SAMPLE_ALPHA_TO_COVERAGE = 0x809E;
inline constexpr GLenum SAMPLE_MASK = 0x8E51;
inline constexpr GLenum DEPTH_CLAMP = 0x864F;
// Not in core GL ES, where writes to sRGB attachments are encoded regardless;
// EXT_sRGB_write_control adds the switch.
inline constexpr GLenum FRAMEBUFFER_SRGB = 0x8DB9;
inline constexpr GLenum POINTS = 0x0000;
inline constexpr GLenum LINES = 0x0001;
// Value 2, skipped here, is GL's line loop, which WebGPU has no topology for.
inline constexpr GLenum LINE_STRIP = 0x0003;
inline constexpr GLenum TRIANGLES = 0x0004;
inline constexpr GLenum TRIANGLE_STRIP = 0x0005;
inline constexpr GLenum CW = 0x0900;
inline constexpr GLenum CCW = 0x0901;
inline constexpr GLenum FRONT = 0x0404;
inline constexpr GLenum BACK = 0x0405;
inline constexpr GLenum FRONT_AND_BACK = 0x0408;
inline constexpr GLenum NEVER = 0x0200;
inline constexpr GLenum KEEP = 0x1E00;
// A blend factor and stencil operation. It shares its value with NONE and POINTS, so a bare 0 has
// meaning only by the parameter it is passed for.
inline constexpr GLenum ZERO = 0;
inline constexpr GLenum ONE = 1;
inline constexpr GLenum FUNC_ADD = 0x8006;

// The GL comparison of a WebGPU compare function (GL_ALWAYS for anything else).
inline GLenum CompareFunction(WGPUCompareFunction compare) {
  // The low three bits of the result say which outcomes pass: 1 for less, 2 for equal, 4 for
  // greater. LessEqual is 1 + 2 = 3, giving 0x0203, and NotEqual is 1 + 4 = 5, giving 0x0205.
  switch (compare) {
    case WGPUCompareFunction_Never: return 0x0200;
    case WGPUCompareFunction_Less: return 0x0201;
    case WGPUCompareFunction_Equal: return 0x0202;
    case WGPUCompareFunction_LessEqual: return 0x0203;
    case WGPUCompareFunction_Greater: return 0x0204;
    case WGPUCompareFunction_NotEqual: return 0x0205;
    case WGPUCompareFunction_GreaterEqual: return 0x0206;
    // Undefined lands here along with Always, so the result cannot show that no comparison was
    // asked for; a caller that cares has to test for Undefined itself.
    default: return 0x0207;  // GL_ALWAYS
  }
}

}  // namespace webgpu::gl

#endif  // BRONTILE_WEBGPU_OPENGL_GL_ENUMS_H_
