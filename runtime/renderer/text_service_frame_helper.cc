/*
 * Connects frames to the text service, with at most one helper for a frame, kept in a process-wide
 * map. Document settings create or detach the helper; while attached, it splits the text it is
 * asked about into words, passes each to TextService::CheckWord and reports the refused ones. The
 * map also lets the service reach its frames when the custom words change.
 */
#include "runtime/renderer/text_service_frame_helper.h"

#include <map>
#include <vector>

#include "base/strings/utf.h"
#include "runtime/renderer/spell_check_client.h"

namespace runtime {
namespace {

// Allocated once and not destroyed, so a helper that goes late in the process's exit still has a
// map to leave.
std::map<const engine::RenderFrame*, TextServiceFrameHelper*>& Helpers() {
  static auto* helpers = new std::map<const engine::RenderFrame*, TextServiceFrameHelper*>();
  return *helpers;
}

}  // namespace

TextServiceFrameHelper* TextServiceFrameHelper::Create(engine::RenderFrame* frame, TextService* service,
                                                       TextServiceEmbedder* embedder) {
  if (!frame || !service) return nullptr;
  // An existing helper is returned as it is, with the service and embedder it was made with.
  if (TextServiceFrameHelper* existing = FromFrame(frame)) return existing;
  return new TextServiceFrameHelper(frame, service, embedder);
}

TextServiceFrameHelper* TextServiceFrameHelper::FromFrame(const engine::RenderFrame* frame) {
  auto it = Helpers().find(frame);
  return it == Helpers().end() ? nullptr : it->second;
}

TextServiceFrameHelper::TextServiceFrameHelper(engine::RenderFrame* frame, TextService* service,
                                               TextServiceEmbedder* embedder)
    : frame_(frame), service_(service), embedder_(embedder) {
  Helpers()[frame_] = this;
  frame_->AddObserver(this);
  // A checker the page supplied itself keeps its place.
  if (!frame_->text_check_client()) frame_->SetTextCheckClient(this);
}

// Leaving the map here keeps FromFrame and ForgetMarksOfWords from finding a deleted helper.
TextServiceFrameHelper::~TextServiceFrameHelper() { Helpers().erase(frame_); }

void TextServiceFrameHelper::ForgetMarksOfWords(const TextService* service, const std::set<std::string>& words) {
  if (words.empty()) return;
  for (const auto& [frame, helper] : Helpers()) {
    if (helper->service_ != service) continue;
    // Marked words are UTF-16 and the set is UTF-8, so each is converted before the lookup.
    helper->frame_->RemoveSpellingMarksIf(
        [&](const std::u16string& word) { return words.count(base::Utf16ToUtf8(word)) > 0; });
  }
}

void TextServiceFrameHelper::Detach() {
  // The frame may have another checker, which must stay; only this helper's own registration is
  // cleared.
  if (frame_->text_check_client() == this) frame_->SetTextCheckClient(nullptr);
  frame_->RemoveObserver(this);
  // The helper is gone after this, so neither this method nor its caller may use it again.
  delete this;
}

void TextServiceFrameHelper::RequestCheckingOfText(const std::u16string& text,
                                                   std::unique_ptr<engine::TextCheckCompletion> completion) {
  // Each path through this method answers the completion once, cancelled here or finished at the
  // end. A null embedder means no one to ask, and the check goes on.
  if (embedder_ && !embedder_->IsTextServiceEnabledForFrame(frame_)) return completion->DidCancelCheckingText();
  std::vector<engine::TextCheckResult> results;
  const std::vector<std::string>& languages = service_->loaded_languages();
  WordIterator words;
  // Without a dictionary every word is spelled correctly.
  if (!languages.empty() && words.Initialize(languages.front(), /*allow_contractions=*/true) && words.SetText(text)) {
    std::u16string word;
    int32_t start = 0, length = 0;
    for (WordIterator::Result next; (next = words.GetNextWord(&word, &start, &length)) != WordIterator::kEnd;) {
      // Results that are not words are stepped over and the loop goes on; only kEnd stops it.
      if (next != WordIterator::kWord || word.empty()) continue;
      engine::TextCheckResult result;
      // Suggestions go straight into the result, which is dropped when the word is accepted.
      if (service_->CheckWord(base::Utf16ToUtf8(word), &result.suggestions)) continue;
      result.kind = engine::TextCheckResult::Kind::kSpelling;
      result.location = start;
      result.length = length;
      results.push_back(std::move(result));
    }
  }
  completion->DidFinishCheckingText(results);
}

// Acts only on a change: enabled without a helper creates one, disabled with a helper detaches it,
// and the other two cases leave the frame alone. Repeated documents with the same setting
// therefore keep the same helper.
void FrameworkFrameDelegate::OnDocumentSettings(engine::RenderFrame* frame,
                                                const engine::PagePreferencesRecord& settings) {
  TextServiceFrameHelper* helper = TextServiceFrameHelper::FromFrame(frame);
  if (settings.textServiceEnabled && !helper) TextServiceFrameHelper::Create(frame, service_, embedder_);
  if (!settings.textServiceEnabled && helper) helper->Detach();
}

}  // namespace runtime
