// A page's display-capture request answered by the application: the session's display-media
// handler gets the request and a one-time answer function, and the answer becomes the stream's
// devices: a screen, window or page for video (an {id, name} pair or a frame), and for audio an
// {id, name} pair, a frame ("Tab audio") or a device id ("System audio").
#ifndef BRONTILE_RUNTIME_API_PAGE_DISPLAY_MEDIA_CHOICE_H_
#define BRONTILE_RUNTIME_API_PAGE_DISPLAY_MEDIA_CHOICE_H_

#include <string>

#include "base/functional/callback.h"
#include "engine/browser/page_contents.h"
#include "engine/common/media_stream.h"
#include "runtime/browser/session_context.h"
#include "runtime/common/script_arguments.h"

namespace runtime {

// Keys of the application's answer.
inline constexpr char kDisplayMediaVideoKey[] = "video";
inline constexpr char kDisplayMediaAudioKey[] = "audio";
inline constexpr char kDisplayMediaIdKey[] = "id";
inline constexpr char kDisplayMediaNameKey[] = "name";
inline constexpr char kDisplayMediaLocalEchoKey[] = "enableLocalEcho";
// The names of audio captured from a page, and from the whole system.
inline constexpr char kTabAudioName[] = "Tab audio";
inline constexpr char kSystemAudioName[] = "System audio";
// The type errors of malformed answers.
inline constexpr char kDisplayMediaAnswerMessage[] =
    "The display-capture answer must be null, undefined, or an object naming a source.";
inline constexpr char kDisplayMediaVideoMessage[] = "The video answer must be a frame or an {id,name} set.";
inline constexpr char kDisplayMediaAudioMessage[] = "The audio answer must be a frame, a device id or an {id,name}.";
inline constexpr char kDisplayMediaNoVideoMessage[] = "Video was requested, but the answer names no sources.";

// The devices of the capture (one stream) and the result code; called once.
using DisplayMediaReply = base::BoundCallback<void(engine::StreamDevicesSet, int32_t)>;

// Hands the request to the session's display-media handler with a one-time answer function bound
// to (a copy of the request, `reply`). False, with `reply` dropped, when the session has none.
bool OfferDisplayMediaRequest(SessionContext* context, const engine::MediaStreamRequest& request,
                              DisplayMediaReply reply);
// The answer function's body: the script arguments of its call become `reply`'s devices and code.
// Malformed answers throw a TypeError at the caller and reply with code 8.
void ResolveDisplayMediaChoice(const engine::MediaStreamRequest& request, DisplayMediaReply reply,
                               ScriptArguments* args);
// What a capture of `id` shows; `capturing_page` may be null (a source given as an {id, name}
// pair), and a capture handle is given only where the captured page lets `capturing_origin` see it.
engine::DisplayMediaInfo BuildDisplayMediaInfo(engine::PageContents* capturing_page,
                                               const std::string& capturing_origin, const engine::DesktopMediaId& id);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_DISPLAY_MEDIA_CHOICE_H_
