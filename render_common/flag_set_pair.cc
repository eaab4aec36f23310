/*
 * Converts between small native records and their wire structs, chiefly a pair of 64-bit flag
 * words that travels as two records of seven booleans. Writing expands each word into booleans
 * through FromWord, and reading folds them back through AddBits, both driven by one table of bit
 * positions. The rest derives flag words from a few conditions, reads and writes token pairs,
 * reads a fixed 32-byte value and builds records with default contents.
 */
#include "render_common/flag_set_pair.h"

#include <cstring>

#include "base/logging.h"
#include "base/time/time.h"

namespace render_common {

// Off by default; FillFlagSetPair consults it only once its other conditions for bit 8 already
// hold.
const base::Feature kFlagSetSecondWordBit8{"FlagSetSecondWordBit8",
                                           base::FEATURE_DISABLED_BY_DEFAULT};

namespace {

using ipc::bindings::PayloadFragment;
using ipc::bindings::PayloadReader;

// The order here must match kFlagSetBits, because FromWord and AddBits pair the two by index. The
// pointers refer into `r` and are valid only while it lives.
std::array<bool*, 7> Flags(SevenFlagRecord* r) {
  return {&r->bit_1, &r->bit_2, &r->bit_5, &r->bit_8, &r->bit_10, &r->bit_11, &r->bit_12};
}

// Bits outside the table are dropped, so a word that holds others does not survive a round trip
// unchanged.
std::unique_ptr<SevenFlagRecord> FromWord(uint64_t word) {
  auto record = std::make_unique<SevenFlagRecord>();
  const std::array<bool*, 7> flags = Flags(record.get());
  for (int i = 0; i < 7; ++i) *flags[i] = (word >> kFlagSetBits[i]) & 1;
  return record;
}

// Only ever sets bits; a false flag leaves the word's bit as it was. The record is taken by value
// because Flags needs a mutable one.
void AddBits(SevenFlagRecord record, uint64_t* word) {
  const std::array<bool*, 7> flags = Flags(&record);
  for (int i = 0; i < 7; ++i) {
    if (*flags[i]) *word |= uint64_t{1} << kFlagSetBits[i];
  }
}

ipc::bindings::Token ToWire(const base::RandomToken& token) { return {token.high, token.low}; }

}  // namespace

void MakeFlagStructFromFirstSet(std::unique_ptr<SevenFlagRecord>* out, const FlagSetPair& pair) {
  *out = FromWord(pair.first);
}

void MakeFlagStructFromSecondSet(std::unique_ptr<SevenFlagRecord>* out, const FlagSetPair& pair) {
  *out = FromWord(pair.second);
}

// Both records are always written, even for a word of 0, which becomes seven false flags.
void SerializeFlagSetPair(const FlagSetPair& pair, PayloadFragment* fragment) {
  std::unique_ptr<SevenFlagRecord> first, second;
  MakeFlagStructFromFirstSet(&first, pair);
  MakeFlagStructFromSecondSet(&second, pair);
  ipc::bindings::FlagSetPairWire wire{*first, *second};
  ipc::bindings::SerializeFlagSetPairWire(wire, fragment);
}

// The flags are added to whatever `out` already holds, so the caller must pass zeroed words to get
// exactly the flags of the message. A record that is absent adds nothing.
bool ReadFlagSetPair(const PayloadReader& reader, uint64_t at, FlagSetPair* out) {
  ipc::bindings::FlagSetPairWire wire;
  if (!ipc::bindings::ReadFlagSetPairWire(reader, at, &wire)) return false;
  if (wire.first) AddBits(*wire.first, &out->first);
  if (wire.second) AddBits(*wire.second, &out->second);
  return true;
}

// Adds bits and clears none. With a and e true, the others false and the feature on, the first
// word gains bits 12, 5, 10 and 8 (4096 + 32 + 1024 + 256 = 5408) and the second gains bits 5 and
// 8 (32 + 256 = 288). Setting b as well takes away bits 12 and 8.
void FillFlagSetPair(FlagSetPair* pair, bool a, bool b, bool c, bool d, bool e) {
  auto set = [](uint64_t* word, int bit) { *word |= uint64_t{1} << bit; };
  if (!b) set(&pair->first, 12);
  if (a && !c) {
    set(&pair->first, 5);
    set(&pair->second, 5);
  }
  if (d) {
    set(&pair->first, 11);
    set(&pair->second, 11);
  }
  if (e) {
    set(&pair->first, 10);
    if (!b) {
      set(&pair->first, 8);
      if (base::FeatureList::IsEnabled(kFlagSetSecondWordBit8)) set(&pair->second, 8);
    }
  }
}

// `a` decides first: without it the result is 0 whatever the others say. With it, either of `b`
// and `c` raises 1 to 2.
uint8_t ThreeWayFromFlags(bool a, bool b, bool c) {
  if (!a) return 0;
  return (b || c) ? 2 : 1;
}

void MakeTokenPair(TokenPair* out) {
  out->first = base::RandomToken::Create();
  out->second = base::RandomToken::Create();
}

void InitTokenPair(TokenPair* out, const base::RandomToken& first,
                   const base::RandomToken& second) {
  out->first = first;
  out->second = second;
}

uint32_t SerializeTokenPairStruct(const TokenPair& pair, PayloadFragment* fragment) {
  ipc::bindings::TokenPairWire wire{ToWire(pair.first), ToWire(pair.second)};
  return ipc::bindings::SerializeTokenPairWire(wire, fragment);
}

// An absent token leaves its member as it was, while a token that is present but all zero is
// refused. If the second is refused, the first has already been stored in `out`.
bool ReadTwoNestedRecords(const PayloadReader& reader, uint64_t at, TokenPair* out) {
  ipc::bindings::TokenPairWire wire;
  if (!ipc::bindings::ReadTokenPairWire(reader, at, &wire)) return false;
  for (auto [token, member] : {std::pair{&wire.first, &out->first}, {&wire.second, &out->second}}) {
    if (!*token) continue;
    if (ipc::bindings::IsZeroToken(**token)) return false;
    *member = base::RandomToken{(*token)->high, (*token)->low};
  }
  return true;
}

bool ReadFixed32Bytes(const PayloadReader& reader, uint64_t at, std::array<uint8_t, 32>* out) {
  ipc::bindings::Fixed32BytesWire wire;
  if (!ipc::bindings::ReadFixed32BytesWire(reader, at, &wire)) return false;
  // Absent bytes turn into an empty string, which then fails the length check below like any other
  // wrong length. The copy runs only for exactly 32 bytes, so `out` is untouched on failure.
  const std::string bytes = wire.bytes.value_or(std::string());
  if (bytes.size() != out->size()) {
    base::ReportNotReached();
    return false;
  }
  std::memcpy(out->data(), bytes.data(), out->size());
  return true;
}

// The copy is made before the old list in `out` is released, so `source` may even be that old
// list.
void CloneStringList(const std::vector<std::string>& source,
                     std::unique_ptr<std::vector<std::string>>* out) {
  *out = std::make_unique<std::vector<std::string>>(source);
}

// The values are matched to the fields by position: flags 1, 2 and 5 start set, 3 and 4 clear.
std::unique_ptr<FiveFlagRecord> MakeFiveFlagRecord() {
  return std::make_unique<FiveFlagRecord>(FiveFlagRecord{true, true, false, false, true});
}

// The time is taken at the call, so two default records made at different moments can compare
// unequal.
std::unique_ptr<ipc::bindings::RequestParamsRecord> MakeDefaultRequestParams() {
  auto record = std::make_unique<ipc::bindings::RequestParamsRecord>();
  record->time_1 = base::Time::Now().ToInternalValue();
  record->text_with_numbers = ipc::bindings::TextWithTwoNumbersWire{"", 0, 1};
  return record;
}

// Each call draws a new token, so no two records are meant to share one. The five flags are copied
// from MakeFiveFlagRecord, which keeps a single place for their defaults.
std::unique_ptr<ipc::bindings::ExtendedRequestRecord> MakeDefaultExtendedRequest() {
  auto record = std::make_unique<ipc::bindings::ExtendedRequestRecord>();
  record->token = ipc::bindings::GenerateRandomToken();
  record->url_lists = ipc::bindings::UrlListsWire{};
  record->entry = ipc::bindings::Entry48Wire{};
  const FiveFlagRecord flags = *MakeFiveFlagRecord();
  record->five_flags = ipc::bindings::FiveFlagsWire{flags.flag_1, flags.flag_2, flags.flag_3, flags.flag_4, flags.flag_5};
  return record;
}

}  // namespace render_common
