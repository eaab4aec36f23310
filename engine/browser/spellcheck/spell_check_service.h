// The spell checker of a browser context: its languages and their dictionaries, the user's own
// words and the one observer of the dictionaries' downloads. No page text is checked here; the
// service keeps what checking needs.
//
// Dictionaries are fetched from the process-wide source ("<source>/<code>.dic") through the
// context's loader factory and kept in the context's directory (in memory for a context kept in
// memory); the custom words live in a file of that directory, read on a thread-pool sequence.
// UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_SPELLCHECK_SPELL_CHECK_SERVICE_H_
#define BRONTILE_ENGINE_BROWSER_SPELLCHECK_SPELL_CHECK_SERVICE_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_path.h"
#include "base/functional/callback.h"
#include "base/memory/ref_counted.h"
#include "base/memory/weak_reference.h"
#include "base/supports_user_data.h"

namespace base {
class SequencedTaskRunner;
}

namespace engine {

class BrowserContext;
class PrefRegistry;
class UrlLoaderFactory;

// The language codes dictionaries exist for, in order.
const std::vector<std::string>& SupportedSpellcheckLanguages();
// The supported code a code stands for ("en_us", "EN-us" and "en-US" give "en-US", a bare "de"
// its one regional form); empty when it stands for none.
std::string NormalizeSpellcheckLanguage(std::string_view code);

// Where dictionaries are fetched from, for every context (no trailing slash needed); empty until
// set, and then no dictionary can be fetched.
void SetDictionarySourceUrl(std::string url);
const std::string& GetDictionarySourceUrl();

// Whether the platform's own spell checker takes the user's words too (it does not here).
bool PlatformSpellCheckerTakesWords();

// The preferences the service keeps in the context's store.
inline constexpr char kSpellcheckLanguagesPref[] = "spelling.language_codes";
inline constexpr char kSpellcheckEnabledPref[] = "spelling.checking_is_enabled";
static_assert(sizeof(kSpellcheckLanguagesPref) - 1 == 23 && sizeof(kSpellcheckEnabledPref) - 1 == 28);

// The user's words: a sorted set, loaded once from its file (one word a line) and written back
// after each change on the same sequence. Without a file the words live in memory.
class CustomDictionary {
 public:
  static constexpr size_t kMaxWordBytes = 99;
  explicit CustomDictionary(base::FilePath file);
  ~CustomDictionary();

  bool IsLoaded() const { return loaded_; }
  // Reads the file (once); `done` runs when the words are there, at once when they already are.
  void Load(base::OnceClosure done);
  const std::set<std::string>& words() const { return words_; }
  // False for a word that is empty, too long, holds white space, or is (not) there already.
  bool AddWord(const std::string& word);
  bool RemoveWord(const std::string& word);

 private:
  void OnLoaded(std::set<std::string> words);
  void Save();

  base::FilePath file_;
  std::shared_ptr<base::SequencedTaskRunner> sequence_;
  bool loaded_ = false;
  bool loading_ = false;
  std::set<std::string> words_;
  std::vector<base::OnceClosure> waiting_;
  base::WeakReferenceFactory<CustomDictionary> weak_factory_{this};
};

class SpellCheckService : public base::SupportsUserData::Data {
 public:
  // The loader factory of a URL scheme (the context's own for the network's schemes).
  using FactoryForScheme = base::RepeatingCallback<base::RefPtr<UrlLoaderFactory>(const std::string& scheme)>;

  // Hears of one language's dictionary download.
  class DictionaryObserver {
   public:
    virtual ~DictionaryObserver() = default;
    virtual void OnDictionaryInitialized(const std::string& language) = 0;
    virtual void OnDictionaryDownloadBegin(const std::string& language) = 0;
    virtual void OnDictionaryDownloadSuccess(const std::string& language) = 0;
    virtual void OnDictionaryDownloadFailure(const std::string& language) = 0;
  };

  // The context's service; null while spell checking is not set up for it.
  static SpellCheckService* FromContext(BrowserContext* context);
  // Sets the service up for the context (once): dictionaries and words in `directory`, none on
  // disk when it is empty; `factory` gives the loader factories dictionaries are fetched with.
  static SpellCheckService* CreateForContext(BrowserContext* context, base::FilePath directory,
                                             FactoryForScheme factory);
  static void RegisterPrefs(PrefRegistry* registry);

  SpellCheckService(base::FilePath directory, FactoryForScheme factory);
  ~SpellCheckService() override;

  // The service holds one observer; null clears it.
  void SetDictionaryObserver(DictionaryObserver* observer) { observer_ = observer; }
  DictionaryObserver* dictionary_observer() const { return observer_; }

  CustomDictionary* custom_dictionary() { return &custom_dictionary_; }
  // The platform's word receiver (fed while PlatformSpellCheckerTakesWords()).
  void AddWordToPlatform(const std::u16string& word) {}
  void RemoveWordFromPlatform(const std::u16string& word) {}

  // The languages to check from now on: each one's dictionary is made ready (initialised from
  // the directory, else fetched first).
  void UseLanguages(const std::vector<std::string>& languages);
  // Whether the language's dictionary is ready.
  bool HasDictionary(const std::string& language) const { return dictionaries_.count(language) > 0; }

 private:
  void Fetch(const std::string& language);
  void OnFetched(std::string language, bool ok, std::string bytes);

  base::FilePath directory_;
  FactoryForScheme factory_;
  CustomDictionary custom_dictionary_;
  DictionaryObserver* observer_ = nullptr;
  // Ready dictionaries by language, and the languages being fetched.
  std::map<std::string, std::string> dictionaries_;
  std::set<std::string> fetching_;
  base::WeakReferenceFactory<SpellCheckService> weak_factory_{this};
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_SPELLCHECK_SPELL_CHECK_SERVICE_H_
