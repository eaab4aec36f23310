/*
 * Keeps the renderers of one browser context told of its spelling languages, dictionary folder and
 * custom words. The relay lives as user data on the context and observes its preference stores. A
 * change to a spelling preference recomputes the language list, which goes out only if it differs
 * from the last one. Both kinds of message pass through one loop that reuses a pipe per renderer.
 */
#include "runtime/browser/spelling_languages_relay.h"

#include <utility>

#include "engine/browser/prefs/pref_service.h"
#include "engine/browser/renderer_host.h"
#include "engine/browser/spellcheck/spell_check_service.h"
#include "engine/common/channel_message.h"
#include "runtime/browser/browser_hooks.h"
#include "runtime/common/framework_interfaces.h"

namespace runtime {
namespace {
const char kSpellingLanguagesRelayKey = 0;
}  // namespace

SpellingLanguagesRelay* SpellingLanguagesRelay::CreateForContext(engine::BrowserContext* context) {
  if (!context || !context->GetPrefs()) return nullptr;
  // Returning the existing relay keeps its observers and pipes; setting the user data again would
  // replace it.
  if (SpellingLanguagesRelay* relay = FromContext(context)) return relay;
  auto relay = std::make_unique<SpellingLanguagesRelay>(context);
  SpellingLanguagesRelay* raw = relay.get();
  context->SetUserData(&kSpellingLanguagesRelayKey, std::move(relay));
  return raw;
}

SpellingLanguagesRelay* SpellingLanguagesRelay::FromContext(const engine::BrowserContext* context) {
  return context ? static_cast<SpellingLanguagesRelay*>(context->GetUserData(&kSpellingLanguagesRelayKey)) : nullptr;
}

// The current languages count as sent from the start, though nothing goes out here, so a first
// notice that leaves them unchanged stays silent.
SpellingLanguagesRelay::SpellingLanguagesRelay(engine::BrowserContext* context)
    : context_(context), sent_(GetSessionSpellingLanguages(context)) {
  engine::PrefService* prefs = context->GetPrefs();
  for (engine::PrefStore* store : {prefs->command_line_prefs(), static_cast<engine::PrefStore*>(prefs->user_prefs())}) {
    if (!store) continue;
    store->AddObserver(this);
    // The counted reference keeps the store alive until the destructor has removed this observer
    // from it.
    observed_.emplace_back(store);
  }
}

SpellingLanguagesRelay::~SpellingLanguagesRelay() {
  for (const base::RefPtr<engine::PrefStore>& store : observed_) store->RemoveObserver(this);
}

void SpellingLanguagesRelay::OnPrefValueChanged(std::string_view name) {
  if (name != engine::kSpellcheckLanguagesPref && name != engine::kSpellcheckEnabledPref) return;
  std::vector<std::string> languages = GetSessionSpellingLanguages(context_);
  if (languages == sent_) return;
  sent_ = std::move(languages);
  SendToRenderers();
}

void SpellingLanguagesRelay::SendToRenderers() {
  const std::string folder = GetSessionDictionaryFolder(context_).value();
  // The reply (how many languages have a dictionary there) is the renderer's business.
  CallEachRenderer(kTextServiceUseLanguagesMethod, [&](engine::PayloadWriter& payload) {
    // The count goes first so that the reader can tell where the languages end and the folder
    // begins: two languages give 2, two strings, then the folder.
    payload.U32(static_cast<uint32_t>(sent_.size()));
    for (const std::string& language : sent_) payload.String(language);
    payload.String(folder);
  });
}

void SpellingLanguagesRelay::SendCustomWords(const std::set<std::string>& words) {
  CallEachRenderer(kTextServiceUseCustomWordsMethod, [&](engine::PayloadWriter& payload) {
    payload.U32(static_cast<uint32_t>(words.size()));
    for (const std::string& word : words) payload.String(word);
  });
}

void SpellingLanguagesRelay::CallEachRenderer(uint32_t method,
                                              const std::function<void(engine::PayloadWriter&)>& write) {
  // Built afresh on each call: with pipes held for hosts 3 and 5 and hosts 5 and 7 live, 5's pipe
  // moves over, 7 gets a new one and 3's is dropped at the final assignment.
  std::map<int, engine::PipeRemote> kept;
  for (engine::RendererHost* host : engine::RendererHost::GetAllLive()) {
    if (host->browser_context() != context_ || !host->is_alive()) continue;
    engine::PipeRemote remote;
    if (auto found = renderers_.find(host->id()); found != renderers_.end() && found->second.is_connected())
      remote = std::move(found->second);
    else
      remote = host->GetExposedInterface(kTextServiceInterface);
    // Written again for each host, since the call consumes the payload.
    engine::PayloadWriter payload;
    write(payload);
    remote.remote().Call(method, std::move(payload), base::BindOnce([](std::string) {}));
    kept.emplace(host->id(), std::move(remote));
  }
  // Hosts that went are forgotten.
  renderers_ = std::move(kept);
}

}  // namespace runtime
