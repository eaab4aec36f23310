// Flag-set pairs, token pairs and the small records and conversions that travel with them.
#ifndef BRONTILE_RENDER_COMMON_FLAG_SET_PAIR_H_
#define BRONTILE_RENDER_COMMON_FLAG_SET_PAIR_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/feature_list.h"
#include "base/random_token.h"
#include "ipc/bindings/render/bindings.h"

namespace render_common {

// Two bit-set words carrying the same seven flags, at bits 1, 2, 5, 8, 10, 11 and 12.
struct FlagSetPair {
  uint64_t first = 0;
  uint64_t second = 0;
  bool operator==(const FlagSetPair&) const = default;
};

// The native bit of each wire bit 0..6.
inline constexpr int kFlagSetBits[7] = {1, 2, 5, 8, 10, 11, 12};

// Gives bit 8 of `second` in FillFlagSetPair.
extern const base::Feature kFlagSetSecondWordBit8;

struct TokenPair {
  base::RandomToken first;
  base::RandomToken second;
  bool operator==(const TokenPair&) const = default;
};

struct FiveFlagRecord {
  bool flag_1 = false;
  bool flag_2 = false;
  bool flag_3 = false;
  bool flag_4 = false;
  bool flag_5 = false;
  bool operator==(const FiveFlagRecord&) const = default;
};

using SevenFlagRecord = ipc::bindings::SevenFlagRecord;

void MakeFlagStructFromFirstSet(std::unique_ptr<SevenFlagRecord>* out, const FlagSetPair& pair);
void MakeFlagStructFromSecondSet(std::unique_ptr<SevenFlagRecord>* out, const FlagSetPair& pair);
// The wire struct of a pair: its two flag structs.
void SerializeFlagSetPair(const FlagSetPair& pair, ipc::bindings::PayloadFragment* fragment);
// Adds the bits of each present flag struct to its word; a null pointer leaves the word. False only
// when the struct itself is out of bounds.
bool ReadFlagSetPair(const ipc::bindings::PayloadReader& reader, uint64_t at, FlagSetPair* out);
void FillFlagSetPair(FlagSetPair* pair, bool a, bool b, bool c, bool d, bool e);
uint8_t ThreeWayFromFlags(bool a, bool b, bool c);

void MakeTokenPair(TokenPair* out);
void InitTokenPair(TokenPair* out, const base::RandomToken& first, const base::RandomToken& second);
uint32_t SerializeTokenPairStruct(const TokenPair& pair, ipc::bindings::PayloadFragment* fragment);
// Reads each present token into its member; a null pointer leaves the member. A token struct
// that fails to read, or that holds {0, 0}, fails the read before the second is touched.
bool ReadTwoNestedRecords(const ipc::bindings::PayloadReader& reader, uint64_t at, TokenPair* out);

// The byte string at the struct's first pointer, when it is exactly 32 bytes long; otherwise a
// non-fatal report and false, with `out` unchanged.
bool ReadFixed32Bytes(const ipc::bindings::PayloadReader& reader, uint64_t at,
                      std::array<uint8_t, 32>* out);

void CloneStringList(const std::vector<std::string>& source,
                     std::unique_ptr<std::vector<std::string>>* out);
std::unique_ptr<FiveFlagRecord> MakeFiveFlagRecord();

// The request records as a new request starts them: the request parameters with their first time
// set to now and their text with two numbers to {"", 0, 1}; the extended request with a fresh
// token, empty URL lists and entry, and the five flags of MakeFiveFlagRecord.
std::unique_ptr<ipc::bindings::RequestParamsRecord> MakeDefaultRequestParams();
std::unique_ptr<ipc::bindings::ExtendedRequestRecord> MakeDefaultExtendedRequest();

}  // namespace render_common

#endif  // BRONTILE_RENDER_COMMON_FLAG_SET_PAIR_H_
