#include "net/services/supported_pairs.h"

#include <unordered_set>

namespace net {

namespace {

// The allow-table: every (layout, storage) pair the capture path takes.
//
// Layout (first value): 0 none; 1 planar 4:2:0; 2 planar 4:2:0 with swapped chroma; 3 planar
// 4:2:2; 4 planar 4:2:0 with alpha; 5 planar 4:4:4; 6 semi-planar 4:2:0; 7 semi-planar 4:2:0 with
// swapped chroma; 8 and 9 packed 4:2:2 (two byte orders); 10 and 11 packed 32-bit RGB with and
// without alpha; 12 planar 4:2:0 10-bit; 13 planar 4:2:2 10-bit; 14 planar 4:4:4 10-bit; 15
// semi-planar 4:2:0 10-bit; 16 half-float RGBA.
//
// Storage (second value): 0 unknown; 1 process memory; 2 shared memory; 3 shared memory with a
// pool; 4 a GPU buffer; 5 a GPU buffer with its own fence; 6 a texture; 7 a texture with a mailbox;
// 8 a dma-buf; 9 a dma-buf with modifiers; 10 a native window surface.
constexpr AllowedPair kAllowTable[] = {
    {1, 1},  {1, 2},  {1, 3},  {1, 4},  {1, 6},  {1, 8},  {3, 1},  {3, 2},  {4, 1},  {4, 2},
    {4, 6},  {5, 1},  {5, 2},  {12, 2}, {12, 4}, {12, 8}, {13, 2}, {14, 2}, {15, 4}, {15, 8},
    {15, 9}, {16, 6}, {16, 7}, {16, 10},
};

uint64_t PairKey(uint8_t first, uint32_t second) { return (uint64_t{first} << 32) | second; }

}  // namespace

bool IsEligibleFirstValue(uint8_t first, uint32_t /*second*/) {
  switch (first) {
    case 0:
    case 2:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
      return false;
    default:
      return first < kFirstValueCount;
  }
}

std::span<const AllowedPair> DefaultAllowTable() { return kAllowTable; }

bool IsSupportedPairIn(std::span<const AllowedPair> table, uint32_t first, uint32_t second) {
  if (first >= kFirstValueCount) return false;
  const auto first_byte = static_cast<uint8_t>(first);
  if (!IsEligibleFirstValue(first_byte, second)) return false;
  std::unordered_set<uint64_t> allowed;
  allowed.reserve(table.size());
  for (const AllowedPair& pair : table) allowed.insert(PairKey(pair.first, pair.second));
  return allowed.contains(PairKey(first_byte, second));
}

std::vector<ConfigurationPair> ListSupportedPairsIn(std::span<const AllowedPair> table) {
  std::vector<ConfigurationPair> pairs;
  for (uint32_t second = 0; second < kSecondValueCount; ++second) {
    for (uint32_t first = 0; first < kFirstValueCount; ++first) {
      if (IsSupportedPairIn(table, first, second)) pairs.push_back(ConfigurationPair{second, first});
    }
  }
  return pairs;
}

bool IsSupportedPair(uint32_t first, uint32_t second) { return IsSupportedPairIn(kAllowTable, first, second); }

std::vector<ConfigurationPair> ListSupportedPairs() { return ListSupportedPairsIn(kAllowTable); }

}  // namespace net
