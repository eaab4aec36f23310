/*
 * Serializes and parses batches of frame submissions, stamps and bitmaps, together with the entry
 * lists and timing reports of a sink. Writers reserve a parent struct, write each child into its
 * own fragment, link the child's offset into the parent and finally publish the parent's offset; a
 * child that is absent leaves its fragment without an offset. Readers follow the same layout from
 * a checked struct to its children and stop at the first failure. Several of them store a partly
 * read object before returning false, so callers must go by the result and not by what the slot
 * holds.
 */
#include "ipc/bindings/second_block/frame_batch_records.h"

#include <cstring>
#include <utility>

#include "base/logging.h"
#include "graphics/core/image_description.h"
#include "ipc/bindings/second_block/frame_wire.h"
#include "ipc/bindings/second_block/struct_readers.h"

namespace ipc::bindings {
namespace {

using namespace frame_wire;

void WriteAt(Message* m, uint64_t field, int64_t offset) { LinkOffset(m, static_cast<uint32_t>(field), offset); }

// A bitmap's pixels as a copy in a fresh region (an empty region for a bitmap without pixels).
SharedRegion CopyPixels(const graphics::Bitmap& bitmap) {
  graphics::PixelView view;
  // Each early return gives back an empty region, so a bitmap that cannot be copied is still sent,
  // with its description but no pixels.
  if (!graphics::PeekBitmapPixels(bitmap, &view)) return SharedRegion();
  const uint64_t bytes = graphics::ComputeImageByteSize(view.info, view.row_bytes);
  // The size is computed from the image description and row stride; zero and the invalid marker
  // both have to stop here, before they reach the region's allocation and the copy.
  if (bytes == 0 || bytes == graphics::kInvalidByteSize) return SharedRegion();
  SharedRegion region = SharedRegion::Create(bytes);
  uint8_t* to = region.Map();
  if (to == nullptr) return SharedRegion();
  std::memcpy(to, view.pixels, bytes);
  // Only the mapping goes away; the region returned still holds the copied pixels.
  SharedRegion::Unmap(to);
  return region;
}

bool ReadStampKeyStruct(const PayloadReader& r, uint64_t at, StampKey* out) {
  if (!r.Struct(at, 24)) return false;
  *out = {r.Get<uint64_t>(at + 8), r.Get<uint64_t>(at + 16)};
  return true;
}

// The map travels as two parallel arrays, u32 keys and pointers to timings, matched by index. Both
// must be present and equally long; two empty arrays give an empty map. A failure midway leaves
// the entries read so far in `out`.
bool ReadTimingMap(const PayloadReader& r, uint64_t at, std::map<uint32_t, FrameTiming>* out) {
  out->clear();
  if (!r.Struct(at, 24)) return false;
  uint64_t keys = 0, values = 0;
  uint32_t key_count = 0, value_count = 0;
  if (!r.Target(at + 8, &keys) || !r.Target(at + 16, &values) || keys == 0 || values == 0 ||
      !r.Array(keys, 4, &key_count) || !r.Array(values, 8, &value_count) || key_count != value_count) {
    return false;
  }
  for (uint32_t i = 0; i < key_count; ++i) {
    uint64_t timing = 0;
    // Elements start after an 8-byte array header: for i = 2 the pointer is at values + 24 and its
    // key at keys + 16. A null timing fails the read.
    if (!r.Target(values + 8 + 8 * uint64_t{i}, &timing) || timing == 0) return false;
    const uint32_t key = r.Get<uint32_t>(keys + 8 + 4 * uint64_t{i});
    if (!out->emplace(key, FrameTiming{}).second) return false;  // keys are unique
    if (!ReadFrameTimingRecord(r, timing, &(*out)[key])) return false;
  }
  return true;
}

}  // namespace

// --- writers ------------------------------------------------------------------------------------

void WriteFrameSubmissionRecord(const FrameSubmission& submission, PayloadFragment* fragment) {
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 40);
  PayloadFragment id{m};
  WriteSequencedTokenId(submission.id, &id);
  LinkOffset(m, at + 8, id.offset);
  PayloadFragment frame{m};
  WriteFrameRecord(submission.frame, &frame);
  LinkOffset(m, at + 16, frame.offset);
  // Regions are optional: without them the field at +24 is not linked, which the reader takes as
  // none.
  if (submission.regions) {
    PayloadFragment regions{m};
    WriteRegionListRecord(*submission.regions, &regions);
    LinkOffset(m, at + 24, regions.offset);
  }
  Put(m, at + 32, submission.value);
  fragment->offset = at;
}

// Writes the union in place, in 16 bytes the caller has already reserved: size, tag, then a
// pointer to the data. The tag has to agree with the variant's index, because ReadBatchItem picks
// the alternative by it.
void WriteBatchItem(const BatchItem& item, Message* m, uint32_t at) {
  Put<uint32_t>(m, at, 16);
  Put<uint32_t>(m, at + 4, static_cast<uint32_t>(BatchItemTag(item)));
  PayloadFragment data{m};
  if (const auto* submission = std::get_if<0>(&item)) {
    if (*submission != nullptr) WriteFrameSubmissionRecord(**submission, &data);
  } else if (const auto* stamp = std::get_if<1>(&item)) {
    // A stamp equal to the default one is sent as a tag with null data.
    if (!(*stamp == BatchStamp{})) {
      // The signed value travels as its 64-bit pattern, so -1 goes out as all one bits and the
      // reader's cast brings -1 back.
      WriteStampRecord({{stamp->key.first, stamp->key.second, static_cast<uint64_t>(stamp->value)}, stamp->flag},
                       &data);
    }
  } else {
    const graphics::Bitmap& bitmap = std::get<2>(item);
    // The message gets its own copy of the pixels, so later changes to the bitmap do not show in
    // it.
    SharedRegion pixels = CopyPixels(bitmap);
    WriteBitmapRecord(bitmap.info(), bitmap.row_bytes(), &pixels, &data);
  }
  LinkOffset(m, at + 8, data.offset);
}

void WriteBatchEntry(const BatchEntry* entry, PayloadFragment* fragment) {
  // A null entry writes nothing and leaves the fragment's offset alone, which makes it a null
  // element of the array.
  if (entry == nullptr) return;
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 32);
  Put(m, at + 8, entry->value);
  if (entry->item != nullptr) WriteBatchItem(*entry->item, m, at + 16);
  fragment->offset = at;
}

void WriteBatchEntryArray(BatchEntryArray& entries, Message* m, uint64_t field) {
  WriteAt(m, field, WritePointerArray(m, entries, [](const std::unique_ptr<BatchEntry>& entry, PayloadFragment* f) {
            WriteBatchEntry(entry.get(), f);
          }));
}

// --- readers ------------------------------------------------------------------------------------

bool ReadFrameSubmissionRecord(const PayloadReader& r, uint64_t at, std::unique_ptr<FrameSubmission>* slot) {
  *slot = std::make_unique<FrameSubmission>();
  // The slot already owns the new submission, so a failed read leaves a partly filled one there.
  FrameSubmission* submission = slot->get();
  if (!r.Struct(at, 40)) return false;
  uint64_t id = 0;
  if (!Field(r, at + 8, 24, &id) || (id != 0 && !ReadSequencedTokenId(r, id, &submission->id))) return false;
  // Both id words must be nonzero and the token must not be empty. The check also runs when the id
  // pointer was null, so it then judges the values a new submission starts with.
  if (submission->id.first == 0 || submission->id.second == 0 || submission->id.token == FrameToken{}) return false;
  uint64_t frame = 0;
  // A null frame is accepted and leaves the submission's frame as constructed.
  if (!Field(r, at + 16, 32, &frame) || (frame != 0 && !ReadFrameRecord(r, frame, &submission->frame))) {
    return false;
  }
  if (!ReadOptionalRegionList(r, at + 24, &submission->regions)) return false;
  submission->value = r.Get<uint64_t>(at + 32);
  return true;
}

bool ReadBatchItem(const PayloadReader& r, uint64_t at, std::unique_ptr<BatchItem>* slot) {
  // The order matters: alignment and the 16-byte bound are checked before the size word is read.
  // Any size but 16 fails, including 0, so a caller that allows an absent item must test for that
  // first.
  if (at % 8 != 0 || !r.Has(at, 16) || r.Get<uint32_t>(at) != 16) return false;
  const uint32_t tag = r.Get<uint32_t>(at + 4);
  uint64_t data = 0;
  if (tag > 2 || !r.Target(at + 8, &data)) return false;
  switch (tag) {
    case 0: {
      auto item = std::make_unique<BatchItem>(std::in_place_index<0>);
      // Null data is valid and gives an item holding a null submission. The item is stored even
      // when the read fails.
      const bool ok = data == 0 || ReadFrameSubmissionRecord(r, data, &std::get<0>(*item));
      *slot = std::move(item);
      return ok;
    }
    case 1: {
      // These are the values null data stands for: key {0, 0}, value -1, flag clear. Unlike the
      // other two kinds, a stamp that fails to read leaves the slot untouched.
      StampValue wire{{0, 0, static_cast<uint64_t>(int64_t{-1})}, false};
      if (data != 0 && !ReadStampRecord(r, data, &wire)) return false;
      *slot = std::make_unique<BatchItem>(
          BatchStamp{{wire.values[0], wire.values[1]}, static_cast<int64_t>(wire.values[2]), wire.flag});
      return true;
    }
    // Only tag 2, the bitmap, gets here, as larger tags were refused above.
    default: {
      auto item = std::make_unique<BatchItem>(std::in_place_index<2>);
      const bool ok = data == 0 || ReadBitmapRecord(r, data, &std::get<2>(*item));
      *slot = std::move(item);
      return ok;
    }
  }
}

bool ReadBatchEntry(const PayloadReader& r, uint64_t at, std::unique_ptr<BatchEntry>* slot) {
  auto entry = std::make_unique<BatchEntry>();
  // The raw pointer stays good after the move, since only ownership passes to the slot.
  BatchEntry* e = entry.get();
  *slot = std::move(entry);
  if (!r.Struct(at, 32)) return false;
  e->value = r.Get<uint32_t>(at + 8);
  // A size word of 0 means no item: the entry is valid, its item stays null, and the tag and data
  // words are not looked at.
  if (r.Get<uint32_t>(at + 16) == 0) return true;
  return ReadBatchItem(r, at + 16, &e->item);
}

bool ReadBatchEntryArray(const PayloadReader& r, uint64_t field, BatchEntryArray* out) {
  out->clear();  // every slot starts null
  return ReadPointerArrayInto(r, field, out, ReadBatchEntry, [](std::unique_ptr<BatchEntry>*) {});
}

bool ReadOptionalStampKey(const PayloadReader& r, uint64_t field, OptionalStampKey* out) {
  uint64_t at = 0;
  if (!r.Target(field, &at)) return false;
  if (at == 0) {
    out->reset();
    return true;
  }
  StampKey key;
  // Reading into a local keeps the old key in `out` when the struct is bad; only a null pointer
  // clears it.
  if (!ReadStampKeyStruct(r, at, &key)) return false;
  *out = key;
  return true;
}

void WriteOptionalStampKey(OptionalStampKey& key, Message* m, uint64_t field) {
  if (!key) return;
  const uint32_t at = Reserve(m, 24);
  Put(m, at + 8, key->first);
  Put(m, at + 16, key->second);
  WriteAt(m, field, at);
}

// --- the client's lists and reports -------------------------------------------------------------

std::unique_ptr<SinkEntryList> MakeSinkEntryList(uint32_t id, std::vector<HandleBackedEntry> entries) {
  return std::make_unique<SinkEntryList>(SinkEntryList{id, std::move(entries)});
}

// The timing and the map are copied into the record, while the entries are moved.
std::unique_ptr<SinkReportRecord> MakeSinkReportRecord(uint32_t id, const FrameTiming& timing,
                                                       const std::map<uint32_t, FrameTiming>& timings,
                                                       bool flag, std::vector<HandleBackedEntry> entries) {
  return std::make_unique<SinkReportRecord>(SinkReportRecord{id, timing, timings, flag, std::move(entries)});
}

void WriteSinkEntryList(const SinkEntryLists& lists, PayloadFragment* fragment) {
  fragment->offset =
      WritePointerArray(fragment->message, lists, [](const std::unique_ptr<SinkEntryList>& list, PayloadFragment* f) {
        // A null list becomes a null element, so the positions of the others are kept.
        if (list == nullptr) return;
        Message* m = f->message;
        const uint32_t at = Reserve(m, 24);
        Put(m, at + 8, list->id);
        PayloadFragment entries{m};
        WriteHandleBackedEntryArray(list->entries, &entries);
        LinkOffset(m, at + 16, entries.offset);
        f->offset = at;
      });
}

// Writes the report's fixed fields, then its timing, map and entries as separate children. The
// report's offset is published last, and a null report publishes none.
void WriteSinkReportRecord(const SinkReportRecord* report, PayloadFragment* fragment) {
  if (report == nullptr) return;
  Message* m = fragment->message;
  const uint32_t at = Reserve(m, 40);
  Put(m, at + 8, report->id);
  Put<uint8_t>(m, at + 12, report->flag ? 1 : 0);
  PayloadFragment timing{m};
  WriteFrameTimingRecord(report->timing, &timing);
  LinkOffset(m, at + 16, timing.offset);
  // The map: its key table, then one timing per key in key order.
  CheckCount(report->timings.size());
  const uint32_t n = static_cast<uint32_t>(report->timings.size());
  const uint32_t map = Reserve(m, 24);
  // Sizes include the 8-byte header: with three timings the key table takes 8 + 12 = 20 bytes and
  // the pointer table below 8 + 24 = 32.
  const uint32_t keys = m->Allocate(8 + 4 * n);
  Put<uint32_t>(m, keys, 8 + 4 * n);
  Put<uint32_t>(m, keys + 4, n);
  uint32_t i = 0;
  for (const auto& [key, value] : report->timings) Put(m, keys + 8 + 4 * i++, key);
  LinkOffset(m, map + 8, keys);
  const uint32_t values = m->Allocate(8 + 8 * n);
  Put<uint32_t>(m, values, 8 + 8 * n);
  Put<uint32_t>(m, values + 4, n);
  i = 0;
  // This second pass walks the same unchanged map, so slot i here belongs to key i of the first
  // table; the reader pairs the two by index alone.
  for (const auto& [key, value] : report->timings) {
    PayloadFragment element{m};
    WriteFrameTimingRecord(value, &element);
    LinkOffset(m, values + 8 + 8 * i++, element.offset);
  }
  LinkOffset(m, map + 16, values);
  LinkOffset(m, at + 24, map);
  PayloadFragment entries{m};
  WriteHandleBackedEntryArray(report->entries, &entries);
  LinkOffset(m, at + 32, entries.offset);
  fragment->offset = at;
}

// Fills `out` in place, so the id may already be set when the entries fail to read.
bool ReadSinkEntryListRecord(const PayloadReader& r, uint64_t at, SinkEntryList* out) {
  if (!r.Struct(at, 24)) return false;
  out->id = r.Get<uint32_t>(at + 8);
  return ReadHandleBackedEntryArray(r, at + 16, &out->entries);
}

bool ReadSinkReportRecord(const PayloadReader& r, uint64_t at, SinkReportRecord* out) {
  if (!r.Struct(at, 40)) return false;
  out->id = r.Get<uint32_t>(at + 8);
  out->flag = r.Get<uint8_t>(at + 12) & 1;
  uint64_t timing = 0, map = 0;
  // A null timing is accepted and leaves the record's timing as it was.
  if (!Field(r, at + 16, 40, &timing) || (timing != 0 && !ReadFrameTimingRecord(r, timing, &out->timing))) {
    return false;
  }
  if (!Field(r, at + 24, 24, &map)) return false;
  // A null map means no timings, so anything already in `out` is dropped. A map struct that is
  // present must still hold both of its arrays.
  if (map == 0) {
    out->timings.clear();
  } else if (!ReadTimingMap(r, map, &out->timings)) {
    return false;
  }
  return ReadHandleBackedEntryArray(r, at + 32, &out->entries);
}

bool ReadSinkEntryLists(const PayloadReader& r, uint64_t field, SinkEntryLists* out) {
  return ReadOwnedRecordArray(r, field, out, ReadSinkEntryListRecord);
}
void WriteSinkEntryLists(SinkEntryLists& lists, Message* m, uint64_t field) {
  PayloadFragment fragment{m};
  // The array is built in a fragment first, because the field can be linked only once the array's
  // offset is known.
  WriteSinkEntryList(lists, &fragment);
  WriteAt(m, field, fragment.offset);
}

bool ReadSinkReportRecords(const PayloadReader& r, uint64_t field, SinkReportRecords* out) {
  return ReadOwnedRecordArray(r, field, out, ReadSinkReportRecord);
}
void WriteSinkReportRecords(SinkReportRecords& reports, Message* m, uint64_t field) {
  // Null reports stay in the array as null elements, as WriteSinkReportRecord sets no offset for
  // them.
  WriteAt(m, field, WritePointerArray(m, reports, [](const std::unique_ptr<SinkReportRecord>& report, PayloadFragment* f) {
            WriteSinkReportRecord(report.get(), f);
          }));
}

}  // namespace ipc::bindings
