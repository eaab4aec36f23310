/*
 * Joins a root table with child tables and keeps, per view row, the matching row number in each
 * table. BuildJoinedView checks the definition into local containers, moves them into the view and
 * calls Refresh, which matches rows through hash indexes. A cell read goes from the output column
 * to its source node, through RowOf to a table row, and then to the table. Values are therefore
 * read at call time, while the set of rows dates from the last Refresh.
 */
#include "trace_processor/tables/joined_view.h"

#include <set>

#include "tracing/base/fatal.h"

namespace trace_processor {

using tracing::MakeErrorStatus;

namespace {

// The first column of that name wins. Columns without a name are passed over, since a string must
// not be compared with a null pointer.
std::optional<uint32_t> FindColumn(const ColumnTable* table, const std::string& name) {
  const std::vector<TableColumn>& columns = table->columns();
  for (uint32_t i = 0; i < columns.size(); ++i) {
    if (columns[i].name && name == columns[i].name)
      return i;
  }
  return std::nullopt;
}

}  // namespace

// A failed build leaves the view untouched, because nothing is moved into it before the last
// check. The view keeps the raw table pointers, so the tables must outlive it.
TraceStatus BuildJoinedView(const ColumnTable* root, const std::string& root_alias, const std::vector<ViewJoin>& joins,
                            const std::vector<ViewOutputColumn>& outputs, JoinedView* view) {
  // Nodes are held by pointer so that the addresses kept in aliases, parent, children and sources
  // stay valid while this vector grows and after it is moved into the view.
  std::vector<std::unique_ptr<JoinedView::Node>> nodes;
  nodes.push_back(std::make_unique<JoinedView::Node>());
  nodes[0]->table = root;
  OpenHashMap<std::string, JoinedView::Node*> aliases{75};
  aliases.Insert(root_alias, nodes[0].get());

  for (const ViewJoin& join : joins) {
    JoinedView::Node** parent = aliases.Find(join.parent_alias);
    // Just the root and earlier joins can be found here, which puts parents before their children
    // in nodes; Refresh relies on that order.
    if (!parent)
      return MakeErrorStatus("the join of " + join.alias + " names the unknown parent " + join.parent_alias);
    const std::optional<uint32_t> parent_column = FindColumn((*parent)->table, join.parent_column);
    if (!parent_column)
      return MakeErrorStatus("no column " + join.parent_column + " in " + join.parent_alias);
    const std::optional<uint32_t> column = FindColumn(join.table, join.column);
    if (!column)
      return MakeErrorStatus("no column " + join.column + " in " + join.alias);
    // The root alias is in the map from the start, so a join can't take it either.
    if (aliases.Find(join.alias))
      return MakeErrorStatus("the alias " + join.alias + " is defined twice");
    auto node = std::make_unique<JoinedView::Node>();
    node->table = join.table;
    node->column = column;
    node->parent_column = parent_column;
    node->kind = join.kind;
    node->parent = *parent;
    (*parent)->children.push_back(node.get());
    aliases.Insert(join.alias, node.get());
    nodes.push_back(std::move(node));
  }

  std::set<std::string> names;
  std::vector<JoinedView::Source> sources;
  std::vector<ViewSchemaColumn> schema;
  for (const ViewOutputColumn& output : outputs) {
    if (!names.insert(output.name).second)
      return MakeErrorStatus("the view has two columns named " + output.name);
    JoinedView::Node** node = aliases.Find(output.alias);
    if (!node)
      return MakeErrorStatus("the column " + output.name + " names the unknown alias " + output.alias);
    const std::optional<uint32_t> column = FindColumn((*node)->table, output.column);
    if (!column)
      return MakeErrorStatus("no column " + output.column + " in " + output.alias + " for " + output.name);
    sources.push_back({*node, *column});
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    const TableColumn& column = sources[i].node->table->columns()[sources[i].column];
    // A root row gives at most one view row, in root order, so its ids stay unique and its sorted
    // values sorted. A child row can serve several root rows: matches in child rows 5, 2, 5 would
    // repeat an id and break the order.
    const bool from_root = outputs[i].alias == root_alias;
    ViewSchemaColumn entry;
    entry.name = outputs[i].name;
    entry.kind = column.kind;
    entry.is_id = from_root && column.kind == kColumnRowId;
    entry.is_sorted = from_root && (column.flags & kColumnAscendingValues);
    entry.hidden = (column.flags & kColumnHidden) != 0;
    entry.set_id = from_root && (column.flags & kColumnSetId);
    schema.push_back(std::move(entry));
  }
  view->nodes_ = std::move(nodes);
  view->sources_ = std::move(sources);
  view->schema_ = std::move(schema);
  view->Refresh();
  return TraceStatus::Ok();
}

std::unique_ptr<JoinedView> CreateJoinedView(const ColumnTable* root, const std::string& root_alias,
                                             const std::vector<ViewJoin>& joins,
                                             const std::vector<ViewOutputColumn>& outputs) {
  auto view = std::make_unique<JoinedView>();
  const TraceStatus status = BuildJoinedView(root, root_alias, joins, outputs, view.get());
  TRACING_CHECK(status.ok) << "the view over " << root_alias << " is defined wrongly: " << status.message;
  return view;
}

void JoinedView::Refresh() {
  rows_.clear();
  // Per node: join value -> first row of its table.
  std::unordered_map<const Node*, std::unordered_map<int64_t, uint32_t>> index;
  for (size_t n = 1; n < nodes_.size(); ++n) {
    const Node* node = nodes_[n].get();
    auto& by_value = index[node];
    // Runs from the last row down so that the lowest row wins: with value 7 in rows 2 and 5, row 5
    // is stored first and row 2 replaces it. Null join values are not indexed, so null never
    // matches null.
    for (uint32_t row = node->table->row_count(); row-- > 0;) {
      if (const std::optional<int64_t> value = node->table->GetInteger(*node->column, row))
        by_value[*value] = row;
    }
  }
  const ColumnTable* root = nodes_[0]->table;
  for (uint32_t root_row = 0; root_row < root->row_count(); ++root_row) {
    std::vector<std::optional<uint32_t>> rows(nodes_.size());
    rows[0] = root_row;
    bool keep = true;
    // Nodes come after their parents.
    for (size_t n = 1; n < nodes_.size() && keep; ++n) {
      const Node* node = nodes_[n].get();
      size_t parent_index = 0;
      while (nodes_[parent_index].get() != node->parent)
        ++parent_index;
      std::optional<uint32_t> found;
      // Where a left join found no parent row, the child finds none either. An inner child then
      // drops the root row, even though its parent was optional.
      if (rows[parent_index]) {
        if (const std::optional<int64_t> value = node->parent->table->GetInteger(*node->parent_column, *rows[parent_index])) {
          const auto& by_value = index[node];
          if (auto it = by_value.find(*value); it != by_value.end())
            found = it->second;
        }
      }
      if (!found && node->kind == kViewJoinInner)
        keep = false;
      rows[n] = found;
    }
    if (keep)
      rows_.push_back(std::move(rows));
  }
}

// The row is used as a direct index and must be below row_count().
std::optional<uint32_t> JoinedView::RowOf(const Source& source, uint32_t row) const {
  for (size_t n = 0; n < nodes_.size(); ++n) {
    if (nodes_[n].get() == source.node)
      return rows_[row][n];
  }
  return std::nullopt;
}

// An empty result can also be a null in the source table itself.
std::optional<int64_t> JoinedView::GetInteger(uint32_t column, uint32_t row) const {
  const Source& source = sources_[column];
  const std::optional<uint32_t> table_row = RowOf(source, row);
  if (!table_row)
    return std::nullopt;
  return source.node->table->GetInteger(source.column, *table_row);
}

StringId JoinedView::GetString(uint32_t column, uint32_t row) const {
  const Source& source = sources_[column];
  const std::optional<uint32_t> table_row = RowOf(source, row);
  return table_row ? source.node->table->GetString(source.column, *table_row) : kNullStringId;
}

}  // namespace trace_processor
