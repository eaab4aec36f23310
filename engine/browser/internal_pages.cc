/*
 * Answers loads of internal-page URLs from data sources kept in memory. A load goes through the
 * registered factories to find the page type, makes sure the page's InternalPageUi holds a
 * matching controller, and then asks the data source registered for the URL's host. Page UI and
 * lifetime tracker hang on the page as user data and the sources on the browser context, while the
 * factory list is shared by the whole process.
 */
#include "engine/browser/internal_pages.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/memory/weak_reference.h"
#include "engine/browser/browser_context.h"
#include "engine/browser/network_context.h"
#include "engine/browser/page_contents.h"
#include "net/base/net_errors.h"

namespace engine {
namespace {

// User data is looked up by the address of these constants; their values play no part.
const char kPageUiKey = 0;
const char kDataSourcesKey = 0;

std::vector<InternalPageControllerFactory*>& Factories() {
  // Allocated once and never freed, so the list stays usable during static destruction at exit.
  static auto* factories = new std::vector<InternalPageControllerFactory*>();
  return *factories;
}

class DataSources : public base::SupportsUserData::Data {
 public:
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, std::unique_ptr<UrlDataSource>, std::less<>> by_host;
};

// A tracker of the page, so that a factory outliving its page answers as one without a page.
class PageLink : public base::SupportsUserData::Data {
 public:
  base::WeakReferenceFactory<PageLink> weak_factory{this};
};
const char kPageLinkKey = 0;

// Makes the page's tracker on first use and shares it between its loader factories. The page owns
// it, so the references handed out turn null when the page goes.
base::WeakReference<PageLink> LinkOf(PageContents* page) {
  auto* link = static_cast<PageLink*>(page->GetUserData(&kPageLinkKey));
  if (!link) {
    auto created = std::make_unique<PageLink>();
    link = created.get();
    page->SetUserData(&kPageLinkKey, std::move(created));
  }
  return link->weak_factory.GetWeakReference();
}

class InternalPageLoaderFactory : public UrlLoaderFactory {
 public:
  InternalPageLoaderFactory(PageContents* page) : page_(page), link_(LinkOf(page)) {}

  UrlLoadResult Load(std::string_view url) override {
    UrlDataResult result = Serve(url);
    return {result.error, std::move(result.body)};
  }

  void CreateLoader(PendingUrlLoaderReceiver loader, const UrlLoadStart& start, ResourceRequest request,
                    UrlLoaderClientRemote client) override {
    // The source answers synchronously, so the whole body is at hand and goes to the client in one
    // piece.
    UrlDataResult result = Serve(request.url.spec());
    AnswerWithWholeBody(std::move(client), {result.error, std::move(result.body)}, result.mime_type);
  }

 private:
  UrlDataResult Serve(std::string_view url) {
    // Must come before any use of page_, a raw pointer that may dangle once the link is null.
    if (!link_) return {net::kErrAborted, {}, {}};
    BrowserContext* context = page_->browser_context();
    const void* page_type = kNoInternalPage;
    InternalPageControllerFactory* factory = FindInternalPageControllerFactory(context, url, &page_type);
    std::optional<PageUrl> parsed = PageUrl::Parse(url);
    if (!factory || !parsed) return {net::kErrInvalidUrl, {}, {}};
    const std::string host(InternalPageHost(url));
    InternalPageUi* ui = InternalPageUi::GetOrCreate(page_);
    // A controller is kept while page type and host both stay the same: going from one path to
    // another on a host reuses it, a change of host replaces it. When the factory made none, the
    // next load tries again.
    if (!ui->controller() || ui->page_type() != page_type || ui->host() != host)
      ui->SetController(factory->CreatePageController(ui, url), page_type, host);
    // Looked up only after the controller is in place, since making the controller may be what
    // registers the source.
    UrlDataSource* source = FindUrlDataSource(context, host);
    if (!source) return {net::kErrFileNotFound, {}, {}};
    return source->StartDataRequest(*parsed);
  }

  PageContents* page_;
  base::WeakReference<PageLink> link_;
};

}  // namespace

InternalPageUi* InternalPageUi::GetOrCreate(PageContents* page) {
  if (!page) return nullptr;
  if (InternalPageUi* ui = FromPage(page)) return ui;
  auto created = std::make_unique<InternalPageUi>(page);
  InternalPageUi* ui = created.get();
  page->SetUserData(&kPageUiKey, std::move(created));
  return ui;
}

InternalPageUi* InternalPageUi::FromPage(PageContents* page) {
  return page ? static_cast<InternalPageUi*>(page->GetUserData(&kPageUiKey)) : nullptr;
}

// Ends the controller while host_ and page_type_ still exist; by member order alone they would be
// destroyed before it.
InternalPageUi::~InternalPageUi() { controller_.reset(); }

void InternalPageUi::SetController(std::unique_ptr<InternalPageController> controller, const void* page_type,
                                   std::string host) {
  // Clearing first makes controller() read null while the old controller is being destroyed. The
  // new one already exists by then, so the two overlap briefly.
  controller_.reset();
  controller_ = std::move(controller);
  // Without a controller, type and host are cleared too, so they never describe one that isn't
  // there.
  page_type_ = controller_ ? page_type : nullptr;
  host_ = controller_ ? std::move(host) : std::string();
}

void RegisterInternalPageControllerFactory(InternalPageControllerFactory* factory) {
  // Null and already registered factories are ignored. Order of registration matters, as the first
  // match wins in the lookup.
  if (factory && std::find(Factories().begin(), Factories().end(), factory) == Factories().end())
    Factories().push_back(factory);
}

void UnregisterInternalPageControllerFactoryForTesting(InternalPageControllerFactory* factory) {
  std::erase(Factories(), factory);
}

InternalPageControllerFactory* FindInternalPageControllerFactory(BrowserContext* context, std::string_view url,
                                                                 const void** page_type) {
  for (InternalPageControllerFactory* factory : Factories()) {
    // When no factory knows the URL, `page_type` is left as the caller set it.
    const void* type = factory->GetPageType(context, url);
    if (type == kNoInternalPage) continue;
    if (page_type) *page_type = type;
    return factory;
  }
  return nullptr;
}

std::string_view InternalPageHost(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return {};
  std::string_view rest = url.substr(colon + 3);
  return rest.substr(0, rest.find_first_of("/?#"));
}

void AddUrlDataSource(BrowserContext* context, std::unique_ptr<UrlDataSource> source) {
  if (!context || !source) return;
  auto* sources = static_cast<DataSources*>(context->GetUserData(&kDataSourcesKey));
  if (!sources) {
    auto created = std::make_unique<DataSources>();
    sources = created.get();
    context->SetUserData(&kDataSourcesKey, std::move(created));
  }
  // Read before the call below, which moves `source` away. Replacing a host's source destroys the
  // old one, so pointers from FindUrlDataSource shouldn't be kept across an add.
  std::string host = source->GetSource();
  sources->by_host.insert_or_assign(std::move(host), std::move(source));
}

UrlDataSource* FindUrlDataSource(BrowserContext* context, std::string_view host) {
  auto* sources = context ? static_cast<DataSources*>(context->GetUserData(&kDataSourcesKey)) : nullptr;
  if (!sources) return nullptr;
  auto found = sources->by_host.find(host);
  return found == sources->by_host.end() ? nullptr : found->second.get();
}

base::RefPtr<UrlLoaderFactory> CreateInternalPageLoaderFactory(PageContents* page) {
  if (!page) return nullptr;
  return base::MakeRefCounted<InternalPageLoaderFactory>(page);
}

}  // namespace engine
