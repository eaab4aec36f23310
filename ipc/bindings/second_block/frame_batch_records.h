// The records of the frame batch port and its client: batches of entries, each carrying one item
// (a frame submission, a stamp or a bitmap in a shared region), and the lists of returned entries
// and per-sink reports the client gets back.
//
// Wire forms (as in frame_records.h; "[]" an array of pointers, "?" nullable):
//   batch entry      {32, 0; +8 u32 value, +16 inline item union {u32 size, u32 tag, u64 data}}
//                    (size 0: the entry carries no item)
//   item, tag 0      data -> frame submission? {40, 0; +8 -> sequenced id, +16 -> frame, +24 ->
//                    region list?, +32 u64}
//   item, tag 1      data -> stamp? (null: the default stamp {key {0, 0}, -1, false}); the stamp
//                    struct's three words are the key's two and the value
//   item, tag 2      data -> bitmap? (frame_records.h; the pixels in a shared region)
//   stamp key        {24, 0; +8 u64, +16 u64}
//   sink entry list  {24, 0; +8 u32 id, +16 [] handle-backed entries}
//   sink report      {40, 0; +8 u32 id, +12 bit 0 flag, +16 -> frame timing, +24 -> timing map
//                    {24, 0; +8 -> {8 + 4n, n} u32 keys, +16 [] frame timings}, +32 [] handle-
//                    backed entries}
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_BATCH_RECORDS_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_BATCH_RECORDS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "graphics/core/bitmap.h"
#include "ipc/bindings/second_block/frame_records.h"

namespace ipc::bindings {

struct StampKey {
  uint64_t first = 0;
  uint64_t second = 0;
  bool operator==(const StampKey&) const = default;
};
// What a batch item of tag 1 carries; a stamp item without its struct is the default one.
struct BatchStamp {
  StampKey key;
  int64_t value = -1;
  bool flag = false;
  bool operator==(const BatchStamp&) const = default;
};

struct FrameSubmission {
  SequencedTokenId id;
  FrameRecord frame;
  std::optional<RegionList> regions;
  uint64_t value = 0;
};

// The item of a batch entry: its tag is the alternative's index (0 submission, 1 stamp, 2 bitmap).
// A submission item may hold no submission (its struct was null).
using BatchItem = std::variant<std::unique_ptr<FrameSubmission>, BatchStamp, graphics::Bitmap>;
inline int32_t BatchItemTag(const BatchItem& item) { return static_cast<int32_t>(item.index()); }

struct BatchEntry {
  uint32_t value = 0;
  std::unique_ptr<BatchItem> item;  // null: no item
};
using BatchEntryArray = std::vector<std::unique_ptr<BatchEntry>>;

// --- writers ------------------------------------------------------------------------------------
void WriteFrameSubmissionRecord(const FrameSubmission& submission, PayloadFragment* fragment);
// The item as the inline union at `at`. A default stamp goes as a null pointer; a bitmap's pixels
// go as a copy in a shared region of their own (none for a bitmap without pixels).
void WriteBatchItem(const BatchItem& item, Message* m, uint32_t at);
// Nothing for a null entry.
void WriteBatchEntry(const BatchEntry* entry, PayloadFragment* fragment);
void WriteBatchEntryArray(BatchEntryArray& entries, Message* m, uint64_t field);

// --- readers ------------------------------------------------------------------------------------
// The submission is stored in `slot` also when the read fails part-way. Its id must have both
// sequence numbers and a token that is not all zero.
bool ReadFrameSubmissionRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameSubmission>* slot);
// The union at `at` (its size non-zero): tags 0 to 2, any other fails. The new item replaces the
// slot's.
bool ReadBatchItem(const PayloadReader& r, uint64_t at, std::unique_ptr<BatchItem>* slot);
// The entry is stored in `slot` whatever the verdict; a union of size 0 leaves the item null.
bool ReadBatchEntry(const PayloadReader& r, uint64_t at, std::unique_ptr<BatchEntry>* slot);
// The vector takes the wire count of null slots (the old entries destroyed), then each non-null
// element is read; a null array empties it.
bool ReadBatchEntryArray(const PayloadReader& r, uint64_t field, BatchEntryArray* out);

// The optional stamp key of a region message: a null pointer disengages it.
using OptionalStampKey = std::optional<StampKey>;
bool ReadOptionalStampKey(const PayloadReader& r, uint64_t field, OptionalStampKey* out);
void WriteOptionalStampKey(OptionalStampKey& key, Message* m, uint64_t field);

// --- the client's lists and reports -------------------------------------------------------------
struct SinkEntryList {
  uint32_t id = 0;
  std::vector<HandleBackedEntry> entries;
};
struct SinkReportRecord {
  uint32_t id = 0;
  FrameTiming timing;
  std::map<uint32_t, FrameTiming> timings;  // by frame sequence number
  bool flag = false;
  std::vector<HandleBackedEntry> entries;
};
using SinkEntryLists = std::vector<std::unique_ptr<SinkEntryList>>;
using SinkReportRecords = std::vector<std::unique_ptr<SinkReportRecord>>;

std::unique_ptr<SinkEntryList> MakeSinkEntryList(uint32_t id, std::vector<HandleBackedEntry> entries);
std::unique_ptr<SinkReportRecord> MakeSinkReportRecord(uint32_t id, const FrameTiming& timing,
                                                       const std::map<uint32_t, FrameTiming>& timings,
                                                       bool flag, std::vector<HandleBackedEntry> entries);

// One pointer per slot, 0 for an empty one. More slots than an array can count end the process.
void WriteSinkEntryList(const SinkEntryLists& lists, PayloadFragment* fragment);
// Nothing for a null record.
void WriteSinkReportRecord(const SinkReportRecord* report, PayloadFragment* fragment);
bool ReadSinkEntryListRecord(const PayloadReader& r, uint64_t at, SinkEntryList* out);
bool ReadSinkReportRecord(const PayloadReader& r, uint64_t at, SinkReportRecord* out);

// At their fields (the client's ReportBatch): null arrays read as empty vectors, null elements
// as empty slots.
bool ReadSinkEntryLists(const PayloadReader& r, uint64_t field, SinkEntryLists* out);
void WriteSinkEntryLists(SinkEntryLists& lists, Message* m, uint64_t field);
bool ReadSinkReportRecords(const PayloadReader& r, uint64_t field, SinkReportRecords* out);
void WriteSinkReportRecords(SinkReportRecords& reports, Message* m, uint64_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_BATCH_RECORDS_H_
