// Feeds one data channel open message to its reader. Aborts when a message that reads does not
// write back to the same bytes, or when the settings made from it are not valid ones.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "rtc/transport/data_channel_open.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  rtc::DataChannelOpenMessage message;
  if (!rtc::ParseOpenMessage(input, &message)) return 0;
  const std::vector<uint8_t> written = rtc::WriteOpenMessage(message);
  if (written.size() != size || !std::equal(written.begin(), written.end(), data)) {
    std::fprintf(stderr, "an open message does not write back to its bytes\n");
    std::abort();
  }
  rtc::DataChannelSettings settings;
  rtc::ApplyOpenMessage(message, &settings);
  if (!rtc::DataChannelSettingsValid(message.label, settings)) {
    std::fprintf(stderr, "an open message gives settings a channel may not have\n");
    std::abort();
  }
  return 0;
}
