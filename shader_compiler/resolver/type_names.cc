// Predeclared type names (`f32`, `vec3<T>`, `ptr<AS, T, A>`, `array<E, N>`, textures, ...), their
// template lists, and array counts and layouts.

#include <cinttypes>
#include <cstdio>

#include "shader_compiler/core/internal_error.h"
#include "shader_compiler/core/string_stream.h"
#include "shader_compiler/resolver/resolver.h"

namespace shc {

namespace {

std::string Quoted(const AstIdentifier* identifier) { return "'" + SymbolName(identifier->symbol()) + "'"; }

// The longest result is "0x", sixteen digits and the terminator, 19 characters, so 32 is enough
// and snprintf never truncates. 255 gives "0xff".
std::string Hex(uint64_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%" PRIx64, value);
  return text;
}

// Builds the list of valid names that an error message shows for an enum. The range includes
// `last`, and the loop casts each integer in between back to `Enum`, so the enumerants from
// `first` to `last` must be contiguous and `name` must accept each of them.
template <typename Enum>
std::vector<std::string_view> EnumerantNames(Enum first, Enum last, std::string_view (*name)(Enum)) {
  std::vector<std::string_view> names;
  for (auto i = static_cast<uint32_t>(first); i <= static_cast<uint32_t>(last); ++i) {
    names.push_back(name(static_cast<Enum>(i)));
  }
  return names;
}

}  // namespace

// Returns true without a diagnostic when the extension is on. On false the error is already
// reported, so callers just return null and add nothing.
bool Resolver::CheckF16(const Source& source) {
  if (IsEnabled(Extension::kF16)) return true;
  AddErrorDiagnostic("f16 type used without 'f16' extension enabled", source);
  return false;
}

// Maps a predeclared name to a type by its position in the enum. Names that take a template list
// return straight from their branch to a helper, which deals with the list itself; the others set
// `direct` and share the check at the end that no list was given. Null means failure. The
// arithmetic on offsets depends on the order of `BuiltinType`, so reordering or inserting
// enumerants inside one of these ranges changes which type a name yields.
const ShaderType* Resolver::ResolvePredeclaredTypeName(BuiltinType name, const AstIdentifier* identifier) {
  using B = BuiltinType;
  TypeManager& types = builder_->Types();
  const auto code = static_cast<uint32_t>(name);
  // Both ends are included. `offset` subtracts unsigned values, so it is meaningful only after
  // `in` has confirmed that the code is not below `first`; otherwise it would wrap to a huge
  // number.
  auto in = [code](B first, B last) {
    return code >= static_cast<uint32_t>(first) && code <= static_cast<uint32_t>(last);
  };
  auto offset = [code](B first) { return code - static_cast<uint32_t>(first); };

  const ShaderType* direct = nullptr;
  if (name == B::kBool) {
    direct = types.Bool();
  } else if (name == B::kI32) {
    direct = types.I32();
  } else if (name == B::kU32) {
    direct = types.U32();
  } else if (name == B::kF32) {
    direct = types.F32();
  } else if (name == B::kF16) {
    if (!CheckF16(identifier->source())) return nullptr;
    direct = types.F16();
  } else if (in(B::kVec2, B::kVec4)) {
    // kVec2 has offset 0 and gives width 2; kVec4 has offset 2 and gives width 4.
    return ResolveVectorTemplate(2 + offset(B::kVec2), name, identifier);
  } else if (in(B::kVec2f, B::kVec4u)) {
    // f, h, i and u aliases of widths 2 to 4, in that order.
    const uint32_t kind = offset(B::kVec2f) / 3;
    // Each kind takes three consecutive enumerants, one per width. For vec3h the offset is 4, so
    // kind is 4 / 3 = 1 (f16) and width is 2 + 4 % 3 = 3.
    const uint32_t width = 2 + offset(B::kVec2f) % 3;
    const ShaderType* element = kind == 0 ? static_cast<const ShaderType*>(types.F32())
                                : kind == 1 ? static_cast<const ShaderType*>(types.F16())
                                : kind == 2 ? static_cast<const ShaderType*>(types.I32())
                                            : static_cast<const ShaderType*>(types.U32());
    // The alias spells f16 implicitly, so it needs the same extension check as the plain name. The
    // vector type is not made until this has passed.
    if (kind == 1 && !CheckF16(identifier->source())) return nullptr;
    direct = types.Vector(element, width);
  } else if (in(B::kMat2x2, B::kMat4x4)) {
    const uint32_t i = offset(B::kMat2x2);
    // Columns vary slowest. mat3x4 has offset 5, which gives 2 + 5 / 3 = 3 columns and 2 + 5 % 3 =
    // 4 rows.
    return ResolveMatrixTemplate(2 + i / 3, 2 + i % 3, name, identifier);
  } else if (in(B::kMat2x2f, B::kMat4x4h)) {
    // Nine f32 aliases are followed by nine f16 ones, so the remainder drops the element type and
    // leaves the shape. mat3x4h has offset 14, and 14 % 9 = 5 gives 3 columns and 4 rows, as for
    // mat3x4f. The element type is therefore taken from the range test below.
    const uint32_t i = offset(B::kMat2x2f) % 9;
    const bool half = in(B::kMat2x2h, B::kMat4x4h);
    if (half && !CheckF16(identifier->source())) return nullptr;
    direct = types.Matrix(half ? static_cast<const ShaderType*>(types.F16()) : types.F32(), 2 + i / 3, 2 + i % 3);
  } else if (name == B::kArray) {
    return ResolveArrayTemplate(identifier);
  } else if (name == B::kAtomic) {
    return ResolveAtomicTemplate(identifier);
  } else if (name == B::kPtr) {
    return ResolvePointerType(identifier);
  } else if (name == B::kSampler) {
    direct = types.Sampler(SamplerKind::kSampler);
  } else if (name == B::kSamplerComparison) {
    direct = types.Sampler(SamplerKind::kComparisonSampler);
  } else if (in(B::kTexture1d, B::kTextureCubeArray)) {
    // Indexed by enum offset with no bounds check, so the entries must match the texture
    // enumerants from kTexture1d to kTextureCubeArray in number and order. The depth and storage
    // tables below have the same constraint with their own ranges.
    static constexpr TextureDimension kDimensions[] = {TextureDimension::k1d,      TextureDimension::k2d,
                                                       TextureDimension::k2dArray, TextureDimension::k3d,
                                                       TextureDimension::kCube,    TextureDimension::kCubeArray};
    return ResolveSampledTexture(kDimensions[offset(B::kTexture1d)], identifier);
  } else if (name == B::kTextureMultisampled2d) {
    return ResolveMultisampledTexture(TextureDimension::k2d, identifier);
  } else if (in(B::kTextureDepth2d, B::kTextureDepthCubeArray)) {
    static constexpr TextureDimension kDimensions[] = {TextureDimension::k2d, TextureDimension::k2dArray,
                                                       TextureDimension::kCube, TextureDimension::kCubeArray};
    direct = types.DepthTexture(kDimensions[offset(B::kTextureDepth2d)]);
  } else if (name == B::kTextureDepthMultisampled2d) {
    direct = types.DepthMultisampledTexture(TextureDimension::k2d);
  } else if (in(B::kTextureStorage1d, B::kTextureStorage3d)) {
    static constexpr TextureDimension kDimensions[] = {TextureDimension::k1d, TextureDimension::k2d,
                                                       TextureDimension::k2dArray, TextureDimension::k3d};
    return ResolveStorageTexture(kDimensions[offset(B::kTextureStorage1d)], identifier);
  } else if (name == B::kTextureExternal) {
    direct = types.ExternalTexture();
  }
  // Reached with null when no branch recognised the name, for instance after a new enumerant is
  // added without a branch here. That is a compiler fault and not a user error, hence the internal
  // diagnostic.
  if (!direct) {
    StringStream text;
    text << "unhandled predeclared type " << code << " for " << Quoted(identifier);
    AddInternalErrorDiagnostic(text.str(), identifier->source());
    return nullptr;
  }
  // Types in `direct` take no parameters, so `f32<i32>` or `vec3f<f32>` is rejected here. The
  // templated names never get this far because their branches have returned.
  if (!CheckNotTemplated("type", identifier)) return nullptr;
  return direct;
}

// ---------------------------------------------------------------------------------------------
// Template lists

bool Resolver::CheckTemplateArgumentCount(const AstTemplatedIdentifier* identifier, size_t minimum, size_t maximum) {
  // A `maximum` of 0, or one equal to `minimum`, asks for an exact count; any other value makes a
  // range with both ends allowed. With (1, 2), no arguments reports "at least 1" and three report
  // "at most 2"; with (1, 1), two arguments report "exactly 1". `bound` stays null when the count
  // is acceptable.
  const size_t count = identifier->arguments().size();
  const char* bound = nullptr;
  size_t limit = 0;
  if (maximum != 0 && maximum != minimum) {
    if (count < minimum) {
      bound = "at least";
      limit = minimum;
    } else if (count > maximum) {
      bound = "at most";
      limit = maximum;
    }
  } else if (count != minimum) {
    bound = "exactly";
    limit = minimum;
  }
  if (!bound) return true;
  StringStream text;
  text << Quoted(identifier) << " requires " << bound << " " << limit << " template argument" << (limit == 1 ? "" : "s");
  AddErrorDiagnostic(text.str(), identifier->source());
  return false;
}

// For names that are meaningless without a list. Returns the identifier as its templated class, or
// null with the error already reported, either for a missing list or for a wrong count.
// GenericTypeElement is the counterpart for names whose list may be left out.
const AstTemplatedIdentifier* Resolver::RequireTemplateList(const AstIdentifier* identifier, size_t minimum,
                                                            size_t maximum) {
  if (IsExactClass<AstTemplatedIdentifier>(identifier)) {
    const auto* templated = static_cast<const AstTemplatedIdentifier*>(identifier);
    return CheckTemplateArgumentCount(templated, minimum, maximum) ? templated : nullptr;
  }
  // The error is placed on an empty range just after the name, where the list should have started.
  const SourceLocation end = identifier->source().range.end;
  AddErrorDiagnostic("expected a template list for " + Quoted(identifier), Source{SourceRange{end, end}, nullptr});
  return nullptr;
}

bool Resolver::CheckNotTemplated(std::string_view kind, const AstIdentifier* identifier) {
  if (!IsExactClass<AstTemplatedIdentifier>(identifier)) return true;
  AddErrorDiagnostic(std::string(kind) + " " + Quoted(identifier) + " does not take template arguments",
                     identifier->source());
  // Alternative 1 of the resolved identifier holds an AST node, that is, a declaration in the
  // source. Other alternatives have no such node, so no declaration site is noted for them.
  if (const ResolvedIdentifier* resolved = dependencies_.resolved_identifiers.Find(identifier);
      resolved && resolved->index() == 1) {
    semantic_lookup_.NoteDeclarationSite(std::get<const AstNode*>(*resolved));
  }
  return false;
}

// Reads the type a template argument names from its semantic node, so the argument expression must
// have been resolved before this call. An argument without a semantic expression is an internal
// error, while one that is not a type is left to RequireTypeExpression. Both give null.
const ShaderType* Resolver::TemplateType(const AstExpression* argument) {
  const auto* semantic = CastTo<SemanticExpression>(semantic_lookup_.Get(argument));
  if (!semantic) {
    AddInternalErrorDiagnostic("a template argument has no semantic information", argument->source());
    return nullptr;
  }
  const SemanticTypeExpression* type = semantic_lookup_.RequireTypeExpression(semantic);
  return type ? type->type : nullptr;
}

namespace {

// The enumerant of class `Node` a template argument names, or an error listing the valid names.
template <typename Node, typename Enum>
std::optional<Enum> TemplateEnumerant(Resolver& resolver, const AstExpression* argument, std::string_view wanted,
                                      const std::vector<std::string_view>& names) {
  const auto* semantic = CastTo<SemanticExpression>(resolver.lookup().Get(argument));
  if (!semantic) {
    resolver.AddInternalErrorDiagnostic("a template argument has no semantic information", argument->source());
    return std::nullopt;
  }
  // The exact class decides whether the argument names an enumerant of the wanted kind, and it is
  // what makes the static_cast below valid. A different kind, such as a type where an access mode
  // belongs, is reported together with the valid names.
  if (!IsExactClass<Node>(semantic)) {
    resolver.lookup().ReportUnexpectedExpressionKind(semantic, wanted, names);
    return std::nullopt;
  }
  return static_cast<const Node*>(semantic)->Value();
}

}  // namespace

std::optional<AddressSpace> Resolver::TemplateAddressSpace(const AstExpression* argument) {
  // Built on the first call and reused afterwards. The other enumerant lookups below keep their
  // name lists the same way, so adding an enumerant outside the given first and last leaves it out
  // of the messages.
  static const std::vector<std::string_view> names =
      EnumerantNames(AddressSpace::kFunction, AddressSpace::kPixelLocal, &AddressSpaceName);
  return TemplateEnumerant<SemanticAddressSpaceExpression, AddressSpace>(*this, argument, "address space", names);
}

std::optional<BuiltinValue> Resolver::ResolveBuiltinAttribute(const AstBuiltinAttribute* attribute) {
  // The attribute's expression is resolved here first because TemplateEnumerant only looks up an
  // existing semantic node. Without this step the lookup would end in the internal error.
  if (!ResolveExpression(attribute->expression())) return std::nullopt;
  static const std::vector<std::string_view> names =
      EnumerantNames(BuiltinValue::kPosition, BuiltinValue::kPrimitiveIndex, &BuiltinValueName);
  return TemplateEnumerant<SemanticBuiltinValueExpression, BuiltinValue>(*this, attribute->expression(),
                                                                         "builtin value", names);
}

// The type is required and the sampling optional. An absent sampling is returned as an empty
// optional inside a valid result, so callers can tell it from failure, where the whole result is
// empty. The sampling expression is not resolved if the type has already failed.
std::optional<Resolver::Interpolation> Resolver::ResolveInterpolateAttribute(const AstInterpolateAttribute* attribute) {
  if (!ResolveExpression(attribute->type())) return std::nullopt;
  static const std::vector<std::string_view> types =
      EnumerantNames(InterpolationType::kPerspective, InterpolationType::kFlat, &InterpolationTypeName);
  const std::optional<InterpolationType> type = TemplateEnumerant<SemanticInterpolationTypeExpression, InterpolationType>(
      *this, attribute->type(), "interpolation type", types);
  if (!type) return std::nullopt;
  if (!attribute->sampling()) return Interpolation{*type, std::nullopt};
  if (!ResolveExpression(attribute->sampling())) return std::nullopt;
  static const std::vector<std::string_view> samplings =
      EnumerantNames(InterpolationSampling::kCenter, InterpolationSampling::kEither, &InterpolationSamplingName);
  const std::optional<InterpolationSampling> sampling =
      TemplateEnumerant<SemanticInterpolationSamplingExpression, InterpolationSampling>(
          *this, attribute->sampling(), "interpolation sampling", samplings);
  if (!sampling) return std::nullopt;
  return Interpolation{*type, sampling};
}

std::optional<Access> Resolver::TemplateAccess(const AstExpression* argument) {
  static const std::vector<std::string_view> names = EnumerantNames(Access::kRead, Access::kReadWrite, &AccessName);
  return TemplateEnumerant<SemanticAccessExpression, Access>(*this, argument, "access", names);
}

std::optional<TexelFormat> Resolver::TemplateTexelFormat(const AstExpression* argument) {
  static const std::vector<std::string_view> names =
      EnumerantNames(TexelFormat::kBgra8Unorm, TexelFormat::kRgba8Unorm, &TexelFormatName);
  return TemplateEnumerant<SemanticTexelFormatExpression, TexelFormat>(*this, argument, "texel format", names);
}

// ---------------------------------------------------------------------------------------------
// Templated type names

const ShaderType* Resolver::GenericTypeElement(BuiltinType name, const AstIdentifier* identifier, size_t maximum,
                                               const AstTemplatedIdentifier** templated) {
  *templated = nullptr;
  // A bare name such as `vec3` or `array` is not an error here. It yields a placeholder type keyed
  // by the name, with `*templated` left null, which stands for a type whose arguments are still to
  // be inferred.
  if (!IsExactClass<AstTemplatedIdentifier>(identifier)) {
    return builder_->Types().Make<InferredTemplateType>(TypeManager::KeyOf(name), name);
  }
  const auto* list = static_cast<const AstTemplatedIdentifier*>(identifier);
  // On a wrong count `*templated` is still null and so is the result. Callers thus have three
  // cases: null for failure, a placeholder with a null list, or an element type with its list.
  if (!CheckTemplateArgumentCount(list, 1, maximum)) return nullptr;
  *templated = list;
  return TemplateType(list->arguments()[0]);
}

const ShaderType* Resolver::ResolveVectorTemplate(uint32_t width, BuiltinType name, const AstIdentifier* identifier) {
  const AstTemplatedIdentifier* templated = nullptr;
  const ShaderType* element = GenericTypeElement(name, identifier, 1, &templated);
  // One test covers two outcomes: a null element is passed on as failure, and a null list means
  // `element` is really the placeholder for bare `vec3`, which is itself the result. Beyond this
  // line both are set, so reading argument 0 is valid. The matrix and array versions use the same
  // test.
  if (!element || !templated) return element;
  if (!validator_.ValidateVectorElementType(element, templated->arguments()[0]->source())) return nullptr;
  return builder_->Types().Vector(element, width);
}

const ShaderType* Resolver::ResolveMatrixTemplate(uint32_t columns, uint32_t rows, BuiltinType name,
                                                  const AstIdentifier* identifier) {
  const AstTemplatedIdentifier* templated = nullptr;
  const ShaderType* element = GenericTypeElement(name, identifier, 1, &templated);
  if (!element || !templated) return element;
  if (!validator_.ValidateMatrixElementType(element, templated->arguments()[0]->source())) return nullptr;
  return builder_->Types().Matrix(element, columns, rows);
}

const ShaderType* Resolver::ResolveArrayTemplate(const AstIdentifier* identifier) {
  const AstTemplatedIdentifier* templated = nullptr;
  const ShaderType* element = GenericTypeElement(BuiltinType::kArray, identifier, 2, &templated);
  if (!element || !templated) return element;
  // One argument, `array<E>`, means a runtime-sized array; a second one is the count expression.
  // Only the second case can produce a null count, with the error already reported.
  const ArrayCount* count = templated->arguments().size() == 2 ? ResolveArrayCount(templated->arguments()[1])
                                                               : builder_->Types().RuntimeCount();
  if (!count) return nullptr;
  // A stride of 0 asks MakeArrayType to derive the stride from the element.
  return MakeArrayType(identifier->source(), element, count, 0);
}

const ShaderType* Resolver::ResolveAtomicTemplate(const AstIdentifier* identifier) {
  const AstTemplatedIdentifier* templated = RequireTemplateList(identifier, 1, 1);
  if (!templated) return nullptr;
  const ShaderType* stored = TemplateType(templated->arguments()[0]);
  if (!stored) return nullptr;
  // The type is built first and then checked, because the validator works on the finished type. A
  // rejected type is simply not returned. The texture functions below follow the same order.
  const AtomicType* atomic = builder_->Types().Atomic(stored);
  return validator_.CheckAtomicType(templated, atomic) ? atomic : nullptr;
}

const ShaderType* Resolver::ResolveSampledTexture(TextureDimension dimension, const AstIdentifier* identifier) {
  const AstTemplatedIdentifier* templated = RequireTemplateList(identifier, 1, 1);
  if (!templated) return nullptr;
  const ShaderType* sampled = TemplateType(templated->arguments()[0]);
  if (!sampled) return nullptr;
  const SampledTextureType* texture = builder_->Types().SampledTexture(dimension, sampled);
  return validator_.CheckSampledTextureType(texture, templated->arguments()[0]->source()) ? texture : nullptr;
}

const ShaderType* Resolver::ResolveMultisampledTexture(TextureDimension dimension, const AstIdentifier* identifier) {
  const AstTemplatedIdentifier* templated = RequireTemplateList(identifier, 1, 1);
  if (!templated) return nullptr;
  const ShaderType* sampled = TemplateType(templated->arguments()[0]);
  if (!sampled) return nullptr;
  const MultisampledTextureType* texture = builder_->Types().MultisampledTexture(dimension, sampled);
  return validator_.CheckMultisampledTextureType(texture, identifier->source()) ? texture : nullptr;
}

const ShaderType* Resolver::ResolveStorageTexture(TextureDimension dimension, const AstIdentifier* identifier) {
  // Exactly two arguments, the texel format and then the access mode. Neither has a default, and a
  // bad format returns before the access is looked at, so one error is reported at a time.
  const AstTemplatedIdentifier* templated = RequireTemplateList(identifier, 2, 2);
  if (!templated) return nullptr;
  const std::optional<TexelFormat> format = TemplateTexelFormat(templated->arguments()[0]);
  if (!format) return nullptr;
  const std::optional<Access> access = TemplateAccess(templated->arguments()[1]);
  if (!access) return nullptr;
  const StorageTextureType* texture = builder_->Types().StorageTexture(dimension, *format, *access);
  return validator_.CheckStorageTextureType(texture, identifier->source()) ? texture : nullptr;
}

const PointerType* Resolver::ResolvePointerType(const AstIdentifier* identifier) {
  const AstTemplatedIdentifier* templated = RequireTemplateList(identifier, 2, 3);
  if (!templated) return nullptr;
  const auto arguments = templated->arguments();
  const std::optional<AddressSpace> space = TemplateAddressSpace(arguments[0]);
  if (!space || *space == AddressSpace::kUndefined) return nullptr;
  const ShaderType* store = TemplateType(arguments[1]);
  if (!store) return nullptr;
  // Applies when the access argument is left out and the address space is not one of the read-only
  // defaults below: `ptr<function, f32>` is read_write, while `ptr<storage, f32>` is read.
  Access access = Access::kReadWrite;
  if (arguments.size() == 3) {
    const std::optional<Access> given = TemplateAccess(arguments[2]);
    if (!given || *given == Access::kUndefined) return nullptr;
    access = *given;
  } else if (*space == AddressSpace::kUniform || *space == AddressSpace::kStorage || *space == AddressSpace::kHandle) {
    access = Access::kRead;
  }
  const PointerType* pointer = builder_->Types().Pointer(*space, store, access);
  if (!validator_.CheckPointerType(templated, pointer)) return nullptr;
  // Using a type behind a pointer puts it in that address space, which brings its own demands on
  // the store type. The failure is located at the store type argument, and the note then names the
  // whole pointer type so that the reader sees where the demand came from.
  if (!ApplyAddressSpaceUsage(*space, store, arguments[1]->source())) {
    AddNoteDiagnostic("while instantiating " + pointer->TypeDisplayName(), identifier->source());
    return nullptr;
  }
  return pointer;
}

// ---------------------------------------------------------------------------------------------
// Arrays

const ArrayCount* Resolver::ResolveArrayCount(const AstExpression* count) {
  // Materializing without a target type turns an abstract literal such as the 4 in `array<f32, 4>`
  // into a concrete integer before its kind is read below.
  const SemanticValueExpression* value = MaterializeExpression(ValueOf(count), nullptr);
  if (!value) return nullptr;
  TypeManager& types = builder_->Types();
  switch (value->stage) {
    case EvaluationStage::kNotEvaluated:
      // The expression was deliberately not evaluated, so no value exists. A count of 1 stands in,
      // which is positive and lets type construction go on.
      return types.ConstantCount(1);
    case EvaluationStage::kConstant: {
      const auto* scalar = CastTo<ScalarValue>(value->value);
      if (!IsIntegerScalar(value->type) || !scalar) {
        AddErrorDiagnostic("array count must evaluate to a constant integer expression, not a value of type '" +
                               semantic_lookup_.TypeDisplayName(value->type) + "'",
                           count->source());
        return nullptr;
      }
      // Both kinds are widened to 64 bits with their value kept, so an i32 of -1 is reported as -1
      // and a u32 of 4294967295 stays positive. After the check below, n lies between 1 and
      // 4294967295 and the cast to uint32_t loses nothing.
      const int64_t n = scalar->kind() == ScalarKind::kI32 ? scalar->I32Value() : int64_t{scalar->U32Value()};
      if (n <= 0) {
        StringStream text;
        text << "array count (" << n << ") must be greater than 0";
        AddErrorDiagnostic(text.str(), count->source());
        return nullptr;
      }
      return types.ConstantCount(static_cast<uint32_t>(n));
    }
    case EvaluationStage::kOverride: {
      // A count that is just the name of an override is keyed by that variable, so two arrays
      // written `array<f32, N>` share the count key. An expression such as `N + 1` falls through
      // and is keyed by its own semantic node, so the same text written twice gives two different
      // keys.
      if (IsExactClass<AstIdentifierExpression>(count)) {
        const auto* user = CastTo<SemanticVariableUser>(value);
        if (const auto* global = user ? CastTo<SemanticGlobalVariable>(user->variable) : nullptr) {
          const std::string name =
              global->declaration ? SymbolName(global->declaration->name()->symbol()) : std::string("override");
          return types.Make<NamedOverrideArrayCount>(TypeManager::KeyOf(global), global, name);
        }
      }
      return types.Make<UnnamedOverrideArrayCount>(TypeManager::KeyOf(value), value);
    }
    case EvaluationStage::kRuntime:
      // A value known only at run time leaves the switch and gets the error below; every other
      // stage has returned by then.
      break;
  }
  AddErrorDiagnostic("array count must evaluate to a constant integer expression or override variable",
                     count->source());
  return nullptr;
}

// Computes stride and byte size in 64 bits, checks that they fit in 32, and only then makes the
// type and records its nesting depth and any atomic it holds. An `explicit_stride` of 0 means none
// was given. Null means an error has been reported.
const ArrayType* Resolver::MakeArrayType(const Source& source, const ShaderType* element, const ArrayCount* count,
                                         uint32_t explicit_stride) {
  const uint64_t align = element->Align();
  const uint64_t size = element->Size();
  // A type without alignment (the abstract types) takes its size as it is.
  uint64_t implicit_stride = size;
  // Rounds the size up to a multiple of the alignment, so that each element starts aligned. For
  // vec3<f32>, with size 12 and alignment 16, 12 + 15 = 27 and 27 - 27 % 16 = 16. The test on
  // `align` also prevents a remainder by zero.
  if (size != 0 && align != 0) implicit_stride = (size + align - 1) - ((size + align - 1) % align);
  const uint64_t stride = explicit_stride != 0 ? explicit_stride : implicit_stride;

  uint64_t byte_size = 0;
  if (const auto* constant = CastTo<ConstantArrayCount>(count)) {
    // The widening must come before the multiplication. 65536 elements of stride 65536 make
    // 0x100000000 bytes, which 32-bit arithmetic would turn into 0 and let through.
    byte_size = uint64_t{constant->value()} * stride;
    if (byte_size > UINT32_MAX) {
      AddErrorDiagnostic("array byte size (" + Hex(byte_size) + ") must not exceed 0xffffffff bytes", source);
      return nullptr;
    }
  } else if (IsInstanceOf<RuntimeArrayCount>(count)) {
    // A runtime-sized array is given the size of one element. An override count matches neither
    // branch and leaves the size at 0, since its value is not known yet.
    byte_size = stride;
  }
  // Also needed after the check on byte size, because runtime and override counts do not go
  // through that one. The casts to uint32_t below rely on it.
  if (stride > UINT32_MAX) {
    AddErrorDiagnostic("array stride (" + Hex(stride) + ") must not exceed 0xffffffff bytes", source);
    return nullptr;
  }
  // The key includes the stride as well as the implicit stride, so arrays with the same element
  // and count but different strides are different types.
  const auto* array = builder_->Types().Make<SemanticArrayType>(
      TypeManager::KeyOf(element, count, align, byte_size, stride, implicit_stride), element, count,
      static_cast<uint32_t>(align), static_cast<uint32_t>(byte_size), static_cast<uint32_t>(stride),
      static_cast<uint32_t>(implicit_stride));

  // An element with no cached depth counts as 0, so `array<f32, 4>` has depth 1 and an array of
  // those has depth 2. The depth is stored below for the next level to build on, which works
  // because the element type is always resolved before the array around it.
  const uint32_t depth = NestingDepthOf(element) + 1;
  if (depth > kMaxTypeNestingDepth) {
    StringStream text;
    text << "array has nesting depth of " << depth << ", maximum is " << kMaxTypeNestingDepth;
    AddErrorDiagnostic(text.str(), source);
    return nullptr;
  }
  nesting_depth_cache_.Replace(array, depth);
  if (!validator_.ValidateArrayElementType(array, source)) return nullptr;
  // An array of atomics (or of composites holding one) holds an atomic too.
  if (IsExactClass<AtomicType>(element)) {
    RecordAtomicMember(array, source);
  } else if (const Source* atomic = atomic_members_.Find(element)) {
    // Passes on the location recorded for the element, not this array's own, so later messages can
    // still point to where the atomic was found however many arrays surround it.
    RecordAtomicMember(array, *atomic);
  }
  return array;
}

// A type absent from the cache has depth 0, which is how scalars and other types without a
// recorded depth are treated.
uint32_t Resolver::NestingDepthOf(const ShaderType* type) const {
  const uint32_t* depth = nesting_depth_cache_.Find(type);
  return depth ? *depth : 0;
}

}  // namespace shc
