// Checks of a struct's validator over a payload written from its row (RowWriter), and the table
// of single corruptions the record tests run: words written into the payload's structs, then the
// one error and field number the validator must report.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_CORRUPTIONS_H_
#define BRONTILE_IPC_BINDINGS_TESTS_CORRUPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/bindings/tests/payload_builder.h"
#include "ipc/bindings/tests/row_writer.h"
#include "ipc/bindings/validation/rows.h"
#include "ipc/bindings/validation/validation_context.h"

namespace ipc::bindings::testing {

// The struct of `name` written from its row at byte 0.
struct Payload {
  explicit Payload(const std::string& name, bool fill = false) : writer(p, fill) {
    at = writer.Write(name);
  }
  // Where the first struct of `name` lies.
  size_t Of(const std::string& name) const {
    const int64_t s = writer.FirstAt(name);
    EXPECT_GE(s, 0) << name << " was not written";
    return static_cast<size_t>(s < 0 ? 0 : s);
  }

  PayloadBuilder p;
  RowWriter writer;
  int64_t at;
};

struct Outcome {
  bool ok;
  int32_t error;
  int32_t field;
  int reports;
  int32_t depth;
  std::string text;
};

inline Outcome Check(const char* name, const Payload& w, int32_t depth = 0) {
  ValidationContext context(w.p.data(), w.p.size(), w.writer.handles(), w.writer.endpoints());
  context.depth = depth;
  const StructValidator validator = FindValidator(name);
  EXPECT_TRUE(validator) << name;
  const bool ok = validator(w.p.data(), &context);
  return {ok, context.error(), context.error_field(), context.report_count(), context.depth,
          context.error_text()};
}

// Accepted with no report, or refused once with `error` and `field`; the depth is where it began.
inline void Expect(const Outcome& o, int32_t error, int32_t field, int32_t depth = 0) {
  EXPECT_EQ(o.ok, error == kValidationOk) << o.text;
  EXPECT_EQ(o.error, error) << o.text;
  EXPECT_EQ(o.field, field) << o.text;
  EXPECT_EQ(o.reports, error == kValidationOk ? 0 : 1);
  EXPECT_EQ(o.depth, depth);
}


constexpr uint64_t kHighOffset = uint64_t{1} << 32;  // a pointer offset with its high half set

// One word written into a struct of the payload: at `offset` of the first `in` struct.
struct Word {
  const char* in;
  size_t offset;
  uint64_t value;
  int width;  // 4 or 8
};

struct Corruption {
  const char* what;
  const char* validator;
  bool fill;  // written with every field set
  std::vector<Word> words;
  int32_t error;
  int32_t field;
};

inline void Apply(Payload& w, const std::vector<Word>& words) {
  for (const Word& word : words) {
    const size_t at = w.Of(word.in) + word.offset;
    if (word.width == 8) {
      w.p.Put64(at, word.value);
    } else {
      w.p.Put32(at, static_cast<uint32_t>(word.value));
    }
  }
}

inline Word U32(const char* in, size_t offset, uint32_t value) { return {in, offset, value, 4}; }
inline Word Ptr(const char* in, size_t offset, uint64_t value) { return {in, offset, value, 8}; }
constexpr uint32_t kNone = kInvalidHandleIndex;

inline void RunCorruptions(const std::vector<Corruption>& cases) {
  for (const Corruption& c : cases) {
    SCOPED_TRACE(std::string(c.validator) + ": " + c.what);
    Payload w(c.validator, c.fill);
    ASSERT_GE(w.at, 0) << w.writer.unsatisfied();
    Apply(w, c.words);
    Expect(Check(c.validator, w), c.error, c.field);
  }
}


// A union of one tag with a zero data word, checked inline, refused with `error` and `field`.
struct UnionTagCase {
  const char* what;
  bool (*validator)(const void*, ValidationContext*, bool);
  uint32_t tag;
  int32_t error;
  int32_t field;
};

inline void RunUnionTagCases(const std::vector<UnionTagCase>& cases) {
  for (const UnionTagCase& c : cases) {
    SCOPED_TRACE(c.what);
    PayloadBuilder p;
    p.Allocate(16);
    p.Union(0, c.tag);
    ValidationContext context(p.data(), p.size());
    EXPECT_FALSE(c.validator(p.data(), &context, true));
    EXPECT_EQ(context.error(), c.error);
    EXPECT_EQ(context.error_field(), c.field);
  }
}

// An enum field of a struct written from its row: every accepted value passes, every refused one
// is 16 without a field number.
struct EnumEdge {
  const char* validator;
  size_t offset;
  std::vector<uint32_t> accepted;
  std::vector<uint32_t> refused;
};

inline void RunEnumEdges(const std::vector<EnumEdge>& cases) {
  for (const EnumEdge& c : cases) {
    for (bool accept : {true, false}) {
      for (uint32_t value : accept ? c.accepted : c.refused) {
        SCOPED_TRACE(std::string(c.validator) + " at " + std::to_string(c.offset) + ": " +
                     std::to_string(static_cast<int32_t>(value)));
        Payload w(c.validator);
        ASSERT_GE(w.at, 0);
        w.p.Put32(c.offset, value);
        Expect(Check(c.validator, w), accept ? kValidationOk : kErrorUnknownEnumValue, -1);
      }
    }
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_CORRUPTIONS_H_
