/*
 * Maps texts to ids and back. Regular texts pass through the ids_ map into texts_, large ones go
 * straight to large_, and bit 31 of an id tells Get which of the two to index.
 */
#include "trace_processor/util/string_interner.h"

namespace trace_processor {

StringInterner::StringInterner() = default;

StringId StringInterner::Intern(std::string_view text) {
  if (text.empty())
    return kNullStringId;
  if (text.size() >= kLargeStringSize)
    return InsertLargeString(text);
  if (const StringId* id = ids_.Find(text))
    return *id;
  TRACING_CHECK(texts_.size() + 1 < kLargeStringBit) << "too many strings";
  // The map key has to view this stored copy, since the caller's text may not outlive the call.
  const std::string& stored = texts_.emplace_back(text);
  // Taken after the append, so the first text gets id 1 and Get reads texts_[0].
  const auto id = static_cast<StringId>(texts_.size());
  ids_.Insert(std::string_view(stored), id);
  return id;
}

StringId StringInterner::InsertLargeString(std::string_view text) {
  large_.push_back(std::make_unique<std::string>(text));
  return static_cast<StringId>(large_.size() - 1) | kLargeStringBit;
}

std::optional<StringId> StringInterner::Find(std::string_view text) const {
  if (text.empty())
    return kNullStringId;
  if (const StringId* id = ids_.Find(text))
    return *id;
  // Large texts end here too, as InsertLargeString never enters them in ids_.
  return std::nullopt;
}

std::string_view StringInterner::Get(StringId id) const {
  if (id == kNullStringId)
    return {};
  if (id & kLargeStringBit) {
    const uint32_t index = id & ~kLargeStringBit;
    TRACING_CHECK(index < large_.size()) << "large string " << index;
    return *large_[index];
  }
  TRACING_CHECK(id <= texts_.size()) << "string " << id;
  return texts_[id - 1];
}

}  // namespace trace_processor
