// The accessibility page's native trees: a window's view tree as text, one line per view (two plus
// signs per level, then the view's attributes the filters show), and the page's request for one
// (the request checked, the window found by the number the page's window list gave it) with the
// answer for the page's script. Browser main thread only.
#ifndef BRONTILE_RUNTIME_BROWSER_ACCESSIBILITY_TREE_H_
#define BRONTILE_RUNTIME_BROWSER_ACCESSIBILITY_TREE_H_

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace views {
class View;
}

namespace engine {
class BrowserContext;
}

namespace runtime {

class NativeWindow;

// The page's data document and its path under the page's host.
inline constexpr char kTargetsDocumentPath[] = "page-targets.json";
inline constexpr char kPageDescriptorType[] = "page";
// The engine's global accessibility modes while support is on: native interfaces, web contents,
// inline text boxes, screen reader and HTML (bits 0 to 4). Bit 7 (labelling images) is never set.
inline constexpr uint32_t kAccessibilityModeComplete = 0x1F;
// The global modes, the pages of `context` (shown, their renderer usable) with their own modes,
// and the listed windows, as the page's script reads them. Accessibility is always allowed in this
// build (nothing forbids it), so the entries read on or off rather than disabled.
std::string BuildTargetsDocument(engine::BrowserContext* context);

// Filter types: an attribute a kShow filter matches is shown, one a kShowNonEmpty filter matches
// is shown unless its value is empty (kEmptyValuePattern), one a kHide filter matches is not.
// Later filters win; an attribute no filter matches is not shown.
enum TreeFilterType : int32_t { kShowTreeFilter = 0, kShowNonEmptyTreeFilter = 1, kHideTreeFilter = 2 };
inline constexpr char kEmptyValuePattern[] = "*=''";

struct TreeFilter {
  std::string pattern;
  std::string unused_first, unused_second;
  int32_t type = 0;
};

// The request's three filter strings, each split on single spaces (empty pieces dropped): type 0
// pieces first, then type 1, then type 2.
std::vector<TreeFilter> ParseTreeFilters(std::string_view show, std::string_view show_non_empty,
                                         std::string_view hide);
// "*" matches any run of characters, "?" one character.
bool MatchesWildcard(std::string_view pattern, std::string_view text);
// A view's accessibility data as space-separated attributes: class, role, name, bounds and its
// states (an empty name reads name=''; a name's spaces read %20 and its % signs %25).
std::string ViewAttributeText(const views::View& view);
// The dump of `node` and its descendants; empty for a null node.
std::string DumpNativeTree(const views::View* node, int32_t depth, const std::vector<TreeFilter>& filters);

// The page-script function an answer goes to: the prefix followed by the request type.
inline constexpr char kNativeTreeFunctionPrefix[] = "accessibilityPage.";
inline constexpr char kWindowDescriptorType[] = "native-window";
inline constexpr char kNoSuchWindowMessage[] = "No such window";
// The longest filter or type text taken is one under this.
inline constexpr size_t kNativeTreeTextLimit = 5000;

struct NativeTreeRequest {
  int32_t window_id = 0;
  std::string request_type;  // "copyTree" or "displayNativeTree"
  std::string filters[3];
};
// Null unless the argument is an object with an integer windowId, one of the two request types
// and the three filter strings, every string shorter than the limit.
std::optional<NativeTreeRequest> ParseNativeTreeRequest(const Json::Value& argument);

// The number the window is listed with on the page, given on first use and kept with the window.
int32_t GetListedWindowId(NativeWindow* window);
// The open listed window carrying `id`; null for none.
NativeWindow* FindListedWindow(int32_t id);
// {windowId, name, type} of a listed window.
Json::Value WindowDescriptor(NativeWindow* window);
struct NativeTreeAnswer {
  std::string function_name;
  Json::Value argument;
};
// The answer: the window's descriptor with `tree`, or the error object when no listed window
// carries the id.
NativeTreeAnswer AnswerNativeTreeRequest(const NativeTreeRequest& request);

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_ACCESSIBILITY_TREE_H_
