/*
 * Fills the EGL and GL procedure tables by asking a getter for each name. Both loaders work on a
 * local table and hand it over only after every needed pointer was found, so a failed load leaves
 * the caller's table as it was. For GL the order is fixed: glGetString yields the version, the
 * version decides which entry points may be null, and the loaded pointers then read the
 * extensions.
 */
#include "webgpu/opengl/gl_procs.h"

#include <cctype>
#include <cstring>

namespace webgpu {
namespace {

constexpr GLenum kGlVersion = 0x1F02;
constexpr GLenum kGlExtensions = 0x1F03;
constexpr GLenum kGlNumExtensions = 0x821D;

// Reads a run of decimal digits and leaves p on the first character after it. On failure out is
// untouched, though p may already have moved.
bool ParseNumber(const char*& p, uint32_t* out) {
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  uint64_t value = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after each digit, so a long run of digits cannot overflow: 65535 passes, 65536
    // fails.
    if (value > 0xFFFF) return false;
    ++p;
  }
  *out = static_cast<uint32_t>(value);
  return true;
}

bool NeedsProc(GlProcNeed need, const GlVersion& version) {
  switch (need) {
    case kGlAll: return true;
    case kGlCompute:
      // A higher major wins whatever its minor: ES 3.1 and desktop 4.3 need the entry point, ES
      // 3.0 and desktop 4.2 do not.
      return version.api == GlApi::kEs ? (version.major > 3 || (version.major == 3 && version.minor >= 1))
                                       : (version.major > 4 || (version.major == 4 && version.minor >= 3));
    case kGlOptional: return false;
  }
  return false;
}

}  // namespace

GpuErrorPtr GetEglProc(GlProcGetter getter, void** slot, const char* name) {
  *slot = getter(name);
  if (*slot) return nullptr;
  return GPU_ERROR(GpuErrorKind::Internal, std::string(kMissingGlProcText) + name, kCheckGlMissingProc);
}

GpuErrorPtr LoadEglProcTable(GlProcGetter getter, EglProcTable& out) {
  EglProcTable table;
#define BRONTILE_LOAD_EGL(member)                                                  \
  if (GpuErrorPtr error = GetEglProc(getter, table.member, "egl" #member)) \
    return GPU_PASS_ERROR(std::move(error), kCheckGlLoadEgl);
  BRONTILE_LOAD_EGL(BindAPI)
  BRONTILE_LOAD_EGL(ChooseConfig)
  BRONTILE_LOAD_EGL(CreateContext)
  BRONTILE_LOAD_EGL(CreatePbufferSurface)
  BRONTILE_LOAD_EGL(DestroyContext)
  BRONTILE_LOAD_EGL(DestroySurface)
  BRONTILE_LOAD_EGL(GetConfigAttrib)
  BRONTILE_LOAD_EGL(GetCurrentContext)
  BRONTILE_LOAD_EGL(GetCurrentDisplay)
  BRONTILE_LOAD_EGL(GetCurrentSurface)
  BRONTILE_LOAD_EGL(GetDisplay)
  BRONTILE_LOAD_EGL(GetError)
  BRONTILE_LOAD_EGL(GetPlatformDisplay)
  BRONTILE_LOAD_EGL(Initialize)
  BRONTILE_LOAD_EGL(MakeCurrent)
  BRONTILE_LOAD_EGL(QueryString)
#undef BRONTILE_LOAD_EGL
  out = table;
  return nullptr;
}

bool ParseGlVersion(const char* text, GlVersion* out) {
  if (!text) return false;
  GlVersion version;
  const char* p = text;
  static constexpr char kEsPrefix[] = "OpenGL ES ";
  if (std::strncmp(p, kEsPrefix, sizeof(kEsPrefix) - 1) == 0) {
    version.api = GlApi::kEs;
    p += sizeof(kEsPrefix) - 1;
    // "OpenGL ES-CM 1.1" and the like name profiles before the number.
  } else {
    version.api = GlApi::kDesktop;
  }
  // For "4.5 (Core Profile)" this takes 4 and stops on the dot. A text that starts with other
  // letters, such as "OpenGL ES-CM 1.1", fails here for want of a digit.
  if (!ParseNumber(p, &version.major) || *p != '.') return false;
  ++p;
  if (!ParseNumber(p, &version.minor)) return false;
  *out = version;
  return true;
}

GpuErrorPtr LoadGlProcTable(GlProcGetter getter, GlApi api, GlProcTable& out) {
  GlProcTable table;
  // Loaded ahead of the list because the list's needs depend on the version; the list then loads
  // it once more.
  if (GpuErrorPtr error = GetEglProc(getter, table.GetString, "glGetString"))
    return GPU_PASS_ERROR(std::move(error), kCheckGlLoadGl);
  const char* version_text = reinterpret_cast<const char*>(table.GetString(kGlVersion));
  // A readable version of the other API fails too, with its text in the message.
  if (!ParseGlVersion(version_text, &table.version) || table.version.api != api) {
    return GPU_ERROR(GpuErrorKind::Internal,
                     std::string("The GL context reports no usable version: ") + (version_text ? version_text : "(none)"),
                     kCheckGlNoVersion);
  }
#define BRONTILE_LOAD_GL(ret, name, params, need)                                                  \
  if (NeedsProc(need, table.version)) {                                                            \
    if (GpuErrorPtr error = GetEglProc(getter, table.name, "gl" #name))                           \
      return GPU_PASS_ERROR(std::move(error), kCheckGlLoadGl);                                     \
  } else {                                                                                         \
    table.name = reinterpret_cast<ret(*) params>(getter("gl" #name));                              \
  }
  // Entry points the version does not need are still looked up, but a null is stored without an
  // error.
  BRONTILE_GL_PROCS(BRONTILE_LOAD_GL)
#undef BRONTILE_LOAD_GL
  CollectGlExtensions(table);
  out = std::move(table);
  return nullptr;
}

void CollectGlExtensions(GlProcTable& table) {
  table.extensions.clear();
  GLint count = 0;
  // count stays 0 if the call writes nothing, and the loop is then skipped.
  table.GetIntegerv(kGlNumExtensions, &count);
  for (GLint index = 0; index < count; ++index) {
    const uint8_t* name = table.GetStringi(kGlExtensions, static_cast<GLuint>(index));
    if (name) table.extensions.emplace(reinterpret_cast<const char*>(name));
  }
}

bool HasGlExtension(const GlProcTable& table, std::string_view name) {
  return table.extensions.find(name) != table.extensions.end();
}

}  // namespace webgpu
