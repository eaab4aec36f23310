/*
 * Keeps one event-emitting object per process and exports its script wrapper. Module
 * initialization creates the emitter or reuses the living one, and its destructor resets the
 * shared pointer, so a later request makes a new one.
 */
#include "runtime/api/services/pending_requests_module.h"

#include <tuple>

#include "runtime/common/event_emission.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/object_template_builder.h"
#include "runtime/common/script_converter.h"

namespace runtime {
namespace {
// Read and written without a lock, so all use has to stay on one thread.
PendingRequestEmitter* g_emitter = nullptr;
}  // namespace

const WrapperTypeInfo PendingRequestEmitter::kWrapperInfo = {kPendingRequestsClassName};

PendingRequestEmitter* PendingRequestEmitter::Get() { return g_emitter; }

PendingRequestEmitter* PendingRequestEmitter::GetOrCreate() {
  if (!g_emitter) g_emitter = new PendingRequestEmitter;
  return g_emitter;
}

PendingRequestEmitter::~PendingRequestEmitter() {
  // The promises go unsettled.
  pending_.clear();
  if (g_emitter == this) g_emitter = nullptr;
}

WrappableTemplateBuilder PendingRequestEmitter::GetObjectTemplateBuilder(v8::Isolate* isolate,
                                                                         v8::Local<v8::ObjectTemplate> tmpl) {
  // Takes over the internal field count of the template passed in, so the emitter's instances have
  // as many fields as that one.
  v8::Local<v8::ObjectTemplate> instance =
      GetEmitterInstanceTemplate(isolate, &kWrapperInfo, GetTypeName(), tmpl->InternalFieldCount());
  return WrappableTemplateBuilder(isolate, GetTypeName(), instance);
}

void InitPendingRequestsModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context,
                               void*) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::Object> wrapper;
  // Without a wrapper the export is simply absent, though the emitter itself has been created.
  if (!PendingRequestEmitter::GetOrCreate()->GetWrapper(isolate).ToLocal(&wrapper)) return;
  std::ignore = exports->Set(context, StringToScript(isolate, kPendingRequestsExportKey), wrapper);
}

BRONTILE_LINKED_MODULE(RegisterPendingRequestsModule, kPendingRequestsModuleName, InitPendingRequestsModule)

}  // namespace runtime
