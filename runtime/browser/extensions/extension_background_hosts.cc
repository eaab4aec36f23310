#include "runtime/browser/extensions/extension_background_hosts.h"

#include "base/logging.h"
#include "base/memory/weak_reference.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/extensions/api_client.h"
#include "engine/browser/extensions/extension.h"
#include "engine/browser/extensions/extension_system.h"
#include "engine/browser/extensions/page_observer.h"
#include "engine/common/channel_message.h"
#include "runtime/browser/extensions/extension_support.h"

namespace runtime {
namespace {

namespace ext = engine::extensions;

}  // namespace

// One extension's host page, watched until its document has loaded.
class ExtensionBackgroundHosts::Host : public engine::PageContentsObserver {
 public:
  Host(engine::BrowserContext* context, std::shared_ptr<const ext::Extension> extension)
      : extension_(std::move(extension)),
        url_(extension_->base_url() + ext::kBackgroundHostPath) {
    engine::PageContents::CreateParams params;
    params.browser_context = context;
    params.hidden = true;
    params.kind = engine::PageKind::kBackground;
    page_ = GetExtensionPageLayer().create_page(params);
    if (!page_) {
      LOG(ERROR) << "No renderer for the background of extension " << extension_->id();
      return;
    }
    page_->AddObserver(this);
    // The extension layer sees the page: its page object, or at least its observer, which makes
    // the page's renderer host the extension once the background document commits.
    ext::ExtensionsBrowserClient* client = ext::GetExtensionsBrowserClient();
    if (std::unique_ptr<ext::ExtensionHostDelegate> delegate = client ? client->CreateExtensionHostDelegate() : nullptr)
      delegate->OnExtensionHostCreated(page_.get());
    else
      ext::ExtensionPageObserver::CreateForPage(page_.get());
    page_->LoadUrl(url_);
  }
  ~Host() override {
    if (page_) page_->RemoveObserver(this);
    remote_.Reset();
    page_.reset();
  }

  engine::PageContents* page() const { return page_.get(); }
  bool started() const { return started_; }

  // engine::PageContentsObserver:
  void OnLoadFinished(engine::FrameHost* frame, const std::string& url) override {
    if (!frame || !frame->is_main_frame() || url != url_ || requested_) return;
    requested_ = true;
    remote_ = frame->BindRendererInterface(ext::kExtensionFrameInterface);
    const std::string id = extension_->id();
    const bool sent = remote_.Call(
        ext::kStartBackgroundWorkerMethod,
        std::move(engine::PayloadWriter().String(id).String(extension_->background_service_worker())),
        base::BindOnce(
            [](base::WeakReference<Host> host, std::string id, std::string reply) {
              engine::PayloadReader reader(reply);
              bool started = false;
              if (reply.empty() || !reader.Bool(&started) || !reader.AtEnd() || !started) {
                LOG(ERROR) << "The background worker of extension " << id << " did not start";
                return;
              }
              if (Host* live = host.get()) live->started_ = true;
            },
            weak_factory_.GetWeakReference(), id));
    if (!sent) LOG(ERROR) << "The background page of extension " << id << " cannot be reached";
  }
  void OnPageDestroyed(engine::PageContents* page) override { started_ = false; }

 private:
  const std::shared_ptr<const ext::Extension> extension_;
  const std::string url_;
  std::unique_ptr<engine::PageContents> page_;
  engine::ChannelRemote remote_;
  bool requested_ = false;
  bool started_ = false;
  base::WeakReferenceFactory<Host> weak_factory_{this};
};

ExtensionBackgroundHosts::ExtensionBackgroundHosts(engine::BrowserContext* context) : context_(context) {
  registry_ = engine::ExtensionRegistry::FromContext(context);
  if (!registry_) return;
  registry_->AddObserver(this);
  for (const auto& [id, extension] : registry_->enabled_extension_records())
    if (extension) AddHost(extension);
}

ExtensionBackgroundHosts::~ExtensionBackgroundHosts() {
  if (registry_) registry_->RemoveObserver(this);
  hosts_.clear();
}

engine::PageContents* ExtensionBackgroundHosts::GetHostPage(const std::string& extension_id) const {
  auto found = hosts_.find(extension_id);
  return found == hosts_.end() ? nullptr : found->second->page();
}

bool ExtensionBackgroundHosts::IsWorkerStarted(const std::string& extension_id) const {
  auto found = hosts_.find(extension_id);
  return found != hosts_.end() && found->second->started();
}

void ExtensionBackgroundHosts::OnExtensionLoaded(const engine::ExtensionInfo& extension) {
  if (extension.record) AddHost(extension.record);
}

void ExtensionBackgroundHosts::OnExtensionUnloaded(const engine::ExtensionInfo& extension) {
  hosts_.erase(extension.id);
}

void ExtensionBackgroundHosts::OnRegistryGoingDown() {
  registry_ = nullptr;
  hosts_.clear();
}

void ExtensionBackgroundHosts::AddHost(const std::shared_ptr<const ext::Extension>& extension) {
  // Pages come from the page layer (a process without it runs no extension pages).
  if (!GetExtensionPageLayer().create_page) return;
  if (extension->background_service_worker().empty() || hosts_.count(extension->id())) return;
  hosts_[extension->id()] = std::make_unique<Host>(context_, extension);
}

}  // namespace runtime
