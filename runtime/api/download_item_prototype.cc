/*
 * Builds the script prototype of download items and converts engine values for it. Most members go
 * through EngineMember, which looks up the engine item on each call, raises an error if it is gone
 * and otherwise returns the body's result. The save path and save-dialog members work through the
 * script wrapper and never ask for the engine item. RegisterDownloadItemPrototype hands the
 * builder to the item class, which supplies the isolate and the template when it calls it.
 */
#include "runtime/api/download_item_prototype.h"

#include <cmath>
#include <functional>
#include <limits>
#include <type_traits>
#include <utility>

#include "engine/browser/download/download_item.h"
#include "engine/common/page_url.h"
#include "net/http/content_disposition.h"
#include "runtime/api/dialog_converters.h"
#include "runtime/api/page/download_item_object.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/script_arguments.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_error_thrower.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

constexpr char kDefaultFileName[] = "download";
// Microseconds from the start of 1601 to the start of 1970: 11,644,473,600 seconds times
// 1,000,000.
constexpr int64_t kUnixEpochMicroseconds = 11644473600000000;

// Built on the first call and shared afterwards. Method creation and argument errors both use it,
// so they carry the same type name.
const InvokerOptions& ItemOptions() {
  static const InvokerOptions options{true, ScriptDownloadItem::kWrapperInfo.type_name};
  return options;
}

using ItemBody = std::function<void(ScriptDownloadItem*, ScriptArguments*)>;

// Wrapping the body in ItemBody lets lambdas and plain functions such as SetTargetPath be bound in
// the same way.
v8::Local<v8::FunctionTemplate> Method(v8::Isolate* isolate, ItemBody body) {
  return CreateMethodTemplate(isolate, std::move(body), ItemOptions());
}

// A member over the engine item: raises the gone error once the item is destroyed, else returns
// what `body` answers (nothing for a void body).
template <typename F>
v8::Local<v8::FunctionTemplate> EngineMember(v8::Isolate* isolate, F body) {
  // The body is captured by value because the template is used long after the call that supplied
  // the lambda has returned.
  return Method(isolate, [body](ScriptDownloadItem* self, ScriptArguments* args) {
    // Fetched on each call and never cached: the engine can destroy the item between two calls
    // while script still holds the wrapper.
    engine::DownloadItem* item = self->engine_item();
    if (!item) return ThrowScriptError(ScriptErrorThrower(args->isolate()), kDownloadGoneMessage);
    // Chosen at compile time. Pause() gives nothing that could be passed to Return, while
    // IsPaused() gives a bool; a run-time test would not compile for the void bodies.
    if constexpr (std::is_void_v<std::invoke_result_t<F, engine::DownloadItem*>>) {
      body(item);
    } else {
      args->Return(body(item));
    }
  });
}

void SetTargetPath(ScriptDownloadItem* self, ScriptArguments* args) {
  base::FilePath path;
  v8::Local<v8::Value> value;
  // A missing argument and one that is not a path raise the same error, and the stored path stays
  // as it was.
  if (!args->GetNext(&value) || !ConvertValueToFilePath(args->isolate(), value, &path))
    return ThrowArgumentIndexConversionError(*args, ItemOptions(), 1);
  SetDownloadSavePath(self, path);
}

void GetTargetPath(ScriptDownloadItem* self, ScriptArguments* args) {
  args->Return(ConvertFilePathToValue(args->isolate(), GetDownloadSavePath(self)));
}

void SetSaveDialogSettings(ScriptDownloadItem* self, ScriptArguments* args) {
  FileDialogSettings settings;
  // Each call starts from a newly initialised record, so options are not merged: after {title:
  // "A"} and then {message: "B"}, the second record handed on has the initial title.
  InitFileDialogSettings(&settings);
  v8::Local<v8::Value> value;
  if (!args->GetNext(&value) || !ScriptToFileDialogSettings(args->isolate(), value, &settings))
    return ThrowArgumentIndexConversionError(*args, ItemOptions(), 1);
  SetDownloadSaveDialogSettings(self, settings);
}

void GetSaveDialogSettings(ScriptDownloadItem* self, ScriptArguments* args) {
  // The object is built anew for each call, so editing it in script changes nothing until it is
  // passed to setSaveDialogSettings.
  args->Return(FileDialogSettingsToScript(args->isolate(), GetDownloadSaveDialogSettings(self)));
}

}  // namespace

// For example, 11644473601500000 less the offset leaves 1500000, which gives 1.5. Times between
// 1601 and 1970 come out negative.
double EngineTimeToScriptSeconds(int64_t t) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Zero stands for no time and has to be caught before the subtraction, which would turn it into
  // -11644473600 seconds.
  if (t == 0) return 0;
  // The largest value needs its own test because subtracting the offset from it does not overflow
  // and would give an ordinary finite number.
  if (t == kMax) return std::numeric_limits<double>::infinity();
  if (t == kMin) return -std::numeric_limits<double>::infinity();
  int64_t since_1970;
  // A positive constant is subtracted, so overflow can only happen near the smallest value; that
  // is why saturation goes to minus infinity alone.
  if (__builtin_sub_overflow(t, kUnixEpochMicroseconds, &since_1970)) return -std::numeric_limits<double>::infinity();
  // Converted before dividing so that the fraction of a second is kept.
  return static_cast<double>(since_1970) / 1000000.0;
}

std::string GetDownloadDisplayFileName(const engine::DownloadItem& item) {
  net::ContentDisposition disposition = net::ParseContentDisposition(item.content_disposition());
  // The suggested name is put in the header name's place, so GenerateFileName has one field to
  // look at and a name from the header wins.
  if (disposition.filename.empty()) disposition.filename = item.suggested_file_name();
  std::string url_path;
  // A URL that does not parse leaves the path empty, and the default name is then the only
  // fallback. With no other name, a path of /files/report.pdf gives report.pdf.
  if (std::optional<engine::PageUrl> url = engine::PageUrl::Parse(item.url())) url_path = url->path();
  return net::GenerateFileName(disposition, url_path, kDefaultFileName);
}

// Members added here are shared by the items made from the template. Byte counts are returned as
// doubles, which hold whole numbers exactly up to 2^53.
void BuildDownloadItemPrototype(v8::Isolate* isolate, v8::Local<v8::FunctionTemplate> tmpl) {
  using Item = engine::DownloadItem;
  v8::Local<v8::ObjectTemplate> prototype = tmpl->PrototypeTemplate();
  auto set = [&](const char* name, v8::Local<v8::FunctionTemplate> method) {
    prototype->Set(StringToScriptSymbol(isolate, name), method);
  };
  set("pauseTransfer", EngineMember(isolate, [](Item* item) { item->Pause(); }));
  set("isTransferPaused", EngineMember(isolate, [](Item* item) { return item->IsPaused(); }));
  set("resumeTransfer", EngineMember(isolate, [](Item* item) { item->Resume(/*user_initiated=*/true); }));
  set("canResumeTransfer", EngineMember(isolate, [](Item* item) { return item->CanResume(); }));
  set("cancelTransfer", EngineMember(isolate, [](Item* item) { item->Cancel(/*user_cancel=*/true); }));
  set("getReceivedByteCount",
      EngineMember(isolate, [](Item* item) { return static_cast<double>(item->received_bytes()); }));
  set("getTotalByteCount", EngineMember(isolate, [](Item* item) { return static_cast<double>(item->total_bytes()); }));
  set("getContentType", EngineMember(isolate, [](Item* item) { return std::string_view(item->mime_type()); }));
  set("isUserInitiated", EngineMember(isolate, [](Item* item) { return item->has_user_gesture(); }));
  set("getDisplayFileName", EngineMember(isolate, [](Item* item) { return GetDownloadDisplayFileName(*item); }));
  set("getDispositionHeader",
      EngineMember(isolate, [](Item* item) { return std::string_view(item->content_disposition()); }));
  set("getSourceUrl", EngineMember(isolate, [](Item* item) { return std::string_view(item->url()); }));
  set("getRedirectChain", Method(isolate, [](ScriptDownloadItem* self, ScriptArguments* args) {
        // Uses Method directly because building the array takes the isolate, which an EngineMember
        // body is not given; the check for a destroyed item is therefore repeated here.
        engine::DownloadItem* item = self->engine_item();
        if (!item) return ThrowScriptError(ScriptErrorThrower(args->isolate()), kDownloadGoneMessage);
        v8::Isolate* isolate = args->isolate();
        v8::Local<v8::Context> context = isolate->GetCurrentContext();
        const std::vector<std::string>& chain = item->url_chain();
        v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(chain.size()));
        // The chain's order is kept. Check() ends the process if a store fails, so a partly filled
        // array is never returned.
        for (size_t i = 0; i < chain.size(); ++i)
          array->Set(context, static_cast<uint32_t>(i), StringToScript(isolate, chain[i])).Check();
        args->Return(v8::Local<v8::Value>(array));
      }));
  set("getStatus", EngineMember(isolate, [](Item* item) { return DownloadStateToText(item->state()); }));
  set("isFinished", EngineMember(isolate, [](Item* item) { return item->IsDone(); }));
  // Kept in locals because the same two templates serve as methods and as the accessor below:
  // item.targetPath = p runs the same code as item.setTargetPath(p).
  v8::Local<v8::FunctionTemplate> set_target = Method(isolate, &SetTargetPath);
  v8::Local<v8::FunctionTemplate> get_target = Method(isolate, &GetTargetPath);
  set("setTargetPath", set_target);
  set("getTargetPath", get_target);
  prototype->SetAccessorProperty(StringToScriptSymbol(isolate, "targetPath"), get_target, set_target);
  set("setSaveDialogSettings", Method(isolate, &SetSaveDialogSettings));
  set("getSaveDialogSettings", Method(isolate, &GetSaveDialogSettings));
  set("getLastModifiedHeader", EngineMember(isolate, [](Item* item) { return std::string_view(item->last_modified()); }));
  set("getEntityTag", EngineMember(isolate, [](Item* item) { return std::string_view(item->etag()); }));
  set("getStartTimeSeconds",
      EngineMember(isolate, [](Item* item) { return EngineTimeToScriptSeconds(item->start_time().ToInternalValue()); }));
}

// Only the function's address is passed on, so no isolate is needed yet; the templates are made
// when the builder is called.
void RegisterDownloadItemPrototype() { SetDownloadItemPrototypeBuilder(&BuildDownloadItemPrototype); }

}  // namespace runtime
