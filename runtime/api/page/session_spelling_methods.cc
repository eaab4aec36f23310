// The session's spell checking: its languages and whether it is active (two preferences of the
// session), the user's own words (the spell checker's custom dictionary) and, for every session,
// where dictionaries come from.
#include <utility>

#include "base/logging.h"
#include "engine/browser/spellcheck/spell_check_service.h"
#include "runtime/api/page/page_services.h"
#include "runtime/browser/session_context.h"
#include "runtime/browser/spelling_languages_relay.h"
#include "runtime/common/engine_scopes.h"
#include "runtime/common/script_converter.h"
#include "runtime/common/script_error_thrower.h"
#include "runtime/common/script_loop_hold.h"
#include "runtime/common/script_promise.h"

namespace runtime {
namespace {

constexpr char kLanguagePrefix[] = "The spelling language \"";
constexpr char kLanguageSuffix[] = "\" is not a supported language.";
constexpr char kSourceMessage[] = "The dictionary source must be a valid URL, like https://dictionaries.example/a.";
constexpr char kNoSpellCheckerMessage[] = "Spell checking is not set up for this session: it keeps no words.";
static_assert(sizeof(kLanguageSuffix) - 1 == 30 && sizeof(kSourceMessage) - 1 == 79 &&
              sizeof(kNoSpellCheckerMessage) - 1 == 65);

v8::Local<v8::Value> StringsToScript(v8::Isolate* isolate, const std::vector<std::string>& strings) {
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> array = v8::Array::New(isolate, static_cast<int>(strings.size()));
  for (size_t i = 0; i < strings.size(); ++i)
    if (!array->Set(context, static_cast<uint32_t>(i), StringToScript(isolate, strings[i])).FromMaybe(false)) return {};
  return array;
}

void ResolveWithWords(ScriptPromise& promise, const std::set<std::string>& words) {
  EngineLockScope lock(promise.isolate());
  internal::SettleScriptPromise(promise, true, [&](v8::Isolate* isolate) {
    v8::Local<v8::Value> array = StringsToScript(isolate, std::vector<std::string>(words.begin(), words.end()));
    return array.IsEmpty() ? v8::Undefined(isolate).As<v8::Value>() : array;
  });
}

}  // namespace

v8::Local<v8::Value> Session::SpellingLanguages(v8::Isolate* isolate) {
  std::vector<std::string> languages;
  if (context_ && context_->prefs()) {
    for (const Json::Value& code : context_->prefs()->GetList(engine::kSpellcheckLanguagesPref))
      if (code.isString()) languages.push_back(code.asString());
  }
  v8::Local<v8::Value> array = StringsToScript(isolate, languages);
  return array.IsEmpty() ? v8::Undefined(isolate).As<v8::Value>() : array;
}

void Session::UseSpellingLanguages(ScriptErrorThrower thrower, std::vector<std::string> codes) {
  std::vector<std::string> normalized;
  for (const std::string& code : codes) {
    std::string supported = engine::NormalizeSpellcheckLanguage(code);
    if (supported.empty()) {
      thrower.ThrowError(kLanguagePrefix + code + kLanguageSuffix);
      return;
    }
    normalized.push_back(std::move(supported));
  }
  if (!context_ || !context_->prefs()) return;
  Json::Value list(Json::arrayValue);
  for (const std::string& code : normalized) list.append(code);
  context_->prefs()->Set(engine::kSpellcheckLanguagesPref, std::move(list));
  context_->prefs()->SetBoolean(engine::kSpellcheckEnabledPref, !codes.empty());
  if (engine::SpellCheckService* service = engine::SpellCheckService::FromContext(context_))
    service->UseLanguages(normalized);
}

v8::Local<v8::Value> AvailableSpellingLanguages(v8::Isolate* isolate) {
  v8::Local<v8::Value> array = StringsToScript(isolate, engine::SupportedSpellcheckLanguages());
  return array.IsEmpty() ? v8::Undefined(isolate).As<v8::Value>() : array;
}

void SetDictionarySource(ScriptErrorThrower thrower, std::string url) {
  std::optional<engine::PageUrl> parsed = engine::PageUrl::Parse(url);
  if (!parsed) {
    thrower.ThrowError(kSourceMessage);
    return;
  }
  engine::SetDictionarySourceUrl(parsed->spec());
}

v8::Local<v8::Value> Session::CustomWords(v8::Isolate* isolate) {
  ScriptPromise promise(isolate);
  v8::Local<v8::Value> handle = promise.GetHandle();
  engine::SpellCheckService* service = context_ ? engine::SpellCheckService::FromContext(context_) : nullptr;
  if (!service) {
    RejectScriptPromiseWithError(promise, kNoSpellCheckerMessage);
    return handle;
  }
  engine::CustomDictionary* dictionary = service->custom_dictionary();
  if (dictionary->IsLoaded()) {
    ResolveWithWords(promise, dictionary->words());
    return handle;
  }
  // The script is not done while the words are read.
  ScriptLoopHold hold(isolate);
  dictionary->Load(base::BindOnce(
      [](base::WeakReference<SessionContext> context, ScriptPromise pending, ScriptLoopHold) {
        engine::SpellCheckService* live = context ? engine::SpellCheckService::FromContext(context.get()) : nullptr;
        if (!live) return;
        ResolveWithWords(pending, live->custom_dictionary()->words());
      },
      context_->GetWeakReference(), std::move(promise), std::move(hold)));
  return handle;
}

bool Session::AddCustomWord(std::string word) {
  engine::SpellCheckService* service = context_ ? engine::SpellCheckService::FromContext(context_) : nullptr;
  if (!service || context_->IsSessionInMemory()) return false;
  if (engine::PlatformSpellCheckerTakesWords()) service->AddWordToPlatform(std::u16string(word.begin(), word.end()));
  if (!service->custom_dictionary()->AddWord(word)) return false;
  SendCustomWordsToRenderers();
  return true;
}

void Session::SendCustomWordsToRenderers() {
  // Once the file's words are there too: the renderers' list is the whole dictionary.
  engine::SpellCheckService* service = engine::SpellCheckService::FromContext(context_);
  service->custom_dictionary()->Load(base::BindOnce([](base::WeakReference<SessionContext> context) {
    engine::SpellCheckService* service = context ? engine::SpellCheckService::FromContext(context.get()) : nullptr;
    if (SpellingLanguagesRelay* relay = service ? SpellingLanguagesRelay::FromContext(context.get()) : nullptr)
      relay->SendCustomWords(service->custom_dictionary()->words());
  }, context_->GetWeakReference()));
}

bool Session::RemoveCustomWord(std::string word) {
  engine::SpellCheckService* service = context_ ? engine::SpellCheckService::FromContext(context_) : nullptr;
  if (!service || context_->IsSessionInMemory()) return false;
  if (engine::PlatformSpellCheckerTakesWords())
    service->RemoveWordFromPlatform(std::u16string(word.begin(), word.end()));
  if (!service->custom_dictionary()->RemoveWord(word)) return false;
  SendCustomWordsToRenderers();
  return true;
}

void Session::SetSpellingActive(bool active) {
  if (context_ && context_->prefs()) context_->prefs()->SetBoolean(engine::kSpellcheckEnabledPref, active);
}

bool Session::IsSpellingActive() {
  return context_ && context_->prefs() && context_->prefs()->GetBoolean(engine::kSpellcheckEnabledPref);
}

}  // namespace runtime
