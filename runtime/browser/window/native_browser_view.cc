/*
 * Holds the pane's source through a weak reference, which starts empty for a null source.
 */
#include "runtime/browser/window/native_browser_view.h"

namespace runtime {

NativeBrowserView::NativeBrowserView(InspectableViewSource* source)
    : source_(source ? source->GetInspectableViewSourceReference() : base::WeakReference<InspectableViewSource>()) {}

NativeBrowserView::~NativeBrowserView() = default;

}  // namespace runtime
