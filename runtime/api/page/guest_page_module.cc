/*
 * Gives script two functions that register a guest page with its embedder's view manager and
 * remove it again. Arguments are read strictly from left to right by helpers that raise the script
 * error themselves, so a callback must return as soon as one of them gives false. The manager is
 * found through the embedder page in both functions.
 */
#include "runtime/api/page/guest_page_module.h"

#include <cstdint>

#include "runtime/api/page/page_module.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/page_zoom_controller.h"
#include "runtime/browser/web_view_manager.h"
#include "runtime/common/linked_modules.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

// Reads a page argument; false after raising the argument error.
bool NextPage(ScriptArguments* args, engine::PageContents** out) {
  if (args->next() >= args->Length()) {
    args->Skip();
    args->ThrowArgumentsConversionError();
    return false;
  }
  v8::Local<v8::Value> value = args->At(args->next());
  args->Skip();
  // A value that converts to a null page is refused as well, so callers can use the page without a
  // test.
  if (!ScriptToPage(args->isolate(), value, out) || !*out) {
    args->ThrowArgumentsConversionError();
    return false;
  }
  return true;
}

bool NextId(ScriptArguments* args, int32_t* out) {
  if (args->GetNext(out)) return true;
  args->ThrowArgumentsConversionError();
  return false;
}

void AddGuestPage(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  int32_t id = 0;
  engine::PageContents* embedder = nullptr;
  engine::PageContents* guest = nullptr;
  // The || chain stops at the first bad argument, so one error is raised. RemoveGuestPage takes
  // the embedder before the id, the other way round.
  if (!NextId(&args, &id) || !NextPage(&args, &embedder) || !NextPage(&args, &guest)) return;
  ScriptDictionary options = ScriptDictionary::CreateEmpty(args.isolate());
  // The options object is required, even when it is empty; a missing one raises the error before
  // any guest is added.
  if (args.next() >= args.Length() || !ConvertValueToDictionary(args.isolate(), args.At(args.next()), &options)) {
    args.Skip();
    args.ThrowArgumentsConversionError();
    return;
  }
  // Without a manager the guest is not registered, but the zoom factor below is still applied.
  if (WebViewManager* manager = GetWebViewManagerOfContents(embedder)) manager->AddGuest(id, embedder, guest);
  double zoom_factor = 0;
  if (options.Get(kGuestPageOptionZoomFactor, &zoom_factor)) {
    // FromPage is used here, so a guest without a zoom controller is left as it is and the factor
    // is dropped.
    if (PageZoomController* zoom = PageZoomController::FromPage(guest)) zoom->SetDefaultZoomFactor(zoom_factor);
  }
}

void RemoveGuestPage(const v8::FunctionCallbackInfo<v8::Value>& info) {
  ScriptArguments args(info);
  engine::PageContents* embedder = nullptr;
  int32_t id = 0;
  if (!NextPage(&args, &embedder) || !NextId(&args, &id)) return;
  if (WebViewManager* manager = GetWebViewManagerOfContents(embedder)) manager->RemoveGuest(id);
}

}  // namespace

void InitGuestPageModule(v8::Local<v8::Object> exports, v8::Local<v8::Value>, v8::Local<v8::Context> context, void*) {
  v8::Isolate* isolate = context->GetIsolate();
  ScriptDictionary dictionary(isolate, exports);
  dictionary.SetFunctionFromTemplate("addGuestPage", v8::FunctionTemplate::New(isolate, &AddGuestPage));
  dictionary.SetFunctionFromTemplate("removeGuestPage", v8::FunctionTemplate::New(isolate, &RemoveGuestPage));
}

BRONTILE_LINKED_MODULE(RegisterGuestPageModule, kGuestPageModuleName, InitGuestPageModule)

}  // namespace runtime
