/*
 * Decides whether words are spelled correctly, from a set of open Hunspell dictionaries and a set
 * of custom words, and answers the same question over a channel. Startup switches and channel
 * messages both end in UseLanguages, which finds the file pairs, opens them and fills
 * dictionaries_ and loaded_ in step. CheckWord then asks the custom words first and the
 * dictionaries after them, converting the word to each one's encoding. The table of Hunspell
 * functions is bound once a file pair has been found, and opening, asking and closing a dictionary
 * all go through it.
 */
#include "runtime/renderer/text_service.h"

#include <hunspell.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "base/command_line.h"
#include "base/files/file_util.h"
#include "base/native_library.h"
#include "base/strings/utf.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/scheme_switches.h"
#include "runtime/renderer/text_service_frame_helper.h"

namespace runtime {
namespace {

// Head of a chain linked through previous_: a new service puts itself here and keeps the one it
// displaced.
TextService* g_current = nullptr;

// Hunspell reads whole words; one longer than this is not one.
constexpr size_t kMaxWordBytes = 256;

// The pair of files for `language` in `folder`; false when there is none.
bool FindDictionary(const base::FilePath& folder, const std::string& language, std::string* aff, std::string* dic) {
  if (folder.empty()) return false;
  std::string underscored = language;
  std::replace(underscored.begin(), underscored.end(), '-', '_');
  // "en-US" is tried as en_US, then as en-US. A name without a hyphen gives the same stem twice,
  // which only repeats the lookup.
  for (const std::string& stem : {underscored, language}) {
    // A name that is not a plain file name names nothing here.
    if (stem.empty() || stem.find('/') != std::string::npos || stem == "." || stem == "..") continue;
    const std::string base = folder.Append(stem).value();
    // With an error_code the file tests answer false for a path that cannot be examined, where the
    // other overload would throw.
    std::error_code error;
    // Both files must be there: a lone .aff moves on to the next stem. The outputs are written
    // only on success, so a caller can pass the same strings to a second search.
    if (std::filesystem::is_regular_file(base + ".aff", error) && std::filesystem::is_regular_file(base + ".dic", error)) {
      *aff = base + ".aff";
      *dic = base + ".dic";
      return true;
    }
  }
  return false;
}

// Hunspell is loaded by the first dictionary a renderer opens, not at every process start: most
// processes check no spelling. Its functions, bound once; null when the library cannot be loaded,
// and then no dictionary is found, as when none is installed.
constexpr char kHunspellLibrary[] = "libhunspell-1.7.so.0";

// decltype takes the pointer types from Hunspell's own header without using the functions, so the
// types match the declarations and nothing here needs the library at link time.
struct HunspellFunctions {
  decltype(&::Hunspell_create) create;
  decltype(&::Hunspell_destroy) destroy;
  decltype(&::Hunspell_spell) spell;
  decltype(&::Hunspell_get_dic_encoding) get_dic_encoding;
  decltype(&::Hunspell_suggest) suggest;
  decltype(&::Hunspell_free_list) free_list;
};

// The static is initialized once, so a failed load is remembered as null and not tried again for
// later dictionaries.
const HunspellFunctions* LoadHunspell() {
  static const HunspellFunctions* const functions = base::LoadNativeLibraryTable<HunspellFunctions>(
      kHunspellLibrary, "Spelling is not checked", [](HunspellFunctions& f, auto bind) {
        bind(f.create, "Hunspell_create");
        bind(f.destroy, "Hunspell_destroy");
        bind(f.spell, "Hunspell_spell");
        bind(f.get_dic_encoding, "Hunspell_get_dic_encoding");
        bind(f.suggest, "Hunspell_suggest");
        bind(f.free_list, "Hunspell_free_list");
      });
  return functions;
}

bool IsUtf8Encoding(const char* encoding) {
  return encoding && (std::strcmp(encoding, "UTF-8") == 0 || std::strcmp(encoding, "utf-8") == 0);
}

// Text in the dictionary's encoding; false when it has none for the text.
bool ToDictionaryEncoding(bool utf8_dictionary, const std::string& utf8, std::string* out) {
  // The library reads words as C strings: one with a NUL in it is no word of any dictionary.
  if (utf8.find('\0') != std::string::npos) return false;
  if (utf8_dictionary) {
    *out = utf8;
    return true;
  }
  // The Latin-1 dictionaries: code points up to U+00FF only.
  out->clear();
  // The walk is over UTF-16 units: "é" (U+00E9) becomes the byte E9, while "ł" (U+0142) fails.
  // Characters beyond U+FFFF fail too, since both their surrogates are above 0xFF. After a failure
  // `out` may hold the start of the word.
  for (char16_t unit : base::Utf8ToUtf16(utf8)) {
    if (unit > 0xFF) return false;
    out->push_back(static_cast<char>(unit));
  }
  return true;
}

std::u16string FromDictionaryEncoding(bool utf8_dictionary, const std::string& text) {
  if (utf8_dictionary) return base::Utf8ToUtf16(text);
  std::u16string out;
  // The cast keeps the byte's value where char is signed: E9 must become U+00E9, not U+FFE9.
  for (char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

}  // namespace

namespace {

// The browser's side of the service: languages to use, words to check.
class TextServiceReceiver : public engine::ChannelReceiver {
 public:
  explicit TextServiceReceiver(TextService* service) : service_(service) {}
  // Each method reads its payload to the end before it touches the service, so a malformed message
  // changes nothing. False, for such a message or an unknown method, leaves the responder without
  // a reply.
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override {
    engine::PayloadWriter reply;
    if (method == kTextServiceUseLanguagesMethod) {
      uint32_t count = 0;
      // The count is compared with the bytes left before a vector is sized by it: a short message
      // that claims four billion languages is refused, not allocated for.
      if (!payload.U32(&count) || count > payload.Remaining().size()) return false;
      std::vector<std::string> languages(count);
      for (std::string& language : languages) {
        if (!payload.String(&language)) return false;
      }
      std::string folder;
      if (!payload.String(&folder) || !payload.AtEnd()) return false;
      service_->UseLanguages(languages, base::FilePath(folder));
      // This can be lower than the number asked for: repeated languages and those without a usable
      // dictionary are not in the list.
      reply.U32(static_cast<uint32_t>(service_->loaded_languages().size()));
    } else if (method == kTextServiceCheckWordMethod) {
      std::string word;
      if (!payload.String(&word) || !payload.AtEnd()) return false;
      std::vector<std::u16string> suggestions;
      // The reply is the verdict, the number of suggestions, then the suggestions. CheckWord adds
      // none for a word it accepts, so the number is then 0.
      reply.Bool(service_->CheckWord(word, &suggestions));
      reply.U32(static_cast<uint32_t>(suggestions.size()));
      for (const std::u16string& suggestion : suggestions) reply.String(base::Utf16ToUtf8(suggestion));
    } else if (method == kTextServiceUseCustomWordsMethod) {
      uint32_t count = 0;
      if (!payload.U32(&count) || count > payload.Remaining().size()) return false;
      std::set<std::string> words;
      for (uint32_t i = 0; i < count; ++i) {
        std::string word;
        if (!payload.String(&word)) return false;
        words.insert(std::move(word));
      }
      if (!payload.AtEnd()) return false;
      service_->UseCustomWords(std::move(words));
    } else {
      return false;
    }
    responder.Reply(reply.TakeBytes());
    return true;
  }

 private:
  TextService* const service_;
};

}  // namespace

// previous_ has to read g_current before the body overwrites it. The receivers are given a bare
// pointer to this service, which holds because receivers_ is declared last and so destroyed before
// the members they use.
TextService::TextService(TextServiceEmbedder* embedder)
    : embedder_(embedder),
      previous_(g_current),
      receivers_(base::BindRepeating(
          [](TextService* service, const std::string& name) -> std::unique_ptr<engine::ChannelReceiver> {
            if (name != kTextServiceInterface) return nullptr;
            return std::make_unique<TextServiceReceiver>(service);
          },
          this)) {
  g_current = this;
}

TextService::~TextService() {
  if (g_current == this) g_current = previous_;
}

TextService* TextService::Current() { return g_current; }

void TextService::BindReceiver(ipc::core::IpcHandle pipe) { receivers_.Serve(kTextServiceInterface, pipe); }

std::unique_ptr<TextService> TextService::CreateFromSwitches(TextServiceEmbedder* embedder) {
  auto service = std::make_unique<TextService>(embedder);
  std::vector<std::string> languages;
  AppendDelimitedSwitchValues(kSpellingLanguagesSwitch, &languages);
  const base::FilePath folder(base::CommandLine::ForCurrentProcess()->GetSwitchValue(kSpellingDictionaryDirSwitch));
  service->UseLanguages(languages, folder);
  // The custom words are read even when no language found a dictionary; they begin to matter once
  // a later UseLanguages loads one.
  service->ReadCustomWords(folder);
  return service;
}

void TextService::ReadCustomWords(const base::FilePath& folder) {
  if (folder.empty()) return;
  std::string text;
  // A missing or unreadable file leaves the current words as they are, whereas an empty file
  // replaces them with none.
  if (!base::ReadFileToString(folder.Append(kCustomWordsFileName), &text)) return;
  std::set<std::string> words;
  size_t start = 0;
  // For "cat\r\ndog" the first pass cuts at 4 and drops the '\r', giving "cat"; the next starts at
  // 5, finds no newline, takes "dog" up to the end at 8, and start becomes 9, which ends the loop.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(start, end - start);
    if (!word.empty() && word.back() == '\r') word.pop_back();
    // Longer words need no entry, as CheckWord accepts them before it looks at the set.
    if (!word.empty() && word.size() <= kMaxWordBytes) words.insert(std::move(word));
    start = end + 1;
  }
  UseCustomWords(std::move(words));
}

void TextService::UseCustomWords(std::set<std::string> words) {
  custom_words_ = std::move(words);
  // Runs after the move, so it sees the new list. It only removes marks: a word that has left the
  // list is not marked until its text is checked again.
  TextServiceFrameHelper::ForgetMarksOfWords(this, custom_words_);
}

void TextService::UseLanguages(const std::vector<std::string>& languages, const base::FilePath& folder) {
  // Clearing closes the old handles through DictionaryCloser. From here both vectors grow
  // together, so entry i of one belongs to entry i of the other; their order also decides whose
  // word breaks the frame helper uses.
  dictionaries_.clear();
  loaded_.clear();
  for (const std::string& language : languages) {
    if (std::find(loaded_.begin(), loaded_.end(), language) != loaded_.end()) continue;
    std::string aff, dic;
    if (!FindDictionary(folder, language, &aff, &dic) &&
        !FindDictionary(base::FilePath(kSystemDictionaryDir), language, &aff, &dic))
      continue;
    // Asked for only after a pair is found, so a process with no dictionary files does not load
    // the library.
    const HunspellFunctions* hunspell = LoadHunspell();
    if (!hunspell) continue;
    Hunhandle* handle = hunspell->create(aff.c_str(), dic.c_str());
    if (!handle) continue;
    // The new entry owns the handle from here on.
    dictionaries_.emplace_back(handle, IsUtf8Encoding(hunspell->get_dic_encoding(handle)));
    loaded_.push_back(language);
  }
}

bool TextService::CheckWord(const std::string& word, std::vector<std::u16string>* suggestions) {
  // These count as correct because there is nothing to judge them by. The limit is in bytes: 129
  // two-byte letters make 258 and pass unchecked.
  if (dictionaries_.empty() || word.empty() || word.size() > kMaxWordBytes) return true;
  // The match is on exact bytes, so "Paris" in the list does not cover "paris".
  if (custom_words_.count(word)) return true;
  const HunspellFunctions* hunspell = LoadHunspell();  // loaded, since there are dictionaries
  // Pointers into dictionaries_, valid because nothing in this call changes that vector.
  std::vector<const Dictionary*> rejecting;
  for (const Dictionary& dictionary : dictionaries_) {
    std::string encoded;
    // One acceptance is enough. A word the dictionary's encoding cannot hold counts as rejected by
    // it, so a Latin-1 dictionary does not stop a later UTF-8 one from accepting the word.
    if (ToDictionaryEncoding(dictionary.utf8, word, &encoded) && hunspell->spell(dictionary.handle.get(), encoded.c_str()))
      return true;
    rejecting.push_back(&dictionary);
  }
  if (!suggestions) return false;
  // Suggestions wait until every dictionary has refused, so none are computed for a word that a
  // later one accepts.
  for (const Dictionary* dictionary : rejecting) {
    std::string encoded;
    if (!ToDictionaryEncoding(dictionary->utf8, word, &encoded)) continue;
    char** list = nullptr;
    const int count = hunspell->suggest(dictionary->handle.get(), &list, encoded.c_str());
    for (int i = 0; i < count; ++i) {
      std::u16string text = FromDictionaryEncoding(dictionary->utf8, list[i]);
      // Compared after conversion to UTF-16, so the same suggestion from a Latin-1 and a UTF-8
      // dictionary is recognized as one.
      if (std::find(suggestions->begin(), suggestions->end(), text) == suggestions->end())
        suggestions->push_back(std::move(text));
    }
    // The library allocated the list, so the library frees it, with the count it returned. The
    // texts were copied above.
    if (list) hunspell->free_list(dictionary->handle.get(), &list, count);
  }
  return false;
}

// The table is not null here: a handle exists only if LoadHunspell succeeded, and unique_ptr does
// not call its deleter for a null handle.
void TextService::DictionaryCloser::operator()(Hunhandle* handle) const { LoadHunspell()->destroy(handle); }

TextService::Dictionary::Dictionary(Hunhandle* dictionary, bool utf8_encoding)
    : handle(dictionary), utf8(utf8_encoding) {}

}  // namespace runtime
