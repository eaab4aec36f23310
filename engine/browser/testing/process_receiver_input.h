// One message for one of the engine's process-level receivers, as the tests and the fuzzer give
// it: byte 0 picks the receiver (0 heap, 1 histograms, 2 crash keys, 3 log, 4 plugin container
// host, 5 a frame's print host, of a page that has gone), byte 1 the method,
// the rest is the payload, exactly as a renderer would send it.
#ifndef BRONTILE_ENGINE_BROWSER_TESTING_PROCESS_RECEIVER_INPUT_H_
#define BRONTILE_ENGINE_BROWSER_TESTING_PROCESS_RECEIVER_INPUT_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/browser/engine_receivers.h"
#include "engine/browser/print_manager.h"

namespace engine::testing {

// Whether the receiver took the message; nothing for an input too short to name one.
inline std::optional<bool> DeliverProcessReceiverInput(std::string_view input, int32_t process_id) {
  if (input.size() < 2) return std::nullopt;
  std::unique_ptr<ChannelReceiver> receiver;
  switch (static_cast<uint8_t>(input[0]) % 6) {
    case 0:
      receiver = CreateRendererHeapReceiver(process_id);
      break;
    case 1:
      receiver = CreateRendererHistogramsReceiver(process_id);
      break;
    case 2:
      receiver = CreateRendererCrashKeysReceiver(process_id);
      break;
    case 3:
      receiver = CreateRendererLogReceiver(process_id);
      break;
    case 4:
      receiver = CreatePluginContainerHostReceiver(process_id);
      break;
    default:
      receiver = CreatePrintHostReceiver({}, {});
      break;
  }
  const std::string payload(input.substr(2));
  PayloadReader reader(payload);
  return receiver->OnChannelMessage(static_cast<uint8_t>(input[1]), reader, ChannelResponder());
}

}  // namespace engine::testing

#endif  // BRONTILE_ENGINE_BROWSER_TESTING_PROCESS_RECEIVER_INPUT_H_
