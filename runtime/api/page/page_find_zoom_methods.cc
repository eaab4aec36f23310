// The page class's find and zoom methods. Find requests carry an id from the page object's own
// counter and answer later through the page's find-result event; the zoom level is the page's zoom
// controller's, which the page's frames read back through their utility interface.
#include <cmath>
#include <string>

#include "base/logging.h"
#include "base/strings/utf.h"
#include "render_common/zoom_level.h"
#include "runtime/api/page/page_object.h"
#include "runtime/api/page/page_services.h"
#include "runtime/common/dictionary_access.h"
#include "runtime/common/script_error_thrower.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

constexpr char kFindTextMessage[] = "Must provide a non-empty search content";
constexpr char kStopFindActionMessage[] =
    "The action must be one of clearSelection, keepSelection and activateSelection";
constexpr char kPageZoomFactorMessage[] = "The zoom factor must be a number greater than zero.";

// The find options of a request: the first three of the record come from the script.
struct FindOptions {
  bool forward = true;
  bool match_case = false;
  bool find_next = false;
};

}  // namespace

void PageObject::RunEditCommand(engine::EditCommand command, const std::u16string& text, int32_t start,
                                int32_t end) {
  if (page_) page_->ExecuteEditCommand(command, text, start, end);
}

void PageObject::Undo() { RunEditCommand(engine::EditCommand::kUndo); }
void PageObject::Redo() { RunEditCommand(engine::EditCommand::kRedo); }
void PageObject::Cut() { RunEditCommand(engine::EditCommand::kCut); }
void PageObject::Copy() { RunEditCommand(engine::EditCommand::kCopy); }
void PageObject::CenterSelection() { RunEditCommand(engine::EditCommand::kCenterSelection); }
void PageObject::Paste() { RunEditCommand(engine::EditCommand::kPaste); }
void PageObject::PasteMatchingStyle() { RunEditCommand(engine::EditCommand::kPasteAndMatchStyle); }
void PageObject::DeleteSelection() { RunEditCommand(engine::EditCommand::kDelete); }
void PageObject::SelectAll() { RunEditCommand(engine::EditCommand::kSelectAll); }
void PageObject::CollapseSelection() { RunEditCommand(engine::EditCommand::kCollapseSelection); }
void PageObject::ScrollToTop() { RunEditCommand(engine::EditCommand::kScrollToTop); }
void PageObject::ScrollToBottom() { RunEditCommand(engine::EditCommand::kScrollToBottom); }
void PageObject::ReplaceSelection(std::u16string text) {
  RunEditCommand(engine::EditCommand::kReplaceSelection, text);
}
void PageObject::ReplaceMisspelling(std::u16string text) {
  RunEditCommand(engine::EditCommand::kReplaceMisspelling, text);
}

void PageObject::AdjustSelection(ScriptArguments* args) {
  // An unreadable dictionary moves neither end; the end's offset is read under the second find
  // flag's key.
  int32_t start = 0, end = 0;
  ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate_);
  if (!args->is_property_call() && args->Length() >= 1 &&
      ConvertValueToDictionary(isolate_, args->At(0), &dictionary)) {
    ScriptDictionaryGet(dictionary, "start", &start);
    ScriptDictionaryGet(dictionary, "findFlagB", &end);
  }
  RunEditCommand(engine::EditCommand::kAdjustSelection, std::u16string(), start, end);
}

int32_t PageObject::FindInPage(ScriptArguments* args) {
  std::u16string text;
  if (!args->GetNext(&text) || text.empty()) {
    ScriptErrorThrower(isolate_).ThrowError(kFindTextMessage);
    return 0;
  }
  const int32_t request_id = ++find_request_counter_;
  FindOptions options;
  if (!args->is_property_call() && args->next() < args->Length()) {
    ScriptDictionary dictionary = ScriptDictionary::CreateEmpty(isolate_);
    if (ConvertValueToDictionary(isolate_, args->At(args->next()), &dictionary)) {
      // A value of the wrong type leaves its flag as it was.
      ScriptDictionaryGet(dictionary, "findFlagA", &options.forward);
      ScriptDictionaryGet(dictionary, "findFlagB", &options.match_case);
      ScriptDictionaryGet(dictionary, "findFlagC", &options.find_next);
    }
  }
  if (page_) page_->Find(request_id, base::Utf16ToUtf8(text), options.match_case, options.forward, options.find_next);
  return request_id;
}

void PageObject::StopFindInPage(std::string action) {
  if (action != "clearSelection" && action != "keepSelection" && action != "activateSelection") {
    ScriptErrorThrower(isolate_).ThrowTypeError(kStopFindActionMessage);
    return;
  }
  // Keeping or activating the selection gives the match found last, in a text control, to that
  // control: its selection, and the focus.
  if (!page_) return;
  page_->StopFinding(action == "clearSelection"  ? engine::kStopFindClearSelection
                     : action == "keepSelection" ? engine::kStopFindKeepSelection
                                                 : engine::kStopFindActivateSelection);
}

PageZoomController* PageObject::EnsureZoomController() {
  if (!zoom_controller_ && page_) zoom_controller_ = PageZoomController::GetOrCreateForPage(page_);
  return zoom_controller_;
}

void PageObject::SetZoomLevel(double level) {
  if (!std::isfinite(level)) return;
  PageZoomController* zoom = EnsureZoomController();
  if (!zoom) return;
  // Kept for the first document when the page has none yet; the controller then takes it.
  if (zoom->SetZoomLevel(level)) {
    pending_zoom_level_.reset();
  } else if (!page_->controller().GetLastCommittedEntry() && zoom->zoom_mode() != PageZoomController::kDisabled) {
    pending_zoom_level_ = level;
  }
}

double PageObject::GetZoomLevel() {
  if (pending_zoom_level_) return *pending_zoom_level_;
  PageZoomController* zoom = EnsureZoomController();
  return zoom ? zoom->GetZoomLevel() : 0;
}

void PageObject::SetZoomFactor(double factor) {
  // NaN and the infinities have no level either.
  if (!std::isfinite(factor) || factor < render_common::kMinimumZoomFactor) {
    ScriptErrorThrower(isolate_).ThrowError(kPageZoomFactorMessage);
    return;
  }
  SetZoomLevel(render_common::ZoomFactorToLevel(factor));
}

double PageObject::GetZoomFactor() { return render_common::ZoomLevelToFactor(GetZoomLevel()); }

void PageObject::SetTemporaryZoomLevel(double level) {
  if (!std::isfinite(level)) return;
  if (PageZoomController* zoom = EnsureZoomController()) zoom->SetTemporaryZoomLevel(level);
}

void PageObject::GetZoomLevelAsync(base::BoundCallback<void(double)> callback) {
  CHECK(callback) << "GetZoomLevelAsync needs a callback";
  std::move(callback).Run(GetZoomLevel());
}

}  // namespace runtime
