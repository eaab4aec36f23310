// Emitting one page event whose values a caller passes: the wrapper, its context, a new event
// object, then the caller's emit member; the answer is whether a listener prevented the default.
#ifndef BRONTILE_RUNTIME_API_PAGE_PAGE_EMIT_H_
#define BRONTILE_RUNTIME_API_PAGE_PAGE_EMIT_H_

#include <v8.h>

#include "runtime/api/page/page_object.h"
#include "runtime/common/event_emission.h"

namespace runtime {

// `emit` (isolate, wrapper, event object) calls one CallEmitWithEvent member. False, with nothing
// emitted, without a wrapper.
template <typename Emit>
bool EmitPageEventWith(PageObject* object, Emit&& emit) {
  v8::Isolate* isolate = object->isolate();
  v8::HandleScope handles(isolate);
  v8::Local<v8::Object> wrapper;
  if (!object->GetWrapperHandle().ToLocal(&wrapper)) return false;
  v8::Local<v8::Context> context;
  if (!wrapper->GetCreationContext().ToLocal(&context)) return false;
  v8::Context::Scope scope(context);
  CreatedEvent event = CreateEmittedEvent(isolate);
  if (!event.event) return false;
  emit(isolate, wrapper, event.wrapper);
  return event.event->default_prevented();
}

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_PAGE_EMIT_H_
