// One input of the pickled-parameters harness, shared by the harness and its corpus test: the bytes
// as a pickle's payload, read as a list of URL records; a list that reads is written again and must
// read back equal.
#ifndef BRONTILE_FUZZ_PICKLE_PARAMS_PICKLE_PARAMS_INPUT_H_
#define BRONTILE_FUZZ_PICKLE_PARAMS_PICKLE_PARAMS_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/pickle.h"
#include "engine/common/pickle_params.h"

namespace fuzz {

inline void FeedPickleParams(const uint8_t* data, size_t size) {
  base::PickleIterator iterator(std::span<const uint8_t>(data, size), 0);
  std::vector<engine::UrlRecord> records;
  if (!engine::ReadUrlRecordsFromPickle(&iterator, &records)) {
    if (!records.empty()) __builtin_trap();  // a failed read leaves the output alone
  } else {
    base::Pickle again;
    engine::WriteUrlRecordsToPickle(&again, records);
    base::PickleIterator reread(again);
    std::vector<engine::UrlRecord> second;
    if (!engine::ReadUrlRecordsFromPickle(&reread, &second) || second.size() != records.size()) __builtin_trap();
    for (size_t i = 0; i < records.size(); ++i) {
      if (second[i].url.text() != records[i].url.text() || second[i].value != records[i].value ||
          second[i].text != records[i].text)
        __builtin_trap();
    }
  }
  base::PickleIterator small(std::span<const uint8_t>(data, size), 0);
  int32_t value = -1;
  if (engine::ReadSmallEnumFromPickle(&small, &value) && (value < 0 || value > engine::kSmallEnumMax)) __builtin_trap();
}

}  // namespace fuzz

#endif  // BRONTILE_FUZZ_PICKLE_PARAMS_PICKLE_PARAMS_INPUT_H_
