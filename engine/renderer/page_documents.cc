// The natives of the page's other documents and of walking its trees (_page_documents.js):
// DOMParser's documents, read by the HTML reader or the XML reader and kept by the frame's
// document outside its tree; XML writing; a node's index; the window's name.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/renderer/dom_document.h"
#include "engine/renderer/page_platform.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/xml_reader.h"

namespace engine {

RenderFrame* PageCallerFrame(const v8::FunctionCallbackInfo<v8::Value>& info, v8::Local<v8::Context>* context,
                             int* world) {
  *context = info.GetIsolate()->GetCurrentContext();
  *world = RenderFrame::WorldIdOf(*context);
  return RenderFrame::ForContext(*context);
}

DomNode* PageNodeArgument(const v8::FunctionCallbackInfo<v8::Value>& info, int index, RenderFrame** keeper) {
  DomNode* node = index < info.Length() ? RenderFrame::NodeOfWrapper(info[index], keeper) : nullptr;
  if (!node || !*keeper) {
    info.GetIsolate()->ThrowException(v8::Exception::TypeError(
        PageText(info.GetIsolate(), "parameter " + std::to_string(index + 1) + " is not of type 'Node'.")));
    return nullptr;
  }
  return node;
}
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;

bool IsXmlType(std::string_view type) {
  return type == "text/xml" || type == "application/xml" || type == "application/xhtml+xml" || type == "image/svg+xml";
}

// parseDocument(text, type): a new document of `type` ("text/html" or an XML type); "too-large"
// for text longer than a page may parse at once, undefined for another type.
void ParseDocument(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  DomDocument* document = frame ? frame->mutable_document() : nullptr;
  if (!document || info.Length() < 2 || !info[0]->IsString()) return;
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::String> source = info[0].As<v8::String>();
  if (static_cast<size_t>(source->Length()) > kMaxFragmentMarkupBytes ||
      static_cast<size_t>(source->Utf8Length(isolate)) > kMaxFragmentMarkupBytes)
    return info.GetReturnValue().Set(PageText(isolate, "too-large"));
  const std::string text = PageUtf8(isolate, source);
  const std::string type = PageUtf8(isolate, info[1]);
  DomNode* made = nullptr;
  if (type == "text/html") {
    made = document->ParseDocument(text);
  } else if (IsXmlType(type)) {
    XmlError error;
    std::unique_ptr<DomNode> root = ReadXmlDocument(text, &error);
    if (!root) root = XmlErrorDocument(error);
    root->xml = true;
    made = document->KeepDocument(std::move(root));
  } else {
    return;
  }
  made->set_text(type);
  info.GetReturnValue().Set(frame->WrapNode(context, world, made));
}

// createXmlNode(name, document): an XML element (a document node with no name) of the calling
// frame's document.
void CreateXmlNode(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  DomDocument* document = frame ? frame->mutable_document() : nullptr;
  if (!document || info.Length() < 1) return;
  const bool is_document = info[0]->IsNull();
  DomNode* node = is_document ? document->CreateNode(DomNode::Type::kDocument, "#document")
                              : document->CreateNode(DomNode::Type::kElement, PageUtf8(info.GetIsolate(), info[0]));
  node->xml = true;
  if (is_document) node->set_text("application/xml");
  info.GetReturnValue().Set(frame->WrapNode(context, world, node));
}

void XmlSerialize(const Info& info) {
  RenderFrame* keeper = nullptr;
  DomNode* node = PageNodeArgument(info, 0, &keeper);
  if (!node) return;
  std::string text;
  if (info.Length() > 1 && info[1]->IsFalse()) {
    for (const std::unique_ptr<DomNode>& child : node->children()) text += SerializeAsXml(*child);
  } else {
    text = SerializeAsXml(*node);
  }
  info.GetReturnValue().Set(PageText(info.GetIsolate(), text));
}

void IsXml(const Info& info) {
  RenderFrame* keeper = nullptr;
  DomNode* node = PageNodeArgument(info, 0, &keeper);
  if (node) info.GetReturnValue().Set(node->xml);
}

// A document's content type ("" for the frame's own).
void ContentType(const Info& info) {
  RenderFrame* keeper = nullptr;
  DomNode* node = PageNodeArgument(info, 0, &keeper);
  if (!node) return;
  info.GetReturnValue().Set(PageText(info.GetIsolate(), node->type() == DomNode::Type::kDocument ? node->text() : ""));
}

void NodeIndex(const Info& info) {
  RenderFrame* keeper = nullptr;
  DomNode* node = PageNodeArgument(info, 0, &keeper);
  if (node) info.GetReturnValue().Set(static_cast<double>(node->index()));
}

// byIdIn(root, id): the first element in `root`'s tree whose id is `id`.
void ByIdIn(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  RenderFrame* keeper = nullptr;
  DomNode* root = PageNodeArgument(info, 0, &keeper);
  if (!frame || !root) return;
  const std::string id = PageUtf8(info.GetIsolate(), info[1]);
  info.GetReturnValue().SetNull();
  const std::unordered_set<DomNode*>* elements = id.empty() ? nullptr : DomNode::ElementsWithId(id);
  if (!elements) return;
  // Few elements share an id; the tree is walked only when one of them is in it.
  bool any = false;
  for (DomNode* element : *elements) any = any || element->Root() == root;
  if (!any) return;
  DomNode* found = nullptr;
  DomDocument::ForEachNodeIn(root, [&](DomNode* node) {
    if (node->is_element() && elements->count(node)) found = node;
    return found == nullptr;
  });
  if (found) info.GetReturnValue().Set(keeper->WrapNode(context, world, found));
}

// customCandidates(node): the HTML elements at or below `node` whose names have a dash or that
// have an `is` attribute (those a custom element definition may name), shadow trees' too, in
// shadow-including tree order.
void CustomCandidates(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  RenderFrame* keeper = nullptr;
  DomNode* root = PageNodeArgument(info, 0, &keeper);
  if (!frame || !root) return;
  std::vector<v8::Local<v8::Value>> found;
  // Shadow-including tree order: a host's shadow tree right after the host, before its children.
  // Each walk is the next node of one tree and that tree's root.
  std::vector<std::pair<const DomNode*, const DomNode*>> walks = {{root, root}};
  while (!walks.empty()) {
    const DomNode* node = walks.back().first;
    if (!node) {
      walks.pop_back();
      continue;
    }
    walks.back().first = DomDocument::NextInTree(node, walks.back().second);
    if (!node->is_element() || node->xml) continue;
    if (node->tag().find('-') != std::string::npos || node->GetAttribute("is"))
      found.push_back(keeper->WrapNode(context, world, node));
    if (node->shadow_root) walks.push_back({node->shadow_root, node->shadow_root});
  }
  info.GetReturnValue().Set(v8::Array::New(info.GetIsolate(), found.data(), found.size()));
}

void FrameName(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  if (RenderFrame* frame = PageCallerFrame(info, &context, &world))
    info.GetReturnValue().Set(PageText(info.GetIsolate(), frame->name()));
}

void SetFrameName(const Info& info) {
  v8::Local<v8::Context> context;
  int world = 0;
  RenderFrame* frame = PageCallerFrame(info, &context, &world);
  if (frame && info.Length() > 0) frame->SetName(PageUtf8(info.GetIsolate(), info[0]));
}

}  // namespace

void AddPageDocumentNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kNatives[] = {
      {"parseDocument", ParseDocument}, {"createXmlNode", CreateXmlNode}, {"xmlSerialize", XmlSerialize},
      {"isXml", IsXml},                 {"contentType", ContentType},     {"nodeIndex", NodeIndex},
      {"byIdIn", ByIdIn},               {"frameName", FrameName},         {"setFrameName", SetFrameName},
      {"customCandidates", CustomCandidates},
  };
  AddPageNatives(context, natives, kNatives);
}

}  // namespace engine
