/*
 * Tests argument types against the patterns of an overload table and yields the type a pattern
 * settles on, with null or an invalid number meaning no match. A composite matcher takes its
 * argument apart and asks the MatcherState for the next type or number matcher, which consumes one
 * byte of an index sequence and may nest further. Template parameters are kept in bindings shared
 * by the arguments, so what one argument fixes constrains the next. The printing functions walk
 * the same sequences to spell a pattern, so they must read indices in the order the matchers do.
 */
#include "shader_compiler/overload/matchers.h"

#include <algorithm>

#include "shader_compiler/core/builtin_structs.h"

namespace shc {

// ---------------------------------------------------------------------------------------------
// Bindings and cursors

void TemplateBindings::BindType(size_t i, const ShaderType* type) {
  while (types.size() <= i) types.Push(nullptr);
  // The list was padded with nulls up to i, so binding index 2 first makes three entries and
  // leaves 0 and 1 unbound. A first binding or the same type again does not count as a rebind;
  // replacing one type with another does.
  if (types[i] && types[i] != type) ++rebinds;
  types[i] = type;
}

// Unlike a type, a number is not replaced once it is valid. If a first argument fixes N to 3, a
// later 4 returns false and the binding stays 3.
bool TemplateBindings::BindNumber(size_t i, MatcherNumber n) {
  while (numbers.size() <= i) numbers.Push(MatcherNumber::Invalid());
  if (numbers[i].IsValid()) return numbers[i].value == n.value;
  numbers[i] = n;
  return true;
}

namespace {

// Being cold and not inlined, the message building stays out of the matching path. A null cursor
// has its own branch because the other message reads the byte it points to.
[[gnu::noinline, gnu::cold]] void ReportBadCursor(const uint8_t* cursor, size_t matchers) {
  if (!cursor) {
    SHC_ICE() << "matcher argument read without a cursor";
  } else {
    SHC_ICE() << "matcher index " << static_cast<uint32_t>(*cursor) << " out of range (" << matchers << " matchers)";
  }
}

// The matcher the cursor names, advancing the cursor; null (reported) for a broken sequence.
template <typename Entry>
const Entry* NextEntry(const uint8_t*& cursor, const TableList<Entry>& matchers) {
  // The index is checked before use, and the cursor moves only on success, so after a failure it
  // still points at the byte that the report prints.
  if (cursor && *cursor < matchers.size) [[likely]] {
    return &matchers.data[*cursor++];
  }
  ReportBadCursor(cursor, matchers.size);
  return nullptr;
}

}  // namespace

// The cursor has already passed this entry when its matcher runs, so a nested call reads the bytes
// that follow. With type bytes 5, 2, entry 5 is called first, and its own NextType call gets entry
// 2. A broken sequence gives null, which callers treat as a mismatch.
const ShaderType* MatcherState::NextType(const ShaderType* argument) {
  const TypeMatcherEntry* entry = NextEntry(type_cursor, table->type_matchers);
  return entry ? entry->match(*this, argument) : nullptr;
}

// Numbers have a cursor of their own. A pattern may therefore mix number and type reads, but the
// order within each kind has to agree with its sequence.
MatcherNumber MatcherState::NextNumber(MatcherNumber argument) {
  const NumberMatcherEntry* entry = NextEntry(number_cursor, table->number_matchers);
  return entry ? entry->match(*this, argument) : MatcherNumber::Invalid();
}

// Printing consumes the same cursor as matching, so the cursor must stand at the start of the
// pattern beforehand. A broken sequence prints as an empty string.
std::string MatcherState::PrintNextType() {
  const TypeMatcherEntry* entry = NextEntry(type_cursor, table->type_matchers);
  return entry ? entry->print(*this) : std::string();
}

std::string MatcherState::PrintNextNumber() {
  const NumberMatcherEntry* entry = NextEntry(number_cursor, table->number_matchers);
  return entry ? entry->print(*this) : std::string();
}

// ---------------------------------------------------------------------------------------------
// Template parameters

namespace {

// An AnyType argument carries no structure. The composite matchers then skip taking it apart, pass
// it on to the nested matchers, and build the type from the pattern and the bindings.
bool IsAny(const ShaderType* t) { return IsExactClass<AnyType>(t); }

// The index counts from the overload's own first parameter. With first_template_type at 10, index
// 1 reads entry 11 of the shared list. Without a table or overload a generic letter is printed,
// and a missing entry prints as a question mark.
const char* TemplateName(MatcherState& s, bool number, uint32_t index) {
  if (!s.table || !s.overload) return number ? "N" : "T";
  const TableList<TemplateParameterEntry>& list = number ? s.table->template_numbers : s.table->template_types;
  const TemplateParameterEntry* entry =
      list.At((number ? s.overload->first_template_number : s.overload->first_template_type) + index);
  return entry ? entry->name : "?";
}

}  // namespace

// Ties an argument to a template type parameter. With T bound to f32, an abstract integer is
// accepted and f32 returned; with T bound to an abstract integer, an i32 argument replaces the
// binding; with T bound to i32, a u32 fails because neither converts to the other.
const ShaderType* MatchTemplateType(MatcherState& s, const ShaderType* t, uint32_t index) {
  if (!t || !s.bindings) return nullptr;
  const ShaderType* bound = s.bindings->Type(index);
  // Without a real argument the binding itself is the answer, which is null while the parameter is
  // unbound.
  if (IsAny(t)) return bound;
  if (!bound || bound == t) {
    s.bindings->BindType(index, t);
    return t;
  }
  // The argument converts to the binding, or the binding converts to the argument (an abstract
  // binding meeting a concrete argument), which then becomes the binding.
  if (ConversionRank(t, bound) != kNoConversion) return bound;
  // Arguments matched earlier were given the old binding, and their returned types are not updated
  // here. The change shows in the rebinds count kept by BindType.
  if (ConversionRank(bound, t) != kNoConversion) {
    s.bindings->BindType(index, t);
    return t;
  }
  return nullptr;
}

std::string PrintTemplateType(MatcherState& s, uint32_t index) { return TemplateName(s, false, index); }

// With no number given, this reads the binding. An index past the list and a padded entry both
// come out invalid, so an unbound parameter does not match.
MatcherNumber MatchTemplateNumber(MatcherState& s, MatcherNumber n, uint32_t index) {
  if (!s.bindings) return MatcherNumber::Invalid();
  if (n.state == MatcherNumber::kAny) {
    if (s.bindings->numbers.size() > index) return s.bindings->numbers[index];
    return MatcherNumber::Invalid();
  }
  return s.bindings->BindNumber(index, n) ? n : MatcherNumber::Invalid();
}

std::string PrintTemplateNumber(MatcherState& s, uint32_t index) { return TemplateName(s, true, index); }

// ---------------------------------------------------------------------------------------------
// Scalars and unions

const ShaderType* MatchScalar(MatcherState& s, const ShaderType* t, ScalarKind kind) {
  if (!t) return nullptr;
  const bool any = IsAny(t);
  // Abstract patterns are allowed up to the constant stage and refused after it. The comparison
  // depends on the order of the EvaluationStage values.
  const bool abstract_allowed = static_cast<int32_t>(s.stage) <= static_cast<int32_t>(EvaluationStage::kConstant);
  // An argument of the pattern's own class is the canonical type already.
  if (!any && ScalarKindOf(t) == kind) {
    // Concrete types return at once, whereas an abstract one still has to pass the stage test.
    return kind == ScalarKind::kAbstractInt || kind == ScalarKind::kAbstractFloat ? (abstract_allowed ? t : nullptr)
                                                                                   : t;
  }
  TypeManager& types = *s.types;
  // Reached for conversions and for AnyType. An abstract integer fits all numeric patterns here,
  // with abstract ones subject to the stage, while an abstract float fits only the floating-point
  // ones. A concrete type converts to nothing: an i32 argument fails the f32 pattern.
  switch (kind) {
    case ScalarKind::kAbstractInt:
      if (abstract_allowed && (any || IsExactClass<AbstractIntType>(t))) return types.AbstractInt();
      return nullptr;
    case ScalarKind::kAbstractFloat:
      if (abstract_allowed && (any || IsInstanceOf<AbstractNumericType>(t))) return types.AbstractFloat();
      return nullptr;
    case ScalarKind::kI32:
      return any || IsExactClass<I32Type>(t) || IsExactClass<AbstractIntType>(t) ? types.I32() : nullptr;
    case ScalarKind::kU32:
      return any || IsExactClass<U32Type>(t) || IsExactClass<AbstractIntType>(t) ? types.U32() : nullptr;
    case ScalarKind::kF32:
      return any || IsExactClass<F32Type>(t) || IsInstanceOf<AbstractNumericType>(t) ? types.F32() : nullptr;
    case ScalarKind::kF16:
      return any || IsExactClass<F16Type>(t) || IsInstanceOf<AbstractNumericType>(t) ? types.F16() : nullptr;
    case ScalarKind::kBool:
      return any || IsExactClass<BoolType>(t) ? types.Bool() : nullptr;
    case ScalarKind::kNone:
      break;
  }
  return nullptr;
}

std::string PrintScalar(ScalarKind kind) { return ScalarKindName(kind); }

// Tries the argument's own kind first, then takes the member that is cheapest to convert to. Null
// means that no member accepts the argument.
const ShaderType* MatchUnion(MatcherState& s, const ShaderType* t, std::span<const ScalarKind> members) {
  if (!t) return nullptr;
  // The first member serves as the default when there is no argument, so the order of the list
  // matters.
  if (IsAny(t)) return members.empty() ? nullptr : MatchScalar(s, t, members[0]);
  const ScalarKind own = ScalarKindOf(t);
  // Listing the own kind does not guarantee a match. After the constant stage an abstract integer
  // fails against its own pattern, and the loop below can still choose a concrete member such as
  // i32 or u32.
  if (std::find(members.begin(), members.end(), own) != members.end()) {
    if (const ShaderType* r = MatchScalar(s, t, own)) return r;
  }
  const ShaderType* best = nullptr;
  uint32_t best_rank = kNoConversion;
  for (ScalarKind member : members) {
    const ShaderType* r = MatchScalar(s, t, member);
    if (!r) continue;
    const uint32_t rank = ConversionRank(t, r);
    // The comparison is strict, so of two members with equal rank the earlier one wins, and a rank
    // equal to kNoConversion is never chosen.
    if (rank < best_rank) {
      best = r;
      best_rank = rank;
    }
  }
  return best;
}

namespace {

// Puts " or " before the last item and commas before the others: three items give "a, b or c", two
// give "a or b", one stands alone, and none gives an empty string.
template <typename T, typename Name>
std::string JoinWithConjunction(std::span<const T> items, Name name) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? " or " : ", ";
    out += name(items[i]);
  }
  return out;
}

}  // namespace

std::string PrintUnion(std::span<const ScalarKind> members) {
  return JoinWithConjunction(members, [](ScalarKind k) { return std::string(ScalarKindName(k)); });
}

// A real number is returned unchanged if it is in the list. Without one, a single member is the
// answer, but several are ambiguous and fail, unlike MatchUnion, which falls back on its first
// member.
MatcherNumber MatchNumberUnion(MatcherState&, MatcherNumber n, std::span<const NumberName> members) {
  if (n.state == MatcherNumber::kAny) {
    return members.size() == 1 ? MatcherNumber::Valid(members[0].value) : MatcherNumber::Invalid();
  }
  if (!n.IsValid()) return MatcherNumber::Invalid();
  for (const NumberName& member : members) {
    if (member.value == n.value) return n;
  }
  return MatcherNumber::Invalid();
}

std::string PrintNumberUnion(std::span<const NumberName> members) {
  return JoinWithConjunction(members, [](const NumberName& m) { return std::string(m.name); });
}

// ---------------------------------------------------------------------------------------------
// Composite patterns

const ShaderType* MatchVec(MatcherState& s, const ShaderType* t, uint32_t width) {
  if (!t) return nullptr;
  // For AnyType the element stays the placeholder, so the nested matcher also answers from its
  // bindings. Width 0 means that the pattern reads its width from the number sequence; another
  // value is a fixed width.
  const ShaderType* element = t;
  MatcherNumber n = MatcherNumber::Any();
  if (!IsAny(t)) {
    const VectorType* vector = CastTo<VectorType>(t);
    if (!vector || (width != 0 && vector->width() != width)) return nullptr;
    element = vector->element();
    n = MatcherNumber::Valid(vector->width());
  }
  if (width == 0) {
    // Replaces the width by the matched one, which for AnyType comes from the binding or from a
    // single-member union.
    n = s.NextNumber(n);
    if (!n.IsValid()) return nullptr;
    width = n.value;
  }
  const ShaderType* matched = s.NextType(element);
  if (!matched) return nullptr;
  // An unchanged element returns the argument itself. A packed vector is excluded and rebuilt in
  // the ordinary form, and so is a vector whose element was converted: vec3 of abstract integers
  // against an f32 element becomes vec3<f32>.
  if (matched == element && !IsAny(t) && !CastTo<VectorType>(t)->packed()) return t;
  return s.types->Vector(matched, width);
}

std::string PrintVec(MatcherState& s, uint32_t width) {
  std::string out = "vec";
  if (width == 0) {
    out += s.PrintNextNumber();
  } else {
    out += std::to_string(width);
  }
  return out + "<" + s.PrintNextType() + ">";
}

// Columns of 0 mean that both dimensions come from the number sequence, columns first and then
// rows; the rows argument is ignored in that case. With fixed columns, both must equal the
// argument's.
const ShaderType* MatchMat(MatcherState& s, const ShaderType* t, uint32_t columns, uint32_t rows) {
  if (!t) return nullptr;
  const ShaderType* element = t;
  MatcherNumber c = MatcherNumber::Any();
  MatcherNumber r = MatcherNumber::Any();
  if (!IsAny(t)) {
    const MatrixType* matrix = CastTo<MatrixType>(t);
    if (!matrix || (columns != 0 && (matrix->columns() != columns || matrix->rows() != rows))) return nullptr;
    element = matrix->element();
    c = MatcherNumber::Valid(matrix->columns());
    r = MatcherNumber::Valid(matrix->rows());
  }
  if (columns == 0) {
    c = s.NextNumber(c);
    if (!c.IsValid()) return nullptr;
    r = s.NextNumber(r);
    if (!r.IsValid()) return nullptr;
    columns = c.value;
    rows = r.value;
  }
  const ShaderType* matched = s.NextType(element);
  if (!matched) return nullptr;
  if (matched == element && !IsAny(t)) return t;
  return s.types->Matrix(matched, columns, rows);
}

std::string PrintMat(MatcherState& s, uint32_t columns, uint32_t rows) {
  std::string out = "mat";
  if (columns == 0) {
    // The two reads are separate statements because C++ does not fix the order in which the
    // operands of + are evaluated. In a single expression the rows could be read before the
    // columns.
    out += s.PrintNextNumber();
    out += "x";
    out += s.PrintNextNumber();
  } else {
    out += std::to_string(columns) + "x" + std::to_string(rows);
  }
  return out + "<" + s.PrintNextType() + ">";
}

// Reads the address space, then the store type, then the access mode. The type comes from the
// other sequence, so what matters between the two numbers is that the space is read before the
// access.
const ShaderType* MatchPtr(MatcherState& s, const ShaderType* t) {
  if (!t) return nullptr;
  const ShaderType* store = t;
  MatcherNumber space = MatcherNumber::Any();
  MatcherNumber access = MatcherNumber::Any();
  if (!IsAny(t)) {
    const PointerType* pointer = CastTo<PointerType>(t);
    if (!pointer) return nullptr;
    store = pointer->store_type();
    space = MatcherNumber::Valid(static_cast<uint32_t>(pointer->address_space()));
    access = MatcherNumber::Valid(static_cast<uint32_t>(pointer->access()));
  }
  space = s.NextNumber(space);
  if (!space.IsValid()) return nullptr;
  const ShaderType* matched = s.NextType(store);
  if (!matched) return nullptr;
  access = s.NextNumber(access);
  if (!access.IsValid()) return nullptr;
  // MatchTemplateNumber and MatchNumberUnion hand back a valid number unchanged, so with them an
  // unchanged store type means that the whole pointer is unchanged.
  if (matched == store && !IsAny(t)) return t;
  store = matched;
  return s.types->Pointer(static_cast<AddressSpace>(space.value), store, static_cast<Access>(access.value));
}

std::string PrintPtr(MatcherState& s) {
  // One read per statement keeps the space ahead of the access in the number sequence, as in
  // MatchPtr.
  std::string out = "ptr<" + s.PrintNextNumber();
  out += ", " + s.PrintNextType();
  out += ", " + s.PrintNextNumber();
  return out + ">";
}

// Unwraps the stored type, matches it, and returns the argument itself if nothing changed. For
// AnyType a new atomic is built around the matched type.
const ShaderType* MatchAtomic(MatcherState& s, const ShaderType* t) {
  if (!t) return nullptr;
  const ShaderType* stored = t;
  if (!IsAny(t)) {
    const AtomicType* atomic = CastTo<AtomicType>(t);
    if (!atomic) return nullptr;
    stored = atomic->stored_type();
  }
  const ShaderType* matched = s.NextType(stored);
  if (!matched) return nullptr;
  return matched == stored && !IsAny(t) ? t : s.types->Atomic(matched);
}

std::string PrintAtomic(MatcherState& s) { return "atomic<" + s.PrintNextType() + ">"; }

const ShaderType* MatchRuntimeArray(MatcherState& s, const ShaderType* t) {
  if (!t) return nullptr;
  const ArrayType* array = nullptr;
  const ShaderType* element = t;
  if (!IsAny(t)) {
    array = CastTo<ArrayType>(t);
    // The count must be exactly the runtime kind, so an array of fixed size fails even if its
    // element would match.
    if (!array || !IsExactClass<RuntimeArrayCount>(array->count())) return nullptr;
    element = array->element();
  }
  const ShaderType* matched = s.NextType(element);
  if (!matched) return nullptr;
  // The argument's own array keeps its layout; a built one has the element's natural layout.
  if (array && matched == array->element()) return array;
  return s.types->RuntimeArray(matched);
}

std::string PrintRuntimeArray(MatcherState& s) { return "array<" + s.PrintNextType() + ">"; }

// Takes packed vectors only, so an ordinary vec3 fails here. The width 3 is part of the pattern
// and no number is read, while the result is built as packed whatever the argument was.
const ShaderType* MatchPackedVec3(MatcherState& s, const ShaderType* t) {
  if (!t) return nullptr;
  const ShaderType* element = t;
  if (!IsAny(t)) {
    const VectorType* vector = CastTo<VectorType>(t);
    if (!vector || !vector->packed()) return nullptr;
    element = vector->element();
  }
  element = s.NextType(element);
  return element ? s.types->Vector(element, 3, true) : nullptr;
}

std::string PrintPackedVec3(MatcherState& s) { return "packed_vec3<" + s.PrintNextType() + ">"; }

// The kind is the whole pattern, so neither cursor moves. A comparison sampler does not match the
// plain sampler pattern, nor the reverse.
const ShaderType* MatchSampler(MatcherState& s, const ShaderType* t, SamplerKind kind) {
  if (!t) return nullptr;
  if (IsAny(t)) return s.types->Sampler(kind);
  const SamplerType* sampler = CastTo<SamplerType>(t);
  return sampler && sampler->kind() == kind ? t : nullptr;
}

std::string PrintSampler(MatcherState&, SamplerKind kind) {
  return kind == SamplerKind::kSampler ? "sampler" : "sampler_comparison";
}

namespace {

// Checks class and dimension together, so callers need a single null test for both kinds of
// mismatch.
template <typename Texture>
const Texture* TextureOf(const ShaderType* t, TextureDimension dimension) {
  const Texture* texture = CastTo<Texture>(t);
  return texture && texture->dimension() == dimension ? texture : nullptr;
}

}  // namespace

// The dimension is fixed by the pattern and checked before the sampled type is read from the
// sequence. A converted sampled type leads to a new texture type of the same dimension.
const ShaderType* MatchSampledTexture(MatcherState& s, const ShaderType* t, TextureDimension dimension) {
  if (!t) return nullptr;
  const ShaderType* sampled = t;
  if (!IsAny(t)) {
    const SampledTextureType* texture = TextureOf<SampledTextureType>(t, dimension);
    if (!texture) return nullptr;
    sampled = texture->sampled_type();
  }
  const ShaderType* matched = s.NextType(sampled);
  if (!matched) return nullptr;
  return matched == sampled && !IsAny(t) ? t : s.types->SampledTexture(dimension, matched);
}

std::string PrintSampledTexture(MatcherState& s, TextureDimension dimension) {
  return "texture_" + std::string(TextureDimensionName(dimension)) + "<" + s.PrintNextType() + ">";
}

// The dimension is fixed to 2d, and the type manager supplies the result even when the sampled
// type has not changed.
const ShaderType* MatchMultisampledTexture(MatcherState& s, const ShaderType* t) {
  if (!t) return nullptr;
  const ShaderType* sampled = t;
  if (!IsAny(t)) {
    const MultisampledTextureType* texture = TextureOf<MultisampledTextureType>(t, TextureDimension::k2d);
    if (!texture) return nullptr;
    sampled = texture->sampled_type();
  }
  sampled = s.NextType(sampled);
  return sampled ? s.types->MultisampledTexture(TextureDimension::k2d, sampled) : nullptr;
}

std::string PrintMultisampledTexture(MatcherState& s) { return "texture_multisampled_2d<" + s.PrintNextType() + ">"; }

const ShaderType* MatchDepthTexture(MatcherState& s, const ShaderType* t, TextureDimension dimension) {
  if (!t) return nullptr;
  if (IsAny(t)) return s.types->DepthTexture(dimension);
  return TextureOf<DepthTextureType>(t, dimension) ? t : nullptr;
}

std::string PrintDepthTexture(MatcherState&, TextureDimension dimension) {
  return "texture_depth_" + std::string(TextureDimensionName(dimension));
}

const ShaderType* MatchDepthMultisampledTexture(MatcherState& s, const ShaderType* t) {
  if (!t) return nullptr;
  if (!IsAny(t) && !TextureOf<DepthMultisampledTextureType>(t, TextureDimension::k2d)) return nullptr;
  return s.types->DepthMultisampledTexture(TextureDimension::k2d);
}

std::string PrintDepthMultisampledTexture(MatcherState&) { return "texture_depth_multisampled_2d"; }

// Both parameters are numbers, the texel format first and then the access mode, so the type cursor
// is not touched.
const ShaderType* MatchStorageTexture(MatcherState& s, const ShaderType* t, TextureDimension dimension) {
  if (!t) return nullptr;
  MatcherNumber format = MatcherNumber::Any();
  MatcherNumber access = MatcherNumber::Any();
  if (!IsAny(t)) {
    const StorageTextureType* texture = TextureOf<StorageTextureType>(t, dimension);
    if (!texture) return nullptr;
    format = MatcherNumber::Valid(static_cast<uint32_t>(texture->texel_format()));
    access = MatcherNumber::Valid(static_cast<uint32_t>(texture->access()));
  }
  format = s.NextNumber(format);
  if (!format.IsValid()) return nullptr;
  access = s.NextNumber(access);
  if (!access.IsValid()) return nullptr;
  // A real argument is returned as it is once both numbers have matched. For AnyType the numbers
  // just matched are turned back into enumerators to build the type.
  if (!IsAny(t)) return t;
  return s.types->StorageTexture(dimension, static_cast<TexelFormat>(format.value), static_cast<Access>(access.value));
}

std::string PrintStorageTexture(MatcherState& s, TextureDimension dimension) {
  std::string out = "texture_storage_" + std::string(TextureDimensionName(dimension)) + "<" + s.PrintNextNumber();
  out += ", " + s.PrintNextNumber();
  return out + ">";
}

const ShaderType* MatchExternalTexture(MatcherState& s, const ShaderType* t) {
  if (!t) return nullptr;
  return IsAny(t) || IsExactClass<ExternalTextureType>(t) ? s.types->ExternalTexture() : nullptr;
}

std::string PrintExternalTexture(MatcherState&) { return "texture_external"; }

namespace {

// The element (and width, for vectors) of a result structure's first member.
const ShaderType* ResultStructure(MatcherState& s, const ShaderType* t, bool vector, bool frexp) {
  if (!t) return nullptr;
  // Works backwards from a structure to the pattern's parameters. A first member of vec3<f32>
  // gives element f32 and width 3, a plain f32 gives element f32 and no width.
  const ShaderType* element = t;
  MatcherNumber n = MatcherNumber::Any();
  if (!IsAny(t)) {
    const StructType* structure = CastTo<StructType>(t);
    if (!structure || structure->members().size() != 2) return nullptr;
    const ShaderType* first = structure->members()[0]->type();
    const VectorType* first_vector = CastTo<VectorType>(first);
    // The scalar and vector patterns are separate, so a vector first member fails the scalar
    // pattern and a scalar one fails the vector pattern.
    if (vector != (first_vector != nullptr)) return nullptr;
    element = first_vector ? first_vector->element() : first;
    if (first_vector) n = MatcherNumber::Valid(first_vector->width());
  }
  // The scalar pattern has no width, so reading a number there would shift the sequence for
  // whatever follows.
  if (vector) {
    n = s.NextNumber(n);
    if (!n.IsValid()) return nullptr;
  }
  element = s.NextType(element);
  if (!element) return nullptr;
  const ShaderType* fraction = vector ? static_cast<const ShaderType*>(s.types->Vector(element, n.value)) : element;
  const BuiltinStructureContext context{s.types, s.symbols, nullptr};
  const StructType* built = frexp ? FrexpResultStruct(context, fraction) : ModfResultStruct(context, fraction);
  // The structure is rebuilt from the matched parts and compared by pointer. A user's structure
  // with two members may pass the checks above but is refused here, as is a frexp result tested
  // against the modf pattern. This relies on the builders returning the same structure for the
  // same element.
  return IsAny(t) || built == t ? built : nullptr;
}

// Spells names such as __modf_result_f32 for scalars and __modf_result_vec3_f32 for vectors,
// reading the width before the element as ResultStructure does.
std::string PrintResultStructure(MatcherState& s, bool vector, const char* lead) {
  std::string out = lead;
  if (vector) {
    out += "_vec" + s.PrintNextNumber() + "_";
  } else {
    out += "_";
  }
  return out + s.PrintNextType();
}

}  // namespace

const ShaderType* MatchModfResult(MatcherState& s, const ShaderType* t, bool vector) {
  return ResultStructure(s, t, vector, false);
}

std::string PrintModfResult(MatcherState& s, bool vector) { return PrintResultStructure(s, vector, "__modf_result"); }

const ShaderType* MatchFrexpResult(MatcherState& s, const ShaderType* t, bool vector) {
  return ResultStructure(s, t, vector, true);
}

std::string PrintFrexpResult(MatcherState& s, bool vector) { return PrintResultStructure(s, vector, "__frexp_result"); }

// Recovers the stored type from the first member alone. The pointer comparison at the end then
// decides whether the argument really is the built-in structure for that type.
const ShaderType* MatchAtomicCompareExchangeResult(MatcherState& s, const ShaderType* t) {
  if (!t) return nullptr;
  const ShaderType* stored = t;
  if (!IsAny(t)) {
    const StructType* structure = CastTo<StructType>(t);
    // The emptiness test protects the access to the first member on the next line.
    if (!structure || structure->members().empty()) return nullptr;
    stored = structure->members()[0]->type();
  }
  stored = s.NextType(stored);
  if (!stored) return nullptr;
  const StructType* built = AtomicCompareExchangeResultStruct(*s.types, *s.symbols, stored);
  return IsAny(t) || built == t ? built : nullptr;
}

std::string PrintAtomicCompareExchangeResult(MatcherState& s) {
  return "__atomic_compare_exchange_result<" + s.PrintNextType() + ">";
}

}  // namespace shc
