// What a frame reports when a context menu opens, where the menu came from, and the records of
// permission requests that the session's handlers receive.
#ifndef BRONTILE_ENGINE_COMMON_CONTEXT_MENU_PARAMS_H_
#define BRONTILE_ENGINE_COMMON_CONTEXT_MENU_PARAMS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/common/page_url.h"

namespace engine {

class FrameHost;

// What opened a menu.
enum MenuSourceType : int32_t {
  kMenuSourceNone = 0,
  kMenuSourceMouse = 1,
  kMenuSourceKeyboard = 2,
  kMenuSourceTouch = 3,
  kMenuSourceTouchEditMenu = 4,
  kMenuSourceLongPress = 5,
  kMenuSourceLongTap = 6,
  kMenuSourceTouchHandle = 7,
  kMenuSourceStylus = 8,
  kMenuSourceAdjustSelection = 9,
  kMenuSourceAdjustSelectionReset = 10,
};

// What the menu was opened on.
enum ContextMenuMediaType : int32_t {
  kMediaTypeNone = 0,
  kMediaTypeImage = 1,
  kMediaTypeVideo = 2,
  kMediaTypeAudio = 3,
  kMediaTypeCanvas = 4,
  kMediaTypeFile = 5,
  kMediaTypePlugin = 6,
};

// State of the media element under the menu.
enum ContextMenuMediaFlags : int32_t {
  kMediaInError = 1 << 0,
  kMediaPaused = 1 << 1,
  kMediaMuted = 1 << 2,
  kMediaLoop = 1 << 3,
  kMediaCanSave = 1 << 4,
  kMediaHasAudio = 1 << 5,
  kMediaCanToggleControls = 1 << 6,
  kMediaControls = 1 << 7,
  kMediaCanPrint = 1 << 8,
  kMediaCanRotate = 1 << 9,
  kMediaCanPictureInPicture = 1 << 10,
  kMediaPictureInPicture = 1 << 11,
  kMediaCanLoop = 1 << 12,
};

// What the focused editable element allows.
enum ContextMenuEditFlags : int32_t {
  kCanUndo = 1 << 0,
  kCanRedo = 1 << 1,
  kCanCut = 1 << 2,
  kCanCopy = 1 << 3,
  kCanPaste = 1 << 4,
  kCanDelete = 1 << 5,
  kCanSelectAll = 1 << 6,
  kCanTranslate = 1 << 7,
  kCanEditRichly = 1 << 8,
};

// The kind of form control under the menu, 0 to 31.
enum FormControlType : int32_t {
  kButtonButton = 0,
  kButtonSubmit,
  kButtonReset,
  kButtonSelectList,
  kFieldset,
  kInputButton,
  kInputCheckbox,
  kInputColor,
  kInputDate,
  kInputDatetimeLocal,
  kInputEmail,
  kInputFile,
  kInputHidden,
  kInputImage,
  kInputMonth,
  kInputNumber,
  kInputPassword,
  kInputRadio,
  kInputRange,
  kInputReset,
  kInputSearch,
  kInputSubmit,
  kInputTelephone,
  kTextArea,
  kInputText,
  kInputTime,
  kInputUrl,
  kInputWeek,
  kOutput,
  kSelectOne,
  kSelectMultiple,
  kSelectList,
  kFormControlTypeLast = kSelectList,
};

struct ContextMenuRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

struct ContextMenuParams {
  int32_t media_type = kMediaTypeNone;
  int32_t x = 0;
  int32_t y = 0;
  PageUrl link_url;
  std::u16string link_text;
  PageUrl page_url;
  PageUrl frame_url;
  PageUrl src_url;
  bool has_image_contents = false;
  bool is_editable = false;
  bool spellcheck_enabled = false;
  std::u16string selection_text;
  std::u16string title_text;
  std::u16string alt_text;
  std::u16string suggested_filename;
  std::u16string misspelled_word;
  int32_t media_flags = 0;
  int32_t edit_flags = 0;
  std::string frame_charset;
  std::vector<std::string> dictionary_suggestions;
  int32_t referrer_policy = 0;
  int32_t source_type = kMenuSourceNone;
  ContextMenuRect selection_rect;
  std::optional<int32_t> form_control_type;
  FrameHost* frame = nullptr;
};

// Permissions a page can ask for, 1 to 41.
enum PermissionType : int32_t {
  kPermissionFirst = 1,
  kPermissionLast = 41,
};

// A request for camera or microphone access.
struct MediaRequestRecord {
  int32_t render_process_id = 0;
  int32_t render_frame_id = 0;
  PageUrl security_origin;
  bool is_main_frame = false;
  int32_t request_type = 0;
  std::string requested_audio_device_id;
  std::string requested_video_device_id;
  int32_t audio_type = 0;
  int32_t video_type = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_CONTEXT_MENU_PARAMS_H_
