// The base of the trace processor's column tables: column records, overlays (the row maps through
// which columns are read), the row count, and the two columns every table has: 0 the row id and 1
// the type, the interned name of the class a row was inserted through. A child table extends its
// parent: it starts with the parent's column records (sharing the parent's stores) and reads them
// through overlays that map its rows to the parent's rows.
#ifndef BRONTILE_TRACE_PROCESSOR_TABLES_COLUMN_TABLE_H_
#define BRONTILE_TRACE_PROCESSOR_TABLES_COLUMN_TABLE_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "trace_processor/util/ranked_bit_vector.h"
#include "trace_processor/util/string_interner.h"

namespace trace_processor {

enum ColumnKind : uint32_t {
  kColumnInt64 = 0,
  kColumnUint32 = 1,
  kColumnDouble = 2,
  kColumnInt32 = 3,  // signed
  kColumnString = 4,
  kColumnRowId = 5,
};

enum ColumnFlagBits : uint32_t {
  kColumnAscendingValues = 1,
  kColumnNeverNull = 2,
  kColumnHidden = 4,    // copied into the schema of a joined view
  kColumnSetId = 16,    // copied into the schema of a joined view
};

enum NullableStoreMode : uint32_t {
  kNullableSparse = 0,
  kNullableDense = 1,
};

// A column's values; one class per kind and store form.
class ColumnStore {
 public:
  virtual ~ColumnStore() = default;
  virtual ColumnKind kind() const = 0;
  virtual bool nullable() const = 0;
  // The value at a store position, widened; nothing when absent.
  virtual std::optional<int64_t> GetInteger(uint32_t position) const = 0;
  virtual std::optional<double> GetDouble(uint32_t position) const = 0;
};

template <typename T>
constexpr ColumnKind KindOf();
template <> constexpr ColumnKind KindOf<int64_t>() { return kColumnInt64; }
template <> constexpr ColumnKind KindOf<uint32_t>() { return kColumnUint32; }
template <> constexpr ColumnKind KindOf<double>() { return kColumnDouble; }
template <> constexpr ColumnKind KindOf<int32_t>() { return kColumnInt32; }

// A column's values in one growing array: an append, inlined where a row is inserted, is a compare
// and a store; growing (doubling) is the only call.
template <typename T>
class ColumnValues {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  ColumnValues() = default;
  ColumnValues(const ColumnValues&) = delete;
  ColumnValues& operator=(const ColumnValues&) = delete;

  [[gnu::always_inline]] void push_back(T value) {
    if (size_ == capacity_) [[unlikely]]
      Grow();
    data_[size_++] = value;
  }
  // Puts `value` at `position`, the values from there on moving up one.
  void insert(size_t position, T value) {
    push_back(value);
    std::memmove(data_.get() + position + 1, data_.get() + position, (size_ - 1 - position) * sizeof(T));
    data_[position] = value;
  }
  T& operator[](size_t index) { return data_[index]; }
  const T& operator[](size_t index) const { return data_[index]; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }

 private:
  [[gnu::noinline]] void Grow() {
    const size_t capacity = capacity_ == 0 ? 16 : capacity_ * 2;
    std::unique_ptr<T[]> data = std::make_unique_for_overwrite<T[]>(capacity);
    if (size_ != 0)
      std::memcpy(data.get(), data_.get(), size_ * sizeof(T));
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<T[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Plain stores hold one value per row; `StringId` values are kind String.
template <typename T, ColumnKind Kind = KindOf<T>()>
class PlainColumnStore final : public ColumnStore {
 public:
  ColumnKind kind() const override { return Kind; }
  bool nullable() const override { return false; }
  std::optional<int64_t> GetInteger(uint32_t position) const override {
    return static_cast<int64_t>(values_[position]);
  }
  std::optional<double> GetDouble(uint32_t position) const override {
    return static_cast<double>(values_[position]);
  }
  [[gnu::always_inline]] void Append(T value) { values_.push_back(value); }
  void Set(uint32_t position, T value) { values_[position] = value; }
  T Get(uint32_t position) const { return values_[position]; }
  const ColumnValues<T>& values() const { return values_; }

 private:
  ColumnValues<T> values_;
};
using StringColumnStore = PlainColumnStore<StringId, kColumnString>;

// Nullable stores: sparse ones keep only the present values (a row's value sits at the rank of its
// presence bit), dense ones one value per row (zero when absent).
template <typename T>
class NullableColumnStore final : public ColumnStore {
 public:
  explicit NullableColumnStore(NullableStoreMode mode = kNullableSparse) : mode_(mode) {}
  ColumnKind kind() const override { return KindOf<T>(); }
  bool nullable() const override { return true; }
  std::optional<int64_t> GetInteger(uint32_t position) const override {
    std::optional<T> value = Get(position);
    return value ? std::optional<int64_t>(static_cast<int64_t>(*value)) : std::nullopt;
  }
  std::optional<double> GetDouble(uint32_t position) const override {
    std::optional<T> value = Get(position);
    return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
  }
  [[gnu::always_inline]] void Append(std::optional<T> value) {
    if (value) {
      values_.push_back(*value);
      present_.AppendOneBit();
      return;
    }
    if (mode_ == kNullableDense)
      values_.push_back(T());
    present_.AppendZeroBit();
  }
  // Replaces the value at a store position; an absent one becomes present.
  void Set(uint32_t position, T value) {
    if (mode_ == kNullableDense) {
      values_[position] = value;
    } else if (present_.Get(position)) {
      values_[present_.Rank(position)] = value;
    } else {
      values_.insert(present_.Rank(position), value);
    }
    present_.Set(position);
  }
  std::optional<T> Get(uint32_t position) const {
    if (!present_.Get(position))
      return std::nullopt;
    return values_[mode_ == kNullableDense ? position : present_.Rank(position)];
  }
  NullableStoreMode mode() const { return mode_; }
  const ColumnValues<T>& values() const { return values_; }
  const RankedBitVector& present() const { return present_; }

 private:
  NullableStoreMode mode_;
  ColumnValues<T> values_;
  RankedBitVector present_;
};

// Maps a table's rows to positions in the stores read through it: the identity for the stores a
// table owns, or a list of positions in an ancestor's stores.
class TableOverlay {
 public:
  void AppendIdentity() { ++size_; }
  void AppendPosition(uint32_t position) {
    positions_.push_back(position);
    ++size_;
  }
  uint32_t Map(uint32_t row) const { return identity_ ? row : positions_[row]; }
  // The row whose position is `position` (positions ascend with rows).
  std::optional<uint32_t> RowOf(uint32_t position) const;
  uint32_t size() const { return size_; }
  bool identity() const { return identity_; }
  void set_mapped() { identity_ = false; }

 private:
  bool identity_ = true;
  std::vector<uint32_t> positions_;
  uint32_t size_ = 0;
};

class ColumnTable;

struct TableColumn {
  ColumnKind kind = kColumnRowId;
  const ColumnStore* store = nullptr;  // none for the id column
  const char* name = nullptr;
  uint32_t flags = 0;
  uint32_t index_in_table = 0;
  uint32_t overlay_index = 0;
  const ColumnTable* table = nullptr;  // the table whose record this is
};

struct TableRef {
  const ColumnTable* table = nullptr;
  uint32_t row = 0;
};

struct InsertResult {
  uint32_t id = 0;
  uint32_t row = 0;
  TableRef ref;
  uint32_t row_number = 0;
};

class ColumnTable {
 public:
  static constexpr const char* kIdColumnName = "id";
  static constexpr const char* kTypeColumnName = "type";

  virtual ~ColumnTable();
  ColumnTable(const ColumnTable&) = delete;
  ColumnTable& operator=(const ColumnTable&) = delete;

  uint32_t row_count() const { return row_count_; }
  const std::vector<TableColumn>& columns() const { return columns_; }
  const std::vector<TableOverlay>& overlays() const { return overlays_; }
  StringInterner* string_interner() const { return interner_; }
  const ColumnTable* parent() const { return parent_; }

  // The row whose id is `id`, when this table holds one.
  std::optional<uint32_t> FindRowOfId(uint32_t id) const;
  uint32_t IdOfRow(uint32_t row) const { return overlays_[0].Map(row); }

  // Typed reads of column `column` at `row` (a column beyond the table ends the process).
  std::optional<int64_t> GetInteger(uint32_t column, uint32_t row) const;
  std::optional<double> GetDouble(uint32_t column, uint32_t row) const;
  StringId GetString(uint32_t column, uint32_t row) const;
  // The interned name of the class row `row` was inserted through.
  StringId GetType(uint32_t row) const { return GetString(1, row); }

 protected:
  // A root table (`parent` null) or a child of `parent`.
  ColumnTable(StringInterner* interner, ColumnTable* parent);

  void AddColumn(const ColumnStore* store, const char* name, uint32_t flags);
  // A root insert: a new id, the class name into the type column. Returns the id. The name's text
  // must not change while the table lives (the classes pass their constant `kName`).
  uint32_t BeginRootInsert(std::string_view class_name);
  // A child insert after the parent's: maps the new row to the parent's row `parent_row`.
  uint32_t BeginChildInsert(uint32_t parent_row);
  void EndInsert() { ++row_count_; }

 private:
  friend class TableRowIterator;
  std::vector<TableOverlay> overlays_;
  std::vector<TableColumn> columns_;
  uint32_t row_count_ = 0;
  StringInterner* interner_;
  bool constructed_ = true;
  StringColumnStore type_store_;
  ColumnTable* parent_;
  // The class name inserted last, where its text was, and its id: a table's rows mostly come
  // through one class.
  std::string last_class_name_;
  const char* last_class_data_ = nullptr;
  StringId last_class_id_ = kNullStringId;
};

// Walks a table's rows in order, reading columns through copies of its overlays.
class TableRowIterator {
 public:
  explicit TableRowIterator(const ColumnTable* table) : table_(table), overlays_(table->overlays_) {}
  bool Valid() const { return row_ < table_->row_count(); }
  void Next() { ++row_; }
  uint32_t row() const { return row_; }
  // The store position of column `column` at the current row.
  uint32_t PositionOf(uint32_t column) const {
    return overlays_[table_->columns()[column].overlay_index].Map(row_);
  }
  std::optional<int64_t> GetInteger(uint32_t column) const;
  StringId GetString(uint32_t column) const;

 private:
  const ColumnTable* table_;
  std::vector<TableOverlay> overlays_;
  uint32_t row_ = 0;
};

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_TABLES_COLUMN_TABLE_H_
