// What the page layout's modes share below LayOutPage: the flex line resolver, the grid's column
// sizing and the table's cell placement, column and row sizing and collapsed edges work on plain
// numbers (outer sizes, factors, limits), so the box tree stays in page_layout.cc and each mode
// can be reasoned about, and tested, alone; beside them, what the old table attributes ask of
// the style.
#ifndef BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_INTERNAL_H_
#define BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_INTERNAL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/renderer/css_reader.h"
#include "engine/renderer/dom_document.h"

namespace engine::layout::internal {

enum class FlexJustify { kStart, kEnd, kCenter, kSpaceBetween, kSpaceAround, kSpaceEvenly };
// Where items sit across a line (align-items, align-self), and lines across the container
// (align-content, whose kStretch is the default and kBaseline means nothing).
enum class FlexAlign { kStretch, kStart, kEnd, kCenter, kBaseline, kSpaceBetween, kSpaceAround, kSpaceEvenly };

struct FlexItem {
  // Along the main axis, of the border box: the flex base size and the limits it is held to
  // (max_main < 0: none).
  float base = 0;
  float min_main = 0;
  float max_main = -1;
  float grow = 0;
  float shrink = 1;
  // The margins along the main axis, and whether each is auto (then it takes free space first).
  float margin_start = 0, margin_end = 0;
  bool auto_start = false, auto_end = false;
  // Across: filled in by the caller once the main size is known (`cross`: the border box's
  // size at that main size; `baseline`: from the margin box's start, for baseline alignment).
  float cross = 0;
  float margin_cross_start = 0, margin_cross_end = 0;
  bool auto_cross_start = false, auto_cross_end = false;
  float baseline = 0;
  FlexAlign align = FlexAlign::kStretch;
  bool stretchable = false;  // its cross size is auto
  float min_cross = 0, max_cross = -1;

  // Resolved: the border box's main size and where its border box starts on both axes (from the
  // content box's start), and its cross size after stretching.
  float main = 0;
  float main_position = 0;
  float cross_position = 0;
  size_t line = 0;
};

struct FlexContainer {
  // The content box's main size (negative: indefinite, the items' own sizes decide it) and
  // cross size (negative: indefinite).
  float main = -1;
  float cross = -1;
  bool wrap = false;
  bool wrap_reverse = false;
  bool reverse = false;  // row-reverse, column-reverse
  FlexJustify justify = FlexJustify::kStart;
  FlexAlign align_content = FlexAlign::kStretch;
  float main_gap = 0, cross_gap = 0;
};

struct FlexLineBox {
  size_t first = 0, count = 0;
  float cross_position = 0, cross = 0;
};

// First step: breaks the items into lines and resolves each item's main size (the grow/shrink
// loop with min and max sizes frozen as they are hit). Answers the lines.
std::vector<FlexLineBox> ResolveFlexMain(const FlexContainer& container, std::vector<FlexItem>* items);

// Second step, once the caller has set each item's cross size and baseline at its main size:
// places the items along the main axis (auto margins, then justify-content), sizes the lines
// across, places them (align-content) and the items in them (align-self, stretching).
// Answers the content box's used size along the main axis and across.
struct FlexUsed {
  float main = 0, cross = 0;
};
FlexUsed PlaceFlexItems(const FlexContainer& container, std::vector<FlexLineBox>* lines,
                        std::vector<FlexItem>* items);

// A grid's track: a fixed length, or a share (fr) of what the fixed tracks and gaps leave. An
// auto track (auto, minmax(), min-content, max-content) takes one share across and its items'
// height along the rows (`fit`, with `px` the least it takes). A percentage (`percent`, with `px`
// beside it for a calc()) is of the grid's content size on the track's axis: ResolveGridTrack
// turns it into pixels once that size is known.
struct GridTrack {
  float px = 0;
  float fr = 0;
  bool fit = false;
  float percent = 0;
};
// `track` against the grid's content size `base` on its axis: its percentage added to its pixels,
// or, with `base` unknown (negative), a track of a percentage alone sized as auto.
GridTrack ResolveGridTrack(GridTrack track, float base);
// Where tracks `sizes` long, `gap` apart, start in `room` when content alignment (justify-content
// or align-content, as FlexJustify gives them) places them there; the gaps between them widen
// for the space-* values. With tracks overflowing the room they start at 0 but for kEnd and
// kCenter, which overflow at the start as well.
std::vector<float> AlignGridTracks(const std::vector<float>& sizes, float room, float gap, FlexJustify align);
// The widths of `tracks` in `width` with `gap` between them: an auto track its least and its share
// of what the fixed lengths, the least and the gaps leave.
std::vector<float> SizeGridColumns(const std::vector<GridTrack>& tracks, float width, float gap);

// Where an item asks to go on one axis, its lines resolved against the explicit grid: a start
// (0-based, -1 for auto) and how many tracks it spans.
struct GridSpan {
  int32_t start = -1;
  int32_t span = 1;
};
struct GridRequest {
  GridSpan row, column;
};
// The cells an item covers (0-based).
struct GridCells {
  size_t row = 0, column = 0, rows = 1, columns = 1;
};
// At most this many tracks on an axis: lines and spans past it are held to it.
inline constexpr int32_t kMaxGridTracks = 1000;
// The rows auto placement may reach; the items past them share the last.
inline constexpr size_t kMaxGridRows = 20000;

// How auto placement walks the grid: along the rows (or, `column`, down the columns), and
// `dense`: each item looks for the first cells free from the grid's start, filling holes left
// behind, in place of going on from where the last item went.
struct GridFlow {
  bool column = false;
  bool dense = false;
};

// Places a grid's items in document order (the order given) on a grid `columns` wide that grows
// rows as it needs, and columns for the items whose columns reach past it: first the items
// placed on both axes, then those whose row is given (each at the first columns free in that row
// after the ones that step put there), then the rest with the auto-placement cursor, row after
// row, which never goes back: an item whose column is given goes to the next row where it fits
// when the cursor is past that column, and one placed on neither axis takes the next free cells.
// A column flow does the same with the axes swapped, on a grid `rows` high that grows columns;
// a dense flow starts each search at the grid's start. `rows` counts on a column flow only;
// `columns_out` gets the columns the placement reached (at least `columns`).
std::vector<GridCells> PlaceGridItems(const std::vector<GridRequest>& items, size_t columns, size_t rows,
                                      GridFlow flow, size_t* columns_out);

// The heights of a grid's rows. `fixed` rows take their length; the others take the tallest item
// that lies in them alone (`heights` of `singles`), at least their `px`; an item spanning several
// rows grows the fitting (else the last) of them by what it lacks, shared equally; with the
// container's content height definite (`height` >= 0) the fr rows then share what is left.
struct GridRowItem {
  size_t row = 0, rows = 1;
  float height = 0;  // its margin box
};
std::vector<float> SizeGridRows(const std::vector<GridTrack>& tracks, const std::vector<GridRowItem>& items,
                                float height, float gap);


// ---- Tables ----

// A row's cell may span this many columns at most, and a table have this many columns: cells
// that would start past the last are not laid out.
inline constexpr int32_t kMaxTableColumnSpan = 1000;
inline constexpr size_t kMaxTableColumns = 1000;
// A cell spans at most this many rows (0: to the end of its row group).
inline constexpr int32_t kMaxTableRowSpan = 65534;

// A cell as its row gives it: the columns and rows it spans (`rows` 0: to its group's end).
struct TableCellSpan {
  int32_t columns = 1;
  int32_t rows = 1;
};
// A row of a table: its group (rows of one group are adjacent; a span never leaves its group)
// and its cells in order.
struct TableRowCells {
  size_t group = 0;
  std::vector<TableCellSpan> cells;
};
// Where a cell came to lie in the table's grid (0-based); `placed` false: past the last column.
struct TableSlot {
  size_t row = 0, column = 0, rows = 1, columns = 1;
  bool placed = true;
};
// Places each row's cells in the first columns that cells spanning down from the rows above
// left free, left to right. Answers each row's slots in the order of its cells; `columns_out`
// gets how many columns the grid has.
std::vector<std::vector<TableSlot>> PlaceTableCells(const std::vector<TableRowCells>& rows, size_t* columns_out);

// What a column (or a cell) asks of the width of its columns, of their border boxes: the
// narrowest its content gets and the widest it wants, and a length (`fixed`) or a percentage of
// the table given (negative: none).
struct TableWidthRequest {
  float min = 0, max = 0;
  float fixed = -1;
  float percent = -1;
};
struct TableCellWidth {
  size_t column = 0, columns = 1;
  TableWidthRequest width;
};
// The columns' requests once every cell's is taken in (a spanning cell's spread over its
// columns, narrower spans first), and the widest and narrowest the columns get together (no
// spacing counted; `max` grown so that percentage columns get their share of it).
struct TableColumnWidths {
  std::vector<TableWidthRequest> columns;
  float min = 0, max = 0;
};
// `given`: the columns' own requests (col elements), as many as they name.
TableColumnWidths MeasureTableColumns(size_t count, const std::vector<TableWidthRequest>& given,
                                      const std::vector<TableCellWidth>& cells);
// The automatic layout: the columns' widths in `width` (what the table's content box has for
// them, spacing aside; never less than their narrowest): each first at its narrowest, then
// percentage columns towards their share, then fixed ones towards their length, then the others
// towards their widest, each step taken in part when the room runs out; room past every
// column's widest goes to the auto columns by their widths, else the fixed ones, else the
// percentage ones, else all.
std::vector<float> DistributeTableWidth(const TableColumnWidths& columns, float width);
// The fixed layout: the columns whose width is known (`given`, negative: not) take it; the
// others share what is left equally (nothing when nothing is). When nothing is left over and
// every column is known, the known ones grow alike to fill `width`.
std::vector<float> FixedTableColumns(const std::vector<float>& given, float width);

// A cell's height (its border box at its column's width) in the rows it spans, and for a cell
// aligned on the baseline in one row, its first line's baseline from its top (negative: none).
struct TableRowCell {
  size_t row = 0, rows = 1;
  float height = 0;
  float baseline = -1;
};
struct TableRows {
  std::vector<float> heights;
  std::vector<float> baselines;  // from each row's top: the baseline its baseline cells share
};
// Each row as high as its tallest cell that lies in it alone (at least `min_heights`, a row's own
// height), its baseline cells lined up on the row's baseline; a spanning cell taller than its
// rows (and the spacing between them) grows them by what it lacks, in proportion to their
// heights (alike when all are empty); then, when the rows and `spacing` between them fall short
// of `total` (negative: none), the rows grow the same way to fill it.
TableRows SizeTableRows(const std::vector<float>& min_heights, const std::vector<TableRowCell>& cells, float spacing,
                        float total);

// One side of a box that takes part in a collapsed border: how wide, its line's rank (0 none,
// then dotted, dashed, solid, double), and which box it is of (the table 0, a row group 1, a row
// 2, a cell 3), for the ties.
struct TableEdge {
  float width = 0;
  int line = 0;
  uint32_t color = 0;
  int origin = 0;
};
// Of two sides that meet on one edge, the one drawn: none loses to any line, then the wider
// wins, then the higher rank, then the box nearer the cell; on a full tie the first (the one to
// the left, or above).
TableEdge WinningTableEdge(const TableEdge& first, const TableEdge& second);
// How a collapsed border of `width` is shared by the boxes on both sides of its edge: the part
// before the edge (left, above) is the rest after the part past it, which takes the larger half.
float TableEdgeAfter(float width);
inline float TableEdgeBefore(float width) { return width - TableEdgeAfter(width); }

// A collapsed table as its borders see it: the cell in each slot of its grid (row by row, -1 for
// none), and the sides (top, right, bottom, left) of its cells, its rows, its row groups (each
// row's named in `row_group`) and of the table.
using TableSides = std::array<TableEdge, 4>;
struct CollapsedTable {
  size_t rows = 0, columns = 0;
  std::vector<int32_t> slots;
  std::vector<TableSides> cells, row_sides, group_sides;
  std::vector<size_t> row_group;
  TableSides table;
};
// The border each edge draws: on the lines between rows (`across`, rows + 1 lines of `columns`
// edges; none inside a cell of several rows) and between columns (`down`, columns + 1 lines of
// `rows` edges), the sides that meet there taken in order (the table's, the groups', the rows',
// then the cells', the one above or to the left first), and each line's widest.
struct CollapsedBorders {
  std::vector<TableEdge> across, down;
  std::vector<float> row_lines, column_lines;
};
CollapsedBorders CollapseTableBorders(const CollapsedTable& table);

// One drawn line of a collapsed table: its rectangle, its line's rank (as TableEdge's) and colour.
struct TableRule {
  float x = 0, y = 0, width = 0, height = 0;
  int line = 0;
  uint32_t color = 0;
  bool horizontal = false;
};
// The rules that draw `borders` on a grid whose lines between columns lie at `at_x` (columns + 1
// of them) and between rows at `at_y`: each edge's border centred as TableEdgeBefore shares it,
// reaching across the lines it meets; a line's edges drawn alike one after another as one rule,
// those between columns first.
std::vector<TableRule> TableRules(const CollapsedBorders& borders, const std::vector<float>& at_x,
                                  const std::vector<float>& at_y);

// A non-negative integer attribute of an element (border="2", colspan="3"); none when it is not one.
std::optional<int32_t> CountAttribute(const DomNode& element, std::string_view name);
// What the old attributes of tables and their parts ask of their style (sizes, colours,
// alignment, a table's border and spacing, its cells' border and padding), as declarations that
// count below every sheet of the page's.
std::vector<css::Declaration> TableAttributeStyle(const DomNode& element);

}  // namespace engine::layout::internal

#endif  // BRONTILE_ENGINE_RENDERER_PAGE_LAYOUT_INTERNAL_H_
