/*
 * Gives an embed or object element a content frame that shows its resource, and gives page scripts
 * an object whose postMessage reaches that frame's window. One manager per frame holds the
 * containers, keyed by element, and frees itself when its frame is destroyed. Creation checks the
 * element and type, asking the browser if the plugin's own list lacks the type. A posted message
 * is serialised, queued in its container and dispatched by Flush, which runs from a posted task or
 * when the content frame loads. Every entry needs care with lifetimes, since synchronous calls and
 * content scripts can remove containers or the manager itself.
 */
#include "engine/renderer/plugin_containers.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "base/task/task_runner.h"
#include "engine/common/page_url.h"
#include "engine/common/plugin_container_messages.h"

namespace engine {

// render_frame_requests.cc: `value` in the script engine's serialised form of window messages;
// false, with a DataCloneError thrown in `context`, when it has none.
bool SerializeMessageValue(v8::Local<v8::Context> context, v8::Local<v8::Value> value, std::string* out);

namespace {

// Not owned, and null until SetPluginScriptClient is called; whoever sets it keeps it alive while
// it is in use.
PluginScriptClient* g_script_client = nullptr;

// The manager of each live frame (render thread only).
std::map<const RenderFrame*, PluginContainerManager*>& Managers() {
  // Allocated once and never freed, so no destructor runs on it at process exit.
  static auto* managers = new std::map<const RenderFrame*, PluginContainerManager*>();
  return *managers;
}

// The most messages that wait for a content frame; later ones are dropped (and said so).
constexpr size_t kMaxWaitingMessages = 1024;

}  // namespace

void SetPluginScriptClient(PluginScriptClient* client) { g_script_client = client; }
PluginScriptClient* GetPluginScriptClient() { return g_script_client; }

// Follows a container's content frame: its loads and its end.
class PluginContainerManager::ContentObserver : public RenderFrameObserver {
 public:
  ContentObserver(base::WeakReference<PluginContainerManager> manager, const DomNode* element, RenderFrame* frame)
      : manager_(std::move(manager)), element_(element), frame_(frame) {
    frame_->AddObserver(this);
  }
  // The frame pointer is null once OnFrameDestroyed has run, so a container that outlives its
  // content frame does not touch it here.
  ~ContentObserver() override {
    if (frame_) frame_->RemoveObserver(this);
  }
  RenderFrame* frame() const { return frame_; }
  bool loaded() const { return loaded_; }

  // A new document in the content frame is not ready yet: messages queue again until its own
  // layout notice arrives.
  void OnWindowObjectCleared() override { loaded_ = false; }
  // Only kind 0 marks the document loaded, and whatever queued up before it is sent at once. Flush
  // runs content script that may remove the container and with it this observer, so no member is
  // used after the call.
  void OnMeaningfulLayout(int kind) override {
    if (kind != 0) return;
    loaded_ = true;
    if (PluginContainerManager* manager = manager_.get()) {
      auto it = manager->containers_.find(element_);
      if (it != manager->containers_.end()) manager->Flush(element_);
    }
  }
  void OnFrameDestroyed() override {
    frame_->RemoveObserver(this);
    frame_ = nullptr;
    loaded_ = false;
  }

 private:
  base::WeakReference<PluginContainerManager> manager_;
  const DomNode* const element_;
  RenderFrame* frame_;
  bool loaded_ = false;
};

// What the manager keeps for one element. Erasing it unregisters the observer, releases the script
// objects and drops the messages still waiting.
struct PluginContainerManager::Container {
  uint32_t id = 0;
  std::string url;
  std::string mime_type;
  PluginInfo info;
  std::unique_ptr<ContentObserver> content;
  // The script object of each world, by world id.
  std::map<int, v8::Global<v8::Object>> objects;
  // Serialised messages and their senders' origins, waiting for the content frame's document.
  std::deque<std::pair<std::string, std::string>> waiting;
};

// A null frame is never registered, so it gives null here; PostMessageMethod relies on that when
// its context has no frame.
PluginContainerManager* PluginContainerManager::FromFrame(const RenderFrame* frame) {
  auto it = Managers().find(frame);
  return it == Managers().end() ? nullptr : it->second;
}

PluginContainerManager* PluginContainerManager::GetOrCreate(RenderFrame* frame) {
  if (!frame) return nullptr;
  if (PluginContainerManager* existing = FromFrame(frame)) return existing;
  // Not leaked: the constructor registers the manager as an observer and in the map, and
  // OnFrameDestroyed deletes it.
  return new PluginContainerManager(frame);
}

PluginContainerManager::PluginContainerManager(RenderFrame* frame) : frame_(frame) {
  Managers()[frame_] = this;
  frame_->AddObserver(this);
}

PluginContainerManager::~PluginContainerManager() {
  weak_factory_.InvalidateWeakReferences();
  Managers().erase(frame_);
}

// The containers belong to the document being replaced. Script objects that outlive them stay
// callable, but their ids match nothing any more.
void PluginContainerManager::OnWindowObjectCleared() { containers_.clear(); }

void PluginContainerManager::OnFrameDestroyed() {
  // Cleared while the manager is still whole, so the content observers unregister first. Nothing
  // may follow the delete.
  containers_.clear();
  frame_->RemoveObserver(this);
  delete this;
}

bool PluginContainerManager::BrowserShowsType(const std::string& url, const std::string& mime_type) {
  // The connection is made on first use and kept; when it fails, the answer is no and the next
  // question tries again.
  if (!host_.is_connected()) {
    EngineClientBase* client = GetEngineClient();
    if (client && client->renderer) client->renderer->BindBrowserReceiver(kPluginContainerHostInterface, &host_);
    if (!host_.is_connected()) return false;
  }
  PayloadWriter question;
  question.U32(frame_->routing_id()).String(url).String(mime_type);
  const std::string reply = host_.CallSync(kShowsPluginTypeMethod, std::move(question));
  PayloadReader reader(reply);
  bool shows = false;
  // Only a reply that is exactly one true bool counts as yes; an empty reply or one with trailing
  // bytes is a no.
  return reader.Bool(&shows) && reader.AtEnd() && shows;
}

bool PluginContainerManager::CreateFrameContainer(DomNode* element, const std::string& url,
                                                  const std::string& mime_type, const PluginInfo& info) {
  if (!element || !element->is_element() || (element->tag() != "embed" && element->tag() != "object")) return false;
  const DomDocument* document = frame_->document();
  if (!document || element->Root() != document->root()) return false;
  // An element that already has a container keeps it, even if this call names another URL or type.
  if (containers_.count(element)) return true;
  // Without a resource there is nothing for a frame to show.
  if (url.empty() || mime_type.empty() || !PageUrl::Parse(url)) return false;
  // A type in the plugin's own list skips the browser question: with "text/x-a" listed and asked
  // for, no synchronous call is made.
  const bool listed = std::any_of(info.mime_types.begin(), info.mime_types.end(),
                                  [&](const PluginMimeType& type) { return type.mime_type == mime_type; });
  // Taken before the question, because the manager itself may be deleted during it.
  base::WeakReference<PluginContainerManager> weak = weak_factory_.GetWeakReference();
  if (!listed && !BrowserShowsType(url, mime_type)) return false;
  // The synchronous question let other messages run: the element may have gone meanwhile.
  if (!weak || !frame_->document() || element->Root() != frame_->document()->root()) return false;
  // Checked again, since a nested call during the question may have made the container; a second
  // one would replace it and its queue.
  if (containers_.count(element)) return true;
  RenderFrame* content = frame_->CreateContentFrame(element, url);
  if (!content) return false;
  // Shared by all managers, so containers in different frames have different ids too.
  static uint32_t next_id = 1;
  auto container = std::make_unique<Container>();
  container->id = next_id++;
  container->url = url;
  container->mime_type = mime_type;
  container->info = info;
  container->content = std::make_unique<ContentObserver>(weak, element, content);
  containers_[element] = std::move(container);
  return true;
}

// Null both for an unknown element and for a container whose content frame was destroyed, which
// stays in the map.
RenderFrame* PluginContainerManager::ContentFrameOf(const DomNode* element) const {
  auto it = containers_.find(element);
  return it == containers_.end() || !it->second->content ? nullptr : it->second->content->frame();
}

v8::Local<v8::Object> PluginContainerManager::GetScriptableObject(const DomNode* element, v8::Isolate* isolate) {
  auto it = containers_.find(element);
  if (it == containers_.end()) return v8::Local<v8::Object>();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  const int world = RenderFrame::WorldIdOf(context);
  // Only a script context of the manager's own frame gets an object.
  if (context.IsEmpty() || world < 0 || RenderFrame::ForContext(context) != frame_) return v8::Local<v8::Object>();
  Container* container = it->second.get();
  // One object per world, so repeated reads in a world give the same object and worlds do not
  // share one. The slot is filled only on success; after a failure it stays empty and the next
  // read tries again.
  v8::Global<v8::Object>& slot = container->objects[world];
  if (!slot.IsEmpty()) return slot.Get(isolate);
  v8::EscapableHandleScope handles(isolate);
  v8::Local<v8::Object> object = v8::Object::New(isolate);
  v8::Local<v8::Function> post;
  // The function carries the container's id, not a pointer, because script can keep it after the
  // container is gone.
  if (!v8::Function::New(context, &PostMessageMethod, v8::Integer::NewFromUnsigned(isolate, container->id), 1)
           .ToLocal(&post) ||
      !object->Set(context, v8::String::NewFromUtf8Literal(isolate, "postMessage"), post).FromMaybe(false))
    return v8::Local<v8::Object>();
  slot.Reset(isolate, object);
  return handles.Escape(object);
}

void PluginContainerManager::PostMessageMethod(const v8::FunctionCallbackInfo<v8::Value>& info) {
  v8::Isolate* isolate = info.GetIsolate();
  v8::Local<v8::Context> context = isolate->GetCurrentContext();
  RenderFrame* frame = RenderFrame::ForContext(context);
  PluginContainerManager* manager = FromFrame(frame);
  if (!manager || !info.Data()->IsUint32()) return;
  const uint32_t id = info.Data().As<v8::Uint32>()->Value();
  const DomNode* element = nullptr;
  for (const auto& [key, container] : manager->containers_)
    if (container->id == id) element = key;
  // A container of a document that has gone posts nowhere.
  if (!element) return;
  std::string message;
  // Called without arguments, it posts undefined. On failure the thrown exception is left pending
  // for the calling script.
  if (!SerializeMessageValue(context, info.Length() > 0 ? info[0] : v8::Undefined(isolate).As<v8::Value>(),
                              &message))
    return;
  manager->Post(element, std::move(message), frame->document_origin());
}

void PluginContainerManager::Post(const DomNode* element, std::string message, std::string origin) {
  Container* container = containers_.at(element).get();
  // The limit counts this container's queue alone: with 1024 waiting, the next message is dropped
  // with a console warning and the sender sees no exception.
  if (container->waiting.size() >= kMaxWaitingMessages) {
    frame_->AddConsoleMessage(ConsoleLevel::kWarning,
                              "A plugin element's content has not loaded; its message was dropped.", 0,
                              frame_->document_url());
    return;
  }
  container->waiting.emplace_back(std::move(message), std::move(origin));
  // As a window message: in a task of its own.
  base::GetCurrentSequencedTaskRunner()->PostTask(
      base::SourceLocation::Current(),
      base::BindOnce(
          [](base::WeakReference<PluginContainerManager> manager, const DomNode* element) {
            // The manager may have gone before the task runs. The element serves only as a lookup
            // key, so a stale pointer is never followed.
            if (!manager) return;
            manager->Flush(element);
          },
          weak_factory_.GetWeakReference(), element));
}

// Sends the queue in order and stops when the content is not loaded. Three messages posted before
// loading each get a task that finds nothing to do; the load then sends all three. Two posted back
// to back after loading both go out in the first task, and the second finds the queue empty.
void PluginContainerManager::Flush(const DomNode* element) {
  base::WeakReference<PluginContainerManager> weak = weak_factory_.GetWeakReference();
  // Looked up again after each message: the content frame's script may have changed everything.
  for (;;) {
    if (!weak) return;
    auto it = containers_.find(element);
    if (it == containers_.end()) return;
    Container* container = it->second.get();
    ContentObserver* content = container->content.get();
    if (!content || !content->frame() || !content->loaded() || container->waiting.empty()) return;
    // Moved out and popped before dispatch: the content's script may re-enter Flush, which must
    // not send this message twice, or destroy the container that held it.
    auto [message, origin] = std::move(container->waiting.front());
    container->waiting.pop_front();
    // The content frame's window hears it with no source window (its embedder is another frame).
    content->frame()->DispatchWindowMessage(RenderFrame::kNoSourceWindowToken, origin, message);
  }
}

}  // namespace engine
