#ifndef SHADER_COMPILER_CORE_SYMBOL_H_
#define SHADER_COMPILER_CORE_SYMBOL_H_

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "shader_compiler/core/hash_map.h"

namespace shc {

// An interned name of one program. Equal names of one program have equal ids; `name` points into
// the registering table and lives as long as it. Id 0 is the invalid symbol.
struct Symbol {
  uint32_t id = 0;
  uint32_t program_id = 0;
  std::string_view name;

  bool IsValid() const { return id != 0; }
  bool operator==(const Symbol& other) const { return id == other.id && program_id == other.program_id; }
};

template <>
struct Hasher<Symbol> {
  uint64_t operator()(const Symbol& symbol) const { return symbol.id; }
};

// The symbol's name as an owned string.
std::string SymbolName(const Symbol& symbol);

// The names of one program.
class SymbolTable {
 public:
  explicit SymbolTable(uint32_t program_id) : program_id_(program_id) {}
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;

  uint32_t program_id() const { return program_id_; }

  // Interns `name`; a known name returns the symbol it has.
  Symbol RegisterSymbol(std::string_view name);
  // The symbol of `name` when registered, else the invalid symbol.
  Symbol Find(std::string_view name) const;
  // The symbol with `id` (0 < id <= Count()).
  Symbol Get(uint32_t id) const;
  bool IsInUse(std::string_view name) const { return names_in_use_.Contains(name); }
  uint32_t Count() const { return next_id_ - 1; }

  // A symbol whose name was not in use before the call: `name` itself when free (the default prefix
  // for an empty name), else name_1, name_2, ... continuing after the last number handed out for
  // that base.
  Symbol NewUniqueSymbol(std::string_view name);

 private:
  // Names a source repeats (`x`, `vec3`, `f32`) come back far more often than new ones: a small
  // cache in front of the map, indexed by length and end bytes, answers most registrations.
  struct RecentName {
    std::string_view name;  // the stored text
    Symbol symbol;
  };
  static constexpr size_t kRecentNames = 256;
  static size_t RecentSlot(std::string_view name) {
    return (name.size() * 31 + static_cast<unsigned char>(name.front()) * 7 +
            static_cast<unsigned char>(name.back())) % kRecentNames;
  }
  RecentName recent_[kRecentNames] = {};

  uint32_t next_id_ = 1;  // the registration counter
  HashMap<std::string_view, Symbol, 0> names_in_use_;
  HashMap<std::string, uint64_t, 0> suffix_counters_;
  uint32_t program_id_;
  std::deque<std::string> storage_;   // the name texts; a deque never moves its strings
  std::vector<std::string_view> by_id_;
};

inline constexpr std::string_view kDefaultSymbolPrefix = "hule_symbol";
inline constexpr char kSymbolSuffixSeparator = '_';

}  // namespace shc

#endif  // SHADER_COMPILER_CORE_SYMBOL_H_
