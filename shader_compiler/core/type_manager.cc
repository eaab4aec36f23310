/*
 * Computes natural array and struct layouts and keeps one structure per name. The array builders
 * derive a stride and pass it to the header's keyed lookup, so equal arrays share one object. The
 * description form of Struct lays out the members, then calls the explicit form, which registers
 * the result in structs_. Structures and members alike go into owned_, which keeps the raw
 * pointers handed out valid.
 */
#include "shader_compiler/core/type_manager.h"

#include <algorithm>

namespace shc {
namespace {

// The alignment comes first. Division rather than masking lets it be other than a power of two;
// zero leaves the value unchanged.
uint32_t RoundUp(uint32_t alignment, uint32_t value) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

}  // namespace

const ArrayType* TypeManager::Array(const ShaderType* element, uint32_t count) {
  const uint32_t stride = RoundUp(element->Align(), element->Size());
  // An element of size 12 and alignment 16 gets stride 16, so four of them take 64 bytes.
  return Array(element, ConstantCount(count), element->Align(), stride * count, stride, stride);
}

const ArrayType* TypeManager::RuntimeArray(const ShaderType* element) {
  const uint32_t stride = RoundUp(element->Align(), element->Size());
  // With no count known, the size is that of one stride.
  return Array(element, RuntimeCount(), element->Align(), stride, stride, stride);
}

const StructTypeMember* TypeManager::StructMember(Symbol name, const ShaderType* type, uint32_t index,
                                                  uint32_t offset, uint32_t align, uint32_t size,
                                                  StructMemberAttributes attributes) {
  auto* member = new StructTypeMember(name, type, index, offset, align, size, std::move(attributes));
  owned_.emplace_back(member);
  return member;
}

const StructType* TypeManager::Struct(Symbol name, std::vector<const StructTypeMember*> members, uint32_t align,
                                      uint32_t size, uint32_t size_no_padding,
                                      std::vector<const StructType*> conversion_targets) {
  // A known name wins: the other arguments are then ignored, even if they differ.
  if (const StructType* const* known = structs_.Find(name)) return *known;
  auto* made = new StructType(name, std::move(members), align, size, size_no_padding, std::move(conversion_targets));
  owned_.emplace_back(made);
  structs_.Add(name, made);
  return made;
}

const StructType* TypeManager::Struct(Symbol name, const std::vector<MemberDescription>& descriptions,
                                      std::vector<const StructType*> conversion_targets) {
  // Checked before the loop, so a repeated request adds no unused members to owned_.
  if (const StructType* const* known = structs_.Find(name)) return *known;
  std::vector<const StructTypeMember*> members;
  uint32_t offset = 0;
  uint32_t align = 1;
  for (size_t i = 0; i < descriptions.size(); ++i) {
    const MemberDescription& d = descriptions[i];
    const uint32_t member_align = std::max<uint32_t>(d.type->Align(), 1);
    offset = RoundUp(member_align, offset);
    members.push_back(StructMember(d.name, d.type, static_cast<uint32_t>(i), offset, member_align, d.type->Size(),
                                   d.attributes));
    offset += d.type->Size();
    align = std::max(align, member_align);
  }
  // Sizes 4 and 12 with alignments 4 and 16 give offsets 0 and 16, an unpadded size of 28 and a
  // size of 32.
  return Struct(name, std::move(members), align, RoundUp(align, offset), offset, std::move(conversion_targets));
}

void TypeManager::ClearMemberIoAttributes(const StructType* structure) {
  for (const StructTypeMember* member : structure->members()) {
    // Members are made (not const) and owned here, so the manager may edit them.
    const_cast<StructTypeMember*>(member)->attributes_ = StructMemberAttributes{};
  }
}

const StructType* TypeManager::FindStruct(Symbol name) const {
  const StructType* const* known = structs_.Find(name);
  return known ? *known : nullptr;
}

}  // namespace shc
