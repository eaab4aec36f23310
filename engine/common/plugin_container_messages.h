// What a renderer's plugin-container registry asks the browser.
//
// "engine.PluginContainerHost", bound by the renderer on its process channel:
//   ShowsType (synchronous): u32 the frame's routing id, string the element's URL (resolved),
//     string its type (lower case) -> reply: bool whether the browser shows a document of that
//     type itself (its viewer) in that frame's page. A frame the process does not have answers
//     false.
#ifndef BRONTILE_ENGINE_COMMON_PLUGIN_CONTAINER_MESSAGES_H_
#define BRONTILE_ENGINE_COMMON_PLUGIN_CONTAINER_MESSAGES_H_

#include <cstddef>
#include <cstdint>

namespace engine {

inline constexpr char kPluginContainerHostInterface[] = "engine.PluginContainerHost";
inline constexpr uint32_t kShowsPluginTypeMethod = 1;
// The longest type a question may carry.
inline constexpr size_t kMaxPluginTypeLength = 1024;

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_PLUGIN_CONTAINER_MESSAGES_H_
