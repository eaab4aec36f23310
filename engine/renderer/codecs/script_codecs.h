// Audio and video decoding for page script: AudioDecoder and VideoDecoder, the encoded chunks
// EncodedAudioChunk and EncodedVideoChunk they take, and their outputs AudioData (f32-planar,
// copied plane by plane) and VideoFrame, on every frame's main world. The decoders run over the
// engine-independent core in media/script_codecs/, which picks an FFmpeg decoder through the
// decoder selector; the FFmpeg decoders come from the media module (media/module/), which the first
// configured decoder loads. Everything lives on the frame's script thread; a context's codecs and output
// objects close with it.
#ifndef BRONTILE_ENGINE_RENDERER_CODECS_SCRIPT_CODECS_H_
#define BRONTILE_ENGINE_RENDERER_CODECS_SCRIPT_CODECS_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "media/base/media_helpers.h"
#include "media/base/media_log.h"
#include "media/script_codecs/script_decoder_core.h"
#include <v8.h>

namespace engine {

// The global names the codecs add.
inline constexpr const char* kScriptCodecGlobalNames[] = {
    "AudioDecoder", "VideoDecoder", "EncodedAudioChunk", "EncodedVideoChunk", "AudioData",
    "VideoFrame"};

void InstallScriptCodecs(v8::Local<v8::Context> context);
// The script exception a codec exception becomes: an Error whose name (and legacy code) the kind
// gives ("AbortError", "InvalidStateError", ...).
v8::Local<v8::Value> MakeScriptCodecException(v8::Local<v8::Context> context, const media::CodecException& exception);
// Closes the context's decoders without calling script and frees its codec objects.
void ReleaseScriptCodecs(v8::Local<v8::Context> context);

// Test hooks.
using ScriptAudioDecoderFactory =
    std::function<std::vector<std::unique_ptr<media::AudioDecoderBase>>()>;
using ScriptVideoDecoderFactory =
    std::function<std::vector<std::unique_ptr<media::VideoDecoderBase>>()>;
// Candidates in place of the FFmpeg decoders; empty functions restore them.
void SetScriptDecoderFactoriesForTesting(ScriptAudioDecoderFactory audio,
                                         ScriptVideoDecoderFactory video);
// New codecs log to clones of `log` (null: a log of their own each).
void SetScriptCodecMediaLogForTesting(media::MediaEventLog* log);
// Runs the idle reclaim of every open decoder of `context` as if it had been idle for 90 s;
// returns how many were reclaimed.
int ReclaimScriptCodecsForTesting(v8::Local<v8::Context> context);
// Decoders alive in this thread.
size_t LiveScriptDecoderCountForTesting();
// The core behind a decoder's wrapper; null for anything else.
media::ScriptAudioDecoderCore* ScriptAudioDecoderCoreForTesting(v8::Local<v8::Value> decoder);
media::ScriptVideoDecoderCore* ScriptVideoDecoderCoreForTesting(v8::Local<v8::Value> decoder);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_CODECS_SCRIPT_CODECS_H_
