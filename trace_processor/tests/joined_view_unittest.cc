/*
 * Builds joined views over a small thread table and checks what they expose: column properties,
 * values read through a join, row counts and the errors of bad definitions. The fixture's three
 * thread rows cover a thread with process 0, one with the named process and one with none. The
 * tests take root table, aliases, joins and output columns to the view builder, then read the view
 * by output column index and row.
 */
#include "trace_processor/tables/joined_view.h"

#include <gtest/gtest.h>

#include "trace_processor/importers/importer_context.h"

namespace trace_processor {
namespace {

// Threads joined with their processes: thread.process = process.id.
class JoinedViewTest : public ::testing::Test {
 protected:
  // The process goes in first because its row id is what thread 78 must refer to. With thread 0
  // already present, threads 78 and 79 become rows 1 and 2.
  JoinedViewTest() {
    ProcessTable::Row process;
    process.pid = 77;
    process.name = context_.strings.Intern("app");
    process_ = context_.storage.process_table.Insert(process).id;
    ThreadTable::Row thread;
    thread.tid = 78;
    thread.process = process_;
    context_.storage.thread_table.Insert(thread);
    thread.tid = 79;
    // The row object is reused, so without this reset thread 79 would be linked to the same
    // process as 78.
    thread.process = std::nullopt;
    context_.storage.thread_table.Insert(thread);
  }
  // Joins the process table as "p" on p.id = parent.process. The default parent "t" is the alias
  // the tests give the root table.
  ViewJoin ProcessJoin(uint32_t kind = kViewJoinLeft, std::string parent = "t") {
    return {&context_.storage.process_table, "p", "id", std::move(parent), "process", kind};
  }

  ImporterContext context_;  // holds thread 0 and process 0 already
  uint32_t process_ = 0;
};

TEST_F(JoinedViewTest, RootColumnsKeepTheirProperties) {
  const std::unique_ptr<JoinedView> view =
      CreateJoinedView(&context_.storage.thread_table, "t", {}, {{"id", "t", "id"}, {"tid", "t", "tid"}});
  ASSERT_EQ(view->schema().size(), 2u);
  EXPECT_TRUE(view->schema()[0].is_id);
  EXPECT_FALSE(view->schema()[1].is_id);
  EXPECT_EQ(view->row_count(), context_.storage.thread_table.row_count());
}

TEST_F(JoinedViewTest, JoinedColumns) {
  JoinedView view;
  ASSERT_TRUE(BuildJoinedView(&context_.storage.thread_table, "t", {ProcessJoin()},
                              {{"tid", "t", "tid"}, {"pid", "p", "pid"}, {"process_id", "p", "id"}, {"name", "p", "name"}},
                              &view)
                  .ok);
  EXPECT_FALSE(view.schema()[2].is_id) << "an id from a joined table is no id of the view";
  EXPECT_EQ(view.schema()[2].kind, kColumnRowId);
  // Thread rows: 0 (process 0), 78 (app), 79 (no process: a left join reads null).
  ASSERT_EQ(view.row_count(), 3u);
  // The getters take the output column first and the row second: (1, 1) is the pid of thread 78.
  EXPECT_EQ(view.GetInteger(1, 1), 77);
  EXPECT_EQ(context_.strings.Get(view.GetString(3, 1)), "app");
  EXPECT_EQ(view.GetInteger(1, 2), std::nullopt);

  JoinedView inner;
  ASSERT_TRUE(BuildJoinedView(&context_.storage.thread_table, "t", {ProcessJoin(kViewJoinInner)},
                              {{"tid", "t", "tid"}, {"pid", "p", "pid"}}, &inner)
                  .ok);
  EXPECT_EQ(inner.row_count(), 2u) << "an inner join leaves the thread without a process out";
}

TEST_F(JoinedViewTest, DefinitionErrors) {
  struct Case {
    const char* what;
    std::vector<ViewJoin> joins;
    std::vector<ViewOutputColumn> outputs;
  };
  // On its own this join is well formed; it fails in the first case because "q" comes after it in
  // the list, so joins must be listed parents first.
  ViewJoin later = ProcessJoin(kViewJoinLeft, "q");
  ViewJoin q = ProcessJoin();
  q.alias = "q";
  ViewJoin bad_child = ProcessJoin();
  bad_child.column = "nope";
  ViewJoin bad_parent = ProcessJoin();
  bad_parent.parent_column = "nope";
  const Case cases[] = {
      {"a parent alias defined by a later join", {later, q}, {{"tid", "t", "tid"}}},
      {"an alias twice", {ProcessJoin(), ProcessJoin()}, {{"tid", "t", "tid"}}},
      {"an unknown child column", {bad_child}, {{"tid", "t", "tid"}}},
      {"an unknown parent column", {bad_parent}, {{"tid", "t", "tid"}}},
      {"two output columns of one name", {ProcessJoin()}, {{"x", "t", "tid"}, {"x", "p", "pid"}}},
      {"an unknown output alias", {}, {{"x", "z", "tid"}}},
      {"an unknown output column", {}, {{"x", "t", "nope"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JoinedView view;
    const TraceStatus status = BuildJoinedView(&context_.storage.thread_table, "t", c.joins, c.outputs, &view);
    EXPECT_FALSE(status.ok);
    EXPECT_FALSE(status.message.empty());
  }
}

}  // namespace
}  // namespace trace_processor
