// One fuzzer input through the hand-written records of the rendering-engine bindings: the first
// byte picks the reader (low three bits) and whether its row validates the payload first (bit
// 3); the rest is the payload, at byte 32 of a message. What reads is written again and read
// back, and must come back the same.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_RENDER_RECORDS_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_RENDER_RECORDS_INPUT_H_

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "ipc/bindings/render_records/attributed_node_record.h"
#include "ipc/bindings/render_records/state_record.h"
#include "ipc/bindings/render/validators.h"
#include "ipc/bindings/render_records/visual_operation_records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings::testing {

// A record read from its own writer's bytes that differs from the first read is a fault.
inline void CheckSame(bool same) {
  if (!same) std::abort();
}

inline bool RowRefuses(const char* name, Message& m) {
  static const RowTable* table = RenderValidatorTable();  // links the rows
  (void)table;
  const StructValidator row = FindValidator(name);
  ValidationContext context(m.data(), m.size());
  context.claimed_end = kMessageHeaderSize;
  return !row || !row(m.data() + kMessageHeaderSize, &context);
}

inline void FeedRenderRecordsInput(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const uint8_t pick = data[0] & 7;
  const bool validated = data[0] & 8;
  Message m(1, 0);
  if (size > 1) {
    const uint32_t at = m.Allocate(static_cast<uint32_t>(size - 1));
    std::memcpy(m.data() + at, data + 1, size - 1);
  }
  PayloadReader r(&m);
  const uint64_t at = kMessageHeaderSize;
  switch (pick) {
    case 0: {
      if (validated && RowRefuses("ValidateAttributedNode", m)) return;
      render::AttributedNodeRecord node;
      if (!render::ReadAttributedNodeRecord(r, at, &node)) return;
      Message again(1, 0);
      PayloadFragment f{&again};
      render::SerializeAttributedNodeRecord(node, &f);
      PayloadReader back(&again);
      render::AttributedNodeRecord read;
      CheckSame(render::ReadAttributedNodeRecord(back, static_cast<uint64_t>(f.offset), &read));
      // Floats compare as bits (a NaN that came is a NaN that goes), then leave the comparison.
      CheckSame(read.float_attributes.size() == node.float_attributes.size());
      for (size_t i = 0; i < node.float_attributes.size(); ++i) {
        CheckSame(read.float_attributes[i].first == node.float_attributes[i].first &&
                  std::memcmp(&read.float_attributes[i].second, &node.float_attributes[i].second, 4) == 0);
      }
      CheckSame(read.bounds.has_value() == node.bounds.has_value());
      if (node.bounds) CheckSame(std::memcmp(&*read.bounds, &*node.bounds, sizeof(render::NodeBounds)) == 0);
      read.float_attributes.clear();
      node.float_attributes.clear();
      read.bounds.reset();
      node.bounds.reset();
      CheckSame(read == node);
      return;
    }
    case 1: {
      std::vector<render::AttributedNodeRecord> nodes;
      render::ReadAttributedNodeArray(r, at, &nodes);
      return;
    }
    case 2: {
      if (validated && RowRefuses("ValidateVisualOperation", m)) return;
      render::VisualOperationRecord op;
      if (!render::ReadVisualOperationRecord(r, at, &op)) return;
      Message again(1, 0);
      PayloadFragment f{&again};
      render::SerializeVisualOperationRecord(op, &f);
      PayloadReader back(&again);
      render::VisualOperationRecord read;
      CheckSame(render::ReadVisualOperationRecord(back, static_cast<uint64_t>(f.offset), &read));
      CheckSame(read.kind == op.kind && read.rects == op.rects && read.clip_mode == op.clip_mode &&
                read.inset == op.inset && static_cast<bool>(read.effect) == static_cast<bool>(op.effect));
      return;
    }
    case 3: {
      std::unique_ptr<render::ImageEffectObject> effect;
      render::ReadImageEffectInput(r, at, &effect);
      return;
    }
    case 4: {
      std::unique_ptr<render::OwnedStateRecord> state;
      if (!render::ReadOwnedStateRecord(r, at, &state)) return;
      Message again(1, 0);
      PayloadFragment f{&again};
      render::SerializeOwnedStateRecord(*state, &f);
      PayloadReader back(&again);
      std::unique_ptr<render::OwnedStateRecord> read;
      CheckSame(render::ReadOwnedStateRecord(back, static_cast<uint64_t>(f.offset), &read));
      CheckSame(read->id == state->id && read->name == state->name && read->rect_a == state->rect_a &&
                read->children.size() == state->children.size());
      return;
    }
    case 5: {
      render::PaintedValue value;
      render::ReadPaintedValue(r, at, &value);
      return;
    }
    default: {
      render::VisualOperationRecord op;
      op.kind = render::kVisualOperationEffect;
      render::ReadGraphicsEffectObject(r, at, &op.effect);
      return;
    }
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_RENDER_RECORDS_INPUT_H_
