/*
 * Interns names: equal names in one table yield the same symbol, and entry id - 1 of `by_id_`
 * holds the name for an id. `RegisterSymbol` is the one place here that adds names, and
 * `NewUniqueSymbol` goes through it after finding a free spelling.
 */
#include "shader_compiler/core/symbol.h"

#include "shader_compiler/core/string_stream.h"

namespace shc {

std::string SymbolName(const Symbol& symbol) { return std::string(symbol.name); }

Symbol SymbolTable::RegisterSymbol(std::string_view name) {
  RecentName* recent = nullptr;
  if (!name.empty()) {
    recent = &recent_[RecentSlot(name)];
    if (recent->name == name) return recent->symbol;
  }
  Symbol symbol;
  if (const Symbol* known = names_in_use_.Find(name)) {
    symbol = *known;
  } else {
    // The symbol and `by_id_` view this stored copy, so they don't depend on the caller's buffer.
    const std::string_view stored = storage_.emplace_back(name);
    symbol = Symbol{next_id_++, program_id_, stored};
    by_id_.push_back(stored);
    names_in_use_.Add(stored, symbol);
  }
  if (recent != nullptr) *recent = RecentName{symbol.name, symbol};
  return symbol;
}

Symbol SymbolTable::Find(std::string_view name) const {
  const Symbol* known = names_in_use_.Find(name);
  return known ? *known : Symbol{};
}

Symbol SymbolTable::Get(uint32_t id) const {
  if (id == 0 || id > by_id_.size()) return Symbol{};
  return Symbol{id, program_id_, by_id_[id - 1]};
}

Symbol SymbolTable::NewUniqueSymbol(std::string_view name) {
  const std::string_view base = name.empty() ? kDefaultSymbolPrefix : name;
  if (!names_in_use_.Contains(base)) return RegisterSymbol(base);

  uint64_t* counter = suffix_counters_.Find(base);
  const uint64_t counter_generation = suffix_counters_.Generation();
  // Resuming from the last suffix avoids retrying spent ones; the loop still skips a spelling that
  // was registered directly.
  uint64_t n = counter ? *counter : 0;
  std::string candidate;
  do {
    ++n;
    StringStream text;
    text << base << kSymbolSuffixSeparator << n;
    candidate = text.str();
  } while (names_in_use_.Contains(candidate));
  const Symbol symbol = RegisterSymbol(candidate);

  // The pointer from Find is written through only if the map's generation is unchanged; otherwise
  // the count is stored by key.
  if (counter && suffix_counters_.Generation() == counter_generation) {
    *counter = n;
  } else {
    suffix_counters_.Replace(std::string(base), n);
  }
  return symbol;
}

}  // namespace shc
