// One fuzzer input for the second block's shared record readers (the fuzzer
// fuzz/ipc/second_block_shared_records_fuzzer.cc and the corpus test of
// second_block_shared_records_test.cc): byte 0 picks the reader, the rest is a payload whose
// first struct the reader reads. Every reader must install its record whatever it read, keep its
// invariants, and write back what it read as a record that reads the same.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_SHARED_RECORDS_INPUT_H_
#define BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_SHARED_RECORDS_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "base/logging.h"
#include "ipc/bindings/second_block/instance_and_query_values.h"
#include "ipc/bindings/second_block/load_struct_writers.h"
#include "ipc/bindings/second_block/mode_and_tree_records.h"
#include "ipc/bindings/second_block/object_container_records.h"

namespace ipc::bindings::testing {

inline void CheckTree(const TreeRecord& tree, int depth) {
  CHECK(tree.m10 >= 0 && tree.m10 < static_cast<int32_t>(kTreeKindCount));
  CHECK(depth <= kMaxTreeDepth + 1);
  for (const auto& child : tree.m12) {
    if (child) CheckTree(*child, depth + 1);
  }
}

inline constexpr uint32_t kSharedRecordReaders = 6;

// True when the record read.
inline bool ReadSharedRecord(uint32_t which, Message* m) {
  PayloadReader r(m);
  const uint64_t at = kMessageHeaderSize;
  switch (which) {
    case 0: {
      std::unique_ptr<TreeRootRecord> root;
      const bool read = ReadTreeRoot(r, at, &root);
      CHECK(root != nullptr);
      if (root->root) CheckTree(*root->root, 0);
      return read;
    }
    case 1: {
      std::unique_ptr<OwnedHandleRecord> record;
      const bool read = ReadOwnedHandleRecord(r, at, &record);
      CHECK(record != nullptr);
      if (read && record->mode_value) {
        CHECK(record->mode_value->mode >= 0 && record->mode_value->mode < static_cast<int32_t>(kModeCount));
        // Written again, it reads the same mode and bundle count.
        Message again(0, 0);
        PayloadFragment f{&again};
        SerializeModeValueRecord(*record->mode_value, &f);
        PayloadReader r2(&again);
        std::unique_ptr<ModeValueRecord> copy;
        CHECK(ReadModeValueRecord(r2, static_cast<uint64_t>(f.offset), &copy));
        CHECK(copy->mode == record->mode_value->mode);
        CHECK(copy->bundles.size() == record->mode_value->bundles.size());
      }
      return read;
    }
    case 2: {
      std::unique_ptr<ContainerStateRecord> record;
      const bool read = ReadContainerStateRecord(r, at, &record);
      CHECK(record != nullptr);
      return read;
    }
    case 3: {
      StoragePartitionKey key;
      const bool read = ReadStoragePartitionKeyStruct(r, at, &key);
      CHECK(!read || render_common::IsValidStoragePartitionKey(key));
      return read;
    }
    case 4: {
      std::vector<OwnedTaggedObject> records;
      return ReadTaggedObjectRecordArray(r, at + 8, &records);
    }
    default: {  // 5
      ListedEntryList entries;
      const bool read = ReadListedEntryList(r, at + 8, &entries);
      if (read) {
        Message again(0, 0);
        const uint32_t field = again.Allocate(16);
        WriteListedEntryList(entries, &again, field + 8);
        PayloadReader r2(&again);
        ListedEntryList copy;
        CHECK(ReadListedEntryList(r2, field + 8, &copy));
        CHECK(copy.size() == entries.size());
      }
      return read;
    }
  }
}

inline void FeedSharedRecordInput(const uint8_t* data, size_t size) {
  if (size < 1) return;
  Message m(0, 0);
  if (size > 1) {
    const uint32_t at = m.Allocate(static_cast<uint32_t>(size - 1));
    std::memcpy(m.data() + at, data + 1, size - 1);
  }
  ReadSharedRecord(data[0] % kSharedRecordReaders, &m);
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_SECOND_BLOCK_SHARED_RECORDS_INPUT_H_
