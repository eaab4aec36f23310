/*
 * Hands out one instance string per service, settled by the first request and kept after that.
 * Requests queue up, and one posted task answers the whole batch through DeliverPending. Two kinds
 * of shared flag guard this: one per request, cleared by its Subscription, and one for the
 * service, cleared by its destructor.
 */
#include "engine/browser/instance_service.h"

#include <cstdio>
#include <utility>

#include "base/random_token.h"
#include "base/task/task_runner.h"

namespace engine {

struct InstanceService::Pending {
  InstanceCallback callback;
  std::shared_ptr<bool> subscribed;
};

InstanceService::Subscription& InstanceService::Subscription::operator=(Subscription&& other) noexcept {
  // Without this check a self-assignment would cancel its own request. Otherwise the request held
  // so far is cancelled before the new one is taken over.
  if (this != &other) {
    if (alive_) *alive_ = false;
    alive_ = std::move(other.alive_);
  }
  return *this;
}

InstanceService::Subscription::~Subscription() {
  if (alive_) *alive_ = false;
}

InstanceService::InstanceService(std::vector<std::string> known_instances)
    : known_instances_(std::move(known_instances)) {}

InstanceService::~InstanceService() { *alive_ = false; }

InstanceService::Subscription InstanceService::GetInstance(InstanceCallback callback) {
  if (instance_.empty()) {
    // An empty first entry counts as no list, even if others follow it.
    if (!known_instances_.empty() && !known_instances_.front().empty()) {
      instance_ = known_instances_.front();
    } else {
      const base::RandomToken token = base::RandomToken::Create();
      // Two 64-bit halves of 16 zero-padded hex digits each, plus the terminating NUL: 33.
      char text[33];
      std::snprintf(text, sizeof(text), "%016llx%016llx", static_cast<unsigned long long>(token.high),
                    static_cast<unsigned long long>(token.low));
      instance_ = text;
    }
  }
  auto subscribed = std::make_shared<bool>(true);
  auto pending = std::make_unique<Pending>();
  pending->callback = std::move(callback);
  pending->subscribed = subscribed;
  std::shared_ptr<base::SingleThreadTaskRunner> runner =
      base::HasCurrentTaskRunner() ? base::GetCurrentTaskRunner() : nullptr;
  if (!runner) {
    std::move(pending->callback).Run(instance_);
    return Subscription(std::move(subscribed));
  }
  const bool first = pending_.empty();
  pending_.push_back(std::move(pending));
  // Only the request that finds the queue empty posts a task; later ones join its batch.
  if (first) {
    runner->PostTask(base::SourceLocation::Current(), base::BindOnce(
                                    [](std::shared_ptr<bool> service_alive, InstanceService* service) {
                                      if (*service_alive) service->DeliverPending();
                                    },
                                    alive_, this));
  }
  return Subscription(std::move(subscribed));
}

void InstanceService::DeliverPending() {
  // The batch and the string are locals, so a callback may call GetInstance again, which starts a
  // new batch.
  std::vector<std::unique_ptr<Pending>> pending = std::move(pending_);
  pending_.clear();
  const std::string instance = instance_;
  for (auto& entry : pending)
    if (*entry->subscribed) std::move(entry->callback).Run(instance);
}

}  // namespace engine
