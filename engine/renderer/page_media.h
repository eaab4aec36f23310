// The players of a document's <audio> and <video> elements (page_media.cc).
#ifndef BRONTILE_ENGINE_RENDERER_PAGE_MEDIA_H_
#define BRONTILE_ENGINE_RENDERER_PAGE_MEDIA_H_

#include <cstdint>
#include <vector>

#include <v8.h>

namespace engine {

// The natives of _page_media.js: players opened by URL, their state, play, pause, rate, volume,
// seeks and the current video frame's pixels, and canPlayType's answer.
void AddPageMediaNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives);
// The context goes: its players stop, their audio output closed.
void ReleasePageMedia(v8::Local<v8::Context> context);
// The audio frames the context's players have handed to their outputs.
int64_t PageMediaAudioFramesForTesting(v8::Local<v8::Context> context);
// While recording, the first channel of what players' null outputs play is kept (for tests that
// look at the audio heard); Take hands it over and starts afresh.
void RecordPageMediaAudioForTesting(bool record);
std::vector<float> TakePageMediaAudioForTesting();

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_PAGE_MEDIA_H_
