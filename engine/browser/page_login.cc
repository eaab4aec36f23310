/*
 * Answers the login challenges met by a frame's own loads, from credentials the session already
 * holds or through a handler the embedder makes. OnAuthRequired hands the load's responder either
 * to the cache hit, to an empty answer, or to a callback given to the new handler. Handlers wait
 * in a map by id until their callback has run; a posted task then calls Forget to drop them. Weak
 * references let both the answer and that task arrive after the observer has gone.
 */
#include "engine/browser/page_login.h"

#include <optional>
#include <string>
#include <utility>

#include "base/task/task_runner.h"
#include "engine/browser/network_context.h"
#include "engine/browser/page_contents.h"
#include "engine/browser/storage_partition.h"
#include "engine/main/engine_client.h"

namespace engine {

FrameLoginObserver::FrameLoginObserver(FrameHost* frame) : frame_(frame) {}

FrameLoginObserver::~FrameLoginObserver() = default;

void FrameLoginObserver::OnAuthRequired(const PageUrl& url, const net::HttpAuthChallengeInfo& info,
                                        AuthResponder responder) {
  EngineClientBase* engine = GetEngineClient();
  BrowserClient* client = engine ? engine->browser : nullptr;
  PageContents* page = frame_->page();
  // What was given before for this challenger and realm in the session answers its first ask.
  StoragePartition* partition = page ? StoragePartition::ForContext(page->browser_context()) : nullptr;
  NetworkContext* network = partition ? partition->GetNetworkContext() : nullptr;
  // Scheme, host and port are joined into one string, so the same host on ports 80 and 8080 has
  // two entries.
  const HttpAuthCacheKey key{info.is_proxy,
                             info.challenger_scheme + "://" + info.challenger_host + ":" + std::to_string(info.challenger_port),
                             info.scheme, info.realm};
  // Only the first ask may use the cache: a later one means the credentials given were refused,
  // and the same ones would be refused again.
  if (const net::HttpCredentials* cached = network && info.first_attempt ? network->FindCachedCredentials(key) : nullptr)
    return std::move(responder).Run(*cached);
  // The cache was tried before this, so stored credentials still answer when there is no browser
  // client.
  if (!client || !page) return std::move(responder).Run(std::nullopt);
  auto headers = base::MakeRefCounted<HttpResponseHeaders>(info.head.status_line);
  for (const auto& [name, value] : info.head.headers) headers->AddHeader(name, value);
  // Ids start at 1 and are not reused, so a late Forget cannot drop another challenge's handler.
  const uint64_t id = ++last_id_;
  // The answer goes to the load; the handler that gave it goes in a task of its own (it may be
  // the caller).
  LoginCredentialsCallback callback = base::BindOnce(
      [](base::WeakReference<FrameLoginObserver> weak, uint64_t id, AuthResponder responder,
         std::optional<net::HttpCredentials> credentials) {
        // Run without a look at `weak`: the load gets its answer even when the observer is gone.
        std::move(responder).Run(std::move(credentials));
        // Posting also covers a callback run inside CreateLoginHandler: the handler is stored
        // below first, and the task then finds it to erase.
        base::GetCurrentSequencedTaskRunner()->PostTask(base::SourceLocation::Current(),
                                                        base::BindOnce(
                                                            [](base::WeakReference<FrameLoginObserver> weak, uint64_t id) {
                                                              if (FrameLoginObserver* live = weak.get()) live->Forget(id);
                                                            },
                                                            weak, id));
      },
      self_factory_.GetWeakReference(), id, std::move(responder));
  std::unique_ptr<LoginDelegate> handler = client->CreateLoginHandler(
      info, frame_->page(), frame_->is_main_frame(), url, std::move(headers), info.first_attempt, std::move(callback));
  if (handler) handlers_[id] = std::move(handler);
}

void FrameLoginObserver::OnCertificateError(const PageUrl& url, int32_t net_error,
                                            base::BoundCallback<void(int32_t)> reply) {
  std::move(reply).Run(net_error);
}

void FrameLoginObserver::Forget(uint64_t id) { handlers_.erase(id); }

}  // namespace engine
