/*
 * Holds the window pointers and their observers in two function-local statics that are created on
 * first use and never deleted, so they stay usable during process exit. The list does not own its
 * windows. Each change is made before the observers are told, so they see the new list.
 */
#include "runtime/browser/window_list.h"

#include <algorithm>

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
  // Closing a window can change the list or destroy other windows, so the loop runs over weak
  // references taken from a copy.
  for (const auto& window : SnapshotWindowsWeakly(GetWindows())) {
    if (window && !window->IsClosed()) operation(window.get());
  }
}

}  // namespace

void AddWindowListObserver(WindowListObserver* observer) { Observers().AddObserver(observer); }
void RemoveWindowListObserver(WindowListObserver* observer) { Observers().RemoveObserver(observer); }

void AddWindowToList(ListedWindow* window) {
  Windows().push_back(window);
  Observers().ForEach([&](WindowListObserver* o) { o->WindowAdded(window); });
}

void RemoveWindowFromList(ListedWindow* window) {
  auto& windows = Windows();
  windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
  Observers().ForEach([&](WindowListObserver* o) { o->WindowRemoved(window); });
  // `windows` refers to the live list, so a window added by an observer during WindowRemoved keeps
  // AllWindowsClosed from being sent.
  if (windows.empty()) Observers().ForEach([](WindowListObserver* o) { o->AllWindowsClosed(); });
}

void NotifyWindowCloseCancelled(ListedWindow* window) {
  Observers().ForEach([&](WindowListObserver* o) { o->WindowCloseCancelled(window); });
}

std::vector<ListedWindow*> GetWindows() { return Windows(); }

bool IsWindowListEmpty() { return Windows().empty(); }

std::vector<base::WeakReference<ListedWindow>> SnapshotWindowsWeakly(std::vector<ListedWindow*> windows) {
  std::vector<base::WeakReference<ListedWindow>> snapshot;
  snapshot.reserve(windows.size());
  // A null pointer becomes a null reference, so positions match the input.
  for (ListedWindow* window : windows) snapshot.push_back(window ? window->GetWeakReference() : nullptr);
  return snapshot;
}

void CloseAllWindows() {
  ForEachLiveWindow([](ListedWindow* window) { window->Close(); });
}

void DestroyAllWindows() {
  ForEachLiveWindow([](ListedWindow* window) { window->CloseImmediately(); });
}

}  // namespace runtime
