#include "platform/x11/x_keyboard.h"

// The keyboard extension's header names a member `explicit`, a C++ keyword.
#define explicit explicit_components
#include <xcb/xkb.h>
#undef explicit
#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "base/native_library.h"
#include "base/strings/utf.h"
#include "platform/x11/x_connection.h"

namespace platform::x11 {

#define BRONTILE_XKB_FUNCTIONS(X)                                                       \
  X(xkb_context_new) X(xkb_context_unref) X(xkb_keymap_unref) X(xkb_state_new)          \
  X(xkb_state_unref) X(xkb_state_update_mask) X(xkb_state_key_get_one_sym)              \
  X(xkb_state_key_get_utf32) X(xkb_state_key_get_layout) X(xkb_keymap_mod_get_index)    \
  X(xkb_keymap_key_get_syms_by_level) X(xkb_keymap_min_keycode) X(xkb_keymap_max_keycode) \
  X(xkb_keymap_num_layouts_for_key) X(xkb_keymap_num_levels_for_key)                    \
  X(xkb_keymap_key_get_mods_for_level) X(xkb_keymap_key_get_name) X(xkb_keysym_to_utf32)
#define BRONTILE_XKB_X11_FUNCTIONS(X)                                                   \
  X(xkb_x11_setup_xkb_extension) X(xkb_x11_get_core_keyboard_device_id)                 \
  X(xkb_x11_keymap_new_from_device)

#define BRONTILE_XKB_SLOT(name) decltype(&::name) name;
struct XkbFunctions {
  BRONTILE_XKB_FUNCTIONS(BRONTILE_XKB_SLOT)
  BRONTILE_XKB_X11_FUNCTIONS(BRONTILE_XKB_SLOT)
};
#undef BRONTILE_XKB_SLOT

namespace {

// The keyboard extension's requests (libxcb-xkb): which of its notifications the connection hears.
struct XcbXkbFunctions {
  decltype(&::xcb_xkb_select_events_aux) xcb_xkb_select_events_aux;
  decltype(&::xcb_xkb_per_client_flags) xcb_xkb_per_client_flags;
};

const XcbXkbFunctions* LoadXcbXkb() {
  static const XcbXkbFunctions* const functions = base::LoadNativeLibraryTable<XcbXkbFunctions>(
      "libxcb-xkb.so.1", "No keyboard map changes", [](XcbXkbFunctions& f, auto bind) {
        bind(f.xcb_xkb_select_events_aux, "xcb_xkb_select_events_aux");
        bind(f.xcb_xkb_per_client_flags, "xcb_xkb_per_client_flags");
      });
  return functions;
}

// The compose functions of libxkbcommon: without them dead keys type nothing (warned once).
struct XkbComposeFunctions {
  decltype(&::xkb_compose_table_new_from_locale) xkb_compose_table_new_from_locale;
  decltype(&::xkb_compose_table_unref) xkb_compose_table_unref;
  decltype(&::xkb_compose_state_new) xkb_compose_state_new;
  decltype(&::xkb_compose_state_unref) xkb_compose_state_unref;
  decltype(&::xkb_compose_state_feed) xkb_compose_state_feed;
  decltype(&::xkb_compose_state_reset) xkb_compose_state_reset;
  decltype(&::xkb_compose_state_get_status) xkb_compose_state_get_status;
  decltype(&::xkb_compose_state_get_utf8) xkb_compose_state_get_utf8;
};

const XkbComposeFunctions* LoadXkbCompose() {
  static const XkbComposeFunctions* const functions = base::LoadNativeLibraryTable<XkbComposeFunctions>(
      "libxkbcommon.so.0", "No dead keys", [](XkbComposeFunctions& f, auto bind) {
        bind(f.xkb_compose_table_new_from_locale, "xkb_compose_table_new_from_locale");
        bind(f.xkb_compose_table_unref, "xkb_compose_table_unref");
        bind(f.xkb_compose_state_new, "xkb_compose_state_new");
        bind(f.xkb_compose_state_unref, "xkb_compose_state_unref");
        bind(f.xkb_compose_state_feed, "xkb_compose_state_feed");
        bind(f.xkb_compose_state_reset, "xkb_compose_state_reset");
        bind(f.xkb_compose_state_get_status, "xkb_compose_state_get_status");
        bind(f.xkb_compose_state_get_utf8, "xkb_compose_state_get_utf8");
      });
  return functions;
}

// The locale whose compose sequences the keys follow: the process's character type, as the C
// library takes it from the environment; the C locale's (and a POSIX one's) are those of UTF-8.
std::string ComposeLocale() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    const std::string_view locale(value);
    if (locale == "C" || locale == "POSIX") break;
    return std::string(locale);
  }
  return "C.UTF-8";
}

// The first character of UTF-8 text (0 for none or text that is not UTF-8), and the bytes it takes.
char32_t FirstCharacter(std::string_view text, size_t* taken = nullptr) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (!length || text.size() < length) return 0;
  if (taken) *taken = length;
  char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) return 0;
    c = (c << 6) | (next & 0x3F);
  }
  return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF) ? c : 0;
}

// The mark a key shows while a compose sequence waits for more: a dead key's accent as a character
// of its own (the spacing one where there is one, else the combining one after a no-break space),
// a middle dot for the compose key; 0 for another keysym.
char32_t ComposingMarkOf(uint32_t keysym) {
  switch (keysym) {
    case XKB_KEY_Multi_key: return U'\u00B7';
    case XKB_KEY_dead_grave: return U'`';
    case XKB_KEY_dead_acute: return U'\u00B4';
    case XKB_KEY_dead_circumflex: return U'^';
    case XKB_KEY_dead_tilde: return U'~';
    case XKB_KEY_dead_macron: return U'\u00AF';
    case XKB_KEY_dead_breve: return U'\u02D8';
    case XKB_KEY_dead_abovedot: return U'\u02D9';
    case XKB_KEY_dead_diaeresis: return U'\u00A8';
    case XKB_KEY_dead_abovering: return U'\u02DA';
    case XKB_KEY_dead_doubleacute: return U'\u02DD';
    case XKB_KEY_dead_caron: return U'\u02C7';
    case XKB_KEY_dead_cedilla: return U'\u00B8';
    case XKB_KEY_dead_ogonek: return U'\u02DB';
    case XKB_KEY_dead_iota: return U'\u037A';
    case XKB_KEY_dead_voiced_sound: return U'\u309B';
    case XKB_KEY_dead_semivoiced_sound: return U'\u309C';
    case XKB_KEY_dead_belowdot: return U'\u0323';
    case XKB_KEY_dead_hook: return U'\u0309';
    case XKB_KEY_dead_horn: return U'\u031B';
    case XKB_KEY_dead_stroke: return U'/';
    case XKB_KEY_dead_abovecomma: return U'\u0313';
    case XKB_KEY_dead_abovereversedcomma: return U'\u0314';
    case XKB_KEY_dead_doublegrave: return U'\u030F';
    case XKB_KEY_dead_belowring: return U'\u02F3';
    case XKB_KEY_dead_belowmacron: return U'\u02CD';
    case XKB_KEY_dead_belowcircumflex: return U'\u032D';
    case XKB_KEY_dead_belowtilde: return U'\u02F7';
    case XKB_KEY_dead_belowbreve: return U'\u032E';
    case XKB_KEY_dead_belowdiaeresis: return U'\u0324';
    case XKB_KEY_dead_invertedbreve: return U'\u0311';
    case XKB_KEY_dead_belowcomma: return U',';
    case XKB_KEY_dead_currency: return U'\u00A4';
    case XKB_KEY_dead_lowline: return U'_';
    case XKB_KEY_dead_aboveverticalline: return U'\u02C8';
    case XKB_KEY_dead_belowverticalline: return U'\u02CC';
    case XKB_KEY_dead_longsolidusoverlay: return U'\u0338';
    default: return 0;
  }
}

const XkbFunctions* LoadXkb() {
  static const XkbFunctions* const functions = [] () -> const XkbFunctions* {
    struct Core {
#define BRONTILE_SLOT(name) decltype(&::name) name;
      BRONTILE_XKB_FUNCTIONS(BRONTILE_SLOT)
    };
    struct X11 {
      BRONTILE_XKB_X11_FUNCTIONS(BRONTILE_SLOT)
#undef BRONTILE_SLOT
    };
    const Core* core = base::LoadNativeLibraryTable<Core>("libxkbcommon.so.0", "No keyboard map", [](Core& f, auto bind) {
#define BRONTILE_BIND(name) bind(f.name, #name);
      BRONTILE_XKB_FUNCTIONS(BRONTILE_BIND)
    });
    if (!core) return nullptr;
    const X11* x11 = base::LoadNativeLibraryTable<X11>("libxkbcommon-x11.so.0", "No keyboard map", [](X11& f, auto bind) {
      BRONTILE_XKB_X11_FUNCTIONS(BRONTILE_BIND)
#undef BRONTILE_BIND
    });
    if (!x11) {
      delete core;
      return nullptr;
    }
    auto* all = new XkbFunctions{};
#define BRONTILE_COPY_CORE(name) all->name = core->name;
#define BRONTILE_COPY_X11(name) all->name = x11->name;
    BRONTILE_XKB_FUNCTIONS(BRONTILE_COPY_CORE)
    BRONTILE_XKB_X11_FUNCTIONS(BRONTILE_COPY_X11)
#undef BRONTILE_COPY_CORE
#undef BRONTILE_COPY_X11
    // The two tables were only the way in; the merged one is what stays.
    delete core;
    delete x11;
    return all;
  }();
  return functions;
}

// The real modifiers in their X order.
constexpr const char* kRealModifierNames[8] = {"Shift", "Lock", "Control", "Mod1", "Mod2", "Mod3", "Mod4", "Mod5"};

// The modifier bit a modifier key adds while it is down.
int32_t ModifierOfKeysym(uint32_t keysym) {
  switch (keysym) {
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R:
      return kXKeyShift;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R:
      return kXKeyControl;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R:
      return kXKeyAlt;
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R:
      return kXKeySuper;
    case XKB_KEY_ISO_Level3_Shift:
      return kXKeyAltGr;
    default:
      return 0;
  }
}

}  // namespace

uint8_t VirtualKeyOfKeysym(uint32_t keysym) {
  if (keysym >= XKB_KEY_a && keysym <= XKB_KEY_z) return static_cast<uint8_t>('A' + (keysym - XKB_KEY_a));
  if (keysym >= XKB_KEY_A && keysym <= XKB_KEY_Z) return static_cast<uint8_t>('A' + (keysym - XKB_KEY_A));
  if (keysym >= XKB_KEY_0 && keysym <= XKB_KEY_9) return static_cast<uint8_t>('0' + (keysym - XKB_KEY_0));
  if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F24) return static_cast<uint8_t>(0x70 + (keysym - XKB_KEY_F1));
  if (keysym >= XKB_KEY_KP_0 && keysym <= XKB_KEY_KP_9) return static_cast<uint8_t>(0x60 + (keysym - XKB_KEY_KP_0));
  switch (keysym) {
    case XKB_KEY_BackSpace: return 0x08;
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab: return 0x09;
    case XKB_KEY_Clear:
    case XKB_KEY_KP_Begin: return 0x0C;
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter: return 0x0D;
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R: return 0x10;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R: return 0x11;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R: return 0x12;
    case XKB_KEY_ISO_Level3_Shift: return 0xA5;
    case XKB_KEY_Pause: return 0x13;
    case XKB_KEY_Caps_Lock: return 0x14;
    case XKB_KEY_Escape: return 0x1B;
    case XKB_KEY_space:
    case XKB_KEY_KP_Space: return 0x20;
    case XKB_KEY_Prior:
    case XKB_KEY_KP_Prior: return 0x21;
    case XKB_KEY_Next:
    case XKB_KEY_KP_Next: return 0x22;
    case XKB_KEY_End:
    case XKB_KEY_KP_End: return 0x23;
    case XKB_KEY_Home:
    case XKB_KEY_KP_Home: return 0x24;
    case XKB_KEY_Left:
    case XKB_KEY_KP_Left: return 0x25;
    case XKB_KEY_Up:
    case XKB_KEY_KP_Up: return 0x26;
    case XKB_KEY_Right:
    case XKB_KEY_KP_Right: return 0x27;
    case XKB_KEY_Down:
    case XKB_KEY_KP_Down: return 0x28;
    case XKB_KEY_Print: return 0x2C;
    case XKB_KEY_Insert:
    case XKB_KEY_KP_Insert: return 0x2D;
    case XKB_KEY_Delete:
    case XKB_KEY_KP_Delete: return 0x2E;
    case XKB_KEY_Help: return 0x2F;
    case XKB_KEY_Super_L: return 0x5B;
    case XKB_KEY_Super_R: return 0x5C;
    case XKB_KEY_Menu: return 0x5D;
    case XKB_KEY_KP_Multiply: return 0x6A;
    case XKB_KEY_KP_Add: return 0x6B;
    case XKB_KEY_KP_Separator: return 0x6C;
    case XKB_KEY_KP_Subtract: return 0x6D;
    case XKB_KEY_KP_Decimal: return 0x6E;
    case XKB_KEY_KP_Divide: return 0x6F;
    case XKB_KEY_Num_Lock: return 0x90;
    case XKB_KEY_Scroll_Lock: return 0x91;
    case XKB_KEY_semicolon:
    case XKB_KEY_colon: return 0xBA;
    case XKB_KEY_equal:
    case XKB_KEY_plus: return 0xBB;
    case XKB_KEY_comma:
    case XKB_KEY_less: return 0xBC;
    case XKB_KEY_minus:
    case XKB_KEY_underscore: return 0xBD;
    case XKB_KEY_period:
    case XKB_KEY_greater: return 0xBE;
    case XKB_KEY_slash:
    case XKB_KEY_question: return 0xBF;
    case XKB_KEY_grave:
    case XKB_KEY_asciitilde: return 0xC0;
    case XKB_KEY_bracketleft:
    case XKB_KEY_braceleft: return 0xDB;
    case XKB_KEY_backslash:
    case XKB_KEY_bar: return 0xDC;
    case XKB_KEY_bracketright:
    case XKB_KEY_braceright: return 0xDD;
    case XKB_KEY_apostrophe:
    case XKB_KEY_quotedbl: return 0xDE;
    default: return 0;
  }
}

uint8_t VirtualKeyOfKeyName(std::string_view name) {
  // The rows of the typing area by their XKB names, left to right as on a US keyboard.
  struct Row {
    std::string_view prefix;
    std::string_view keys;
  };
  static constexpr Row kRows[] = {
      {"AE", "1234567890\xBD\xBB"},
      {"AD", "QWERTYUIOP\xDB\xDD"},
      {"AC", "ASDFGHJKL\xBA\xDE\xDC"},
      {"AB", "ZXCVBNM\xBC\xBE\xBF"},
  };
  if (name == "TLDE") return 0xC0;
  if (name == "BKSL") return 0xDC;
  if (name == "LSGT") return 0xE2;
  if (name == "SPCE") return 0x20;
  if (name.size() != 4 || name[2] < '0' || name[2] > '9' || name[3] < '0' || name[3] > '9') return 0;
  const size_t index = static_cast<size_t>((name[2] - '0') * 10 + (name[3] - '0'));
  for (const Row& row : kRows) {
    if (name.substr(0, 2) != row.prefix) continue;
    return index >= 1 && index <= row.keys.size() ? static_cast<uint8_t>(row.keys[index - 1]) : 0;
  }
  return 0;
}

XKeyLocation LocationOfKeysym(uint32_t keysym) {
  if (keysym >= XKB_KEY_KP_Space && keysym <= XKB_KEY_KP_9) return XKeyLocation::kKeypad;
  switch (keysym) {
    case XKB_KEY_Shift_L:
    case XKB_KEY_Control_L:
    case XKB_KEY_Alt_L:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Super_L:
      return XKeyLocation::kLeft;
    case XKB_KEY_Shift_R:
    case XKB_KEY_Control_R:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_R:
    case XKB_KEY_Super_R:
      return XKeyLocation::kRight;
    default:
      return XKeyLocation::kStandard;
  }
}

XKeyboard* XKeyboard::ForConnection(XConnection* connection) {
  if (!connection || connection->lost()) return nullptr;
  if (connection->keyboard_tried()) return connection->keyboard_slot().get();
  connection->keyboard_tried() = true;
  const XkbFunctions* xkb = LoadXkb();
  if (!xkb) return nullptr;
  uint16_t major = 0, minor = 0;
  uint8_t base_event = 0, base_error = 0;
  if (!xkb->xkb_x11_setup_xkb_extension(connection->connection(), XKB_X11_MIN_MAJOR_XKB_VERSION,
                                        XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major,
                                        &minor, &base_event, &base_error)) {
    LOG(WARNING) << "the X server has no keyboard extension; keys of the display are not read";
    return nullptr;
  }
  const int32_t device = xkb->xkb_x11_get_core_keyboard_device_id(connection->connection());
  connection->ScheduleDrain();
  if (device < 0) {
    LOG(WARNING) << "the X server has no core keyboard; keys of the display are not read";
    return nullptr;
  }
  std::unique_ptr<XKeyboard> keyboard(new XKeyboard(xkb, connection, device, base_event));
  if (!keyboard->context_ || !keyboard->ReadMap()) {
    LOG(WARNING) << "the X server's keyboard map cannot be read; keys of the display are not read";
    return nullptr;
  }
  connection->keyboard_slot() = std::move(keyboard);
  return connection->keyboard_slot().get();
}

XKeyboard::XKeyboard(const XkbFunctions* xkb, XConnection* connection, int32_t device, uint8_t xkb_event)
    : xkb_(xkb), connection_(connection), device_(device) {
  context_ = xkb_->xkb_context_new(
      static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES));
  // Dead keys and compose sequences: the locale's table (the UTF-8 one where the locale has none).
  if (const XkbComposeFunctions* compose = context_ ? LoadXkbCompose() : nullptr) {
    const std::string locale = ComposeLocale();
    compose_table_ = compose->xkb_compose_table_new_from_locale(context_, locale.c_str(), XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (!compose_table_ && locale != "C.UTF-8")
      compose_table_ = compose->xkb_compose_table_new_from_locale(context_, "C.UTF-8", XKB_COMPOSE_COMPILE_NO_FLAGS);
    if (compose_table_) compose_state_ = compose->xkb_compose_state_new(compose_table_, XKB_COMPOSE_STATE_NO_FLAGS);
    if (!compose_state_) LOG(WARNING) << "no compose sequences for the locale " << locale << "; dead keys type nothing";
  }
  // Another client changed the map: it is read again before the next key.
  mapping_handler_ = connection_->AddEventHandler(0, XCB_MAPPING_NOTIFY, [this](const xcb_generic_event_t& event) {
    const auto& mapping = reinterpret_cast<const xcb_mapping_notify_event_t&>(event);
    if (mapping.request == XCB_MAPPING_KEYBOARD || mapping.request == XCB_MAPPING_MODIFIER) ReadMap();
  });
  // A client of the keyboard extension hears of changes through the extension's notifications
  // only: a new keyboard (another layout, as setxkbmap makes), a changed map (a key bound on the
  // fly, as tools that type any character do) and the state's group (a layout switch).
  const XcbXkbFunctions* xcb_xkb = LoadXcbXkb();
  if (!xcb_xkb) return;
  constexpr uint16_t kEvents = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY |
                               XCB_XKB_EVENT_TYPE_STATE_NOTIFY;
  constexpr uint16_t kMapParts = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                                 XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                                 XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                                 XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
  constexpr uint16_t kStateParts = XCB_XKB_STATE_PART_GROUP_BASE | XCB_XKB_STATE_PART_GROUP_LATCH |
                                   XCB_XKB_STATE_PART_GROUP_LOCK | XCB_XKB_STATE_PART_GROUP_STATE;
  xcb_xkb_select_events_details_t details = {};
  details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
  details.affectState = kStateParts;
  details.stateDetails = kStateParts;
  xcb_xkb->xcb_xkb_select_events_aux(connection_->connection(), static_cast<xcb_xkb_device_spec_t>(device_), kEvents,
                                     0, 0, kMapParts, kMapParts, &details);
  // A key held down repeats as presses alone, without a release before each: the page sees one
  // key down after another (repeats) and one key up at the end, as on any desktop.
  const xcb_xkb_per_client_flags_cookie_t flags = xcb_xkb->xcb_xkb_per_client_flags(
      connection_->connection(), static_cast<xcb_xkb_device_spec_t>(device_),
      XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
  connection_->xcb().xcb_discard_reply(connection_->connection(), flags.sequence);
  connection_->ScheduleDrain();
  xkb_handler_ = connection_->AddEventHandler(0, xkb_event, [this](const xcb_generic_event_t& event) {
    // Every notification of the extension has its kind in the second byte, the device in the ninth.
    const auto& any = reinterpret_cast<const xcb_xkb_state_notify_event_t&>(event);
    if (any.deviceID != device_) return;
    switch (any.xkbType) {
      case XCB_XKB_NEW_KEYBOARD_NOTIFY:
      case XCB_XKB_MAP_NOTIFY:
        ReadMap();
        break;
      case XCB_XKB_STATE_NOTIFY:
        group_ = any.group;
        break;
      default:
        break;
    }
  });
}

XKeyboard::~XKeyboard() {
  connection_->RemoveEventHandler(mapping_handler_);
  connection_->RemoveEventHandler(xkb_handler_);
  if (const XkbComposeFunctions* compose = LoadXkbCompose()) {
    if (compose_state_) compose->xkb_compose_state_unref(compose_state_);
    if (compose_table_) compose->xkb_compose_table_unref(compose_table_);
  }
  if (state_) xkb_->xkb_state_unref(state_);
  if (keymap_) xkb_->xkb_keymap_unref(keymap_);
  if (context_) xkb_->xkb_context_unref(context_);
}

bool XKeyboard::ReadMap() {
  if (connection_->lost()) return false;
  xkb_keymap* keymap =
      xkb_->xkb_x11_keymap_new_from_device(context_, connection_->connection(), device_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  // xkbcommon read its replies itself.
  connection_->ScheduleDrain();
  if (!keymap) return false;
  xkb_state* state = xkb_->xkb_state_new(keymap);
  if (!state) {
    xkb_->xkb_keymap_unref(keymap);
    return false;
  }
  if (state_) xkb_->xkb_state_unref(state_);
  if (keymap_) xkb_->xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  state_ = state;
  for (int i = 0; i < 8; ++i) {
    const xkb_mod_index_t index = xkb_->xkb_keymap_mod_get_index(keymap_, kRealModifierNames[i]);
    real_modifier_masks_[i] = index == XKB_MOD_INVALID || index >= 32 ? 0 : (1u << index);
  }
  ++map_reads_;
  return true;
}

std::optional<XKeyInfo> XKeyboard::Translate(const xcb_generic_event_t& event) {
  const uint8_t type = event.response_type & 0x7F;
  if ((type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) || !state_) return std::nullopt;
  const auto& key = reinterpret_cast<const xcb_key_press_event_t&>(event);
  // The core event's state: the real modifiers and, with the keyboard extension, the group in bits 13-14.
  xkb_mod_mask_t depressed = 0, locked = 0;
  for (int i = 0; i < 8; ++i) {
    if (!(key.state & (1u << i))) continue;
    // Caps Lock and Num Lock are locks.
    if (i == 1 || i == 4) locked |= real_modifier_masks_[i];
    else depressed |= real_modifier_masks_[i];
  }
  const xkb_layout_index_t group = (key.state >> 13) & 3;
  xkb_->xkb_state_update_mask(state_, depressed, 0, locked, 0, 0, group);
  XKeyInfo info;
  info.press = type == XCB_KEY_PRESS;
  info.x_keycode = key.detail;
  info.keysym = xkb_->xkb_state_key_get_one_sym(state_, key.detail);
  // A key the map has nothing for may be one another client just bound (a tool that types a
  // character the layout lacks): the map is read again, once.
  if (info.keysym == XKB_KEY_NoSymbol && ReadMap()) {
    xkb_->xkb_state_update_mask(state_, depressed, 0, locked, 0, 0, group);
    info.keysym = xkb_->xkb_state_key_get_one_sym(state_, key.detail);
  }
  if (info.keysym == XKB_KEY_NoSymbol) return std::nullopt;
  const xkb_layout_index_t layout = xkb_->xkb_state_key_get_layout(state_, key.detail);
  const xkb_keysym_t* syms = nullptr;
  if (layout != XKB_LAYOUT_INVALID &&
      xkb_->xkb_keymap_key_get_syms_by_level(keymap_, key.detail, layout, 0, &syms) > 0)
    info.base_keysym = syms[0];
  else
    info.base_keysym = info.keysym;
  if (key.state & XCB_MOD_MASK_SHIFT) info.modifiers |= kXKeyShift;
  if (key.state & XCB_MOD_MASK_CONTROL) info.modifiers |= kXKeyControl;
  if (key.state & XCB_MOD_MASK_1) info.modifiers |= kXKeyAlt;
  if (key.state & XCB_MOD_MASK_4) info.modifiers |= kXKeySuper;
  if (key.state & XCB_MOD_MASK_5) info.modifiers |= kXKeyAltGr;
  if (key.state & XCB_MOD_MASK_LOCK) info.modifiers |= kXKeyCapsLock;
  if (key.state & XCB_MOD_MASK_2) info.modifiers |= kXKeyNumLock;
  // A modifier key's own bit is on while it is down (the core state is the one before the event).
  const int32_t own = ModifierOfKeysym(info.keysym);
  if (info.press) info.modifiers |= own;
  else info.modifiers &= ~own;
  const uint32_t character = xkb_->xkb_state_key_get_utf32(state_, key.detail);
  // Control characters type nothing.
  if (character >= 0x20 && character != 0x7F && character <= 0x10FFFF) info.character = character;
  // The character the keysym names, which Control (turning it into a control character) leaves.
  const uint32_t named = xkb_->xkb_keysym_to_utf32(info.keysym);
  if (named >= 0x20 && named != 0x7F && named <= 0x10FFFF && !(named >= 0xD800 && named <= 0xDFFF))
    info.key_character = named;
  if (const char* name = xkb_->xkb_keymap_key_get_name(keymap_, key.detail))
    info.place_key_code = VirtualKeyOfKeyName(name);
  info.key_code = VirtualKeyOfKeysym(info.base_keysym);
  if (!info.key_code) info.key_code = VirtualKeyOfKeysym(info.keysym);
  if (!info.key_code) info.key_code = info.place_key_code;
  info.location = LocationOfKeysym(info.keysym);
  if (info.press) info.repeat = !down_.insert(key.detail).second;
  else down_.erase(key.detail);
  if (info.press) {
    Compose(&info);
    if (info.dead) dead_down_.insert(key.detail);
    else dead_down_.erase(key.detail);
  } else {
    info.dead = dead_down_.erase(key.detail) > 0;
  }
  return info;
}

void XKeyboard::Compose(XKeyInfo* info) {
  const XkbComposeFunctions* compose = compose_state_ ? LoadXkbCompose() : nullptr;
  if (!compose) return;
  // Keys held with Control, Alt or Super are commands, not text: one pressed while a sequence
  // waits ends it, typing nothing of it (the modifier keys themselves leave it waiting).
  if (info->modifiers & (kXKeyControl | kXKeyAlt | kXKeySuper)) {
    if (!composing_text_.empty() && !ModifierOfKeysym(info->keysym)) {
      compose->xkb_compose_state_reset(compose_state_);
      composing_text_.clear();
      info->composing = true;
    }
    return;
  }
  if (compose->xkb_compose_state_feed(compose_state_, info->keysym) != XKB_COMPOSE_FEED_ACCEPTED) return;
  info->composing = true;
  switch (compose->xkb_compose_state_get_status(compose_state_)) {
    case XKB_COMPOSE_COMPOSING: {
      // The sequence shows what was typed of it so far.
      const char32_t mark = ComposingMarkOf(info->keysym);
      if (mark || info->character) base::AppendUtf8(mark ? mark : info->character, &composing_text_);
      if (composing_text_.empty()) composing_text_ = "\u00B7";
      info->dead = true;
      info->character = 0;
      info->composing_text = composing_text_;
      return;
    }
    case XKB_COMPOSE_COMPOSED: {
      composing_text_.clear();
      char text[256] = {};
      const int length = compose->xkb_compose_state_get_utf8(compose_state_, text, sizeof(text));
      // A sequence may make several characters (a letter and a combining accent): the key types
      // them all, control characters left out.
      std::string_view rest(text, static_cast<size_t>(std::clamp(length, 0, int(sizeof(text)) - 1)));
      std::string typed;
      size_t count = 0;
      info->character = 0;
      while (!rest.empty()) {
        size_t taken = 0;
        const char32_t c = FirstCharacter(rest, &taken);
        if (!c) break;
        rest.remove_prefix(taken);
        if (c < 0x20 || c == 0x7F) continue;
        if (!count++) info->character = c;
        typed.append(rest.data() - taken, taken);
      }
      if (count > 1) info->text = std::move(typed);
      compose->xkb_compose_state_reset(compose_state_);
      return;
    }
    case XKB_COMPOSE_CANCELLED:
      // A sequence that leads nowhere types nothing, the key that ended it included.
      info->character = 0;
      composing_text_.clear();
      compose->xkb_compose_state_reset(compose_state_);
      return;
    case XKB_COMPOSE_NOTHING:
      // A key that begins no sequence (none waited for it).
      info->composing = !composing_text_.empty();
      composing_text_.clear();
      return;
  }
}

uint8_t XKeyboard::KeycodeOf(uint32_t keysym, uint16_t* x_modifiers) {
  if (!keymap_) return 0;
  const xkb_keycode_t first = xkb_->xkb_keymap_min_keycode(keymap_), last = xkb_->xkb_keymap_max_keycode(keymap_);
  for (xkb_keycode_t code = first; code <= last && code < 256; ++code) {
    const xkb_layout_index_t layouts = xkb_->xkb_keymap_num_layouts_for_key(keymap_, code);
    if (layouts == 0) continue;
    // The key's symbols in the layout in use (keys with fewer layouts wrap to their first).
    const xkb_layout_index_t layout = group_ < layouts ? group_ : 0;
    const xkb_level_index_t levels = xkb_->xkb_keymap_num_levels_for_key(keymap_, code, layout);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
      const xkb_keysym_t* syms = nullptr;
      const int count = xkb_->xkb_keymap_key_get_syms_by_level(keymap_, code, layout, level, &syms);
      for (int i = 0; i < count; ++i) {
        if (syms[i] != keysym) continue;
        if (x_modifiers) {
          *x_modifiers = 0;
          xkb_mod_mask_t masks[4] = {};
          if (xkb_->xkb_keymap_key_get_mods_for_level(keymap_, code, layout, level, masks, 4) > 0)
            for (int m = 0; m < 8; ++m)
              if (masks[0] & real_modifier_masks_[m]) *x_modifiers |= static_cast<uint16_t>(1u << m);
        }
        return static_cast<uint8_t>(code);
      }
    }
  }
  return 0;
}

}  // namespace platform::x11
