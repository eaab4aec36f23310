// Links between neighbouring routers of a route: a local pair inside one node, or a route link
// that crosses a node link.
#ifndef BRONTILE_IPC_CORE_ROUTING_ROUTER_LINK_H_
#define BRONTILE_IPC_CORE_ROUTING_ROUTER_LINK_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/core/routing/parcel.h"
#include "ipc/core/routing/ref.h"
#include "ipc/core/routing/types.h"

namespace ipc::routing {

class LinkMemory;
class NodeLink;
class NodeRouteLink;
class Router;

enum class RouteLinkType : uint32_t { kDirect = 0, kInward = 1, kOutward = 2, kBridge = 3 };

// Parcels that arrive over Inward and Bridge links go to the router's outbound queue.
inline bool FacesInward(RouteLinkType type) {
  return type == RouteLinkType::kInward || type == RouteLinkType::kBridge;
}

// The 64-byte shared state record of one route link.
struct RouterLinkState {
  static constexpr uint32_t kSideAStable = 0x01;
  static constexpr uint32_t kSideBStable = 0x02;
  static constexpr uint32_t kSideAWaiting = 0x10;
  static constexpr uint32_t kSideBWaiting = 0x20;
  // A side that is stepping aside holds the link's claim while it names the node allowed past
  // it: the routers at both ends of one link never both step aside at once.
  static constexpr uint32_t kSideAClaimed = 0x40;
  static constexpr uint32_t kSideBClaimed = 0x80;

  std::atomic<uint32_t> status;
  uint32_t reserved0;
  // The node that may connect past this link's far router.
  std::atomic<uint64_t> allowed_bypass_high;
  std::atomic<uint64_t> allowed_bypass_low;
  uint8_t reserved[40];
};
static_assert(sizeof(RouterLinkState) == 64);

class RouterLink : public RefCounted {
 public:
  virtual RouteLinkType GetType() const = 0;
  // The router at the other end of a local link; none for a node route link.
  virtual Ref<Router> GetLocalPeer() = 0;
  virtual NodeRouteLink* AsNodeRouteLink() { return nullptr; }
  virtual void AcceptParcel(CallContext context, std::unique_ptr<Parcel> parcel) = 0;
  // The sending side's final sequence length in this link's direction.
  virtual void AcceptRouteClosure(CallContext context, uint64_t final_length) = 0;
  virtual void AcceptRouteDisconnected(CallContext context) = 0;
  // Names `node` as allowed to connect past this side. False when the link cannot say so, or
  // when the router at its other end is stepping aside itself (it named a node first).
  virtual bool AllowBypassFrom(const NodeId& node) { return false; }
  // Takes back a naming whose change did not start.
  virtual void RevokeBypass() {}
  virtual void NotifyMoveDescribed() {}
  virtual void EndProxying(CallContext context, uint64_t outward_count, uint64_t inward_count) {}
  virtual void Detach() = 0;
  virtual std::string Describe() const = 0;
};

// The record both ends of a local pair share.
class LocalLinkShared : public RefCounted {
 public:
  LocalLinkShared(RouteLinkType type, bool initially_stable, Ref<Router> side0, Ref<Router> side1);

  Ref<Router> GetRouter(uint8_t side);
  void ClearRouter(uint8_t side);
  std::atomic<uint32_t>& status() { return state_.status; }
  RouteLinkType type() const { return type_; }

 private:
  ~LocalLinkShared() override;

  std::mutex lock_;
  RouterLinkState state_{};
  Ref<Router> router_side0_;
  Ref<Router> router_side1_;
  const RouteLinkType type_;
};

class LocalLinkEnd : public RouterLink {
 public:
  // Two ends joining `a` (side 0) and `b` (side 1).
  static std::pair<Ref<LocalLinkEnd>, Ref<LocalLinkEnd>> CreatePair(RouteLinkType type,
                                                                    bool initially_stable,
                                                                    Router* a, Router* b);

  uint8_t side() const { return side_; }
  LocalLinkShared* shared() const { return shared_.get(); }

  // Clears this side's waiting bit; returns the status word seen before.
  uint32_t ResetWaitingBit();

  RouteLinkType GetType() const override { return shared_->type(); }
  Ref<Router> GetLocalPeer() override;
  void AcceptParcel(CallContext context, std::unique_ptr<Parcel> parcel) override;
  void AcceptRouteClosure(CallContext context, uint64_t final_length) override;
  void AcceptRouteDisconnected(CallContext context) override;
  void Detach() override;
  std::string Describe() const override;

 private:
  LocalLinkEnd(uint8_t side, Ref<LocalLinkShared> shared)
      : side_(side), shared_(std::move(shared)) {}

  const uint8_t side_;
  const Ref<LocalLinkShared> shared_;
};

// Where a route link's state record lives: a fragment of the link memory, mapped or not yet.
struct FragmentDescriptor {
  static constexpr uint64_t kNoBuffer = ~uint64_t{0};
  uint64_t buffer_id = kNoBuffer;
  uint32_t offset = 0;
  uint32_t size = 0;

  bool is_null() const { return buffer_id == kNoBuffer; }
  // The checks a received descriptor of a link-state record must pass.
  bool IsValidLinkState() const { return !is_null() && size >= 64 && offset % 8 == 0; }
};

struct LinkStateRef {
  Ref<LinkMemory> memory;
  FragmentDescriptor descriptor;
  RouterLinkState* state = nullptr;  // none while the buffer is not mapped here

  bool is_null() const { return descriptor.is_null(); }
};

// The end of one route that crosses a node link.
class NodeRouteLink : public RouterLink {
 public:
  NodeRouteLink(Ref<NodeLink> node_link, uint64_t route_link_number, uint8_t side,
                RouteLinkType type, LinkStateRef link_state);

  NodeLink* node_link() const { return node_link_.get(); }
  uint64_t route_link_number() const { return route_link_number_; }
  uint8_t side() const { return side_; }
  bool has_link_state();

  void SetLinkState(CallContext context, LinkStateRef fragment);
  // Runs `callback` now when the link state is mapped here, else once SetLinkState has it, in
  // the order of arrival. Never under the link's lock.
  void WhenLinkStateReady(std::function<void()> callback);
  bool LinkStateNamesNode(const NodeId& node);
  // The node the far router named in the link's shared state as allowed to connect past it to
  // this side, if it did.
  std::optional<NodeId> NamedBypassNode();

  // Route messages 23 and 30 to 35.
  void SendRoute23();
  void SendRoute30(const NodeId& node_id, uint64_t value);
  void SendRoute32(uint64_t a, uint64_t b);
  void SendRoute33(uint64_t a);
  void SendRoute34(uint64_t a, LinkStateRef fragment, uint64_t b);
  void SendRoute35(uint64_t a);

  RouteLinkType GetType() const override { return type_; }
  Ref<Router> GetLocalPeer() override;
  NodeRouteLink* AsNodeRouteLink() override { return this; }
  void AcceptParcel(CallContext context, std::unique_ptr<Parcel> parcel) override;
  void AcceptRouteClosure(CallContext context, uint64_t final_length) override;
  void AcceptRouteDisconnected(CallContext context) override;
  bool AllowBypassFrom(const NodeId& node) override;
  void RevokeBypass() override;
  void Detach() override;
  std::string Describe() const override;

 private:
  ~NodeRouteLink() override;

  const Ref<NodeLink> node_link_;
  const uint64_t route_link_number_;
  const uint8_t side_;
  const RouteLinkType type_;
  std::mutex lock_;
  LinkStateRef link_state_;
  std::vector<std::function<void()>> link_state_waiters_;
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_ROUTER_LINK_H_
