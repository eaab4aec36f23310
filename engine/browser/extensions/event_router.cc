/*
 * Keeps listeners in a map from id to event name and callback, and delivers an event by cloning it
 * for each listener with that name. Ids only rise and the map is sorted by id, so walking it gives
 * the order of adding. Listeners run synchronously inside BroadcastEvent, which therefore works
 * from a list of ids rather than from live iterators.
 */
#include "engine/browser/extensions/event_router.h"

#include <vector>

namespace engine::extensions {

std::unique_ptr<ExtensionEvent> ExtensionEvent::Clone() const {
  return std::make_unique<ExtensionEvent>(histogram_value, event_name, event_args);
}

EventRouter* EventRouter::Get(BrowserContext* context) {
  return static_cast<EventRouter*>(EventRouterFactory::GetInstance()->GetServiceForContext(context, true));
}

int32_t EventRouter::AddListener(const std::string& event_name, Listener listener) {
  const int32_t id = next_id_++;
  listeners_.emplace(id, Entry{event_name, std::move(listener)});
  return id;
}

void EventRouter::RemoveListener(int32_t id) { listeners_.erase(id); }

bool EventRouter::HasListener(const std::string& event_name) const {
  for (const auto& [id, entry] : listeners_)
    if (entry.event_name == event_name) return true;
  return false;
}

void EventRouter::BroadcastEvent(std::unique_ptr<ExtensionEvent> event) {
  // A listener may add or remove listeners: those present now are called, unless removed meanwhile.
  std::vector<int32_t> ids;
  for (const auto& [id, entry] : listeners_)
    if (entry.event_name == event->event_name) ids.push_back(id);
  for (int32_t id : ids) {
    auto found = listeners_.find(id);
    if (found == listeners_.end()) continue;
    // The callback is copied out because a listener may remove itself while it runs, which would
    // destroy the map's entry and the callback in use with it.
    Listener listener = found->second.listener;
    listener.Run(event->Clone());
  }
}

EventRouterFactory* EventRouterFactory::GetInstance() {
  static EventRouterFactory* instance = new EventRouterFactory();  // process-wide, never deleted
  return instance;
}

EventRouterFactory::EventRouterFactory() : ContextServiceFactory("EventRouter", ContextServiceManager::GetInstance()) {}

std::unique_ptr<ContextService> EventRouterFactory::BuildServiceInstanceFor(BrowserContext* context) const {
  return std::make_unique<EventRouter>(context);
}

}  // namespace engine::extensions
