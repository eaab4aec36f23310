/*
 * Carries parcels, route closure and disconnection from a router to its neighbour over one of two
 * kinds of link. The ends of a local pair share one record holding both routers, and each calls
 * straight into the router on the other side. A node route link turns the same calls into messages
 * sent through its node link. Its two ends also coordinate through a shared atomic status word.
 * That record may be mapped late, so SetLinkState installs it and then runs the callbacks queued
 * for it.
 */
#include "ipc/core/routing/router_link.h"

#include <sstream>

#include "base/logging.h"
#include "ipc/core/routing/link_memory.h"
#include "ipc/core/routing/node_link.h"
#include "ipc/core/routing/node_text.h"
#include "ipc/core/routing/router.h"
#include "ipc/core/routing/wire_message.h"

namespace ipc::routing {

namespace {

const char* SideName(uint8_t side) { return side == 0 ? "A" : "B"; }

}  // namespace

LocalLinkShared::LocalLinkShared(RouteLinkType type, bool initially_stable, Ref<Router> side0,
                                 Ref<Router> side1)
    : router_side0_(std::move(side0)), router_side1_(std::move(side1)), type_(type) {
  state_.status.store(initially_stable ? (RouterLinkState::kSideAStable |
                                          RouterLinkState::kSideBStable)
                                       : 0,
                      std::memory_order_relaxed);
}

LocalLinkShared::~LocalLinkShared() = default;

Ref<Router> LocalLinkShared::GetRouter(uint8_t side) {
  std::lock_guard guard(lock_);
  return side == 0 ? router_side0_ : router_side1_;
}

void LocalLinkShared::ClearRouter(uint8_t side) {
  // Declared before the guard, so it is destroyed after the unlock. If this was the last
  // reference, the router's destructor runs, and under lock_ it would deadlock on coming back to
  // this record.
  Ref<Router> old;
  std::lock_guard guard(lock_);
  old = std::move(side == 0 ? router_side0_ : router_side1_);
}

std::pair<Ref<LocalLinkEnd>, Ref<LocalLinkEnd>> LocalLinkEnd::CreatePair(RouteLinkType type,
                                                                        bool initially_stable,
                                                                        Router* a, Router* b) {
  auto shared = MakeRef<LocalLinkShared>(type, initially_stable, Ref<Router>(a), Ref<Router>(b));
  return {Ref<LocalLinkEnd>::Adopt(new LocalLinkEnd(0, shared)),
          Ref<LocalLinkEnd>::Adopt(new LocalLinkEnd(1, shared))};
}

uint32_t LocalLinkEnd::ResetWaitingBit() {
  const uint32_t bit = side_ == 0 ? RouterLinkState::kSideAWaiting : RouterLinkState::kSideBWaiting;
  const uint32_t stable = RouterLinkState::kSideAStable | RouterLinkState::kSideBStable;
  std::atomic<uint32_t>& status = shared_->status();
  // First try the settled case, both sides stable and this side waiting: side 0 swaps 0x13 for
  // 0x03 and returns 0x13. On failure the exchange loads the actual word into `expected` for the
  // loop.
  uint32_t expected = stable | bit;
  if (status.compare_exchange_strong(expected, stable, std::memory_order_acq_rel)) {
    return stable | bit;
  }
  // Other mixes lose just the waiting bit: on side 0, 0x11 becomes 0x01 and 0x11 is returned. If
  // the bit is already clear, nothing is written.
  while (expected & bit) {
    if (status.compare_exchange_weak(expected, expected & ~bit, std::memory_order_acq_rel)) {
      return expected;
    }
  }
  return expected;
}

// Null once the other side has detached. The returned reference keeps the peer alive for the
// length of a call.
Ref<Router> LocalLinkEnd::GetLocalPeer() { return shared_->GetRouter(side_ ^ 1); }

// The router at the far end refuses a parcel or a final length only when it contradicts what the
// route already holds (a number it had, a length below what it queued): over a node link the peer
// is cut for it; here it is this process's own fault, and it is logged.
void LocalLinkEnd::AcceptParcel(CallContext context, std::unique_ptr<Parcel> parcel) {
  Ref<Router> peer = GetLocalPeer();
  if (!peer) return;
  const uint64_t number = parcel->sequence_number;
  const bool taken = FacesInward(GetType()) ? peer->TakeParcelForOutbound(context, std::move(parcel))
                                            : peer->AcceptInboundParcel(context, std::move(parcel));
  if (!taken) {
    LOG(ERROR) << "the " << Describe() << " refused parcel " << number
               << " (a number the route had, or past its end): the parcel is dropped";
  }
}

void LocalLinkEnd::AcceptRouteClosure(CallContext context, uint64_t final_length) {
  Ref<Router> peer = GetLocalPeer();
  if (peer && !peer->AcceptRouteClosure(context, GetType(), final_length)) {
    LOG(ERROR) << "the " << Describe() << " refused the route's final length " << final_length
               << " (below what the route holds): the closure is dropped";
  }
}

void LocalLinkEnd::AcceptRouteDisconnected(CallContext context) {
  if (Ref<Router> peer = GetLocalPeer()) peer->OnRouteDisconnected(context, FacesInward(GetType()) ? 1 : 2);
}

// Clears this end's own router, so it is the far end that no longer finds a peer; this end still
// reaches the other router until that side detaches too.
void LocalLinkEnd::Detach() { shared_->ClearRouter(side_); }

std::string LocalLinkEnd::Describe() const {
  std::ostringstream out;
  Ref<Router> peer = shared_->GetRouter(side_ ^ 1);
  out << SideName(side_) << "-side local link to router " << static_cast<const void*>(peer.get())
      << " on " << SideName(side_ ^ 1) << " side";
  return out.str();
}

NodeRouteLink::NodeRouteLink(Ref<NodeLink> node_link, uint64_t route_link_number, uint8_t side,
                             RouteLinkType type, LinkStateRef link_state)
    : node_link_(std::move(node_link)),
      route_link_number_(route_link_number),
      side_(side),
      type_(type),
      link_state_(std::move(link_state)) {}

NodeRouteLink::~NodeRouteLink() = default;

Ref<Router> NodeRouteLink::GetLocalPeer() { return nullptr; }

// Tests the descriptor, not the mapped pointer: a link built with a descriptor that is not mapped
// yet answers true here, while WhenLinkStateReady still queues its callback.
bool NodeRouteLink::has_link_state() {
  std::lock_guard guard(lock_);
  return !link_state_.is_null();
}

// A null fragment or one already mapped goes straight to the store; a bare descriptor is first
// resolved through the link memory, which may mean waiting for its buffer.
void NodeRouteLink::SetLinkState(CallContext context, LinkStateRef fragment) {
  LinkMemory* memory = fragment.memory ? fragment.memory.get() : node_link_->memory();
  if (!fragment.is_null() && !fragment.state && memory) {
    const FragmentDescriptor descriptor = fragment.descriptor;
    if (!memory->IsBufferMapped(descriptor.buffer_id)) {
      // The callback's references keep this link and the memory alive during the wait. It calls
      // back in with the same descriptor and a null state, so the mapping is checked afresh; until
      // then link_state_ keeps its old value.
      Ref<NodeRouteLink> self(this);
      Ref<LinkMemory> keep(memory);
      memory->WaitForBuffer(descriptor.buffer_id, [self, keep, descriptor, context] {
        self->SetLinkState(context, {keep, descriptor, nullptr});
      });
      return;
    }
    // The buffer is here: the record must lie inside it. One that does not (a peer's descriptor
    // past the buffer's end) leaves the route link without a link state.
    fragment = memory->GetLinkState(descriptor);
    if (fragment.is_null()) {
      LOG(ERROR) << "the link state of the " << Describe() << " (offset " << descriptor.offset << ", "
                 << descriptor.size << " bytes of buffer " << descriptor.buffer_id
                 << ") is no record inside that buffer: the route link goes on without one";
    }
  }
  std::vector<std::function<void()>> waiters;
  {
    // Storing the state and taking the waiters is one step under the lock, so no callback slips in
    // between. They run after the unlock because a waiter may call methods here that take lock_,
    // which is not recursive.
    std::lock_guard guard(lock_);
    link_state_ = std::move(fragment);
    waiters.swap(link_state_waiters_);
  }
  for (auto& waiter : waiters) waiter();
  if (Ref<Router> router = node_link_->GetRouter(route_link_number_)) router->Flush(context, 1);
}

bool NodeRouteLink::LinkStateNamesNode(const NodeId& node) {
  const std::optional<NodeId> named = NamedBypassNode();
  return named && *named == node;
}

std::optional<NodeId> NodeRouteLink::NamedBypassNode() {
  std::lock_guard guard(lock_);
  RouterLinkState* state = link_state_.state;
  if (!state) return std::nullopt;
  // This is the far side's bit: with side_ 1 the namer is side A, whose AllowBypassFrom sets 0x10.
  // Reading it with acquire order makes the node id stored before it visible to the loads below.
  const uint32_t bit = side_ == 1 ? RouterLinkState::kSideAWaiting : RouterLinkState::kSideBWaiting;
  if (!(state->status.load(std::memory_order_acquire) & bit)) return std::nullopt;
  return NodeId{state->allowed_bypass_high.load(std::memory_order_acquire),
                state->allowed_bypass_low.load(std::memory_order_acquire)};
}

bool NodeRouteLink::AllowBypassFrom(const NodeId& node) {
  std::lock_guard guard(lock_);
  RouterLinkState* state = link_state_.state;
  if (!state) return false;
  using State = RouterLinkState;
  const uint32_t mine = side_ == 0 ? State::kSideAClaimed : State::kSideBClaimed;
  const uint32_t theirs = side_ == 0 ? State::kSideBClaimed : State::kSideAClaimed;
  // The claim first: the two ends may try at once, and the node named is one record for both.
  uint32_t status = state->status.load(std::memory_order_acquire);
  // From 0x03, side A's claim makes the word 0x43; side B then finds 0x40 set and returns false
  // without touching the name. A failed exchange reloads `status`, so the other claim is tested
  // again before each retry.
  do {
    if (status & theirs) return false;
  } while (!state->status.compare_exchange_weak(status, status | mine, std::memory_order_acq_rel));
  // Both halves must be stored before the waiting bit goes up, since NamedBypassNode reads them
  // once it sees that bit. For side A the word then goes from 0x43 to 0x53.
  state->allowed_bypass_high.store(node.high, std::memory_order_release);
  state->allowed_bypass_low.store(node.low, std::memory_order_release);
  const uint32_t bit = side_ == 0 ? RouterLinkState::kSideAWaiting : RouterLinkState::kSideBWaiting;
  state->status.fetch_or(bit, std::memory_order_acq_rel);
  return true;
}

void NodeRouteLink::RevokeBypass() {
  std::lock_guard guard(lock_);
  RouterLinkState* state = link_state_.state;
  if (!state) return;
  using State = RouterLinkState;
  // Claim and waiting bit drop in one atomic step, 0x53 back to 0x03 for side A, which leaves the
  // far end free to claim. The node id stays in the record but is not read while the bit is clear.
  const uint32_t bits = side_ == 0 ? State::kSideAClaimed | State::kSideAWaiting
                                   : State::kSideBClaimed | State::kSideBWaiting;
  state->status.fetch_and(~bits, std::memory_order_acq_rel);
}

namespace {
WireMessage RouteMessage(uint8_t id, uint64_t number) {
  WireMessage m = NewMessage(id);
  m.Set<uint64_t>(8, number);
  return m;
}
}  // namespace

void NodeRouteLink::SendRoute23() {
  WireMessage m = RouteMessage(kRouteMessage23, route_link_number_);
  node_link_->Transmit(m);
}

void NodeRouteLink::SendRoute30(const NodeId& node_id, uint64_t value) {
  WireMessage m = RouteMessage(kRouteMessage30, route_link_number_);
  m.Set<uint64_t>(16, 0);
  m.SetNodeId(24, node_id);
  m.Set<uint64_t>(40, value);
  node_link_->Transmit(m);
}

void NodeRouteLink::SendRoute32(uint64_t a, uint64_t b) {
  WireMessage m = RouteMessage(kRouteMessage32, route_link_number_);
  m.Set<uint64_t>(16, a);
  m.Set<uint64_t>(24, b);
  node_link_->Transmit(m);
}

void NodeRouteLink::SendRoute33(uint64_t a) {
  WireMessage m = RouteMessage(kRouteMessage33, route_link_number_);
  m.Set<uint64_t>(16, a);
  node_link_->Transmit(m);
}

// Only the descriptor travels, in bytes 24 to 39, because the mapped pointer means nothing in
// another process. A null fragment goes out with buffer id kNoBuffer.
void NodeRouteLink::SendRoute34(uint64_t a, LinkStateRef fragment, uint64_t b) {
  WireMessage m = RouteMessage(kRouteMessage34, route_link_number_);
  m.Set<uint64_t>(16, a);
  m.Set<uint64_t>(24, fragment.descriptor.buffer_id);
  m.Set<uint32_t>(32, fragment.descriptor.offset);
  m.Set<uint32_t>(36, fragment.descriptor.size);
  m.Set<uint64_t>(40, b);
  node_link_->Transmit(m);
}

void NodeRouteLink::SendRoute35(uint64_t a) {
  WireMessage m = RouteMessage(kRouteMessage35, route_link_number_);
  m.Set<uint64_t>(16, a);
  node_link_->Transmit(m);
}

void NodeRouteLink::AcceptParcel(CallContext context, std::unique_ptr<Parcel> parcel) {
  if (!node_link_->TransmitParcel(*this, std::move(parcel))) {
    LOG(ERROR) << "a parcel with objects that cannot cross a node link was dropped";
  }
}

void NodeRouteLink::AcceptRouteClosure(CallContext context, uint64_t final_length) {
  WireMessage m = RouteMessage(kRouteClosed, route_link_number_);
  m.Set<uint64_t>(16, final_length);
  node_link_->Transmit(m);
}

void NodeRouteLink::AcceptRouteDisconnected(CallContext context) {
  WireMessage m = RouteMessage(kRouteDisconnected, route_link_number_);
  node_link_->Transmit(m);
}

void NodeRouteLink::Detach() { node_link_->RemoveRemoteRouterLink(route_link_number_); }

std::string NodeRouteLink::Describe() const {
  // Must follow the order of RouteLinkType, whose value is the index; the test against 4 keeps
  // other values from reading past the table.
  static constexpr const char* kTypeNames[] = {"Direct", "Inward", "Outward", "Bridge"};
  const auto type = static_cast<uint32_t>(type_);
  std::ostringstream out;
  out << (type < 4 ? kTypeNames[type] : "Unknown") << " link from "
      << NodeIdToText(node_link_->local_id()) << " to " << NodeIdToText(node_link_->remote_id())
      << ", route link " << route_link_number_;
  return out.str();
}

void NodeRouteLink::WhenLinkStateReady(std::function<void()> callback) {
  {
    // Test and push share one hold of the lock, so SetLinkState cannot store the state in between
    // and leave this callback waiting.
    std::lock_guard guard(lock_);
    if (!link_state_.state) {
      link_state_waiters_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

}  // namespace ipc::routing
