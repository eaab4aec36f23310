// Extension calls the framework answers without a browser toolbar: the toolbar-action interface
// ("action.*"), each method answered at once with a neutral value and one informational log line,
// the built-in components' localised strings ("resourcesPrivate.getStrings") and the built-in
// viewer's private questions ("viewerPrivate.*"). UI thread.
#ifndef BRONTILE_RUNTIME_API_PAGE_EXTENSION_ACTIONS_H_
#define BRONTILE_RUNTIME_API_PAGE_EXTENSION_ACTIONS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/values/variant_value.h"
#include "engine/browser/extensions/extension_function.h"
#include "runtime/browser/extensions/viewer_strings.h"

namespace runtime {

// The base of the toolbar-action calls: Run() answers what RunAction() does.
class ActionCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() final { return RunAction(); }

 protected:
  ~ActionCall() override = default;
  virtual ResponseAction RunAction() = 0;
};

// What a toolbar-action method answers.
enum class NeutralAnswer { kNothing, kFalse, kEmptyText, kEmptyList, kEmptyDictionary };
struct ToolbarActionMethod {
  std::string_view name;
  NeutralAnswer answer;
  std::string_view log_text;
};
// The methods in their interface's order; their arguments are not read.
extern const ToolbarActionMethod kToolbarActionMethods[16];

class NeutralActionCall : public ActionCall {
 public:
  explicit NeutralActionCall(const ToolbarActionMethod& method) : method_(method) {}

 private:
  ~NeutralActionCall() override = default;
  ResponseAction RunAction() override;
  const ToolbarActionMethod& method_;
};

// The components that ask for their strings.
enum class ResourceComponent : int32_t { kNone = 0, kOther = 1, kViewer = 2 };
inline constexpr char kResourceStringsCallName[] = "resourcesPrivate.getStrings";
// The load-time defaults of a page in `locale`: its language, text direction, font family and size.
base::VariantValue::Dict LoadTimeDefaults(const std::string& locale);

// (component): the component's strings with the load-time defaults for the application's locale.
class ResourceStringsCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

 private:
  ~ResourceStringsCall() override = default;
};

// The built-in viewer's private calls the framework answers itself, always false:
// "viewerPrivate.isAllowedLocalFileAccess" (url), "viewerPrivate.isAnnotationModeEnabled" (),
// "viewerPrivate.setAnnotationMode" (enabled: changes nothing).
class ViewerUrlQueryCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

 private:
  ~ViewerUrlQueryCall() override = default;
};
class ViewerFlagQueryCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

 private:
  ~ViewerFlagQueryCall() override = default;
};
class ViewerFlagSetCall : public engine::extensions::ExtensionFunction {
 public:
  ResponseAction Run() override;

 private:
  ~ViewerFlagSetCall() override = default;
};

void RegisterActionAndStringCalls(engine::extensions::ExtensionFunctionRegistry* registry);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_API_PAGE_EXTENSION_ACTIONS_H_
