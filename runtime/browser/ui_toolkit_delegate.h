// The framework's answers to the views toolkit's questions: window placements kept by window name
// for the life of the process. Made by the start-up stages once the toolkit is up.
#ifndef BRONTILE_RUNTIME_BROWSER_UI_TOOLKIT_DELEGATE_H_
#define BRONTILE_RUNTIME_BROWSER_UI_TOOLKIT_DELEGATE_H_

#include <map>
#include <string>

#include "base/memory/weak_reference.h"
#include "engine/views/toolkit.h"

namespace runtime {

class UiToolkitDelegate : public views::ToolkitDelegate {
 public:
  UiToolkitDelegate() = default;
  ~UiToolkitDelegate() override { weak_factory_.InvalidateWeakReferences(); }

  void SaveWindowPlacement(const std::string& name, const views::Rect& bounds) override {
    if (!name.empty()) placements_[name] = bounds;
  }
  bool GetSavedWindowPlacement(const std::string& name, views::Rect* bounds) const override {
    auto found = placements_.find(name);
    if (found == placements_.end()) return false;
    *bounds = found->second;
    return true;
  }
  bool uses_custom_frame() const { return uses_custom_frame_; }
  base::WeakReference<UiToolkitDelegate> GetWeakReference() { return weak_factory_.GetWeakReference(); }

 private:
  std::map<std::string, views::Rect> placements_;
  bool uses_custom_frame_ = false;
  base::WeakReferenceFactory<UiToolkitDelegate> weak_factory_{this};
};

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_UI_TOOLKIT_DELEGATE_H_
