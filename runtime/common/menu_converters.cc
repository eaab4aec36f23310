#include "runtime/common/menu_converters.h"

#include <iterator>
#include <string>

#include "base/logging.h"
#include "engine/browser/page_contents.h"
#include "engine/common/clipboard.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/frame_converter.h"
#include "runtime/common/geometry_converters.h"
#include "runtime/common/input_event_converters.h"
#include "runtime/common/net_converters.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// The no-source name is also the name of "no control" and of "no field".
constexpr char kNoneName[] = "none";
static_assert(std::string_view(kNoneName).size() == 4);

constexpr std::string_view kMenuSourceNames[] = {
    kNoneName, "mouse",  "keyboard", "touch",           "touchMenu",           "longPress",
    "longTap", "touchHandle", "stylus", "adjustSelection", "adjustSelectionReset",
};
static_assert(std::size(kMenuSourceNames) == engine::kMenuSourceAdjustSelectionReset + 1);
static_assert(kMenuSourceNames[9].size() == 15 && kMenuSourceNames[10].size() == 20);

constexpr std::string_view kMediaTypeNames[] = {"none", "image", "video", "audio", "canvas", "file", "plugin"};

// By control type.
constexpr std::string_view kControlTypeNames[] = {
    "button",    "submit-button", "reset-button", "select",   "fieldset", "button",        "checkbox",
    "color",     "date",          "date",         "email",    "file",     kNoneName,       "button",
    "date",      "number",        "password",     "radio",    "number",   "reset-button",  "search",
    "submit-button", "text",      "text-area",    "text",     "date",     "text",          "date",
    kNoneName,   "select",        "select",       "select",
};
static_assert(std::size(kControlTypeNames) == engine::kFormControlTypeLast + 1);

constexpr char kPlainFieldName[] = "plain";
constexpr char kPasswordFieldName[] = "password";
constexpr char kMultilineFieldName[] = "multiline";
static_assert(std::string_view(kPlainFieldName).size() == 5 && std::string_view(kPasswordFieldName).size() == 8 && std::string_view(kMultilineFieldName).size() == 9);
// Controls whose text is plain: buttons of input elements and every other single-line input.
constexpr uint32_t kPlainFieldMask = 0x77effe0;

// Values 1 to 33; of 34 to 41 those not named below take the default name.
constexpr std::string_view kPermissionNames[] = {
    "accessibility-events", "ar",           "background-fetch", "background-sync",
    "camera-pan-tilt-zoom", "clipboard-read", "clipboard-sanitized-write", "display-capture",
    "durable-storage",      "geolocation",  "hand-tracking",    "idle-detection",
    "keyboard-lock",        "local-fonts",  "media",            "midi",
    "midiSysex",            "nfc",          "notifications",    "payment-handler",
    "periodic-background-sync", "pointer-lock", "protected-media-identifier", "sensors",
    "speaker-selection",    "storage-access", "top-level-storage-access", "vr",
    "wake-lock-screen",     "wake-lock-system", "window-management", "captured-surface-control",
    "web-printing",
};
static_assert(std::size(kPermissionNames) == 33);
// The types the runtime itself asks handlers about, each by the name of what the page wants; they
// come before the table.
constexpr struct {
  int32_t type;
  std::string_view name;
} kLaterPermissionNames[] = {{3, "notifications"}, {8, "media"},         {9, "media"},
                             {35, "pointerLock"},  {36, "fullscreen"},   {37, "openExternal"},
                             {41, "keyboardLock"}};
constexpr char kDefaultPermissionName[] = "unknown";

// Context-menu record keys.
constexpr char kLinkUrlKey[] = "linkURL";
constexpr char kLinkTextKey[] = "linkText";
constexpr char kPageUrlKey[] = "pageURL";
constexpr char kFrameUrlKey[] = "frameURL";
constexpr char kSrcUrlKey[] = "srcURL";
constexpr char kMediaTypeKey[] = "mediaType";
constexpr char kMediaFlagsKey[] = "mediaFlags";
constexpr char kHasImageContentsKey[] = "hasImageContents";
constexpr char kIsEditableKey[] = "isEditable";
constexpr char kEditFlagsKey[] = "editFlags";
constexpr char kSelectionTextKey[] = "selectionText";
constexpr char kTitleTextKey[] = "titleText";
constexpr char kAltTextKey[] = "altText";
constexpr char kSuggestedFilenameKey[] = "suggestedFilename";
constexpr char kMisspelledWordKey[] = "misspelledWord";
constexpr char kSelectionRectKey[] = "selectionRect";
constexpr char kDictionarySuggestionsKey[] = "dictionarySuggestions";
constexpr char kSpellcheckEnabledKey[] = "spellcheckEnabled";
constexpr char kFrameCharsetKey[] = "frameCharset";
constexpr char kReferrerPolicyMenuKey[] = "referrerPolicy";
constexpr char kFormControlTypeKey[] = "formControlType";
constexpr char kInputFieldTypeKey[] = "inputFieldType";
constexpr char kMenuSourceTypeKey[] = "menuSourceType";
static_assert(std::string_view(kLinkUrlKey).size() == 7 && std::string_view(kLinkTextKey).size() == 8 && std::string_view(kPageUrlKey).size() == 7 &&
              std::string_view(kFrameUrlKey).size() == 8 && std::string_view(kSrcUrlKey).size() == 6 && std::string_view(kMediaTypeKey).size() == 9 &&
              std::string_view(kMediaFlagsKey).size() == 10 && std::string_view(kHasImageContentsKey).size() == 16 && std::string_view(kIsEditableKey).size() == 10 &&
              std::string_view(kEditFlagsKey).size() == 9 && std::string_view(kSelectionTextKey).size() == 13 && std::string_view(kTitleTextKey).size() == 9 &&
              std::string_view(kAltTextKey).size() == 7 && std::string_view(kSuggestedFilenameKey).size() == 17 && std::string_view(kMisspelledWordKey).size() == 14 &&
              std::string_view(kSelectionRectKey).size() == 13 && std::string_view(kDictionarySuggestionsKey).size() == 21 &&
              std::string_view(kSpellcheckEnabledKey).size() == 17 && std::string_view(kFrameCharsetKey).size() == 12 &&
              std::string_view(kReferrerPolicyMenuKey).size() == 14 && std::string_view(kFormControlTypeKey).size() == 15 &&
              std::string_view(kInputFieldTypeKey).size() == 14 && std::string_view(kMenuSourceTypeKey).size() == 14);

struct FlagKey {
  int32_t bit;
  std::string_view key;
};

constexpr FlagKey kEditFlagKeys[] = {
    {engine::kCanUndo, "canUndo"},         {engine::kCanRedo, "canRedo"},     {engine::kCanCut, "canCut"},
    {engine::kCanCopy, "canCopy"},         {engine::kCanPaste, "canPaste"},   {engine::kCanDelete, "canDelete"},
    {engine::kCanSelectAll, "canSelectAll"}, {engine::kCanEditRichly, "canEditRichly"},
};

constexpr FlagKey kStateFlagKeys[] = {
    {engine::kMediaInError, "inError"},
    {engine::kMediaPaused, "isPaused"},
    {engine::kMediaMuted, "isMuted"},
    {engine::kMediaCanSave, "canSave"},
    {engine::kMediaHasAudio, "hasAudio"},
    {engine::kMediaLoop, "isLooping"},
    {engine::kMediaControls, "isControlsVisible"},
    {engine::kMediaCanToggleControls, "canToggleControls"},
    {engine::kMediaCanPrint, "canPrint"},
    {engine::kMediaCanRotate, "canRotate"},
    {engine::kMediaCanPictureInPicture, "canShowPictureInPicture"},
    {engine::kMediaPictureInPicture, "isShowingPictureInPicture"},
    {engine::kMediaCanLoop, "canLoop"},
};
constexpr bool FlagKeyLengthsHold() {
  constexpr size_t kEdit[] = {7, 7, 6, 7, 8, 9, 12, 13};
  constexpr size_t kState[] = {7, 8, 7, 7, 8, 9, 17, 17, 8, 9, 23, 25, 7};
  for (size_t i = 0; i < std::size(kEdit); ++i)
    if (kEditFlagKeys[i].key.size() != kEdit[i]) return false;
  for (size_t i = 0; i < std::size(kState); ++i)
    if (kStateFlagKeys[i].key.size() != kState[i]) return false;
  return true;
}
static_assert(FlagKeyLengthsHold());

v8::Local<v8::Object> FlagsToScript(v8::Isolate* isolate, int32_t flags, const FlagKey* keys, size_t count) {
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate);
  for (size_t i = 0; i < count; ++i) {
    bool value = (flags & keys[i].bit) != 0;
    // Pasting needs something to paste; the clipboard is asked only when the page allows it.
    if (keys[i].bit == engine::kCanPaste && value)
      value = !engine::Clipboard::Get()->ReadAvailableTypes(engine::ClipboardBuffer::kCopyPaste).empty();
    ScriptDictionaryDefine(dictionary, keys[i].key, value);
  }
  return dictionary.object();
}

}  // namespace

bool ScriptToMenuSourceType(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t* out) {
  std::string text;
  if (value.IsEmpty() || !ConvertFromScript(isolate, value, &text)) return false;
  if (text.size() < 4 || text.size() > 20) return false;
  for (size_t i = 0; i < std::size(kMenuSourceNames); ++i) {
    if (kMenuSourceNames[i] == text) {
      *out = static_cast<int32_t>(i);
      return true;
    }
  }
  return false;
}

v8::Local<v8::Value> MenuSourceTypeToScript(v8::Isolate* isolate, int32_t type) {
  if (type < 0 || type > engine::kMenuSourceAdjustSelectionReset) type = engine::kMenuSourceNone;
  return StringToScript(isolate, kMenuSourceNames[type]);
}

v8::Local<v8::Object> EditFlagsToScript(v8::Isolate* isolate, int32_t flags) {
  return FlagsToScript(isolate, flags, kEditFlagKeys, std::size(kEditFlagKeys));
}

v8::Local<v8::Object> ContextMenuStateFlagsToScript(v8::Isolate* isolate, int32_t flags) {
  return FlagsToScript(isolate, flags, kStateFlagKeys, std::size(kStateFlagKeys));
}

v8::Local<v8::Value> ContextMenuMediaTypeToScript(v8::Isolate* isolate, int32_t type) {
  if (type < engine::kMediaTypeImage || type > engine::kMediaTypePlugin) type = engine::kMediaTypeNone;
  return StringToScript(isolate, kMediaTypeNames[type]);
}

v8::Local<v8::Value> ControlTypeToScript(v8::Isolate* isolate, std::optional<int32_t> type) {
  if (!type || *type < 0 || *type > engine::kFormControlTypeLast) return StringToScript(isolate, kNoneName);
  return StringToScript(isolate, kControlTypeNames[*type]);
}

std::string_view InputFieldKindText(std::optional<int32_t> type) {
  if (!type || *type < 0 || *type > 26) return kNoneName;
  if (kPlainFieldMask & (1u << *type)) return kPlainFieldName;
  if (*type == engine::kInputPassword) return kPasswordFieldName;
  if (*type == engine::kTextArea) return kMultilineFieldName;
  return kNoneName;
}

v8::Local<v8::Object> ContextMenuParamsToScript(v8::Isolate* isolate, const engine::ContextMenuParams& params) {
  ScriptDictionary d = ScriptDictionary::CreateEmpty(isolate);
  ScriptDictionaryDefine(d, "x", params.x);
  ScriptDictionaryDefine(d, "y", params.y);
  ScriptDictionaryDefine(d, kLinkUrlKey, params.link_url.spec());
  ScriptDictionaryDefine(d, kLinkTextKey, params.link_text);
  ScriptDictionaryDefine(d, kPageUrlKey, params.page_url.spec());
  ScriptDictionaryDefine(d, kFrameUrlKey, params.frame_url.spec());
  ScriptDictionaryDefine(d, kSrcUrlKey, params.src_url.spec());
  ScriptDictionaryDefine(d, kMediaTypeKey, ContextMenuMediaTypeToScript(isolate, params.media_type));
  ScriptDictionaryDefine(d, kMediaFlagsKey, ContextMenuStateFlagsToScript(isolate, params.media_flags));
  ScriptDictionaryDefine(d, kHasImageContentsKey,
                         params.media_type == engine::kMediaTypeImage && params.has_image_contents);
  ScriptDictionaryDefine(d, kIsEditableKey, params.is_editable);
  ScriptDictionaryDefine(d, kEditFlagsKey, EditFlagsToScript(isolate, params.edit_flags));
  ScriptDictionaryDefine(d, kSelectionTextKey, params.selection_text);
  ScriptDictionaryDefine(d, kTitleTextKey, params.title_text);
  ScriptDictionaryDefine(d, kAltTextKey, params.alt_text);
  ScriptDictionaryDefine(d, kSuggestedFilenameKey, params.suggested_filename);
  ScriptDictionaryDefine(d, kMisspelledWordKey, params.misspelled_word);
  const engine::ContextMenuRect& r = params.selection_rect;
  ScriptDictionaryDefine(d, kSelectionRectKey, Rect{r.x, r.y, r.width, r.height});
  std::vector<std::string_view> suggestions(params.dictionary_suggestions.begin(), params.dictionary_suggestions.end());
  ScriptDictionaryDefine(d, kDictionarySuggestionsKey, StringViewListToScriptArray(isolate, suggestions));
  ScriptDictionaryDefine(d, kSpellcheckEnabledKey, params.spellcheck_enabled);
  ScriptDictionaryDefine(d, kFrameCharsetKey, params.frame_charset);
  ScriptDictionaryDefine(d, kReferrerPolicyMenuKey, ReferrerPolicyToScript(isolate, params.referrer_policy));
  ScriptDictionaryDefine(d, kFormControlTypeKey, ControlTypeToScript(isolate, params.form_control_type));
  ScriptDictionaryDefine(d, kInputFieldTypeKey, std::string(InputFieldKindText(params.form_control_type)));
  ScriptDictionaryDefine(d, kMenuSourceTypeKey, MenuSourceTypeToScript(isolate, params.source_type));
  return d.object();
}

std::string_view PermissionTypeText(int32_t type) {
  for (const auto& later : kLaterPermissionNames)
    if (later.type == type) return later.name;
  if (type < 1 || type > static_cast<int32_t>(std::size(kPermissionNames))) return kDefaultPermissionName;
  return kPermissionNames[type - 1];
}

v8::Local<v8::Value> PermissionTypeToScript(v8::Isolate* isolate, int32_t type) {
  return StringToScript(isolate, PermissionTypeText(type));
}

bool ScriptToPermissionStatus(v8::Isolate* isolate, v8::Local<v8::Value> value, int32_t* out) {
  bool granted = false;
  if (value.IsEmpty() || !ConvertFromScript(isolate, value, &granted)) return false;
  *out = granted ? 0 : 1;
  return true;
}

v8::Local<v8::Object> FramePermissionDetailsToScript(v8::Isolate* isolate, const engine::MediaRequestRecord& request) {
  ScriptDictionary d = ScriptDictionary::CreateEmpty(isolate);
  engine::FrameHost* frame =
      engine::FrameHost::FromId(request.render_process_id, static_cast<uint32_t>(request.render_frame_id));
  CHECK(d.SetValue("frame", FrameHostToScript(isolate, frame))) << "cannot define the requesting frame";
  ScriptDictionaryDefine(d, "securityOrigin", request.security_origin.spec());
  ScriptDictionaryDefine(d, "isMainFrame", request.is_main_frame);
  ScriptDictionaryDefine(d, "requestedVideo", request.video_type != 0);
  ScriptDictionaryDefine(d, "requestedAudio", request.audio_type != 0);
  return d.object();
}

}  // namespace runtime
