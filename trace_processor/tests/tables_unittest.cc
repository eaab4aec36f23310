/*
 * Checks the table store in three steps: the column layout while the tables are empty, rows
 * inserted through root and child tables, and the two storage forms of nullable columns. A child
 * shares the column stores of its parent and reads them through overlays, so inserting into a
 * child also adds a row to its ancestors and takes its id from the root. Column positions and
 * counts are written as plain numbers, so adding or moving a column means updating them here.
 */
#include "trace_processor/tables/tables.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>

namespace trace_processor {
namespace {

TEST(TablesTest, ColumnsAndOverlays) {
  // The store is given the interner's address, so the interner is declared first and destroyed
  // last.
  StringInterner interner;
  TableStore store(&interner);
  // Filled during the walk, so a child can look up its parent only if the parent was visited
  // earlier.
  std::map<std::string, const ColumnTable*> by_name;
  size_t tables = 0;
  store.ForEachTable([&](const ColumnTable& table, const char* name, const char* parent) {
    SCOPED_TRACE(name);
    ++tables;
    EXPECT_EQ(table.row_count(), 0u);
    by_name[name] = &table;
    std::set<std::string> names;
    for (const TableColumn& column : table.columns()) {
      // The set refuses a name it already holds, which also catches a child column that reuses an
      // inherited name.
      EXPECT_TRUE(names.insert(column.name).second) << "column " << column.name << " twice";
      EXPECT_EQ(column.table, &table);
    }
    for (size_t i = 0; i < table.columns().size(); ++i)
      EXPECT_EQ(table.columns()[i].index_in_table, i);
    if (!parent) {
      EXPECT_EQ(table.parent(), nullptr);
      EXPECT_EQ(table.overlays().size(), 1u);
      EXPECT_EQ(table.columns()[0].kind, kColumnRowId);
      EXPECT_EQ(table.columns()[0].flags, 3u);
      EXPECT_EQ(table.columns()[1].kind, kColumnString);
      EXPECT_EQ(table.columns()[1].flags, 2u);
      // Roots are done here; the checks below compare a child with its parent.
      return;
    }
    ASSERT_TRUE(by_name.count(parent)) << "the parent comes first";
    const ColumnTable& up = *by_name[parent];
    EXPECT_EQ(table.parent(), &up);
    EXPECT_EQ(table.overlays().size(), up.overlays().size() + 1);
    ASSERT_GT(table.columns().size(), up.columns().size());
    // Inherited columns come first, at the same positions, with the same store and overlay as in
    // the parent. An index valid for the parent therefore means the same column in the child.
    for (size_t i = 0; i < up.columns().size(); ++i) {
      EXPECT_EQ(table.columns()[i].store, up.columns()[i].store);
      EXPECT_EQ(table.columns()[i].overlay_index, up.columns()[i].overlay_index);
    }
    // A child's own columns use the overlay it added, which is the last one.
    for (size_t i = up.columns().size(); i < table.columns().size(); ++i)
      EXPECT_EQ(table.columns()[i].overlay_index, table.overlays().size() - 1);
  });
  EXPECT_EQ(tables, 63u);
  EXPECT_EQ(store.memory_region_table.columns().size(), 19u);
  EXPECT_EQ(store.table44.columns().size(), 17u);
  for (const ColumnTable* table : {static_cast<const ColumnTable*>(&store.process_track_table),
                                   static_cast<const ColumnTable*>(&store.thread_track_table)}) {
    ASSERT_EQ(table->columns().size(), 6u);
    EXPECT_EQ(table->columns()[5].overlay_index, 1u);
    EXPECT_EQ(table->columns()[4].overlay_index, 0u);
  }
  EXPECT_STREQ(store.process_track_table.columns()[5].name, "process");
  const ColumnTable& counter = store.process_counter_track_table;
  EXPECT_EQ(counter.overlays().size(), 3u) << "a child of a child";
  // Five columns come from the track root and two from the table between, so this table's own
  // first column is number 7.
  EXPECT_STREQ(counter.columns()[7].name, "process");
  EXPECT_STREQ(counter.columns()[2].name, "name");
  // Converting to std::string compares the text; two plain char pointers would be compared by
  // address.
  EXPECT_EQ(store.cpu_stack_sample_table.columns()[4].name, std::string("thread"));
  EXPECT_EQ(store.table47.col_141_store().mode(), kNullableDense);
}

TEST(TablesTest, RowsThroughRootsAndChildren) {
  StringInterner interner;
  TableStore store(&interner);
  const StringId main_name = interner.Intern("main");
  EXPECT_EQ(store.thread_table.Insert({1, main_name, 5, std::nullopt, std::nullopt, std::nullopt}).id, 0u);
  // Counted after the first insert, which has already interned the class name. The second row has
  // a null name, so any growth would come from the class name being added again.
  const size_t strings = interner.regular_count();
  InsertResult second = store.thread_table.Insert({2, kNullStringId, std::nullopt, 9, 0, std::nullopt});
  EXPECT_EQ(second.id, 1u);
  EXPECT_EQ(second.row, 1u);
  EXPECT_EQ(interner.regular_count(), strings) << "the class name is interned once";
  EXPECT_EQ(store.thread_table.GetType(0), store.thread_table.GetType(1));
  EXPECT_EQ(interner.Get(store.thread_table.GetType(0)), "ThreadTable");
  store.process_table.Insert({7, main_name});
  EXPECT_NE(store.process_table.GetType(0), store.thread_table.GetType(0));
  EXPECT_EQ(store.thread_table.GetInteger(ThreadTable::ColumnIndex::start_timestamp, 0), 5);
  // A missing value reads as null, not as 0.
  EXPECT_EQ(store.thread_table.GetInteger(ThreadTable::ColumnIndex::start_timestamp, 1), std::nullopt);
  EXPECT_EQ(store.thread_table.GetInteger(ThreadTable::ColumnIndex::end_timestamp, 1), 9);
  EXPECT_EQ(store.thread_table.GetString(ThreadTable::ColumnIndex::name, 0), main_name);

  // Track ids: one of each kind, the kind found by asking the child tables in turn.
  const StringId name = interner.Intern("track");
  TrackTable::Row track{name, std::nullopt, std::nullopt};
  EXPECT_EQ(store.track_table.Insert(track).id, 0u);
  // A child row contains a full parent row followed by its own fields. Ids continue in the root,
  // 1, 2 and 3, while each child numbers its own rows from 0.
  InsertResult thread_track = store.thread_track_table.Insert({track, 1});
  InsertResult process_track = store.process_track_table.Insert({track, 0});
  InsertResult counter_track = store.process_counter_track_table.Insert({{track, kNullStringId, kNullStringId}, 4});
  EXPECT_EQ(thread_track.id, 1u);
  EXPECT_EQ(thread_track.row, 0u);
  EXPECT_EQ(process_track.id, 2u);
  EXPECT_EQ(counter_track.id, 3u);
  EXPECT_EQ(store.track_table.row_count(), 4u);
  EXPECT_EQ(store.thread_track_table.FindRowOfId(1), 0u);
  EXPECT_EQ(store.thread_track_table.FindRowOfId(0), std::nullopt);
  EXPECT_EQ(store.thread_track_table.FindRowOfId(2), std::nullopt);
  EXPECT_EQ(store.process_track_table.FindRowOfId(2), 0u);
  // The counter track also has a row in the table between it and the root, so its id is found
  // there too.
  EXPECT_EQ(store.table09.FindRowOfId(3), 0u);
  EXPECT_EQ(store.track_table.FindRowOfId(3), 3u);
  EXPECT_EQ(store.track_table.FindRowOfId(4), std::nullopt);
  // The type names the table the row was inserted into, even when it is read through the root.
  EXPECT_EQ(interner.Get(store.track_table.GetType(1)), "ThreadTrackTable");
  EXPECT_EQ(interner.Get(store.track_table.GetType(3)), "ProcessCounterTrackTable");
  // A child reads its parent's columns through its overlays.
  const ColumnTable& counter = store.process_counter_track_table;
  EXPECT_EQ(counter.GetInteger(0, 0), 3) << "the id is the root's";
  EXPECT_EQ(counter.GetString(2, 0), name);
  EXPECT_EQ(counter.GetInteger(7, 0), 4);
  TableRowIterator rows(&store.thread_track_table);
  ASSERT_TRUE(rows.Valid());
  // The iterator uses the same column numbers as the table: 0 is the root's id, 2 the inherited
  // name, and 5 the child's own column.
  EXPECT_EQ(rows.GetInteger(0), 1);
  EXPECT_EQ(rows.GetString(2), name);
  EXPECT_EQ(rows.GetInteger(5), 1);
  rows.Next();
  EXPECT_FALSE(rows.Valid());
  // The track table has columns 0 to 4, so 5 is the first number out of range, and asking for it
  // ends the process.
  EXPECT_DEATH(store.track_table.GetInteger(5, 0), "column 5");
}

TEST(TablesTest, NullableStores) {
  StringInterner interner;
  TableStore store(&interner);
  // A fixed seed gives the same sequence on each run, so a failing row can be reproduced.
  std::mt19937 random(7);
  std::vector<std::optional<int64_t>> inserted;
  for (int i = 0; i < 10000; ++i) {
    std::optional<int64_t> value;
    // About one row in three stays null. The others range from -1073741824 to 3221225471, so
    // negative values and values beyond 32 signed bits both occur.
    if (random() % 3)
      value = static_cast<int64_t>(random()) - (1 << 30);
    inserted.push_back(value);
    store.thread_table.Insert({static_cast<uint32_t>(i), kNullStringId, value});
  }
  const auto& sparse = store.thread_table.start_timestamp_store();
  EXPECT_EQ(sparse.mode(), kNullableSparse);
  size_t present = 0;
  for (size_t i = 0; i < inserted.size(); ++i) {
    // Sparse storage leaves out null rows, so a row number is not a position in the values.
    // Reading every row back checks the step from one to the other.
    ASSERT_EQ(store.thread_table.GetInteger(ThreadTable::ColumnIndex::start_timestamp, static_cast<uint32_t>(i)),
              inserted[i])
        << i;
    present += inserted[i].has_value();
  }
  EXPECT_EQ(sparse.values().size(), present) << "only present values are stored";
  EXPECT_EQ(sparse.present().size(), 10000u);

  // The null sits between two values. In dense storage it takes up an entry, so 19 is found at
  // index 2, the same as its row.
  store.table47.Insert({1, 0, 0, 0, 17});
  store.table47.Insert({1, 0, 0, 0, std::nullopt});
  store.table47.Insert({1, 0, 0, 0, 19});
  EXPECT_EQ(store.table47.col_141_store().values().size(), 3u) << "dense: one entry per row";
  EXPECT_EQ(store.table47.GetInteger(Table47::ColumnIndex::col_141, 1), std::nullopt);
  EXPECT_EQ(store.table47.GetInteger(Table47::ColumnIndex::col_141, 2), 19);
}

}  // namespace
}  // namespace trace_processor
