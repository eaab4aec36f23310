/*
 * Fills a table of GL entry points through a caller's lookup, then compiles shaders and reads the
 * driver's extension string through that table. The table must be filled before the other
 * functions run, since they call its pointers directly. The two cached queries keep their answer
 * in a struct the caller owns, so an answer reflects the context that was current when it was
 * first asked.
 */
#include "gpu/client/gl_helpers.h"

#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/logging.h"
#include "base/strings/text_search.h"

namespace gpu::client {
namespace {

template <typename Lookup>
bool LoadTable(Lookup lookup, GlFunctionTable* table) {
  bool complete = true;
  auto load = [&](auto& entry, const char* name) {
    // `decltype(entry)` is a reference to a function pointer; the reference is stripped so that
    // the cast yields the pointer type itself.
    entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(lookup(name));
    // A missing entry doesn't stop the loading: later entries are still filled, and only the
    // result turns false.
    complete = complete && entry != nullptr;
  };
  load(table->CreateShader, "glCreateShader");
  load(table->ShaderSource, "glShaderSource");
  load(table->CompileShader, "glCompileShader");
  load(table->GetShaderiv, "glGetShaderiv");
  load(table->GetShaderInfoLog, "glGetShaderInfoLog");
  load(table->DeleteShader, "glDeleteShader");
  load(table->GetString, "glGetString");
  load(table->GetIntegerv, "glGetIntegerv");
  return complete;
}

}  // namespace

bool LoadGlFunctionTable(void* (*lookup)(const char* name), GlFunctionTable* table) {
  return LoadTable([lookup](const char* name) { return lookup(name); }, table);
}

bool LoadGlFunctionTable(void* (*lookup)(void* context, const char* name), void* context,
                         GlFunctionTable* table) {
  return LoadTable([lookup, context](const char* name) { return lookup(context, name); }, table);
}

uint32_t CompileGlShader(const GlFunctionTable& gl, uint32_t type, const char* source) {
  const uint32_t shader = gl.CreateShader(type);
  const size_t length = std::strlen(source);
  // GL takes the length as a signed 32-bit value, so the check must come before the narrowing
  // cast.
  CHECK_LE(length, static_cast<size_t>(std::numeric_limits<int32_t>::max()))
      << "shader source too long";
  const int32_t source_length = static_cast<int32_t>(length);
  gl.ShaderSource(shader, 1, &source, &source_length);
  gl.CompileShader(shader);
  int32_t compiled = 0;
  gl.GetShaderiv(shader, kGlCompileStatus, &compiled);
  if (compiled != 0) return shader;
  int32_t log_length = 0;
  gl.GetShaderiv(shader, kGlInfoLogLength, &log_length);
  if (log_length > 0) {
    auto log = std::make_unique<char[]>(static_cast<size_t>(log_length));
    int32_t written = 0;
    gl.GetShaderInfoLog(shader, log_length, &written, log.get());
    // The driver's count is clamped to 0..log_length, so the view below stays inside the buffer.
    if (written < 0) written = 0;
    if (written > log_length) written = log_length;
    if (LOG_IS_ON(ERROR)) {
      LOG(ERROR) << kShaderLogPrefix
                 << std::string_view(log.get(), static_cast<size_t>(written));
    }
  }
  gl.DeleteShader(shader);
  return 0;
}

bool ExtensionListHas(const char* extensions, const char* name) {
  if (extensions == nullptr) return false;
  // Padding both sides lets the first and last names match: "GL_a GL_bc" becomes " GL_a GL_bc ",
  // which holds " GL_bc " but not " GL_b ".
  const std::string padded = std::string(" ") + extensions + " ";
  const std::string word = std::string(" ") + name + " ";
  return base::StringContainsText(padded, word.c_str());
}

bool HasGlExtensionCached(GlExtensionCache* cache) {
  if (cache->state == 0) {
    // Absent is stored first, so a null or non-matching string is cached too and not queried
    // again.
    cache->state = 2;
    const auto* extensions = reinterpret_cast<const char*>(cache->gl->GetString(kGlExtensions));
    if (ExtensionListHas(extensions, kCachedGlExtension)) cache->state = 1;
  }
  return cache->state == 1;
}

int32_t MaxDrawBuffersCached(GlDrawBuffersCache* cache) {
  if (cache->max_draw_buffers < 0) {
    // Replaces the negative "not asked" mark; it stays 0 unless the extension is listed.
    cache->max_draw_buffers = 0;
    const auto* extensions = reinterpret_cast<const char*>(cache->gl->GetString(kGlExtensions));
    if (ExtensionListHas(extensions, kDrawBuffersGlExtension)) {
      cache->gl->GetIntegerv(kGlMaxDrawBuffers, &cache->max_draw_buffers);
    }
  }
  return cache->max_draw_buffers;
}

}  // namespace gpu::client
