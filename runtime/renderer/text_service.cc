#include "runtime/renderer/text_service.h"

#include <hunspell.hxx>

#include <algorithm>
#include <filesystem>

#include "base/command_line.h"
#include "base/strings/utf.h"
#include "runtime/common/framework_interfaces.h"
#include "runtime/common/scheme_switches.h"

namespace runtime {
namespace {

TextService* g_current = nullptr;

// Hunspell reads whole words; one longer than this is not one.
constexpr size_t kMaxWordBytes = 256;

// The pair of files for `language` in `folder`; false when there is none.
bool FindDictionary(const base::FilePath& folder, const std::string& language, std::string* aff, std::string* dic) {
  if (folder.empty()) return false;
  std::string underscored = language;
  std::replace(underscored.begin(), underscored.end(), '-', '_');
  for (const std::string& stem : {underscored, language}) {
    // A name that is not a plain file name names nothing here.
    if (stem.empty() || stem.find('/') != std::string::npos || stem == "." || stem == "..") continue;
    const std::string base = folder.Append(stem).value();
    std::error_code error;
    if (std::filesystem::is_regular_file(base + ".aff", error) && std::filesystem::is_regular_file(base + ".dic", error)) {
      *aff = base + ".aff";
      *dic = base + ".dic";
      return true;
    }
  }
  return false;
}

// Text in the dictionary's encoding; false when it has none for the text.
bool ToDictionaryEncoding(Hunspell& dictionary, const std::string& utf8, std::string* out) {
  const std::string& encoding = dictionary.get_dict_encoding();
  if (encoding == "UTF-8" || encoding == "utf-8") {
    *out = utf8;
    return true;
  }
  // The Latin-1 dictionaries: code points up to U+00FF only.
  out->clear();
  for (char16_t unit : base::Utf8ToUtf16(utf8)) {
    if (unit > 0xFF) return false;
    out->push_back(static_cast<char>(unit));
  }
  return true;
}

std::u16string FromDictionaryEncoding(Hunspell& dictionary, const std::string& text) {
  const std::string& encoding = dictionary.get_dict_encoding();
  if (encoding == "UTF-8" || encoding == "utf-8") return base::Utf8ToUtf16(text);
  std::u16string out;
  for (char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

}  // namespace

namespace {

// The browser's side of the service: languages to use, words to check.
class TextServiceReceiver : public engine::ChannelReceiver {
 public:
  explicit TextServiceReceiver(TextService* service) : service_(service) {}
  bool OnChannelMessage(uint32_t method, engine::PayloadReader& payload, engine::ChannelResponder responder) override {
    engine::PayloadWriter reply;
    if (method == kTextServiceUseLanguagesMethod) {
      uint32_t count = 0;
      if (!payload.U32(&count) || count > payload.Remaining().size()) return false;
      std::vector<std::string> languages(count);
      for (std::string& language : languages) {
        if (!payload.String(&language)) return false;
      }
      std::string folder;
      if (!payload.String(&folder) || !payload.AtEnd()) return false;
      service_->UseLanguages(languages, base::FilePath(folder));
      reply.U32(static_cast<uint32_t>(service_->loaded_languages().size()));
    } else if (method == kTextServiceCheckWordMethod) {
      std::string word;
      if (!payload.String(&word) || !payload.AtEnd()) return false;
      std::vector<std::u16string> suggestions;
      reply.Bool(service_->CheckWord(word, &suggestions));
      reply.U32(static_cast<uint32_t>(suggestions.size()));
      for (const std::u16string& suggestion : suggestions) reply.String(base::Utf16ToUtf8(suggestion));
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
  service->UseLanguages(
      languages, base::FilePath(base::CommandLine::ForCurrentProcess()->GetSwitchValue(kSpellingDictionaryDirSwitch)));
  return service;
}

void TextService::UseLanguages(const std::vector<std::string>& languages, const base::FilePath& folder) {
  dictionaries_.clear();
  loaded_.clear();
  for (const std::string& language : languages) {
    if (std::find(loaded_.begin(), loaded_.end(), language) != loaded_.end()) continue;
    std::string aff, dic;
    if (!FindDictionary(folder, language, &aff, &dic) &&
        !FindDictionary(base::FilePath(kSystemDictionaryDir), language, &aff, &dic))
      continue;
    dictionaries_.push_back(std::make_unique<Hunspell>(aff.c_str(), dic.c_str()));
    loaded_.push_back(language);
  }
}

bool TextService::CheckWord(const std::string& word, std::vector<std::u16string>* suggestions) {
  if (dictionaries_.empty() || word.empty() || word.size() > kMaxWordBytes) return true;
  std::vector<Hunspell*> rejecting;
  for (const std::unique_ptr<Hunspell>& dictionary : dictionaries_) {
    std::string encoded;
    if (ToDictionaryEncoding(*dictionary, word, &encoded) && dictionary->spell(encoded)) return true;
    rejecting.push_back(dictionary.get());
  }
  if (!suggestions) return false;
  for (Hunspell* dictionary : rejecting) {
    std::string encoded;
    if (!ToDictionaryEncoding(*dictionary, word, &encoded)) continue;
    for (const std::string& suggestion : dictionary->suggest(encoded)) {
      std::u16string text = FromDictionaryEncoding(*dictionary, suggestion);
      if (std::find(suggestions->begin(), suggestions->end(), text) == suggestions->end())
        suggestions->push_back(std::move(text));
    }
  }
  return false;
}

}  // namespace runtime
