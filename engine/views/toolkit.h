// The views toolkit's process-wide pieces: the toolkit's process object, which holds the sources
// the embedder installs for what the toolkit asks of the locale and the desktop, and the toolkit
// delegate, the embedder's answers to the toolkit's questions about windows. UI thread.
#ifndef BRONTILE_ENGINE_VIEWS_TOOLKIT_H_
#define BRONTILE_ENGINE_VIEWS_TOOLKIT_H_

#include <cstdint>
#include <string>

#include "engine/views/geometry.h"

namespace views {

// One per process while the toolkit is up; Get() is null before and after.
class ToolkitProcess {
 public:
  using IntegerSource = int32_t (*)();

  ToolkitProcess();
  ToolkitProcess(const ToolkitProcess&) = delete;
  ToolkitProcess& operator=(const ToolkitProcess&) = delete;
  ~ToolkitProcess();

  static ToolkitProcess* Get();

  // How many points the desktop's default font differs from the toolkit's; 0 without a source.
  void SetFontSizeDeltaSource(IntegerSource source) { font_size_delta_source_ = source; }
  int32_t GetFontSizeDelta() const { return font_size_delta_source_ ? font_size_delta_source_() : 0; }
  // The locale's width of a message box's text, in average characters; 0 without a source.
  void SetLocalizedIntegerSource(IntegerSource source) { localized_integer_source_ = source; }
  int32_t GetLocalizedInteger() const { return localized_integer_source_ ? localized_integer_source_() : 0; }

 private:
  IntegerSource font_size_delta_source_ = nullptr;
  IntegerSource localized_integer_source_ = nullptr;
};

// The desktop's font size difference as the toolkit reads it without an embedder: none.
int32_t DefaultFontSizeDelta();

// The embedder's answers about windows; one at a time, published while it lives.
class ToolkitDelegate {
 public:
  ToolkitDelegate(const ToolkitDelegate&) = delete;
  ToolkitDelegate& operator=(const ToolkitDelegate&) = delete;
  virtual ~ToolkitDelegate();

  static ToolkitDelegate* Get();

  // Keeps where the window called `name` was when it closed.
  virtual void SaveWindowPlacement(const std::string& name, const Rect& bounds) {}
  // Where the window called `name` was last kept; false when it never was.
  virtual bool GetSavedWindowPlacement(const std::string& name, Rect* bounds) const { return false; }

 protected:
  ToolkitDelegate();
};

}  // namespace views

#endif  // BRONTILE_ENGINE_VIEWS_TOOLKIT_H_
