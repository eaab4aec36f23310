#include "shader_compiler/glsl_prepare/struct_padding.h"

#include <unordered_map>

#include "shader_compiler/core/hash_map.h"
#include "shader_compiler/glsl_prepare/pass_support.h"
#include "shader_compiler/ast/type_expression.h"

namespace shc {

namespace {

struct StructPaddingState {
  const SemanticTable* semantics;
  HashSet<const AstStructMember*, 8> inserted_padding;
  HashSet<const AstStructMember*, 2> half_padding;  // the f16 ones among them
  CloneContext* clone;
  ProgramBuilder* destination;
  std::unordered_map<const AstStruct*, const AstStruct*> rebuilt_structs;
  // The declaration of each structure type of the source.
  std::unordered_map<const StructType*, const AstStruct*> declarations;
};

// Structures in host-shareable spaces, except those that are also an entry point's inputs or
// outputs: padding members would become interface members without attributes there. (The
// entry-point IO pass, which runs earlier in the GLSL pipeline, gives such interfaces their own
// structures.)
bool IsHostShareableUse(const SemanticStruct* s) {
  return (s->IsUsedIn(AddressSpace::kUniform) || s->IsUsedIn(AddressSpace::kStorage) ||
          s->IsUsedIn(AddressSpace::kPushConstant)) &&
         s->pipeline_io_usage == 0;
}

uint32_t RoundUp(uint32_t value, uint32_t multiple) { return (value + multiple - 1) / multiple * multiple; }

// Appends members covering `bytes` bytes: a u32 per four bytes and an f16 for a two-byte rest
// (which only a structure with f16 members can need).
void AddPadding(StructMemberList& members, StructPaddingState& state, uint32_t bytes) {
  ProgramBuilder& b = *state.destination;
  auto add = [&](std::string_view type) {
    const Symbol name = b.Symbols().NewUniqueSymbol("pad");
    const AstStructMember* member =
        b.Create<AstStructMember>(Source{}, b.Create<AstIdentifier>(Source{}, name), b.Expr(Source{}, type),
                                  AttributeList{});
    members.Push(member);
    state.inserted_padding.Add(member);
    if (type == "f16") state.half_padding.Add(member);
  };
  for (; bytes >= 4; bytes -= 4) add("u32");
  if (bytes == 2) {
    add("f16");
  } else if (bytes != 0) {
    SHC_ICE() << "cannot pad " << bytes << " bytes with members";
  }
}

const AstNode* PadStructForHostLayout(StructPaddingState& state, const AstStruct* s) {
  // A constructor call cloned before the declaration has rebuilt the structure already.
  if (const auto found = state.rebuilt_structs.find(s); found != state.rebuilt_structs.end()) return found->second;
  const auto* ss = state.semantics->GetAs<SemanticStruct>(s);
  if (!ss || !IsHostShareableUse(ss)) return nullptr;
  const bool uniform = ss->IsUsedIn(AddressSpace::kUniform);
  ProgramBuilder& b = *state.destination;
  StructMemberList members;
  uint32_t offset = 0;
  bool runtime_array = false;
  for (const SemanticStructMember* m : ss->members) {
    const StructTypeMember* member = m->member;
    if (member->offset() > offset) {
      AddPadding(members, state, member->offset() - offset);
      offset = member->offset();
    }
    const Symbol name = state.clone->CloneSymbol(member->name());
    const AstExpression* type = TypeExpressionFor(*state.clone, member->type());
    if (!type) return nullptr;  // reported; the structure is copied as it is
    // The layout attributes go (the padding keeps the offsets); interface attributes stay.
    AttributeList attributes;
    if (m->declaration) {
      for (const AstAttribute* attribute : m->declaration->attributes()) {
        if (IsExactClass<AstMemberAlignAttribute>(attribute) || IsExactClass<AstMemberSizeAttribute>(attribute)) continue;
        attributes.Push(state.clone->Clone(attribute));
      }
    }
    members.Push(b.Create<AstStructMember>(m->declaration ? m->declaration->source() : Source{},
                                           b.Create<AstIdentifier>(Source{}, name), type, std::move(attributes)));
    uint32_t size = member->type()->Size();
    if (IsInstanceOf<StructType>(member->type()) && uniform) {
      size = RoundUp(size, 16);
    } else if (const auto* array = CastTo<ArrayType>(member->type());
               array && IsExactClass<RuntimeArrayCount>(array->count())) {
      runtime_array = true;
    }
    offset += size;
  }
  uint32_t total = ss->type->Size();
  if (uniform) total = RoundUp(total, 16);
  if (offset < total && !runtime_array) AddPadding(members, state, total - offset);
  AttributeList attributes;
  for (const AstAttribute* attribute : s->attributes()) {
    if (IsExactClass<AstBufferBlockAttribute>(attribute)) attributes.Push(state.clone->Clone(attribute));
  }
  if (!state.inserted_padding.IsEmpty()) {
    attributes.Push(b.Create<AstValidationWaiverAttribute>(Source{}, ValidationWaiverKind::kStructMemberCount));
  }
  const AstStruct* rebuilt =
      b.Create<AstStruct>(s->source(), state.clone->Clone(s->name()), std::move(members), std::move(attributes));
  state.rebuilt_structs[s] = rebuilt;
  return rebuilt;
}

const AstNode* PadStructConstructorCall(StructPaddingState& state, const AstCallExpression* c) {
  if (c->arguments().empty()) return nullptr;
  const SemanticCall* sc = SemanticCallOf(*state.semantics, c);
  if (!sc || !IsExactClass<SemanticValueConstructor>(sc->target)) return nullptr;
  const auto* type = CastTo<StructType>(sc->type);
  if (!type) return nullptr;
  // The rebuilt declaration; a call cloned before the declaration rebuilds it now.
  const auto declaration = state.declarations.find(type);
  if (declaration == state.declarations.end()) return nullptr;
  const auto* n = CastTo<AstStruct>(PadStructForHostLayout(state, declaration->second));
  if (!n) return nullptr;
  ProgramBuilder& b = *state.destination;
  ExpressionList arguments;
  size_t cursor = 0;
  for (const AstStructMember* member : n->members()) {
    if (state.half_padding.Contains(member)) {
      arguments.Push(b.Create<AstFloatLiteral>(Source{}, 0.0, FloatSuffix::kH));
    } else if (state.inserted_padding.Contains(member)) {
      arguments.Push(b.Create<AstIntLiteral>(Source{}, 0, IntSuffix::kU));
    } else if (cursor < c->arguments().size()) {
      arguments.Push(state.clone->Clone(c->arguments()[cursor++]));
    }
  }
  return b.Create<AstCallExpression>(c->source(), static_cast<const AstIdentifierExpression*>(
                                                      TypeExpressionFor(*state.clone, type)),
                                     std::move(arguments));
}

}  // namespace

TransformResult StructPaddingPass::Apply(const ShaderProgram& source, const TransformDataSet&, TransformDataSet&) const {
  bool found = false;
  for (const AstTypeDecl* declaration : source.Module().type_decls()) {
    const auto* s = source.Semantics().GetAs<SemanticStruct>(declaration);
    found = found || (s && IsHostShareableUse(s));
  }
  if (!found) return TransformResult::Skip();
  ProgramBuilder destination;
  CloneContext clone(&destination);
  clone.CloneSymbolsOf(source.Symbols());
  StructPaddingState state{&source.Semantics(), {}, {}, &clone, &destination, {}, {}};
  for (const AstTypeDecl* declaration : source.Module().type_decls()) {
    if (const auto* s = source.Semantics().GetAs<SemanticStruct>(declaration)) {
      state.declarations[s->type] = s->declaration;
    }
  }
  AddReplaceRule<AstStruct>(clone, [&state](const AstStruct* s) { return PadStructForHostLayout(state, s); });
  AddReplaceRule<AstCallExpression>(clone,
                                    [&state](const AstCallExpression* c) { return PadStructConstructorCall(state, c); });
  clone.CloneModule(source.Module());
  return ResolveTransformResult(std::move(destination));
}

}  // namespace shc
