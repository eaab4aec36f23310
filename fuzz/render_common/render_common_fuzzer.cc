// The stored form of user-agent metadata and the wire readers of the shared records, over
// arbitrary bytes. A stored form that reads back must write back to one that reads equal.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "render_common/flag_set_pair.h"
#include "render_common/page_preferences.h"
#include "render_common/renderer_settings.h"
#include "render_common/user_agent_metadata.h"
#include "render_common/view_geometry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace render_common;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (const auto m = UnmarshalUserAgentMetadata(bytes)) {
    const auto again = UnmarshalUserAgentMetadata(MarshalUserAgentMetadata(m));
    if (!again || !UserAgentMetadataEqual(*again, *m)) std::abort();
  }

  // The same bytes as a payload after a message header.
  ipc::bindings::Message message(0, 0);
  const uint32_t at = message.Allocate(static_cast<uint32_t>(size));
  if (size != 0) std::memcpy(message.data() + at, data, size);
  const ipc::bindings::PayloadReader reader(&message);
  const uint64_t payload = ipc::bindings::kMessageHeaderSize;
  RendererSettingsRecord settings;
  ReadRendererSettingsRecord(reader, payload, &settings);
  PagePreferencesRecord preferences;
  ReadPagePreferencesRecord(reader, payload, &preferences);
  ViewGeometryRecord geometry;
  ReadViewGeometryRecord(reader, payload, &geometry);
  FlagSetPair pair;
  ReadFlagSetPair(reader, payload, &pair);
  TokenPair tokens;
  ReadTwoNestedRecords(reader, payload, &tokens);
  std::array<uint8_t, 32> digest{};
  ReadFixed32Bytes(reader, payload, &digest);
  return 0;
}
