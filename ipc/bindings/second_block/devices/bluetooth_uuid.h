// A Bluetooth UUID as the device bindings carry it: the 16-bit ("180d"), 32-bit ("0000180d") and
// 128-bit ("0000180d-0000-1000-8000-00805f9b34fb") texts, with or without a "0x" prefix (either
// case) on the short forms. The value keeps the accepted text in lower case and its full 128-bit
// form; short forms expand over the Bluetooth base UUID. Invalid text gives format 0 and empty
// texts, never an error.
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICES_BLUETOOTH_UUID_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICES_BLUETOOTH_UUID_H_

#include <cstdint>
#include <string>
#include <vector>

#include "ipc/bindings/runtime/values.h"
#include "platform/shell/guid.h"

namespace ipc::bindings {

enum BluetoothUuidFormat : int32_t {
  kBluetoothUuidInvalid = 0,
  kBluetoothUuid16 = 1,
  kBluetoothUuid32 = 2,
  kBluetoothUuid128 = 3,
};

// The tail of the base UUID after its first eight digits.
inline constexpr char kBluetoothBaseUuidTail[] = "-0000-1000-8000-00805f9b34fb";

// Clears `value` and `canonical`, sets `format` to 0, then fills all three for a valid text.
void ParseBluetoothUuid(std::string text, std::string* value, std::string* canonical, int32_t* format);

struct BluetoothUuidValue {
  int32_t format = kBluetoothUuidInvalid;
  std::string value;
  std::string canonical;

  BluetoothUuidValue() = default;
  explicit BluetoothUuidValue(std::string text);
  // From the braced text form of `guid`.
  explicit BluetoothUuidValue(const platform::Guid& guid);

  bool IsValid() const { return format != kBluetoothUuidInvalid; }
  // The GUID of `canonical`; a value the parser refuses ends the process (a valid value never is).
  platform::Guid ToGuid() const;
  // 16 bytes, most significant first, for a valid value; empty for an invalid one.
  std::vector<uint8_t> ToBytes() const;

  friend bool operator==(const BluetoothUuidValue& a, const BluetoothUuidValue& b) {
    return a.canonical == b.canonical;
  }
};

// The UUID struct {16, 0; +8 nullable string} at `at`: false when the text cannot be read or is
// not a 128-bit UUID (the short forms fill `out` but are refused).
bool ReadBluetoothUuidStruct(const PayloadReader& r, uint64_t at, BluetoothUuidValue* out);
// Writes the struct above with `canonical` as its text.
void SerializeBluetoothUuidStruct(const BluetoothUuidValue& uuid, PayloadFragment* fragment);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_DEVICES_BLUETOOTH_UUID_H_
