#include "runtime/browser/window_list.h"

#include <algorithm>

#include "runtime/browser/observer_list.h"

namespace runtime {
namespace {

std::vector<ListedWindow*>& Windows() {
  static auto* windows = new std::vector<ListedWindow*>();
  return *windows;
}

ObserverList<WindowListObserver>& Observers() {
  static auto* observers = new ObserverList<WindowListObserver>();
  return *observers;
}

template <typename Operation>
void ForEachLiveWindow(Operation&& operation) {
  std::vector<base::WeakReference<ListedWindow>> snapshot;
  for (ListedWindow* window : Windows()) snapshot.push_back(window->GetWeakReference());
  for (const auto& window : snapshot) {
    if (window && !window->IsClosed()) operation(window.get());
  }
}

}  // namespace

void AddWindowListObserver(WindowListObserver* observer) { Observers().AddObserver(observer); }
void RemoveWindowListObserver(WindowListObserver* observer) { Observers().RemoveObserver(observer); }

void AddWindowToList(ListedWindow* window) {
  Windows().push_back(window);
  Observers().ForEach([&](WindowListObserver* o) { o->OnWindowAdded(window); });
}

void RemoveWindowFromList(ListedWindow* window) {
  auto& windows = Windows();
  auto it = std::find(windows.begin(), windows.end(), window);
  if (it == windows.end()) return;
  windows.erase(it);
  Observers().ForEach([&](WindowListObserver* o) { o->OnWindowRemoved(window); });
  if (windows.empty()) Observers().ForEach([](WindowListObserver* o) { o->OnAllWindowsClosed(); });
}

void WindowCloseCancelled(ListedWindow* window) {
  Observers().ForEach([&](WindowListObserver* o) { o->OnWindowCloseCancelled(window); });
}

void GetWindows(std::vector<ListedWindow*>* out) { *out = Windows(); }

bool IsWindowListEmpty() { return Windows().empty(); }

void CloseAllWindows() {
  ForEachLiveWindow([](ListedWindow* window) { window->Close(); });
}

void DestroyAllWindows() {
  ForEachLiveWindow([](ListedWindow* window) { window->CloseImmediately(); });
}

}  // namespace runtime
