// Spell checking of a frame's text by a page-supplied provider: a script object whose
// spellCheck(words, callback) reports, through callback(misspelledWords), which of the distinct
// words of a text are misspelled. The client splits each text the engine wants checked into words
// (a contraction also into its parts), asks the provider once per request in a task of its own,
// and hands the engine the location and length of every misspelled occurrence. A new request
// cancels the pending one; a provider's answer counts only for the request it was asked for.
//
// The holder keeps a frame's client while the frame lives (the engine does not own it) and takes
// it off the frame when the frame goes.
#ifndef BRONTILE_RUNTIME_RENDERER_SPELL_CHECK_CLIENT_H_
#define BRONTILE_RUNTIME_RENDERER_SPELL_CHECK_CLIENT_H_

#include <v8.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/text_check.h"

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace runtime {

// Words of a text by the language's word breaks: 0 a word (its text, start and length), 1 a
// piece to skip (spaces, punctuation, numbers), 2 the end. Without contractions a word is also
// split at its apostrophes.
class WordIterator {
 public:
  enum Result { kWord = 0, kSkippable = 1, kEnd = 2 };

  WordIterator();
  ~WordIterator();
  bool IsInitialized() const { return initialized_; }
  // False when the language's word breaks cannot be had.
  bool Initialize(const std::string& language, bool allow_contractions);
  bool SetText(const std::u16string& text);
  Result GetNextWord(std::u16string* word, int32_t* start, int32_t* length);

 private:
  std::unique_ptr<icu::BreakIterator> iterator_;
  bool initialized_ = false;
  bool allow_contractions_ = true;
  std::u16string text_;
  int32_t position_ = 0;
  // The rest of a word being split at its apostrophes.
  int32_t word_end_ = -1;
};

// Whether the text has a code point whose script is not Common (surrogate pairs read as one code
// point, an unpaired surrogate as itself).
bool HasNonCommonScriptCharacter(const std::u16string& text);

class SpellCheckClient : public engine::TextCheckClient, public engine::SpellCheckPanelHostClient {
 public:
  SpellCheckClient(const std::string& language, v8::Isolate* isolate, v8::Local<v8::Object> provider);
  ~SpellCheckClient() override;

  void RequestCheckingOfText(const std::u16string& text,
                             std::unique_ptr<engine::TextCheckCompletion> completion) override;

 private:
  struct WordCheckEntry {
    engine::TextCheckResult result;
    std::u16string word;
    std::vector<std::u16string> contraction_parts;
  };
  struct PendingTextCheck {
    uint64_t id = 0;
    std::u16string text;
    std::vector<WordCheckEntry> entries;
    std::unique_ptr<engine::TextCheckCompletion> completion;
    // The provider was asked about this request.
    bool asked = false;
  };

  void CheckPendingText();
  bool SplitContraction(const std::u16string& word, std::vector<std::u16string>* parts);
  void CallSpellCheckProvider(v8::Local<v8::Context> context, v8::Local<v8::Object> provider,
                              v8::Local<v8::Function> function, const std::set<std::u16string>& words);
  void ApplyMisspelledWords(uint64_t request_id, const std::vector<std::u16string>& misspelled);

  std::string language_;
  WordIterator text_iterator_;
  WordIterator contraction_iterator_;
  std::unique_ptr<PendingTextCheck> pending_;
  uint64_t next_request_id_ = 1;
  v8::Isolate* isolate_;
  v8::Global<v8::Context> context_;
  v8::Global<v8::Object> provider_;
  v8::Global<v8::Function> spell_check_function_;
  base::WeakReferenceFactory<SpellCheckClient> weak_factory_{this};
};

// Owns a frame's spell-check client while the frame lives; registered in a process-wide set.
class SpellCheckClientHolder : public engine::RenderFrameObserver {
 public:
  SpellCheckClientHolder(engine::RenderFrame* frame, std::unique_ptr<SpellCheckClient> client);
  ~SpellCheckClientHolder() override;

  // The holder of `frame`; null when it has none.
  static SpellCheckClientHolder* ForFrame(engine::RenderFrame* frame);
  static const std::set<SpellCheckClientHolder*>& Registry();

  engine::RenderFrame* render_frame() const { return frame_; }
  SpellCheckClient* client() const { return client_.get(); }

  // Takes the frame's clients off (the page's frames' panel client too) and deletes the holder.
  void OnFrameDestroyed() override;

 private:
  engine::RenderFrame* frame_;
  std::unique_ptr<SpellCheckClient> client_;
};

// Gives `client` (or none) to the engine frames of `frame`'s page as their spelling panel's
// client: every frame whose main frame is `frame`'s, or `frame` itself when it is a main frame.
void ApplySpellCheckPanelClient(engine::RenderFrame* frame, SpellCheckClient* client);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_SPELL_CHECK_CLIENT_H_
