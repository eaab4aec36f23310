/*
 * Keeps what spell checking needs for one browser context: ready dictionaries by language code and
 * the user's own words. UseLanguages takes a dictionary from the context's directory or goes
 * through Fetch, whose result comes back in OnFetched; the observer hears of each step. The
 * service hangs on the context as user data, while the dictionary source is one string for the
 * whole process. CustomDictionary reads and writes its file on a sequence of its own and changes
 * its word set only in the caller's methods and replies. Replies hold weak references, so an
 * answer that comes after its owner is gone is dropped.
 */
#include "engine/browser/spellcheck/spell_check_service.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "base/files/file_util.h"
#include "base/task/thread_pool.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/network_context.h"
#include "engine/browser/prefs/pref_registry.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

// Only the address of this constant matters: it is the key under which the context stores the
// service.
const char kServiceKey = 0;
constexpr char kCustomDictionaryFileName[] = "Custom Dictionary.txt";
constexpr char kDictionaryExtension[] = ".dic";

// The languages with dictionaries; a bare language names the first of its regional forms.
constexpr const char* kLanguages[] = {
    "af-ZA", "bg-BG", "ca-ES", "cs-CZ", "cy-GB", "da-DK", "de-DE", "el-GR", "en-AU", "en-CA", "en-GB",
    "en-US", "es-ES", "es-419", "es-MX", "es-US", "et-EE", "fa-IR", "fo-FO", "fr-FR", "he-IL", "hi-IN",
    "hr-HR", "hu-HU", "hy",    "id-ID", "it-IT", "ko",    "lt-LT", "lv-LV", "nb-NO", "nl-NL", "pl-PL",
    "pt-BR", "pt-PT", "ro-RO", "ru-RU", "sh",    "sk-SK", "sl-SI", "sq",    "sr",    "sv-SE", "ta-IN",
    "tg-TG", "tr-TR", "uk-UA", "vi-VN",
};

// Allocated once and never freed, so it has no destructor that could run at exit while something
// still reads it.
std::string& DictionarySource() {
  static std::string* source = new std::string();
  return *source;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower;
}

// The limit counts bytes, not characters. White space is refused because the file holds one word a
// line: a word with a newline in it would come back as two.
bool IsValidWord(const std::string& word) {
  if (word.empty() || word.size() > CustomDictionary::kMaxWordBytes) return false;
  return std::none_of(word.begin(), word.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
}

}  // namespace

const std::vector<std::string>& SupportedSpellcheckLanguages() {
  static const std::vector<std::string>* languages = new std::vector<std::string>(std::begin(kLanguages), std::end(kLanguages));
  return *languages;
}

// Tries the whole code first, then a bare language against the list in its order: "en_us" becomes
// "en-us" and gives "en-US", while "en" gives "en-AU", the first entry starting with "en-". A code
// with an unknown region does not fall back: "de-AT" gives an empty string.
std::string NormalizeSpellcheckLanguage(std::string_view code) {
  std::string wanted = LowerAscii(code);
  std::replace(wanted.begin(), wanted.end(), '_', '-');
  if (wanted.empty()) return std::string();
  for (const std::string& language : SupportedSpellcheckLanguages())
    if (LowerAscii(language) == wanted) return language;
  // A bare language: its first regional form.
  if (wanted.find('-') == std::string::npos)
    for (const std::string& language : SupportedSpellcheckLanguages())
      if (LowerAscii(language).starts_with(wanted + "-")) return language;
  return std::string();
}

// Trailing slashes go because Fetch puts its own before the file name. A source of slashes alone
// ends up empty, which counts as not set.
void SetDictionarySourceUrl(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  DictionarySource() = std::move(url);
}

const std::string& GetDictionarySourceUrl() { return DictionarySource(); }

bool PlatformSpellCheckerTakesWords() { return false; }

CustomDictionary::CustomDictionary(base::FilePath file)
    : file_(std::move(file)), sequence_(base::ThreadPool::GetInstance()->CreateSequencedTaskRunner()) {}

CustomDictionary::~CustomDictionary() = default;

// Starts one read however often it is called: callers arriving meanwhile wait in waiting_. Without
// a file, or once loaded, `done` runs before this returns.
void CustomDictionary::Load(base::OnceClosure done) {
  if (loaded_) {
    if (done) std::move(done).Run();
    return;
  }
  if (done) waiting_.push_back(std::move(done));
  if (loading_) return;
  loading_ = true;
  if (file_.empty()) return OnLoaded({});
  // Filled by the task on the sequence and read by the reply only after that task has ended, so
  // the set needs no lock.
  auto words = std::make_shared<std::set<std::string>>();
  sequence_->PostTaskAndReply(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::FilePath file, std::shared_ptr<std::set<std::string>> out) {
            std::string text;
            // A file that cannot be read, as before the first save, leaves the set empty; the
            // reply still runs and the dictionary counts as loaded.
            if (!base::ReadFileToString(file, &text)) return;
            std::istringstream lines(text);
            for (std::string line; std::getline(lines, line);)
              if (IsValidWord(line)) out->insert(line);
          },
          file_, words),
      base::BindOnce([](base::WeakReference<CustomDictionary> self,
                        std::shared_ptr<std::set<std::string>> read) {
        if (CustomDictionary* dictionary = self.get()) dictionary->OnLoaded(std::move(*read));
      }, weak_factory_.GetWeakReference(), words));
}

void CustomDictionary::OnLoaded(std::set<std::string> words) {
  // Words added while the file was read stay.
  words_.merge(words);
  loaded_ = true;
  loading_ = false;
  // The callbacks leave the member before they run, and loaded_ is set by then: one that calls
  // Load again is answered at once instead of growing the list being walked.
  std::vector<base::OnceClosure> waiting = std::move(waiting_);
  for (base::OnceClosure& done : waiting) std::move(done).Run();
}

// The word is in the set at once, even before the file was read; the file follows later. A
// duplicate returns false and causes no write.
bool CustomDictionary::AddWord(const std::string& word) {
  if (!IsValidWord(word) || !words_.insert(word).second) return false;
  Save();
  return true;
}

bool CustomDictionary::RemoveWord(const std::string& word) {
  if (!IsValidWord(word) || words_.erase(word) == 0) return false;
  Save();
  return true;
}

// Writes the whole set, not the change. The text is built here, so the task on the sequence never
// touches words_, and writes reach the file in the order of the changes. The words "b" and "a"
// give "a\nb\n".
void CustomDictionary::Save() {
  if (file_.empty()) return;
  // Before the file was read, saving would lose its words: read it first, then write.
  if (!loaded_) return Load(base::BindOnce([](base::WeakReference<CustomDictionary> self) {
    if (CustomDictionary* dictionary = self.get()) dictionary->Save();
  }, weak_factory_.GetWeakReference()));
  std::string text;
  for (const std::string& word : words_) text += word + "\n";
  sequence_->PostTask(base::SourceLocation::Current(),
                      base::BindOnce(
                          [](base::FilePath file, std::string bytes) {
                            base::CreateDirectory(file.DirName());
                            base::WriteFileAtomically(file, bytes);
                          },
                          file_, std::move(text)));
}

// The cast holds because kServiceKey is private to this file and CreateForContext stores nothing
// but a SpellCheckService under it.
SpellCheckService* SpellCheckService::FromContext(BrowserContext* context) {
  return context ? static_cast<SpellCheckService*>(context->GetUserData(&kServiceKey)) : nullptr;
}

// When the context already has a service, that one is returned and the directory and factory
// passed in are ignored. The context owns the new service; the returned pointer is borrowed.
SpellCheckService* SpellCheckService::CreateForContext(
    BrowserContext* context, base::FilePath directory,
    FactoryForScheme factory) {
  if (SpellCheckService* existing = FromContext(context)) return existing;
  auto service = std::make_unique<SpellCheckService>(std::move(directory), std::move(factory));
  SpellCheckService* made = service.get();
  context->SetUserData(&kServiceKey, std::move(service));
  return made;
}

void SpellCheckService::RegisterPrefs(PrefRegistry* registry) {
  registry->RegisterListPref(kSpellcheckLanguagesPref);
  registry->RegisterBooleanPref(kSpellcheckEnabledPref, true);
}

// custom_dictionary_ is built from the member directory_, since the parameter has been moved from;
// directory_ must therefore stay declared before it. The words are not read here but on Load or
// the first change.
SpellCheckService::SpellCheckService(base::FilePath directory,
                                     FactoryForScheme factory)
    : directory_(std::move(directory)),
      factory_(std::move(factory)),
      custom_dictionary_(directory_.empty() ? base::FilePath() : directory_.Append(kCustomDictionaryFileName)) {}

SpellCheckService::~SpellCheckService() = default;

// Skips languages that are ready or on their way, and drops none that an earlier call made ready.
// Codes are compared as given, so "en" and "en-US" would be two entries.
void SpellCheckService::UseLanguages(const std::vector<std::string>& languages) {
  for (const std::string& language : languages) {
    if (dictionaries_.count(language) || fetching_.count(language)) continue;
    std::string bytes;
    if (!directory_.empty() &&
        base::ReadFileToString(directory_.Append(language + kDictionaryExtension), &bytes)) {
      dictionaries_[language] = std::move(bytes);
      if (observer_) observer_->OnDictionaryInitialized(language);
      continue;
    }
    Fetch(language);
  }
}

void SpellCheckService::Fetch(const std::string& language) {
  // Marked before the observer is told, so that a UseLanguages call from inside the observer does
  // not start a second fetch.
  fetching_.insert(language);
  if (observer_) observer_->OnDictionaryDownloadBegin(language);
  std::optional<PageUrl> url;
  if (!GetDictionarySourceUrl().empty()) url = PageUrl::Parse(GetDictionarySourceUrl() + "/" + language + kDictionaryExtension);
  base::RefPtr<UrlLoaderFactory> factory = factory_ && url ? factory_.Run(url->scheme()) : nullptr;
  // With no source, an address that does not parse or no factory for its scheme, the failure is
  // reported before UseLanguages returns, right after the download's begin.
  if (!factory || !url) return OnFetched(language, false, std::string());
  ResourceRequest request;
  request.url = *url;
  LoadWholeBodyWithHeaders(
      factory.get(), std::move(request),
      base::BindOnce(
          [](base::WeakReference<SpellCheckService> self, std::string code, UrlLoadResult result,
             std::optional<PageUrl> redirect, base::RefPtr<HttpResponseHeaders> headers) {
            SpellCheckService* service = self.get();
            if (!service) return;
            // A redirect, an empty body or a status of 400 and up counts as failure, so the page
            // sent with a 404 is not kept as a dictionary. Answers without headers are judged by
            // the other tests alone. This is worked out before the body is moved away below.
            const bool ok = result.error == net::kOk && !redirect && !result.body.empty() &&
                            (!headers || headers->response_code() < 400);
            service->OnFetched(std::move(code), ok, std::move(result.body));
          },
          weak_factory_.GetWeakReference(), language));
}

void SpellCheckService::OnFetched(std::string language, bool ok, std::string bytes) {
  // Cleared before the observer hears the outcome, so after a failure a later UseLanguages can try
  // again.
  fetching_.erase(language);
  if (!ok) {
    if (observer_) observer_->OnDictionaryDownloadFailure(language);
    return;
  }
  if (!directory_.empty()) {
    base::FilePath file = directory_.Append(language + kDictionaryExtension);
    base::PostTaskToThreadPool(base::SourceLocation::Current(),
                               base::BindOnce(
                                   [](base::FilePath path, std::string data) {
                                     base::CreateDirectory(path.DirName());
                                     base::WriteFileAtomically(path, data);
                                   },
                                   file, bytes));
  }
  // Moved only after the disk task took its copy. The dictionary is ready in memory before the
  // observer is told, without waiting for the write.
  dictionaries_[language] = std::move(bytes);
  if (observer_) observer_->OnDictionaryDownloadSuccess(language);
  // Tested again because the observer may have removed itself during the call above.
  if (observer_) observer_->OnDictionaryInitialized(language);
}

}  // namespace engine
