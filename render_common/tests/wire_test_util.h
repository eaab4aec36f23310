// Messages made by a record writer, and the pointer arithmetic tests need to edit them (their
// objects found and laid out otherwise).
#ifndef BRONTILE_RENDER_COMMON_TESTS_WIRE_TEST_UTIL_H_
#define BRONTILE_RENDER_COMMON_TESTS_WIRE_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"

namespace render_common::testing {

using ipc::bindings::kMessageHeaderSize;
using ipc::bindings::Message;
using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;

// A message whose payload is the struct `write` makes.
template <typename Write>
Message Written(Write write) {
  Message message(0, 0);
  PayloadFragment fragment{&message};
  write(&fragment);
  EXPECT_EQ(fragment.offset, kMessageHeaderSize);
  return message;
}

// Offset of what the pointer field at `field` points to; 0 for null.
inline uint64_t Target(const Message& m, uint64_t field) {
  uint64_t rel = 0;
  std::memcpy(&rel, m.data() + field, 8);
  return rel == 0 ? 0 : field + rel;
}

// The FNV-1a hash of a message's bytes, continued from `hash`: digests recorded from one writer
// compare the bytes of another.
inline uint64_t Fnv1a(const Message& m, uint64_t hash) {
  for (uint32_t i = 0; i < m.size(); ++i) hash = (hash ^ m.data()[i]) * 0x100000001b3ull;
  return hash;
}

inline void Null(Message* m, uint64_t field) { std::memset(m->data() + field, 0, 8); }

template <typename T>
void Put(Message* m, uint64_t at, T value) {
  std::memcpy(m->data() + at, &value, sizeof(T));
}

template <typename T>
T Get(const Message& m, uint64_t at) {
  T value;
  std::memcpy(&value, m.data() + at, sizeof(T));
  return value;
}

inline Message CopyOf(const Message& m) { return Message(m.data(), m.size(), {}); }

// The payload struct's field at `offset`.
inline uint64_t Field(uint64_t offset) { return kMessageHeaderSize + offset; }

// The objects of a message whose objects lie one after another from the payload's start (each at
// the end of the one before, rounded up to 8), and the pointer field naming each but the first: a
// word whose offset lands on an object's start. (A test's own records hold no plain word that
// would; FindInOrderObjects expects each object named once.)
struct InOrderObjects {
  std::vector<uint64_t> starts;
  std::map<uint64_t, uint64_t> field_of;  // object -> the pointer field naming it
  std::vector<uint64_t> fields;
};
inline InOrderObjects FindInOrderObjects(const Message& m) {
  InOrderObjects out;
  for (uint64_t at = kMessageHeaderSize; at < m.size();) {
    uint32_t bytes = 0;
    std::memcpy(&bytes, m.data() + at, 4);
    out.starts.push_back(at);
    at = (at + bytes + 7) & ~uint64_t{7};
  }
  for (const uint64_t start : out.starts) {
    uint32_t bytes = 0;
    std::memcpy(&bytes, m.data() + start, 4);
    for (uint64_t word = start + 8; word + 8 <= start + bytes; word += 8) {
      const uint64_t target = Target(m, word);
      if (target > word && std::binary_search(out.starts.begin(), out.starts.end(), target)) {
        EXPECT_EQ(out.field_of.count(target), 0u) << target;
        out.field_of[target] = word;
        out.fields.push_back(word);
      }
    }
  }
  EXPECT_EQ(out.fields.size() + 1, out.starts.size());
  return out;
}

// Ways to lay out the objects of such a message otherwise: a gap of 8 bytes before an object
// (every pointer across it lengthened), an object overlapping the one before it (that one's header
// claiming 8 bytes more), an object exchanged with the next one (the pointers naming them
// exchanged), or a header claiming bytes past the message's end.
enum class LayoutEdit { kAsWritten, kGap, kOverlap, kExchange, kPastTheEnd };
inline const char* LayoutEditName(LayoutEdit edit) {
  const char* const names[] = {"as written", "gap", "overlap", "exchanged", "past the end"};
  return names[static_cast<int>(edit)];
}
// The message as written, then each edit at each object it applies to.
inline std::vector<std::pair<LayoutEdit, size_t>> LayoutEdits(const InOrderObjects& objects) {
  std::vector<std::pair<LayoutEdit, size_t>> edits = {{LayoutEdit::kAsWritten, 0}};
  for (size_t k = 1; k < objects.starts.size(); ++k) {
    for (const LayoutEdit edit : {LayoutEdit::kGap, LayoutEdit::kOverlap, LayoutEdit::kExchange, LayoutEdit::kPastTheEnd}) {
      if (edit == LayoutEdit::kExchange && k + 1 == objects.starts.size()) continue;
      edits.push_back({edit, k});
    }
  }
  return edits;
}
// Calls `check(edit, k, claims)` for the message as written and each edit of its layout, each
// for a claiming and a non-claiming reader, under a trace that names them.
template <typename Check>
void ForEachLayoutEdit(const InOrderObjects& objects, Check check) {
  for (const auto& [edit, k] : LayoutEdits(objects)) {
    SCOPED_TRACE(std::string(LayoutEditName(edit)) + " at object " + std::to_string(k));
    for (const bool claims : {true, false}) {
      SCOPED_TRACE(claims ? "claiming" : "not claiming");
      check(edit, k, claims);
    }
  }
}
// A copy of `written` with `edit` made at its object `k`.
inline Message EditedLayout(const Message& written, const InOrderObjects& objects, LayoutEdit edit, size_t k) {
  Message m(written.data(), written.size(), {});
  const uint64_t at = objects.starts[k];
  switch (edit) {
    case LayoutEdit::kAsWritten:
      break;
    case LayoutEdit::kGap: {
      std::vector<uint64_t> across;
      for (const uint64_t field : objects.fields)
        if (field < at && Target(m, field) >= at) across.push_back(field);
      const uint32_t old_size = m.size();
      m.Allocate(8);
      std::memmove(m.data() + at + 8, m.data() + at, old_size - at);
      std::memset(m.data() + at, 0, 8);
      for (const uint64_t field : across) Put<uint64_t>(&m, field, Target(m, field) - field + 8);
      break;
    }
    case LayoutEdit::kOverlap: {
      uint32_t bytes = 0;
      std::memcpy(&bytes, m.data() + objects.starts[k - 1], 4);
      Put<uint32_t>(&m, objects.starts[k - 1], bytes + 8);
      break;
    }
    case LayoutEdit::kExchange: {
      const uint64_t a = objects.field_of.at(at), b = objects.field_of.at(objects.starts[k + 1]);
      const uint64_t to_a = Target(m, a), to_b = Target(m, b);
      Put<uint64_t>(&m, a, to_b - a);
      Put<uint64_t>(&m, b, to_a - b);
      break;
    }
    case LayoutEdit::kPastTheEnd:
      Put<uint32_t>(&m, at, static_cast<uint32_t>(m.size() - at + 8));
      break;
  }
  return m;
}

// For a claiming reader that has read a record: whether what follows may begin at each of the last
// 8 bytes of the message and at its end is what it is for `oracle`, which read the same record.
inline void ExpectClaimsEndAlike(const Message& m, const PayloadReader& reader, const PayloadReader& oracle) {
  for (uint64_t after = m.size() - 8; after <= m.size(); ++after) {
    PayloadReader next = reader, oracle_next = oracle;
    EXPECT_EQ(next.Claim(after, 0), oracle_next.Claim(after, 0)) << after;
  }
}

}  // namespace render_common::testing

#endif  // BRONTILE_RENDER_COMMON_TESTS_WIRE_TEST_UTIL_H_
