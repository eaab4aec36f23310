// What the frame batch test and its child (second_block_frame_batch_child.cc) both build: the
// batch the child sends and the report the parent sends back.
#ifndef BRONTILE_IPC_BINDINGS_TESTS_FRAME_BATCH_SAMPLES_H_
#define BRONTILE_IPC_BINDINGS_TESTS_FRAME_BATCH_SAMPLES_H_

#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "graphics/core/color_type.h"
#include "graphics/core/image_description.h"
#include "ipc/bindings/second_block/frame_batch_records.h"

namespace ipc::bindings::testing {

// A one-pass frame of output {0, 0, 8, 8}.
inline FrameSubmission SampleSubmission(uint32_t second_sequence = 2) {
  FrameSubmission submission;
  submission.id = {1, second_sequence, {3, 4}};
  auto pass = std::make_unique<DrawPass>();
  pass->id = 5;
  pass->output_rect = {0, 0, 8, 8};
  submission.frame.passes.push_back(std::move(pass));
  submission.regions = RegionList{6, 7, {0, 0, 2, 2}, kIdentityFrameTransform, {RegionEntry{}}};
  submission.value = 0x1122334455667788ull;
  return submission;
}

// A 4 x 2 RGBA bitmap whose byte i is i + 1.
inline graphics::Bitmap SampleBitmap() {
  graphics::Bitmap bitmap;
  const auto description =
      graphics::MakeImageDescription(4, 2, graphics::kRgba8888ColorType, graphics::kPremulAlphaType);
  if (!graphics::TryAllocBitmapPixels(&bitmap, description, 16)) return bitmap;
  auto* pixels = static_cast<uint8_t*>(bitmap.pixels());
  for (int i = 0; i < 32; ++i) pixels[i] = static_cast<uint8_t>(i + 1);
  return bitmap;
}

inline std::unique_ptr<BatchEntry> Entry(uint32_t value, std::unique_ptr<BatchItem> item) {
  auto entry = std::make_unique<BatchEntry>();
  entry->value = value;
  entry->item = std::move(item);
  return entry;
}

// Submission, bitmap, default stamp, an entry without item, a null entry.
inline BatchEntryArray SampleBatch(uint32_t second_sequence = 2) {
  BatchEntryArray batch;
  batch.push_back(Entry(10, std::make_unique<BatchItem>(
                                std::make_unique<FrameSubmission>(SampleSubmission(second_sequence)))));
  batch.push_back(Entry(11, std::make_unique<BatchItem>(SampleBitmap())));
  batch.push_back(Entry(12, std::make_unique<BatchItem>(BatchStamp{})));
  batch.push_back(Entry(13, nullptr));
  batch.push_back(nullptr);
  return batch;
}

inline FrameTiming SampleTiming(int64_t base) {
  return {base, base + 1, {base + 2, base + 3}, {base + 4, base + 5, -1, {base + 6, base + 7, base + 8, base + 9}}};
}

// The report: a list, an empty slot; one report with two timings and an entry; a second list.
struct SampleReport {
  SinkEntryLists returned, released;
  SinkReportRecords reports;
};
inline SampleReport MakeSampleReport() {
  SampleReport report;
  report.returned.push_back(MakeSinkEntryList(1, {HandleBackedEntry{7, true, -1, 10, 20, nullptr, 3, true}}));
  report.returned.push_back(nullptr);
  report.reports.push_back(MakeSinkReportRecord(2, SampleTiming(100), {{5, SampleTiming(200)}, {9, SampleTiming(300)}},
                                                true, {HandleBackedEntry{8, false, 4, 1, 2, nullptr, 5, false}}));
  report.released.push_back(MakeSinkEntryList(3, {}));
  return report;
}

}  // namespace ipc::bindings::testing

#endif  // BRONTILE_IPC_BINDINGS_TESTS_FRAME_BATCH_SAMPLES_H_
