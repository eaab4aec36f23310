// The libxcb functions the X facilities call, bound from the libraries on first use (the process
// links none of them).
#ifndef BRONTILE_PLATFORM_X11_XCB_FUNCTIONS_H_
#define BRONTILE_PLATFORM_X11_XCB_FUNCTIONS_H_

#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace platform::x11 {

// Each entry is a bare function name, handed to the macro passed as X with nothing in between, so
// X must supply its own separators. A name must be declared by the xcb headers included above and
// may stand here once only, since XcbFunctions makes a member of it. By xcb's convention a request
// without a reply reports its error through the event queue unless its _checked form is used, as
// xcb_grab_key_checked is here; that error is collected with xcb_request_check. What the _reply
// functions return is freed by the caller.
#define BRONTILE_XCB_FUNCTIONS(X)                                          \
  X(xcb_connect) X(xcb_disconnect) X(xcb_connection_has_error)             \
  X(xcb_get_setup) X(xcb_setup_roots_iterator) X(xcb_screen_next)          \
  X(xcb_setup_pixmap_formats) X(xcb_setup_pixmap_formats_length)           \
  X(xcb_get_file_descriptor) X(xcb_poll_for_event) X(xcb_flush)            \
  X(xcb_generate_id) X(xcb_get_maximum_request_length)                     \
  X(xcb_get_extension_data) X(xcb_request_check) X(xcb_discard_reply)      \
  X(xcb_intern_atom) X(xcb_intern_atom_reply)                              \
  X(xcb_get_input_focus) X(xcb_get_input_focus_reply) X(xcb_set_input_focus) \
  X(xcb_get_window_attributes) X(xcb_get_window_attributes_reply)          \
  X(xcb_create_window) X(xcb_destroy_window) X(xcb_map_window)             \
  X(xcb_unmap_window) X(xcb_configure_window)                              \
  X(xcb_change_window_attributes)                                          \
  X(xcb_change_property) X(xcb_delete_property)                            \
  X(xcb_get_property) X(xcb_get_property_reply)                            \
  X(xcb_get_property_value) X(xcb_get_property_value_length)               \
  X(xcb_send_event) X(xcb_translate_coordinates)                           \
  X(xcb_translate_coordinates_reply)                                       \
  X(xcb_create_gc) X(xcb_free_gc) X(xcb_put_image)                         \
  X(xcb_change_gc) X(xcb_poly_fill_rectangle)                             \
  X(xcb_grab_key_checked) X(xcb_ungrab_key)                                \
  X(xcb_get_keyboard_mapping) X(xcb_get_keyboard_mapping_reply)            \
  X(xcb_get_keyboard_mapping_keysyms)                                      \
  X(xcb_get_keyboard_mapping_keysyms_length)                               \
  X(xcb_get_modifier_mapping) X(xcb_get_modifier_mapping_reply)            \
  X(xcb_get_modifier_mapping_keycodes)                                     \
  X(xcb_get_geometry) X(xcb_get_geometry_reply) X(xcb_ungrab_pointer)       \
  X(xcb_set_selection_owner) X(xcb_get_selection_owner)                    \
  X(xcb_get_selection_owner_reply) X(xcb_convert_selection)                \
  X(xcb_get_atom_name) X(xcb_get_atom_name_reply) X(xcb_get_atom_name_name) \
  X(xcb_get_atom_name_name_length)                                        \
  X(xcb_grab_pointer) X(xcb_grab_pointer_reply)                            \
  X(xcb_grab_keyboard) X(xcb_grab_keyboard_reply) X(xcb_ungrab_keyboard)   \
  X(xcb_query_pointer) X(xcb_query_pointer_reply)                        \
  X(xcb_query_tree) X(xcb_query_tree_reply)                                \
  X(xcb_grab_server) X(xcb_ungrab_server) X(xcb_reparent_window)          \
  X(xcb_open_font) X(xcb_close_font) X(xcb_create_glyph_cursor)            \
  X(xcb_free_cursor)

// The attach is the checked form, so a server that cannot map the segment, for instance one on
// another machine, can be noticed through xcb_request_check before pixels are put from it.
#define BRONTILE_XCB_SHM_FUNCTIONS(X)                                      \
  X(xcb_shm_query_version) X(xcb_shm_query_version_reply)                  \
  X(xcb_shm_attach_checked) X(xcb_shm_detach) X(xcb_shm_put_image)

// Turns a name into a pointer member of the same name and of the function's exact type: xcb_flush
// becomes int (*xcb_flush)(xcb_connection_t*). decltype does not evaluate its operand, so no link
// reference to the library arises. The leading :: keeps the lookup on the global function, not on
// the member being declared.
#define BRONTILE_XCB_SLOT(name) decltype(&::name) name;

// The members have no initializers, so a plain local instance holds indeterminate pointers until
// they are filled.
struct XcbFunctions {
  BRONTILE_XCB_FUNCTIONS(BRONTILE_XCB_SLOT)
};

// Kept apart from XcbFunctions so that the core table does not depend on libxcb-shm. Its last
// member is the library's extension object, not a function: xcb_get_extension_data takes it to ask
// whether the server has the extension.
struct XcbShmFunctions {
  BRONTILE_XCB_SHM_FUNCTIONS(BRONTILE_XCB_SLOT)
  xcb_extension_t* xcb_shm_id;
};

#undef BRONTILE_XCB_SLOT

// Null when libxcb cannot be loaded (warned once: "No X display: libxcb.so.1 ...").
const XcbFunctions* LoadXcb();
// Null when libxcb-shm cannot be loaded (pixels then go up with PutImage).
const XcbShmFunctions* LoadXcbShm();

}  // namespace platform::x11

#endif  // BRONTILE_PLATFORM_X11_XCB_FUNCTIONS_H_
