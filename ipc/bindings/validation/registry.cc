// The name registry of validator rows.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "ipc/bindings/validation/rows.h"

namespace ipc::bindings {

// The rows of the generic validators (builtin_rows.cc) and of the definition files (generated).
const RowTable* BuiltinRowTable();
const RowTable* GeneratedValidatorTable();

namespace {

class Registry {
 public:
  static Registry& Get() {
    static Registry* registry = [] {
      auto* r = new Registry;
      r->AddLocked(BuiltinRowTable());
      r->AddLocked(GeneratedValidatorTable());
      return r;
    }();
    return *registry;
  }

  void Add(const RowTable* table) {
    std::lock_guard guard(lock_);
    AddLocked(table);
  }

  const RowEntry* Find(std::string_view name) {
    std::lock_guard guard(lock_);
    return FindLocked(name);
  }

  std::vector<std::string> StructNames() {
    std::lock_guard guard(lock_);
    std::vector<std::string> names;
    for (const RowEntry* entry : slots_) {
      if (entry && entry->kind == RowKind::kStruct) names.emplace_back(entry->name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  static size_t Hash(std::string_view name) { return std::hash<std::string_view>()(name); }

  const RowEntry* FindLocked(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    for (size_t i = Hash(name) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (!slots_[i] || slots_[i]->name == name) return slots_[i];
    }
  }

  // The slot of `entry` in the index: the first free one from its name's hash on, or null when an
  // entry of that name is there already.
  const RowEntry** FreeSlot(const RowEntry* entry) {
    for (size_t i = Hash(entry->name) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (!slots_[i]) return &slots_[i];
      if (std::strcmp(slots_[i]->name, entry->name) == 0) return nullptr;
    }
  }

  // Adds the entry to the table's block and to the index.
  void Define(const char* source, const RowEntry& entry) {
    RowEntry* defined = &block_[block_size_++];
    *defined = entry;
    const RowEntry** slot = FreeSlot(defined);
    CHECK(slot) << source << ": validator " << entry.name << " is defined twice";
    *slot = defined;
    ++count_;
  }

  void Define(const char* source, const char* name, RowKind kind, const void* row) {
    RowEntry entry{kind, NumberWidth(kind, row), 0, kNoEnumSpan, row, name};
    if (kind == RowKind::kEnum) {
      const auto* e = static_cast<const EnumRow*>(row);
      // A span of all ones would read as no span; such an enum takes the general path.
      if (e->count == 1 && static_cast<uint32_t>(e->ranges[0].high) -
                                   static_cast<uint32_t>(e->ranges[0].low) != kNoEnumSpan) {
        entry.enum_low = static_cast<uint32_t>(e->ranges[0].low);
        entry.enum_span = static_cast<uint32_t>(e->ranges[0].high) - entry.enum_low;
      }
    }
    Define(source, entry);
  }

  void AddLocked(const RowTable* table) {
    // One block of entries a table, of its size: an entry never moves, as references and
    // validators keep its address.
    const size_t count = table->structs.count + table->unions.count + table->arrays.count + table->maps.count +
                         table->refs.count + table->enums.count + table->pending.count + table->aliases.count;
    blocks_.push_back(std::make_unique<RowEntry[]>(count));
    block_ = blocks_.back().get();
    block_size_ = 0;
    // The index at most half full, so that a name's run of taken slots stays short.
    if (2 * (count_ + count) > slots_.size()) {
      size_t size = 64;
      while (size < 2 * (count_ + count)) size *= 2;
      std::vector<const RowEntry*> held(size, nullptr);
      held.swap(slots_);
      for (const RowEntry* entry : held) {
        if (entry) *FreeSlot(entry) = entry;
      }
    }
    for (const StructRow& row : table->structs) {
      CheckFieldsFit(table->source, row);
      Define(table->source, row.name, RowKind::kStruct, &row);
    }
    for (const UnionRow& row : table->unions) {
      CHECK(row.count == 0 || row.steps != nullptr)
          << table->source << ": union " << row.name << " has no step slots";
      Define(table->source, row.name, RowKind::kUnion, &row);
    }
    for (const ArrayRow& row : table->arrays) Define(table->source, row.name, RowKind::kArray, &row);
    for (const MapRow& row : table->maps) Define(table->source, row.name, RowKind::kMap, &row);
    for (const RefRow& row : table->refs) Define(table->source, row.name, RowKind::kRef, &row);
    for (const EnumRow& row : table->enums) Define(table->source, row.name, RowKind::kEnum, &row);
    for (const PendingRow& row : table->pending) {
      Define(table->source, row.name, RowKind::kPending, &row);
    }
    for (const RowAlias& alias : table->aliases) {
      const RowEntry* target = FindLocked(alias.target);
      CHECK(target != nullptr) << table->source << ": alias " << alias.name
                               << " names unknown validator " << alias.target;
      RowEntry entry = *target;
      entry.name = alias.name;
      Define(table->source, entry);
    }
  }

  // The interpreter reads fields without a bounds check of its own: the header check has made sure
  // the struct is at least its size, so every field must lie below it.
  static void CheckFieldsFit(const char* source, const StructRow& row) {
    for (uint32_t i = 0; i < row.field_count; ++i) {
      const FieldRow& f = row.fields[i];
      // A versioned struct is read at a received version up to the newest known version not
      // above it: that known version and every later one must hold the field.
      uint32_t limit = row.size;
      if (row.versions.count != 0) {
        uint32_t first = 0;
        for (uint32_t v = 0; v < row.versions.count; ++v) {
          if (row.versions.entries[v].version <= f.min_version) first = v;
        }
        for (uint32_t v = first; v < row.versions.count; ++v)
          limit = std::min(limit, row.versions.entries[v].size);
      }
      CHECK(f.offset >= 8 && f.offset + FieldWidth(f.kind) <= limit)
          << source << ": field at " << f.offset << " of " << row.name << " lies outside its "
          << limit << " bytes";
    }
  }

  static uint8_t NumberWidth(RowKind kind, const void* row) {
    if (kind != RowKind::kArray) return 0;
    switch (static_cast<const ArrayRow*>(row)->element) {
      case ElementKind::kInt8:
      case ElementKind::kUint8:
        return 1;
      case ElementKind::k16Bit:
        return 2;
      case ElementKind::k32Bit:
      case ElementKind::kFloat:
        return 4;
      case ElementKind::k64Bit:
        return 8;
      default:
        return 0;
    }
  }

  static uint32_t FieldWidth(FieldKind kind) {
    switch (kind) {
      case FieldKind::kInlineUnion:
        return 16;
      case FieldKind::kHandle:
      case FieldKind::kAssociatedReceiver:
      case FieldKind::kEnum:
        return 4;
      default:
        return 8;
    }
  }

  std::mutex lock_;
  std::vector<std::unique_ptr<RowEntry[]>> blocks_;
  RowEntry* block_ = nullptr;  // the block of the table being added
  size_t block_size_ = 0;
  // Every entry by its name's hash, in open slots (a power of two of them): a word a slot where a
  // hash map took a node for each name besides its buckets.
  std::vector<const RowEntry*> slots_;
  size_t count_ = 0;
};

}  // namespace

void RegisterRowTable(const RowTable* table) { Registry::Get().Add(table); }

const RowEntry* FindRow(std::string_view name) { return Registry::Get().Find(name); }

const RowEntry* ResolveSlow(const RowRef& ref) {
  const RowEntry* entry = FindRow(ref.name ? ref.name : "");
  if (entry == nullptr) {
    LOG(FATAL) << "validator " << (ref.name ? ref.name : "(unnamed)") << " is not defined";
  }
  ref.resolved.store(entry, std::memory_order_release);
  return entry;
}

std::vector<std::string> RegisteredStructNames() { return Registry::Get().StructNames(); }

StructValidator FindValidator(std::string_view name) {
  const RowEntry* entry = FindRow(name);
  if (entry == nullptr || (entry->kind != RowKind::kStruct && entry->kind != RowKind::kPending)) {
    return StructValidator();
  }
  return StructValidator(entry);
}

}  // namespace ipc::bindings
