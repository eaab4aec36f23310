// The transfer list of a page's structured clones (structuredClone's `transfer`, a window's or a
// message port's postMessage): the array buffers whose contents go with the value, each detached in
// the sender once the value is written, and the message ports carried beside it. The list is
// checked whole before anything is written, so a refused one changes nothing.
#ifndef BRONTILE_ENGINE_RENDERER_PAGE_TRANSFER_H_
#define BRONTILE_ENGINE_RENDERER_PAGE_TRANSFER_H_

#include <string>
#include <string_view>
#include <vector>

#include "v8.h"

namespace engine {

struct PageTransfer {
  std::vector<v8::Global<v8::ArrayBuffer>> buffers;
  std::vector<v8::Global<v8::Object>> ports;
};

// Reads `list` (undefined for none, else an array of ArrayBuffers and MessagePorts) into `out`. It
// throws and answers false for what cannot be transferred: a TypeError for a list that is no
// array; a DataCloneError ("Failed to execute <what>: ...") for a value of another kind, a buffer
// or port listed twice, a detached or non-detachable buffer, `source_port` itself (the port that
// posts), and for any port where `ports_refused` is not empty (it says why: "... cannot be
// transferred <ports_refused>").
// `ports` says what a port is where the list is read (a page's ports when it is null).
struct TransferPorts {
  bool (*is_port)(v8::Local<v8::Value> value);
  // Neither closed nor transferred.
  bool (*is_live)(v8::Local<v8::Value> value);
};
bool ReadPageTransfer(v8::Local<v8::Context> context, v8::Local<v8::Value> list, std::string_view what,
                      v8::Local<v8::Value> source_port, std::string_view ports_refused, PageTransfer* out,
                      const TransferPorts* ports = nullptr);

// Throws a DataCloneError of the context's DOMException class with `message` (an Error where the
// context has none).
void ThrowPageDataCloneError(v8::Local<v8::Context> context, const std::string& message);

// Detaches the transferred buffers: their byte length, and their views', becomes 0.
void DetachPageTransfer(v8::Isolate* isolate, PageTransfer& transfer);

// The context of the script that calls a native of `context` (a page frame's), whose objects a
// clone reads: another frame's of this renderer for a call across frames; `context` where the
// caller is none of a frame.
v8::Local<v8::Context> PageSenderContext(v8::Local<v8::Context> context);

// A post whose transfer list (an array) holds the world's ImageBitmaps or OffscreenCanvases (or
// anything else that is neither a buffer nor a port) goes through the page's script, which takes
// those out, refuses what cannot go (its DataCloneError or InvalidStateError), calls `post` on
// `receiver` with `head` and the rest of the list (the canvases' own ports added), then closes or
// detaches them once it is posted. True when it went that way (an exception thrown when it
// failed); false for a list the native post reads alone, and for the call the script makes. The
// script is the sender's (PageSenderContext); `post` is made in `context`.
bool PostWithCanvasTransfers(v8::Local<v8::Context> context, v8::FunctionCallback post,
                             v8::Local<v8::Value> receiver, const std::vector<v8::Local<v8::Value>>& head,
                             v8::Local<v8::Value> list, std::string_view what);

// The `transfer` member of a postMessage's options object (undefined when absent); false when
// reading it threw.
bool TransferOfOptions(v8::Local<v8::Context> context, v8::Local<v8::Value> options, v8::Local<v8::Value>* out);

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_PAGE_TRANSFER_H_
