// The spell checker of a browser context, as far as its users see it: the one observer of its
// dictionaries' downloads. A context has one only when spell checking was set up for it; nothing
// sets one up in this program yet, so lookups answer null. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_SPELL_CHECK_SERVICE_H_
#define BRONTILE_ENGINE_BROWSER_SPELL_CHECK_SERVICE_H_

#include <string>

#include "base/supports_user_data.h"

namespace engine {

class BrowserContext;

class SpellCheckService : public base::SupportsUserData::Data {
 public:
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
  static SpellCheckService* FromContext(BrowserContext* context) { return nullptr; }

  // The service holds one observer; null clears it.
  void SetDictionaryObserver(DictionaryObserver* observer) { observer_ = observer; }
  DictionaryObserver* dictionary_observer() const { return observer_; }

 private:
  DictionaryObserver* observer_ = nullptr;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_SPELL_CHECK_SERVICE_H_
