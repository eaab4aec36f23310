// Small helpers over a GLES function table: compiling one shader with error logging, and two
// cached queries that depend on the driver's extension string. The table's entry points come from
// the current context's proc-address lookup (eglGetProcAddress), never from linking GL.
#ifndef BRONTILE_GPU_CLIENT_GL_HELPERS_H_
#define BRONTILE_GPU_CLIENT_GL_HELPERS_H_

#include <cstdint>

namespace gpu::client {

inline constexpr uint32_t kGlCompileStatus = 0x8B81;
inline constexpr uint32_t kGlInfoLogLength = 0x8B84;
inline constexpr uint32_t kGlExtensions = 0x1F03;
inline constexpr uint32_t kGlMaxDrawBuffers = 0x8824;
inline constexpr uint32_t kGlVertexShader = 0x8B31;
inline constexpr uint32_t kGlFragmentShader = 0x8B30;

// The extension whose presence HasGlExtensionCached caches, and the one that makes
// MaxDrawBuffersCached ask for the draw-buffer limit.
inline constexpr char kCachedGlExtension[] = "GL_EXT_texture_rg";
inline constexpr char kDrawBuffersGlExtension[] = "GL_EXT_draw_buffers";
// The start of the log line of a failed compilation; the driver's log follows.
inline constexpr char kShaderLogPrefix[] = "GL shader compilation failed: ";

struct GlFunctionTable {
  uint32_t (*CreateShader)(uint32_t type) = nullptr;
  void (*ShaderSource)(uint32_t shader, int32_t count, const char* const* sources,
                       const int32_t* lengths) = nullptr;
  void (*CompileShader)(uint32_t shader) = nullptr;
  void (*GetShaderiv)(uint32_t shader, uint32_t name, int32_t* value) = nullptr;
  void (*GetShaderInfoLog)(uint32_t shader, int32_t size, int32_t* length, char* log) = nullptr;
  void (*DeleteShader)(uint32_t shader) = nullptr;
  const uint8_t* (*GetString)(uint32_t name) = nullptr;
  void (*GetIntegerv)(uint32_t name, int32_t* value) = nullptr;
};

// Every entry from `lookup` (for instance eglGetProcAddress); false when one is missing.
bool LoadGlFunctionTable(void* (*lookup)(const char* name), GlFunctionTable* table);
// The same with a lookup that takes a context argument.
bool LoadGlFunctionTable(void* (*lookup)(void* context, const char* name), void* context,
                         GlFunctionTable* table);

// The compiled shader, or 0 (the shader deleted) with the driver's log written as one error line
// when it has one. A source longer than 2^31 - 1 bytes ends the process.
uint32_t CompileGlShader(const GlFunctionTable& gl, uint32_t type, const char* source);

// 0 not yet asked, 1 present, 2 absent.
struct GlExtensionCache {
  uint8_t state = 0;
  const GlFunctionTable* gl = nullptr;
};
bool HasGlExtensionCached(GlExtensionCache* cache);

// Negative until asked; 0 without the draw-buffers extension.
struct GlDrawBuffersCache {
  const GlFunctionTable* gl = nullptr;
  int32_t max_draw_buffers = -1;
};
int32_t MaxDrawBuffersCached(GlDrawBuffersCache* cache);

// Whether `extensions` (a space-separated list as GL returns it) names `name` as a whole word.
bool ExtensionListHas(const char* extensions, const char* name);

}  // namespace gpu::client

#endif  // BRONTILE_GPU_CLIENT_GL_HELPERS_H_
