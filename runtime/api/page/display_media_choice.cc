#include "runtime/api/page/display_media_choice.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "engine/browser/renderer_host.h"
#include "runtime/api/page/frame_object.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

static_assert(sizeof(kDisplayMediaVideoKey) - 1 == 5 && sizeof(kDisplayMediaAudioKey) - 1 == 5 &&
              sizeof(kDisplayMediaIdKey) - 1 == 2 && sizeof(kDisplayMediaNameKey) - 1 == 4 &&
              sizeof(kDisplayMediaLocalEchoKey) - 1 == 15);
static_assert(sizeof(kDisplayMediaAnswerMessage) - 1 == 81 && sizeof(kDisplayMediaVideoMessage) - 1 == 53 &&
              sizeof(kDisplayMediaAudioMessage) - 1 == 62 && sizeof(kDisplayMediaNoVideoMessage) - 1 == 53);

bool IsOpaqueOrigin(const std::string& origin) { return origin.empty() || origin == "null"; }

// The value under `key` when the object has that property.
bool GetProperty(const ScriptDictionary& dictionary, const char* key, v8::Local<v8::Value>* out) {
  v8::Isolate* isolate = dictionary.isolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::String> name = StringToScript(isolate, key);
  return dictionary.object()->Has(context, name).FromMaybe(false) &&
         dictionary.object()->Get(context, name).ToLocal(out);
}

// An {id, name} pair of strings.
bool ReadIdAndName(v8::Isolate* isolate, v8::Local<v8::Value> value, std::string* id, std::string* name) {
  ScriptDictionary pair = ScriptDictionary::CreateEmpty(isolate);
  if (!ConvertValueToDictionary(isolate, value, &pair)) return false;
  v8::Local<v8::Value> id_value, name_value;
  if (!GetProperty(pair, kDisplayMediaIdKey, &id_value) || !id_value->IsString() ||
      !GetProperty(pair, kDisplayMediaNameKey, &name_value) || !name_value->IsString())
    return false;
  return ConvertFromScript(isolate, id_value, id) && ConvertFromScript(isolate, name_value, name);
}

// A frame object whose frame still has its page and process.
engine::FrameHost* ReadFrame(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  engine::FrameHost* frame = nullptr;
  if (!ScriptToFrame(isolate, value, &frame) || !frame || !frame->page() || !frame->renderer()) return nullptr;
  return frame;
}

void Fail(ScriptArguments* args, const char* message, DisplayMediaReply reply) {
  if (message) args->ThrowTypeError(message);
  std::move(reply).Run({}, engine::kMediaCaptureFailure);
}

}  // namespace

bool OfferDisplayMediaRequest(SessionContext* context, const engine::MediaStreamRequest& request,
                              DisplayMediaReply reply) {
  if (!context || !context->display_capture_handler()) return false;
  engine::MediaRequestRecord record;
  record.render_process_id = request.render_process_id;
  record.render_frame_id = static_cast<int32_t>(request.render_frame_id);
  if (std::optional<engine::PageUrl> origin = engine::PageUrl::Parse(request.security_origin))
    record.security_origin = *origin;
  engine::FrameHost* frame = engine::FrameHost::FromId(request.render_process_id, request.render_frame_id);
  record.is_main_frame = frame && frame->is_main_frame();
  record.requested_audio_device_id = request.requested_audio_device_id;
  record.requested_video_device_id = request.requested_video_device_id;
  record.audio_type = request.audio_type;
  record.video_type = request.video_type;
  SessionContext::DisplayCaptureReply answer = base::BindOnce(
      [](engine::MediaStreamRequest request, DisplayMediaReply reply, ScriptArguments* args) {
        ResolveDisplayMediaChoice(request, std::move(reply), args);
      },
      request, std::move(reply));
  context->display_capture_handler().Run(record, std::move(answer));
  return true;
}

void ResolveDisplayMediaChoice(const engine::MediaStreamRequest& request, DisplayMediaReply reply,
                               ScriptArguments* args) {
  v8::Isolate* isolate = args->isolate();
  v8::Local<v8::Value> answer = args->Length() > 0 ? args->At(0) : v8::Local<v8::Value>();
  if (answer.IsEmpty() || answer->IsNullOrUndefined()) return Fail(args, nullptr, std::move(reply));
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  if (!ConvertValueToDictionary(isolate, answer, &dictionary))
    return Fail(args, kDisplayMediaAnswerMessage, std::move(reply));

  engine::StreamDevicesSet set(1);
  engine::StreamDevices& devices = set.front();
  const std::string& origin = request.security_origin;
  bool video_given = false;
  v8::Local<v8::Value> value;
  if (request.video_type != engine::kNoMediaService && GetProperty(dictionary, kDisplayMediaVideoKey, &value)) {
    engine::MediaStreamDevice device;
    device.type = request.video_type;
    if (ReadIdAndName(isolate, value, &device.id, &device.name)) {
      device.display_media_info = BuildDisplayMediaInfo(nullptr, origin, engine::DesktopMediaId::Parse(device.id));
    } else if (engine::FrameHost* frame = ReadFrame(isolate, value)) {
      engine::PageContents* page = frame->page();
      device.id = engine::PageCaptureIdText(frame->renderer()->id(), static_cast<int32_t>(frame->routing_id()),
                                            /*disable_local_echo=*/false);
      device.name = page->GetTitle();
      device.display_media_info = BuildDisplayMediaInfo(page, origin, engine::DesktopMediaId::Parse(device.id));
    } else {
      return Fail(args, kDisplayMediaVideoMessage, std::move(reply));
    }
    devices.video_device = std::move(device);
    video_given = true;
  }
  if (request.audio_type != engine::kNoMediaService && GetProperty(dictionary, kDisplayMediaAudioKey, &value)) {
    engine::MediaStreamDevice device;
    device.type = request.audio_type;
    const engine::DesktopMediaId requested = engine::DesktopMediaId::Parse(request.requested_audio_device_id);
    engine::PageContents* page = nullptr;
    if (ReadIdAndName(isolate, value, &device.id, &device.name)) {
    } else if (engine::FrameHost* frame = ReadFrame(isolate, value)) {
      bool local_echo = false;
      dictionary.Get(kDisplayMediaLocalEchoKey, &local_echo);
      page = frame->page();
      device.id = engine::PageCaptureIdText(frame->renderer()->id(), static_cast<int32_t>(frame->routing_id()),
                                            /*disable_local_echo=*/!local_echo);
      device.name = kTabAudioName;
    } else if (value->IsString() && ConvertFromScript(isolate, value, &device.id)) {
      device.name = kSystemAudioName;
    } else {
      return Fail(args, kDisplayMediaAudioMessage, std::move(reply));
    }
    device.display_media_info = BuildDisplayMediaInfo(page, origin, requested);
    devices.audio_device = std::move(device);
  }
  if (request.video_type != engine::kNoMediaService && !video_given)
    return Fail(args, kDisplayMediaNoVideoMessage, std::move(reply));
  std::move(reply).Run(std::move(set), engine::kMediaRequestOk);
}

engine::DisplayMediaInfo BuildDisplayMediaInfo(engine::PageContents* capturing_page,
                                               const std::string& capturing_origin, const engine::DesktopMediaId& id) {
  engine::DisplayMediaInfo info;
  info.logical_surface = true;
  switch (id.type) {
    case engine::DesktopMediaId::kScreen:
    case engine::DesktopMediaId::kWindow:
      info.display_surface = id.type == engine::DesktopMediaId::kScreen ? engine::DisplaySurface::kMonitor
                                                                        : engine::DisplaySurface::kWindow;
      info.cursor = id.window_id != 0 ? engine::CursorCaptureMode::kMotion : engine::CursorCaptureMode::kAlways;
      return info;
    case engine::DesktopMediaId::kPage:
      info.display_surface = engine::DisplaySurface::kBrowserPage;
      info.cursor = engine::CursorCaptureMode::kMotion;
      break;
    default:
      info.display_surface = engine::DisplaySurface::kMonitor;
      info.cursor = engine::CursorCaptureMode::kNever;
      return info;
  }
  // The captured page's handle, only as far as the page lets this capturer see it.
  if (IsOpaqueOrigin(capturing_origin)) return info;
  engine::FrameHost* frame =
      engine::FrameHost::FromId(id.page.render_process_id, static_cast<uint32_t>(id.page.main_frame_routing_id));
  engine::PageContents* captured = frame ? frame->page() : nullptr;
  if (!captured) return info;
  const engine::CaptureHandleConfig& config = captured->capture_handle_config();
  if (!config.all_origins_permitted &&
      std::find(config.permitted_origins.begin(), config.permitted_origins.end(), capturing_origin) ==
          config.permitted_origins.end())
    return info;
  // Across pages, nothing of a page off the record crosses (a capture by an {id, name} pair has no
  // capturing page: only the captured page's side is asked).
  const bool same_page = capturing_page && capturing_page->main_frame() == captured->main_frame();
  if (!same_page) {
    if (captured->browser_context() && captured->browser_context()->IsOffTheRecord()) return info;
    if (capturing_page && capturing_page->browser_context() && capturing_page->browser_context()->IsOffTheRecord())
      return info;
  }
  if (!config.expose_origin && config.handle.empty()) return info;
  engine::CaptureHandle handle;
  if (config.expose_origin) {
    const std::string committed = captured->main_frame() ? captured->main_frame()->last_committed_url() : std::string();
    std::optional<engine::PageUrl> url = engine::PageUrl::Parse(committed);
    handle.origin = url ? url->Origin() : std::string("null");
  }
  handle.handle = config.handle;
  info.capture_handle = std::move(handle);
  return info;
}

}  // namespace runtime
