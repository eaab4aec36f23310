// A tree value as a renderer answers a script request with it: what reads is written back to the
// same bytes, and reading stops at the payload's end. Shared by the fuzzer and the corpus test.
#ifndef BRONTILE_FUZZ_ENGINE_TREE_VALUE_TREE_VALUE_INPUT_H_
#define BRONTILE_FUZZ_ENGINE_TREE_VALUE_TREE_VALUE_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/common/tree_value_payload.h"
#include "fuzz/fuzz_assert.h"

namespace fuzz {

inline void FeedTreeValue(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  engine::PayloadReader reader(bytes);
  base::VariantValue value;
  if (!engine::ReadTreeValue(&reader, &value)) return;
  const size_t read = bytes.size() - reader.Remaining().size();
  engine::PayloadWriter writer;
  FUZZ_ASSERT(engine::WriteTreeValue(value, &writer));
  // Dictionary keys come back sorted and once each: only a value without repeated or unsorted
  // keys writes back byte for byte, and every value reads back to the same bytes again.
  engine::PayloadReader again(writer.bytes());
  base::VariantValue second;
  FUZZ_ASSERT(engine::ReadTreeValue(&again, &second) && again.AtEnd());
  engine::PayloadWriter rewritten;
  FUZZ_ASSERT(engine::WriteTreeValue(second, &rewritten) && rewritten.bytes() == writer.bytes());
  FUZZ_ASSERT(writer.bytes().size() <= read);
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_ENGINE_TREE_VALUE_TREE_VALUE_INPUT_H_
