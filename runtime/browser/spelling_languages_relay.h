// Passes a change of a session's spelling languages (or of whether it checks spelling at all) on
// to the renderers that serve its pages while they run: each gets the new languages and the
// session's dictionary folder through its text service (kTextServiceInterface), as a renderer
// started later gets them as switches. The user's own words go the same way. One per session context (its user data, made with it);
// UI thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_SPELLING_LANGUAGES_RELAY_H_
#define BRONTILE_RUNTIME_BROWSER_SPELLING_LANGUAGES_RELAY_H_

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/memory/ref_counted.h"
#include "base/supports_user_data.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/prefs/pref_store.h"
#include "engine/common/channel_message.h"
#include "engine/common/interface_routing.h"

namespace runtime {

class SpellingLanguagesRelay : public base::SupportsUserData::Data, public engine::PrefStore::Observer {
 public:
  // The context's relay, made when it has none; null for a context without preferences.
  static SpellingLanguagesRelay* CreateForContext(engine::BrowserContext* context);
  static SpellingLanguagesRelay* FromContext(const engine::BrowserContext* context);

  explicit SpellingLanguagesRelay(engine::BrowserContext* context);
  SpellingLanguagesRelay(const SpellingLanguagesRelay&) = delete;
  SpellingLanguagesRelay& operator=(const SpellingLanguagesRelay&) = delete;
  ~SpellingLanguagesRelay() override;

  // Sends the languages in effect to every live renderer of the context.
  void SendToRenderers();
  // Sends the user's own words to every live renderer of the context (one started later reads
  // them from the session's folder).
  void SendCustomWords(const std::set<std::string>& words);

  // engine::PrefStore::Observer:
  void OnPrefValueChanged(std::string_view name) override;

 private:
  // Calls the method of every live renderer's text service, with the payload `write` gives.
  void CallEachRenderer(uint32_t method, const std::function<void(engine::PayloadWriter&)>& write);

  engine::BrowserContext* context_;
  std::vector<base::RefPtr<engine::PrefStore>> observed_;
  std::vector<std::string> sent_;
  // The text service of each renderer told so far, by host id; dropped once disconnected.
  std::map<int, engine::PipeRemote> renderers_;
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_SPELLING_LANGUAGES_RELAY_H_
