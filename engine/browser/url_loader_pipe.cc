/*
 * Connects the consumer of a load to the code that carries out its control calls. UrlLoaderRemote
 * and UrlLoaderReceiver share a link: the remote packs each call into a callback and sends it
 * through the link, and the receiver's OnCall runs it on the implementation. Either end drops its
 * hold on the link when it is reset.
 */
#include "engine/browser/url_loader_pipe.h"

#include "engine/browser/in_process_pipe.h"

namespace engine {

std::pair<UrlLoaderRemote, PendingUrlLoaderReceiver> CreateUrlLoaderPipe() {
  auto link = std::make_shared<internal::UrlLoaderLink>();
  std::pair<UrlLoaderRemote, PendingUrlLoaderReceiver> ends;
  ends.first.link_ = link;
  ends.second.link_ = std::move(link);
  return ends;
}

// The old link is told that its remote went before the new one is taken; the self-check keeps an
// assignment to itself from cutting its own link.
UrlLoaderRemote& UrlLoaderRemote::operator=(UrlLoaderRemote&& other) noexcept {
  if (this != &other) {
    reset();
    link_ = std::move(other.link_);
  }
  return *this;
}

UrlLoaderRemote::~UrlLoaderRemote() { reset(); }

void UrlLoaderRemote::reset() {
  // link_ is emptied before the link is told, so a second reset, or the destructor after one, does
  // nothing.
  if (std::shared_ptr<internal::UrlLoaderLink> link = std::move(link_)) link->RemoteGone(/*drop_waiting=*/true);
}

void UrlLoaderRemote::ResetWithReason(uint32_t code, std::string reason) {
  if (std::shared_ptr<internal::UrlLoaderLink> link = std::move(link_))
    link->RemoteGone(/*drop_waiting=*/true, PipeDisconnectReason{code, std::move(reason)});
}

void UrlLoaderRemote::Call(base::BoundCallback<void(UrlLoaderControl*)> call) {
  // Without a link the call is dropped silently.
  if (link_) link_->Send(std::move(call));
}

void UrlLoaderRemote::FollowRedirect(FollowRedirectArgs args) {
  Call(base::BindOnce([](FollowRedirectArgs a, UrlLoaderControl* loader) { loader->FollowRedirect(std::move(a)); },
                      std::move(args)));
}
void UrlLoaderRemote::SetPriority(int32_t priority, int32_t intra_priority) {
  Call(base::BindOnce([](int32_t p, int32_t i, UrlLoaderControl* loader) { loader->SetPriority(p, i); }, priority,
                      intra_priority));
}
void UrlLoaderRemote::PauseReadingBodyFromNet() {
  Call(base::BindOnce([](UrlLoaderControl* loader) { loader->PauseReadingBodyFromNet(); }));
}
void UrlLoaderRemote::ResumeReadingBodyFromNet() {
  Call(base::BindOnce([](UrlLoaderControl* loader) { loader->ResumeReadingBodyFromNet(); }));
}

void UrlLoaderReceiver::Bind(PendingUrlLoaderReceiver pending) {
  // This clears the disconnect handlers too, so they have to be set after Bind, as
  // RemoteLoad::Start does.
  reset();
  if (!pending.link_) return;
  link_ = std::move(pending.link_);
  link_->Bind(weak_factory_.GetWeakReference());
}

// Gives the link back so that another receiver can bind it; this one's handlers are dropped and
// will not run.
PendingUrlLoaderReceiver UrlLoaderReceiver::Unbind() {
  PendingUrlLoaderReceiver pending;
  weak_factory_.InvalidateWeakReferences();
  disconnect_handler_ = base::OnceClosure();
  disconnect_with_reason_handler_ = DisconnectWithReasonHandler();
  if (!link_) return pending;
  link_->Unbind();
  pending.link_ = std::move(link_);
  return pending;
}

void UrlLoaderReceiver::reset() {
  weak_factory_.InvalidateWeakReferences();
  link_.reset();
  disconnect_handler_ = base::OnceClosure();
  disconnect_with_reason_handler_ = DisconnectWithReasonHandler();
}

void UrlLoaderReceiver::OnCall(base::BoundCallback<void(UrlLoaderControl*)> call) {
  if (link_) std::move(call).Run(impl_);
}

void UrlLoaderReceiver::OnDisconnected() {
  if (!link_) return;
  // Read first, since the link is released on the next line.
  std::optional<PipeDisconnectReason> reason = link_->disconnect_reason();
  link_.reset();
  weak_factory_.InvalidateWeakReferences();
  // The handler may delete the receiver's owner.
  DisconnectWithReasonHandler with_reason = std::move(disconnect_with_reason_handler_);
  // Both handlers are moved to locals, and no member is touched after one runs. The one taking a
  // reason wins if both are set, and gets a default reason when the remote gave none.
  base::OnceClosure handler = std::move(disconnect_handler_);
  if (with_reason) {
    PipeDisconnectReason given = reason.value_or(PipeDisconnectReason{});
    std::move(with_reason).Run(given.code, std::move(given.text));
    return;
  }
  if (handler) std::move(handler).Run();
}

}  // namespace engine
