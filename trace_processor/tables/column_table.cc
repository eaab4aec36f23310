/*
 * Maps rows to store positions and back, builds a table's column records, and carries out the
 * table side of an insert. Column reads find the column's record, map the row through the overlay
 * that record names, and ask the store for the value at that position. An insert begins with a
 * root or child step, which extends the overlays but leaves the row count as it was until
 * `EndInsert`.
 */
#include "trace_processor/tables/column_table.h"

#include <cstring>

#include "tracing/base/fatal.h"

namespace trace_processor {

std::optional<uint32_t> TableOverlay::RowOf(uint32_t position) const {
  if (identity_)
    return position < size_ ? std::optional<uint32_t>(position) : std::nullopt;
  // Positions ascend, so a binary search works: with positions 2, 5, 9, position 5 gives row 1,
  // while 6 stops at 9 and gives nothing.
  auto it = std::lower_bound(positions_.begin(), positions_.end(), position);
  if (it == positions_.end() || *it != position)
    return std::nullopt;
  return static_cast<uint32_t>(it - positions_.begin());
}

ColumnTable::ColumnTable(StringInterner* interner, ColumnTable* parent) : interner_(interner), parent_(parent) {
  if (parent) {
    // One overlay per ancestor level plus an identity one, last, for the columns this table adds:
    // a root has 1, its child 2, a grandchild 3.
    overlays_.resize(parent->overlays_.size() + 1);
    for (size_t i = 0; i + 1 < overlays_.size(); ++i)
      overlays_[i].set_mapped();
    for (const TableColumn& column : parent->columns_) {
      // The copy keeps its store and overlay index, which names the same level here as in the
      // parent. Columns added to the parent after this point are not picked up.
      TableColumn copy = column;
      copy.table = this;
      columns_.push_back(copy);
    }
    return;
  }
  overlays_.emplace_back();
  columns_.push_back({kColumnRowId, nullptr, kIdColumnName, kColumnAscendingValues | kColumnNeverNull, 0, 0, this});
  columns_.push_back({kColumnString, &type_store_, kTypeColumnName, kColumnNeverNull, 1, 0, this});
}

ColumnTable::~ColumnTable() = default;

void ColumnTable::AddColumn(const ColumnStore* store, const char* name, uint32_t flags) {
  columns_.push_back({store->kind(), store, name, flags, static_cast<uint32_t>(columns_.size()),
                      static_cast<uint32_t>(overlays_.size() - 1), this});
}

uint32_t ColumnTable::BeginRootInsert(std::string_view class_name) {
  const uint32_t id = row_count_;
  // Class names are the classes' own constant names: the same name comes at the same address.
  if (class_name.data() != last_class_data_ || class_name.size() != last_class_name_.size() ||
      last_class_id_ == kNullStringId) [[unlikely]] {
    // The same text at a new address keeps its id; only the remembered address changes.
    if (last_class_id_ == kNullStringId || class_name != last_class_name_) {
      last_class_id_ = interner_->Intern(class_name);
      last_class_name_.assign(class_name);
    }
    last_class_data_ = class_name.data();
  }
  type_store_.Append(last_class_id_);
  overlays_[0].AppendIdentity();
  return id;
}

uint32_t ColumnTable::BeginChildInsert(uint32_t parent_row) {
  const uint32_t row = row_count_;
  // Copies already mapped positions, so a read takes one lookup at any depth: if parent row 3 sits
  // at root position 7, the new row stores 7. The parent's row must therefore be in its overlays
  // first.
  for (size_t i = 0; i + 1 < overlays_.size(); ++i)
    overlays_[i].AppendPosition(parent_->overlays_[i].Map(parent_row));
  overlays_.back().AppendIdentity();
  return row;
}

std::optional<uint32_t> ColumnTable::FindRowOfId(uint32_t id) const { return overlays_[0].RowOf(id); }

namespace {

const TableColumn& CheckedColumn(const std::vector<TableColumn>& columns, uint32_t column) {
  TRACING_CHECK(column < columns.size()) << "column " << column << " of a table with " << columns.size();
  return columns[column];
}

}  // namespace

std::optional<int64_t> ColumnTable::GetInteger(uint32_t column, uint32_t row) const {
  const TableColumn& record = CheckedColumn(columns_, column);
  const uint32_t position = overlays_[record.overlay_index].Map(row);
  // The id column has no store; its value is the row's position in the root table.
  if (record.kind == kColumnRowId)
    return position;
  return record.store->GetInteger(position);
}

std::optional<double> ColumnTable::GetDouble(uint32_t column, uint32_t row) const {
  const TableColumn& record = CheckedColumn(columns_, column);
  const uint32_t position = overlays_[record.overlay_index].Map(row);
  if (record.kind == kColumnRowId)
    return position;
  return record.store->GetDouble(position);
}

StringId ColumnTable::GetString(uint32_t column, uint32_t row) const {
  const TableColumn& record = CheckedColumn(columns_, column);
  TRACING_CHECK(record.kind == kColumnString) << "column " << column << " holds no strings";
  return static_cast<StringId>(*record.store->GetInteger(overlays_[record.overlay_index].Map(row)));
}

std::optional<int64_t> TableRowIterator::GetInteger(uint32_t column) const {
  const TableColumn& record = CheckedColumn(table_->columns(), column);
  // In a child table this is the mapped root position, not the iterator's row.
  if (record.kind == kColumnRowId)
    return PositionOf(column);
  return record.store->GetInteger(PositionOf(column));
}

StringId TableRowIterator::GetString(uint32_t column) const {
  const TableColumn& record = CheckedColumn(table_->columns(), column);
  TRACING_CHECK(record.kind == kColumnString) << "column " << column << " holds no strings";
  return static_cast<StringId>(*record.store->GetInteger(PositionOf(column)));
}

}  // namespace trace_processor
