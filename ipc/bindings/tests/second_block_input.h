// The second block's methods as its corpus test and fuzzer drive them: every method of the
// block's outputs, and one arbitrary input for them. Byte 0 of an input picks the method (modulo
// their count); bit 0 of byte 1 sends it through validation first (else straight to the stub or
// forwarder, so the readers meet payloads no validator has seen), bit 1 makes it the method's
// reply; the rest is the payload. Whatever reads is written again, read back and written once
// more: both writes must give the same bytes. With bit 2 of byte 1 set, byte 0 picks one of the
// block's record readers instead (SecondBlockRecordReaders), the record's struct at the payload's
// start; whatever they read must keep the maps' order (sorted, keys unique).
#ifndef BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_INPUT_H_

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "ipc/bindings/runtime/recorded_dispatch.h"
#include "ipc/bindings/second_block/bindings.h"
#include "ipc/bindings/second_block/document_load.h"
#include "ipc/bindings/second_block/frame_host_values.h"
#include "ipc/bindings/second_block/shared_records.h"
#include "ipc/bindings/second_block/messaging/bindings.h"

namespace ipc::bindings::testing {

inline const std::vector<RecordedMethod>& SecondBlockRecordedMethods() {
  static const std::vector<RecordedMethod> all = [] {
    std::vector<RecordedMethod> methods;
    for (auto table : {SecondBlockMethods(), SecondBlockMessagingMethods()}) methods.insert(methods.end(), table.begin(), table.end());
    return methods;
  }();
  return all;
}

// The message a method's request (or reply) payload travels in: flags as a sender sets them.
inline Message SecondBlockMessage(const RecordedMethod& method, bool reply, const uint8_t* payload, size_t size) {
  const uint32_t flags = reply ? kMessageIsResponse
                               : (method.has_reply ? kMessageExpectsResponse | (method.sync ? kMessageIsSync : 0) : 0);
  Message m(method.method_id, flags);
  const uint32_t at = m.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(m.data() + at, payload, size);
  return m;
}

// Hands `m` to the method's recording stub (or forwarder): the result, the calls, what arrived
// written again.
inline bool RunRecorded(const RecordedMethod& method, bool reply, Message* m, int* calls, Message* rewritten) {
  *calls = 0;
  auto run = reply ? method.reply : method.request;
  return run != nullptr && run(m, calls, rewritten);
}

// What arrived, written again as `first`; `first` read and written once more must give the same
// bytes. False when nothing arrived.
inline bool RewritesTheSame(const RecordedMethod& method, bool reply, const Message& first) {
  Message again(first.data(), first.size(), {});
  int calls = 0;
  Message second(method.method_id, first.flags());
  if (!RunRecorded(method, reply, &again, &calls, &second) || calls != 1) return false;
  return first.size() == second.size() &&
         std::memcmp(first.payload(), second.payload(), first.size() - kMessageHeaderSize) == 0;
}

template <typename Map, typename Less>
bool SortedWithUniqueKeys(const Map& map, Less less) {
  for (size_t i = 1; i < map.size(); ++i) {
    if (!less(map[i - 1].first, map[i].first)) return false;
  }
  return true;
}

// The record readers the fuzzer and the corpus drive: the payload's first struct read as the
// record; the result (true when it read) after the invariants were checked.
inline bool ReadSecondBlockRecord(uint32_t which, Message* m) {
  PayloadReader r(m);
  const uint64_t at = kMessageHeaderSize;
  const auto less = [](const auto& a, const auto& b) { return a < b; };
  switch (which) {
    case 0: {
      std::unique_ptr<DocumentLoadRecord> record;
      const bool read = ReadDocumentLoadRecord(r, at, &record);
      CHECK(record != nullptr);
      CHECK(SortedWithUniqueKeys(record->id_flags, less));
      CHECK(SortedWithUniqueKeys(record->text_flags, less));
      return read;
    }
    case 1: {
      std::unique_ptr<LoadRequestRecord> record;
      const bool read = ReadLoadRequestRecord(r, at, &record);
      CHECK(record != nullptr);
      CHECK(!record->url_kind || record->url_kind->kind <= 8);
      return read;
    }
    case 2: {
      std::unique_ptr<LoadStartRecord> record;
      const bool read = ReadLoadStartRecord(r, at, &record);
      CHECK(record != nullptr);
      CHECK(!read || !record->token || !IsZeroToken(*record->token));
      return read;
    }
    case 3: {
      std::unique_ptr<ImageSizesRecord> record;
      const bool read = ReadImageSizesRecord(r, at, &record);
      CHECK(record != nullptr);
      for (const auto& [width, height] : record->sizes) CHECK(!read || (width >= 0 && height >= 0));
      return read;
    }
    case 4: {
      CaseInsensitiveTextMap map;
      const bool read = ReadCaseInsensitiveTextMap(r, at + 8, &map);
      CHECK(SortedWithUniqueKeys(map, [](const std::string& a, const std::string& b) {
        return StringLessIgnoringAsciiCase(a, b);
      }));
      return read;
    }
    case 5: {
      graphics::Bitmap bitmap;
      return ReadBitmapStruct(r, at, &bitmap);
    }
    case 7: {  // a text value, a signed pair and a token variant, all at the payload's start
      std::string text;
      std::pair<int64_t, int64_t> pair;
      TokenVariant token;
      const bool text_read = ReadTextValueStruct(r, at, &text);
      CHECK(!text_read || base::IsValidUtf8(text));
      const bool pair_read = ReadPairValueStruct(r, at, &pair);
      return ReadTokenVariantUnion(r, at, &token) || text_read || pair_read;
    }
    case 8: {
      std::optional<UnionValue> value;
      const bool read = ReadOptionalUnionField(r, at, &value, ReadUnionValue);
      CHECK(!read || value.has_value());
      return read;
    }
    default: {  // 6
      std::unique_ptr<FlaggedTextTripleRecord> record;
      const bool read = ReadFlaggedTextTripleRecord(r, at, &record);
      CHECK(record != nullptr);
      return read;
    }
  }
}
inline constexpr uint32_t kSecondBlockRecordReaders = 9;

inline void FeedSecondBlockInput(const uint8_t* data, size_t size) {
  if (size < 2) return;
  if (data[1] & 4) {
    Message m(0, 0);
    const uint32_t at = m.Allocate(static_cast<uint32_t>(size - 2));
    if (size > 2) std::memcpy(m.data() + at, data + 2, size - 2);
    ReadSecondBlockRecord(data[0] % kSecondBlockRecordReaders, &m);
    return;
  }
  const std::vector<RecordedMethod>& methods = SecondBlockRecordedMethods();
  const RecordedMethod& method = methods[data[0] % methods.size()];
  const bool validated = data[1] & 1;
  const bool reply = (data[1] & 2) && method.has_reply;
  Message m = SecondBlockMessage(method, reply, data + 2, size - 2);
  if (validated && !(reply ? ValidateResponseForInterface(&m, method.info()) : ValidateMessageForInterface(&m, method.info())))
    return;
  int calls = 0;
  Message rewritten(method.method_id, m.flags());
  if (RunRecorded(method, reply, &m, &calls, &rewritten) && calls == 1) {
    CHECK(RewritesTheSame(method, reply, rewritten)) << method.interface_name << " " << method.ordinal;
  }
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_INPUT_H_
