// The media module's table of factories over the FFmpeg decoders and the container demuxer (see
// media/module/media_module.h). Built into libbrontile_media.so, whose one export hands it out, and
// into media_ffmpeg for the programs that link the FFmpeg code themselves.
#ifndef BRONTILE_MEDIA_FFMPEG_MEDIA_MODULE_ENTRY_H_
#define BRONTILE_MEDIA_FFMPEG_MEDIA_MODULE_ENTRY_H_

#include "media/module/media_module.h"

namespace media {

const MediaModuleFactories* FfmpegMediaModuleFactories();

}  // namespace media

#endif  // BRONTILE_MEDIA_FFMPEG_MEDIA_MODULE_ENTRY_H_
