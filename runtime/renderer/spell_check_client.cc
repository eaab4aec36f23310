/*
 * Breaks text into words with ICU, passes the distinct words to a script function and turns its
 * answer back into ranges of the text. A request is stored in pending_ and a task is posted;
 * CheckPendingText fills in the entries and calls the provider, then ApplyMisspelledWords matches
 * the answer to those entries. These steps share pending_, and replacing or emptying it is what
 * makes late tasks and late answers have no effect. When the frame goes, its holder first clears
 * the pointers the engine was given, then deletes itself and the client.
 */
#include "runtime/renderer/spell_check_client.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/ubrk.h>
#include <unicode/uscript.h>

#include <unordered_set>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/function_binding.h"
#include "runtime/common/script_dictionary.h"
#include "runtime/common/value_converters.h"

namespace runtime {
namespace {

bool IsApostrophe(char16_t c) { return c == u'\'' || c == u'\u2019'; }

// The code point at `*at`, moving past it.
UChar32 NextCodePoint(const std::u16string& text, size_t* at) {
  const char16_t unit = text[(*at)++];
  if (unit >= 0xD800 && unit <= 0xDBFF && *at < text.size()) {
    const char16_t low = text[*at];
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++*at;
      // For the pair D83D DE00: 0x3D * 1024 + 0x200 + 0x10000 = 0x1F600.
      return (static_cast<UChar32>(unit) - 0xD800) * 1024 + (low - 0xDC00) + 0x10000;
    }
  }
  return unit;
}

// The set is allocated once and not freed, so no destructor runs for it at process exit and a
// holder can still erase itself late.
std::set<SpellCheckClientHolder*>& HolderSet() {
  static auto* holders = new std::set<SpellCheckClientHolder*>();
  return *holders;
}

}  // namespace

// ---- Word iterator ----

WordIterator::WordIterator() = default;
// Defined here because the header only forward-declares BreakIterator, and unique_ptr needs the
// complete type to delete it.
WordIterator::~WordIterator() = default;

bool WordIterator::Initialize(const std::string& language, bool allow_contractions) {
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::createCanonical(language.c_str());
  if (locale.isBogus()) locale = icu::Locale::getRoot();
  iterator_.reset(icu::BreakIterator::createWordInstance(locale, status));
  if (U_FAILURE(status) || !iterator_) {
    iterator_.reset();
    return false;
  }
  allow_contractions_ = allow_contractions;
  // Set on success alone, so after a failure IsInitialized() stays false and the next check tries
  // again.
  initialized_ = true;
  return true;
}

bool WordIterator::SetText(const std::u16string& text) {
  if (!initialized_) return false;
  // The ICU string below aliases these characters instead of copying them, so text_ must stay
  // unchanged while the iterator is walking it.
  text_ = text;
  iterator_->setText(icu::UnicodeString(false, reinterpret_cast<const UChar*>(text_.data()),
                                        static_cast<int32_t>(text_.size())));
  position_ = iterator_->first();
  // Drops any split left unfinished in the previous text; its end offset would mean nothing in
  // this one.
  word_end_ = -1;
  return true;
}

// Works in two modes. While word_end_ is set, it hands out the pieces of one split word and leaves
// the ICU iterator alone; otherwise it takes the next ICU segment. The output arguments are
// written only when kWord is returned.
WordIterator::Result WordIterator::GetNextWord(std::u16string* word, int32_t* start, int32_t* length) {
  if (!initialized_) return kEnd;
  // The next part of a word split at its apostrophes.
  if (word_end_ >= 0) {
    if (position_ >= word_end_) {
      // The split is used up and position_ equals the end of the ICU segment, so falling through
      // continues with the segment after it.
      word_end_ = -1;
    } else if (IsApostrophe(text_[position_])) {
      ++position_;
      return kSkippable;
    } else {
      int32_t end = position_;
      while (end < word_end_ && !IsApostrophe(text_[end])) ++end;
      *start = position_;
      *length = end - position_;
      *word = text_.substr(position_, end - position_);
      position_ = end;
      return kWord;
    }
  }
  const int32_t from = position_;
  const int32_t to = iterator_->next();
  if (to == icu::BreakIterator::DONE) return kEnd;
  position_ = to;
  const int32_t status = iterator_->getRuleStatus();
  // Letters, kana and ideographs are words; spaces, punctuation and numbers are not.
  if (status < UBRK_WORD_LETTER) return kSkippable;
  if (!allow_contractions_) {
    bool has_apostrophe = false;
    for (int32_t i = from; i < to; ++i) has_apostrophe = has_apostrophe || IsApostrophe(text_[i]);
    if (has_apostrophe) {
      // Goes back to the start of the segment while the ICU iterator stays at its end. The call
      // below then takes the split branch, so it recurses once. "don't" at offset 0 gives "don"
      // (0, 3), a skippable apostrophe, then "t" (4, 1).
      position_ = from;
      word_end_ = to;
      return GetNextWord(word, start, length);
    }
  }
  *start = from;
  *length = to - from;
  *word = text_.substr(from, to - from);
  return kWord;
}

// Digits, spaces and most punctuation are Common, so "12, 34" gives false, as does empty text; one
// Latin letter is enough for true.
bool HasNonCommonScriptCharacter(const std::u16string& text) {
  size_t at = 0;
  while (at < text.size()) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(NextCodePoint(text, &at), &status);
    if (U_SUCCESS(status) && script != USCRIPT_COMMON) return true;
  }
  return false;
}

// ---- Client ----

SpellCheckClient::SpellCheckClient(const std::string& language, v8::Isolate* isolate, v8::Local<v8::Object> provider)
    : language_(language), isolate_(isolate) {
  // The constructor must run with the provider's context entered, since the check later runs in a
  // posted task and enters this saved context itself.
  context_.Reset(isolate, isolate->GetCurrentContext());
  provider_.Reset(isolate, provider);
  ScriptDictionary dictionary(isolate, provider);
  v8::Local<v8::Value> function;
  // Without a callable spellCheck the handle stays empty, and CheckPendingText cancels the request
  // instead of asking.
  if (dictionary.Get("spellCheck", &function) && function->IsFunction())
    spell_check_function_.Reset(isolate, function.As<v8::Function>());
}

SpellCheckClient::~SpellCheckClient() {
  if (pending_ && pending_->completion) pending_->completion->DidCancelCheckingText();
}

void SpellCheckClient::RequestCheckingOfText(const std::u16string& text,
                                             std::unique_ptr<engine::TextCheckCompletion> completion) {
  // Text with nothing to spell is cancelled before pending_ is touched, so an earlier request
  // still goes on.
  if (!HasNonCommonScriptCharacter(text)) {
    completion->DidCancelCheckingText();
    return;
  }
  if (pending_ && pending_->completion) pending_->completion->DidCancelCheckingText();
  pending_ = std::make_unique<PendingTextCheck>();
  pending_->id = next_request_id_++;
  pending_->text = text;
  pending_->completion = std::move(completion);
  // Tasks carry no request id. If two requests arrive before the first task runs, that task checks
  // the second request and the other task finds it already asked. The weak reference drops the
  // task if the client is gone.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(), base::BindOnce(&SpellCheckClient::CheckPendingText, weak_factory_.GetWeakReference()));
}

void SpellCheckClient::CheckPendingText() {
  // A later task for a request already handed to the provider has nothing to do.
  if (!pending_ || pending_->asked) return;
  if (pending_->text.empty() || spell_check_function_.IsEmpty()) {
    pending_->completion->DidCancelCheckingText();
    pending_.reset();
    return;
  }
  if (!text_iterator_.IsInitialized() && !text_iterator_.Initialize(language_, /*allow_contractions=*/true)) {
    LOG(VERBOSE) << "The spell checker has no word breaks for " << language_;
    return;
  }
  if (!contraction_iterator_.IsInitialized() &&
      !contraction_iterator_.Initialize(language_, /*allow_contractions=*/false)) {
    LOG(VERBOSE) << "The spell checker cannot split contractions for " << language_;
    return;
  }
  text_iterator_.SetText(pending_->text);
  v8::HandleScope handles(isolate_);
  v8::Local<v8::Context> context = context_.Get(isolate_);
  v8::Context::Scope scope(context);
  std::set<std::u16string> words;
  std::u16string word;
  int32_t start = 0, length = 0;
  for (;;) {
    const WordIterator::Result result = text_iterator_.GetNextWord(&word, &start, &length);
    if (result == WordIterator::kSkippable) continue;
    if (result == WordIterator::kEnd) break;
    CHECK(start >= 0 && length >= 0);
    WordCheckEntry entry;
    // Offsets count UTF-16 units from the start of the request's text, and go to the engine
    // unchanged.
    entry.result.location = start;
    entry.result.length = length;
    entry.word = word;
    std::vector<std::u16string> parts;
    if (SplitContraction(word, &parts)) entry.contraction_parts = parts;
    // The set removes duplicates while entries keeps each occurrence: a word used three times is
    // sent once but can yield three results. For "don't" the set gets "don", "don't" and "t".
    words.insert(word);
    for (const std::u16string& part : entry.contraction_parts) words.insert(part);
    pending_->entries.push_back(std::move(entry));
  }
  // Must come before the call: the provider may answer synchronously, and ApplyMisspelledWords
  // then empties pending_, so it cannot be dereferenced afterwards.
  pending_->asked = true;
  CallSpellCheckProvider(context, provider_.Get(isolate_), spell_check_function_.Get(isolate_), words);
  // The task ends with a checkpoint, so what the provider queued runs now.
  isolate_->PerformMicrotaskCheckpoint();
}

// Start and length are relative to the word and are dropped. Parts may be filled even when the
// result is false, so the caller copies them only on true; a single part is no contraction.
bool SpellCheckClient::SplitContraction(const std::u16string& word, std::vector<std::u16string>* parts) {
  contraction_iterator_.SetText(word);
  std::u16string part;
  int32_t start = 0, length = 0;
  for (;;) {
    const WordIterator::Result result = contraction_iterator_.GetNextWord(&part, &start, &length);
    if (result == WordIterator::kEnd) break;
    if (result == WordIterator::kWord) parts->push_back(part);
  }
  return parts->size() >= 2;
}

void SpellCheckClient::CallSpellCheckProvider(v8::Local<v8::Context> context, v8::Local<v8::Object> provider,
                                              v8::Local<v8::Function> function,
                                              const std::set<std::u16string>& words) {
  MicrotaskCheckpointScope microtasks(isolate_, context->GetMicrotaskQueue(), /*skip_browser_checkpoint=*/true);
  // Bound by value into the callback, so an answer kept by the script and given after a newer
  // request is recognised as stale.
  const uint64_t request_id = pending_->id;
  v8::Local<v8::Function> callback = WrapNativeCallbackAsFunction(
      isolate_,
      base::BindRepeating(
          [](base::WeakReference<SpellCheckClient> client, uint64_t id, ScriptArguments* args) {
            std::vector<std::u16string> misspelled;
            // A failed conversion returns before the pending request is touched, so the provider
            // can still answer with a later call.
            if (!ConvertArrayToWideStringVector(args->isolate(), args->At(0), &misspelled)) {
              args->ThrowArgumentsConversionError();
              return;
            }
            MicrotaskCheckpointScope scope(args->isolate(), args->GetHolderCreationContext()->GetMicrotaskQueue(),
                                           /*skip_browser_checkpoint=*/true);
            if (SpellCheckClient* self = client.get()) self->ApplyMisspelledWords(id, misspelled);
          },
          weak_factory_.GetWeakReference(), request_id),
      /*one_time=*/false);
  if (callback.IsEmpty()) return;
  v8::Local<v8::Array> array = v8::Array::New(isolate_, static_cast<int>(words.size()));
  uint32_t index = 0;
  for (const std::u16string& word : words) {
    v8::Local<v8::String> text =
        v8::String::NewFromTwoByte(isolate_, reinterpret_cast<const uint16_t*>(word.data()), v8::NewStringType::kNormal,
                                   static_cast<int>(word.size()))
            .ToLocalChecked();
    CHECK(array->Set(context, index++, text).FromMaybe(false));
  }
  v8::Local<v8::Value> arguments[] = {array, callback};
  // Keeps an exception thrown by the provider from leaving this function; the return value is
  // ignored because answers come through the callback.
  v8::TryCatch try_catch(isolate_);
  std::ignore = function->Call(context, provider, 2, arguments);
}

void SpellCheckClient::ApplyMisspelledWords(uint64_t request_id, const std::vector<std::u16string>& misspelled) {
  // An answer to a request that is no longer the pending one changes nothing.
  if (!pending_ || pending_->id != request_id || !pending_->completion) return;
  const std::unordered_set<std::u16string> set(misspelled.begin(), misspelled.end());
  std::vector<engine::TextCheckResult> results;
  for (const WordCheckEntry& entry : pending_->entries) {
    if (!set.count(entry.word)) continue;
    // A plain word counts once it is reported itself. A contraction also needs one of its parts
    // reported: for "don't", the answer ["don't"] gives no result, while ["don't", "don"] does.
    bool counted = entry.contraction_parts.empty();
    for (const std::u16string& part : entry.contraction_parts) counted = counted || set.count(part) > 0;
    if (counted) results.push_back(entry.result);
  }
  // Takes the request out before calling the engine, so a new request made from inside the
  // completion cannot cancel or destroy the one being finished. It also makes repeated callback
  // calls do nothing.
  std::unique_ptr<PendingTextCheck> done = std::move(pending_);
  done->completion->DidFinishCheckingText(results);
}

// ---- Holder ----

SpellCheckClientHolder::SpellCheckClientHolder(engine::RenderFrame* frame, std::unique_ptr<SpellCheckClient> client)
    : frame_(frame), client_(std::move(client)) {
  frame_->AddObserver(this);
  HolderSet().insert(this);
}

SpellCheckClientHolder::~SpellCheckClientHolder() {
  // Unregisters first, so ForFrame cannot return this holder while its client is being destroyed
  // and cancelling its pending check.
  HolderSet().erase(this);
  client_.reset();
  if (frame_) frame_->RemoveObserver(this);
}

SpellCheckClientHolder* SpellCheckClientHolder::ForFrame(engine::RenderFrame* frame) {
  for (SpellCheckClientHolder* holder : HolderSet()) {
    if (holder->frame_ == frame) return holder;
  }
  return nullptr;
}

const std::set<SpellCheckClientHolder*>& SpellCheckClientHolder::Registry() { return HolderSet(); }

void SpellCheckClientHolder::OnFrameDestroyed() {
  // Both engine pointers are cleared while the client still exists, because deleting the holder
  // destroys it.
  ApplySpellCheckPanelClient(frame_, nullptr);
  frame_->SetTextCheckClient(nullptr);
  frame_->RemoveObserver(this);
  // Tells the destructor that the observer is already removed. The holder must be heap-allocated,
  // and nothing may use it after the delete.
  frame_ = nullptr;
  delete this;
}

void ApplySpellCheckPanelClient(engine::RenderFrame* frame, SpellCheckClient* client) {
  engine::RenderFrame::ForEachRenderFrame([&](engine::RenderFrame* visited) {
    // Compares each frame's top frame with `frame` itself, so when `frame` is not the top of a
    // visited frame, that frame keeps its client.
    if (visited->top() == frame) visited->SetSpellCheckPanelHostClient(client);
    return true;
  });
}

}  // namespace runtime
