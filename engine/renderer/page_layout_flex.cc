// The flex lines: breaking items into lines, resolving their flexible lengths, and placing them
// along and across the lines; and the grid's column widths.
#include <algorithm>
#include <cmath>

#include "engine/renderer/page_layout_internal.h"

namespace engine::layout::internal {
namespace {

// A negative `max` means there is no upper limit. The minimum is applied last, so it wins when the
// two conflict: 50 with a minimum of 80 and a maximum of 60 gives 80.
float Clamp(float value, float min, float max) {
  if (max >= 0) value = std::min(value, max);
  return std::max(value, min);
}

// The base size held to the item's limits. Line breaking and the choice between growing and
// shrinking both use it, so they agree on how much room an item asks for.
float Hypothetical(const FlexItem& item) { return Clamp(item.base, item.min_main, item.max_main); }
float OuterHypothetical(const FlexItem& item) {
  return Hypothetical(item) + item.margin_start + item.margin_end;
}

// The grow/shrink loop of one line: targets start at the base sizes, items whose target breaks a
// limit are frozen at it, and what is left is shared again among the others.
void ResolveLine(const FlexContainer& container, const FlexLineBox& line, std::vector<FlexItem>* items) {
  // `first` and `count` index into the whole item list, so a line must lie within it. The result
  // goes into each item's `main`.
  const auto begin = items->begin() + std::ptrdiff_t(line.first);
  const auto end = begin + std::ptrdiff_t(line.count);
  const float gaps = container.main_gap * float(line.count > 0 ? line.count - 1 : 0);
  // A negative main size stands for an indefinite one: with no free space to share, the grow and
  // shrink factors play no part.
  if (container.main < 0) {
    // An indefinite main size: every item is its hypothetical size.
    for (auto it = begin; it != end; ++it) it->main = Hypothetical(*it);
    return;
  }
  float used = gaps;
  for (auto it = begin; it != end; ++it) used += OuterHypothetical(*it);
  // Decided once, from the limited sizes, and kept for every round; otherwise freezing an item
  // could flip the line from growing to shrinking halfway through.
  const bool growing = used < container.main;
  std::vector<bool> frozen(line.count, false);
  std::vector<float> target(line.count, 0);
  for (size_t i = 0; i < line.count; ++i) {
    FlexItem& item = *(begin + std::ptrdiff_t(i));
    target[i] = Hypothetical(item);
    const float factor = growing ? item.grow : item.shrink;
    // Frozen from the start are items with no factor and those whose limit already pulls against
    // the line's direction, such as a growing line's item with base 200 and maximum 150. Those
    // stay at their hypothetical size.
    if (factor == 0 || (growing && item.base > target[i]) || (!growing && item.base < target[i])) frozen[i] = true;
  }
  // Frozen items count at their settled target and the others at their base, not at the last
  // round's target, so each round shares the space out afresh.
  auto free_space = [&]() {
    float space = container.main - gaps;
    for (size_t i = 0; i < line.count; ++i) {
      const FlexItem& item = *(begin + std::ptrdiff_t(i));
      space -= (frozen[i] ? target[i] : item.base) + item.margin_start + item.margin_end;
    }
    return space;
  };
  // Taken before the loop freezes anything more, since the rule for factors summing under one
  // needs the free space as it stood at the start.
  const float initial_free = free_space();
  // Each round freezes at least one item, so as many rounds as items end it.
  for (size_t round = 0; round <= line.count; ++round) {
    bool any = false;
    float factors = 0;
    for (size_t i = 0; i < line.count; ++i) {
      if (frozen[i]) continue;
      any = true;
      const FlexItem& item = *(begin + std::ptrdiff_t(i));
      factors += growing ? item.grow : item.shrink;
    }
    if (!any) break;
    float space = free_space();
    // Factors that sum under one share only that part of the free space.
    if (factors < 1) {
      // A lone item of base 100 and grow 0.5 in a container of 300 has 200 free, so 100 is shared
      // and it ends at 200. Magnitudes are compared because the space is negative when shrinking.
      const float part = initial_free * factors;
      if (std::fabs(part) < std::fabs(space)) space = part;
    }
    if (growing) {
      for (size_t i = 0; i < line.count; ++i) {
        const FlexItem& item = *(begin + std::ptrdiff_t(i));
        // Shared by grow factor alone, on top of the base: with 90 free, factors 1 and 2 add 30
        // and 60.
        if (!frozen[i]) target[i] = item.base + (factors > 0 ? space * item.grow / factors : 0);
      }
    } else {
      // Shrinking is weighted by base size as well as factor, so small items don't vanish before
      // large ones. Bases 100 and 300 with shrink 1 in a container of 200 lose 50 and 150, ending
      // at 50 and 150. When the weights sum to zero the items keep their base, which also avoids a
      // division by zero.
      float scaled = 0;
      for (size_t i = 0; i < line.count; ++i) {
        const FlexItem& item = *(begin + std::ptrdiff_t(i));
        if (!frozen[i]) scaled += item.shrink * item.base;
      }
      for (size_t i = 0; i < line.count; ++i) {
        const FlexItem& item = *(begin + std::ptrdiff_t(i));
        if (!frozen[i])
          target[i] = item.base + (scaled > 0 ? space * item.shrink * item.base / scaled : 0);
      }
    }
    // Held to the limits; the sign of the sum of what the limits moved says which to freeze.
    float violation = 0;
    std::vector<float> moved(line.count, 0);
    for (size_t i = 0; i < line.count; ++i) {
      if (frozen[i]) continue;
      const FlexItem& item = *(begin + std::ptrdiff_t(i));
      const float held = Clamp(target[i], item.min_main, item.max_main);
      // Positive where the minimum raised the item, negative where the maximum cut it.
      moved[i] = held - target[i];
      violation += moved[i];
      target[i] = held;
    }
    for (size_t i = 0; i < line.count; ++i) {
      if (frozen[i]) continue;
      // Three items of base 0 and grow 1 in 300 each get 100. If the first has a minimum of 160,
      // the sum is +60 and it alone is frozen; the next round shares the remaining 140 as 70 and
      // 70. A sum of zero freezes everything left and ends the loop.
      if (violation == 0 || (violation > 0 && moved[i] > 0) || (violation < 0 && moved[i] < 0)) frozen[i] = true;
    }
  }
  // Only here do the targets reach the items, floored at zero so that no item resolved against a
  // definite size gets a negative length.
  for (size_t i = 0; i < line.count; ++i) (begin + std::ptrdiff_t(i))->main = std::max(0.f, target[i]);
}

// Where the first of `count` things starts and the space between them, for `free` space left.
void Distribute(FlexJustify justify, float free, size_t count, float* start, float* between) {
  *start = 0;
  *between = 0;
  // `between` comes on top of the container's gap, which callers add themselves. With 60 free and
  // three things, space-between puts 30 between them, space-around 20 with 10 at each end, and
  // space-evenly 15 everywhere.
  switch (justify) {
    case FlexJustify::kStart:
      break;
    // Free space may be negative here and in the centre case; the start then goes below zero and
    // the content overflows at the start edge.
    case FlexJustify::kEnd:
      *start = free;
      break;
    case FlexJustify::kCenter:
      *start = free / 2;
      break;
    case FlexJustify::kSpaceBetween:
      // With one thing or no positive space this stays at the start, and the count test keeps the
      // divisor above zero.
      if (free > 0 && count > 1) *between = free / float(count - 1);
      break;
    case FlexJustify::kSpaceAround:
      // Without positive space to spread, both this case and space-evenly fall back to centring.
      if (free > 0 && count > 0) {
        *between = free / float(count);
        *start = *between / 2;
      } else {
        *start = free / 2;
      }
      break;
    case FlexJustify::kSpaceEvenly:
      if (free > 0 && count > 0) {
        *between = free / float(count + 1);
        *start = *between;
      } else {
        *start = free / 2;
      }
      break;
  }
}

}  // namespace

// Breaks lines by outer hypothetical sizes first, then resolves each line on its own, since
// flexing depends on which items share a line. It must run before PlaceFlexItems, which reads the
// lines and each `main`; that call also reads each item's cross size and baseline, which are not
// set here.
std::vector<FlexLineBox> ResolveFlexMain(const FlexContainer& container, std::vector<FlexItem>* items) {
  std::vector<FlexLineBox> lines;
  FlexLineBox line;
  float used = 0;
  for (size_t i = 0; i < items->size(); ++i) {
    const float outer = OuterHypothetical((*items)[i]);
    const float gap = line.count ? container.main_gap : 0;
    // An item that fits exactly stays: with a main size of 200 and a gap of 10, two items of 95
    // share a line and a third starts a new one. Requiring `line.count` gives an oversized item a
    // line of its own instead of leaving an empty line before it.
    if (container.wrap && container.main >= 0 && line.count && used + gap + outer > container.main) {
      lines.push_back(line);
      line = FlexLineBox{i, 0, 0, 0};
      used = 0;
    }
    // The gap is worked out again because a break just above resets the count, and a line's first
    // item has no gap before it.
    used += (line.count ? container.main_gap : 0) + outer;
    ++line.count;
  }
  // An empty item list still yields one empty line.
  if (line.count || lines.empty()) lines.push_back(line);
  for (size_t l = 0; l < lines.size(); ++l) {
    ResolveLine(container, lines[l], items);
    for (size_t i = lines[l].first; i < lines[l].first + lines[l].count; ++i) (*items)[i].line = l;
  }
  return lines;
}

// Works in a fixed order: main positions, line cross sizes, line positions, then items within
// lines. Stretching and cross alignment need the final line sizes, so the last step cannot move
// up.
FlexUsed PlaceFlexItems(const FlexContainer& container, std::vector<FlexLineBox>* lines,
                        std::vector<FlexItem>* items) {
  FlexUsed used;
  // Along the main axis, line by line.
  float widest = 0;
  for (const FlexLineBox& line : *lines) {
    float outer = container.main_gap * float(line.count > 0 ? line.count - 1 : 0);
    size_t auto_margins = 0;
    for (size_t i = line.first; i < line.first + line.count; ++i) {
      const FlexItem& item = (*items)[i];
      outer += item.main + item.margin_start + item.margin_end;
      auto_margins += size_t(item.auto_start) + size_t(item.auto_end);
    }
    widest = std::max(widest, outer);
    // An indefinite container is as large as its content, so nothing is left to distribute.
    const float free = container.main >= 0 ? container.main - outer : 0;
    float start = 0, between = 0;
    // Auto margins take the free space before justification: 90 free over three auto margins is 30
    // each. On overflow they get nothing, yet they still switch justification off, so the line
    // begins at zero.
    const float per_margin = auto_margins && free > 0 ? free / float(auto_margins) : 0;
    if (!auto_margins) Distribute(container.justify, free, line.count, &start, &between);
    float pen = start;
    for (size_t i = line.first; i < line.first + line.count; ++i) {
      FlexItem& item = (*items)[i];
      pen += item.margin_start + (item.auto_start ? per_margin : 0);
      // The position is that of the item's edge inside its start margin; the margins, gap and
      // spacing only move the pen.
      item.main_position = pen;
      pen += item.main + item.margin_end + (item.auto_end ? per_margin : 0) + container.main_gap + between;
    }
  }
  // An indefinite main size becomes the widest line's, with its gaps and margins. The mirroring
  // below depends on it: in 300, a 50 wide item at 0 moves to 250.
  used.main = container.main >= 0 ? container.main : widest;
  if (container.reverse)
    for (FlexItem& item : *items) item.main_position = used.main - item.main_position - item.main;

  // The lines' cross sizes: their tallest items' (baseline-aligned ones by their baselines).
  for (FlexLineBox& line : *lines) {
    float tallest = 0, above = 0, below = 0;
    for (size_t i = line.first; i < line.first + line.count; ++i) {
      const FlexItem& item = (*items)[i];
      const float outer = item.cross + item.margin_cross_start + item.margin_cross_end;
      if (item.align == FlexAlign::kBaseline) {
        above = std::max(above, item.baseline);
        // Baselines are measured from the outer start edge, so the line must hold the deepest part
        // above and the deepest part below together. Outer sizes 40 and 30 with baselines 30 and
        // 10 need 30 + 20 = 50, more than either item alone.
        below = std::max(below, outer - item.baseline);
      } else {
        tallest = std::max(tallest, outer);
      }
    }
    line.cross = std::max(tallest, above + below);
  }
  // A single line of a definite cross size is that size.
  if (!container.wrap && container.cross >= 0 && !lines->empty()) lines->front().cross = container.cross;
  float total = container.cross_gap * float(lines->size() > 0 ? lines->size() - 1 : 0);
  for (const FlexLineBox& line : *lines) total += line.cross;
  float start = 0, between = 0;
  // Only wrapping containers of definite cross size have space to share among lines. For the rest
  // the lines stack from zero.
  if (container.wrap && container.cross >= 0) {
    const float free = container.cross - total;
    switch (container.align_content) {
      case FlexAlign::kStretch:
        // Stretching adds an equal amount to each line whatever its size, and leaves the lines
        // alone when they already overflow.
        if (free > 0)
          for (FlexLineBox& line : *lines) line.cross += free / float(lines->size());
        break;
      case FlexAlign::kEnd:
        start = free;
        break;
      case FlexAlign::kCenter:
        start = free / 2;
        break;
      case FlexAlign::kSpaceBetween:
        Distribute(FlexJustify::kSpaceBetween, free, lines->size(), &start, &between);
        break;
      case FlexAlign::kSpaceAround:
        Distribute(FlexJustify::kSpaceAround, free, lines->size(), &start, &between);
        break;
      case FlexAlign::kSpaceEvenly:
        Distribute(FlexJustify::kSpaceEvenly, free, lines->size(), &start, &between);
        break;
      default:
        break;
    }
  }
  float pen = start;
  for (FlexLineBox& line : *lines) {
    line.cross_position = pen;
    pen += line.cross + container.cross_gap + between;
  }
  // The pen has passed one gap and one spacing beyond the last line, so both come off before it
  // serves as the content's cross size.
  used.cross = container.cross >= 0 ? container.cross : std::max(0.f, pen - container.cross_gap - between);
  if (container.wrap_reverse)
    for (FlexLineBox& line : *lines) line.cross_position = used.cross - line.cross_position - line.cross;

  // Each item in its line.
  for (const FlexLineBox& line : *lines) {
    float baseline = 0;
    for (size_t i = line.first; i < line.first + line.count; ++i)
      if ((*items)[i].align == FlexAlign::kBaseline) baseline = std::max(baseline, (*items)[i].baseline);
    for (size_t i = line.first; i < line.first + line.count; ++i) {
      FlexItem& item = (*items)[i];
      const float margins = item.margin_cross_start + item.margin_cross_end;
      FlexAlign align = item.align;
      // An auto cross margin claims the free space itself, so such an item keeps its own size, as
      // does one that may not stretch.
      if (align == FlexAlign::kStretch && (!item.stretchable || item.auto_cross_start || item.auto_cross_end))
        align = FlexAlign::kStart;
      if (align == FlexAlign::kStretch)
        item.cross = Clamp(line.cross - margins, item.min_cross, item.max_cross);
      // Measured after stretching has changed the cross size. A stretched item stopped by its
      // maximum can therefore still have space left, and it sits at the start.
      const float free = line.cross - item.cross - margins;
      float offset = 0;
      if (item.auto_cross_start || item.auto_cross_end) {
        // Two auto margins halve the space and so centre the item; a start margin alone pushes it
        // to the end, and an end margin alone leaves it at the start. Overflow counts as zero
        // space.
        const int shares = int(item.auto_cross_start) + int(item.auto_cross_end);
        if (item.auto_cross_start) offset = std::max(0.f, free) / float(shares);
      } else if (align == FlexAlign::kEnd) {
        offset = free;
      } else if (align == FlexAlign::kCenter) {
        offset = free / 2;
      } else if (align == FlexAlign::kBaseline) {
        // Moves the item so that its baseline meets the deepest one in the line.
        offset = baseline - item.baseline;
      }
      // Wrapping in reverse swaps the cross axis's start and end.
      if (container.wrap_reverse && align != FlexAlign::kBaseline) offset = free - offset;
      item.cross_position = line.cross_position + offset + item.margin_cross_start;
    }
  }
  return used;
}

// Turns the percentage part into pixels: 10px plus 25% of a base of 400 is 110. A negative base is
// an unknown one; a fit or fr track then just loses its percentage, while a plain track is
// replaced.
GridTrack ResolveGridTrack(GridTrack track, float base) {
  if (track.percent == 0) return track;
  if (base >= 0) track.px = std::max(0.f, track.px + base * track.percent / 100);
  else if (!track.fit && track.fr == 0) track = {0, 1, true};
  // Cleared so that resolving the same track again returns it unchanged instead of adding the
  // percentage twice.
  track.percent = 0;
  return track;
}

// Gives each track's start offset. Two tracks of 50 with a gap of 10 in 200 leave 90 free;
// space-evenly leads with 30 and puts 40 between them, so they start at 30 and 120.
std::vector<float> AlignGridTracks(const std::vector<float>& sizes, float room, float gap, FlexJustify align) {
  std::vector<float> starts(sizes.size(), 0);
  // The gap count and the first start below both need at least one track.
  if (sizes.empty()) return starts;
  float used = gap * float(sizes.size() - 1);
  for (float size : sizes) used += size;
  const float free = room - used;
  const float n = float(sizes.size());
  float lead = 0, between = gap;
  switch (align) {
    case FlexJustify::kStart: break;
    case FlexJustify::kEnd: lead = free; break;
    case FlexJustify::kCenter: lead = free / 2; break;
    case FlexJustify::kSpaceBetween:
      if (free > 0 && sizes.size() > 1) between += free / (n - 1);
      break;
    case FlexJustify::kSpaceAround:
      // When the tracks overflow, the spacing cases keep them at the start, unlike Distribute,
      // which centres space-around and space-evenly.
      if (free > 0) lead = free / n / 2, between += free / n;
      break;
    case FlexJustify::kSpaceEvenly:
      if (free > 0) lead = free / (n + 1), between += free / (n + 1);
      break;
  }
  starts[0] = lead;
  for (size_t i = 1; i < sizes.size(); ++i) starts[i] = starts[i - 1] + sizes[i - 1] + between;
  return starts;
}

// Percentages are not read here, so tracks must have been through ResolveGridTrack. With a width
// of 420 and a gap of 10, tracks of 100px, 1fr and 2fr leave 300, giving 100, 100 and 200. Shares
// summing under one are divided by one, so a lone 0.5fr takes half of what is left.
std::vector<float> SizeGridColumns(const std::vector<GridTrack>& tracks, float width, float gap) {
  std::vector<float> widths(tracks.size(), 0);
  float fixed = gap * float(tracks.empty() ? 0 : tracks.size() - 1);
  float shares = 0;
  for (const GridTrack& track : tracks) {
    fixed += track.px;
    shares += track.fr;
  }
  // When the fixed parts overflow, the fr tracks share nothing instead of turning negative.
  const float left = std::max(0.f, width - fixed);
  for (size_t i = 0; i < tracks.size(); ++i)
    widths[i] = tracks[i].fr > 0 ? (tracks[i].fit ? tracks[i].px : 0) + left * tracks[i].fr / std::max(shares, 1.f)
                                 : tracks[i].px;
  return widths;
}

namespace {

// Which cells of the grid hold an item: rows grow as placement needs them.
class GridOccupancy {
 public:
  explicit GridOccupancy(size_t columns) : columns_(columns) {}
  size_t columns() const { return columns_; }
  // Rows not yet created count as free, so a search can run past the rows stored so far. A block
  // reaching past the last column is refused.
  bool Free(size_t row, size_t column, size_t rows, size_t columns) const {
    if (column + columns > columns_) return false;
    for (size_t r = row; r < row + rows && r < cells_.size(); ++r)
      for (size_t c = column; c < column + columns; ++c)
        if (cells_[r][c]) return false;
    return true;
  }
  // Columns are not checked here, so callers must pass cells that fit the width, as `cells_of`
  // guarantees. Taking a cell twice is allowed, which is how items overlap.
  void Take(const GridCells& cells) {
    if (cells_.size() < cells.row + cells.rows) cells_.resize(cells.row + cells.rows, std::vector<bool>(columns_, false));
    for (size_t r = cells.row; r < cells.row + cells.rows; ++r)
      for (size_t c = cells.column; c < cells.column + cells.columns; ++c) cells_[r][c] = true;
  }

 private:
  size_t columns_;
  // Indexed by row, then column, with each row as wide as the grid.
  std::vector<std::vector<bool>> cells_;
};

size_t Span(const GridSpan& span) { return size_t(std::clamp(span.span, 1, kMaxGridTracks)); }
// A negative start means the position is automatic. Clamping would hide that by giving 0, so
// callers test the raw value first.
size_t Start(const GridSpan& span) { return size_t(std::clamp(span.start, 0, kMaxGridTracks - 1)); }

// Placement along the rows, on a grid `columns` wide growing at most `row_limit` rows.
std::vector<GridCells> PlaceByRows(const std::vector<GridRequest>& items, size_t columns, size_t row_limit,
                                   bool dense, size_t* columns_out) {
  // The columns: the explicit ones, and as many more as a given column or a span reaches.
  size_t width = std::clamp<size_t>(columns, 1, size_t(kMaxGridTracks));
  for (const GridRequest& item : items) {
    const size_t span = Span(item.column);
    // A start of 3 with a span of 2 needs five columns; an item without a start needs only its
    // span.
    width = std::max(width, item.column.start >= 0 ? Start(item.column) + span : span);
  }
  width = std::min(width, size_t(kMaxGridTracks));
  GridOccupancy grid(width);
  std::vector<GridCells> placed(items.size());
  std::vector<bool> done(items.size(), false);
  auto cells_of = [&](const GridRequest& item, size_t row, size_t column) {
    // The span is cut to the grid's width first, which keeps the subtraction on the next line from
    // wrapping below zero. An item at column 3 spanning 2 in four columns then slides back to
    // column 2.
    GridCells cells{row, column, Span(item.row), std::min(Span(item.column), width)};
    cells.column = std::min(cells.column, width - cells.columns);
    return cells;
  };
  // Placed on both axes: where they ask, over whatever else is there.
  for (size_t i = 0; i < items.size(); ++i) {
    if (items[i].row.start < 0 || items[i].column.start < 0) continue;
    placed[i] = cells_of(items[i], Start(items[i].row), Start(items[i].column));
    grid.Take(placed[i]);
    done[i] = true;
  }
  // A given row: the first free columns after what this step put in that row.
  std::vector<size_t> row_cursor;
  for (size_t i = 0; i < items.size(); ++i) {
    if (done[i] || items[i].row.start < 0) continue;
    const size_t row = Start(items[i].row);
    if (row_cursor.size() <= row) row_cursor.resize(row + 1, 0);
    const GridCells shape = cells_of(items[i], row, 0);
    // Dense packing searches the row from its beginning for each item. Otherwise the search goes
    // on after the last item this step placed there, so later items never fill earlier holes.
    size_t column = dense ? 0 : row_cursor[row];
    while (column + shape.columns <= width && !grid.Free(row, column, shape.rows, shape.columns)) ++column;
    // No room left in the row: the item overlaps at the row's start rather than going elsewhere.
    if (column + shape.columns > width) column = 0;
    placed[i] = cells_of(items[i], row, column);
    grid.Take(placed[i]);
    row_cursor[row] = placed[i].column + placed[i].columns;
    done[i] = true;
  }
  // The rest, by the cursor.
  size_t cursor_row = 0, cursor_column = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (done[i]) continue;
    // Only the spans of this result are used; the position is still to be found.
    const GridCells shape = cells_of(items[i], 0, 0);
    // Starting over from the first cell each time lets a later, smaller item fill a hole left
    // earlier.
    if (dense) cursor_row = cursor_column = 0;
    if (items[i].column.start >= 0) {
      const size_t column = std::min(Start(items[i].column), width - shape.columns);
      // A column behind the cursor means moving to the next row, so the item doesn't land before
      // the one placed ahead of it.
      if (column < cursor_column) ++cursor_row;
      while (cursor_row < row_limit && !grid.Free(cursor_row, column, shape.rows, shape.columns)) ++cursor_row;
      cursor_column = column;
    } else {
      while (true) {
        // In three columns, spans of 2, 2 and 1 go to row 0, row 1 and row 1 column 2; dense
        // packing would put the last in row 0 column 2. Spans never exceed the width, so an item
        // fits again after returning to column 0 and the loop moves on.
        if (cursor_column + shape.columns > width) {
          cursor_column = 0;
          ++cursor_row;
          continue;
        }
        if (cursor_row >= row_limit) break;
        if (grid.Free(cursor_row, cursor_column, shape.rows, shape.columns)) break;
        ++cursor_column;
      }
    }
    // Past the rows a grid may reach, what is left piles up in its last one.
    cursor_row = std::min(cursor_row, row_limit);
    placed[i] = cells_of(items[i], cursor_row, cursor_column);
    grid.Take(placed[i]);
    // This may equal the width, in which case the next automatic item wraps to a new row.
    cursor_column += shape.columns;
  }
  if (columns_out) *columns_out = width;
  return placed;
}

}  // namespace

// Results keep the order of `items`, whichever direction the placement runs. `columns_out` may be
// null, and otherwise receives the final column count, including columns added beyond the explicit
// ones.
std::vector<GridCells> PlaceGridItems(const std::vector<GridRequest>& items, size_t columns, size_t rows,
                                      GridFlow flow, size_t* columns_out) {
  if (!flow.column) return PlaceByRows(items, columns, kMaxGridRows, flow.dense, columns_out);
  // Down the columns: the same walk on the grid turned over, its columns at most as many as an
  // axis may hold.
  std::vector<GridRequest> turned;
  turned.reserve(items.size());
  // Swapping the two axes makes each column a row, so PlaceByRows serves both directions.
  for (const GridRequest& item : items) turned.push_back({item.column, item.row});
  // The limit is itself a row index that placement can reach, hence one less than the track
  // maximum: after turning back it is the last allowed column.
  std::vector<GridCells> placed = PlaceByRows(turned, rows, size_t(kMaxGridTracks) - 1, flow.dense, nullptr);
  size_t width = std::clamp<size_t>(columns, 1, size_t(kMaxGridTracks));
  for (GridCells& cells : placed) {
    std::swap(cells.row, cells.column);
    std::swap(cells.rows, cells.columns);
    // PlaceByRows bounds only its own columns, so spans along the turned rows can reach past the
    // track maximum and are fitted here, after the swap.
    cells.columns = std::min(cells.columns, size_t(kMaxGridTracks));
    cells.column = std::min(cells.column, size_t(kMaxGridTracks) - cells.columns);
    width = std::max(width, cells.column + cells.columns);
  }
  if (columns_out) *columns_out = width;
  return placed;
}

// Rows start at their pixel sizes, grow for single-row items, then for spanning ones, and last the
// fr rows share a definite height. A negative height is indefinite, and fr rows then stay at what
// their items need.
std::vector<float> SizeGridRows(const std::vector<GridTrack>& tracks, const std::vector<GridRowItem>& items,
                                float height, float gap) {
  const size_t count = tracks.size();
  std::vector<float> rows(count, 0);
  auto fits = [&](size_t row) { return tracks[row].fit || tracks[row].fr > 0; };
  for (size_t r = 0; r < count; ++r) rows[r] = tracks[r].px;
  for (const GridRowItem& item : items)
    if (item.rows == 1 && item.row < count && fits(item.row)) rows[item.row] = std::max(rows[item.row], item.height);
  // Spanning items, the fewest rows first: each grows the rows it lacks room in.
  std::vector<const GridRowItem*> spanning;
  for (const GridRowItem& item : items)
    if (item.rows > 1 && item.row < count) spanning.push_back(&item);
  // Narrow spans go first so that wider ones see the growth already made; the stable sort keeps
  // items of equal span in their given order.
  std::stable_sort(spanning.begin(), spanning.end(),
                   [](const GridRowItem* a, const GridRowItem* b) { return a->rows < b->rows; });
  for (const GridRowItem* item : spanning) {
    // A span reaching past the last row is cut to the rows that exist.
    const size_t end = std::min(count, item->row + item->rows);
    float have = gap * float(end - item->row - 1);
    std::vector<size_t> growable;
    for (size_t r = item->row; r < end; ++r) {
      have += rows[r];
      if (fits(r)) growable.push_back(r);
    }
    if (item->height <= have) continue;
    // When no spanned row may grow, the last one takes the whole shortfall even though its size is
    // fixed.
    if (growable.empty()) growable.push_back(end - 1);
    // Rows of 20 and 30 with a gap of 10 hold 60; an item of 100 adds 20 to each, making 40 and
    // 50.
    const float each = (item->height - have) / float(growable.size());
    for (size_t r : growable) rows[r] += each;
  }
  // A definite height: the fr rows share what the others and the gaps leave, each keeping at
  // least what its items need.
  if (height >= 0) {
    float used = gap * float(count ? count - 1 : 0), shares = 0;
    for (size_t r = 0; r < count; ++r) {
      if (tracks[r].fr > 0) shares += tracks[r].fr;
      else used += rows[r];
    }
    if (shares > 0) {
      // With a height of 300 and a fixed row of 100, two 1fr rows get 100 each. One whose items
      // need 150 keeps 150 and the other stays at 100, so the rows can add up to more than the
      // height.
      const float left = std::max(0.f, height - used);
      for (size_t r = 0; r < count; ++r)
        if (tracks[r].fr > 0) rows[r] = std::max(rows[r], left * tracks[r].fr / std::max(shares, 1.f));
    }
  }
  return rows;
}

}  // namespace engine::layout::internal
