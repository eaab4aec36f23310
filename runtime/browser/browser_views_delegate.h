// The views delegate of the browser process: the framework's answers about window placements
// (UiToolkitDelegate) and the native widget of each widget that comes without one: a child widget
// inside its parent's window for a widget with a parent (menus and tooltips excepted), a desktop
// widget for every other; and the icon of windows that set none (LoadDefaultWindowIcon). Made by the start-up stage that sets up the toolkit. Main thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_BROWSER_VIEWS_DELEGATE_H_
#define BRONTILE_RUNTIME_BROWSER_BROWSER_VIEWS_DELEGATE_H_

#include <map>
#include <memory>
#include <string>

#include "base/memory/weak_reference.h"
#include "engine/views/widget.h"
#include "runtime/browser/ui_toolkit_delegate.h"

namespace runtime {

class BrowserViewsDelegate : public UiToolkitDelegate, public views::ViewsDelegate {
 public:
  BrowserViewsDelegate() = default;
  ~BrowserViewsDelegate() override { weak_factory_.InvalidateWeakReferences(); }

  // views::ViewsDelegate:
  void OnBeforeWidgetInit(views::Widget::InitParams* params, views::Widget* widget) override;
  std::unique_ptr<platform::Icon> GetDefaultWindowIcon() const override;

 private:
  // Kept for the delegate's own bookkeeping (nothing above uses it yet).
  std::map<std::string, int32_t> entries_;
  base::WeakReferenceFactory<BrowserViewsDelegate> weak_factory_{this};
};

std::unique_ptr<BrowserViewsDelegate> CreateBrowserViewsDelegate();

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_BROWSER_VIEWS_DELEGATE_H_
