// Which (frame layout, frame storage) pairs the platform's capture path supports: one pair tested,
// or every supported pair listed, ordered by storage then layout.
//
// First enumeration (17 values, 0 to 16): the colour layout of a captured frame. Second
// enumeration (11 values, 0 to 10): the storage the frame travels in. Their values are listed with
// the allow-table in supported_pairs.cc.
#ifndef BRONTILE_NET_SERVICES_SUPPORTED_PAIRS_H_
#define BRONTILE_NET_SERVICES_SUPPORTED_PAIRS_H_

#include <cstdint>
#include <span>
#include <vector>

namespace net {

inline constexpr uint32_t kFirstValueCount = 17;
inline constexpr uint32_t kSecondValueCount = 11;

// False for the layouts that are converted before they reach the capture path (0, 2, 6 to 11),
// true for the other values of 0 to 16. `second` is not looked at.
bool IsEligibleFirstValue(uint8_t first, uint32_t second);

struct ConfigurationPair {
  uint32_t second = 0;
  uint32_t first = 0;
  friend bool operator==(const ConfigurationPair&, const ConfigurationPair&) = default;
};

// One row of an allow-table.
struct AllowedPair {
  uint8_t first;
  uint32_t second;
};

bool IsSupportedPair(uint32_t first, uint32_t second);
std::vector<ConfigurationPair> ListSupportedPairs();

// The same over another allow-table (tests).
bool IsSupportedPairIn(std::span<const AllowedPair> table, uint32_t first, uint32_t second);
std::vector<ConfigurationPair> ListSupportedPairsIn(std::span<const AllowedPair> table);
std::span<const AllowedPair> DefaultAllowTable();

}  // namespace net

#endif  // BRONTILE_NET_SERVICES_SUPPORTED_PAIRS_H_
