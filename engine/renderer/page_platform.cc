// The natives of the page platform script: reading and changing the frame's node tree, form
// control state, the title, history, and the system facilities the window's APIs stand on.
// Every native checks its arguments: page script can call the classes' methods on anything.
#include "engine/renderer/page_platform.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <tuple>
#include <unordered_set>

#include "base/memory/resident_pages.h"
#include "base/strings/utf.h"
#include "engine/browser/engine_receivers.h"
#include "engine/common/frame_messages.h"
#include "engine/renderer/dom_document.h"
#include "engine/renderer/lasting_script_text.h"
#include "engine/renderer/page_media.h"
#include "engine/renderer/page_transfer.h"
#include "engine/renderer/render_frame.h"
#include "engine/renderer/page_workers.h"
#include "engine/renderer/renderer_registries.h"
#include "engine/renderer/script_engine.h"
#include "engine/renderer/selector.h"
#include "base/task/task_runner.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

using Info = v8::FunctionCallbackInfo<v8::Value>;


std::string Lower(std::string text) {
  // The cast matters: std::tolower() is undefined for negative values, and a plain char holding a
  // UTF-8 byte of 0x80 or more can be negative. Each byte is replaced in place, so the length
  // stays the same: "CheckBox" gives "checkbox".
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The exception is only set pending on the isolate; the C++ code runs on. A native that throws
// must return at once, without calling into script again.
void ThrowType(v8::Isolate* isolate, const std::string& message) {
  isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, message)));
}

// The calling context's frame and world.
struct Caller {
  v8::Isolate* isolate;
  v8::Local<v8::Context> context;
  RenderFrame* frame;
  int world;
};
// On false only `frame` is null, the other fields are filled. The CALLER macro turns false into a
// plain return, so a native called from a context without a frame answers undefined and throws
// nothing.
bool GetCaller(const Info& info, Caller* caller) {
  caller->isolate = info.GetIsolate();
  caller->context = caller->isolate->GetCurrentContext();
  caller->frame = RenderFrame::ForContext(caller->context);
  caller->world = RenderFrame::WorldIdOf(caller->context);
  return caller->frame != nullptr;
}

// Argument `index` as a node of a live document; throws a TypeError otherwise.
DomNode* NodeArg(const Info& info, int index, RenderFrame** keeper) {
  RenderFrame* frame = nullptr;
  DomNode* node = index < info.Length() ? RenderFrame::NodeOfWrapper(info[index], &frame) : nullptr;
  if (!node || !frame) {
    // The message counts arguments from 1: index 0 is reported as "parameter 1".
    ThrowType(info.GetIsolate(), "parameter " + std::to_string(index + 1) + " is not of type 'Node'.");
    return nullptr;
  }
  if (keeper) *keeper = frame;
  return node;
}

// A null node becomes script's null, which is how a missing parent, sibling or query match reaches
// the page. The wrapper is asked of the frame that keeps the node, but for the caller's world, so
// the worlds do not share wrappers through here.
v8::Local<v8::Value> Wrap(const Caller& caller, RenderFrame* keeper, const DomNode* node) {
  if (!node || !keeper) return v8::Null(caller.isolate);
  return keeper->WrapNode(caller.context, caller.world, node);
}

// Unlike Wrap(), this checks neither the keeper nor the nodes for null: callers pass a keeper that
// NODE has vouched for and nodes they took from its tree. The result is a snapshot array that does
// not follow later changes of the tree.
v8::Local<v8::Array> WrapAll(const Caller& caller, RenderFrame* keeper, const std::vector<const DomNode*>& nodes) {
  std::vector<v8::Local<v8::Value>> values;
  values.reserve(nodes.size());
  for (const DomNode* node : nodes) values.push_back(keeper->WrapNode(caller.context, caller.world, node));
  return v8::Array::New(caller.isolate, values.data(), values.size());
}

// The numbers are the DOM standard's nodeType constants. create() takes the same ones, apart from
// 9, and PrototypeKey() builds its keys from them.
int NodeTypeNumber(const DomNode* node) {
  switch (node->type()) {
    case DomNode::Type::kElement: return 1;
    case DomNode::Type::kText: return 3;
    case DomNode::Type::kComment: return 8;
    case DomNode::Type::kDocument: return 9;
    case DomNode::Type::kFragment: return 11;
  }
  return 0;
}

// Key of the frame's prototype cache: an HTML div gives "1:div", an XML one "1x:div", a text node
// "3". Nodes with equal keys share one prototype, so the script's prototypeFor hook may depend
// only on what the key tells apart. A new distinction there needs a new part here.
std::string PrototypeKey(const DomNode* node) {
  // A shadow root has a class of its own among fragments.
  return std::to_string(NodeTypeNumber(node)) + (node->xml ? "x" : "") +
         (node->is_element() || node->shadow() ? ":" + node->tag() : std::string());
}

// The type is compared in lower case, so type="FILE" counts too; an input without a type attribute
// does not.
bool IsFileInput(const DomNode& node) {
  if (!node.is_element() || node.tag() != "input") return false;
  const std::string* type = node.GetAttribute("type");
  return type && Lower(*type) == "file";
}

// True implies that the type attribute is there, since a missing one leaves `kind` empty.
// NSetChecked() relies on this when it reads another toggle's type without a null test.
bool IsToggle(const DomNode& node) {
  if (!node.is_element() || node.tag() != "input") return false;
  const std::string* type = node.GetAttribute("type");
  const std::string kind = type ? Lower(*type) : std::string();
  return kind == "checkbox" || kind == "radio";
}

}  // namespace

// An empty handle, or a value that cannot be made a string, gives an empty string. The length is
// passed on explicitly, so text with NUL characters inside is kept whole. Converting an object may
// call its toString(), so page code can run in here.
std::string PageUtf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
  if (value.IsEmpty()) return std::string();
  v8::String::Utf8Value text(isolate, value);
  return *text ? std::string(*text, text.length()) : std::string();
}

// The natives, members so that they may reach the frame's document state.
struct PagePlatformNatives {
// ---- The natives ----

#define CALLER                         \
  Caller caller;                       \
  if (!GetCaller(info, &caller)) return
// Declares both `name` and `keeper` in the native's own scope and returns from the native when the
// argument is no node; the TypeError is pending by then. It expands to several statements, so it
// cannot be the unbraced body of an if, and it only fits functions that return void.
#define NODE(name, index, keeper)                     \
  RenderFrame* keeper = nullptr;                      \
  DomNode* name = NodeArg(info, index, &keeper);      \
  if (!name) return

static void NType(const Info& info) {
  NODE(node, 0, keeper);
  info.GetReturnValue().Set(NodeTypeNumber(node));
}
static void NName(const Info& info) {
  NODE(node, 0, keeper);
  info.GetReturnValue().Set(PageText(info.GetIsolate(), node->tag()));
}
// Data: 0 parent, 1 first child, 2 last child, 3 next sibling, 4 previous sibling, 5 root.
static void NRelative(const Info& info) {
  CALLER;
  NODE(node, 0, keeper);
  const DomNode* found = nullptr;
  // The cast is unchecked. It holds because the entries of kNatives that use this native carry a
  // number from 0 to 5; an entry without one would have no integer here.
  switch (info.Data().As<v8::Int32>()->Value()) {
    case 0: found = node->parent(); break;
    case 1: found = node->first_child(); break;
    case 2: found = node->last_child(); break;
    case 3: found = node->next_sibling(); break;
    case 4: found = node->previous_sibling(); break;
    case 5: found = node->Root(); break;
  }
  info.GetReturnValue().Set(Wrap(caller, keeper, found));
}
static void NChildNodes(const Info& info) {
  CALLER;
  NODE(node, 0, keeper);
  // Only the literal true asks for elements alone; a truthy value such as 1 still gives text and
  // comment children as well.
  const bool elements = info.Length() > 1 && info[1]->IsTrue();
  std::vector<const DomNode*> nodes;
  nodes.reserve(node->children().size());
  for (const std::unique_ptr<DomNode>& child : node->children()) {
    if (!elements || child->is_element()) nodes.push_back(child.get());
  }
  info.GetReturnValue().Set(WrapAll(caller, keeper, nodes));
}
static void NChildListVersion(const Info& info) {
  NODE(node, 0, keeper);
  info.GetReturnValue().Set(static_cast<double>(node->child_list_version()));
}
// The class attribute as a token set: classHas(node, token), classCount(node), classAdd(node, [tokens]).
static void NClassHas(const Info& info) {
  NODE(node, 0, keeper);
  // Reading info[1] past the last argument gives undefined rather than failing, and PageUtf8()
  // turns that into the text "undefined". Where a missing argument must count as empty, the
  // natives test info.Length() first.
  info.GetReturnValue().Set(node->is_element() && node->HasClassToken(PageUtf8(info.GetIsolate(), info[1])));
}
static void NClassCount(const Info& info) {
  NODE(node, 0, keeper);
  info.GetReturnValue().Set(node->is_element() ? static_cast<double>(node->ClassTokenCount()) : 0.0);
}
static void NClassAdd(const Info& info) {
  CALLER;
  NODE(node, 0, keeper);
  if (!node->is_element() || info.Length() < 2 || !info[1]->IsArray()) return;
  v8::Local<v8::Array> list = info[1].As<v8::Array>();
  std::vector<std::string> tokens;
  tokens.reserve(list->Length());
  for (uint32_t i = 0; i < list->Length(); ++i) {
    v8::Local<v8::Value> token;
    // Reading an element can run a getter of the page and throw. The tokens are gathered first and
    // added in one call afterwards, so a read that throws leaves the class attribute untouched.
    if (!list->Get(caller.context, i).ToLocal(&token)) return;
    tokens.push_back(PageUtf8(caller.isolate, token));
  }
  node->AddClassTokens(tokens);
}
static void NConnected(const Info& info) {
  NODE(node, 0, keeper);
  // The composed root is compared with the root of the keeper's document, so a node of a detached
  // tree gives false. NFocus() makes the same test before it focuses, and the natives that remove
  // nodes use it to find out whether the focus was lost.
  info.GetReturnValue().Set(keeper->document() && node->ComposedRoot() == keeper->document()->root());
}
static void NDocument(const Info& info) {
  CALLER;
  if (!caller.frame->document()) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(Wrap(caller, caller.frame, caller.frame->document()->root()));
}
static void NTextContent(const Info& info) {
  NODE(node, 0, keeper);
  info.GetReturnValue().Set(PageText(info.GetIsolate(), node->TextContent()));
}
static void NSetTextContent(const Info& info) {
  NODE(node, 0, keeper);
  // A missing argument is passed as an empty handle, which reads as "" and so clears the node,
  // instead of becoming the text "undefined".
  const std::string text = PageUtf8(info.GetIsolate(), info.Length() > 1 ? info[1] : v8::Local<v8::Value>());
  if (node->type() == DomNode::Type::kText || node->type() == DomNode::Type::kComment) {
    // Text and comment nodes hold their data themselves, so it is replaced in place and no node
    // comes or goes. For a text node inside a title this is a change of the page's title.
    node->set_text(text);
    if (keeper->InsideTitle(node)) keeper->SendTitle();
    return;
  }
  // Setting textContent on a document does nothing, as the DOM standard has it; otherwise the root
  // element would be thrown away here.
  if (node->type() == DomNode::Type::kDocument) return;
  DomDocument* document = keeper->document_.get();
  if (!document) return;
  // Asked before the children are removed: afterwards a title among them could no longer be found
  // and the browser would keep showing the old one.
  const bool title = keeper->TouchesTitle(node);  // the children that go may hold the title
  document->RemoveChildren(node);
  // Empty text leaves the node without children, not with an empty text node.
  if (!text.empty()) {
    DomNode* child = document->CreateNode(DomNode::Type::kText, "#text");
    child->set_text(text);
    document->Insert(node, child, nullptr);
  }
  if (title) keeper->SendTitle();
  // The focused element may have been among the children that went. The pointer is cleared
  // directly, not through FocusElement(), so that it does not go on naming an element outside the
  // document.
  if (keeper->focused_ && keeper->focused_->ComposedRoot() != document->root()) keeper->focused_ = nullptr;
  keeper->CheckFullscreenElementConnected();
}
static void NAttr(const Info& info) {
  NODE(node, 0, keeper);
  const std::string* value = node->GetAttribute(PageUtf8(info.GetIsolate(), info[1]));
  // A missing attribute is null and an empty one is "", so script can tell the two apart.
  if (!value) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(PageText(info.GetIsolate(), *value));
}
static void NSetAttr(const Info& info) {
  NODE(node, 0, keeper);
  if (!node->is_element() || info.Length() < 3) return;
  const std::string name = PageUtf8(info.GetIsolate(), info[1]);
  // Worked out before SetAttribute(), after which the attribute is there in either case. Setting
  // open again on a details element that is already open queues no toggle.
  const bool opens = name == "open" && node->tag() == "details" && !node->GetAttribute("open");
  node->SetAttribute(name, PageUtf8(info.GetIsolate(), info[2]));
  // The flag tells the two directions apart: false when the element opens, true when removeAttr()
  // closes it.
  if (opens) keeper->QueueDetailsToggle(*node, false);
  // A frame goes where its iframe's new src or srcdoc points.
  if ((name == "src" || name == "srcdoc") && node->tag() == "iframe") keeper->NavigateFrameOwnedBy(node);
}
static void NRemoveAttr(const Info& info) {
  NODE(node, 0, keeper);
  if (!node->is_element()) return;
  const std::string name = PageUtf8(info.GetIsolate(), info[1]);
  // The answer guards what follows: removing an attribute that was not there neither toggles a
  // details element nor navigates an iframe.
  const bool removed = node->RemoveAttribute(name);
  info.GetReturnValue().Set(removed);
  if (removed && name == "open" && node->tag() == "details") keeper->QueueDetailsToggle(*node, true);
  // Without its srcdoc an iframe shows its src again.
  if (removed && name == "srcdoc" && node->tag() == "iframe") keeper->NavigateFrameOwnedBy(node);
}
// [name, value, name, value, ...]
static void NAttrs(const Info& info) {
  CALLER;
  NODE(node, 0, keeper);
  // A flat list spares one array per attribute: href="x" id="y" gives ["href", "x", "id", "y"].
  std::vector<v8::Local<v8::Value>> values;
  for (const auto& [name, value] : node->attributes()) {
    values.push_back(PageText(caller.isolate, name));
    values.push_back(PageText(caller.isolate, value));
  }
  info.GetReturnValue().Set(v8::Array::New(caller.isolate, values.data(), values.size()));
}
// create(type, name or data): a new node of the calling frame's document.
static void NCreate(const Info& info) {
  CALLER;
  DomDocument* document = caller.frame->document_.get();
  if (!document || info.Length() < 2) return;
  // An argument that cannot be made a number counts as 0, which no case takes, so the native
  // answers undefined. Type 9 is not offered either: script makes no second document through here.
  const int32_t type = info[0]->Int32Value(caller.context).FromMaybe(0);
  const std::string text = PageUtf8(caller.isolate, info[1]);
  DomNode* node = nullptr;
  switch (type) {
    case 1: node = document->CreateNode(DomNode::Type::kElement, text); break;
    case 3: node = document->CreateNode(DomNode::Type::kText, "#text"); node->set_text(text); break;
    case 8: node = document->CreateNode(DomNode::Type::kComment, "#comment"); node->set_text(text); break;
    // For a fragment the second argument is ignored, though it must be present to pass the length
    // test above.
    case 11: node = document->CreateNode(DomNode::Type::kFragment, "#document-fragment"); break;
    default: return;
  }
  info.GetReturnValue().Set(Wrap(caller, caller.frame, node));
}
// insert(parent, node, reference or null): "" or the error's name.
static void NInsert(const Info& info) {
  NODE(parent, 0, parent_keeper);
  NODE(node, 1, node_keeper);
  DomNode* reference = nullptr;
  // Starts as the parent's keeper, so that a call without a reference node passes the comparison
  // of the three frames below.
  RenderFrame* reference_keeper = parent_keeper;
  if (info.Length() > 2 && !info[2]->IsNull() && !info[2]->IsUndefined()) {
    reference = NodeArg(info, 2, &reference_keeper);
    if (!reference) return;
  }
  std::string error;
  bool title = false;
  // Filled before Insert(), since inserting a fragment moves its children out and leaves it empty.
  // The later steps need to know which nodes went in.
  std::vector<const DomNode*> inserted;
  // Nodes of another frame's document are not adopted: script gets the error's name back and can
  // decide what to do about it.
  if (parent_keeper != node_keeper || parent_keeper != reference_keeper || !parent_keeper->document_) {
    error = "WrongDocumentError";
  } else {
    // The title changes when what moves holds one, or moves into or out of one.
    title = parent_keeper->InsideTitle(parent) || parent_keeper->TouchesTitle(node);
    // What goes in: the node, or a fragment's children.
    if (node->type() == DomNode::Type::kFragment) {
      for (const std::unique_ptr<DomNode>& child : node->children()) inserted.push_back(child.get());
    } else {
      inserted.push_back(node);
    }
    error = parent_keeper->document_->Insert(parent, node, reference);
  }
  // An empty error means the tree accepted the change. The steps from here on test it, so a
  // refused insert sends no title, creates no frames and starts no scripts.
  if (error.empty() && title) parent_keeper->SendTitle();
  if (error.empty()) parent_keeper->CreateFramesInserted(inserted);
  // Only insert() starts scripts. The natives that parse markup create frames for what they insert
  // but do not call this, in line with the HTML rule that scripts set through innerHTML do not
  // run.
  if (error.empty()) parent_keeper->RunInsertedScripts(inserted);
  // (What moved may have left the document for an element outside it.)
  if (error.empty()) parent_keeper->CheckFullscreenElementConnected();
  info.GetReturnValue().Set(PageText(info.GetIsolate(), error));
}
static void NRemove(const Info& info) {
  NODE(node, 0, keeper);
  if (!keeper->document_ || !node->parent()) return;
  // As in setTextContent(), this has to be asked while the node is still in the tree, because
  // InsideTitle() looks at its ancestors.
  const bool title = keeper->TouchesTitle(node);
  keeper->document_->Remove(node);
  if (title) keeper->SendTitle();
  if (keeper->focused_ && keeper->focused_->ComposedRoot() != keeper->document_->root()) keeper->focused_ = nullptr;
  keeper->CheckFullscreenElementConnected();
}
static void NContains(const Info& info) {
  NODE(a, 0, a_keeper);
  NODE(b, 1, b_keeper);
  // Nodes kept by different frames never contain one another, so the frames are compared before
  // the tree is walked.
  info.GetReturnValue().Set(a_keeper == b_keeper && a->Contains(b));
}
static void NClone(const Info& info) {
  CALLER;
  NODE(node, 0, keeper);
  if (!keeper->document_) return;
  DomNode* copy = keeper->document_->CloneNode(*node, info.Length() > 1 && info[1]->IsTrue());
  // A copied field or text area keeps the value it has now (its checkedness the tree copies);
  // the copy has the original's shape, walked side by side.
  if (copy && !keeper->edited_text_.empty()) {
    const DomNode* from = node;
    DomDocument::ForEachNodeIn(copy, [&](DomNode* to) {
      if (to->is_element() && (to->tag() == "input" || to->tag() == "textarea")) {
        auto edited = keeper->edited_text_.find(from);
        if (edited != keeper->edited_text_.end()) {
          // Copied out before the next line inserts into the same map, since an insertion may
          // invalidate the iterator it is read through.
          const std::string text = edited->second;
          keeper->edited_text_[to] = text;
          // Selections count UTF-16 units while the text is kept as UTF-8, hence the conversion:
          // "é" is two bytes but one unit, so the caret goes to 1. It is placed at the end, as
          // after setting a value.
          const auto end = static_cast<int32_t>(base::Utf8ToUtf16(text).size());
          keeper->edit_states_[to].selection = {end, end, false};
        }
      }
      // Steps the original once for every node of the copy, not only for fields; otherwise the two
      // walks would drift apart and a field would get another one's text. A shallow copy has one
      // node, so the walk ends after it.
      from = DomDocument::NextInTree(from, node);
      return from != nullptr;
    });
  }
  info.GetReturnValue().Set(Wrap(caller, keeper, copy));
}
static void NSerialize(const Info& info) {
  NODE(node, 0, keeper);
  info.GetReturnValue().Set(PageText(info.GetIsolate(), SerializeNode(*node, info.Length() > 1 && info[1]->IsTrue())));
}
// A template element's contents (null for any other node).
static void NTemplateContent(const Info& info) {
  CALLER;
  NODE(node, 0, keeper);
  if (!keeper->document_ || !node->is_element() || node->tag() != "template") return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(Wrap(caller, keeper, keeper->document_->TemplateContent(node)));
}
static void NMarkupLimit(const Info& info) { info.GetReturnValue().Set(static_cast<double>(kMaxFragmentMarkupBytes)); }

// A parsed fragment's children, before they go into the tree.
static std::vector<const DomNode*> ChildrenOf(const DomNode* fragment) {
  std::vector<const DomNode*> children;
  for (const std::unique_ptr<DomNode>& child : fragment->children()) children.push_back(child.get());
  return children;
}

// The markup argument, or a "too-large" answer before it is ever copied.
static bool MarkupArg(const Info& info, int index, std::string* markup) {
  // False means the caller has to return at once. The answer is then already set when the markup
  // is too large, and stays undefined when the argument is missing or is no string.
  if (index >= info.Length() || !info[index]->IsString()) return false;
  v8::Local<v8::String> text = info[index].As<v8::String>();
  // The length in UTF-16 units is compared first because it is known at once, while the UTF-8
  // length takes a pass over the text. UTF-8 never needs fewer bytes than there are units, so a
  // string that fails the first test would fail the second too.
  if (static_cast<size_t>(text->Length()) > kMaxFragmentMarkupBytes ||
      static_cast<size_t>(text->Utf8Length(info.GetIsolate())) > kMaxFragmentMarkupBytes) {
    info.GetReturnValue().Set(PageText(info.GetIsolate(), "too-large"));
    return false;
  }
  *markup = PageUtf8(info.GetIsolate(), text);
  return true;
}
static void NSetInnerHTML(const Info& info) {
  NODE(node, 0, keeper);
  std::string markup;
  if (!MarkupArg(info, 1, &markup) || !keeper->document_) return;
  // Nodes that cannot hold children, and the document itself, are left alone without an error.
  if (!node->is_container() || node->type() == DomNode::Type::kDocument) return;
  DomDocument* document = keeper->document_.get();
  // setHTMLUnsafe() (a third argument true) reads declarative shadow roots; innerHTML does not.
  DomNode* fragment = document->ParseFragment(*node, markup, info.Length() > 2 && info[2]->IsTrue());
  // Parsing comes before any change, so markup that gives no fragment leaves the old children
  // where they were.
  if (!fragment) return info.GetReturnValue().Set(PageText(info.GetIsolate(), "too-large"));
  // A template's markup is its contents'.
  if (node->is_element() && node->tag() == "template") node = document->TemplateContent(node);
  // Both sides count: the old children may hold the title that goes, the fragment the one that
  // comes. After the swap neither question could be answered.
  const bool title = keeper->TouchesTitle(node) || keeper->TouchesTitle(fragment);
  const std::vector<const DomNode*> inserted = ChildrenOf(fragment);
  document->RemoveChildren(node);
  document->Insert(node, fragment, nullptr);
  // By now the fragment is empty, its children having moved into the tree. What is discarded is
  // the shell that parsing made.
  document->Discard(fragment);
  if (title) keeper->SendTitle();
  if (keeper->focused_ && keeper->focused_->ComposedRoot() != document->root()) keeper->focused_ = nullptr;
  keeper->CheckFullscreenElementConnected();
  keeper->CreateFramesInserted(inserted);
}
static void NSetOuterHTML(const Info& info) {
  NODE(node, 0, keeper);
  std::string markup;
  if (!MarkupArg(info, 1, &markup) || !keeper->document_) return;
  DomNode* parent = node->parent();
  // A node without a parent has no place for its replacement to go, so the call does nothing.
  if (!parent) return;
  if (parent->type() == DomNode::Type::kDocument)
    return info.GetReturnValue().Set(PageText(info.GetIsolate(), "NoModificationAllowedError"));
  DomDocument* document = keeper->document_.get();
  // The context is the parent, not the node: the markup takes the node's place among its siblings,
  // so it has to parse as children of the parent.
  DomNode* fragment = document->ParseFragment(*parent, markup);
  if (!fragment) return info.GetReturnValue().Set(PageText(info.GetIsolate(), "too-large"));
  const bool title = keeper->TouchesTitle(node) || keeper->TouchesTitle(fragment) || keeper->InsideTitle(parent);
  const std::vector<const DomNode*> inserted = ChildrenOf(fragment);
  // The new nodes go in before the old one while that is still in the tree to mark the place. If
  // Remove() came first, there would be no reference left to insert before.
  document->Insert(parent, fragment, node);
  document->Discard(fragment);
  document->Remove(node);
  if (title) keeper->SendTitle();
  if (keeper->focused_ && keeper->focused_->ComposedRoot() != document->root()) keeper->focused_ = nullptr;
  keeper->CheckFullscreenElementConnected();
  keeper->CreateFramesInserted(inserted);
}
static void NInsertAdjacentHTML(const Info& info) {
  NODE(node, 0, keeper);
  std::string markup;
  const std::string where = PageUtf8(info.GetIsolate(), info.Length() > 1 ? info[1] : v8::Local<v8::Value>());
  if (where != "beforebegin" && where != "afterbegin" && where != "beforeend" && where != "afterend")
    return info.GetReturnValue().Set(PageText(info.GetIsolate(), "SyntaxError"));
  if (!MarkupArg(info, 2, &markup) || !keeper->document_) return;
  DomDocument* document = keeper->document_.get();
  // The two outer positions need a parent to insert into, and the markup is parsed in that
  // parent's context. The two inner ones use the node itself for both.
  const bool outside = where == "beforebegin" || where == "afterend";
  DomNode* parent = outside ? node->parent() : node;
  if (!parent || (outside && parent->type() == DomNode::Type::kDocument))
    return info.GetReturnValue().Set(PageText(info.GetIsolate(), "NoModificationAllowedError"));
  DomNode* fragment = document->ParseFragment(*parent, markup);
  if (!fragment) return info.GetReturnValue().Set(PageText(info.GetIsolate(), "too-large"));
  // With children a, b, c and the node b: beforebegin inserts before b, afterend before c. A null
  // reference appends, which also covers afterend on a last child and afterbegin on an empty node,
  // where the sibling or child asked for is null.
  const DomNode* reference = where == "beforebegin" ? node
                             : where == "afterbegin" ? node->first_child()
                             : where == "afterend"   ? node->next_sibling()
                                                     : nullptr;
  // Only additions happen here, so the question is whether a title comes in or the place lies
  // inside one. Nothing leaves the tree, hence no check of the focus or the fullscreen element.
  const bool title = keeper->TouchesTitle(fragment) || keeper->InsideTitle(parent);
  const std::vector<const DomNode*> inserted = ChildrenOf(fragment);
  document->Insert(parent, fragment, reference);
  document->Discard(fragment);
  if (title) keeper->SendTitle();
  keeper->CreateFramesInserted(inserted);
}

// The selector list of argument `index`; undefined is answered for one that does not parse.
static std::optional<SelectorList> SelectorArg(const Info& info, int index) {
  // A missing argument is parsed as the empty string. For a list that does not parse nothing is
  // thrown: undefined is set as the answer and the empty optional tells the native to return,
  // leaving the error to the platform script.
  std::optional<SelectorList> list =
      SelectorList::Parse(PageUtf8(info.GetIsolate(), index < info.Length() ? info[index] : v8::Local<v8::Value>()));
  if (!list) info.GetReturnValue().SetUndefined();
  return list;
}
static SelectorList::Context MatchContext(RenderFrame* keeper, const DomNode* scope) {
  SelectorList::Context context;
  context.scope = scope;
  context.focused = keeper->focused_element();
  context.fullscreen = keeper->fullscreen_element();
  context.hovered = keeper->hovered_element();
  // The two callbacks keep the bare frame pointer, so a context must not outlive the native call
  // it was made for. The natives below hold it on the stack.
  context.control_text = [keeper](const DomNode& control) { return keeper->EditableText(control); };
  context.user_changed = [keeper](const DomNode& control) { return keeper->UserChanged(control); };
  return context;
}
static void NQuery(const Info& info) {
  CALLER;
  NODE(root, 0, keeper);
  std::optional<SelectorList> list = SelectorArg(info, 1);
  if (!list) return;
  // The scope is an element or nothing: a query that starts at a document or a fragment runs
  // without one.
  SelectorList::Context context = MatchContext(keeper, root->is_element() ? root : nullptr);
  PageValidityMarks marks;
  // The validity marks follow the native's own arguments: index 3 here, because index 2 holds the
  // flag for all matches, and index 2 in matches() and closest().
  marks.Read(info, 3, *list, &context);
  if (info.Length() > 2 && info[2]->IsTrue()) {
    info.GetReturnValue().Set(WrapAll(caller, keeper, list->QueryAllIn(*root, context)));
  } else {
    info.GetReturnValue().Set(Wrap(caller, keeper, list->QueryFirstIn(*root, context)));
  }
}
static void NMatches(const Info& info) {
  NODE(node, 0, keeper);
  std::optional<SelectorList> list = SelectorArg(info, 1);
  if (!list) return;
  SelectorList::Context context = MatchContext(keeper, node);
  PageValidityMarks marks;
  marks.Read(info, 2, *list, &context);
  info.GetReturnValue().Set(node->is_element() && list->Matches(*node, context));
}
static void NClosest(const Info& info) {
  CALLER;
  NODE(node, 0, keeper);
  std::optional<SelectorList> list = SelectorArg(info, 1);
  if (!list) return;
  SelectorList::Context context = MatchContext(keeper, node);
  PageValidityMarks marks;
  marks.Read(info, 2, *list, &context);
  // Starts with the node itself and ends at the first ancestor that is no element, so a text node
  // gives null at once. The context keeps the starting node as its scope while `at` climbs.
  for (const DomNode* at = node; at && at->is_element(); at = at->parent()) {
    if (list->Matches(*at, context)) return info.GetReturnValue().Set(Wrap(caller, keeper, at));
  }
  info.GetReturnValue().SetNull();
}
// showValidationMessage(control, message): the control's message shown to the user by it.
static void NShowValidationMessage(const Info& info) {
  NODE(node, 0, keeper);
  if (!node->is_element() || info.Length() < 2) return;
  keeper->ShowValidationMessage(*node, PageUtf8(info.GetIsolate(), info[1]));
}
// noteStateChange(): a state selectors read (a control's custom validity) changed: what was
// worked out from the tree (computed style, the layout) is stale.
static void NNoteStateChange(const Info&) { DomNode::NoteTreeChange(); }
// usesValidity(selectors): whether the list has :valid or :invalid (undefined: it does not parse).
static void NUsesValidity(const Info& info) {
  std::optional<SelectorList> list = SelectorArg(info, 0);
  if (list) info.GetReturnValue().Set(list->uses_validity());
}
static void NByTag(const Info& info) {
  CALLER;
  NODE(root, 0, keeper);
  // The name asked for is lowered, the tags of the tree are compared as they are stored.
  const std::string name = Lower(PageUtf8(caller.isolate, info[1]));
  std::vector<const DomNode*> found;
  // The walk starts at the node after `root`, so the root itself is not among the results even
  // when its tag matches.
  for (const DomNode* at = DomDocument::NextInTree(root, root); at; at = DomDocument::NextInTree(at, root)) {
    if (at->is_element() && (name == "*" || at->tag() == name)) found.push_back(at);
  }
  info.GetReturnValue().Set(WrapAll(caller, keeper, found));
}
static void NByClass(const Info& info) {
  CALLER;
  NODE(root, 0, keeper);
  std::vector<std::string> names;
  const std::string text = PageUtf8(caller.isolate, info[1]);
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; };
  // Splits at runs of white space. After trailing spaces `end` equals `at`, so no empty name is
  // stored: " a  b " gives "a" and "b".
  for (size_t at = 0; at < text.size();) {
    while (at < text.size() && space(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !space(text[end])) ++end;
    if (end > at) names.push_back(text.substr(at, end - at));
    at = end;
  }
  std::vector<const DomNode*> found;
  // Without any name the answer is an empty array; otherwise the test below, true from the start,
  // would match each element that has a class attribute.
  if (!names.empty()) {
    for (const DomNode* at = DomDocument::NextInTree(root, root); at; at = DomDocument::NextInTree(at, root)) {
      if (!at->is_element()) continue;
      const std::string* classes = at->GetAttribute("class");
      if (!classes) continue;
      // Padding and turning every separator into a space lets a plain search match whole tokens:
      // "nav\ttop" becomes " nav top ", in which " top " is found and " to " is not.
      std::string padded = " " + *classes + " ";
      for (char& c : padded) c = space(c) ? ' ' : c;
      bool all = true;
      for (const std::string& name : names) all = all && padded.find(" " + name + " ") != std::string::npos;
      if (all) found.push_back(at);
    }
  }
  info.GetReturnValue().Set(WrapAll(caller, keeper, found));
}
static void NById(const Info& info) {
  CALLER;
  const DomDocument* document = caller.frame->document();
  if (!document) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(Wrap(caller, caller.frame, document->GetElementById(PageUtf8(caller.isolate, info[0]))));
}
// compareDocumentPosition's bits.
static void NPosition(const Info& info) {
  NODE(a, 0, a_keeper);
  NODE(b, 1, b_keeper);
  if (a == b) return info.GetReturnValue().Set(0);
  // Separate trees have no real order. The bits are disconnected (1) and implementation-specific
  // (32), with preceding (2) or following (4) picked by address, so swapping the arguments swaps
  // the answer: 37 one way, 35 the other.
  if (a_keeper != b_keeper || a->Root() != b->Root()) return info.GetReturnValue().Set(1 | 32 | (a < b ? 4 : 2));
  // An ancestor comes before its descendants: if `a` contains `b` the answer is 20 (contained by,
  // following), the other way round 10 (contains, preceding).
  if (a->Contains(b)) return info.GetReturnValue().Set(16 | 4);
  if (b->Contains(a)) return info.GetReturnValue().Set(8 | 2);
  // The children of the closest common ancestor on each side decide.
  std::vector<const DomNode*> up_a, up_b;
  for (const DomNode* at = a; at; at = at->parent()) up_a.push_back(at);
  for (const DomNode* at = b; at; at = at->parent()) up_b.push_back(at);
  // Both lists end at the common root, so they are compared from the back. For two items of one
  // list, [li1, ul, root] and [li2, ul, root], i and j go from 3 to 1 and the items' own indexes
  // decide. Neither node contains the other here, so both counters stop at 1 or above.
  size_t i = up_a.size(), j = up_b.size();
  while (i > 0 && j > 0 && up_a[i - 1] == up_b[j - 1]) --i, --j;
  const bool a_first = up_a[i - 1]->index() < up_b[j - 1]->index();
  info.GetReturnValue().Set(a_first ? 4 : 2);
}
// Data: 0 documentElement, 1 head, 2 body.
static void NDocumentElement(const Info& info) {
  CALLER;
  const DomDocument* document = caller.frame->document();
  if (!document) return info.GetReturnValue().SetNull();
  // The choice is the call's first argument, not data bound to the function. No argument reads as
  // 0, the document element, and a number other than 0 or 1 means the body.
  const int which = info[0]->Int32Value(caller.context).FromMaybe(0);
  const DomNode* node = which == 0 ? document->document_element() : which == 1 ? document->head() : document->body();
  info.GetReturnValue().Set(Wrap(caller, caller.frame, node));
}
static void NTitle(const Info& info) {
  CALLER;
  const DomDocument* document = caller.frame->document();
  info.GetReturnValue().Set(PageText(caller.isolate, document ? document->title() : std::string()));
}
// document.title = text: the first title element's text; one is added to the head when none.
static void NSetTitle(const Info& info) {
  CALLER;
  DomDocument* document = caller.frame->document_.get();
  if (!document) return;
  const std::string text = PageUtf8(caller.isolate, info[0]);
  DomNode* title = document->title_element();
  // The new title element is put at the end of the head. In a document without a head the call
  // does nothing.
  if (!title) {
    DomNode* head = document->head();
    if (!head) return;
    title = document->CreateNode(DomNode::Type::kElement, "title");
    document->Insert(head, title, nullptr);
  }
  // All the children go, elements included, so the title is exactly the new text; empty text
  // leaves the title element empty.
  document->RemoveChildren(title);
  if (!text.empty()) {
    DomNode* child = document->CreateNode(DomNode::Type::kText, "#text");
    child->set_text(text);
    document->Insert(title, child, nullptr);
  }
  caller.frame->SendTitle();
}
static void NUrl(const Info& info) {
  CALLER;
  info.GetReturnValue().Set(PageText(caller.isolate, caller.frame->document_url()));
}
static void NOrigin(const Info& info) {
  CALLER;
  info.GetReturnValue().Set(PageText(caller.isolate, caller.frame->document_origin()));
}
// The window of the frame an iframe shows, in the caller's world; null when it has none.
static void NContentWindow(const Info& info) {
  CALLER;
  NODE(node, 0, keeper);
  RenderFrame* child = keeper->ChildFrameOwnedBy(node);
  // The child's context is picked by the caller's world, so a script of an isolated world gets
  // that world's global and not the page's own.
  v8::Local<v8::Context> context = child ? child->ScriptContextOf(caller.world) : v8::Local<v8::Context>();
  if (context.IsEmpty()) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(context->Global());
}
// The URL schemes registered as standard: their URLs have an origin of scheme and host.
static void NStandardSchemes(const Info& info) {
  CALLER;
  std::vector<v8::Local<v8::Value>> names;
  for (const std::string& scheme : RendererSchemeRegistry::Get()->schemes().standard_schemes)
    names.push_back(PageText(caller.isolate, scheme));
  info.GetReturnValue().Set(v8::Array::New(caller.isolate, names.data(), names.size()));
}
static void NReadyState(const Info& info) {
  CALLER;
  info.GetReturnValue().Set(PageText(caller.isolate, caller.frame->ready_state()));
}
static void NVisibility(const Info& info) {
  CALLER;
  // Visibility belongs to the page, so it is kept in the top frame, where SetPageVisible() writes
  // it.
  info.GetReturnValue().Set(caller.frame->top()->page_visible_);
}
static void NHasFocus(const Info& info) {
  CALLER;
  info.GetReturnValue().Set(caller.frame->HasPageFocus());
}
// The running script's element, for the main world's scripts (null elsewhere and between scripts).
static void NCurrentScript(const Info& info) {
  CALLER;
  const DomNode* node = caller.frame->current_script();
  if (!node || RenderFrame::WorldIdOf(caller.context) != kMainWorldId) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(Wrap(caller, caller.frame, node));
}
static void NActiveElement(const Info& info) {
  CALLER;
  const DomDocument* document = caller.frame->document();
  const DomNode* node = caller.frame->focused_element();
  // Without a focused element the body stands in, as document.activeElement has it; null remains
  // for a document that has no body.
  if (!node && document) node = document->body();
  info.GetReturnValue().Set(Wrap(caller, caller.frame, node));
}
static void NIsFullscreen(const Info& info) {
  CALLER;
  info.GetReturnValue().Set(caller.frame->is_fullscreen());
}
// The document may show an element fullscreen: its page and the iframes above it allow it.
static void NFullscreenEnabled(const Info& info) {
  CALLER;
  info.GetReturnValue().Set(caller.frame->FullscreenAllowed());
}
static void NFullscreenElement(const Info& info) {
  CALLER;
  info.GetReturnValue().Set(Wrap(caller, caller.frame, caller.frame->fullscreen_element()));
}
// fullscreen(element) asks for `element` fullscreen; fullscreen(null) leaves fullscreen.
static void NFullscreen(const Info& info) {
  CALLER;
  // Tested before NODE, which would throw a TypeError for null.
  if (info.Length() > 0 && info[0]->IsNull()) return caller.frame->ExitFullscreen();
  NODE(element, 0, keeper);
  // An element of another frame's document is ignored: a frame asks for fullscreen only on behalf
  // of its own elements.
  if (keeper != caller.frame) return;
  caller.frame->RequestFullscreen(element);
}
static void NPointerLock(const Info& info) {
  CALLER;
  caller.frame->RequestPointerLock();
}
// pointerCapture(element, 0) answers whether the element has the mouse's capture; 1 asks for it
// (false when no button is down), 2 gives it up.
static void NPointerCapture(const Info& info) {
  NODE(element, 0, keeper);
  // A missing or non-integer operation counts as 0, the plain question.
  const int32_t op = info.Length() > 1 && info[1]->IsInt32() ? info[1].As<v8::Int32>()->Value() : 0;
  if (op == 1) return info.GetReturnValue().Set(keeper->SetPointerCapture(element));
  if (op == 2) keeper->ReleasePointerCapture(element);
  // Reached for 0 and after a release, so the answer to operation 2 is the state after it.
  info.GetReturnValue().Set(keeper->HasPointerCapture(element));
}
static void NStyleSheetCount(const Info& info) {
  CALLER;
  info.GetReturnValue().Set(static_cast<double>(caller.frame->StyleSheetCount(StyleSheetOrigin::kAuthor)));
}
// focus(node, true) focuses it when it can take focus; focus(node, false) blurs it when focused.
static void NFocus(const Info& info) {
  NODE(node, 0, keeper);
  if (info.Length() > 1 && info[1]->IsTrue()) {
    // Only a node connected to the document can take the focus.
    if (keeper->document() && node->ComposedRoot() == keeper->document()->root()) keeper->FocusElement(node);
  } else if (keeper->focused_element() == node) {
    keeper->FocusElement(nullptr);
  }
}
static void NValue(const Info& info) {
  NODE(node, 0, keeper);
  info.GetReturnValue().Set(PageText(info.GetIsolate(), keeper->EditableText(*node)));
}
static void NSetValue(const Info& info) {
  NODE(node, 0, keeper);
  if (!node->is_element()) return;
  const std::u16string text = base::Utf8ToUtf16(PageUtf8(info.GetIsolate(), info[1]));
  // Setting the value puts the caret at its end.
  const auto end = static_cast<int32_t>(text.size());
  keeper->SetEditableText(*node, text, {end, end});
  // A value the script sets is no edit of the user's to undo.
  RenderFrame::EditState& state = keeper->edit_states_[node];
  state.undo.clear();
  state.redo.clear();
  state.text_at_commit.reset();
  state.user_edited = false;
}
static void NUserEdited(const Info& info) {
  NODE(node, 0, keeper);
  info.GetReturnValue().Set(keeper->UserChanged(*node));
}
static void NSelection(const Info& info) {
  CALLER;
  NODE(node, 0, keeper);
  const RenderFrame::TextSelection selection = keeper->SelectionOf(*node);
  // The stored backward flag may be set on an empty selection, where it has no meaning, so it is
  // reported only when start and end differ.
  v8::Local<v8::Value> ends[] = {v8::Integer::New(caller.isolate, selection.start),
                                 v8::Integer::New(caller.isolate, selection.end),
                                 v8::Boolean::New(caller.isolate, selection.backward && selection.start != selection.end)};
  info.GetReturnValue().Set(v8::Array::New(caller.isolate, ends, 3));
}
static void NSetSelection(const Info& info) {
  CALLER;
  NODE(node, 0, keeper);
  // Offsets are in UTF-16 units, as in the DOM, and they are clamped as 64-bit numbers, so a huge
  // argument is cut to the length before it is narrowed to 32 bits.
  const auto length = static_cast<int64_t>(base::Utf8ToUtf16(keeper->EditableText(*node)).size());
  int64_t start = info.Length() > 1 ? info[1]->IntegerValue(caller.context).FromMaybe(0) : 0;
  int64_t end = info.Length() > 2 ? info[2]->IntegerValue(caller.context).FromMaybe(0) : 0;
  // The end is clamped first and then bounds the start. With five units of text, (4, 2) becomes
  // (2, 2), a caret at 2, and (-3, 99) becomes (0, 5).
  end = std::clamp<int64_t>(end, 0, length);
  start = std::clamp<int64_t>(start, 0, end);
  const bool backward = info.Length() > 3 && info[3]->IsTrue();
  const RenderFrame::TextSelection before = keeper->SelectionOf(*node);
  keeper->edit_states_[node].selection = {static_cast<int32_t>(start), static_cast<int32_t>(end), backward};
  // A selection that changes (or select() and setRangeText(), which ask with `always`) has its
  // "select" event.
  const bool always = info.Length() > 4 && info[4]->IsTrue();
  // Direction counts only for a selection that is not empty, here and in the comparison below; a
  // caret that differs only in its stored flag is no change and fires no event.
  const bool was_backward = before.backward && before.start != before.end;
  if (always || before.start != start || before.end != end || was_backward != (backward && start != end)) {
    keeper->QueueSelectEvent(*node);
    // The selection is drawn lit, the caret where it ends.
    keeper->SchedulePaint(/*relayout=*/false);
    // Text a script selects in the focused control is the desktop's selection, as the user's is.
    if (start < end && keeper->focused_ == node)
      keeper->OfferSelection(*node, {static_cast<int32_t>(start), static_cast<int32_t>(end), backward});
  }
}
static void NIndeterminate(const Info& info) {
  NODE(node, 0, keeper);
  // One native both reads and writes: with a second argument it sets the state first, and either
  // way it answers the state now in force.
  if (info.Length() > 1) node->indeterminate = info[1]->IsTrue();
  info.GetReturnValue().Set(node->indeterminate);
}
static void NChecked(const Info& info) {
  NODE(node, 0, keeper);
  if (!IsToggle(*node)) return info.GetReturnValue().Set(false);
  // Until script or the user sets it, the state is empty and follows the checked attribute. Once
  // set it wins: after setChecked(box, false) the box stays unchecked even if the attribute is
  // added later.
  info.GetReturnValue().Set(node->checked_state.value_or(node->GetAttribute("checked") != nullptr));
}
// Checking a radio button unchecks the others of its group in the same tree.
static void NSetChecked(const Info& info) {
  NODE(node, 0, keeper);
  if (!IsToggle(*node)) return;
  const bool checked = info.Length() > 1 && info[1]->IsTrue();
  node->checked_state = checked;
  const std::string* type = node->GetAttribute("type");
  const std::string* name = node->GetAttribute("name");
  // The group matters only when a radio button is switched on, and one without a name, or with an
  // empty one, belongs to no group.
  if (!checked || !type || Lower(*type) != "radio" || !name || name->empty()) return;
  // The search covers the node's own tree, so the buttons of a tree outside the document form a
  // group as well. The const_cast is needed because Root() gives a const node while the others are
  // changed.
  DomNode* root = const_cast<DomNode*>(node->Root());
  // Buttons of one name exclude each other only under the same form owner. Two without any form
  // compare equal here, both owners being null.
  const DomNode* form = FormOwnerOf(*node);
  DomDocument::ForEachNodeIn(root, [&](DomNode* other) {
    if (other == node || !IsToggle(*other)) return;
    // IsToggle() has just shown that the type attribute exists, so it is read without a test; the
    // name may be missing and is tested.
    const std::string* other_type = other->GetAttribute("type");
    const std::string* other_name = other->GetAttribute("name");
    if (Lower(*other_type) == "radio" && other_name && *other_name == *name && FormOwnerOf(*other) == form)
      other->checked_state = false;
  });
}

// An option's selectedness as script or the user made it (undefined while it follows its selected
// attribute); setSelectedState(option, undefined) lets it follow the attribute again (a reset). Of
// a select, true when script chose none of its options.
static bool HasSelectedState(const DomNode& node) {
  return node.is_element() && (node.tag() == "option" || node.tag() == "select");
}
static void NSelectedState(const Info& info) {
  NODE(node, 0, keeper);
  // Returning without a value is the answer "not chosen": script sees undefined, as distinct from
  // false.
  if (!HasSelectedState(*node) || !node->checked_state) return;
  info.GetReturnValue().Set(*node->checked_state);
}
static void NSetSelectedState(const Info& info) {
  NODE(node, 0, keeper);
  if (!HasSelectedState(*node)) return;
  if (info.Length() < 2 || info[1]->IsUndefined())
    node->checked_state.reset();
  else
    node->checked_state = info[1]->IsTrue();
}
// A dialog's modal place: dialogModal(dialog) answers it (0 when it is not modal), and
// setDialogModal(dialog, modal) puts it on top of the others or takes it out.
static void NDialogModal(const Info& info) {
  NODE(node, 0, keeper);
  info.GetReturnValue().Set(static_cast<double>(node->modal_order));
}
static void NSetDialogModal(const Info& info) {
  NODE(node, 0, keeper);
  // One counter serves the whole process and only grows, so a later dialog has a higher number.
  // Two dialogs shown get 1 and 2; showing the first again as modal gives it 3, above the second.
  // Pre-increment keeps 0 free to mean not modal.
  static uint64_t shown = 0;
  node->modal_order = info.Length() > 1 && info[1]->IsTrue() ? ++shown : 0;
}
// Whether the calling context is its frame's main world.
static void NMainWorld(const Info& info) {
  CALLER;
  info.GetReturnValue().Set(caller.world == 0);
}

// ---- Time, random, clone, errors ----

static double MonotonicMs() {
  // The steady clock does not jump when the system time is set, so differences between two
  // readings stay meaningful.
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
// Embedder data slot of a platform context: when it started (monotonic milliseconds).
static constexpr int kTimeOriginSlot = 6;
static double ContextStart(v8::Local<v8::Context> context) {
  v8::Local<v8::Value> start = context->GetEmbedderData(kTimeOriginSlot);
  // A context whose slot holds no number counts from 0, the steady clock's own epoch.
  return start->IsNumber() ? start.As<v8::Number>()->Value() : 0;
}
static void NNow(const Info& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  // Rounded to 5 microseconds, as pages expect of a coarse clock.
  const double now = MonotonicMs() - ContextStart(context);
  // Five microseconds is 1/200 of a millisecond, so the value is scaled by 200, cut down and
  // scaled back: 12.3478 becomes 2469.56, then 2469, then 12.345. Cutting down instead of rounding
  // means the clock never shows a time that has not come yet.
  info.GetReturnValue().Set(std::floor(now * 200) / 200);
}
static void NTimeOrigin(const Info& info) {
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  const double wall =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
  // The wall time now less the time this context has run gives the wall time of its start: 1000500
  // now and 500 elapsed give 1000000.
  info.GetReturnValue().Set(wall - (MonotonicMs() - ContextStart(context)));
}
// random(uint8array): filled from the system's random source; answers the array.
static void NRandom(const Info& info) { PageRandomNative(info); }

// Serialises `value` with the script engine's own format (what history states keep).
static bool SerializeValue(v8::Isolate* isolate, v8::Local<v8::Value> value, std::string* out) {
  return SerializePageValue(isolate->GetCurrentContext(), value, out);
}
static v8::MaybeLocal<v8::Value> DeserializeValue(v8::Isolate* isolate, const std::string& bytes) {
  return DeserializePageValue(isolate->GetCurrentContext(), bytes);
}
// (value, transfer list or undefined): the transferred buffers are detached once the value is
// written, their contents in the copy; the transferred ports are new ports in the copy, owning
// the originals' ends.
static void NStructuredClone(const Info& info) {
  CALLER;
  PageTransfer transfer;
  // On failure the exception is already pending and nothing has been serialised or detached.
  if (!ReadPageTransfer(caller.context, info[1], "'structuredClone' on 'Window'", v8::Local<v8::Value>(), "", &transfer))
    return;
  std::string bytes;
  if (!SerializePageValue(caller.context, info[0], &bytes, &transfer.ports)) return;  // thrown
  // Detaching waits until the value was written. Done earlier it would empty the buffers before
  // their contents were read, and a value that cannot be cloned would cost the page its buffers.
  DetachPageTransfer(caller.isolate, transfer);
  // The new ports stand in the order of the transfer's ports, the list the value was written
  // against, so that reading the copy puts each one in its original's place.
  std::vector<v8::Local<v8::Object>> ports;
  for (const v8::Global<v8::Object>& port : transfer.ports)
    ports.push_back(caller.frame->MakePort(caller.context, DetachMessagePort(caller.isolate, port.Get(caller.isolate))));
  v8::Local<v8::Value> copy;
  if (DeserializePageValue(caller.context, bytes, &ports).ToLocal(&copy)) info.GetReturnValue().Set(copy);
}
static void NReport(const Info& info) {
  CALLER;
  caller.frame->ReportExceptionValue(caller.context, info[0]);
}

// ---- Navigation and history ----

static void NNavigate(const Info& info) {
  CALLER;
  caller.frame->NavigateTo(PageUtf8(caller.isolate, info[0]), info.Length() > 1 && info[1]->IsTrue());
}
static void NReload(const Info& info) {
  CALLER;
  // Reloading navigates to the document's present URL, which pushState() may have changed, and
  // replaces the history entry instead of adding one.
  caller.frame->NavigateTo(caller.frame->document_url(), /*replace=*/true);
}
static void NSerializeState(const Info& info) {
  CALLER;
  std::string bytes;
  // Serialising is a step of its own, before pushState(): a value that cannot be cloned or is too
  // large throws here, while the URL and the history are still untouched.
  if (!SerializeValue(caller.isolate, info[0], &bytes)) return;
  if (bytes.size() > kMaxHistoryStateBytes) {
    ThrowType(caller.isolate, "The state object is larger than " + std::to_string(kMaxHistoryStateBytes) + " bytes.");
    return;
  }
  v8::Local<v8::ArrayBuffer> buffer = v8::ArrayBuffer::New(caller.isolate, bytes.size());
  // An empty buffer may have no memory behind it, and memcpy() must not be given a null pointer
  // even for zero bytes.
  if (!bytes.empty()) memcpy(buffer->GetBackingStore()->Data(), bytes.data(), bytes.size());
  info.GetReturnValue().Set(buffer);
}
// pushState(serialized state, absolute URL, replace).
static void NPushState(const Info& info) {
  CALLER;
  if (info.Length() < 3 || !info[0]->IsArrayBuffer()) return;
  v8::Local<v8::ArrayBuffer> buffer = info[0].As<v8::ArrayBuffer>();
  // Built from pointer and length, since the serialised bytes are binary and may contain zeros. It
  // is a copy, so later writes to the buffer do not reach the history.
  std::string state(static_cast<const char*>(buffer->GetBackingStore()->Data()), buffer->ByteLength());
  caller.frame->PushHistoryState(std::move(state), PageUtf8(caller.isolate, info[1]), info[2]->IsTrue());
}
static void NHistoryState(const Info& info) {
  CALLER;
  // An empty string stands for an entry without a state, which script reads as null.
  if (caller.frame->history_state_.empty()) return info.GetReturnValue().SetNull();
  // Bytes that cannot be read back give null: the TryCatch keeps the exception away from the
  // script that merely read history.state.
  v8::TryCatch try_catch(caller.isolate);
  v8::Local<v8::Value> value;
  if (!DeserializeValue(caller.isolate, caller.frame->history_state_).ToLocal(&value)) return info.GetReturnValue().SetNull();
  info.GetReturnValue().Set(value);
}
static void NHistoryVersion(const Info& info) {
  CALLER;
  // PushHistoryState() and CommitSameDocument() each add 1 when they store a state, so a changed
  // number tells script that a state it read before is out of date.
  info.GetReturnValue().Set(caller.frame->history_version_);
}
static void NHistoryLength(const Info& info) {
  CALLER;
  info.GetReturnValue().Set(caller.frame->HistoryLength());
}
static void NHistoryGo(const Info& info) {
  CALLER;
  // go() without a number becomes 0, which HistoryGo() treats as a reload.
  caller.frame->HistoryGo(info[0]->Int32Value(caller.context).FromMaybe(0));
}

// chooseFiles(input): the input's chooser, once; every world hears what came of it.
static void NChooseFiles(const Info& info) {
  NODE(node, 0, keeper);
  if (IsFileInput(*node)) keeper->ChooseFiles(*node);
}
// fileChoice(input) -> the serial of the input's last choice, 0 before any.
static void NFileChoice(const Info& info) {
  NODE(node, 0, keeper);
  info.GetReturnValue().Set(static_cast<double>(node->file_choice ? node->file_choice->serial : 0));
}
// chosenFiles(input) -> [{name, size, lastModified, webkitRelativePath}] of its last choice.
static void NChosenFiles(const Info& info) {
  NODE(node, 0, keeper);
  v8::Local<v8::Context> context = info.GetIsolate()->GetCurrentContext();
  std::vector<v8::Local<v8::Value>> entries;
  // Before any choice was made the loop is skipped and the answer is an empty array, not null.
  if (node->file_choice) {
    for (const DomChosenFile& file : node->file_choice->files) {
      v8::Local<v8::Object> entry = v8::Object::New(info.GetIsolate());
      entry->Set(context, PageText(info.GetIsolate(), "name"), PageText(info.GetIsolate(), file.name)).Check();
      entry->Set(context, PageText(info.GetIsolate(), "size"), v8::Number::New(info.GetIsolate(), static_cast<double>(file.size)))
          .Check();
      entry->Set(context, PageText(info.GetIsolate(), "lastModified"),
                 v8::Number::New(info.GetIsolate(), static_cast<double>(file.last_modified)))
          .Check();
      entry->Set(context, PageText(info.GetIsolate(), "webkitRelativePath"), PageText(info.GetIsolate(), file.relative_path))
          .Check();
      // Each entry also carries the file's type and a grant number. The grant belongs to the
      // choice as a whole, so the entries of one choice share it.
      entry->Set(context, PageText(info.GetIsolate(), "type"), PageText(info.GetIsolate(), file.type)).Check();
      entry->Set(context, PageText(info.GetIsolate(), "grant"),
                 v8::Number::New(info.GetIsolate(), static_cast<double>(node->file_choice->grant)))
          .Check();
      entries.push_back(entry);
    }
  }
  info.GetReturnValue().Set(v8::Array::New(info.GetIsolate(), entries.data(), entries.size()));
}

// ---- navigator ----

static void NUserAgent(const Info& info) {
  CALLER;
  info.GetReturnValue().Set(PageText(caller.isolate, caller.frame->user_agent()));
}
static void NPlatform(const Info& info) {
#if defined(__x86_64__)
  info.GetReturnValue().Set(PageText(info.GetIsolate(), "Linux x86_64"));
#elif defined(__aarch64__)
  info.GetReturnValue().Set(PageText(info.GetIsolate(), "Linux aarch64"));
#else
  info.GetReturnValue().Set(PageText(info.GetIsolate(), "Linux"));
#endif
}
static void NOnLine(const Info& info) {
  CALLER;
  info.GetReturnValue().Set(RenderFrame::IsOnline());
}
static void NHardwareConcurrency(const Info& info) {
  // sysconf() gives -1 when it cannot tell; the answer is then 1, since pages divide work by this
  // number.
  const long count = sysconf(_SC_NPROCESSORS_ONLN);
  info.GetReturnValue().Set(static_cast<int32_t>(count > 0 ? count : 1));
}

#undef CALLER
#undef NODE
};

bool AddPageNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives, std::span<const PageNative> table) {
  v8::Isolate* isolate = context->GetIsolate();
  for (const auto& [name, callback] : table) {
    v8::Local<v8::Function> function;
    // kThrow makes a call with `new` a TypeError: these are plain functions, not constructors. If
    // one cannot be made the answer is false, and the entries before it remain on the object.
    if (!v8::Function::New(context, callback, v8::Local<v8::Value>(), 0, v8::ConstructorBehavior::kThrow)
             .ToLocal(&function))
      return false;
    natives->Set(context, v8::String::NewFromUtf8(isolate, name, v8::NewStringType::kInternalized).ToLocalChecked(),
                 function)
        .Check();
  }
  return true;
}

namespace {

// V8 calls this on the first read of a lazy data property and then stores the returned value as an
// ordinary one, so make() runs once when it succeeds. It is called in the context it was created
// in, with undefined as its receiver, whoever reads the property.
void LazyValueGetter(v8::Local<v8::Name>, const v8::PropertyCallbackInfo<v8::Value>& info) {
  v8::Local<v8::Function> make = info.Data().As<v8::Function>();
  v8::Local<v8::Value> value;
  // What make() throws reaches the reader, and the property stays as it was.
  if (make->Call(make->GetCreationContextChecked(), v8::Undefined(info.GetIsolate()), 0, nullptr).ToLocal(&value))
    info.GetReturnValue().Set(value);
}

void LazyValueNative(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  if (info.Length() < 3 || !info[0]->IsObject() || !info[1]->IsName() || !info[2]->IsFunction()) {
    isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "lazyValue(object, name, make)")));
    return;
  }
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  v8::Local<v8::Object> object = info[0].As<v8::Object>();
  bool made = false;
  // There are two ways to fail: an empty result means an exception is already pending, so nothing
  // is added to it, while a plain false is turned into a TypeError below. DontEnum keeps the
  // property out of enumeration.
  if (!object->SetLazyDataProperty(context, info[1].As<v8::Name>(), LazyValueGetter, info[2], v8::DontEnum).To(&made))
    return;
  if (!made) isolate->ThrowException(v8::Exception::TypeError(PageText(isolate, "lazyValue: the property could not be made")));
}

}  // namespace

void AddPageScopeNatives(v8::Local<v8::Context> context, v8::Local<v8::Object> natives) {
  const PageNative kScopeNatives[] = {{"lazyValue", LazyValueNative}};
  AddPageNatives(context, natives, kScopeNatives);
}

namespace {

struct NativeEntry {
  const char* name;
  v8::FunctionCallback callback;
  // A negative number means the function gets no data. Natives that read info.Data() need an entry
  // with 0 or more.
  int data = -1;
};

// The names are the properties the platform script finds on its natives object, so renaming one
// means changing the script too. The six entries from "parent" to "root" share one function and
// differ only in their data.
constexpr NativeEntry kNatives[] = {
    {"type", PagePlatformNatives::NType}, {"name", PagePlatformNatives::NName}, {"parent", PagePlatformNatives::NRelative, 0}, {"first", PagePlatformNatives::NRelative, 1}, {"last", PagePlatformNatives::NRelative, 2},
    {"next", PagePlatformNatives::NRelative, 3}, {"prev", PagePlatformNatives::NRelative, 4}, {"root", PagePlatformNatives::NRelative, 5}, {"childNodes", PagePlatformNatives::NChildNodes},
    {"childListVersion", PagePlatformNatives::NChildListVersion}, {"classHas", PagePlatformNatives::NClassHas},
    {"classCount", PagePlatformNatives::NClassCount}, {"classAdd", PagePlatformNatives::NClassAdd},
    {"connected", PagePlatformNatives::NConnected}, {"document", PagePlatformNatives::NDocument}, {"textContent", PagePlatformNatives::NTextContent},
    {"setTextContent", PagePlatformNatives::NSetTextContent}, {"attr", PagePlatformNatives::NAttr}, {"setAttr", PagePlatformNatives::NSetAttr}, {"removeAttr", PagePlatformNatives::NRemoveAttr},
    {"attrs", PagePlatformNatives::NAttrs}, {"create", PagePlatformNatives::NCreate}, {"insert", PagePlatformNatives::NInsert}, {"remove", PagePlatformNatives::NRemove}, {"contains", PagePlatformNatives::NContains},
    {"clone", PagePlatformNatives::NClone}, {"serialize", PagePlatformNatives::NSerialize}, {"markupLimit", PagePlatformNatives::NMarkupLimit}, {"templateContent", PagePlatformNatives::NTemplateContent}, {"currentScript", PagePlatformNatives::NCurrentScript}, {"setInnerHTML", PagePlatformNatives::NSetInnerHTML},
    {"setOuterHTML", PagePlatformNatives::NSetOuterHTML}, {"insertAdjacentHTML", PagePlatformNatives::NInsertAdjacentHTML}, {"query", PagePlatformNatives::NQuery},
    {"matches", PagePlatformNatives::NMatches}, {"closest", PagePlatformNatives::NClosest}, {"byTag", PagePlatformNatives::NByTag}, {"byClass", PagePlatformNatives::NByClass}, {"byId", PagePlatformNatives::NById},
    {"position", PagePlatformNatives::NPosition}, {"documentElement", PagePlatformNatives::NDocumentElement}, {"title", PagePlatformNatives::NTitle}, {"setTitle", PagePlatformNatives::NSetTitle},
    {"url", PagePlatformNatives::NUrl}, {"origin", PagePlatformNatives::NOrigin}, {"contentWindow", PagePlatformNatives::NContentWindow}, {"standardSchemes", PagePlatformNatives::NStandardSchemes}, {"readyState", PagePlatformNatives::NReadyState}, {"visibility", PagePlatformNatives::NVisibility}, {"hasFocus", PagePlatformNatives::NHasFocus},
    {"activeElement", PagePlatformNatives::NActiveElement}, {"isFullscreen", PagePlatformNatives::NIsFullscreen}, {"fullscreen", PagePlatformNatives::NFullscreen},
    {"fullscreenEnabled", PagePlatformNatives::NFullscreenEnabled}, {"fullscreenElement", PagePlatformNatives::NFullscreenElement},
    {"pointerLock", PagePlatformNatives::NPointerLock}, {"pointerCapture", PagePlatformNatives::NPointerCapture}, {"styleSheetCount", PagePlatformNatives::NStyleSheetCount}, {"focus", PagePlatformNatives::NFocus}, {"value", PagePlatformNatives::NValue},
    {"setValue", PagePlatformNatives::NSetValue}, {"userEdited", PagePlatformNatives::NUserEdited}, {"selection", PagePlatformNatives::NSelection}, {"setSelection", PagePlatformNatives::NSetSelection}, {"checked", PagePlatformNatives::NChecked}, {"indeterminate", PagePlatformNatives::NIndeterminate},
    {"setChecked", PagePlatformNatives::NSetChecked},
    {"selectedState", PagePlatformNatives::NSelectedState}, {"setSelectedState", PagePlatformNatives::NSetSelectedState},
    {"dialogModal", PagePlatformNatives::NDialogModal}, {"setDialogModal", PagePlatformNatives::NSetDialogModal},
    {"mainWorld", PagePlatformNatives::NMainWorld}, {"now", PagePlatformNatives::NNow}, {"timeOrigin", PagePlatformNatives::NTimeOrigin}, {"random", PagePlatformNatives::NRandom},
    {"structuredClone", PagePlatformNatives::NStructuredClone}, {"report", PagePlatformNatives::NReport}, {"navigate", PagePlatformNatives::NNavigate}, {"reload", PagePlatformNatives::NReload},
    {"serializeState", PagePlatformNatives::NSerializeState}, {"pushState", PagePlatformNatives::NPushState}, {"historyState", PagePlatformNatives::NHistoryState},
    {"historyVersion", PagePlatformNatives::NHistoryVersion}, {"historyLength", PagePlatformNatives::NHistoryLength}, {"historyGo", PagePlatformNatives::NHistoryGo},
    {"userAgent", PagePlatformNatives::NUserAgent}, {"platform", PagePlatformNatives::NPlatform}, {"onLine", PagePlatformNatives::NOnLine},
    {"hardwareConcurrency", PagePlatformNatives::NHardwareConcurrency}, {"chooseFiles", PagePlatformNatives::NChooseFiles},
    {"fileChoice", PagePlatformNatives::NFileChoice}, {"chosenFiles", PagePlatformNatives::NChosenFiles},
    {"usesValidity", PagePlatformNatives::NUsesValidity},
    {"showValidationMessage", PagePlatformNatives::NShowValidationMessage},
    {"noteStateChange", PagePlatformNatives::NNoteStateChange},
};

// The script's text as the isolate holds it: the program's own bytes, not a copy on the heap
// of every context that runs it.
std::string_view PlatformScriptText() {
  static const std::string_view text(kPagePlatformScript);
  return text;
}

v8::Local<v8::String> PlatformScriptSource(v8::Isolate* isolate) {
  v8::Local<v8::String> source;
  // When the lasting string cannot be made, the script falls back to an ordinary copy of the text,
  // which costs memory but changes nothing else.
  if (LastingScriptString(isolate, PlatformScriptText()).ToLocal(&source)) return source;
  return PageText(isolate, kPagePlatformScript);
}

// The script for `context`: compiled in the isolate's first context, then the same compiled script
// bound again in each later one (every document and world of the thread), so they share its
// functions' code rather than each compiling it or reading a copy of it.
v8::MaybeLocal<v8::Script> PlatformScriptFor(v8::Local<v8::Context> context) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::Local<v8::UnboundScript> kept;
  // An unbound script belongs to no context. Binding it gives this context a script of its own to
  // run, with its own globals, over the shared code.
  if (KeptBuiltinScript(isolate, kPagePlatformScript).ToLocal(&kept)) return kept->BindToCurrentContext();
  v8::ScriptOrigin origin(isolate, PageText(isolate, kPlatformScriptName));
  v8::ScriptCompiler::Source source(PlatformScriptSource(isolate), origin);
  v8::Local<v8::Script> script;
  if (!v8::ScriptCompiler::Compile(context, &source).ToLocal(&script)) return {};
  // Kept only after a compile that worked, so a failure is not remembered and the next context
  // tries again.
  KeepBuiltinScript(isolate, kPagePlatformScript, script->GetUnboundScript());
  return script;
}

}  // namespace

// Sets up one world of a frame. The script evaluates to a function, which is called with the
// natives and the global and returns the hooks object that CallHook() and PrototypeFor() use from
// then on. On false the world has no new hooks; errors of the script itself are reported to the
// frame.
bool PagePlatform::Install(RenderFrame* frame, v8::Local<v8::Context> context, int world_id) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::HandleScope handles(isolate);
  v8::Context::Scope scope(context);
  // Set before any script runs, because now() and timeOrigin() of this context count from it.
  context->SetEmbedderData(PagePlatformNatives::kTimeOriginSlot, v8::Number::New(isolate, PagePlatformNatives::MonotonicMs()));
  v8::Local<v8::Object> natives = v8::Object::New(isolate);
  for (const NativeEntry& entry : kNatives) {
    v8::Local<v8::Value> data = entry.data >= 0 ? v8::Local<v8::Value>(v8::Integer::New(isolate, entry.data))
                                                : v8::Local<v8::Value>();
    v8::Local<v8::Function> function;
    if (!v8::Function::New(context, entry.callback, data, 0, v8::ConstructorBehavior::kThrow).ToLocal(&function))
      return false;
    natives->Set(context, PageText(isolate, entry.name), function).Check();
  }
  AddPageScopeNatives(context, natives);
  AddPageLoadingNatives(context, natives);
  AddPageEventSourceNatives(context, natives);
  AddPageBroadcastNatives(context, natives);
  AddPageMediaNatives(context, natives);
  AddPageNotificationNatives(context, natives);
  AddPageUsbNatives(context, natives);
  AddPagePluginNatives(context, natives);
  AddPagePrintingNatives(context, natives);
  AddPageDragNatives(context, natives);
  AddPageClipboardNatives(context, natives);
  AddPageBlobUrlNatives(context, natives);
  AddPageCryptoNatives(context, natives);
  AddPageDocumentNatives(context, natives);
  AddPageSelectionNatives(context, natives);
  AddPageShadowNatives(context, natives);
  AddPageIndexedDbNatives(context, natives);
  AddPageCanvasNatives(context, natives);
  AddPageGpuNatives(context, natives);
  AddPageWorkerNatives(context, natives);
  AddPageCssNatives(context, natives);
  AddPageViewGeometryNatives(context, natives);
  AddPageScrollingNatives(context, natives);
  AddPageFontNatives(context, natives);
  v8::TryCatch try_catch(isolate);
  // The script's code is ours: it is compiled even where the page's policy refuses strings.
  const bool eval_allowed = context->IsCodeGenerationFromStringsAllowed();
  context->AllowCodeGenerationFromStrings(true);
  v8::Local<v8::Script> script;
  v8::Local<v8::Value> made, hooks;
  const bool ran = PlatformScriptFor(context).ToLocal(&script) && script->Run(context).ToLocal(&made) &&
                   made->IsFunction();
  // Put back before the result is looked at, so that a script that failed does not leave the page
  // with string evaluation allowed. The function it returned is called after this, under the
  // page's own policy.
  context->AllowCodeGenerationFromStrings(eval_allowed);
  if (!ran) {
    frame->ReportUncaughtException(context, try_catch);
    return false;
  }
  // The natives are handed over as an argument and not put on the global, so a page script does
  // not find them by name.
  v8::Local<v8::Value> argv[] = {natives, context->Global()};
  if (!made.As<v8::Function>()->Call(context, v8::Undefined(isolate), 2, argv).ToLocal(&hooks) || !hooks->IsObject()) {
    frame->ReportUncaughtException(context, try_catch);
    return false;
  }
  // Stored last, once everything has worked. A world whose set-up failed has no entry from this
  // call, and CallHook() then answers empty instead of calling into a half-built platform.
  frame->platform_hooks_[world_id].Reset(isolate, hooks.As<v8::Object>());
  return true;
}

void PagePlatform::ReleaseScriptText() {
  // The compile of the script's first run reads all of its text, and a page's first calls compile
  // the functions they reach from their own lines; most of it nothing reads again.
  const std::string_view text = PlatformScriptText();
  // Drops the pages from memory without losing the text: file-backed pages are read in again from
  // the file when something touches them. That holds only while the text is the program's own
  // unchanged data.
  base::ReleaseFileBackedPages(text.data(), text.size());
}

v8::Local<v8::Object> PagePlatform::PrototypeFor(v8::Local<v8::Context> context, const DomNode* node) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::EscapableHandleScope handles(isolate);
  RenderFrame* frame = RenderFrame::ForContext(context);
  if (!frame) return v8::Local<v8::Object>();
  const int world = RenderFrame::WorldIdOf(context);
  // A world that waits for its platform gets it before it sees a node.
  frame->EnsureWorldPlatform(world);
  const std::string key = PrototypeKey(node);
  // The cache is kept per world as well as per key, because each world has prototypes of its own.
  // The hook is asked only on the first node of a kind.
  auto known = frame->platform_prototypes_.find({world, key});
  if (known != frame->platform_prototypes_.end()) return handles.Escape(known->second.Get(isolate));
  auto hooks = frame->platform_hooks_.find(world);
  if (hooks == frame->platform_hooks_.end()) return v8::Local<v8::Object>();
  v8::Local<v8::Object> object = hooks->second.Get(isolate);
  v8::Local<v8::Value> lookup, prototype;
  v8::Context::Scope scope(context);
  // A missing or failing hook gives an empty handle and stores nothing, so the next node of the
  // kind asks again.
  if (!object->Get(context, PageText(isolate, "prototypeFor")).ToLocal(&lookup) || !lookup->IsFunction())
    return v8::Local<v8::Object>();
  v8::Local<v8::Value> argv[] = {v8::Integer::New(isolate, NodeTypeNumber(node)), PageText(isolate, node->tag()),
                                 v8::Boolean::New(isolate, node->xml)};
  if (!lookup.As<v8::Function>()->Call(context, object, 3, argv).ToLocal(&prototype) || !prototype->IsObject())
    return v8::Local<v8::Object>();
  frame->platform_prototypes_[{world, key}].Reset(isolate, prototype.As<v8::Object>());
  return handles.Escape(prototype.As<v8::Object>());
}

v8::MaybeLocal<v8::Object> PagePlatform::Fire(v8::Local<v8::Context> context, v8::Local<v8::Value> target,
                                              const std::string& type, const char* kind,
                                              v8::Local<v8::Object> init) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::EscapableHandleScope handles(isolate);
  // An empty target is passed as null, which is how the callers below fire at the window
  // (popstate, hashchange, focus). `kind` names the event's class, and `init` holds the fields its
  // constructor takes.
  v8::Local<v8::Value> argv[] = {target.IsEmpty() ? v8::Local<v8::Value>(v8::Null(isolate)) : target,
                                 PageText(isolate, type), PageText(isolate, kind), init};
  v8::Local<v8::Value> event;
  // Empty when the hook is missing or threw. Otherwise the caller gets the event object and can
  // look at what the listeners did with it.
  if (!CallHook(context, "fire", 4, argv, /*report_exception=*/true).ToLocal(&event) || !event->IsObject())
    return v8::MaybeLocal<v8::Object>();
  return handles.Escape(event.As<v8::Object>());
}

// The single way from the frame into the platform script. The answer is empty when the context has
// no frame, the world has no hooks, the hook is no function, or it threw; a hook that returns
// nothing gives undefined, which is not empty.
v8::MaybeLocal<v8::Value> PagePlatform::CallHook(v8::Local<v8::Context> context, const char* name, int argc,
                                                 v8::Local<v8::Value> argv[], bool report_exception) {
  v8::Isolate* isolate = context->GetIsolate();
  v8::EscapableHandleScope handles(isolate);
  RenderFrame* frame = RenderFrame::ForContext(context);
  if (!frame) return v8::MaybeLocal<v8::Value>();
  auto hooks = frame->platform_hooks_.find(RenderFrame::WorldIdOf(context));
  if (hooks == frame->platform_hooks_.end()) return v8::MaybeLocal<v8::Value>();
  v8::Context::Scope scope(context);
  v8::Local<v8::Object> object = hooks->second.Get(isolate);
  v8::Local<v8::Value> hook, result;
  if (!object->Get(context, PageText(isolate, name)).ToLocal(&hook) || !hook->IsFunction()) return v8::MaybeLocal<v8::Value>();
  // Keeps a hook's exception from reaching the native caller. Unless report_exception is set it is
  // dropped silently.
  v8::TryCatch try_catch(isolate);
  if (!hook.As<v8::Function>()->Call(context, object, argc, argv).ToLocal(&result)) {
    // The frame may have gone while the hook ran.
    if (report_exception && try_catch.HasCaught() && RenderFrame::ForContext(context))
      frame->ReportUncaughtException(context, try_catch);
    return v8::MaybeLocal<v8::Value>();
  }
  return handles.Escape(result);
}

bool PagePlatform::BeforeUnloadCancelled(v8::Local<v8::Context> context) {
  v8::HandleScope handles(context->GetIsolate());
  v8::Local<v8::Value> cancelled;
  // Only the literal true cancels. A hook that is missing or throws counts as consent, so a broken
  // page can still be left.
  return CallHook(context, "beforeUnload", 0, nullptr, /*report_exception=*/true).ToLocal(&cancelled) &&
         cancelled->IsTrue();
}

void PagePlatform::VisibilityChanged(v8::Local<v8::Context> context) {
  v8::HandleScope handles(context->GetIsolate());
  std::ignore = CallHook(context, "visibilityChanged", 0, nullptr);
}

// ---- The frame's side: title and history ----

bool RenderFrame::InsideTitle(const DomNode* node) const {
  if (!node) return false;
  auto is_title = [](const DomNode* at) { return at && at->is_element() && at->tag() == "title"; };
  // The common cases first: the title itself or a child of it. This runs on each change of the
  // tree, so the full climb is avoided when it can be.
  if (is_title(node) || is_title(node->parent())) return true;
  // Further up only through a title's element child.
  if (!DomNode::AnyTitleHoldsElements()) return false;
  // Needed for something like a text inside an element inside the title, where the title is two
  // levels up and the parent test above misses it.
  for (const DomNode* at = node; at; at = at->parent()) {
    if (at->is_element() && at->tag() == "title") return true;
  }
  return false;
}

bool RenderFrame::TouchesTitle(const DomNode* node) const {
  if (!node) return false;
  if (InsideTitle(node)) return true;
  bool found = false;
  // Looks downward where InsideTitle() looked upward, and stops at the first title, since
  // returning false ends the walk. The const_cast only satisfies the walker's signature; nothing
  // is changed.
  DomDocument::ForEachNodeIn(const_cast<DomNode*>(node), [&](DomNode* at) {
    found = at->is_element() && at->tag() == "title";
    return !found;
  });
  return found;
}

void RenderFrame::SendTitle() {
  if (!document_) return;
  std::string title = document_->title();
  // The empty document of a failed load names what failed, as the web's error pages do (a file's
  // name already stands for a file document without a title).
  if (error_document_ && title.empty() && !document_url_.starts_with("file:")) title = document_url_;
  // A title equal to the last one sent is not sent again, so callers may call this after any
  // change that might matter. The separate flag lets the first title through even when it is empty
  // and so equals the initial value.
  if (title_sent_ && title == last_title_sent_) return;
  title_sent_ = true;
  // Kept before the string is moved into the payload below.
  last_title_sent_ = title;
  ChannelRemote remote = channel_->BindRemote(kFrameTitleInterface);
  PayloadWriter payload;
  payload.String(std::move(title));
  remote.Send(kTitleChangedMethod, std::move(payload));
}

// The frame takes on the new URL and state at once and then tells the browser without waiting, so
// script sees them as soon as pushState() returns. No popstate is fired; that belongs to
// CommitSameDocument().
void RenderFrame::PushHistoryState(std::string state, const std::string& url, bool replace) {
  document_url_ = url;
  history_state_ = std::move(state);
  history_version_ += 1;
  PayloadWriter payload;
  // The member is written, not the parameter, which was moved from above.
  payload.String(url).Bool(replace).String(history_state_);
  host_.Send(kSameDocumentNavigationMethod, std::move(payload));
}

void RenderFrame::SetPageFocused(bool focused) {
  RenderFrame* root = top();
  // The events below run page code that can remove this frame. Whether `this` still exists is
  // asked of the weak reference before any member is touched.
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  // Moving the focus from one frame to another counts as a change even though the page stays
  // focused.
  const bool changed = root->page_focused_ != focused || root->page_focus_frame_.get() != this;
  root->page_focused_ = focused;
  root->page_focus_frame_ = weak;
  // A text control's selection shows in other colours while the page is without the focus.
  if (changed) root->SchedulePaint(/*relayout=*/false);
  if (!changed || !document_) return;
  const DomNode* element = focused_;
  auto at_element = [&](const char* type) {
    // The weak reference is tested before focused_, a member. Once a handler has moved the focus
    // elsewhere, the remaining events for the old element are dropped.
    if (!element || !weak || focused_ != element) return;
    DispatchDomEvent(type, element, /*cancelable=*/false, [&](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
      init->Set(context, PageText(isolate_, "relatedTarget"), v8::Null(isolate_)).Check();
    });
  };
  auto at_window = [&](const char* type) {
    if (!weak) return;
    InEachWorld([&](int, v8::Local<v8::Context> context) {
      PagePlatform::Fire(context, v8::Local<v8::Value>(), type, "FocusEvent", v8::Object::New(isolate_));
      return true;
    });
  };
  // The two orders mirror each other: on gaining focus the window hears first and the element
  // after it, on losing it the element first and the window last.
  if (focused) {
    at_window("focus");
    at_element("focus");
    at_element("focusin");
  } else {
    at_element("blur");
    at_element("focusout");
    at_window("blur");
  }
}

bool RenderFrame::HasPageFocus() {
  RenderFrame* root = top();
  RenderFrame* frame = root->page_focus_frame_.get();
  // Without a recorded frame, be it never set or gone since, the focus counts as the top frame's.
  // A hidden page has no focus, whatever was recorded.
  return root->page_focused_ && root->page_visible_ && (frame ? frame == this : this == root);
}

void RenderFrame::FireHashChange(const std::string& old_url) {
  InEachWorld([&](int, v8::Local<v8::Context> context) {
    FireHashChangeIn(context, old_url);
    return true;
  });
}

void RenderFrame::FireHashChangeIn(v8::Local<v8::Context> context, const std::string& old_url) {
  v8::Local<v8::Object> hash = v8::Object::New(isolate_);
  hash->Set(context, PageText(isolate_, "oldURL"), PageText(isolate_, old_url)).Check();
  // newURL is taken from the frame, so this must run after document_url_ was changed; the old URL
  // has to be handed in.
  hash->Set(context, PageText(isolate_, "newURL"), PageText(isolate_, document_url_)).Check();
  PagePlatform::Fire(context, v8::Local<v8::Value>(), "hashchange", "HashChangeEvent", hash);
}

int32_t RenderFrame::HistoryLength() {
  // A blocking call: the browser keeps the history, and script expects the number at once.
  const std::string reply = host_.CallSync(kHistoryLengthMethod, PayloadWriter());
  PayloadReader reader(reply);
  int32_t length = 1;
  // A reply that is too short or has bytes left over counts as 1, and so does a number below 1:
  // the document being shown is itself an entry.
  if (!reader.I32(&length) || !reader.AtEnd()) return 1;
  return std::max<int32_t>(1, length);
}

void RenderFrame::HistoryGo(int32_t offset) {
  // history.go(0) is a reload and is handled in the frame; other offsets are sent to the browser,
  // which holds the entries. It answers nothing here, and the move happens later.
  if (offset == 0) {
    NavigateTo(document_url_, /*replace=*/true);
    return;
  }
  PayloadWriter payload;
  payload.I32(offset);
  host_.Send(kHistoryGoMethod, std::move(payload));
}

void RenderFrame::CommitSameDocument(std::string url, std::string state) {
  // Saved before it is overwritten, for the comparison below and for oldURL.
  const std::string old_url = document_url_;
  document_url_ = std::move(url);
  history_state_ = std::move(state);
  history_version_ += 1;
  // The state as each world reads it, then popstate; hashchange when only the fragment moved.
  const auto without_fragment = [](const std::string& text) { return text.substr(0, text.find('#')); };
  // True when the URLs differ only from the '#' on: "/p#a" to "/p#b", and also "/p" to "/p#b",
  // since without a '#' substr() keeps the whole text. "/p" to "/q" is false, and so is an
  // unchanged URL.
  const bool hash_changed = old_url != document_url_ && without_fragment(old_url) == without_fragment(document_url_);
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  InEachWorld([&](int, v8::Local<v8::Context> context) {
    v8::Local<v8::Object> init = v8::Object::New(isolate_);
    v8::Local<v8::Value> value = v8::Null(isolate_);
    // The bytes are read anew in each world, so no two worlds share the state object. No state, or
    // one that cannot be read, gives null.
    if (!history_state_.empty()) {
      v8::TryCatch try_catch(isolate_);
      if (!PagePlatformNatives::DeserializeValue(isolate_, history_state_).ToLocal(&value)) value = v8::Null(isolate_);
    }
    init->Set(context, PageText(isolate_, "state"), value).Check();
    PagePlatform::Fire(context, v8::Local<v8::Value>(), "popstate", "PopStateEvent", init);
    // The popstate listeners may have removed the frame, so it is asked for again before
    // hashchange and before scrolling.
    if (weak && hash_changed) FireHashChangeIn(context, old_url);
    return true;
  });
  if (weak && hash_changed) ScrollToFragment(document_url_);
}

namespace {
// One page to a renderer: the browser tells its main frame. Its workers read it too.
std::atomic<bool> g_online{true};
}  // namespace

bool RenderFrame::IsOnline() { return g_online; }

void RenderFrame::SetOnline(bool online) {
  // exchange() gives the former value, so being told the same state twice fires nothing.
  if (g_online.exchange(online) == online) return;
  // The frames are listed before any event is fired, because a listener may add or remove frames.
  // The weak references let those that have gone be skipped.
  std::vector<base::WeakReference<RenderFrame>> frames;
  std::vector<RenderFrame*> pending{top()};
  while (!pending.empty()) {
    RenderFrame* frame = pending.back();
    pending.pop_back();
    frames.push_back(frame->weak_factory_.GetWeakReference());
    for (auto it = frame->children_.rbegin(); it != frame->children_.rend(); ++it) pending.push_back(it->get());
  }
  for (const base::WeakReference<RenderFrame>& weak : frames)
    if (RenderFrame* frame = weak.get()) frame->DispatchEvent(online ? "online" : "offline", /*at_document=*/false);
}

std::vector<base::WeakReference<RenderFrame>> RenderFrame::FramesInTreeOrder() {
  std::vector<base::WeakReference<RenderFrame>> frames;
  std::vector<RenderFrame*> pending{this};
  while (!pending.empty()) {
    RenderFrame* frame = pending.back();
    pending.pop_back();
    frames.push_back(frame->weak_factory_.GetWeakReference());
    // Children are pushed in reverse so that the first one is popped first. For children a and b,
    // a and everything below it come out before b, which is tree order without recursion.
    for (auto it = frame->children_.rbegin(); it != frame->children_.rend(); ++it) pending.push_back(it->get());
  }
  return frames;
}

void RenderFrame::SetPageVisible(bool visible) {
  RenderFrame* root = top();
  if (root->page_visible_ == visible) return;
  // Stored before the events go out, so a listener that asks for the visibility reads the new
  // value.
  root->page_visible_ = visible;
  // Every frame of the page, in tree order: visibilitychange at its document, then its animation
  // frames go on (or wait).
  for (const base::WeakReference<RenderFrame>& weak : root->FramesInTreeOrder()) {
    if (RenderFrame* frame = weak.get()) frame->DispatchEvent("visibilitychange", /*at_document=*/true);
    // Fetched again because the listeners of the event may have removed the frame.
    RenderFrame* frame = weak.get();
    if (!frame) continue;
    // The ids are copied first: the hook runs script, which could change the map of worlds while
    // it was being iterated.
    std::vector<int> world_ids;
    for (const auto& [id, world] : frame->worlds_) world_ids.push_back(id);
    for (int world_id : world_ids) {
      v8::HandleScope handles(frame->isolate_);
      v8::Local<v8::Context> context = frame->ScriptContextOf(world_id);
      if (!context.IsEmpty()) PagePlatform::VisibilityChanged(context);
    }
  }
}

void RenderFrame::RunInsertedScripts(const std::vector<const DomNode*>& inserted) {
  if (!document_ || !preferences_.scripts_enabled) return;
  // Scripts are gathered first and run afterwards, since running one can change the very tree
  // being walked.
  std::vector<DomNode*> scripts;
  for (const DomNode* top : inserted) {
    const size_t had = scripts.size();
    DomDocument::ForEachNodeIn(const_cast<DomNode*>(top), [&](DomNode* node) {
      if (!node->script_started && IsClassicScript(*node)) scripts.push_back(node);
    });
    // Only scripts of the document run (asked after the walk: the way up may be long).
    if (scripts.size() > had && top->Root() != document_->root()) scripts.resize(had);
  }
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  // The count changes with the document. Once it differs, the remaining script elements belong to
  // a document that is gone, so the loop ends without touching them.
  const uint64_t commit = commit_count_;
  for (DomNode* script : scripts) {
    if (!weak || commit_count_ != commit) return;
    // Each is started once, even when a script before it takes it out again.
    if (script->script_started || script->Root() != document_->root()) continue;
    // Set before the script runs, so that an insertion made by the script itself does not start
    // the same element a second time.
    script->script_started = true;
    script->set_wrapped();
    if (script->GetAttribute("src")) {
      // A script with a src is fetched in a task of its own, so insert() returns first, while
      // inline text runs before insert() returns. The task holds the frame weakly and carries the
      // commit count, so it does nothing once the frame or document has changed.
      base::GetCurrentSequencedTaskRunner()->PostTask(
          base::SourceLocation::Current(),
          base::BindOnce(&RenderFrame::RunInsertedScriptFromSource, weak, static_cast<const DomNode*>(script), commit));
      continue;
    }
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = ScriptContextOf(kMainWorldId);
    if (context.IsEmpty()) return;
    ExecuteScriptElement(context, script, script->TextContent(), document_url_, true);
  }
}

void RenderFrame::RunInsertedScriptFromSource(const DomNode* element, uint64_t commit) {
  // Compared before `element` is used: with another document in the frame the pointer may no
  // longer be valid.
  if (commit != commit_count_ || !document_) return;
  const std::string* src = element->GetAttribute("src");
  std::optional<PageUrl> base = PageUrl::Parse(BaseUrl());
  // If the base URL does not parse, src has to be absolute. A src removed since the insertion
  // gives no URL, which ends as an invalid-URL error and an "error" event.
  std::optional<PageUrl> url = src ? (base ? base->Resolve(*src) : PageUrl::Parse(*src)) : std::nullopt;
  std::string body;
  const int32_t error = url ? FetchScript(url->spec(), &body) : net::kErrInvalidUrl;
  // Fetching takes time in which the frame may have moved on to another document; the script must
  // then not run in the new one.
  if (commit != commit_count_) return;
  base::WeakReference<RenderFrame> weak = weak_factory_.GetWeakReference();
  if (error != 0) {
    AddConsoleMessage(ConsoleLevel::kError,
                      "Failed to load script \"" + (url ? url->spec() : (src ? *src : std::string())) + "\" (error " +
                          std::to_string(error) + ")",
                      0, document_url_);
  } else {
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> context = ScriptContextOf(kMainWorldId);
    if (context.IsEmpty()) return;
    ExecuteScriptElement(context, element, body, url->spec(), false);
  }
  // The script just run may have navigated or removed its own frame, which leaves no element to
  // fire at.
  if (!weak || commit != commit_count_) return;
  // "load" says that the file arrived; whether the script threw while it ran makes no difference
  // here.
  DispatchDomEvent(error != 0 ? "error" : "load", element, /*cancelable=*/false,
                   [](v8::Local<v8::Context> context, v8::Local<v8::Object> init) {
                     v8::Isolate* isolate = context->GetIsolate();
                     // Load and error events of an element do not bubble, so listeners on its
                     // ancestors do not hear them by bubbling.
                     init->Set(context, v8::String::NewFromUtf8Literal(isolate, "bubbles"), v8::False(isolate)).Check();
                   });
}

void PageRandomNative(const v8::FunctionCallbackInfo<v8::Value>& info) {
  if (info.Length() < 1 || !info[0]->IsUint8Array()) return ThrowType(info.GetIsolate(), "expected a Uint8Array");
  v8::Local<v8::Uint8Array> array = info[0].As<v8::Uint8Array>();
  std::shared_ptr<v8::BackingStore> store = array->Buffer()->GetBackingStore();
  // The array may be a view into the middle of its buffer, so its offset is added: a view of 16
  // bytes at offset 8 fills bytes 8 to 23 and leaves the rest alone. The shared pointer above
  // keeps the memory alive meanwhile.
  auto* bytes = static_cast<uint8_t*>(store->Data()) + array->ByteOffset();
  size_t filled = 0;
  const size_t size = array->ByteLength();
  // getrandom() may deliver fewer bytes than asked for, so the loop goes on from where it stopped
  // until the array is full. An empty array needs no call at all.
  while (filled < size) {
    const ssize_t got = getrandom(bytes + filled, size - filled, 0);
    if (got < 0) {
      // A signal that arrives before any byte was delivered is no failure, so the call is
      // repeated. Any other error throws, and the array is not returned, though its first part may
      // already be filled.
      if (errno == EINTR) continue;
      info.GetIsolate()->ThrowException(v8::Exception::Error(PageText(info.GetIsolate(), "the system's random source failed")));
      return;
    }
    filled += static_cast<size_t>(got);
  }
  info.GetReturnValue().Set(array);
}

}  // namespace engine
