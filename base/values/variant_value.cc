/*
 * Finds dictionary entries in a tree value, and tells which kind of pointer a view holds by
 * probing its variant.
 */
#include "base/values/variant_value.h"

namespace base {

static_assert(static_cast<int>(VariantValue::Type::kString) == 4);
static_assert(static_cast<int>(VariantValue::Type::kDictionary) == 6);

const VariantValue* VariantValue::Find(std::string_view key) const {
  if (!is_dict()) return nullptr;
  const Dict& dict = GetDict();
  auto it = dict.find(key);
  // The pointer refers into the dictionary's own vector, so any insertion or erasure there
  // invalidates it.
  return it == dict.end() ? nullptr : &it->second;
}

VariantValue::Type VariantValueView::type() const {
  if (dict()) return VariantValue::Type::kDictionary;
  if (list()) return VariantValue::Type::kList;
  // With no bare container held, the pointed-to value decides, and it may itself be a dictionary
  // or list.
  return value()->type();
}

const VariantValue* VariantValueView::value() const {
  auto* value = std::get_if<const VariantValue*>(&value_);
  return value ? *value : nullptr;
}

const VariantValue::Dict* VariantValueView::dict() const {
  auto* dict = std::get_if<const VariantValue::Dict*>(&value_);
  return dict ? *dict : nullptr;
}

const VariantValue::List* VariantValueView::list() const {
  auto* list = std::get_if<const VariantValue::List*>(&value_);
  return list ? *list : nullptr;
}

}  // namespace base
