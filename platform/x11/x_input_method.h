// Typing through the desktop's input method: the X input method server that XMODIFIERS names
// ("@im=<name>"), over the XIM protocol (libxcb-imdkit, loaded on first use like xcb; only its
// headers here). Each window that takes text has an input context of its own, in the on-the-spot
// style: what the server is composing (its preedit, with its caret) and what it commits come back to
// the window's client, which shows them in the window's focused field.
//
// While a window's context has the focus (the window has the keyboard focus and a field of it takes
// text), its key events go to the server first, and every one comes back to the client in the order
// the keys were typed: those the server gives back as keys of their own, those it kept ("filtered")
// marked so, before the composing or commit they made. Without the focus, or without a server, the
// keys go to the client at once. No server running: nothing is waited for and one debug line is all
// that is logged; a server that starts later, or again after it went, is taken up when it announces
// itself on the root window. UI thread only.
#ifndef BRONTILE_PLATFORM_X11_X_INPUT_METHOD_H_
#define BRONTILE_PLATFORM_X11_X_INPUT_METHOD_H_

#include <xcb/xcb.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/time/time.h"

struct _xcb_xim_t;
struct _xcb_xim_im_callback;

namespace platform::x11 {

class XConnection;
struct XimFunctions;

// The name of the input method server XMODIFIERS names ("@im=<name>", among other modifiers);
// empty when it names none. "none" names none too.
std::string InputMethodNameOf(const std::string& modifiers);

// What a window hears of its input context.
class XInputMethodClient {
 public:
  // A key event of the window, in typing order: `filtered` when the input method kept it (what it
  // composes or commits follows), else the key as it is, to be handled as any key.
  virtual void OnInputMethodKey(const xcb_key_press_event_t& event, bool filtered) = 0;
  // The text being composed and the caret in it (UTF-16 units); empty text: the composition is over
  // with nothing (cancelled, or the server went).
  virtual void OnInputMethodPreedit(const std::u16string& text, int32_t caret) = 0;
  // Text the input method commits: typed into the field, ending any composition.
  virtual void OnInputMethodCommit(const std::u16string& text) = 0;

 protected:
  virtual ~XInputMethodClient() = default;
};

class XInputMethod {
 public:
  // The connection's input method, made on first use; null when XMODIFIERS names no server or
  // libxcb-imdkit cannot be loaded. It exists while no server runs (and connects when one comes).
  static XInputMethod* ForConnection(XConnection* connection);
  XInputMethod(const XInputMethod&) = delete;
  XInputMethod& operator=(const XInputMethod&) = delete;
  ~XInputMethod();

  // A window with an input context of its own (made once a server is connected); `client` must
  // outlive its window's entry here.
  void AddWindow(xcb_window_t window, XInputMethodClient* client);
  // Its keys still on their way to the server are handed to its client first, as keys.
  void RemoveWindow(xcb_window_t window);
  // Whether the window's context has the focus: the window has the keyboard focus and its focused
  // field takes text. A context without it composes nothing (what it had is the server's to end).
  void SetFocused(xcb_window_t window, bool focused);
  // Where the field's caret is, in the window (pixels): the server puts its candidate list there.
  void SetSpotLocation(xcb_window_t window, int32_t x, int32_t y);
  // A key press or release of the window: to the server while its context has the focus, else to
  // the client at once (after those of its keys still on their way).
  void HandleKey(xcb_window_t window, const xcb_key_press_event_t& event);

  // A server is connected (its contexts can be made).
  bool connected() const { return connected_; }
  // How many times a server was connected (1 after the first).
  int32_t connections() const { return connections_; }
  // Whether the window's context exists and has the focus at the server.
  bool HasFocusedContext(xcb_window_t window) const;

 private:
  struct Pending {
    xcb_key_press_event_t event;
    bool forwarded = false;
    base::TimeTicks sent;
  };
  struct Window {
    XInputMethodClient* client = nullptr;
    uint16_t ic = 0;
    bool ic_requested = false;
    bool focused = false;
    bool ic_focused = false;
    std::optional<std::pair<int32_t, int32_t>> spot;
    std::optional<std::pair<int32_t, int32_t>> spot_sent;
    uint32_t forward_mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
    std::deque<Pending> pending;
    // A press was taken as kept for what the server sent in this turn of the loop.
    bool kept_this_turn = false;
    // Keys handed back unanswered (the server was too slow): their late answers are dropped.
    std::deque<xcb_key_press_event_t> late;
    std::u32string preedit;
    int32_t preedit_caret = 0;
    // The composition went empty: told once no commit follows it at once.
    bool clear_posted = false;
  };

  XInputMethod(const XimFunctions* xim, XConnection* connection, std::string name);
  // Makes the protocol's client and asks for the server (again after a loss).
  void Open();
  // Every window's context is gone with the connection (made again once one opens).
  void ForgetContexts();
  void Close();
  // The server answered the opening: contexts for every window.
  void OnOpened();
  void OnDisconnected();
  // With the server gone: the keys on their way to it go to their windows as keys, and what it was
  // composing ends with nothing. False when this went meanwhile.
  bool ReleaseWindows();
  void CreateContext(xcb_window_t window);
  void SyncFocus(xcb_window_t window);
  void SendSpot(xcb_window_t window);
  // Hands the keys at the front of a window's list to its client: those not sent, and (`through`)
  // the sent ones before the event the server gave back or the first sent press (`consumed`).
  // False when the window went meanwhile.
  bool Deliver(xcb_window_t window, const xcb_key_press_event_t* returned, bool through_first_press);
  void DeliverPreedit(xcb_window_t window);
  // Tells the window of a composition cleared and not committed since. False when the window (or
  // this) went meanwhile.
  bool FlushClear(xcb_window_t window);
  // The keys the server has not answered for too long are handed to the window as keys. False when
  // the window went meanwhile.
  bool ExpireUnanswered(xcb_window_t window, base::TimeTicks now);
  // The text the server sent (its encoding: compound text or UTF-8), as UTF-32.
  std::u32string Decode(const char* text, size_t length) const;
  xcb_window_t WindowOfContext(uint16_t ic) const;
  // Answers the server's requests that the protocol library leaves unanswered.
  void AnswerServerRequests(const xcb_client_message_event_t& event);
  // The window that holds the named server's selection now (0: none runs).
  xcb_window_t ServerOwner();

  // The protocol's callbacks.
  static void OpenCallback(::_xcb_xim_t* im, void* user);
  static void CreateIcCallback(::_xcb_xim_t* im, uint16_t ic, void* user);

  const XimFunctions* xim_;
  XConnection* connection_;
  std::string name_;
  ::_xcb_xim_t* im_ = nullptr;
  bool connected_ = false;
  // The server's selection owner when it was asked for.
  xcb_window_t server_owner_ = 0;
  // The server's window of this connection, and how much of each property it wrote was read.
  xcb_window_t server_window_ = 0;
  std::map<xcb_atom_t, size_t> property_offsets_;
  int32_t connections_ = 0;
  bool logged_absent_ = false;
  std::map<xcb_window_t, Window> windows_;
  int32_t filter_ = 0;
  int32_t servers_handler_ = 0;
  int32_t loss_observer_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // The callbacks' table, handed to the protocol's client.
  std::unique_ptr<::_xcb_xim_im_callback> callbacks_;
};

}  // namespace platform::x11

#endif  // BRONTILE_PLATFORM_X11_X_INPUT_METHOD_H_
