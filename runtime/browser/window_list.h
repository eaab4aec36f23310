// The process-wide list of the application's windows and its observers. A window joins the list
// when it is created and leaves it when it is destroyed; when a removal empties the list, the
// observers hear that all windows are closed.
#ifndef BRONTILE_RUNTIME_BROWSER_WINDOW_LIST_H_
#define BRONTILE_RUNTIME_BROWSER_WINDOW_LIST_H_

#include <vector>

#include "base/memory/weak_reference.h"

namespace runtime {

// What the list needs of a window.
class ListedWindow {
 public:
  virtual ~ListedWindow() = default;
  // Asks the window to close; its own close handling may refuse (it then reports the cancelled
  // close with WindowCloseCancelled).
  virtual void Close() = 0;
  // Closes the window without asking it.
  virtual void CloseImmediately() = 0;
  virtual bool IsClosed() const = 0;
  virtual bool IsVisible() const = 0;
  virtual void Focus(bool focus) = 0;
  virtual base::WeakReference<ListedWindow> GetWeakReference() = 0;
};

class WindowListObserver {
 public:
  virtual ~WindowListObserver() = default;
  virtual void OnWindowAdded(ListedWindow* window) {}
  virtual void OnWindowRemoved(ListedWindow* window) {}
  virtual void OnWindowCloseCancelled(ListedWindow* window) {}
  virtual void OnAllWindowsClosed() {}
};

void AddWindowListObserver(WindowListObserver* observer);
void RemoveWindowListObserver(WindowListObserver* observer);
void AddWindowToList(ListedWindow* window);
void RemoveWindowFromList(ListedWindow* window);
void WindowCloseCancelled(ListedWindow* window);
// A copy of the list, in list order.
void GetWindows(std::vector<ListedWindow*>* out);
bool IsWindowListEmpty();
// Every window still alive and not yet closed is asked to close (CloseAllWindows) or closed at
// once (DestroyAllWindows); windows destroyed meanwhile are skipped.
void CloseAllWindows();
void DestroyAllWindows();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_WINDOW_LIST_H_
