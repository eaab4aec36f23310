// An X input method server of a test's own (on libxcb-imdkit's server side, linked: a test program,
// not the product), named by its argument (XMODIFIERS=@im=<name> finds it). On the spot: lower-case
// letters compose (the composing text drawn with the caret at its end), Left moves the caret back
// in it, BackSpace takes the letter before the caret, space commits ("ni" as 你, "hao" as 好, other
// text as it is), Escape cancels. The composing text is cleared before the commit, as many servers
// do. Every other key, and every key while nothing is composed, goes back to the client. It prints
// "ready" once it serves, and "focus", "unfocus" and "spot <x> <y>" as its contexts hear them, a
// line each, on standard output.
#include <xcb-imdkit/encoding.h>
#include <xcb-imdkit/imdkit.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Letters and space have their ASCII codes as keysyms, which lets OnKey compare keysyms with
// characters.
constexpr uint32_t kLeft = 0xff51;
constexpr uint32_t kBackSpace = 0xff08;
constexpr uint32_t kEscape = 0xff1b;
constexpr uint32_t kSpace = 0x20;

// Lives in main for the whole run and reaches Callback as its user data.
struct Server {
  xcb_connection_t* connection = nullptr;
  xcb_im_t* im = nullptr;
  uint8_t min_keycode = 0;
  int per_keycode = 0;
  // A flat table: the keysyms of keycode k start at (k - min_keycode) * per_keycode.
  std::vector<xcb_keysym_t> keysyms;
  // Per context: the letters composed and the caret in them.
  struct Composing {
    std::string text;
    // A byte index from 0 to text.size(). The text holds only 'a' to 'z', so bytes and characters
    // count the same.
    uint32_t caret = 0;
  };
  // Keyed by the context's address, so entries must go when the context does; a later context at
  // the same address would otherwise inherit its text.
  std::map<xcb_im_input_context_t*, Composing> composing;
  // The spot last printed for each context, which keeps NoteSpot from repeating itself.
  std::map<xcb_im_input_context_t*, std::pair<int, int>> spots;
};

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Standard output into a pipe is buffered in blocks; without the flush a reader waiting for
  // "ready" would not see it.
  std::fflush(stdout);
}

xcb_keysym_t KeysymOf(const Server& server, const xcb_key_press_event_t& event) {
  // With min_keycode 8 and 7 keysyms per keycode, keycode 38 with Shift gives (38 - 8) * 7 + 1 =
  // 211. Only the first two columns are used, and Caps Lock has no effect.
  const int index = (event.detail - server.min_keycode) * server.per_keycode + ((event.state & XCB_MOD_MASK_SHIFT) ? 1 : 0);
  // Zero matches no key that OnKey looks for, so an unknown keycode is forwarded.
  if (index < 0 || static_cast<size_t>(index) >= server.keysyms.size()) return 0;
  return server.keysyms[static_cast<size_t>(index)];
}

// Draws `now` with the caret at `caret`, in place of the `before` characters drawn last.
void Draw(Server& server, xcb_im_input_context_t* ic, const std::string& now, uint32_t caret, uint32_t before) {
  size_t length = 0;
  char* compound = xcb_utf8_to_compound_text(now.data(), now.size(), &length);
  // One entry per character, which equals one per byte because the composed text is ASCII.
  std::vector<uint32_t> feedback(now.size(), XCB_XIM_UNDERLINE);
  xcb_im_preedit_draw_fr_t frame{};
  frame.caret = caret;
  frame.chg_first = 0;
  // The whole old text is replaced each time: going from "n" to "ni", chg_length is 1 and the new
  // string has 2 characters.
  frame.chg_length = before;
  // In the XIM protocol this bit says that the frame carries no string, which is how the composing
  // text is cleared.
  frame.status = now.empty() ? 1 : 0;
  frame.length_of_preedit_string = static_cast<uint16_t>(now.empty() ? 0 : length);
  frame.preedit_string = reinterpret_cast<uint8_t*>(now.empty() ? nullptr : compound);
  frame.feedback_array.size = static_cast<uint32_t>(feedback.size());
  frame.feedback_array.items = feedback.data();
  xcb_im_preedit_draw_callback(server.im, ic, &frame);
  // Freed only after the callback, since the frame points into it.
  free(compound);
}

void Commit(Server& server, xcb_im_input_context_t* ic, const std::string& utf8) {
  size_t length = 0;
  char* compound = xcb_utf8_to_compound_text(utf8.data(), utf8.size(), &length);
  // Text that cannot be converted is not committed.
  if (!compound) return;
  xcb_im_commit_string(server.im, ic, XCB_XIM_LOOKUP_CHARS, compound, static_cast<uint32_t>(length), 0);
  free(compound);
}

void NoteSpot(Server& server, xcb_im_input_context_t* ic) {
  // A client that never gave a spot location causes no output.
  if (!(xcb_im_input_context_get_preedit_attr_mask(ic) & XCB_XIM_XNSpotLocation_MASK)) return;
  const xcb_point_t spot = xcb_im_input_context_get_preedit_attr(ic)->spot_location;
  const std::pair<int, int> now(spot.x, spot.y);
  auto found = server.spots.find(ic);
  // Clients may send the same spot again with other values; only a change is printed, and the
  // first spot counts as one.
  if (found != server.spots.end() && found->second == now) return;
  server.spots[ic] = now;
  Say("spot " + std::to_string(spot.x) + " " + std::to_string(spot.y));
}

void OnKey(Server& server, xcb_im_input_context_t* ic, xcb_key_press_event_t* event) {
  // Creates an empty entry on the context's first key.
  Server::Composing& state = server.composing[ic];
  const bool press = (event->response_type & 0x7F) == XCB_KEY_PRESS;
  const xcb_keysym_t keysym = KeysymOf(server, *event);
  // Shift is left out on purpose of the test: it selects the second keysym column, so Shift with a
  // letter gives 'A' to 'Z' and falls outside the composing range.
  const bool plain = !(event->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4));
  // Releases go back even when the press was composed; only presses change the state.
  if (!press) {
    xcb_im_forward_event(server.im, ic, event);
    return;
  }
  // Taken before the text changes, because Draw must know how many characters the client shows
  // now.
  const uint32_t before = static_cast<uint32_t>(state.text.size());
  if (plain && keysym >= 'a' && keysym <= 'z') {
    // The client must hear the start before the first draw; the matching done call comes when the
    // text becomes empty again.
    if (state.text.empty()) xcb_im_preedit_start_callback(server.im, ic);
    // With "ho" and the caret at 1, 'a' gives "hao" and the caret at 2.
    state.text.insert(state.caret, 1, static_cast<char>(keysym));
    ++state.caret;
    Draw(server, ic, state.text, state.caret, before);
    return;
  }
  if (state.text.empty() || !plain) {
    xcb_im_forward_event(server.im, ic, event);
    return;
  }
  if (keysym == kLeft) {
    // At the start the caret stays, but the key is still consumed and not forwarded.
    if (state.caret > 0) --state.caret;
    Draw(server, ic, state.text, state.caret, before);
  } else if (keysym == kBackSpace) {
    // With "hao" and the caret at 2, the 'a' goes and "ho" remains with the caret at 1. At caret 0
    // nothing is erased.
    if (state.caret > 0) state.text.erase(--state.caret, 1);
    Draw(server, ic, state.text, state.caret, before);
    if (state.text.empty()) xcb_im_preedit_done_callback(server.im, ic);
  } else if (keysym == kSpace || keysym == kEscape) {
    // Copied first, since the reset on the next line empties the state.
    const std::string text = state.text;
    state = {};
    Draw(server, ic, "", 0, before);
    xcb_im_preedit_done_callback(server.im, ic);
    // Escape takes the same path up to here and just skips the commit.
    if (keysym == kSpace) Commit(server, ic, text == "ni" ? "\u4f60" : text == "hao" ? "\u597d" : text);
  } else {
    xcb_im_forward_event(server.im, ic, event);
  }
}

void Callback(xcb_im_t* im, xcb_im_client_t* client, xcb_im_input_context_t* ic,
              const xcb_im_packet_header_fr_t* header, void* frame, void* arg, void* user_data) {
  auto& server = *static_cast<Server*>(user_data);
  // Messages that belong to no context have no state to update here.
  if (!ic) return;
  switch (header->major_opcode) {
    // A client can give its spot when it creates the context or later, so both are looked at.
    case XCB_XIM_CREATE_IC:
    case XCB_XIM_SET_IC_VALUES:
      NoteSpot(server, ic);
      break;
    case XCB_XIM_SET_IC_FOCUS:
      Say("focus");
      break;
    case XCB_XIM_UNSET_IC_FOCUS:
      Say("unfocus");
      break;
    case XCB_XIM_DESTROY_IC:
      server.composing.erase(ic);
      server.spots.erase(ic);
      break;
    case XCB_XIM_FORWARD_EVENT:
      // For a forwarded event, arg is the key event itself.
      OnKey(server, ic, static_cast<xcb_key_press_event_t*>(arg));
      break;
    default:
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xim_test_server <name>\n");
    return 2;
  }
  Server server;
  int screen_number = 0;
  // A null name makes libxcb take the display from DISPLAY.
  server.connection = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(server.connection)) {
    std::fprintf(stderr, "xim_test_server: cannot reach the X display\n");
    return 1;
  }
  const xcb_setup_t* setup = xcb_get_setup(server.connection);
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
  xcb_screen_t* screen = screens.data;
  server.min_keycode = setup->min_keycode;
  // Both ends of the keycode range count, hence the + 1: 8 to 255 are 248 keycodes.
  xcb_get_keyboard_mapping_reply_t* mapping = xcb_get_keyboard_mapping_reply(
      server.connection,
      xcb_get_keyboard_mapping(server.connection, setup->min_keycode,
                               static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1)),
      nullptr);
  if (!mapping) return 1;
  server.per_keycode = mapping->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping);
  // Copied out because the keysyms lie inside the reply, which is freed next.
  server.keysyms.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping));
  free(mapping);

  // The input method server's own window: input-only and never mapped, so nothing shows on the
  // screen.
  const xcb_window_t window = xcb_generate_id(server.connection);
  xcb_create_window(server.connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  // The first style has the client draw the composing text through callbacks; the second serves
  // clients that draw none. The count below must match this array.
  uint32_t styles[] = {XCB_IM_PreeditCallbacks | XCB_IM_StatusNothing, XCB_IM_PreeditNothing | XCB_IM_StatusNothing};
  xcb_im_styles_t input_styles{2, styles};
  // No keys switch the method on or off: a letter starts composing at once.
  xcb_im_trigger_keys_t no_keys{0, nullptr};
  char compound_text[] = "COMPOUND_TEXT";
  xcb_im_encoding_t encodings[] = {compound_text};
  xcb_im_encodings_t encoding_list{1, encodings};
  // Has to come before the conversions in Draw and Commit.
  xcb_compound_text_init();
  server.im = xcb_im_create(server.connection, screen_number, window, argv[1], XCB_IM_ALL_LOCALES, &input_styles,
                            &no_keys, &no_keys, &encoding_list, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                            Callback, &server);
  if (!server.im || !xcb_im_open_im(server.im)) {
    std::fprintf(stderr, "xim_test_server: cannot serve as %s\n", argv[1]);
    return 1;
  }
  // Sends what is still buffered before "ready" tells a test that it may connect.
  xcb_flush(server.connection);
  Say("ready");
  // Returns null once the connection breaks, so the loop ends when the X server goes away.
  while (xcb_generic_event_t* event = xcb_wait_for_event(server.connection)) {
    // Runs Callback from inside this call for input method messages.
    xcb_im_filter_event(server.im, event);
    free(event);
    // Answers are only buffered until now; without the flush the client could wait while this loop
    // sleeps.
    xcb_flush(server.connection);
  }
  xcb_im_close_im(server.im);
  xcb_im_destroy(server.im);
  xcb_disconnect(server.connection);
  return 0;
}
