/*
 * Checks a mesh's vertex layout, compiles its vertex and fragment programs, and packs the result
 * into a MeshSpecification with a hash of its contents. MakeMeshSpecification does the checking in
 * a fixed order, and the first failure returns a null specification with a message. It merges the
 * uniforms of both programs into one list with shared offsets, then hands everything to
 * InitMeshSpecification, which validates nothing itself. Layout checks come before the names and
 * programs because each name check runs the compiler as well.
 */
#include "graphics/effects/mesh_specification.h"

#include <cctype>
#include <cstring>
#include <map>

#include "graphics/core/color_type.h"
#include "graphics/core/hash.h"

namespace graphics {

namespace {

// Flag bits recording which program declares a uniform; one declared in both carries both bits, 4
// | 8 = 12.
constexpr int32_t kUniformInVertex = 1 << 2;
constexpr int32_t kUniformInFragment = 1 << 3;

// The -1 for an unknown type is what MakeMeshSpecification turns into an error, so the other
// helpers see only known attribute types.
int32_t AttributeSize(int32_t type) {
  switch (type) {
    case kMeshFloat: return 4;
    case kMeshFloat2: return 8;
    case kMeshFloat3: return 12;
    case kMeshFloat4: return 16;
    case kMeshUByte4Unorm: return 4;
    default: return -1;
  }
}
// Relies on the float types being numbered from 0 in order of width. The byte type needs its own
// case: four components in four bytes.
int32_t AttributeComponents(int32_t type) { return type == kMeshUByte4Unorm ? 4 : type + 1; }
// Types run in groups of four by width, so 1 and 5 both give 2 components. The caller must have
// range-checked the type, since the remainder hides a bad one.
int32_t VaryingComponents(int32_t type) { return type % 4 + 1; }

MeshSpecificationResult Fail(GraphicsString error) { return {nullptr, std::move(error)}; }

}  // namespace

bool IsValidProgramIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 256) return false;
  // The cast matters because the character functions are undefined for negative char values. These
  // checks also have to precede the probe, which pastes the name into program text.
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  // A name the compiler refuses to declare is not an identifier either.
  const std::string probe = "uniform float " + std::string(name) + "; half4 main(half4 c) { return c; }";
  // Only whether it compiles counts; the program is discarded. This catches names with legal
  // characters that the language reserves.
  return program::CompileProgram(probe, program::kColorFilterProgram, {}).program != nullptr;
}

// Both programs must be non-null, since their texts are read at once. Layout, names and colour
// settings are taken as given.
RefPtr<MeshSpecification> InitMeshSpecification(std::vector<MeshAttribute> attributes, uint64_t stride,
                                                 std::vector<MeshVarying> varyings, std::vector<EffectUniform> uniforms,
                                                 std::vector<EffectChild> children,
                                                 std::unique_ptr<program::CompiledProgram> vertex,
                                                 std::unique_ptr<program::CompiledProgram> fragment,
                                                 int32_t passthrough, uint32_t dead_varyings, int32_t color_output,
                                                 RefPtr<ColorSpace> color_space, int32_t alpha_type) {
  RefPtr<MeshSpecification> spec(new MeshSpecification());
  // The running hash is passed on as the next seed, so the order of these steps is part of the
  // value.
  uint32_t hash = HashBytes32(vertex->text.data(), vertex->text.size(), 0);
  hash = HashBytes32(fragment->text.data(), fragment->text.size(), hash);
  // Fields are hashed one by one, with byte counts that must match their widths; hashing the whole
  // struct would take in the name object's internals and any padding.
  for (const MeshAttribute& a : attributes) {
    hash = HashBytes32(&a.offset, 8, hash);
    hash = HashBytes32(&a.type, 4, hash);
  }
  hash = HashBytes32(&stride, 8, hash);
  // No colour space hashes as 0. Otherwise the transfer function's hash fills the upper 32 bits
  // and the matrix's the lower.
  uint64_t space = 0;
  if (color_space) space = uint64_t{color_space->transfer_function_hash()} << 32 | color_space->matrix_hash();
  hash = HashBytes32(&space, 8, hash);
  hash = HashBytes32(&alpha_type, 4, hash);
  // The moves must follow the hashing, which reads the attributes, programs and colour space they
  // empty.
  spec->attributes_ = std::move(attributes);
  spec->varyings_ = std::move(varyings);
  spec->uniforms_ = std::move(uniforms);
  spec->children_ = std::move(children);
  spec->vertex_ = std::move(vertex);
  spec->fragment_ = std::move(fragment);
  spec->stride_ = stride;
  spec->hash_ = hash;
  spec->passthrough_ = passthrough;
  spec->dead_varyings_ = static_cast<int32_t>(dead_varyings);
  spec->color_output_ = color_output;
  spec->color_space_ = std::move(color_space);
  spec->alpha_type_ = alpha_type;
  return spec;
}

MeshSpecificationResult MakeMeshSpecification(const std::vector<MeshAttribute>& attributes, uint64_t stride,
                                              const std::vector<MeshVarying>& varyings, std::string_view vertex_text,
                                              std::string_view fragment_text, RefPtr<ColorSpace> color_space,
                                              int32_t alpha_type) {
  // 1. The layout.
  if (attributes.empty()) return Fail(GraphicsString("a mesh needs at least one attribute"));
  if (attributes.size() > static_cast<size_t>(kMaxMeshAttributes))
    return Fail(MakeFormattedString("a mesh has at most %d attributes", kMaxMeshAttributes));
  if (stride == 0 || stride > kMaxMeshStride || stride % 4 != 0)
    return Fail(MakeFormattedString("the vertex stride must be a multiple of 4 from 4 to %d", int(kMaxMeshStride)));
  for (const MeshAttribute& a : attributes) {
    const int32_t size = AttributeSize(a.type);
    if (size < 0) return Fail(MakeFormattedString("attribute '%s' has an unknown type %d", a.name.c_str(), a.type));
    // The middle test keeps the unsigned subtraction from wrapping. With a stride of 16, a
    // three-float attribute fits at offset 4 (12 bytes left) but not at 8 (8 left).
    if (a.offset % 4 != 0 || a.offset > stride || stride - a.offset < uint64_t(size))
      return Fail(MakeFormattedString("attribute '%s' does not fit in the %d-byte stride at offset %llu", a.name.c_str(),
                                      int(stride), static_cast<unsigned long long>(a.offset)));
  }
  // 2. and 3. Names and the varying limit.
  for (const MeshAttribute& a : attributes)
    if (!IsValidProgramIdentifier(a.name))
      return Fail(MakeFormattedString("'%s' is not a valid attribute name", a.name.c_str()));
  if (varyings.size() > static_cast<size_t>(kMaxMeshVaryings))
    return Fail(MakeFormattedString("a mesh has at most %d varyings", kMaxMeshVaryings));
  for (const MeshVarying& v : varyings) {
    if (v.type < 0 || v.type > kMeshVaryingHalf4)
      return Fail(MakeFormattedString("varying '%s' has an unknown type %d", v.name.c_str(), v.type));
    if (!IsValidProgramIdentifier(v.name)) return Fail(MakeFormattedString("'%s' is not a valid varying name", v.name.c_str()));
  }
  // Attributes and varyings share one map, so a varying cannot reuse an attribute's name. The
  // post-increment yields 0 the first time a name is seen.
  std::map<std::string, int> names;
  for (const MeshAttribute& a : attributes)
    if (names[a.name]++) return Fail(MakeFormattedString("'%s' is declared twice", a.name.c_str()));
  for (const MeshVarying& v : varyings)
    if (names[v.name]++) return Fail(MakeFormattedString("'%s' is declared twice", v.name.c_str()));
  // 4. and 5. The two programs, each with the names it sees.
  program::CompileSettings settings;
  // Both programs are compiled with the same settings, so each is given the attributes as well as
  // the varyings.
  for (const MeshAttribute& a : attributes) settings.attributes.push_back({a.name, AttributeComponents(a.type)});
  for (const MeshVarying& v : varyings) settings.varyings.push_back({v.name, VaryingComponents(v.type)});
  program::CompileResult vertex = program::CompileProgram(vertex_text, program::kMeshVertexProgram, settings);
  if (!vertex.program) return Fail(MakeFormattedString("vertex program: %s", vertex.error.c_str()));
  program::CompileResult fragment = program::CompileProgram(fragment_text, program::kMeshFragmentProgram, settings);
  if (!fragment.program) return Fail(MakeFormattedString("fragment program: %s", fragment.error.c_str()));
  for (const program::CompiledProgram* p : {vertex.program.get(), fragment.program.get()})
    if (p->required_level > 0) return Fail(GraphicsString("mesh programs cannot index arrays by values known only when they run"));
  // The uniforms of both, in order of first declaration; a name in both must agree.
  std::vector<EffectUniform> uniforms;
  // Offsets run on across both programs without padding: uniforms of 16 and 4 bytes sit at 0 and
  // 16, and the next starts at 20.
  uint64_t offset = 0;
  auto take = [&](const program::CompiledProgram& p, int32_t flag) -> bool {
    for (const program::UniformInfo& u : p.uniforms) {
      EffectUniform* same = nullptr;
      for (EffectUniform& e : uniforms)
        if (e.name == u.name) same = &e;
      // A repeated uniform keeps its first offset and takes no new space; only the program bit is
      // added. Type and count must match.
      if (same) {
        if (same->type != u.type_code || same->count != u.count) return false;
        same->flags |= flag;
        continue;
      }
      EffectUniform e;
      e.name = u.name;
      e.type = u.type_code;
      e.count = u.count;
      e.offset = offset;
      e.flags = (u.is_array ? kUniformArray : 0) | (u.is_color ? kUniformColor : 0) | kUniformNumeric | flag;
      offset += e.size_in_bytes();
      uniforms.push_back(e);
    }
    return true;
  };
  // The vertex program goes first, so its uniforms lead the list and the fragment program's new
  // ones follow.
  if (!take(*vertex.program, kUniformInVertex) || !take(*fragment.program, kUniformInFragment))
    return Fail(GraphicsString("a uniform is declared differently in the two programs"));
  // 6. The colour output.
  const int32_t color_output = fragment.program->color_output;
  // Without a colour output the caller's colour space and alpha type are replaced by fixed values,
  // so they cannot make otherwise equal specifications hash differently.
  if (color_output == 0) {
    color_space = nullptr;
    alpha_type = kPremulAlphaType;
  } else {
    if (!color_space) return Fail(GraphicsString("a fragment program with a colour needs a colour space"));
    if (alpha_type == 0) return Fail(GraphicsString("a fragment program with a colour needs a known alpha type"));
  }
  // 7. and 8.
  const int32_t passthrough = fragment.program->passthrough_varying;
  const uint32_t dead = fragment.program->unused_varyings;
  RefPtr<MeshSpecification> spec =
      InitMeshSpecification(attributes, stride, varyings, std::move(uniforms), {}, std::move(vertex.program),
                            std::move(fragment.program), passthrough, dead, color_output, std::move(color_space), alpha_type);
  return {std::move(spec), GraphicsString()};
}

}  // namespace graphics
