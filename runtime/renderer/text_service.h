// The renderer's text service: Hunspell dictionaries (the library loaded with the first one) for
// the spelling languages of the page's session. Each language loads the .aff/.dic pair named after
// it ("en-US" as en_US or en-US) from the session's dictionary folder, else from
// /usr/share/hunspell; a language without a pair checks nothing. A word is spelled correctly when
// some dictionary accepts it (or there is none); the suggestions are every dictionary's, in
// language order, each once. The user's own words (the session's custom dictionary) are spelled
// correctly too. One per renderer process (the renderer client's, made from its
// switches); render thread only.
#ifndef BRONTILE_RUNTIME_RENDERER_TEXT_SERVICE_H_
#define BRONTILE_RUNTIME_RENDERER_TEXT_SERVICE_H_

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/files/file_path.h"
#include "engine/common/interface_routing.h"

struct Hunhandle;

namespace engine {
class RenderFrame;
}

namespace runtime {

// What the renderer's text-service pieces ask of their embedder (the renderer client).
class TextServiceEmbedder {
 public:
  virtual ~TextServiceEmbedder() = default;
  // Whether `frame`'s typed text goes to the text service now: its document's settings ask for it.
  virtual bool IsTextServiceEnabledForFrame(engine::RenderFrame* frame) = 0;
};

// The browser's switches for a renderer: the session's active spelling languages (a list) and the
// folder its dictionaries are kept in.
inline constexpr char kSpellingLanguagesSwitch[] = "spelling-languages";
inline constexpr char kSpellingDictionaryDirSwitch[] = "spelling-dictionary-dir";
inline constexpr char kSystemDictionaryDir[] = "/usr/share/hunspell";
// The session's custom dictionary in its dictionary folder, as the browser's spell-check service
// keeps it.
inline constexpr char kCustomWordsFileName[] = "Custom Dictionary.txt";

class TextService {
 public:
  explicit TextService(TextServiceEmbedder* embedder = nullptr);
  ~TextService();
  TextService(const TextService&) = delete;
  TextService& operator=(const TextService&) = delete;

  // The process's service: the latest one made that still lives; null without one.
  static TextService* Current();
  // Made from this process's switches, for `embedder` (not owned; may be null).
  static std::unique_ptr<TextService> CreateFromSwitches(TextServiceEmbedder* embedder = nullptr);
  TextServiceEmbedder* embedder() const { return embedder_; }

  // Replaces the dictionaries. `folder` may be empty (the system's folder only).
  void UseLanguages(const std::vector<std::string>& languages, const base::FilePath& folder);
  // The languages a dictionary was found for, in order.
  const std::vector<std::string>& loaded_languages() const { return loaded_; }

  // The user's own words (UTF-8), spelled correctly whatever the dictionaries say; replaces the
  // last list. The spelling marks of the process's frames on words now in it go.
  void UseCustomWords(std::set<std::string> words);
  // Reads the words of the custom dictionary file ("Custom Dictionary.txt", one a line) in
  // `folder`; nothing without one.
  void ReadCustomWords(const base::FilePath& folder);
  const std::set<std::string>& custom_words() const { return custom_words_; }

  // Whether the word (UTF-8) is spelled correctly; its suggestions when it is not and `suggestions`
  // is given.
  bool CheckWord(const std::string& word, std::vector<std::u16string>* suggestions);

  // Serves the browser's text-service interface (kTextServiceInterface) on `pipe`, taken over,
  // while the service lives; the pipe closes with the service.
  void BindReceiver(ipc::core::IpcHandle pipe);

 private:
  struct DictionaryCloser {
    void operator()(Hunhandle* handle) const;
  };
  struct Dictionary {
    Dictionary(Hunhandle* dictionary, bool utf8_encoding);
    std::unique_ptr<Hunhandle, DictionaryCloser> handle;
    bool utf8;  // the dictionary's encoding is UTF-8, else Latin-1
  };
  std::vector<Dictionary> dictionaries_;
  std::vector<std::string> loaded_;
  std::set<std::string> custom_words_;
  TextServiceEmbedder* embedder_;
  TextService* previous_;
  // The browser's bindings; first to go.
  engine::PipeInterfaceServer receivers_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_RENDERER_TEXT_SERVICE_H_
