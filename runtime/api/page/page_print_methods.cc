// The page class's printing methods: `print` (to a printer through the page's print manager,
// after the printer is resolved off the main thread) and `printToPdf` (a promise of the bytes of
// the same document).
#include <node_buffer.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/strings/utf.h"
#include "base/task/task_runner.h"
#include "platform/print/print_backend.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_print_settings.h"
#include "runtime/browser/printing/page_print_manager.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/script_error_thrower.h"
#include "runtime/common/script_function_callback.h"
#include "runtime/common/script_loop_hold.h"
#include "runtime/common/script_promise.h"
#include "runtime/common/tree_conversion.h"
#include "runtime/common/value_converters.h"
#include "runtime/win/page_display_painter.h"

namespace runtime {
namespace {

// A print layout's list painted sheet by sheet with the page's images and background colour.
class SheetPainter : public printing::PrintListPainter {
 public:
  // The page is held weakly and the list by shared ownership: a print may outlast the page, and
  // the list must still be paintable then. The background is read once here, while the page is
  // known to exist, so a later change of the page's colour does not alter sheets of this layout. A
  // page that reports no colour gets 0xFFFFFFFF.
  SheetPainter(engine::PageContents* page, std::shared_ptr<const engine::PageDisplayList> list)
      : page_(page->GetWeakReference()), list_(std::move(list)),
        background_(page->background_color().value_or(0xFFFFFFFFu)) {}

  // The weak reference is copied into a local so that the image lookup carries its own copy and
  // does not depend on `this`. Each lookup tests it again, so a page that goes away between two
  // bands, or between two images, yields null for the image instead of a dangling access.
  graphics::Bitmap PaintBand(int32_t width, int32_t top, int32_t height, float density) override {
    base::WeakReference<engine::PageContents> page = page_;
    return PaintDisplayListBand(&painter_, list_, background_,
                                [page](uint32_t id) -> std::shared_ptr<const engine::PageImagePixels> {
                                  return page ? page->image(id) : nullptr;
                                },
                                width, top, height, density);
  }

 private:
  base::WeakReference<engine::PageContents> page_;
  std::shared_ptr<const engine::PageDisplayList> list_;
  uint32_t background_;
  // One painter serves every band of the list, so it lives as long as the sheet painter and not
  // just for one call.
  PageDisplayPainter painter_;
};

namespace printing = runtime::printing;

constexpr char kBadPrintOptionsMessage[] = "Invalid print settings specified.";
constexpr char kBadPrintCallbackMessage[] = "Invalid optional callback provided.";
// This and the print manager text below reach script as the reason given to the `print` callback,
// not as a thrown error.
constexpr char kPageGoneMessage[] = "The page is gone";
constexpr char kNoPrintManagerMessage[] = "no print manager";
// The two prefixes are completed at the point of failure, with the reason from the parameter check
// or the text for the result code.
constexpr char kBadPdfParametersPrefix[] = "Invalid print parameters: ";
constexpr char kNoPdfPrintManagerMessage[] = "The page has no print manager";
constexpr char kPdfFailedPrefix[] = "Failed to generate PDF: ";

// Margin kinds and duplex modes by name (sorted for the lookup).
constexpr EnumTableEntry kMarginKinds[] = {
    {"custom", printing::kCustomMargins},
    {"default", printing::kDefaultMargins},
    {"none", printing::kNoMargins},
    {"printableArea", printing::kPrintableAreaMargins},
};
// An entry added out of name order stops the build here, before a lookup could go wrong on it.
static_assert(IsSortedEnumTable(kMarginKinds));
constexpr EnumTableEntry kDuplexModes[] = {
    {"longEdge", 1},
    {"shortEdge", 2},
    {"simplex", 0},
};
// The order is by name and not by value, which is why the values run 1, 2, 0.
static_assert(IsSortedEnumTable(kDuplexModes));

// What `print` carries to the main thread while the printer is resolved.
struct PrintReply {
  // Weak, because script or the page's closing can destroy the object while the printer is being
  // resolved; OnPrinterResolved has to test it before use.
  base::WeakReference<PageObject> page;
  VariantValue::Dict settings;
  BoolStringCallback callback;
  bool silent = false;
  // The script is not done while the print is out.
  std::shared_ptr<ScriptLoopHold> hold;
};

// The callback is optional in `print`, so an empty one is an ordinary case and the outcome is then
// dropped. Every exit of OnPrinterResolved goes through here or hands the callback on to the
// manager.
void RunPrintCallback(const BoolStringCallback& callback, bool success, const std::string& reason) {
  if (callback) callback.Run(success, reason);
}

// The printer, and its resolution when the options gave none: both may wait on the print server.
struct ResolvedPrinter {
  printing::DeviceNameResult name;
  // Unset when the options already gave a resolution, when the name could not be resolved, or when
  // the printer reports none. The settings are then left as they are.
  std::optional<printing::PrinterDpi> dpi;
};

// Runs on the print task runner, so it takes and returns plain values and touches neither the page
// nor script.
ResolvedPrinter ResolvePrinter(const std::u16string& device_name, bool need_dpi) {
  ResolvedPrinter resolved;
  resolved.name = printing::GetDeviceNameToUse(device_name);
  // The resolution is asked for the resolved name and not the requested one, since the request may
  // be empty for the default printer. After a name error there is no printer to ask.
  if (need_dpi && resolved.name.error.empty()) resolved.dpi = printing::GetPrinterDpi(resolved.name.device_name);
  return resolved;
}

// The second half of `print`, run as the reply to ResolvePrinter. The script call has long
// returned, so failures can only be told through the callback. `reply` is taken by value, which
// lets the settings be completed here and then moved to the manager.
void OnPrinterResolved(PrintReply reply, ResolvedPrinter resolved) {
  const printing::DeviceNameResult& result = resolved.name;
  PageObject* object = reply.page.get();
  // Both tests are needed: the script object may be destroyed, or it may live on without a page.
  if (!object || !object->page()) return RunPrintCallback(reply.callback, false, kPageGoneMessage);
  if (!result.error.empty()) return RunPrintCallback(reply.callback, false, result.error);
  const std::string printer = base::Utf16ToUtf8(result.device_name);
  reply.settings[printing::kDeviceNameSetting] = VariantValue(printer);
  // This never overwrites a resolution chosen by script, because `need_dpi` was true only when the
  // settings had no horizontal value.
  if (resolved.dpi) {
    reply.settings[printing::kDpiHorizontalSetting] = VariantValue(resolved.dpi->horizontal);
    reply.settings[printing::kDpiVerticalSetting] = VariantValue(resolved.dpi->vertical);
  }
  printing::PagePrintManager* manager = printing::PagePrintManager::FromPage(object->page());
  // Without a print manager nothing can print: say so rather than leave the caller waiting.
  if (!manager) return RunPrintCallback(reply.callback, false, kNoPrintManagerMessage);
  // The callback is copied out so it can be moved into the bound function. That function also
  // takes a copy of the hold, which keeps the script loop alive after `reply` is destroyed at the
  // end of this call and until the manager lets go of the callback.
  BoolStringCallback callback = reply.callback;
  // The frame the page's input goes to, else the main frame.
  manager->Print(object->page()->GetFocusedFrame(), reply.silent, std::move(reply.settings),
                 base::BindOnce([](BoolStringCallback callback, std::shared_ptr<ScriptLoopHold>, bool success,
                                   const std::string& reason) { RunPrintCallback(callback, success, reason); },
                                std::move(callback), reply.hold));
}

// An absent key and a value of the wrong type give the same result. With `landscape: "yes"`, PDF
// printing behaves as if the key had not been given, and no error is raised.
std::optional<bool> OptionalBool(const VariantValue::Dict& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || !it->second.is_bool()) return std::nullopt;
  return it->second.GetBool();
}
// Integers count as well as doubles, so `scale: 1` is taken just like `scale: 1.5`.
std::optional<double> OptionalDouble(const VariantValue::Dict& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || !(it->second.is_double() || it->second.is_int())) return std::nullopt;
  return it->second.GetDouble();
}
// An empty result covers an absent key, a value that is not a string and an empty string; callers
// cannot tell these apart.
std::string OptionalString(const VariantValue::Dict& options, const char* key) {
  auto it = options.find(key);
  return it != options.end() && it->second.is_string() ? it->second.GetString() : std::string();
}

// The unnamed hold is there for its lifetime only: it is bound into the callback, so the script
// loop stays alive until the PDF has been delivered or has failed. A success code without bytes is
// still treated as a failure.
void FinishPdf(ScriptPromise promise, ScriptLoopHold, int32_t result, std::shared_ptr<const std::string> bytes) {
  if (result != printing::kPdfOk || !bytes) {
    RejectScriptPromiseWithError(promise, std::string(kPdfFailedPrefix) + printing::PdfResultText(result));
    return;
  }
  // This is called back from the print layer and not from a script call, so the engine must be
  // entered before any script value is created.
  EngineLockScope lock(promise.isolate());
  internal::SettleScriptPromise(promise, true, [&](v8::Isolate* isolate) -> v8::Local<v8::Value> {
    v8::Local<v8::Object> buffer;
    // The buffer receives its own copy of the bytes, so script can write to it without changing
    // the shared string, which may be released after this.
    if (!node::Buffer::Copy(isolate, bytes->data(), bytes->size()).ToLocal(&buffer)) return v8::Undefined(isolate);
    return buffer;
  });
}

}  // namespace

// Each option starts from a default in a local, which stays in force when the key is absent, and
// most settings are then written whether script gave them or not. Header and footer texts, custom
// margins, page ranges, media size and resolution are written only when given. On a false return
// `out` is already partly filled and must be discarded.
bool ReadPrintOptions(const ScriptDictionary& options, PrintRequest* out, std::string* error) {
  VariantValue::Dict& settings = out->settings;
  ScriptDictionaryGet(options, "silent", &out->silent);
  bool print_background = false;
  ScriptDictionaryGet(options, "printBackground", &print_background);
  settings[printing::kPrintBackgroundSetting] = VariantValue(print_background);
  // Stays in force without a `margins` object, and also when the object has no usable
  // `marginType`.
  int32_t margin_kind = printing::kDefaultMargins;
  ScriptDictionary margins = ScriptDictionary::CreateEmpty(options.isolate());
  if (ScriptDictionaryGet(options, "margins", &margins)) {
    ScriptDictionaryGetEnum(margins, "marginType", kMarginKinds, &margin_kind);
    // Side values are looked at for the custom kind alone. With `{marginType: "custom", top: 10}`
    // the result is top 10 and 0 for the other three; the same `top` beside `marginType: "none"`
    // is ignored.
    if (margin_kind == printing::kCustomMargins) {
      VariantValue::Dict custom;
      const std::pair<const char*, const char*> sides[] = {{"top", printing::kTopSetting},
                                                           {"bottom", printing::kBottomSetting},
                                                           {"left", printing::kLeftSetting},
                                                           {"right", printing::kRightSetting}};
      for (const auto& [key, setting] : sides) {
        int32_t value = 0;
        ScriptDictionaryGet(margins, DictionaryKey::FromString(key), &value);
        custom[setting] = VariantValue(value);
      }
      settings[printing::kCustomMarginsSetting] = VariantValue(std::move(custom));
    }
  }
  settings[printing::kMarginKindSetting] = VariantValue(margin_kind);
  bool color = true;
  ScriptDictionaryGet(options, "color", &color);
  // The setting is a number and not a flag: 2 when colour is on, which is the default, and 1 when
  // it is off.
  settings[printing::kColorSetting] = VariantValue(color ? 2 : 1);
  bool landscape = false;
  ScriptDictionaryGet(options, "landscape", &landscape);
  settings[printing::kLandscapeSetting] = VariantValue(landscape);
  ScriptDictionaryGet(options, "deviceName", &out->device_name);
  int32_t scale = 100;
  ScriptDictionaryGet(options, "scaleFactor", &scale);
  settings[printing::kScaleSetting] = VariantValue(scale);
  int32_t pages_per_sheet = 1;
  ScriptDictionaryGet(options, "pagesPerSheet", &pages_per_sheet);
  settings[printing::kPagesPerSheetSetting] = VariantValue(pages_per_sheet);
  bool collate = true;
  ScriptDictionaryGet(options, "collate", &collate);
  settings[printing::kCollateSetting] = VariantValue(collate);
  int32_t copies = 1;
  ScriptDictionaryGet(options, "copies", &copies);
  settings[printing::kCopiesSetting] = VariantValue(copies);
  std::string header, footer;
  ScriptDictionaryGet(options, "header", &header);
  ScriptDictionaryGet(options, "footer", &footer);
  // One non-empty text is enough to turn the pair on. Both settings are then written, so the other
  // may be an empty string.
  const bool header_footer = !header.empty() || !footer.empty();
  settings[printing::kHeaderFooterSetting] = VariantValue(header_footer);
  if (header_footer) {
    settings[printing::kHeaderSetting] = VariantValue(header);
    settings[printing::kFooterSetting] = VariantValue(footer);
  }
  // These three settings are the same for every print; no option reaches them.
  settings[printing::kFixedKindSetting] = VariantValue(3);
  settings[printing::kFixedFlagSettingA] = VariantValue(false);
  settings[printing::kFixedFlagSettingB] = VariantValue(false);
  std::vector<ScriptDictionary> ranges;
  if (ScriptDictionaryGet(options, "pageRanges", &ranges)) {
    VariantValue::List list;
    for (const ScriptDictionary& range : ranges) {
      int32_t from = 0, to = 0;
      // A range without both ends is skipped and does not fail the print.
      if (!ScriptDictionaryGet(range, "from", &from) || !ScriptDictionaryGet(range, "to", &to)) continue;
      // Pages count from 1 in the settings: the largest value has no successor.
      if (from == std::numeric_limits<int32_t>::max() || to == std::numeric_limits<int32_t>::max()) {
        *error = "pageRanges: 'from' and 'to' must be below 2147483647";
        return false;
      }
      // Script counts pages from 0 and the settings from 1, so `{from: 0, to: 2}` becomes 1 to 3.
      // The check above has to come first, because adding 1 to the largest value would overflow.
      list.push_back(VariantValue(VariantValue::Dict{{printing::kRangeFromSetting, VariantValue(from + 1)},
                                                     {printing::kRangeToSetting, VariantValue(to + 1)}}));
    }
    // When no range was usable the key is left out altogether, so the print layer never receives
    // an empty list.
    if (!list.empty()) settings[printing::kPageRangesSetting] = VariantValue(std::move(list));
  }
  // The default 0 is the table's value for `simplex`.
  int32_t duplex = 0;
  ScriptDictionaryGetEnum(options, "duplexMode", kDuplexModes, &duplex);
  settings[printing::kDuplexSetting] = VariantValue(duplex);
  VariantValue media;
  // The object is passed on whole, without a look at its fields; a value of another type is
  // ignored.
  if (ScriptDictionaryGet(options, "mediaSize", &media) && media.is_dict())
    settings[printing::kMediaSizeSetting] = std::move(media);
  ScriptDictionary dpi = ScriptDictionary::CreateEmpty(options.isolate());
  // The presence of these keys has a second meaning: `Print` asks the printer for its resolution
  // only when the horizontal one is absent. Any `dpi` object therefore replaces the printer's own
  // figure, and an empty one gives 72 by 72.
  if (ScriptDictionaryGet(options, "dpi", &dpi)) {
    int32_t horizontal = 72, vertical = 72;
    ScriptDictionaryGet(dpi, "horizontal", &horizontal);
    ScriptDictionaryGet(dpi, "vertical", &vertical);
    settings[printing::kDpiHorizontalSetting] = VariantValue(horizontal);
    settings[printing::kDpiVerticalSetting] = VariantValue(vertical);
  }
  return true;
}

// Bad arguments are thrown at once in the script call. Once the task is posted, all further
// failures go to the callback. Without arguments the defaults of ReadPrintOptions apply and there
// is no callback.
void PageObject::Print(ScriptArguments* args) {
  ScriptErrorThrower thrower(isolate_);
  ScriptDictionary options = ScriptDictionary::CreateEmpty(isolate_);
  BoolStringCallback callback;
  if (!args->is_property_call() && args->Length() > 0) {
    if (!ConvertValueToDictionary(isolate_, args->At(0), &options)) {
      thrower.ThrowError(kBadPrintOptionsMessage);
      return;
    }
    if (args->Length() == 2 && !ScriptFunctionToBoolStringCallback(isolate_, args->At(1), &callback)) {
      thrower.ThrowError(kBadPrintCallbackMessage);
      return;
    }
  }
  PrintRequest request;
  std::string error;
  if (!ReadPrintOptions(options, &request, &error)) {
    thrower.ThrowError(error);
    return;
  }
  // Has to be worked out before the next statement moves the settings away.
  const bool need_dpi = request.settings.find(printing::kDpiHorizontalSetting) == request.settings.end();
  PrintReply reply{weak_factory_.GetWeakReference(), std::move(request.settings), std::move(callback), request.silent,
                   std::make_shared<ScriptLoopHold>(isolate_)};
  // ResolvePrinter runs on the print runner because it may wait there; its result comes back to
  // OnPrinterResolved, together with the reply state that never left for the other thread's use.
  platform::GetPrintTaskRunner()->PostTaskAndReplyWithResult(
      base::SourceLocation::Current(),
      base::BindOnce(&ResolvePrinter, std::move(request.device_name), need_dpi),
      base::BindOnce(&OnPrinterResolved, std::move(reply)));
}

v8::Local<v8::Promise> PageObject::PrintToPdf(ScriptArguments* args) {
  ScriptPromise promise(isolate_);
  // The handle is taken first because `promise` is moved into the callback further down, while
  // every path still has to return the handle. Failures here reject the promise and do not throw.
  v8::Local<v8::Promise> handle = promise.GetHandle();
  VariantValue::Dict options;
  // An explicit `undefined` is treated like no argument and leaves all options unset.
  if (!args->is_property_call() && args->Length() > 0 && !args->At(0)->IsUndefined() &&
      !ScriptToVariantDict(isolate_, args->At(0), &options)) {
    RejectScriptPromiseWithError(promise, std::string(kBadPdfParametersPrefix) + "options must be an object");
    return handle;
  }
  printing::PrintFrameValue frame;
  if (page_) {
    frame.title = page_->GetTitle();
    if (page_->main_frame()) frame.url = page_->main_frame()->last_committed_url();
  }
  std::variant<printing::PdfParameters, std::string> built = printing::BuildPdfParameters(
      frame, OptionalBool(options, "landscape"), OptionalBool(options, "displayHeaderFooter"),
      OptionalBool(options, "printBackground"), OptionalDouble(options, "scale"), OptionalDouble(options, "paperWidth"),
      OptionalDouble(options, "paperHeight"), OptionalDouble(options, "marginTop"),
      OptionalDouble(options, "marginBottom"), OptionalDouble(options, "marginLeft"),
      OptionalDouble(options, "marginRight"), OptionalString(options, "headerTemplate"),
      OptionalString(options, "footerTemplate"), OptionalBool(options, "pdfFlagA"), OptionalBool(options, "pdfFlagB"));
  // The builder returns either parameters or a reason for refusal. With the reason ruled out here,
  // the `std::get` below cannot throw.
  if (const std::string* reason = std::get_if<std::string>(&built)) {
    RejectScriptPromiseWithError(promise, kBadPdfParametersPrefix + *reason);
    return handle;
  }
  printing::PagePrintManager* manager = printing::PagePrintManager::FromPage(page_);
  if (!manager) {
    RejectScriptPromiseWithError(promise, kNoPdfPrintManagerMessage);
    return handle;
  }
  printing::PdfParameters params = std::get<printing::PdfParameters>(std::move(built));
  // Without an integer `pdfLevel` the level set by the builder stays.
  if (auto level = options.find("pdfLevel"); level != options.end() && level->second.is_int())
    params.pdf_level = level->second.GetInt();
  // Page ranges travel as text beside the parameters, unlike in `print`, where they are a list of
  // number pairs. The text is empty when the option was not given.
  manager->QueuePrintRequest(page_->main_frame(), OptionalString(options, "pageRanges"), std::move(params),
                             base::BindOnce(&FinishPdf, std::move(promise), ScriptLoopHold(isolate_)));
  return handle;
}

void InstallPrintListPainter() {
  static bool installed = false;
  if (installed) return;
  // Set before the registration, so later calls leave the installed factory alone.
  installed = true;
  printing::SetPrintListPainter(
      [](engine::PageContents* page,
         std::shared_ptr<const engine::PageDisplayList> list) -> std::unique_ptr<printing::PrintListPainter> {
        // The SheetPainter constructor dereferences the page at once, so a null page or list must
        // be turned away first; the print layer gets a null painter.
        if (!page || !list) return nullptr;
        return std::make_unique<SheetPainter>(page, std::move(list));
      });
}

}  // namespace runtime
