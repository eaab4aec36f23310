/*
 * Decodes a HID report descriptor item by item into a ReportDescriptorSummary. Global items set
 * values that last until they are changed or popped, local items last until the next main item,
 * and main items use both to open collections or add report bits. Bits are summed per report kind
 * and id, and the largest sum of each kind becomes its size once the walk ends. A malformed item
 * ends the walk through Fail, with the collections found so far still in the summary and the sizes
 * still 0.
 */
#include "engine/browser/device/report_descriptor.h"

#include <algorithm>
#include <array>
#include <map>

namespace engine {
namespace {

// Item types and the tags read here.
constexpr uint8_t kTypeMain = 0;
constexpr uint8_t kTypeGlobal = 1;
constexpr uint8_t kTypeLocal = 2;
// Must be tested before the prefix is split: as a short item it would read as two data bytes, type
// 3 and tag 15.
constexpr uint8_t kLongItemPrefix = 0xfe;

constexpr uint8_t kMainInput = 0x8;
constexpr uint8_t kMainOutput = 0x9;
constexpr uint8_t kMainCollection = 0xa;
constexpr uint8_t kMainFeature = 0xb;
constexpr uint8_t kMainEndCollection = 0xc;

constexpr uint8_t kGlobalUsagePage = 0x0;
constexpr uint8_t kGlobalReportSize = 0x7;
constexpr uint8_t kGlobalReportId = 0x8;
constexpr uint8_t kGlobalReportCount = 0x9;
constexpr uint8_t kGlobalPush = 0xa;
constexpr uint8_t kGlobalPop = 0xb;

constexpr uint8_t kLocalUsage = 0x0;

// Report bits past this are counted as this (no real report comes near it).
constexpr uint64_t kMaxReportBits = uint64_t{1} << 40;

struct GlobalState {
  uint32_t usage_page = 0;
  uint32_t report_size = 0;
  uint32_t report_count = 0;
  uint32_t report_id = 0;
};

// The values index the report_bits array in ReadReportDescriptor.
enum ReportKind { kInput = 0, kOutput = 1, kFeature = 2 };

bool Fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

void AddId(std::vector<uint8_t>* ids, uint8_t id) {
  if (std::find(ids->begin(), ids->end(), id) == ids->end()) ids->push_back(id);
}

}  // namespace

bool ReadReportDescriptor(const uint8_t* data, size_t size, ReportDescriptorSummary* out, std::string* error) {
  *out = ReportDescriptorSummary();
  if (size > kMaxReportDescriptorBytes) return Fail(error, "the descriptor is too long");
  GlobalState global;
  std::vector<GlobalState> stack;
  // The first usage of the local state (0 when none), and whether it named its page.
  bool has_usage = false;
  uint32_t first_usage = 0;
  bool first_usage_extended = false;
  size_t depth = 0;
  std::array<std::map<uint8_t, uint64_t>, 3> report_bits;

  size_t at = 0;
  while (at < size) {
    const uint8_t prefix = data[at++];
    if (prefix == kLongItemPrefix) {
      // Comparing with the bytes left cannot wrap, because `at` never passes `size`.
      if (size - at < 2) return Fail(error, "a long item is cut short");
      const size_t length = data[at];
      at += 2;
      if (size - at < length) return Fail(error, "a long item is cut short");
      at += length;
      continue;
    }
    // Size code 3 stands for four bytes. For example 06 00 ff gives length 2, type 1 and tag 0, a
    // usage page, with the little-endian value 0xff00.
    const size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
    const uint8_t type = (prefix >> 2) & 3;
    const uint8_t tag = prefix >> 4;
    if (size - at < length) return Fail(error, "an item is cut short");
    uint32_t value = 0;
    for (size_t i = 0; i < length; ++i) value |= static_cast<uint32_t>(data[at + i]) << (8 * i);
    at += length;

    if (type == kTypeMain) {
      switch (tag) {
        case kMainCollection:
          if (depth == 0) {
            if (out->collections.size() == kMaxDeviceCollections) return Fail(error, "too many collections");
            DeviceCollection collection;
            collection.usage.usage_page = static_cast<uint16_t>(global.usage_page);
            if (has_usage) {
              collection.usage.usage = static_cast<uint16_t>(first_usage);
              // A four-byte usage holds its page in the upper half and overrides the global page:
              // 0xff000001 gives page 0xff00 and usage 1.
              if (first_usage_extended) collection.usage.usage_page = static_cast<uint16_t>(first_usage >> 16);
            }
            out->collections.push_back(std::move(collection));
          }
          // The depth is raised before the test, so 32 levels pass and a 33rd fails.
          if (++depth > kMaxCollectionDepth) return Fail(error, "collections nest too deep");
          break;
        case kMainEndCollection:
          if (depth == 0) return Fail(error, "an end of collection without its collection");
          --depth;
          break;
        case kMainInput:
        case kMainOutput:
        case kMainFeature: {
          const ReportKind kind = tag == kMainInput ? kInput : tag == kMainOutput ? kOutput : kFeature;
          // The product is taken in 64 bits, where two 32-bit factors cannot overflow; the cap
          // then keeps the running sum in range too.
          const uint64_t bits =
              std::min(static_cast<uint64_t>(global.report_size) * global.report_count, kMaxReportBits);
          uint64_t& total = report_bits[kind][static_cast<uint8_t>(global.report_id)];
          total = std::min(total + bits, kMaxReportBits);
          // Nested collections are not in the list, so back() is the open top-level one, and ids
          // used at any depth go to it.
          if (global.report_id != 0 && depth > 0 && !out->collections.empty()) {
            DeviceCollection& collection = out->collections.back();
            const uint8_t id = static_cast<uint8_t>(global.report_id);
            AddId(kind == kInput    ? &collection.input_report_ids
                  : kind == kOutput ? &collection.output_report_ids
                                    : &collection.feature_report_ids,
                  id);
          }
          break;
        }
        default:
          break;
      }
      // Every main item ends the local state.
      has_usage = false;
      first_usage = 0;
      first_usage_extended = false;
      continue;
    }
    if (type == kTypeGlobal) {
      switch (tag) {
        case kGlobalUsagePage:
          global.usage_page = value & 0xffff;
          break;
        case kGlobalReportSize:
          global.report_size = value;
          break;
        case kGlobalReportCount:
          global.report_count = value;
          break;
        case kGlobalReportId:
          // This range keeps the later casts to uint8_t exact and leaves 0 to mean that no id was
          // set.
          if (value == 0 || value > 0xff) return Fail(error, "a report id outside 1 to 255");
          global.report_id = value;
          out->has_report_id = true;
          break;
        case kGlobalPush:
          if (stack.size() == kMaxGlobalStackDepth) return Fail(error, "pushes nest too deep");
          stack.push_back(global);
          break;
        case kGlobalPop:
          if (stack.empty()) return Fail(error, "a pop without its push");
          // A pop restores the report id too, possibly to 0, while has_report_id stays set.
          global = stack.back();
          stack.pop_back();
          break;
        default:
          break;
      }
      continue;
    }
    if (type == kTypeLocal && tag == kLocalUsage && !has_usage) {
      has_usage = true;
      first_usage = value;
      first_usage_extended = length == 4;
    }
  }

  auto largest = [](const std::map<uint8_t, uint64_t>& by_id) {
    uint64_t bytes = 0;
    // Partial bytes round up: 12 bits give (12 + 7) / 8 = 2 bytes. Ids are compared, not added,
    // since each id is a report of its own.
    for (const auto& [id, bits] : by_id) bytes = std::max(bytes, (bits + 7) / 8);
    return bytes;
  };
  out->max_input_report_size = largest(report_bits[kInput]);
  out->max_output_report_size = largest(report_bits[kOutput]);
  out->max_feature_report_size = largest(report_bits[kFeature]);
  return true;
}

}  // namespace engine
