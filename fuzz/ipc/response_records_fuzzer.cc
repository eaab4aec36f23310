// Feeds arbitrary payloads to the readers of the response-side records (load timing, completion
// status, observed response, request info, keyed lists), to those of the media block's common
// records, to the three-time, two-string flag and site-keyed map records and to the two union
// readers. The first
// byte picks the reader (its low seven bits) and whether (bit 7) the payload passes its validator first; readers must be safe
// either way. A record that reads is written again, and that payload must read back to the same
// bytes.
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/logging.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/runtime/response_records.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/bindings/validators.h"

using namespace ipc::bindings;

namespace {

struct Target {
  std::string_view name;
  bool (*validator)(const void*, ValidationContext*);
};

const Target kTargets[] = {
    {"ValidateTimingStruct152", ValidateTimingStruct152},
    {"ValidateCompletionStatus", ValidateCompletionStatus},
    {"ValidateStruct96JA", ValidateStruct96JA},
    {"ValidateStruct48JC", ValidateStruct48JC},
    {"ValidateStruct80JA", ValidateStruct80JA},
    // The common records of the media block, read through their native types.
    {"ValidateTokenPayload", ValidateTokenPayload},
    {"ValidateFenceTokenPayload", ValidateFenceTokenPayload},
    {"ValidateSizePayload", ValidateSizePayload},
    {"ValidateRectPayload", ValidateRectPayload},
    {"ValidateTimeDeltaPayload", ValidateTimeDeltaPayload},
    {"ValidatePictureTransformPayload", ValidatePictureTransformPayload},
    // The first block's small records and site-keyed maps.
    {"ValidateThreeTimeStruct", ValidateThreeTimeStruct},
    {"ValidateTwoStringFlagStruct", ValidateTwoStringFlagStruct},
    {"ValidateSiteMapsStruct", ValidateSiteMapsStruct},
};

std::vector<uint8_t> PayloadOf(const Message& m) {
  return {m.data() + kMessageHeaderSize, m.data() + m.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  ++data;
  --size;
  Message in(0, 0);
  const uint32_t at = in.Allocate(static_cast<uint32_t>(size));
  if (size) std::memcpy(in.data() + at, data, size);
  const std::vector<uint8_t> before(in.data(), in.data() + in.size());

  const size_t count = sizeof(kTargets) / sizeof(kTargets[0]);
  const size_t pick = (choice & 0x7F) % (count + 1);
  if (pick == count) {
    // The unions at the payload's start.
    PayloadReader reader(&in);
    std::unique_ptr<FlagRecordOrStringUnion> a;
    std::unique_ptr<StringPairOrEngineRecordUnion> b;
    ReadFlagRecordOrStringUnion(reader, kMessageHeaderSize, &a);
    ReadStringPairOrEngineRecordUnion(reader, kMessageHeaderSize, &b);
    CHECK(std::memcmp(in.data(), before.data(), before.size()) == 0);
    return 0;
  }
  const Target& target = kTargets[pick];
  if (choice & 0x80) {
    ValidationContext context(in.data(), in.size(), 0);
    context.claimed_end = context.data_begin() + kMessageHeaderSize;
    if (!target.validator(in.data() + kMessageHeaderSize, &context)) return 0;
  }
  RecordRoundTrip round_trip = FindRecordRoundTrip(target.name);
  CHECK(round_trip);
  Message out(0, 0);
  const bool read = round_trip(&in, &out);
  // Reading never writes the received message, pickles included.
  CHECK(std::memcmp(in.data(), before.data(), before.size()) == 0);
  if (!read) return 0;
  Message again(0, 0);
  CHECK(round_trip(&out, &again));
  CHECK(PayloadOf(out) == PayloadOf(again));
  return 0;
}
