// The one symbol libbrontile_media.so exports for the loader.
#include <string_view>

#include "media/ffmpeg/media_module_entry.h"

static_assert(std::string_view(media::kMediaModuleEntryName) == "BrontileMediaModuleFactories");

extern "C" __attribute__((visibility("default"))) const media::MediaModuleFactories* BrontileMediaModuleFactories() {
  return media::FfmpegMediaModuleFactories();
}
