// The table's own arithmetic below the page layout's boxes: cells placed in the grid by their
// spans, the columns' widths (automatic and fixed), the rows' heights, which border each edge of
// a collapsed table draws and the rules that draw them; and what the old table attributes ask of
// the style. Plain numbers in, plain numbers out; page_layout.cc measures the cells
// and places their boxes.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "engine/renderer/css_reader.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/page_layout_internal.h"

namespace engine::layout::internal {

std::vector<std::vector<TableSlot>> PlaceTableCells(const std::vector<TableRowCells>& rows, size_t* columns_out) {
  std::vector<std::vector<TableSlot>> slots(rows.size());
  // Which columns of each row cells from above (or to the left) already hold.
  std::vector<std::vector<bool>> taken(rows.size());
  size_t columns = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    // The last row of this row's group, which no span goes past.
    size_t group_end = r;
    while (group_end + 1 < rows.size() && rows[group_end + 1].group == rows[r].group) ++group_end;
    size_t at = 0;
    for (const TableCellSpan& cell : rows[r].cells) {
      while (at < taken[r].size() && taken[r][at]) ++at;
      TableSlot slot;
      slot.row = r;
      slot.column = at;
      if (at >= kMaxTableColumns) {
        slot.placed = false;
        slots[r].push_back(slot);
        continue;
      }
      const size_t wide = size_t(std::clamp(cell.columns, 1, kMaxTableColumnSpan));
      slot.columns = std::min(wide, kMaxTableColumns - at);
      const size_t down = cell.rows <= 0 ? group_end - r + 1 : size_t(std::min(cell.rows, kMaxTableRowSpan));
      slot.rows = std::min(down, group_end - r + 1);
      for (size_t row = r; row < r + slot.rows; ++row) {
        if (taken[row].size() < at + slot.columns) taken[row].resize(at + slot.columns, false);
        for (size_t column = at; column < at + slot.columns; ++column) taken[row][column] = true;
      }
      columns = std::max(columns, at + slot.columns);
      at += slot.columns;
      slots[r].push_back(slot);
    }
    // Cells spanning down into a row with fewer cells of its own still count its columns.
    columns = std::max(columns, taken[r].size());
  }
  *columns_out = columns;
  return slots;
}

TableColumnWidths MeasureTableColumns(size_t count, const std::vector<TableWidthRequest>& given,
                                      const std::vector<TableCellWidth>& cells) {
  TableColumnWidths out;
  out.columns.resize(count);
  for (size_t c = 0; c < count && c < given.size(); ++c) {
    TableWidthRequest& column = out.columns[c];
    column = given[c];
    // A column's own length is both what it takes at least and what it wants.
    if (column.fixed >= 0) column.min = column.max = std::max(column.min, column.fixed);
  }
  auto take = [](TableWidthRequest* column, const TableWidthRequest& cell) {
    column->min = std::max(column->min, cell.min);
    column->max = std::max(column->max, std::max(cell.max, cell.min));
    if (cell.fixed >= 0) {
      column->fixed = std::max(column->fixed, cell.fixed);
      column->max = std::max(column->max, cell.fixed);
    }
    if (cell.percent >= 0) column->percent = std::max(column->percent, cell.percent);
  };
  std::vector<const TableCellWidth*> spanning;
  for (const TableCellWidth& cell : cells) {
    if (cell.column >= count) continue;
    if (cell.columns <= 1) take(&out.columns[cell.column], cell.width);
    else spanning.push_back(&cell);
  }
  // A fixed column wants no more than its length unless its content needs it.
  for (TableWidthRequest& column : out.columns)
    if (column.fixed >= 0) column.max = std::max(column.min, column.fixed);
  std::stable_sort(spanning.begin(), spanning.end(),
                   [](const TableCellWidth* a, const TableCellWidth* b) { return a->columns < b->columns; });
  for (const TableCellWidth* cell : spanning) {
    const size_t first = cell->column, last = std::min(count, cell->column + cell->columns);
    float min_sum = 0, max_sum = 0, percent_sum = 0;
    for (size_t c = first; c < last; ++c) {
      min_sum += out.columns[c].min;
      max_sum += out.columns[c].max;
      if (out.columns[c].percent > 0) percent_sum += out.columns[c].percent;
    }
    const size_t n = last - first;
    // What the cell needs past its columns, spread in proportion to what they want (alike when
    // they want nothing).
    auto spread = [&](float need, float sum, bool min) {
      if (need <= 0) return;
      for (size_t c = first; c < last; ++c) {
        const float weight = sum > 0 ? out.columns[c].max / sum : 1.f / float(n);
        float& value = min ? out.columns[c].min : out.columns[c].max;
        value += need * weight;
        if (min) out.columns[c].max = std::max(out.columns[c].max, out.columns[c].min);
      }
    };
    spread(cell->width.min - min_sum, max_sum, true);
    float widest = std::max(cell->width.max, cell->width.fixed);
    max_sum = 0;
    for (size_t c = first; c < last; ++c) max_sum += out.columns[c].max;
    spread(widest - max_sum, max_sum, false);
    // A spanning percentage goes to its columns that have none, by their widths.
    if (cell->width.percent > percent_sum) {
      size_t free = 0;
      for (size_t c = first; c < last; ++c) free += out.columns[c].percent < 0 ? 1 : 0;
      for (size_t c = first; c < last && free; ++c)
        if (out.columns[c].percent < 0) out.columns[c].percent = (cell->width.percent - percent_sum) / float(free);
    }
  }
  float percent_total = 0, others_max = 0;
  for (const TableWidthRequest& column : out.columns) {
    out.min += column.min;
    out.max += column.max;
    if (column.percent > 0) percent_total += column.percent;
    else others_max += column.max;
  }
  // The table wants to be wide enough for each percentage column's widest to be its share, and
  // for the other columns to fit in what the percentages leave.
  for (const TableWidthRequest& column : out.columns)
    if (column.percent > 0) out.max = std::max(out.max, column.max * 100 / column.percent);
  if (percent_total > 0 && percent_total < 100) out.max = std::max(out.max, others_max * 100 / (100 - percent_total));
  return out;
}

std::vector<float> DistributeTableWidth(const TableColumnWidths& measured, float width) {
  const std::vector<TableWidthRequest>& columns = measured.columns;
  const size_t n = columns.size();
  if (n == 0) return {};
  width = std::max(width, measured.min);
  // The guesses, each at least the one before: the narrowest; percentages taken (scaled down
  // together when they ask for more than 100%); fixed lengths taken; every other column at its widest.
  float percent_total = 0;
  for (const TableWidthRequest& column : columns)
    if (column.percent > 0) percent_total += column.percent;
  const float percent_scale = percent_total > 100 ? 100 / percent_total : 1;
  std::vector<std::vector<float>> guesses(4, std::vector<float>(n));
  for (size_t c = 0; c < n; ++c) {
    const TableWidthRequest& column = columns[c];
    const bool percent = column.percent > 0;
    const bool fixed = !percent && column.fixed >= 0;
    guesses[0][c] = column.min;
    guesses[1][c] = percent ? std::max(column.min, column.percent * percent_scale * width / 100) : column.min;
    guesses[2][c] = fixed ? std::max(column.min, column.fixed) : guesses[1][c];
    guesses[3][c] = !percent && !fixed ? std::max(column.min, column.max) : guesses[2][c];
  }
  auto sum = [](const std::vector<float>& v) { return std::accumulate(v.begin(), v.end(), 0.f); };
  for (size_t g = 1; g < guesses.size(); ++g) {
    const float low = sum(guesses[g - 1]), high = sum(guesses[g]);
    if (width > high) continue;
    // Part of the way from the guess before to this one: each column by its share of the step.
    const float t = high > low ? (width - low) / (high - low) : 0;
    std::vector<float> out(n);
    for (size_t c = 0; c < n; ++c) out[c] = guesses[g - 1][c] + (guesses[g][c] - guesses[g - 1][c]) * t;
    return out;
  }
  std::vector<float> out = guesses.back();
  const float extra = width - sum(out);
  if (extra <= 0) return out;
  // Room past every column's widest: the auto columns take it by their widths, else the fixed
  // ones, else the percentage ones, else every column alike.
  auto share = [&](auto is_member) {
    float total = 0;
    size_t members = 0;
    for (size_t c = 0; c < n; ++c)
      if (is_member(columns[c])) total += out[c], ++members;
    if (!members) return false;
    for (size_t c = 0; c < n; ++c)
      if (is_member(columns[c])) out[c] += total > 0 ? extra * out[c] / total : extra / float(members);
    return true;
  };
  if (share([](const TableWidthRequest& c) { return c.percent <= 0 && c.fixed < 0; })) return out;
  if (share([](const TableWidthRequest& c) { return c.percent <= 0; })) return out;
  share([](const TableWidthRequest&) { return true; });
  return out;
}

std::vector<float> FixedTableColumns(const std::vector<float>& given, float width) {
  std::vector<float> out(given.size(), 0);
  float known = 0;
  size_t unknown = 0;
  for (size_t c = 0; c < given.size(); ++c) {
    if (given[c] >= 0) {
      out[c] = given[c];
      known += given[c];
    } else {
      ++unknown;
    }
  }
  const float left = std::max(0.f, width - known);
  if (unknown) {
    for (size_t c = 0; c < given.size(); ++c)
      if (given[c] < 0) out[c] = left / float(unknown);
  } else if (left > 0 && !given.empty()) {
    for (size_t c = 0; c < given.size(); ++c)
      out[c] += known > 0 ? left * given[c] / known : left / float(given.size());
  }
  return out;
}

TableRows SizeTableRows(const std::vector<float>& min_heights, const std::vector<TableRowCell>& cells, float spacing,
                        float total) {
  const size_t n = min_heights.size();
  TableRows out;
  out.heights.assign(n, 0);
  out.baselines.assign(n, 0);
  for (size_t r = 0; r < n; ++r) out.heights[r] = std::max(0.f, min_heights[r]);
  // The baseline each row's baseline cells share, and how far the lowest of them reaches below it.
  std::vector<float> below(n, 0);
  std::vector<bool> has_baseline(n, false);
  for (const TableRowCell& cell : cells) {
    if (cell.row >= n || cell.rows != 1 || cell.baseline < 0) continue;
    has_baseline[cell.row] = true;
    out.baselines[cell.row] = std::max(out.baselines[cell.row], cell.baseline);
    below[cell.row] = std::max(below[cell.row], cell.height - cell.baseline);
  }
  for (size_t r = 0; r < n; ++r)
    if (has_baseline[r]) out.heights[r] = std::max(out.heights[r], out.baselines[r] + below[r]);
  for (const TableRowCell& cell : cells)
    if (cell.row < n && cell.rows == 1) out.heights[cell.row] = std::max(out.heights[cell.row], cell.height);
  // Grows rows [first, last) by `need`, in proportion to their heights.
  auto grow = [&](size_t first, size_t last, float need) {
    if (need <= 0 || first >= last) return;
    float sum = 0;
    for (size_t r = first; r < last; ++r) sum += out.heights[r];
    for (size_t r = first; r < last; ++r)
      out.heights[r] += sum > 0 ? need * out.heights[r] / sum : need / float(last - first);
  };
  std::vector<const TableRowCell*> spanning;
  for (const TableRowCell& cell : cells)
    if (cell.row < n && cell.rows > 1) spanning.push_back(&cell);
  std::stable_sort(spanning.begin(), spanning.end(),
                   [](const TableRowCell* a, const TableRowCell* b) { return a->rows < b->rows; });
  for (const TableRowCell* cell : spanning) {
    const size_t last = std::min(n, cell->row + cell->rows);
    float have = spacing * float(last - cell->row - 1);
    for (size_t r = cell->row; r < last; ++r) have += out.heights[r];
    grow(cell->row, last, cell->height - have);
  }
  if (total >= 0 && n) {
    float have = spacing * float(n + 1);
    for (float h : out.heights) have += h;
    grow(0, n, total - have);
  }
  return out;
}

TableEdge WinningTableEdge(const TableEdge& first, const TableEdge& second) {
  const bool first_shows = first.line != 0 && first.width > 0, second_shows = second.line != 0 && second.width > 0;
  if (!first_shows || !second_shows) return second_shows ? second : first;
  if (first.width != second.width) return first.width > second.width ? first : second;
  if (first.line != second.line) return first.line > second.line ? first : second;
  if (first.origin != second.origin) return first.origin > second.origin ? first : second;
  return first;
}

namespace {

std::string Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\n\r\f");
  if (first == std::string_view::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\n\r\f");
  return std::string(text.substr(first, last - first + 1));
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An HTML dimension (width="40", "50%"): its pixels or percentage as a length; none when it is not
// one (or is 0 where `zero` is not allowed).
std::optional<std::string> DimensionAttribute(const DomNode& element, std::string_view name, bool zero = false) {
  const std::string* value = element.GetAttribute(name);
  if (!value) return std::nullopt;
  const std::string text = Trim(*value);
  size_t end = 0;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
  if (end == 0) return std::nullopt;
  const float number = std::strtof(text.substr(0, end).c_str(), nullptr);
  if (!(number >= 0) || number > 1e6f || (number == 0 && !zero)) return std::nullopt;
  const bool percent = end < text.size() && text[end] == '%';
  return std::to_string(number) + (percent ? "%" : "px");
}

// The table whose part `element` is (its parent, its row's, or its row group's), or null.
const DomNode* TableAround(const DomNode& element) {
  const DomNode* at = element.parent();
  for (int steps = 0; at && steps < 3; ++steps, at = at->parent())
    if (at->is_element() && at->tag() == "table") return at;
  return nullptr;
}

}  // namespace

// A non-negative integer attribute (border="2", cellspacing="0"); none when it is not one.
std::optional<int32_t> CountAttribute(const DomNode& element, std::string_view name) {
  const std::string* value = element.GetAttribute(name);
  if (!value) return std::nullopt;
  const std::string text = Trim(*value);
  size_t end = 0;
  while (end < text.size() && end < 7 && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (end == 0) return std::nullopt;
  return int32_t(std::strtol(text.substr(0, end).c_str(), nullptr, 10));
}

// What the old attributes of tables and their parts ask of their style, below every sheet of the
// page's: sizes, colours, alignment, a table's border and spacing, and its cells' border and
// padding.
std::vector<css::Declaration> TableAttributeStyle(const DomNode& element) {
  std::vector<css::Declaration> out;
  const std::string& tag = element.tag();
  const bool table = tag == "table", cell = tag == "td" || tag == "th";
  const bool row = tag == "tr", group = tag == "thead" || tag == "tbody" || tag == "tfoot";
  const bool column = tag == "col" || tag == "colgroup";
  if (!table && !cell && !row && !group && !column) return out;
  auto add = [&](const char* name, std::string value) { out.push_back({name, std::move(value), false}); };
  if (table || cell || column)
    if (std::optional<std::string> width = DimensionAttribute(element, "width")) add("width", *width);
  if (table || cell || row)
    if (std::optional<std::string> height = DimensionAttribute(element, "height")) add("height", *height);
  if (table || cell || row || group)
    if (const std::string* color = element.GetAttribute("bgcolor"); color && !Trim(*color).empty())
      add("background-color", Trim(*color));
  const std::string* align = element.GetAttribute("align");
  const std::string align_value = align ? Lower(Trim(*align)) : "";
  if (table) {
    if (std::optional<int32_t> spacing = CountAttribute(element, "cellspacing"))
      add("border-spacing", std::to_string(*spacing) + "px");
    if (element.GetAttribute("border")) {
      const int32_t width = CountAttribute(element, "border").value_or(1);
      if (width > 0) {
        add("border-width", std::to_string(width) + "px");
        add("border-style", "outset");
      }
    }
    if (align_value == "center") {
      add("margin-left", "auto");
      add("margin-right", "auto");
    } else if (align_value == "left" || align_value == "right") {
      add("float", align_value);
    }
    return out;
  }
  if (!column) {
    if (align_value == "left" || align_value == "right" || align_value == "center" || align_value == "justify")
      add("text-align", align_value);
    if (const std::string* valign = element.GetAttribute("valign"))
      if (const std::string v = Lower(Trim(*valign)); v == "top" || v == "middle" || v == "bottom" || v == "baseline")
        add("vertical-align", v);
  }
  if (cell) {
    if (element.GetAttribute("nowrap")) add("white-space", "nowrap");
    if (const DomNode* owner = TableAround(element)) {
      if (owner->GetAttribute("border") && CountAttribute(*owner, "border").value_or(1) > 0)
        add("border", "1px inset gray");
      if (std::optional<int32_t> padding = CountAttribute(*owner, "cellpadding"))
        add("padding", std::to_string(*padding) + "px");
    }
  }
  return out;
}

float TableEdgeAfter(float width) { return width - std::floor(width / 2); }

CollapsedBorders CollapseTableBorders(const CollapsedTable& table) {
  enum { kTop, kRight, kBottom, kLeft };
  const size_t rows = table.rows, columns = table.columns;
  CollapsedBorders out;
  out.across.assign((rows + 1) * columns, {});
  out.down.assign(rows * (columns + 1), {});
  out.row_lines.assign(rows + 1, 0);
  out.column_lines.assign(columns + 1, 0);
  if (table.slots.size() < rows * columns || table.row_sides.size() < rows || table.row_group.size() < rows)
    return out;
  auto cell = [&](size_t r, size_t c) -> int32_t {
    const int32_t at = table.slots[r * columns + c];
    return at >= 0 && size_t(at) < table.cells.size() ? at : -1;
  };
  auto group = [&](size_t r) -> const TableSides* {
    const size_t g = table.row_group[r];
    return g < table.group_sides.size() ? &table.group_sides[g] : nullptr;
  };
  for (size_t r = 0; r <= rows; ++r)
    for (size_t c = 0; c < columns; ++c) {
      const int32_t above = r > 0 ? cell(r - 1, c) : -1, below = r < rows ? cell(r, c) : -1;
      if (above >= 0 && above == below) continue;  // inside a cell of several rows
      TableEdge e;
      auto take = [&](const TableSides* sides, int side) {
        if (sides) e = WinningTableEdge(e, (*sides)[size_t(side)]);
      };
      if (r == 0) take(&table.table, kTop);
      if (r == rows) take(&table.table, kBottom);
      if (r > 0 && (r == rows || table.row_group[r - 1] != table.row_group[r])) take(group(r - 1), kBottom);
      if (r < rows && (r == 0 || table.row_group[r - 1] != table.row_group[r])) take(group(r), kTop);
      if (r > 0) take(&table.row_sides[r - 1], kBottom);
      if (r < rows) take(&table.row_sides[r], kTop);
      if (above >= 0) take(&table.cells[size_t(above)], kBottom);
      if (below >= 0) take(&table.cells[size_t(below)], kTop);
      out.across[r * columns + c] = e;
      if (e.line) out.row_lines[r] = std::max(out.row_lines[r], e.width);
    }
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c <= columns; ++c) {
      const int32_t left = c > 0 ? cell(r, c - 1) : -1, right = c < columns ? cell(r, c) : -1;
      if (left >= 0 && left == right) continue;  // inside a cell of several columns
      TableEdge e;
      auto take = [&](const TableSides* sides, int side) {
        if (sides) e = WinningTableEdge(e, (*sides)[size_t(side)]);
      };
      if (c == 0 || c == columns) {
        const int side = c == 0 ? kLeft : kRight;
        take(&table.table, side);
        take(group(r), side);
        take(&table.row_sides[r], side);
      }
      if (left >= 0) take(&table.cells[size_t(left)], kRight);
      if (right >= 0) take(&table.cells[size_t(right)], kLeft);
      out.down[r * (columns + 1) + c] = e;
      if (e.line) out.column_lines[c] = std::max(out.column_lines[c], e.width);
    }
  return out;
}

std::vector<TableRule> TableRules(const CollapsedBorders& borders, const std::vector<float>& at_x,
                                  const std::vector<float>& at_y) {
  std::vector<TableRule> rules;
  if (at_x.size() < 2 || at_y.size() < 2) return rules;
  const size_t columns = at_x.size() - 1, rows = at_y.size() - 1;
  if (borders.across.size() < (rows + 1) * columns || borders.down.size() < rows * (columns + 1) ||
      borders.row_lines.size() < rows + 1 || borders.column_lines.size() < columns + 1)
    return rules;
  auto add = [&](const TableRule& rule) {
    if (!rules.empty()) {
      TableRule& last = rules.back();
      const bool same = last.horizontal == rule.horizontal && last.line == rule.line && last.color == rule.color;
      if (same && rule.horizontal && last.y == rule.y && last.height == rule.height &&
          last.x + last.width >= rule.x - 0.01f) {
        last.width = std::max(last.width, rule.x + rule.width - last.x);
        return;
      }
      if (same && !rule.horizontal && last.x == rule.x && last.width == rule.width &&
          last.y + last.height >= rule.y - 0.01f) {
        last.height = std::max(last.height, rule.y + rule.height - last.y);
        return;
      }
    }
    rules.push_back(rule);
  };
  for (size_t c = 0; c <= columns; ++c)
    for (size_t r = 0; r < rows; ++r) {
      const TableEdge& e = borders.down[r * (columns + 1) + c];
      if (!e.line || e.width <= 0) continue;
      const float top = at_y[r] - TableEdgeBefore(borders.row_lines[r]);
      const float bottom = at_y[r + 1] + TableEdgeAfter(borders.row_lines[r + 1]);
      add({at_x[c] - TableEdgeBefore(e.width), top, e.width, bottom - top, e.line, e.color, false});
    }
  for (size_t r = 0; r <= rows; ++r)
    for (size_t c = 0; c < columns; ++c) {
      const TableEdge& e = borders.across[r * columns + c];
      if (!e.line || e.width <= 0) continue;
      const float left = at_x[c] - TableEdgeBefore(borders.column_lines[c]);
      const float right = at_x[c + 1] + TableEdgeAfter(borders.column_lines[c + 1]);
      add({left, at_y[r] - TableEdgeBefore(e.width), right - left, e.width, e.line, e.color, true});
    }
  return rules;
}

}  // namespace engine::layout::internal
