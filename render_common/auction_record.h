// A seller's auction of bidding groups: `AuctionRecord` with its `AuctionParams` (the part not
// shared with its component auctions), their wire readers with the auction's validity rules, and
// a writer of the same layout.
//
// Auction (80 bytes): +8 seller origin {16, 0; +8 text} (required), +16 text (nullable string),
// +24 decision URL and +32 second seller URL (nullable {16, 0; +8 text}), +40 parameters
// (required), +48 u32 further-block kind, +52 i32 further block, +56 flags (bit 0 first flag, bit
// 1 first group id present, bit 2 second group id present, bit 3 second flag, bit 4 further block
// present), +58 u16 first group id, +60 u16 second group id, +64 capability bytes (nullable), +72
// trailing value (nullable {16, 0; +8 i64}).
//
// Parameters (80 bytes): +8 buyer origins (nullable array of pointers to origin structs), +16
// pending-or-text union, +32 pending-or-number union (tag 0 pending with data 0, tag 1 a value:
// a nullable pointer to the string or to {16, 0; +8 i64}), +48 per-buyer priorities (nullable
// array of pointers to {24, 0; +8 buyer origin, +16 entries}), +56 all-buyer priorities (nullable
// entries), +64 key text (nullable string), +72 component auctions (nullable array of pointers to
// auction structs). Entries: an array of 16-byte elements {+0 pointer to the key string, +8 f64}.
#ifndef BRONTILE_RENDER_COMMON_AUCTION_RECORD_H_
#define BRONTILE_RENDER_COMMON_AUCTION_RECORD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "render_common/bidding_group.h"

namespace render_common {

enum PendingKind : int32_t { kPendingValue = 0, kPresentValue = 1 };

struct PendingOrText {
  int32_t kind = kPresentValue;
  std::optional<std::string> value;
  bool operator==(const PendingOrText&) const = default;
};

struct PendingOrNumber {
  int32_t kind = kPresentValue;
  std::optional<int64_t> value;
  bool operator==(const PendingOrNumber&) const = default;
};

struct PriorityEntry {
  std::string key;
  double value = 0;
  bool operator==(const PriorityEntry&) const = default;
};

struct AuctionRecord;

struct AuctionParams {
  std::optional<std::vector<AdOrigin>> buyers;
  PendingOrText text;
  PendingOrNumber number;
  std::optional<std::vector<std::pair<AdOrigin, std::vector<PriorityEntry>>>> per_buyer_priorities;
  std::optional<std::vector<PriorityEntry>> all_buyer_priorities;
  std::optional<std::string> key_text;
  std::vector<AuctionRecord> component_auctions;
};

// Capability bits of the capability bytes: bit 0 of a byte sets the first, bit 1 the second.
inline constexpr uint32_t kFirstCapability = 1;
inline constexpr uint32_t kSecondCapability = 2;

struct AuctionRecord {
  AdOrigin seller;
  std::optional<std::string> text;  // valid UTF-8
  std::optional<std::string> decision_url;
  std::optional<std::string> second_seller_url;
  AuctionParams params;
  uint32_t further_kind = 0;
  std::optional<int32_t> further_block;  // passes its test when not negative
  bool first_flag = false;
  std::optional<uint16_t> first_group_id;
  std::optional<uint16_t> second_group_id;
  std::vector<uint32_t> capabilities;
  bool second_flag = false;
  std::optional<int64_t> trailing_value;
};

// Priority keys may not begin with this (15 characters, case-sensitive).
inline constexpr char kReservedPriorityPrefix[] = "reservedSignal.";

// Read the members in order, then check the rules; false at the first failure (the caller drops
// the record). Component auctions are read one level deep: a component with components of its own
// is refused.
bool ReadAuctionParams(const ipc::bindings::PayloadReader& r, uint64_t at, AuctionParams* out);
bool ReadAuctionRecord(const ipc::bindings::PayloadReader& r, uint64_t at, AuctionRecord* out);
void SerializeAuctionRecord(const AuctionRecord& record, ipc::bindings::PayloadFragment* fragment);

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_AUCTION_RECORD_H_
