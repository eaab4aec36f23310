// Text checking of a frame's editable text: once text is committed into a focused editable
// element, the frame asks its text-check client about the element's whole text; the client
// answers through the completion with the misspelled ranges, which the frame keeps as the
// element's spelling marks, or cancels. A completion is answered at most once; one destroyed
// unanswered counts as cancelled.
#ifndef BRONTILE_ENGINE_RENDERER_TEXT_CHECK_H_
#define BRONTILE_ENGINE_RENDERER_TEXT_CHECK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace engine {

struct TextCheckResult {
  enum class Kind { kSpelling = 0, kGrammar = 1 };
  Kind kind = Kind::kSpelling;
  int32_t location = 0;
  int32_t length = 0;
  std::vector<std::u16string> suggestions;
  bool operator==(const TextCheckResult&) const = default;
};

class TextCheckCompletion {
 public:
  virtual ~TextCheckCompletion() = default;
  virtual void DidFinishCheckingText(const std::vector<TextCheckResult>& results) = 0;
  virtual void DidCancelCheckingText() = 0;
};

class TextCheckClient {
 public:
  virtual ~TextCheckClient() = default;
  virtual void RequestCheckingOfText(const std::u16string& text, std::unique_ptr<TextCheckCompletion> completion) = 0;
};

// The spelling panel's side of a page's frames: told which client its page's frames use.
class SpellCheckPanelHostClient {
 public:
  virtual ~SpellCheckPanelHostClient() = default;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_RENDERER_TEXT_CHECK_H_
