// The natives of shadow trees (_page_shadow.js): attaching a shadow root to an element, reading a
// host's shadow root and a shadow root's host and options, markup written with shadow roots, and
// documents read with their declarative shadow roots.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "engine/renderer/dom_document.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

bool BoolArg(const Info& info, int index) { return index < info.Length() && info[index]->IsTrue(); }

// attachShadow(host, closed, delegatesFocus, manualSlots, serializable, clonable): the new shadow
// root, or the error's reason as text ("host" for an element that may not have one, "attached"
// for one that has one). A declarative shadow root of the same mode is emptied and given instead.
void AttachShadow(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  RenderFrame* keeper = nullptr;
  DomNode* host = PageNodeArgument(info, 0, &keeper);
  if (!frame || !host) return;
  DomDocument* document = keeper->mutable_document();
  v8::Isolate* isolate = info.GetIsolate();
  if (!document || !DomDocument::MayHostShadow(*host)) return info.GetReturnValue().Set(PageText(isolate, "host"));
  DomShadowRoot init;
  init.closed = BoolArg(info, 1);
  init.delegates_focus = BoolArg(info, 2);
  init.manual_slots = BoolArg(info, 3);
  init.serializable = BoolArg(info, 4);
  init.clonable = BoolArg(info, 5);
  if (DomNode* existing = host->shadow_root) {
    const DomShadowRoot* shadow = existing->shadow();
    if (!shadow->declarative || shadow->closed != init.closed) return info.GetReturnValue().Set(PageText(isolate, "attached"));
    document->RemoveChildren(existing);
    // Once script took it over, it is no longer the markup's.
    const_cast<DomShadowRoot*>(shadow)->declarative = false;
    return info.GetReturnValue().Set(keeper->WrapNode(context, world, existing));
  }
  DomNode* made = document->AttachShadow(host, init);
  if (!made) return info.GetReturnValue().Set(PageText(isolate, "attached"));
  info.GetReturnValue().Set(keeper->WrapNode(context, world, made));
}

// shadowRootOf(element): its shadow root, open or closed; null for none.
void ShadowRootOf(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  RenderFrame* keeper = nullptr;
  DomNode* node = PageNodeArgument(info, 0, &keeper);
  if (!frame || !node) return;
  if (!node->shadow_root) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(keeper->WrapNode(context, world, node->shadow_root));
}

// shadowInfo(node): [host, closed, delegatesFocus, manualSlots, serializable, clonable] of a shadow
// root; null for any other node.
void ShadowInfo(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  RenderFrame* keeper = nullptr;
  DomNode* node = PageNodeArgument(info, 0, &keeper);
  if (!frame || !node) return;
  const DomShadowRoot* shadow = node->shadow();
  if (!shadow) return info.GetReturnValue().SetNull();
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Value> values[] = {
      keeper->WrapNode(context, world, shadow->host), v8::Boolean::New(isolate, shadow->closed),
      v8::Boolean::New(isolate, shadow->delegates_focus), v8::Boolean::New(isolate, shadow->manual_slots),
      v8::Boolean::New(isolate, shadow->serializable), v8::Boolean::New(isolate, shadow->clonable)};
  info.GetReturnValue().Set(v8::Array::New(isolate, values, std::size(values)));
}

// getHTML(node, serializable, [shadow roots]): the markup of the node's children with the
// serializable shadow roots (when asked) and those listed written as their templates.
void GetHtml(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  RenderFrame* keeper = nullptr;
  DomNode* node = PageNodeArgument(info, 0, &keeper);
  if (!frame || !node) return;
  const bool serializable = BoolArg(info, 1);
  std::unordered_set<const DomNode*> listed;
  if (info.Length() > 2 && info[2]->IsArray()) {
    v8::Local<v8::Array> list = info[2].As<v8::Array>();
    for (uint32_t i = 0; i < list->Length(); ++i) {
      v8::Local<v8::Value> item;
      if (!list->Get(context, i).ToLocal(&item)) return;
      RenderFrame* other = nullptr;
      if (DomNode* root = RenderFrame::NodeOfWrapper(item, &other)) listed.insert(root);
    }
  }
  const std::string markup = SerializeNode(*node, false, [&](const DomNode& shadow) {
    return (serializable && shadow.shadow()->serializable) || listed.count(&shadow) > 0;
  });
  info.GetReturnValue().Set(PageText(info.GetIsolate(), markup));
}

// parseHtmlUnsafe(text): a document of its own read from `text` with its declarative shadow roots
// (its scripts never run); "too-large" past what a page may parse at once.
void ParseHtmlUnsafe(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  DomDocument* document = frame ? frame->mutable_document() : nullptr;
  if (!document || info.Length() < 1 || !info[0]->IsString()) return;
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::String> source = info[0].As<v8::String>();
  if (static_cast<size_t>(source->Length()) > kMaxFragmentMarkupBytes ||
      static_cast<size_t>(source->Utf8Length(isolate)) > kMaxFragmentMarkupBytes)
    return info.GetReturnValue().Set(PageText(isolate, "too-large"));
  DomNode* made = document->ParseDocument(PageUtf8(isolate, source), /*shadow_roots=*/true);
  made->set_text("text/html");
  info.GetReturnValue().Set(frame->WrapNode(context, world, made));
}

// markDefined(element, formAssociated): a custom element's definition constructed it (`:defined`
// matches it), a form-associated one's when the second is true (it is a control to `:disabled`).
void MarkDefined(const Info& info) {
  RenderFrame* keeper = nullptr;
  DomNode* node = PageNodeArgument(info, 0, &keeper);
  if (!node || !node->is_element()) return;
  node->custom_defined = true;
  if (info.Length() > 1 && info[1]->IsTrue()) node->form_associated = true;
}

// setCustomState(element, name, on): adds or takes away one of a custom element's states
// (`:state(name)`).
void SetCustomState(const Info& info) {
  RenderFrame* keeper = nullptr;
  DomNode* node = PageNodeArgument(info, 0, &keeper);
  if (!node || !node->is_element() || info.Length() < 3 || !info[1]->IsString()) return;
  const std::string name = PageUtf8(info.GetIsolate(), info[1]);
  auto found = std::find(node->custom_states.begin(), node->custom_states.end(), name);
  if (info[2]->IsTrue() && found == node->custom_states.end()) node->custom_states.push_back(name);
  if (!info[2]->IsTrue() && found != node->custom_states.end()) node->custom_states.erase(found);
}

// focusedElement(): the frame's focused element, null for none (activeElement's body aside).
void FocusedElement(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  if (!frame) return;
  const DomNode* focused = frame->focused_element();
  if (!focused) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(frame->WrapNode(context, world, focused));
}

}  // namespace

void AddPageShadowNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"attachShadow", AttachShadow}, {"shadowRootOf", ShadowRootOf},       {"shadowInfo", ShadowInfo},
      {"getHTML", GetHtml},           {"parseHtmlUnsafe", ParseHtmlUnsafe}, {"markDefined", MarkDefined},
      {"focusedElement", FocusedElement}, {"setCustomState", SetCustomState},
  };
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine
