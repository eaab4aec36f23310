// The frame channel's message reader: the header, then the payload records of the engine's own
// messages, read as each receiver reads them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/common/channel_message.h"
#include "engine/common/page_preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  std::optional<engine::ChannelMessage> message =
      engine::ParseChannelMessage(std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (!message) return 0;
  if (engine::SerializeChannelMessage(*message) != std::string(reinterpret_cast<const char*>(data), size)) __builtin_trap();
  std::vector<ipc::core::IpcHandle> handles;  // none travel here: every handle index is refused
  engine::PayloadReader reader(message->payload, &handles);
  uint32_t u32 = 0;
  int32_t i32 = 0;
  std::string text;
  ipc::core::IpcHandle handle = 0;
  switch (message->method % 4) {
    case 0: {  // a commit
      engine::PagePreferencesRecord preferences;
      (void)(reader.U32(&u32) && reader.String(&text) && reader.I32(&i32) && reader.String(&text) &&
             reader.String(&text) && engine::ReadPagePreferences(&reader, &preferences) && reader.AtEnd());
      break;
    }
    case 1:  // a console message
      (void)(reader.I32(&i32) && reader.String(&text) && reader.U32(&u32) && reader.String(&text) && reader.AtEnd());
      break;
    case 2:  // an interface binding
      (void)(reader.String(&text) && reader.U32(&u32) && reader.AtEnd());
      break;
    case 3:  // a handle-carrying message
      (void)(reader.String(&text) && reader.Handle(&handle));
      break;
  }
  return 0;
}
