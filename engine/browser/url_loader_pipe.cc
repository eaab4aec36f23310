#include "engine/browser/url_loader_pipe.h"

#include <mutex>
#include <vector>

#include "base/task/task_runner.h"

namespace engine {
namespace internal {

struct UrlLoaderLink {
  std::mutex lock;
  bool remote_gone = false;
  // Set when the receiver binds.
  std::shared_ptr<base::SequencedTaskRunner> runner;
  base::WeakReference<UrlLoaderReceiver> receiver;
  // Calls made before the receiver was bound.
  std::vector<base::BoundCallback<void(UrlLoaderControl*)>> waiting;

  // With the lock held.
  void PostCall(base::BoundCallback<void(UrlLoaderControl*)> call) {
    runner->PostTask(base::SourceLocation::Current(),
                     base::BindOnce(
                         [](base::WeakReference<UrlLoaderReceiver> receiver, base::BoundCallback<void(UrlLoaderControl*)> call) {
                           if (UrlLoaderReceiver* target = receiver.get()) target->OnCall(std::move(call));
                         },
                         receiver, std::move(call)));
  }
  void PostDisconnect() {
    runner->PostTask(base::SourceLocation::Current(),
                     base::BindOnce(
                         [](base::WeakReference<UrlLoaderReceiver> receiver) {
                           if (UrlLoaderReceiver* target = receiver.get()) target->OnDisconnected();
                         },
                         receiver));
  }
};

}  // namespace internal

std::pair<UrlLoaderRemote, PendingUrlLoaderReceiver> CreateUrlLoaderPipe() {
  auto link = std::make_shared<internal::UrlLoaderLink>();
  std::pair<UrlLoaderRemote, PendingUrlLoaderReceiver> ends;
  ends.first.link_ = link;
  ends.second.link_ = std::move(link);
  return ends;
}

UrlLoaderRemote& UrlLoaderRemote::operator=(UrlLoaderRemote&& other) noexcept {
  if (this != &other) {
    reset();
    link_ = std::move(other.link_);
  }
  return *this;
}

UrlLoaderRemote::~UrlLoaderRemote() { reset(); }

void UrlLoaderRemote::reset() {
  if (!link_) return;
  std::shared_ptr<internal::UrlLoaderLink> link = std::move(link_);
  std::lock_guard<std::mutex> hold(link->lock);
  link->remote_gone = true;
  link->waiting.clear();
  if (link->runner) link->PostDisconnect();
}

void UrlLoaderRemote::Call(base::BoundCallback<void(UrlLoaderControl*)> call) {
  if (!link_) return;
  std::lock_guard<std::mutex> hold(link_->lock);
  if (link_->runner)
    link_->PostCall(std::move(call));
  else
    link_->waiting.push_back(std::move(call));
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
  reset();
  if (!pending.link_) return;
  link_ = std::move(pending.link_);
  std::lock_guard<std::mutex> hold(link_->lock);
  link_->runner = base::GetCurrentSequencedTaskRunner();
  link_->receiver = weak_factory_.GetWeakReference();
  for (auto& call : link_->waiting) link_->PostCall(std::move(call));
  link_->waiting.clear();
  if (link_->remote_gone) link_->PostDisconnect();
}

PendingUrlLoaderReceiver UrlLoaderReceiver::Unbind() {
  PendingUrlLoaderReceiver pending;
  weak_factory_.InvalidateWeakReferences();
  disconnect_handler_ = base::OnceClosure();
  if (!link_) return pending;
  {
    std::lock_guard<std::mutex> hold(link_->lock);
    link_->runner = nullptr;
    link_->receiver = nullptr;
  }
  pending.link_ = std::move(link_);
  return pending;
}

void UrlLoaderReceiver::reset() {
  weak_factory_.InvalidateWeakReferences();
  link_.reset();
  disconnect_handler_ = base::OnceClosure();
}

void UrlLoaderReceiver::OnCall(base::BoundCallback<void(UrlLoaderControl*)> call) {
  if (link_) std::move(call).Run(impl_);
}

void UrlLoaderReceiver::OnDisconnected() {
  if (!link_) return;
  link_.reset();
  weak_factory_.InvalidateWeakReferences();
  // The handler may delete the receiver's owner.
  base::OnceClosure handler = std::move(disconnect_handler_);
  if (handler) std::move(handler).Run();
}

}  // namespace engine
