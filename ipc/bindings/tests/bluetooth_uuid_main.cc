// bluetooth_uuid TEXT...: one line per argument: the format, the accepted text, the 128-bit text,
// the 16 bytes in hexadecimal and the GUID's text, or "0 invalid".
#include <cstdio>
#include <string>

#include "ipc/bindings/second_block/devices/bluetooth_uuid.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bluetooth_uuid TEXT...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    const ipc::bindings::BluetoothUuidValue uuid{std::string(argv[i])};
    if (!uuid.IsValid()) {
      std::printf("0 invalid\n");
      continue;
    }
    std::string hex;
    for (uint8_t byte : uuid.ToBytes()) {
      char digits[3];
      std::snprintf(digits, sizeof(digits), "%02x", byte);
      hex += digits;
    }
    std::printf("%d %s %s %s %s\n", uuid.format, uuid.value.c_str(), uuid.canonical.c_str(), hex.c_str(),
                platform::GuidToString(uuid.ToGuid()).c_str());
  }
  return 0;
}
