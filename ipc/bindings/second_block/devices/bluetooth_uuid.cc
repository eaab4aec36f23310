/*
 * Normalises Bluetooth UUID texts and converts them to GUIDs, raw bytes and the wire struct. Both
 * constructors that take a source go through ParseBluetoothUuid, which sets the format, the
 * accepted text and the 128-bit form together. The conversions then work from the 128-bit form, so
 * "180d" and its long spelling give the same result.
 */
#include "ipc/bindings/second_block/devices/bluetooth_uuid.h"

#include <cstdlib>

#include "base/logging.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/second_block/wire_values.h"

namespace ipc::bindings {
namespace {

// Where the 128-bit form has its dashes: indexes 8, 13, 18 and 23.
constexpr uint32_t kDashMask = 0x842100;

// The bound comes first because a 36-character text has indexes up to 35, and shifting the 32-bit
// mask by 32 or more is undefined.
bool IsDashIndex(size_t index) { return index < 24 && ((kDashMask >> index) & 1) != 0; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool HasHexPrefix(const std::string& text) {
  return text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
}

}  // namespace

void ParseBluetoothUuid(std::string text, std::string* value, std::string* canonical, int32_t* format) {
  value->clear();
  canonical->clear();
  *format = kBluetoothUuidInvalid;
  if (text.empty()) return;
  // Ten characters are a prefix and eight digits, the longest short form: "0x180D" becomes "180D"
  // here. A longer text keeps its prefix and fails the checks below.
  if (text.size() <= 10 && HasHexPrefix(text)) text.erase(0, 2);
  if (text.size() != 4 && text.size() != 8 && text.size() != 36) return;
  for (size_t i = 0; i < text.size(); ++i) {
    // Short forms end before index 8, so only the 36-character form has to carry dashes.
    if (IsDashIndex(i)) {
      if (text[i] != '-') return;
      continue;
    }
    if (HexDigit(text[i]) < 0) return;
    if (text[i] >= 'A' && text[i] <= 'F') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
  *value = text;
  if (text.size() == 4) {
    *canonical = "0000" + text + kBluetoothBaseUuidTail;
    *format = kBluetoothUuid16;
  } else if (text.size() == 8) {
    *canonical = text + kBluetoothBaseUuidTail;
    *format = kBluetoothUuid32;
  } else {
    *canonical = text;
    *format = kBluetoothUuid128;
  }
}

BluetoothUuidValue::BluetoothUuidValue(std::string text) {
  ParseBluetoothUuid(std::move(text), &value, &canonical, &format);
}

BluetoothUuidValue::BluetoothUuidValue(const platform::Guid& guid) {
  // "{XXXXXXXX-...}": the 36 characters inside the braces.
  const std::string braced = platform::GuidToString(guid);
  ParseBluetoothUuid(braced.substr(1, 36), &value, &canonical, &format);
}

platform::Guid BluetoothUuidValue::ToGuid() const {
  // The braced text form, whose braces the parser does not take.
  const std::string braced = "{" + canonical + "}";
  platform::Guid guid;
  if (platform::ParseGuid(std::string_view(braced).substr(1, braced.size() - 2), &guid) != 0) {
    LOG(FATAL) << "Bluetooth UUID \"" << canonical << "\" is no GUID";
    std::abort();
  }
  return guid;
}

// If `canonical` was changed after parsing, a valid format still gives 16 bytes: a wrong length or
// dash gives all zeros, and a bad digit leaves its group and the later ones zero.
std::vector<uint8_t> BluetoothUuidValue::ToBytes() const {
  if (format == kBluetoothUuidInvalid) return {};
  std::vector<uint8_t> bytes(16, 0);
  if (canonical.size() != 36) return bytes;
  for (size_t i : {8, 13, 18, 23})
    if (canonical[i] != '-') return bytes;
  // Groups of characters [start, end) and the byte each begins at.
  static constexpr struct {
    size_t start, end, byte;
  } kGroups[] = {{0, 8, 0}, {9, 13, 4}, {14, 18, 6}, {19, 23, 8}, {24, 36, 10}};
  // For "0000180d-0000-1000-..." the first group takes characters 0 to 7 and fills bytes 0 to 3
  // with 00 00 18 0d. The second starts at character 9, past the dash, and fills bytes 4 and 5.
  for (const auto& group : kGroups) {
    std::vector<uint8_t> decoded;
    for (size_t i = group.start; i < group.end; i += 2) {
      const int high = HexDigit(canonical[i]), low = HexDigit(canonical[i + 1]);
      if (high < 0 || low < 0) return bytes;
      decoded.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    for (size_t i = 0; i < decoded.size(); ++i) bytes[group.byte + i] = decoded[i];
  }
  return bytes;
}

bool ReadBluetoothUuidStruct(const PayloadReader& r, uint64_t at, BluetoothUuidValue* out) {
  std::string text;
  if (!ReadTextStructAt(r, at, &text)) return false;
  BluetoothUuidValue parsed(std::move(text));
  out->format = parsed.format;
  out->value = std::move(parsed.value);
  out->canonical = std::move(parsed.canonical);
  // Accepting only the long form fits the writer below: it sends `canonical`, so a value made from
  // "180d" still arrives as a 128-bit text.
  return out->format == kBluetoothUuid128;
}

void SerializeBluetoothUuidStruct(const BluetoothUuidValue& uuid, PayloadFragment* fragment) {
  SerializeTextStruct(uuid.canonical, fragment);
}

}  // namespace ipc::bindings
