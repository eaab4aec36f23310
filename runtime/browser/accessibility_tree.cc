/*
 * Builds two things for the accessibility page: a JSON document of global modes, pages and
 * windows, and a filtered text dump of one window's view tree. A tree request is parsed first, its
 * window is then looked up by number, and the dump turns each view into space-separated attributes
 * that are matched one by one against the filters. The document and the lookup share the window
 * numbers, which are stored on the windows themselves, so a number the page was given keeps
 * leading to the same window.
 */
#include "runtime/browser/accessibility_tree.h"

#include <json/writer.h>

#include "base/strings/utf.h"
#include "engine/browser/accessibility_state.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/renderer_host.h"
#include "runtime/browser/web_preferences.h"
#include "engine/views/view.h"
#include "engine/views/widget.h"
#include "runtime/browser/window/native_window.h"
#include "runtime/browser/window_list.h"

namespace runtime {
namespace {

// The address of this variable is the key; its value is not read.
const char kListedWindowIdKey = 0;

// Owned by the window through its user data, so the number goes when the window does.
struct ListedWindowId : base::SupportsUserData::Data {
  explicit ListedWindowId(int32_t id) : id(id) {}
  int32_t id;
};

// With "a  b" the pieces are "a", an empty one that is dropped, and "b". A piece is copied into
// its filter, so the filters do not depend on the text staying alive.
void SplitFilters(std::string_view text, int32_t type, std::vector<TreeFilter>* out) {
  while (!text.empty()) {
    const size_t space = text.find(' ');
    std::string_view piece = text.substr(0, space);
    if (!piece.empty()) out->push_back({std::string(piece), {}, {}, type});
    if (space == std::string_view::npos) break;
    text.remove_prefix(space + 1);
  }
}

// Each matching filter overwrites the result of those before it. With show "*" and non-empty
// "name=*", the attribute name='' is first shown and then hidden, while role=5 matches only the
// first filter and stays shown.
bool IsShown(std::string_view attribute, const std::vector<TreeFilter>& filters) {
  bool shown = false;
  for (const TreeFilter& filter : filters) {
    if (!MatchesWildcard(filter.pattern, attribute)) continue;
    switch (filter.type) {
      case kShowTreeFilter: shown = true; break;
      case kShowNonEmptyTreeFilter: shown = !MatchesWildcard(kEmptyValuePattern, attribute); break;
      case kHideTreeFilter: shown = false; break;
      default: break;
    }
  }
  return shown;
}

// Writes a view before its children, so the plus signs alone give the structure: a grandchild of a
// root at depth 0 starts with "++++". A view with no shown attribute still gets its line, which
// keeps its children under a visible parent.
void AppendDump(const views::View* node, int32_t depth, const std::vector<TreeFilter>& filters, std::string* out) {
  if (!node) return;
  for (int32_t i = 0; i < depth; ++i) *out += "++";
  const std::string text = ViewAttributeText(*node);
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    std::string_view attribute = rest.substr(0, space);
    if (!attribute.empty() && IsShown(attribute, filters)) {
      *out += attribute;
      *out += ' ';
    }
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  *out += '\n';
  for (const views::View* child : node->children()) AppendDump(child, depth + 1, filters, out);
}

bool ShortString(const Json::Value& value) { return value.isString() && value.asString().size() < kNativeTreeTextLimit; }

}  // namespace

std::vector<TreeFilter> ParseTreeFilters(std::string_view show, std::string_view show_non_empty,
                                         std::string_view hide) {
  std::vector<TreeFilter> filters;
  SplitFilters(show, kShowTreeFilter, &filters);
  SplitFilters(show_non_empty, kShowNonEmptyTreeFilter, &filters);
  SplitFilters(hide, kHideTreeFilter, &filters);
  return filters;
}

// The last star seen is the place to return to: on a mismatch it takes in one more character and
// matching resumes after it. For "*=''" and "name=''" the star grows over "name" and the rest
// matches. For "name='a'" the match fails at "a", the star grows to the end, and the pattern is
// left unfinished, so the result is false.
bool MatchesWildcard(std::string_view pattern, std::string_view text) {
  // Greedy with one backtrack point: linear in practice, never recursive.
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Only stars may be left over once the text is used up, since a star also matches nothing.
  return p == pattern.size();
}

std::string ViewAttributeText(const views::View& view) {
  // The name stays one attribute: its spaces (and the escape's sign) are escaped.
  std::string name;
  // Going byte by byte is enough, because no byte of a multi-byte UTF-8 character equals a space
  // or a percent sign. The name "a %20" becomes "a%20%2520", so a real space and a typed "%20"
  // stay distinct.
  for (char c : base::Utf16ToUtf8(view.GetAccessibleName())) {
    if (c == ' ') name += "%20";
    else if (c == '%') name += "%25";
    else name += c;
  }
  std::string text = "class=";
  text += view.GetClassName();
  text += " role=" + std::to_string(view.GetAccessibleRole());
  text += " name=" + (name.empty() ? std::string("''") : "'" + name + "'");
  const auto& bounds = view.bounds();
  // The second pair is width and height, not the opposite corner. The value holds no space, as a
  // space would split it into two attributes.
  text += " bounds=(" + std::to_string(bounds.x()) + "," + std::to_string(bounds.y()) + ")-(" +
          std::to_string(bounds.width()) + "x" + std::to_string(bounds.height()) + ")";
  // The states are bare words without "=", present only when they apply, so a filter has to match
  // the word itself.
  if (!view.GetVisible()) text += " invisible";
  if (!view.GetEnabled()) text += " disabled";
  if (view.IsFocusable()) text += " focusable";
  return text;
}

std::string DumpNativeTree(const views::View* node, int32_t depth, const std::vector<TreeFilter>& filters) {
  std::string out;
  AppendDump(node, depth, filters, &out);
  return out;
}

std::optional<NativeTreeRequest> ParseNativeTreeRequest(const Json::Value& argument) {
  if (!argument.isObject() || !argument["windowId"].isInt()) return std::nullopt;
  const Json::Value& type = argument["requestType"];
  // The type later becomes part of the name of the script function that is called, so no other
  // value may pass.
  if (!ShortString(type) || (type.asString() != "copyTree" && type.asString() != "displayNativeTree"))
    return std::nullopt;
  NativeTreeRequest request;
  request.window_id = argument["windowId"].asInt();
  request.request_type = type.asString();
  for (int i = 0; i < 3; ++i) {
    const Json::Value& filter = argument["filterType" + std::to_string(i)];
    // A missing member reads as null, which is not a string, so all three filters must be present;
    // an empty string is accepted and adds no filter.
    if (!ShortString(filter)) return std::nullopt;
    request.filters[i] = filter.asString();
  }
  return request;
}

// Comparing numbers also gives one to any open window reached that had none. Numbers start at 1,
// so zero or a negative id finds nothing.
NativeWindow* FindListedWindow(int32_t id) {
  for (ListedWindow* listed : GetWindows()) {
    auto* window = dynamic_cast<NativeWindow*>(listed);
    if (window && !window->IsClosed() && GetListedWindowId(window) == id) return window;
  }
  return nullptr;
}

// The counter only goes up, so a closed window's number is not given to a new one: after windows 1
// and 2, the next is 3 even if 1 has closed.
int32_t GetListedWindowId(NativeWindow* window) {
  static int32_t next_id = 0;
  if (auto* known = static_cast<ListedWindowId*>(window->GetUserData(&kListedWindowIdKey))) return known->id;
  const int32_t id = ++next_id;
  window->SetUserData(&kListedWindowIdKey, std::make_unique<ListedWindowId>(id));
  return id;
}

Json::Value WindowDescriptor(NativeWindow* window) {
  Json::Value descriptor(Json::objectValue);
  descriptor["windowId"] = GetListedWindowId(window);
  descriptor["name"] = window->GetTitle();
  descriptor["type"] = kWindowDescriptorType;
  return descriptor;
}

std::string BuildTargetsDocument(engine::BrowserContext* context) {
  const bool allowed = true;
  // Support is all or nothing here: 0x1F sets bits 0 to 4, and 0 clears them.
  const uint32_t mode = engine::AccessibilityState::GetInstance()->IsAccessibleBrowser() ? kAccessibilityModeComplete : 0;
  auto on_off = [](bool on) { return on ? "on" : "off"; };
  const bool web_contents = allowed && (mode & 2);
  Json::Value document(Json::objectValue);
  document["flag0"] = allowed ? on_off(mode & 1) : "disabled";
  document["flag1"] = allowed ? on_off(mode & 2) : "disabled";
  // These three depend on web contents: with mode 0x1F they read "on", and with mode 0 they read
  // "disabled" while flag0 and flag1 read "off".
  for (int bit : {2, 3, 4}) document["flag" + std::to_string(bit)] = web_contents ? on_off(mode & (1u << bit)) : "disabled";
  document["flag5"] = "disabled";
  document["flag6"] = on_off(mode & 0x80);
  document["flag7"] = "on";
  Json::Value pages(Json::arrayValue);
  for (WebPreferences* preferences : WebPreferences::instances()) {
    engine::PageContents* page = preferences->page();
    // Pages being torn down and pages of another browser context are left out, and so are pages
    // without a frame or renderer, whose ids are read below.
    if (!page || page->IsBeingDestroyed() || page->browser_context() != context) continue;
    engine::FrameHost* frame = page->main_frame();
    engine::RendererHost* renderer = frame ? frame->renderer() : nullptr;
    if (!renderer) continue;
    Json::Value entry(Json::objectValue);
    entry["processId"] = renderer->id();
    entry["routingId"] = frame->routing_id();
    entry["url"] = page->GetLastCommittedUrl();
    entry["name"] = page->GetTitle();
    entry["pid"] = 0;
    entry["faviconUrl"] = "";
    entry["accessibilityMode"] = mode;
    entry["type"] = kPageDescriptorType;
    entry["flag0"] = allowed;
    entry["flag1"] = web_contents;
    entry["flag5"] = web_contents;
    pages.append(entry);
  }
  document["pages"] = pages;
  Json::Value windows(Json::arrayValue);
  for (ListedWindow* listed : GetWindows()) {
    if (auto* window = dynamic_cast<NativeWindow*>(listed); window && !window->IsClosed())
      windows.append(WindowDescriptor(window));
  }
  document["windows"] = windows;
  Json::StreamWriterBuilder builder;
  // An empty indentation makes the writer put the document on one line.
  builder["indentation"] = "";
  return Json::writeString(builder, document);
}

NativeTreeAnswer AnswerNativeTreeRequest(const NativeTreeRequest& request) {
  NativeTreeAnswer answer{kNativeTreeFunctionPrefix + request.request_type, Json::Value(Json::objectValue)};
  NativeWindow* window = FindListedWindow(request.window_id);
  if (!window) {
    answer.argument["windowId"] = request.window_id;
    answer.argument["type"] = kWindowDescriptorType;
    answer.argument["error"] = kNoSuchWindowMessage;
    return answer;
  }
  answer.argument = WindowDescriptor(window);
  const views::Widget* widget = window->GetWidget();
  // A window without a widget is no error: its tree is an empty string.
  answer.argument["tree"] = DumpNativeTree(widget ? widget->GetRootView() : nullptr, 0,
                                           ParseTreeFilters(request.filters[0], request.filters[1], request.filters[2]));
  return answer;
}

}  // namespace runtime
