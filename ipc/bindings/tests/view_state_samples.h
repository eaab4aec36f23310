// The records the view state and settings tests send across processes; the parent and the child
// (second_block_view_child.cc) build the same ones and compare what arrives with them.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_VIEW_STATE_SAMPLES_H_
#define BRONTILE_IPC_BINDINGS_TESTS_VIEW_STATE_SAMPLES_H_

#include <memory>
#include <optional>

#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/frame_tree_values.h"
#include "ipc/bindings/second_block/view_state_values.h"

namespace ipc::bindings::testing {

// Each sample function fills a new record from constants alone, with no shared state and no
// required call order, so separate calls give equal contents. Values mostly differ from field to
// field and mix signs, so that a swapped or misread field tends to show up in a comparison. The
// frame tree is a list that owns its nodes through unique pointers, so it can be moved but not
// copied. Its comparison walks two lists in step and looks through the pointers, since comparing
// the pointers themselves would compare addresses.
inline ViewportStateRecord SampleViewportState() {
  ViewportStateRecord record;
  graphics::Matrix44 matrix;
  // Sixteen distinct values from -2.0 (i = 0) to 5.5 (i = 15) in steps of 0.5, all exact in a
  // float, so equality tests need no tolerance.
  for (int i = 0; i < 16; ++i) matrix.m[i] = 0.5f * static_cast<float>(i) - 2.0f;
  MakeViewportStateRecord(&record, {1, 2, 3, 4}, {-5, -6, 7, 8}, {9, 10, 0, 12}, 0xa5a5a5a5u, {640, 480}, {-3, 33},
                          matrix);
  return record;
}

inline render_common::WidgetGeometryRecord SampleWidgetGeometry() {
  render_common::WidgetGeometryRecord record;
  // Eight different bytes, so a truncated or byte-swapped id cannot compare equal.
  record.display.display_id = 0x0102030405060708;
  record.display.internal = true;
  record.flag_1 = true;
  record.value = -17;
  record.real = 2.25;
  record.scale_1 = 1.5f;
  record.scale_2 = 2.0f;
  record.scale_3 = 1.25f;
  record.size_1 = {10, 20};
  record.size_2 = {30, 40};
  record.size_3 = {0, 1};
  record.rect_list = {{1, 1, 2, 2}, {-4, 5, 6, 7}};
  record.rect_1 = {8, 9, 10, 11};
  record.rect_2 = {-1, -2, 3, 4};
  record.size_4 = {5, 6};
  record.surface = {7, 8, 0x1111, 0x2222};
  return record;
}

inline StateFlagsRecord SampleStateFlags() {
  StateFlagsRecord record;
  record.first_flag = true;
  record.first_value = -9;
  record.third_flag = true;
  record.second_value = 1234;
  return record;
}

inline TimedListRecord SampleTimedList() {
  TimedListRecord record;
  // Needs more than 32 bits, so a narrowed time would not match.
  record.time = 1700000000123456;
  record.first = 3;
  record.second = -4;
  // The empty string in the middle is still an element: the list has three entries, not two.
  record.entries = std::vector<std::string>{"one", "", "three"};
  return record;
}

inline SettingsRecord SampleSettings() {
  SettingsRecord record;
  record.map_1 = {{"Arab", u"Naskh"}, {"Zyyy", u"Serif"}};
  record.map_4 = {{"Hans", u"\u5b8b\u4f53"}};
  // The numbers repeat the digits of their field names, with one negated, which makes a value that
  // lands in the wrong field easy to trace.
  record.number_008 = 8;
  record.number_067 = -67;
  record.number_136 = 136;
  record.text_012 = "utf-8";
  record.text_114 = "last";
  record.flag_013 = record.flag_061 = record.flag_086 = record.flag_137 = record.flag_144 = true;
  record.url_120 = "https://example.test/settings";
  return record;
}

// Two roots: the first with an engaged token union, named flags and two children (the second
// null), the second null.
inline FrameNodeList SampleFrameTree() {
  auto root = std::make_unique<FrameNodeRecord>();
  root->typed_token = {1, 2};
  root->token_variant = render_common::TwoKindToken{base::RandomToken{7, 8}, 1};
  root->value = -5;
  root->named_flags = std::make_unique<NamedFlagsRecord>();
  MakeNamedFlagsRecord(root->named_flags.get(), "frame", 1, 2, 3, true, false, true, 4);
  root->flag = true;
  root->token = {3, 4};
  auto child = std::make_unique<FrameNodeRecord>();
  child->typed_token = {9, 10};
  child->value = 6;
  root->children.push_back(std::move(child));
  // Keeps its place in the list, so the root has two children and the comparison must handle a
  // null at index 1.
  root->children.push_back(nullptr);
  FrameNodeList nodes;
  nodes.push_back(std::move(root));
  nodes.push_back(nullptr);
  return nodes;
}

// Compares what the tree writer carries (the policy records and endpoints by presence).
inline bool SameFrameTree(const FrameNodeList& a, const FrameNodeList& b) {
  // Equal sizes are needed before the loop, which indexes both lists by the length of `a`.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Two nulls at the same index match and are skipped; one null against a node is a mismatch.
    // Past this test both pointers can be dereferenced.
    if (!a[i] || !b[i]) {
      if (bool(a[i]) != bool(b[i])) return false;
      continue;
    }
    const FrameNodeRecord& x = *a[i];
    const FrameNodeRecord& y = *b[i];
    // The presence test on `named_flags` must come before its comparison by value: once both sides
    // agree, testing `x` alone also covers `y`. The recursion ends at nodes with no children.
    if (x.typed_token != y.typed_token || x.token_variant != y.token_variant || x.value != y.value ||
        bool(x.policy) != bool(y.policy) || bool(x.named_flags) != bool(y.named_flags) ||
        (x.named_flags && *x.named_flags != *y.named_flags) || x.flag != y.flag || x.token != y.token ||
        bool(x.endpoints) != bool(y.endpoints) || !SameFrameTree(x.children, y.children))
      return false;
  }
  return true;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_VIEW_STATE_SAMPLES_H_
