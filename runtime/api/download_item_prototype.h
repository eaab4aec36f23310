// The members of the download item class (runtime/api/page/download_item_object.h): transfer
// control and the engine item's facts, which raise kDownloadGoneMessage once the engine has
// destroyed the item, and the save path and save-dialog options, which stay usable after it.
#ifndef BRONTILE_RUNTIME_API_DOWNLOAD_ITEM_PROTOTYPE_H_
#define BRONTILE_RUNTIME_API_DOWNLOAD_ITEM_PROTOTYPE_H_

#include <v8.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {
class DownloadItem;
}

namespace runtime {

inline constexpr std::string_view kDownloadGoneMessage = "This object's download no longer exists";
static_assert(kDownloadGoneMessage.size() == 39);

// Installs BuildDownloadItemPrototype as the class's builder; before the first item is made.
void RegisterDownloadItemPrototype();
void BuildDownloadItemPrototype(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> tmpl);

// Seconds since 1970 of an engine time (microseconds since 1601): 0 for none, the infinities for
// the largest and smallest values and for a difference that saturates.
double EngineTimeToScriptSeconds(int64_t microseconds_since_1601);
// The name the item's file would be given: the disposition's name, else the suggested name, else
// the URL's last path segment, else "download".
std::string GetDownloadDisplayFileName(const engine::DownloadItem& item);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_DOWNLOAD_ITEM_PROTOTYPE_H_
