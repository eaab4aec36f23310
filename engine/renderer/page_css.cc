// The natives of the page's style sheets (_page_css.js): sheets, rules and declarations read by
// the CSS reader (answered as JSON the script reads), selectors matched against elements for the
// cascade (parsed once and kept), the count of tree changes the computed style follows, and the
// sheets the embedder and extensions inserted into the frame.
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/common/css_color.h"
#include "engine/renderer/css_reader.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/selector.h"

namespace engine {

void PageValidityMarks::Read(const v8::FunctionCallbackInfo<v8::Value>& info, int index, const SelectorList& list,
                             SelectorList::Context* context) {
  if (!list.uses_validity()) return;
  v8::Local<v8::Context> script = info.GetIsolate()->GetCurrentContext();
  auto read = [&](int at, std::unordered_set<const DomNode*>* into) {
    if (at >= info.Length() || !info[at]->IsArray()) return;
    v8::Local<v8::Array> array = info[at].As<v8::Array>();
    for (uint32_t i = 0; i < array->Length(); ++i) {
      v8::Local<v8::Value> item;
      RenderFrame* frame = nullptr;
      if (!array->Get(script, i).ToLocal(&item)) continue;
      if (const DomNode* node = RenderFrame::NodeOfWrapper(item, &frame)) into->insert(node);
    }
  };
  read(index, &valid);
  read(index + 1, &invalid);
  read(index + 2, &in_range);
  read(index + 3, &out_of_range);
  context->valid = &valid;
  context->invalid = &invalid;
  context->in_range = &in_range;
  context->out_of_range = &out_of_range;
}

namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

// A rule whose selectors the selector reader does not take is dropped, as the web drops one.
bool SelectorsRead(std::string_view list) { return SelectorList::Parse(list).has_value(); }

std::string TextArg(const Info& info, int index) {
  return PageUtf8(info.GetIsolate(), index < info.Length() ? info[index] : v8::Local<v8::Value>());
}

// cssSheet(text): the sheet's rules.
void CssSheet(const Info& info) {
  const css::StyleSheet sheet = css::ParseStyleSheet(TextArg(info, 0), SelectorsRead);
  info.GetReturnValue().Set(PageText(info.GetIsolate(), css::RulesToJson(sheet.rules)));
}

// cssRule(text): [rule] for exactly one rule, else null.
void CssRule(const Info& info) {
  std::optional<css::Rule> rule = css::ParseRule(TextArg(info, 0), SelectorsRead);
  if (!rule) return info.GetReturnValue().SetNull();
  std::vector<css::Rule> rules;
  rules.push_back(std::move(*rule));
  info.GetReturnValue().Set(PageText(info.GetIsolate(), css::RulesToJson(rules)));
}

// cssKeyframe(text): [keyframe] for exactly one keyframe rule, else null.
void CssKeyframe(const Info& info) {
  std::optional<css::Rule> rule = css::ParseKeyframe(TextArg(info, 0));
  if (!rule) return info.GetReturnValue().SetNull();
  std::vector<css::Rule> rules;
  rules.push_back(std::move(*rule));
  info.GetReturnValue().Set(PageText(info.GetIsolate(), css::RulesToJson(rules)));
}

// cssKeyframeSelector(text): a keyframe's offsets written as percentages, or null.
void CssKeyframeSelector(const Info& info) {
  std::optional<std::string> offsets = css::ParseKeyframeSelector(TextArg(info, 0));
  if (!offsets) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(PageText(info.GetIsolate(), *offsets));
}

// cssDeclarations(text): the declarations of a style attribute or cssText.
void CssDeclarations(const Info& info) {
  info.GetReturnValue().Set(PageText(info.GetIsolate(), css::DeclarationsToJson(css::ParseDeclarations(TextArg(info, 0)))));
}

// cssValue(text): one property value written again, or null when it is not one.
void CssValue(const Info& info) {
  std::optional<std::string> value = css::NormalizeValue(TextArg(info, 0));
  if (!value) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(PageText(info.GetIsolate(), *value));
}

// cssColor(text): [r, g, b, a] (0-255) of a colour the engine reads, else null.
void CssColor(const Info& info) {
  uint32_t argb = 0;
  if (!ParseCssColor(TextArg(info, 0), &argb)) return info.GetReturnValue().SetNull();
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Value> parts[] = {v8::Integer::New(isolate, (argb >> 16) & 0xFF), v8::Integer::New(isolate, (argb >> 8) & 0xFF),
                                  v8::Integer::New(isolate, argb & 0xFF), v8::Integer::New(isolate, argb >> 24)};
  info.GetReturnValue().Set(v8::Array::New(isolate, parts, 4));
}

// The selectors the cascade matched lately, parsed once: a sheet's rules are matched against many
// elements. Bounded; the least recently used go first.
class SelectorCache {
 public:
  const SelectorList* Get(const std::string& text) {
    auto found = index_.find(text);
    if (found != index_.end()) {
      entries_.splice(entries_.begin(), entries_, found->second);
      return found->second->second ? &*found->second->second : nullptr;
    }
    entries_.emplace_front(text, SelectorList::Parse(text));
    index_.emplace(text, entries_.begin());
    if (entries_.size() > kLimit) {
      index_.erase(entries_.back().first);
      entries_.pop_back();
    }
    return entries_.front().second ? &*entries_.front().second : nullptr;
  }

 private:
  static constexpr size_t kLimit = 8192;
  using Entry = std::pair<std::string, std::optional<SelectorList>>;
  std::list<Entry> entries_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

SelectorCache& Selectors() {
  static SelectorCache* cache = new SelectorCache();  // the renderer's main thread only
  return *cache;
}

// cssMatch(element, selectors, asHost, ...marks): the positions in the array `selectors` (selector
// texts) of those that match the element; with `asHost`, as its own shadow tree's sheets see it;
// `marks` as selectorMarks gives them, for selectors that need them.
void CssMatch(const Info& info) {
  RenderFrame* keeper = nullptr;
  DomNode* node = PageNodeArgument(info, 0, &keeper);
  if (!node || info.Length() < 2 || !info[1]->IsArray()) return;
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Array> texts = info[1].As<v8::Array>();
  const bool as_host = info.Length() > 2 && info[2]->IsTrue();
  SelectorList::Context match;
  match.focused = keeper->focused_element();
  match.fullscreen = keeper->fullscreen_element();
  match.hovered = keeper->hovered_element();
  match.control_text = [keeper](const DomNode& control) { return keeper->EditableText(control); };
  match.user_changed = [keeper](const DomNode& control) { return keeper->UserChanged(control); };
  std::vector<v8::Local<v8::Value>> found;
  PageValidityMarks marks;
  bool marks_read = false;
  if (node->is_element()) {
    for (uint32_t i = 0; i < texts->Length(); ++i) {
      v8::Local<v8::Value> text;
      if (!texts->Get(context, i).ToLocal(&text)) return;
      const SelectorList* list = Selectors().Get(PageUtf8(isolate, text));
      if (!list) continue;
      if (list->uses_validity() && !marks_read) {
        marks.Read(info, 3, *list, &match);
        marks_read = true;
      }
      if (as_host ? list->MatchesFromShadowTree(*node, match) : list->Matches(*node, match))
        found.push_back(v8::Integer::NewFromUnsigned(isolate, i));
    }
  }
  info.GetReturnValue().Set(v8::Array::New(isolate, found.data(), found.size()));
}

// treeChanges(): changes with every change of the thread's trees.
void TreeChanges(const Info& info) { info.GetReturnValue().Set(static_cast<double>(DomNode::tree_changes())); }

// insertedSheets(since): null while the frame's inserted sheets are those of count `since`; else
// [count, [css, user], ...] (user: true for a user sheet).
void InsertedSheets(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  if (!frame) return;
  v8::Isolate* isolate = info.GetIsolate();
  const double version = static_cast<double>(frame->inserted_sheets_version());
  if (info.Length() > 0 && info[0]->IsNumber() && info[0].As<v8::Number>()->Value() == version)
    return info.GetReturnValue().SetNull();
  std::vector<v8::Local<v8::Value>> values{v8::Number::New(isolate, version)};
  for (const auto& [css, origin] : frame->InsertedStyleSheets()) {
    values.push_back(PageText(isolate, css));
    values.push_back(v8::Boolean::New(isolate, origin == StyleSheetOrigin::kUser));
  }
  info.GetReturnValue().Set(v8::Array::New(isolate, values.data(), values.size()));
}

// holdLoad(): holds the document's load event (see RenderFrame::HoldLoadEvent) and answers the
// commit its releaseLoad(commit) names; null once the document's load event fired.
void HoldLoad(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  if (!frame) return;
  if (std::string_view(frame->ready_state()) == "complete") return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(static_cast<double>(frame->HoldLoadEvent()));
}
void ReleaseLoad(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  if (!frame || info.Length() < 1 || !info[0]->IsNumber()) return;
  frame->ReleaseLoadEvent(static_cast<uint64_t>(info[0].As<v8::Number>()->Value()));
}

// sheetArrived(): a linked or imported sheet's text came after the page was laid out: the layout
// reads its sheets again.
void SheetArrived(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  if (frame) frame->SchedulePaint(true);
}

}  // namespace

void AddPageCssNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"cssSheet", CssSheet}, {"cssRule", CssRule}, {"cssDeclarations", CssDeclarations}, {"cssValue", CssValue},
      {"cssMatch", CssMatch}, {"treeChanges", TreeChanges}, {"insertedSheets", InsertedSheets}, {"cssColor", CssColor},
      {"holdLoad", HoldLoad}, {"releaseLoad", ReleaseLoad}, {"sheetArrived", SheetArrived}, {"cssKeyframe", CssKeyframe},
      {"cssKeyframeSelector", CssKeyframeSelector},
  };
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine
