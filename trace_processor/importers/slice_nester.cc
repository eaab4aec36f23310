/*
 * Places slices on a stack per track and records them in the slice table. StartSlice pops what has
 * ended, derives depth, parent and stack hashes from what is left, then inserts the row and pushes
 * an entry. EndSlice and CompleteSlice choose an entry and pass it to CloseSliceAt, which sets its
 * duration. Starts and ends on all tracks share latest_timestamp_, so they have to arrive in time
 * order; an earlier one is counted and dropped.
 */
#include "trace_processor/importers/slice_nester.h"

#include "base/logging.h"
#include "tracing/base/fatal.h"
#include "tracing/base/paged_memory.h"

namespace trace_processor {

SliceNester::SliceNester(TableStore* storage, TraceStats* stats)
    : storage_(storage),
      stats_(stats),
      begin_count_key_(storage->string_interner()->Intern("legacy_unnestable_begin_count")),
      latest_begin_key_(storage->string_interner()->Intern("legacy_unnestable_last_begin_ts")) {}

TrackSliceState* SliceNester::GetOrCreateTrack(uint32_t track_id) {
  if (TrackSliceState* track = FindTrack(track_id))
    return track;
  std::unique_ptr<TrackSliceState>& state = *tracks_.Insert(track_id, std::unique_ptr<TrackSliceState>()).first;
  if (!state)
    state = std::make_unique<TrackSliceState>();
  return state.get();
}

void SliceNester::SetLegacyUnnestable(uint32_t track_id) { GetOrCreateTrack(track_id)->legacy_unnestable = true; }

std::optional<uint32_t> SliceNester::BeginSlice(int64_t timestamp, uint32_t track_id, StringId category,
                                                StringId name, ArgsCallback args) {
  // A duration of -1 marks the slice as open; EndSlice looks for it and MaybeCloseStack stops at
  // it.
  return ScopedSlice(timestamp, track_id, category, name, -1, std::move(args));
}

std::optional<uint32_t> SliceNester::ScopedSlice(int64_t timestamp, uint32_t track_id, StringId category,
                                                 StringId name, int64_t duration, ArgsCallback args) {
  SliceTable::Row row;
  row.timestamp = timestamp;
  row.duration = duration;
  row.track = track_id;
  row.category = category;
  // StartSlice stores row.name as it is, so a caller that fills its own row has to map the name
  // itself for EndSlice to match it.
  row.name = MapName(name);
  return StartSlice(args, row);
}

namespace {

// The stack hash chained on from `hash` (that of the slices below) with one slice's category and name.
uint64_t ChainStackHash(uint64_t hash, StringId category, StringId name) {
  const StringId parts[] = {category, name};
  return tracing::Fnv1a64(parts, sizeof(parts), hash);
}

}  // namespace

std::optional<uint32_t> SliceNester::StartSlice(const ArgsCallback& args, SliceTable::Row& row) {
  const int64_t timestamp = row.timestamp;
  const uint32_t track_id = row.track;
  // The limit spans tracks: after an event at 200 on one track, a begin at 150 on another is
  // refused. Equal timestamps pass.
  if (timestamp < latest_timestamp_) {
    ++stats_->slices_out_of_order;
    return std::nullopt;
  }
  latest_timestamp_ = timestamp;

  // Track states sit on the heap: the pointer holds while other tracks are added.
  TrackSliceState* track = GetOrCreateTrack(track_id);
  if (track->legacy_unnestable) {
    // Begins that are refused below count too, so the open slice can report them when it ends.
    ++track->begin_count;
    track->latest_begin = timestamp;
    if (!track->stack.empty())
      return std::nullopt;
  }
  MaybeCloseStack(timestamp, track);

  SliceTable& slices = storage_->slice_table;
  const uint32_t depth = static_cast<uint32_t>(track->stack.size());
  // Depths 0 to 254 are pushed; with 255 entries on the stack the row is inserted, but neither
  // on_push_ nor args runs and the caller gets no id.
  if (depth >= kMaxDepth) {
    // Kept without its place in the stack.
    slices.Insert(row);
    const std::optional<uint32_t> parent_row = slices.FindRowOfId(slices.IdOfRow(track->stack.back().row));
    const StringInterner& strings = *storage_->string_interner();
    LOG(ERROR) << "slice " << strings.Get(row.name) << " under "
               << (parent_row ? strings.Get(slices.name_store().Get(*parent_row)) : std::string_view("?"))
               << " nests deeper than " << kMaxDepth << " levels; it is kept but not nested";
    ++stats_->slices_too_deep;
    return std::nullopt;
  }
  // The row goes in whole: its place in the stack is known before it is inserted.
  uint64_t below = tracing::kFnv1a64OffsetBasis;
  // Hashes from the bottom up, so order matters: A then B differs from B then A. The result is the
  // value the parent's own stack id was made from, which makes parent_stack equal to the parent's
  // stack.
  for (const SliceStackEntry& entry : track->stack)
    below = ChainStackHash(below, slices.category_store().Get(entry.row), slices.name_store().Get(entry.row));
  row.depth = depth;
  if (depth != 0) {
    row.parent = slices.IdOfRow(track->stack.back().row);
    row.parent_stack = static_cast<int64_t>(below & 0x7fffffffffffffffull);
  } else {
    row.parent.reset();
    row.parent_stack = 0;
  }
  // The top bit is masked off so that the id is never negative as a signed 64-bit value.
  row.stack = static_cast<int64_t>(ChainStackHash(below, row.category, row.name) & 0x7fffffffffffffffull);
  const InsertResult inserted = slices.Insert(row);

  track->stack.push_back({inserted.row, ArgumentSink(storage_)});
  if (on_push_)
    on_push_(track_id, inserted.id);
  // The sink lives inside the stack's vector, so a callback must not keep the pointer: a later
  // push may move the entry.
  if (args)
    args(&track->stack.back().args);
  return inserted.id;
}

std::optional<uint32_t> SliceNester::EndSlice(int64_t timestamp, uint32_t track_id, StringId category,
                                              StringId name, const ArgsCallback& args) {
  // Stored names are mapped ones, so the name to match has to go through the same mapping.
  const StringId mapped = MapName(name);
  TrackSliceState* track = OpenTrackAt(timestamp, track_id);
  if (!track)
    return std::nullopt;
  const SliceTable& slices = storage_->slice_table;
  const std::vector<SliceStackEntry>& stack = track->stack;
  // Searches from the top down and passes over entries that already have a duration, such as
  // scoped slices or ones ended out of order.
  for (size_t i = stack.size(); i > 0; --i) {
    const uint32_t row = stack[i - 1].row;
    if (slices.duration_store().Get(row) != -1)
      continue;
    if (category != kNullStringId && slices.category_store().Get(row) != category)
      continue;
    if (mapped != kNullStringId && slices.name_store().Get(row) != mapped)
      continue;
    return CloseSliceAt(timestamp, track_id, track, i - 1, args);
  }
  return std::nullopt;
}

TrackSliceState* SliceNester::OpenTrackAt(int64_t timestamp, uint32_t track_id) {
  if (timestamp < latest_timestamp_) {
    ++stats_->slices_out_of_order;
    return nullptr;
  }
  // Time moves on even when the track turns out to be unknown or has nothing open.
  latest_timestamp_ = timestamp;
  TrackSliceState* track = FindTrack(track_id);
  if (!track)
    return nullptr;
  MaybeCloseStack(timestamp, track);
  return track->stack.empty() ? nullptr : track;
}

std::optional<uint32_t> SliceNester::CompleteSlice(int64_t timestamp, uint32_t track_id, const ArgsCallback& args,
                                                   const Finder& finder) {
  TrackSliceState* track = OpenTrackAt(timestamp, track_id);
  if (!track)
    return std::nullopt;
  // The finder sees the stack after ended slices were popped, and its index has to lie within that
  // stack, as it is used unchecked.
  const std::optional<size_t> index = finder(track->stack);
  if (!index)
    return std::nullopt;
  return CloseSliceAt(timestamp, track_id, track, *index, args);
}

uint32_t SliceNester::CloseSliceAt(int64_t timestamp, uint32_t track_id, TrackSliceState* track, size_t index,
                                   const ArgsCallback& args) {
  SliceStackEntry& entry = track->stack[index];
  SliceTable& slices = storage_->slice_table;
  // A slice begun at 100 and ended at 250 gets duration 150. Arguments given at the end join those
  // from the begin in the same sink.
  slices.mutable_duration_store().Set(entry.row, timestamp - slices.timestamp_store().Get(entry.row));
  if (args)
    args(&entry.args);
  // If a track's first begins come at 10, 20 and 30 and the slice ends at 40, the row starts at 10
  // and gets count 3 and last begin 30.
  if (track->legacy_unnestable) {
    entry.args.Add(begin_count_key_, ArgValue::Int(track->begin_count));
    entry.args.Add(latest_begin_key_, ArgValue::Int(track->latest_begin));
  }
  // Read before the pop, which destroys the entry that the reference names.
  const uint32_t slice_id = slices.IdOfRow(entry.row);
  // A slice ended below the top stays on the stack with its duration set, since those above still
  // nest in it. MaybeCloseStack removes it, and writes its arguments, once they are gone.
  if (index == track->stack.size() - 1)
    StackPop(track_id);
  return slice_id;
}

void SliceNester::StackPush(uint32_t track_id, uint32_t row) {
  TrackSliceState* track = GetOrCreateTrack(track_id);
  track->stack.push_back({row, ArgumentSink(storage_)});
  if (on_push_)
    on_push_(track_id, storage_->slice_table.IdOfRow(row));
}

void SliceNester::WriteArguments(SliceStackEntry& entry) {
  // A slice without arguments keeps its argument set column untouched.
  if (entry.args.empty())
    return;
  const uint32_t set = entry.args.Flush();
  storage_->slice_table.mutable_argument_set_store().Set(entry.row, set);
}

void SliceNester::StackPop(uint32_t track_id) {
  TrackSliceState* track = FindTrack(track_id);
  // Comes before back(), which is undefined on an empty vector.
  TRACING_CHECK(track && !track->stack.empty()) << "popping the empty slice stack of track " << track_id;
  WriteArguments(track->stack.back());
  track->stack.pop_back();
}

void SliceNester::MaybeCloseStack(int64_t timestamp, uint32_t track_id) {
  if (TrackSliceState* track = FindTrack(track_id))
    MaybeCloseStack(timestamp, track);
}

void SliceNester::MaybeCloseStack(int64_t timestamp, TrackSliceState* track) {
  const SliceTable& slices = storage_->slice_table;
  while (!track->stack.empty()) {
    const uint32_t row = track->stack.back().row;
    const int64_t duration = slices.duration_store().Get(row);
    // A slice at 100 with duration 50 stays at 149 and is popped at 150, so one starting right
    // then becomes its sibling, not its child. An open slice on top ends the loop even if complete
    // ones lie below it.
    if (duration == -1 || slices.timestamp_store().Get(row) + duration > timestamp)
      break;
    WriteArguments(track->stack.back());
    track->stack.pop_back();
  }
}

int64_t SliceNester::GetStackHash(const std::vector<SliceStackEntry>& stack) const {
  const SliceTable& slices = storage_->slice_table;
  uint64_t hash = tracing::kFnv1a64OffsetBasis;
  for (const SliceStackEntry& entry : stack) {
    const StringId parts[] = {slices.category_store().Get(entry.row), slices.name_store().Get(entry.row)};
    hash = tracing::Fnv1a64(parts, sizeof(parts), hash);
  }
  return static_cast<int64_t>(hash & 0x7fffffffffffffffull);
}

void SliceNester::FlushPendingArguments() {
  // Entries stay on their stacks and open slices keep duration -1; only the arguments are written.
  tracks_.ForEach([&](const uint32_t&, const std::unique_ptr<TrackSliceState>& track) {
    for (SliceStackEntry& entry : track->stack)
      WriteArguments(entry);
  });
}

}  // namespace trace_processor
