/*
 * Packs a translated GLSL stage into one flat byte record and unpacks it again. Writing appends
 * the fields to a string in a fixed order; reading takes them in the same order through a
 * bounds-checked cursor into a local stage, which reaches the caller only once all fields are read
 * and no byte is left over.
 */
#include "webgpu/opengl/gl_cached_stage.h"

#include <cstring>

namespace webgpu {
namespace {

// Integers go out in the machine's own byte order, so a record reads back only on a machine of the
// same endianness.
void PutU32(std::string& out, uint32_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }
void PutU64(std::string& out, uint64_t value) { out.append(reinterpret_cast<const char*>(&value), sizeof value); }

class BlobReader {
 public:
  BlobReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool U32(uint32_t* out) { return Bytes(out, sizeof *out); }
  bool U64(uint64_t* out) { return Bytes(out, sizeof *out); }
  bool Text(std::string* out) {
    uint64_t length = 0;
    if (!U64(&length) || length > size_ - at_) return false;
    out->assign(reinterpret_cast<const char*>(data_ + at_), length);
    at_ += length;
    return true;
  }
  bool done() const { return at_ == size_; }

 private:
  bool Bytes(void* out, size_t size) {
    // at_ stays at or below size_, so the subtraction cannot wrap, while a sum of at_ and a huge
    // size could.
    if (size > size_ - at_) return false;
    std::memcpy(out, data_ + at_, size);
    at_ += size;
    return true;
  }
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

std::string SerializeGlCompiledStage(const GlCompiledStage& stage) {
  std::string out;
  PutU32(out, kGlCompiledStageMagic);
  PutU32(out, (stage.writer_flag ? 1u : 0u) | (stage.uses_index_offsets ? 2u : 0u));
  PutU64(out, stage.glsl.size());
  out += stage.glsl;
  PutU32(out, static_cast<uint32_t>(stage.texture_queries.size()));
  for (const auto& [point, data] : stage.texture_queries) {
    PutU32(out, point.first);
    PutU32(out, point.second);
    PutU32(out, data);
  }
  return out;
}

GpuErrorPtr ParseGlCompiledStage(const uint8_t* data, size_t size, GlCompiledStage& out) {
  BlobReader reader(data, size);
  uint32_t magic = 0;
  uint32_t flags = 0;
  uint32_t count = 0;
  GlCompiledStage stage;
  // Flags above 3 hold bits the writer does not set, so they mark the record as damaged.
  bool ok = reader.U32(&magic) && magic == kGlCompiledStageMagic && reader.U32(&flags) && flags <= 3 &&
            reader.Text(&stage.glsl) && reader.U32(&count);
  for (uint32_t i = 0; ok && i < count; ++i) {
    uint32_t group = 0;
    uint32_t binding = 0;
    uint32_t value = 0;
    ok = reader.U32(&group) && reader.U32(&binding) && reader.U32(&value);
    if (ok) stage.texture_queries[{group, binding}] = value;
  }
  if (!ok || !reader.done())
    return GPU_ERROR(GpuErrorKind::Internal, "A cached GLSL translation cannot be read back", kCheckGlCachedStage);
  stage.writer_flag = (flags & 1) != 0;
  stage.uses_index_offsets = (flags & 2) != 0;
  out = std::move(stage);
  return nullptr;
}

}  // namespace webgpu
