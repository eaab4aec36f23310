// The process-wide list of the application's open windows and its observers. A window joins the
// list when it is created and leaves it when it closes; when a removal leaves the list empty, the
// observers hear that all windows are closed. Browser main thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_WINDOW_LIST_H_
#define BRONTILE_RUNTIME_BROWSER_WINDOW_LIST_H_

#include <vector>

#include "base/memory/weak_reference.h"
#include "runtime/browser/observer_list.h"

namespace runtime {

// What the list needs of a window (the native window base implements it).
class ListedWindow {
 public:
  virtual ~ListedWindow() = default;
  // Asks the window to close; its own close handling may refuse (it then reports the cancelled
  // close with NotifyWindowCloseCancelled).
  virtual void Close() = 0;
  // Closes the window without asking.
  virtual void CloseImmediately() = 0;
  virtual bool IsClosed() const = 0;
  virtual bool IsVisible() const = 0;
  virtual void Focus(bool focus) = 0;
  virtual base::WeakReference<ListedWindow> GetWeakReference() = 0;
};

// Observers are called in registration order; one destroyed while registered is found out.
class WindowListObserver : public CheckedObserver {
 public:
  virtual ~WindowListObserver() = default;
  virtual void WindowAdded(ListedWindow* window) {}
  virtual void WindowRemoved(ListedWindow* window) {}
  virtual void WindowCloseCancelled(ListedWindow* window) {}
  virtual void AllWindowsClosed() {}
};

void AddWindowListObserver(WindowListObserver* observer);
void RemoveWindowListObserver(WindowListObserver* observer);
// Appends the window (again, when it is there already), then tells the observers.
void AddWindowToList(ListedWindow* window);
// Erases every occurrence of the window, tells the observers it was removed (also when it was not
// there), and then, when the list is empty, that all windows are closed.
void RemoveWindowFromList(ListedWindow* window);
void NotifyWindowCloseCancelled(ListedWindow* window);
// A copy of the list, in list order.
std::vector<ListedWindow*> GetWindows();
bool IsWindowListEmpty();
// Weak references to the windows, in order.
std::vector<base::WeakReference<ListedWindow>> SnapshotWindowsWeakly(std::vector<ListedWindow*> windows);
// Every window of the list that is still alive and not yet closed is asked to close
// (CloseAllWindows) or closed at once (DestroyAllWindows); windows destroyed meanwhile are skipped,
// windows made meanwhile are not reached.
void CloseAllWindows();
void DestroyAllWindows();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_WINDOW_LIST_H_
