// Read-only views over the tables: a root table joined with further tables on equal columns, with
// output columns chosen from any of them. Building checks the definition (aliases, columns and
// output names) and derives the schema: each output column's kind and the properties that stay
// true in the joined result (row ids and sorted values only from the root; hidden columns from any
// table; set ids only from the root).
#ifndef BRONTILE_TRACE_PROCESSOR_TABLES_JOINED_VIEW_H_
#define BRONTILE_TRACE_PROCESSOR_TABLES_JOINED_VIEW_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "trace_processor/tables/column_table.h"
#include "trace_processor/util/open_hash_map.h"
#include "tracing/base/status.h"

namespace trace_processor {

using tracing::TraceStatus;

enum ViewJoinKind : uint32_t {
  kViewJoinRoot = 0,
  kViewJoinInner = 1,  // a root row without a match is left out
  kViewJoinLeft = 2,   // a root row without a match reads null from the child
};

struct ViewJoin {
  const ColumnTable* table = nullptr;
  std::string alias;
  std::string column;         // the child's join column
  std::string parent_alias;
  std::string parent_column;  // the parent's join column
  uint32_t kind = kViewJoinInner;
};

struct ViewOutputColumn {
  std::string name;
  std::string alias;
  std::string column;
};

struct ViewSchemaColumn {
  std::string name;
  ColumnKind kind = kColumnInt64;
  bool is_id = false;
  bool is_sorted = false;
  bool hidden = false;  // flag 4
  bool set_id = false;  // flag 16
};

class JoinedView {
 public:
  struct Node {
    const ColumnTable* table = nullptr;
    std::optional<uint32_t> column;         // the join column in this node's table (none at the root)
    std::optional<uint32_t> parent_column;  // in the parent's table
    uint32_t kind = kViewJoinRoot;
    absl::InlinedVector<Node*, 4> children;
    Node* parent = nullptr;
  };
  struct Source {
    const Node* node = nullptr;
    uint32_t column = 0;
  };

  JoinedView() = default;
  JoinedView(const JoinedView&) = delete;
  JoinedView& operator=(const JoinedView&) = delete;

  const std::vector<ViewSchemaColumn>& schema() const { return schema_; }
  const std::vector<Source>& sources() const { return sources_; }

  // Evaluates the joins over the tables as they are now.
  void Refresh();
  uint32_t row_count() const { return static_cast<uint32_t>(rows_.size()); }
  // Output column `column` at view row `row`: the source table's value, none where a left join
  // found nothing.
  std::optional<int64_t> GetInteger(uint32_t column, uint32_t row) const;
  StringId GetString(uint32_t column, uint32_t row) const;

 private:
  friend TraceStatus BuildJoinedView(const ColumnTable* root, const std::string& root_alias,
                                     const std::vector<ViewJoin>& joins, const std::vector<ViewOutputColumn>& outputs,
                                     JoinedView* view);
  std::optional<uint32_t> RowOf(const Source& source, uint32_t row) const;

  std::vector<std::unique_ptr<Node>> nodes_;  // nodes_[0] is the root
  std::vector<Source> sources_;
  std::vector<ViewSchemaColumn> schema_;
  std::vector<std::vector<std::optional<uint32_t>>> rows_;  // per view row: the row of each node
};

TraceStatus BuildJoinedView(const ColumnTable* root, const std::string& root_alias, const std::vector<ViewJoin>& joins,
                            const std::vector<ViewOutputColumn>& outputs, JoinedView* view);
// The same; a definition that does not build is a programming error and ends the process.
std::unique_ptr<JoinedView> CreateJoinedView(const ColumnTable* root, const std::string& root_alias,
                                             const std::vector<ViewJoin>& joins,
                                             const std::vector<ViewOutputColumn>& outputs);

}  // namespace trace_processor

#endif  // BRONTILE_TRACE_PROCESSOR_TABLES_JOINED_VIEW_H_
