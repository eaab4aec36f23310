// The browser process's instance: a random identifier that stands for this run of the
// application. The service starts from a list of known instances (the first one is reused) or,
// when the list is empty, mints a fresh identifier on the first request. Answers are delivered
// by a task on the requesting thread's loop, to every requester whose subscription is still
// held; a dropped subscription cancels its answer but not the minting. UI thread only.
#ifndef BRONTILE_ENGINE_BROWSER_INSTANCE_SERVICE_H_
#define BRONTILE_ENGINE_BROWSER_INSTANCE_SERVICE_H_

#include <memory>
#include <string>
#include <vector>

#include "base/functional/callback.h"

namespace engine {

class InstanceService {
 public:
  using InstanceCallback = base::BoundCallback<void(std::string)>;

  // Cancels its request's answer when it goes.
  class Subscription {
   public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept;
    ~Subscription();

   private:
    std::shared_ptr<bool> alive_;
  };

  explicit InstanceService(std::vector<std::string> known_instances);
  InstanceService(const InstanceService&) = delete;
  InstanceService& operator=(const InstanceService&) = delete;
  // Answers still waiting are dropped unrun.
  ~InstanceService();

  // Asks for the instance; `callback` gets it on a later task unless the subscription is gone
  // by then. Without a loop on this thread the answer comes at once.
  [[nodiscard]] Subscription GetInstance(InstanceCallback callback);
  // The instance once minted (or taken from the list); empty before.
  const std::string& instance() const { return instance_; }

 private:
  struct Pending;
  void DeliverPending();

  std::vector<std::string> known_instances_;
  std::string instance_;
  std::vector<std::unique_ptr<Pending>> pending_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_INSTANCE_SERVICE_H_
