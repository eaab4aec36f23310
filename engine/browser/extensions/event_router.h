// The extension events of one browser context: who listens to which event, and the broadcast that
// hands an event to each of them. Listeners are the context's renderer-side dispatchers (or a
// test); each gets its own copy of the event. A per-context service. UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_EXTENSIONS_EVENT_ROUTER_H_
#define BRONTILE_ENGINE_BROWSER_EXTENSIONS_EVENT_ROUTER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"
#include "base/values/variant_value.h"
#include "engine/browser/extensions/context_services.h"

namespace engine::extensions {

struct ExtensionEvent {
  ExtensionEvent(int32_t histogram_value, std::string event_name, base::VariantValue::List event_args)
      : histogram_value(histogram_value), event_name(std::move(event_name)), event_args(std::move(event_args)) {}
  std::unique_ptr<ExtensionEvent> Clone() const;

  int32_t histogram_value;
  std::string event_name;
  base::VariantValue::List event_args;
};

class EventRouter : public ContextService {
 public:
  using Listener = base::RepeatingCallback<void(std::unique_ptr<ExtensionEvent>)>;

  // The context's router, made when missing; null for a context that is not live.
  static EventRouter* Get(BrowserContext* context);

  explicit EventRouter(BrowserContext* context) : context_(context) {}

  // A listener of `event_name`; the id removes it.
  int32_t AddListener(const std::string& event_name, Listener listener);
  void RemoveListener(int32_t id);
  bool HasListener(const std::string& event_name) const;

  // Every listener of the event's name gets a copy, in the order they were added.
  void BroadcastEvent(std::unique_ptr<ExtensionEvent> event);

  BrowserContext* context() const { return context_; }
  void Shutdown() override { listeners_.clear(); }

 private:
  struct Entry {
    std::string event_name;
    Listener listener;
  };
  BrowserContext* const context_;
  std::map<int32_t, Entry> listeners_;
  int32_t next_id_ = 1;
};

class EventRouterFactory : public ContextServiceFactory {
 public:
  static EventRouterFactory* GetInstance();

 private:
  EventRouterFactory();
  std::unique_ptr<ContextService> BuildServiceInstanceFor(BrowserContext* context) const override;
};

}  // namespace engine::extensions

#endif  // BRONTILE_ENGINE_BROWSER_EXTENSIONS_EVENT_ROUTER_H_
