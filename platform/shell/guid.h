// Class ids and other GUIDs: the 16-byte record, its text form and the parser of that text.
#ifndef BRONTILE_PLATFORM_SHELL_GUID_H_
#define BRONTILE_PLATFORM_SHELL_GUID_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};

  bool IsZero() const;
  friend bool operator==(const Guid&, const Guid&) = default;
};

// The parser's answer for text that is not a GUID.
inline constexpr int32_t kInvalidGuidString = 1705;

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (hexadecimal digits of either case, no braces):
// 0 and the GUID in `out`, or kInvalidGuidString with `out` untouched.
int32_t ParseGuid(std::string_view text, Guid* out);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidToString(const Guid& guid);

// The 16 bytes as files store them (the first three fields little-endian).
void WriteGuidBytes(const Guid& guid, uint8_t out[16]);
Guid ReadGuidBytes(const uint8_t bytes[16]);

}  // namespace platform

#endif  // BRONTILE_PLATFORM_SHELL_GUID_H_
