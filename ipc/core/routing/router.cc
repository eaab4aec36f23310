#include "ipc/core/routing/router.h"

#include <atomic>

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "ipc/core/routing/box.h"
#include "ipc/core/routing/link_memory.h"
#include "ipc/core/routing/node.h"
#include "ipc/core/routing/node_link.h"
#include "ipc/core/routing/node_text.h"

namespace ipc::routing {

Router::Router() : ApiObject(kPortal) {}
Router::~Router() = default;

std::pair<Ref<Router>, Ref<Router>> Router::CreatePair() {
  Ref<Router> a = Create();
  Ref<Router> b = Create();
  auto [end_a, end_b] = LocalLinkEnd::CreatePair(RouteLinkType::kDirect, true, a.get(), b.get());
  a->SetOutwardLink(kApiContext, end_a);
  b->SetOutwardLink(kApiContext, end_b);
  return {a, b};
}

Ref<Router> Router::Create() { return Ref<Router>::Adopt(new Router()); }

void Router::LockPair(Router* a, Router* b) {
  if (a == b) {
    a->lock_.lock();
    return;
  }
  if (std::less<Router*>()(b, a)) std::swap(a, b);
  a->lock_.lock();
  b->lock_.lock();
}

void Router::UnlockPair(Router* a, Router* b) {
  a->lock_.unlock();
  if (a != b) b->lock_.unlock();
}

uint32_t Router::Put(Parcel::Bytes&& data, std::vector<Ref<ApiObject>>& objects) {
  if (data.size() > kMaxParcelDataBytes || objects.size() > kMaxParcelObjects) return kOutOfRange;
  for (const Ref<ApiObject>& object : objects) {
    if (!object) return kInvalidArgument;
    switch (object->kind()) {
      case kBox:
        if (!static_cast<ObjectBox*>(object.get())->CanBeSentFrom(this)) return kInvalidArgument;
        break;
      case kPortal:
        if (!static_cast<Router*>(object.get())->CanTravelFrom(this)) return kInvalidArgument;
        break;
      default:
        return kInvalidArgument;
    }
  }
  bool only_driver_objects = true;
  for (const Ref<ApiObject>& object : objects) {
    if (object->kind() == kBox && static_cast<ObjectBox*>(object.get())->contents_type() ==
                                      ObjectBox::kApplicationObject) {
      only_driver_objects = false;
    }
  }
  if (!only_driver_objects) {
    // Application objects cannot cross a node link yet: refuse them up front
    // rather than number a parcel that could never arrive.
    std::lock_guard guard(lock_);
    if (outward_edge_.link && outward_edge_.link->AsNodeRouteLink()) return kUnimplemented;
  }
  auto parcel = std::make_unique<Parcel>();
  parcel->data = std::move(data);
  parcel->objects = std::move(objects);
  objects.clear();
  return QueueOrSendParcel(std::move(parcel));
}

uint32_t Router::QueueOrSendParcel(std::unique_ptr<Parcel> parcel) {
  Ref<RouterLink> link;
  {
    std::lock_guard guard(lock_);
    if (inbound_.final_length_set() || closed_) return kNotFound;
    const uint64_t n = outbound_.current_length();
    parcel->sequence_number = n;
    if (outward_edge_.link && !outward_edge_.retiring && !bypass_hold_ && n == outbound_.base() &&
        !outbound_.head_occupied() &&
        (!outbound_.final_length_set() || n < outbound_.final_length())) {
      outbound_.SkipHead();
      link = outward_edge_.link;
    } else {
      CHECK(outbound_.Push(std::move(parcel))) << "outbound queue refused a parcel";
    }
  }
  if (link) {
    link->AcceptParcel(kApiContext, std::move(parcel));
  } else {
    Flush(kApiContext, 0);
  }
  return kOk;
}

uint32_t Router::Get(Parcel* out, size_t max_bytes, size_t max_objects, size_t* num_bytes,
                     size_t* num_objects) {
  PendingEvents events;
  bool now_dead = false;
  {
    std::lock_guard guard(lock_);
    if (!is_terminal()) return kInvalidArgument;
    const Parcel* next = inbound_.Peek();
    if (!next) return inbound_.is_dead() ? kFailedPrecondition : kShouldWait;
    if (num_bytes) *num_bytes = next->data.size();
    if (num_objects) *num_objects = next->objects.size();
    if (next->data.size() > max_bytes || next->objects.size() > max_objects) {
      return kResourceExhausted;
    }
    std::unique_ptr<Parcel> parcel = inbound_.Pop();
    *out = std::move(*parcel);
    const uint32_t before = status_flags_;
    UpdateStatusLocked(&events);
    now_dead = !(before & kPortalDead) && (status_flags_ & kPortalDead);
  }
  Deliver(events);
  if (now_dead) Flush(kApiContext, 0);
  return kOk;
}

void Router::FillStatusLocked(PortalStatus* status) const {
  status->size = std::min<uint64_t>(status->size, sizeof(PortalStatus));
  status->flags = status_flags_;
  status->num_local_parcels = inbound_.available_parcels();
  status->num_local_bytes = inbound_.available_bytes();
}

void Router::QueryStatus(PortalStatus* status) {
  std::lock_guard guard(lock_);
  FillStatusLocked(status);
}

void Router::Close() {
  PendingEvents removed;
  {
    std::lock_guard guard(lock_);
    if (closed_) return;
    closed_ = true;
    for (const auto& trap : traps_) {
      if (!(trap.conditions.flags & kTrapRemoved)) continue;
      PendingEvent pending{trap.handler, {}};
      pending.event.size = sizeof(TrapEvent);
      pending.event.context = trap.context;
      pending.event.condition_flags = kTrapRemoved;
      pending.event.status.size = sizeof(PortalStatus);
      FillStatusLocked(&pending.event.status);
      removed.push_back(pending);
    }
    traps_.clear();
    if (!outbound_.final_length_set()) outbound_.FixLength(outbound_.current_length());
  }
  Deliver(removed);
  Flush(kApiContext, 0);
}

void Router::CloseUnclaimed() {
  {
    std::lock_guard guard(lock_);
    if (closed_ || !is_terminal()) return;
  }
  Close();
}

bool Router::AcceptInboundParcel(CallContext context, std::unique_ptr<Parcel> parcel) {
  PendingEvents events;
  bool forward = false;
  {
    std::lock_guard guard(lock_);
    // A route cut here takes nothing more: a parcel that still comes, over a link the cut has not
    // reached yet, is dropped as one over a route that is gone. Any other the queue refuses (a
    // number it had, or past the route's end) is not acceptable from the sender.
    if (disconnected_) return true;
    if (!inbound_.Push(std::move(parcel))) return false;
    if (is_terminal()) {
      UpdateStatusLocked(&events);
      // A retiring outward link is done once the parcels below its receive limit are in: the
      // flush lets it go then, and ends a cut that waited for them.
      forward = outward_edge_.retiring != nullptr;
    } else {
      forward = true;
    }
  }
  Deliver(events);
  if (forward) Flush(context, 0);
  return true;
}

bool Router::TakeParcelForOutbound(CallContext context, std::unique_ptr<Parcel> parcel) {
  {
    std::lock_guard guard(lock_);
    // As for inbound parcels.
    if (disconnected_) return true;
    if (!outbound_.Push(std::move(parcel))) return false;
  }
  Flush(context, 0);
  return true;
}

bool Router::AcceptRouteClosure(CallContext context, RouteLinkType via, uint64_t final_length) {
  {
    std::lock_guard guard(lock_);
    ParcelQueue& queue = FacesInward(via) ? outbound_ : inbound_;
    if (queue.final_length_set()) return true;  // already cut here
    if (!queue.FixLength(final_length)) return false;
  }
  Flush(context, 0);
  return true;
}

bool Router::RetiringReceiveDone(const EdgeLinks& edge, const ParcelQueue& arriving) {
  return edge.retiring && edge.retiring->receive_limit &&
         arriving.current_length() >= *edge.retiring->receive_limit;
}

void Router::OnLinkDisconnected(CallContext context, RouterLink* link) {
  Ref<RouterLink> keep(link);
  Ref<RouterLink> taken;
  bool route_goes_on = false;
  {
    std::lock_guard guard(lock_);
    if (!disconnected_ && outward_edge_.retiring) {
      RetiringLink& retiring = *outward_edge_.retiring;
      if (retiring.link.get() == link && outward_edge_.link && retiring.send_limit &&
          outbound_.base() >= *retiring.send_limit && RetiringReceiveDone(outward_edge_, inbound_)) {
        // A retiring link that carried all it had to: losing it cuts nothing, the route goes on
        // over the new link.
        taken = std::move(retiring.link);
        outward_edge_.retiring.reset();
        route_goes_on = true;
      } else if (outward_edge_.link.get() == link && !RetiringReceiveDone(outward_edge_, inbound_) &&
                 retiring.link &&
                 (retiring.link->AsNodeRouteLink() || retiring.link->GetLocalPeer())) {
        // The new link is lost while parcels sent before the change still come over the
        // retiring one, which is there: they arrive first, and the route is cut once they are in
        // (or once the retiring link is lost too). That holds also while the limit is not known:
        // a far end that ended before it took up the new link never answers with its count, but
        // all it sent went the old way, and the side beyond the retiring link learns of the end
        // too, passes those parcels on and cuts the retiring link behind them.
        taken = std::move(outward_edge_.link);
        outward_cut_pending_ = true;
        route_goes_on = true;
      }
    }
  }
  if (route_goes_on) {
    taken.reset();
    Flush(context, 0);
    return;
  }
  {
    std::lock_guard guard(lock_);
    auto retiring = [](EdgeLinks* edge) {
      return edge && edge->retiring ? &edge->retiring->link : nullptr;
    };
    Ref<RouterLink>* places[4] = {&outward_edge_.link, retiring(&outward_edge_),
                                  inward_edge_ ? &inward_edge_->link : nullptr,
                                  retiring(inward_edge_.get())};
    for (Ref<RouterLink>* place : places) {
      if (place && place->get() == link) {
        taken = std::move(*place);
        break;
      }
    }
  }
  taken.reset();
  OnRouteDisconnected(context, FacesInward(link->GetType()) ? 1 : 2);
}

bool Router::HoldCutForBypass(CallContext context, RouterLink* link) {
  NodeRouteLink* remote = link->AsNodeRouteLink();
  if (!remote) return false;
  const std::optional<NodeId> bypass = remote->NamedBypassNode();
  if (!bypass) return false;
  {
    std::lock_guard guard(lock_);
    if (disconnected_ || bypass_hold_ || !is_terminal() || outward_edge_.link.get() != link ||
        outward_edge_.retiring) {
      return false;
    }
    bypass_hold_ = true;
  }
  if (remote->node_link()->node()->WatchLinkLoss(*bypass, Ref<Router>(this))) return true;
  // No link to that node: nothing can come past the far router any more.
  std::lock_guard guard(lock_);
  bypass_hold_ = false;
  return false;
}

void Router::ReleaseBypassHold(CallContext context) {
  Ref<RouterLink> link;
  {
    std::lock_guard guard(lock_);
    if (!bypass_hold_ || disconnected_) return;
    bypass_hold_ = false;
    link = outward_edge_.link;
  }
  // No direct link came: the cut goes on as it would have at once.
  if (!link) {
    OnRouteDisconnected(context, 2);
    return;
  }
  link->Detach();
  OnLinkDisconnected(context, link.get());
}

RouterLink* Router::SalvageTarget(EdgeLinks& edge, uint64_t sequence_number) {
  RetiringLink* retiring = edge.retiring.get();
  if (retiring && retiring->link &&
      (!retiring->send_limit || sequence_number < *retiring->send_limit || !edge.link)) {
    return retiring->link.get();
  }
  return edge.link.get();
}

void Router::OnRouteDisconnected(CallContext context, int from) {
  std::vector<Ref<RouterLink>> notify;
  notify.reserve(4);
  std::vector<Outgoing> salvaged;
  Ref<RouterLink> released_closure_link;
  PendingEvents events;
  {
    std::lock_guard guard(lock_);
    disconnected_ = true;
    outward_cut_pending_ = false;
    bypass_hold_ = false;
    ParcelQueue& away = from == 1 ? outbound_ : inbound_;
    away.TerminateHere();
    // What came from the cut side before the cut still goes on to the other side, over the link
    // its number selects: a retiring link carries every parcel that was sent over it, also while
    // the limits of a removal that will not finish are still unknown.
    EdgeLinks* onward = from == 1   ? &outward_edge_
                        : from == 2 ? (inward_edge_ ? inward_edge_.get() : bridge_.get())
                                    : nullptr;
    while (onward && away.Peek()) {
      RouterLink* target = SalvageTarget(*onward, away.Peek()->sequence_number);
      if (!target) break;
      salvaged.emplace_back(Ref<RouterLink>(target), away.Pop());
    }
    auto take = [&notify](EdgeLinks& edge) {
      notify.push_back(std::move(edge.link));
      if (edge.retiring) notify.push_back(std::move(edge.retiring->link));
      edge.retiring.reset();
    };
    take(outward_edge_);
    released_closure_link = std::move(outward_closure_link_);
    if (next_outward_) {
      notify.push_back(std::move(next_outward_->direct));
      next_outward_.reset();
    }
    if (inward_edge_) {
      take(*inward_edge_);
    } else if (bridge_) {
      take(*bridge_);
    } else {
      peer_closed_ = true;
      UpdateStatusLocked(&events);
    }
  }
  // The parcels go first: the cut follows them over each link.
  for (Outgoing& o : salvaged) o.first->AcceptParcel(context, std::move(o.second));
  for (Ref<RouterLink>& link : notify) {
    if (!link) continue;
    link->AcceptRouteDisconnected(context);
    link->Detach();
  }
  notify.clear();
  Flush(context, 0);
  Deliver(events);
}

void Router::SetOutwardLink(CallContext context, Ref<RouterLink> link) {
  {
    std::lock_guard guard(lock_);
    outward_link_coming_ = false;
    if (!disconnected_) {
      outward_edge_.link = std::move(link);
    }
  }
  if (link) {
    // The route was cut before the link arrived: the far side learns it at once.
    link->AcceptRouteDisconnected(context);
    link->Detach();
    return;
  }
  Flush(context, 0);
}

void Router::CollectForEdge(ParcelQueue& queue, EdgeLinks& edge, const ParcelQueue& arriving,
                            std::vector<Outgoing>* out, std::vector<Ref<RouterLink>>* detach) {
  while (const Parcel* next = queue.Peek()) {
    Ref<RouterLink> target = edge.link;
    if (edge.retiring) {
      if (!edge.retiring->send_limit) break;  // which link it takes is not known yet
      if (next->sequence_number < *edge.retiring->send_limit) target = edge.retiring->link;
    }
    if (!target) break;
    out->emplace_back(std::move(target), queue.Pop());
  }
  RetiringLink* retiring = edge.retiring.get();
  if (retiring && retiring->send_limit && retiring->receive_limit &&
      queue.base() >= *retiring->send_limit &&
      arriving.current_length() >= *retiring->receive_limit) {
    detach->push_back(std::move(retiring->link));
    edge.retiring.reset();
  }
}

void Router::Flush(CallContext context, uint32_t flag) {
  std::vector<Outgoing> outgoing;
  std::vector<Outgoing> forwarded;
  Ref<RouterLink> out_link;
  Ref<RouterLink> forward_link;
  std::optional<uint64_t> outward_closure;
  std::optional<uint64_t> forward_closure;
  std::vector<Ref<RouterLink>> detach;
  // Released after the lock, as the detached links are.
  Ref<RouterLink> released_closure_link;
  PendingEvents events;
  bool retry_removal = false;
  bool try_bridge_removal = false;
  bool cut_now = false;
  std::unique_ptr<NextOutward> next;
  {
    std::lock_guard guard(lock_);
    out_link = outward_edge_.link;
    if (is_terminal() && peer_closed_ && inbound_.is_complete() && !outbound_.final_length_set()) {
      // Nothing more can be put once the peer closed: what was sent so far is final.
      outbound_.FixLength(outbound_.current_length());
    }
    const bool was_retiring =
        outward_edge_.retiring || (inward_edge_ && inward_edge_->retiring);
    // A proxy or a bridge being shortcut whose links both retire with no successor here: a far
    // side that closed before it took up the direct link sent all it ever sent through here, and
    // its closure came over the retiring link too. Its final length is then the limit of the
    // retiring link on the other side, and the closure goes on that way (the far side will never
    // answer the shortcut: its route link went with its closure).
    EdgeLinks* const forward_edge = inward_edge_ ? inward_edge_.get() : bridge_.get();
    const bool both_retire = forward_edge && !forward_edge->link && forward_edge->retiring &&
                             !outward_edge_.link && outward_edge_.retiring;
    Ref<RouterLink> closure_by_retiring;
    if (both_retire) {
      // Nothing more comes over a retiring link than the final length that came over it.
      if (outbound_.final_length_set() && !forward_edge->retiring->receive_limit) {
        forward_edge->retiring->receive_limit = outbound_.final_length();
      }
      if (inbound_.final_length_set() && !outward_edge_.retiring->receive_limit) {
        outward_edge_.retiring->receive_limit = inbound_.final_length();
      }
      // A closure that went on over the link before it began to retire took everything before
      // it that way: the final length is that link's send limit. Without it the link waits for
      // the removal's answer, which goes to the router across the bridge and, coming once that
      // router let its own links go, finds nothing to set; the retiring bridge link then holds
      // this router (its end of the link keeps the router it belongs to) for good.
      if (inward_closure_sent_ && inbound_.is_dead() && !forward_edge->retiring->send_limit) {
        forward_edge->retiring->send_limit = inbound_.final_length();
      }
    }
    if ((both_retire || (inward_edge_ && !outward_edge_.link && outward_edge_.retiring)) &&
        outbound_.final_length_set() && !outward_closure_sent_) {
      if (!outward_edge_.retiring->send_limit) {
        outward_edge_.retiring->send_limit = outbound_.final_length();
      }
      if (*outward_edge_.retiring->send_limit >= outbound_.final_length()) {
        closure_by_retiring = outward_edge_.retiring->link;
      }
    }
    Ref<RouterLink> forward_closure_by_retiring;
    if (both_retire && inbound_.final_length_set() && !inward_closure_sent_) {
      if (!forward_edge->retiring->send_limit) {
        forward_edge->retiring->send_limit = inbound_.final_length();
      }
      if (*forward_edge->retiring->send_limit >= inbound_.final_length()) {
        forward_closure_by_retiring = forward_edge->retiring->link;
      }
    }
    if (!bypass_hold_) CollectForEdge(outbound_, outward_edge_, inbound_, &outgoing, &detach);
    if (outward_cut_pending_ && (!outward_edge_.retiring || inbound_.is_complete() ||
                                 RetiringReceiveDone(outward_edge_, inbound_))) {
      // Everything the retiring link had to bring is in (or the far side's final length is
      // reached): the cut that waited for it goes on.
      outward_cut_pending_ = false;
      cut_now = true;
    }
    // A closure that went out over a link since replaced goes over the new link too: the far
    // side lets the old link go once the parcels below its limit are in, and what comes over it
    // after them (the closure) then finds no route.
    if (out_link && !outward_edge_.retiring && !bypass_hold_ && outbound_.is_dead() &&
        (!outward_closure_sent_ || outward_closure_link_ != out_link)) {
      outward_closure_sent_ = true;
      outward_closure_link_ = out_link;
      outward_closure = outbound_.final_length();
    } else if (closure_by_retiring && outbound_.is_dead()) {
      outward_closure_sent_ = true;
      outward_closure_link_ = closure_by_retiring;
      outward_closure = outbound_.final_length();
      out_link = closure_by_retiring;
    }
    // The closure has gone over the link that carries this side's parcels now.
    const bool outward_closure_done =
        outward_closure_sent_ &&
        (!outward_edge_.link || outward_closure_link_ == outward_edge_.link);
    EdgeLinks* forward = inward_edge_ ? inward_edge_.get() : bridge_.get();
    if (forward) {
      forward_link = forward->link;
      CollectForEdge(inbound_, *forward, outbound_, &forwarded, &detach);
      if (forward_link && !forward->retiring && inbound_.is_dead() && !inward_closure_sent_) {
        inward_closure_sent_ = true;
        forward_closure = inbound_.final_length();
      } else if (forward_closure_by_retiring && inbound_.is_dead() && !inward_closure_sent_) {
        inward_closure_sent_ = true;
        forward_closure = inbound_.final_length();
        forward_link = forward_closure_by_retiring;
      }
      // Once the outward peer has closed and everything it sent went on, a side that has no
      // link left leaves nothing for the other side's link to carry: an inward side whose last
      // link retired (a router moved after its peer closed), or an outward side that never had
      // a link (an initial portal of a connection that failed). The links would otherwise hold
      // this router and their far routers in a cycle.
      const bool inward_gone = !forward->link && !forward->retiring;
      const bool outward_gone = !outward_edge_.link && !outward_edge_.retiring;
      if ((outward_closure_done && inward_closure_sent_) ||
          (inbound_.is_dead() && (inward_gone || (outward_gone && inward_closure_sent_)))) {
        detach.push_back(std::move(outward_edge_.link));
        detach.push_back(std::move(forward->link));
        released_closure_link = std::move(outward_closure_link_);
      }
      // A proxy that was still retiring a link when it could first have been removed tries
      // again once that link is gone.
      retry_removal = was_retiring && inward_edge_ && !inward_edge_->retiring &&
                      !outward_edge_.retiring && inward_edge_->link && outward_edge_.link;
      try_bridge_removal = bridge_ && bridge_->link && !bridge_->retiring &&
                           outward_edge_.link && !outward_edge_.retiring &&
                           !bridge_removal_started_ && !disconnected_;
    } else {
      UpdateStatusLocked(&events);
      // A closed end has nothing more to do once its final length went out; an open end whose
      // peer closed needs its outward link no longer once every parcel has arrived.
      const bool done_receiving = peer_closed_ && inbound_.is_complete();
      if (outward_edge_.link && outward_closure_done && (closed_ || done_receiving)) {
        detach.push_back(std::move(outward_edge_.link));
        released_closure_link = std::move(outward_closure_link_);
      }
    }
    if (next_outward_ && !outward_edge_.retiring && !disconnected_ && !cut_now &&
        (next_outward_->old || outward_edge_.link)) {
      // The earlier change is done: the direct link offered meanwhile takes over now.
      next = std::move(next_outward_);
      if (!next->old) next->old = outward_edge_.link;
      retry_removal = false;
      try_bridge_removal = false;
    }
  }
  for (Outgoing& o : outgoing) o.first->AcceptParcel(context, std::move(o.second));
  if (outward_closure) out_link->AcceptRouteClosure(context, *outward_closure);
  for (Outgoing& o : forwarded) o.first->AcceptParcel(context, std::move(o.second));
  if (forward_closure) forward_link->AcceptRouteClosure(context, *forward_closure);
  for (Ref<RouterLink>& link : detach) {
    if (link) link->Detach();
  }
  Deliver(events);
  if (cut_now) {
    OnRouteDisconnected(context, 2);
    return;
  }
  if (next) {
    InstallOfferedLink(context, std::move(next));
    return;
  }
  if (retry_removal) StartProxyRemoval(context);
  if (try_bridge_removal) StartBridgeRemoval(context);
}

bool Router::BeginRetiringOutwardLink(CallContext context, Ref<RouterLink> replacement) {
  {
    std::lock_guard guard(lock_);
    if (!outward_edge_.link || outward_edge_.retiring || disconnected_) return false;
    outward_edge_.retiring = std::make_unique<RetiringLink>();
    outward_edge_.retiring->link = std::move(outward_edge_.link);
    outward_edge_.link = std::move(replacement);
  }
  Flush(context, 0);
  return true;
}

void Router::SetOutwardRetiringLimits(CallContext context, std::optional<uint64_t> send_limit,
                                      std::optional<uint64_t> receive_limit) {
  {
    std::lock_guard guard(lock_);
    if (!outward_edge_.retiring) return;
    if (send_limit) outward_edge_.retiring->send_limit = send_limit;
    if (receive_limit) outward_edge_.retiring->receive_limit = receive_limit;
  }
  Flush(context, 0);
}

uint32_t Router::SatisfiedLocked(const TrapConditions& conditions) const {
  uint32_t satisfied = 0;
  if ((conditions.flags & kTrapPeerClosed) && (status_flags_ & kPortalPeerClosed)) {
    satisfied |= kTrapPeerClosed;
  }
  if ((conditions.flags & kTrapDead) && (status_flags_ & kPortalDead)) satisfied |= kTrapDead;
  if ((conditions.flags & kTrapAboveParcels) &&
      inbound_.available_parcels() > conditions.min_parcels) {
    satisfied |= kTrapAboveParcels;
  }
  if ((conditions.flags & kTrapAboveBytes) && inbound_.head_occupied() &&
      inbound_.available_bytes() > conditions.min_bytes) {
    satisfied |= kTrapAboveBytes;
  }
  return satisfied;
}

void Router::UpdateStatusLocked(PendingEvents* events) {
  if (!is_terminal()) return;
  if (inbound_.final_length_set()) peer_closed_ = true;
  if (peer_closed_) status_flags_ |= kPortalPeerClosed;
  if (peer_closed_ && inbound_.is_dead()) status_flags_ |= kPortalDead;
  for (auto it = traps_.begin(); it != traps_.end();) {
    const uint32_t satisfied = SatisfiedLocked(it->conditions);
    if (!satisfied) {
      ++it;
      continue;
    }
    PendingEvent pending{it->handler, {}};
    pending.event.size = sizeof(TrapEvent);
    pending.event.context = it->context;
    pending.event.condition_flags = satisfied;
    pending.event.status.size = sizeof(PortalStatus);
    FillStatusLocked(&pending.event.status);
    events->push_back(pending);
    it = traps_.erase(it);
  }
}

void Router::Deliver(PendingEvents& events) {
  for (const PendingEvent& pending : events) pending.handler(&pending.event);
  events.clear();
}

uint32_t Router::InstallTrap(const TrapConditions& conditions, TrapEventHandler handler,
                             uint64_t context, uint32_t* satisfied, PortalStatus* status) {
  std::lock_guard guard(lock_);
  const uint32_t now = SatisfiedLocked(conditions);
  if (now) {
    if (satisfied) *satisfied = now;
    if (status) FillStatusLocked(status);
    return kFailedPrecondition;
  }
  traps_.push_back({conditions, handler, context});
  return kOk;
}

uint32_t Router::MergeRoutes(Router* first, Router* second) {
  Ref<Router> peer;
  {
    std::lock_guard guard(first->lock_);
    if (first->outward_edge_.link) peer = first->outward_edge_.link->GetLocalPeer();
  }
  if (second == first || peer.get() == second) return kInvalidArgument;
  LockPair(first, second);
  if (first->inward_edge_ || first->bridge_ || second->inward_edge_ || second->bridge_) {
    UnlockPair(first, second);
    return kInvalidArgument;
  }
  for (Router* r : {first, second}) {
    if (r->inbound_.base() != 0 || r->outbound_.current_length() != 0) {
      UnlockPair(first, second);
      return kFailedPrecondition;
    }
  }
  first->bridge_ = std::make_unique<EdgeLinks>();
  second->bridge_ = std::make_unique<EdgeLinks>();
  auto [end_a, end_b] = LocalLinkEnd::CreatePair(RouteLinkType::kBridge, false, first, second);
  first->bridge_->link = end_a;
  second->bridge_->link = end_b;
  UnlockPair(first, second);
  first->Flush(kApiContext, 0);
  second->Flush(kApiContext, 0);
  return kOk;
}

bool Router::CanTravelFrom(Router* sender) {
  if (sender == this) return false;
  Ref<Router> peer;
  {
    std::lock_guard guard(lock_);
    if (outward_edge_.link) peer = outward_edge_.link->GetLocalPeer();
  }
  return peer.get() != sender;
}

bool Router::CollectRouters(const PortalSet& set, Router* sender, std::vector<Ref<Router>>* out) {
  out->resize(set.portals.size());
  for (size_t i = 0; i < set.portals.size(); ++i) {
    if (!set.portals[i]->CanTravelFrom(sender)) return false;
    (*out)[i] = set.portals[i];
  }
  return true;
}

void Router::DescribeMove(CallContext context, NodeLink* node_link, RouteDescriptor* descriptor,
                          bool offer_bypass, Ref<RouterLink>* inward_out) {
  const uint64_t number = node_link->memory()->AllocateRouteLinkNumber();
  Ref<RouterLink> local_outward;
  {
    std::lock_guard guard(lock_);
    uint8_t* d = descriptor->bytes;
    auto put64 = [d](size_t at, uint64_t v) { std::memcpy(d + at, &v, 8); };
    put64(8, number);
    put64(16, FragmentDescriptor::kNoBuffer);
    put64(24, 0);
    put64(40, outbound_.current_length());
    put64(48, inbound_.base());
    d[64] &= static_cast<uint8_t>(~2u);
    inward_edge_ = std::make_unique<EdgeLinks>();
    if (peer_closed_) {
      d[64] |= 1;
      put64(0, inbound_.final_length());
      inward_edge_->retiring = std::make_unique<RetiringLink>();
      inward_edge_->retiring->send_limit = inbound_.final_length();
      inward_edge_->retiring->receive_limit = outbound_.base();
    } else if (offer_bypass && outward_edge_.link) {
      if (NodeRouteLink* remote = outward_edge_.link->AsNodeRouteLink()) {
        const NodeId id = remote->node_link()->remote_id();
        put64(72, id.high);
        put64(80, id.low);
        put64(88, remote->route_link_number());
      } else {
        local_outward = outward_edge_.link;
      }
    }
  }
  if (local_outward) local_outward->NotifyMoveDescribed();
  Ref<NodeRouteLink> inward = node_link->AddRemoteRouterLink(
      number, LinkStateRef{}, RouteLinkType::kInward, 0, Ref<Router>(this));
  if (inward_out) *inward_out = std::move(inward);
}

void Router::CompleteMove(CallContext context, Ref<RouterLink> inward) {
  {
    std::lock_guard guard(lock_);
    if (inward_edge_ && !disconnected_) {
      // A router whose peer had closed hands its last parcels over a link that retires once
      // they passed; any other keeps the link.
      if (inward_edge_->retiring && !inward_edge_->retiring->link) {
        inward_edge_->retiring->link = std::move(inward);
      } else if (!inward_edge_->link) {
        inward_edge_->link = std::move(inward);
      }
    }
  }
  if (inward) {
    // The route was cut meanwhile: the moved router learns it at once.
    inward->AcceptRouteDisconnected(context);
    inward->Detach();
    return;
  }
  Flush(context, 0);
  StartProxyRemoval(context);
}

Ref<Router> Router::CreateFromDescriptor(const RouteDescriptor& descriptor) {
  const uint8_t* d = descriptor.bytes;
  auto get64 = [d](size_t at) {
    uint64_t v;
    std::memcpy(&v, d + at, 8);
    return v;
  };
  Ref<Router> router = Create();
  std::lock_guard guard(router->lock_);
  router->outbound_.StartAt(get64(40));
  router->inbound_.StartAt(get64(48));
  if (d[64] & 1) {
    if (!router->inbound_.FixLength(get64(0))) return nullptr;
    router->peer_closed_ = true;
    router->status_flags_ |= kPortalPeerClosed;
    if (router->inbound_.is_dead()) router->status_flags_ |= kPortalDead;
  }
  return router;
}

bool Router::ConnectPastProxy(CallContext context, RouterLink* from_link, const NodeId& target,
                              uint64_t target_number) {
  Ref<RouterLink> from(from_link);
  {
    std::lock_guard guard(lock_);
    if (!outward_edge_.link) return true;
    if (outward_edge_.link != from) return false;
    if (disconnected_) return true;
  }
  NodeRouteLink* remote = from->AsNodeRouteLink();
  if (!remote) return false;
  Node* node = remote->node_link()->node();
  // A router and its outward neighbour in one node join locally; this side never asks for that.
  if (target == node->GetId()) return true;
  Ref<Router> self(this);
  auto open = [self, from, target_number, context](Ref<NodeLink> link) {
    if (!link) {
      self->OnRouteDisconnected(context, 2);
      return;
    }
    Ref<NodeLink> keep = link;
    link->memory()->AllocateLinkState([self, from, keep, target_number, context](LinkStateRef s) {
      if (s.is_null()) {
        self->OnRouteDisconnected(context, 2);
        return;
      }
      self->OpenDirectLink(context, from, keep, target_number, std::move(s));
    });
  };
  if (Ref<NodeLink> link = node->GetLink(target)) {
    open(std::move(link));
  } else {
    node->EstablishLink(target, open);
  }
  return true;
}

void Router::OpenDirectLink(CallContext context, Ref<RouterLink> from_link,
                            Ref<NodeLink> node_link, uint64_t target_number,
                            LinkStateRef link_state) {
  const uint64_t number = node_link->memory()->AllocateRouteLinkNumber();
  uint64_t count = 0;
  {
    std::lock_guard guard(lock_);
    if (disconnected_ || !outward_edge_.link) return;
    if (outward_edge_.link != from_link || outward_edge_.retiring) return;
    count = outbound_.base();
    outward_edge_.retiring = std::make_unique<RetiringLink>();
    outward_edge_.retiring->link = std::move(outward_edge_.link);
    outward_edge_.retiring->send_limit = count;
    outward_link_coming_ = true;
  }
  Ref<NodeRouteLink> direct = node_link->AddRemoteRouterLink(
      number, link_state, RouteLinkType::kDirect, 0, Ref<Router>(this));
  if (!direct) {
    OnRouteDisconnected(context, 0);
    return;
  }
  const NodeId proxy_node = from_link->AsNodeRouteLink()->node_link()->remote_id();
  node_link->SendRouteMessage31(proxy_node, target_number, count, number, link_state.descriptor);
  SetOutwardLink(context, std::move(direct));
}
void Router::StartProxyRemoval(CallContext context) {
  Ref<Router> peer;
  Ref<RouterLink> inward;
  {
    std::lock_guard guard(lock_);
    if (disconnected_ || peer_closed_ || !inward_edge_ || !inward_edge_->link ||
        inward_edge_->retiring || !outward_edge_.link || outward_edge_.retiring ||
        !inward_edge_->link->AsNodeRouteLink()) {
      return;
    }
    peer = outward_edge_.link->GetLocalPeer();
    inward = inward_edge_->link;
  }
  if (!peer) {
    StartRemoteProxyRemoval(context);
    return;
  }
  LinkMemory* memory = inward->AsNodeRouteLink()->node_link()->memory();
  if (!memory) return;
  Ref<Router> self(this);
  memory->AllocateLinkState([self, peer, inward, context](LinkStateRef state) {
    if (!state.is_null()) self->ShortcutLocalPeer(context, peer, inward, std::move(state));
  });
}

void Router::StartRemoteProxyRemoval(CallContext context) {
  Ref<RouterLink> inward;
  Ref<RouterLink> outward;
  {
    std::lock_guard guard(lock_);
    if (!inward_edge_ || !inward_edge_->link || !outward_edge_.link) return;
    inward = inward_edge_->link;
    outward = outward_edge_.link;
  }
  NodeRouteLink* in = inward->AsNodeRouteLink();
  NodeRouteLink* out = outward->AsNodeRouteLink();
  if (!in || !out) return;
  const NodeId inward_node = in->node_link()->remote_id();
  const NodeId outward_node = out->node_link()->remote_id();
  // Both neighbours in one node would need a local shortcut there; leave that route alone.
  if (inward_node == outward_node) return;
  // The outward neighbour accepts a direct link only from the node named here. It may be
  // stepping aside itself over the same link: then this router waits for the direct link that
  // change brings and tries again once its outward link is replaced.
  if (!out->AllowBypassFrom(inward_node)) return;
  {
    std::lock_guard guard(lock_);
    if (disconnected_ || peer_closed_ || !inward_edge_ || inward_edge_->link != inward ||
        inward_edge_->retiring || outward_edge_.link != outward || outward_edge_.retiring) {
      // Nobody was told of this naming yet: it is taken back, unless the outward link already
      // left in a change (an earlier call here may have started it, with the same naming).
      if (outward_edge_.link == outward && !outward_edge_.retiring) out->RevokeBypass();
      return;
    }
    for (EdgeLinks* edge : {&outward_edge_, inward_edge_.get()}) {
      edge->retiring = std::make_unique<RetiringLink>();
      edge->retiring->link = std::move(edge->link);
    }
    awaiting_end_proxying_ = true;
  }
  in->SendRoute30(outward_node, out->route_link_number());
}

namespace {

// Locks up to three distinct routers' mutexes in address order.
template <typename M>
void LockInOrder(std::vector<M*> locks) {
  std::sort(locks.begin(), locks.end());
  for (M* m : locks) m->lock();
}
template <typename M>
void UnlockAll(const std::vector<M*>& locks) {
  for (M* m : locks) m->unlock();
}

}  // namespace

namespace {
std::atomic<bool> g_bridge_removal_enabled{true};
}  // namespace

void Router::SetBridgeRemovalEnabledForTesting(bool enabled) {
  g_bridge_removal_enabled.store(enabled, std::memory_order_relaxed);
}

void Router::StartBridgeRemoval(CallContext context) {
  if (!g_bridge_removal_enabled.load(std::memory_order_relaxed)) return;
  Ref<Router> other;
  Ref<RouterLink> my_outward;
  {
    std::lock_guard guard(lock_);
    if (!bridge_ || !bridge_->link || bridge_->retiring || !outward_edge_.link ||
        outward_edge_.retiring || disconnected_ || bridge_removal_started_) {
      return;
    }
    other = bridge_->link->GetLocalPeer();
    my_outward = outward_edge_.link;
  }
  if (!other || other.get() == this) return;
  Ref<RouterLink> other_outward;
  {
    std::lock_guard guard(other->lock_);
    if (!other->bridge_ || !other->bridge_->link || other->bridge_->retiring ||
        !other->outward_edge_.link || other->outward_edge_.retiring || other->disconnected_ ||
        other->bridge_removal_started_) {
      return;
    }
    other_outward = other->outward_edge_.link;
  }
  Ref<Router> my_peer = my_outward->GetLocalPeer();
  Ref<Router> other_peer = other_outward->GetLocalPeer();
  if (my_peer && other_peer) {
    ShortcutBridgeBetweenLocalPeers(context, other, my_peer, other_peer);
    return;
  }
  if (!my_peer && !other_peer) {
    StartBridgeRemovalBetweenRemotePeers(context, other, my_outward, other_outward);
    return;
  }
  Ref<Router> bridge_local;
  Ref<Router> bridge_remote;
  Ref<Router> peer;
  Ref<RouterLink> remote_outward;
  if (my_peer && !other_peer && other_outward->AsNodeRouteLink()) {
    bridge_local = Ref<Router>(this);
    bridge_remote = other;
    peer = my_peer;
    remote_outward = other_outward;
  } else if (!my_peer && other_peer && my_outward->AsNodeRouteLink()) {
    bridge_local = other;
    bridge_remote = Ref<Router>(this);
    peer = other_peer;
    remote_outward = my_outward;
  } else {
    return;
  }
  LockPair(this, other.get());
  const bool fresh = !bridge_removal_started_ && !other->bridge_removal_started_;
  bridge_removal_started_ = other->bridge_removal_started_ = true;
  UnlockPair(this, other.get());
  if (!fresh) return;
  LinkMemory* memory = remote_outward->AsNodeRouteLink()->node_link()->memory();
  if (!memory) return;
  memory->AllocateLinkState(
      [bridge_local, bridge_remote, peer, remote_outward, context](LinkStateRef state) {
        if (state.is_null()) return;
        bridge_local->ShortcutBridge(context, bridge_remote, peer, remote_outward,
                                     std::move(state));
      });
}

bool Router::MarkBridgeRemovalStarted(Router* other) {
  LockPair(this, other);
  const bool fresh = !bridge_removal_started_ && !other->bridge_removal_started_;
  bridge_removal_started_ = other->bridge_removal_started_ = true;
  UnlockPair(this, other);
  return fresh;
}

void Router::ShortcutBridgeBetweenLocalPeers(CallContext context, Ref<Router> other,
                                             Ref<Router> my_peer, Ref<Router> other_peer) {
  Router* b1 = this;
  Router* b2 = other.get();
  Router* a1 = my_peer.get();
  Router* a2 = other_peer.get();
  // The four must be distinct (merging a pipe's two ends with each other is refused earlier).
  if (a1 == a2 || a1 == b1 || a1 == b2 || a2 == b1 || a2 == b2) return;
  if (!MarkBridgeRemovalStarted(b2)) return;
  const std::vector<std::mutex*> locks = {&b1->lock_, &b2->lock_, &a1->lock_, &a2->lock_};
  LockInOrder(locks);
  auto linked = [](Router* from, Router* to) {
    return from->outward_edge_.link && !from->outward_edge_.retiring &&
           from->outward_edge_.link->GetLocalPeer().get() == to;
  };
  const bool ready = !b1->disconnected_ && !b2->disconnected_ && !a1->disconnected_ &&
                     !a2->disconnected_ && b1->bridge_ && b1->bridge_->link &&
                     !b1->bridge_->retiring && b2->bridge_ && b2->bridge_->link &&
                     !b2->bridge_->retiring && linked(b1, a1) && linked(b2, a2) &&
                     linked(a1, b1) && linked(a2, b2);
  if (ready) {
    // Parcels each far end numbered below its count still cross the bridge; later ones take the
    // new link between the far ends.
    const uint64_t c1 = a1->outbound_.base();
    const uint64_t c2 = a2->outbound_.base();
    auto retire = [](EdgeLinks& edge, uint64_t send, uint64_t receive) {
      edge.retiring = std::make_unique<RetiringLink>();
      edge.retiring->link = std::move(edge.link);
      edge.retiring->send_limit = send;
      edge.retiring->receive_limit = receive;
    };
    retire(a1->outward_edge_, c1, c2);
    retire(a2->outward_edge_, c2, c1);
    retire(b1->outward_edge_, c2, c1);
    retire(b2->outward_edge_, c1, c2);
    retire(*b1->bridge_, c1, c2);
    retire(*b2->bridge_, c2, c1);
    auto [end_a, end_b] = LocalLinkEnd::CreatePair(RouteLinkType::kDirect, false, a1, a2);
    a1->outward_edge_.link = std::move(end_a);
    a2->outward_edge_.link = std::move(end_b);
  }
  UnlockAll(locks);
  if (!ready) return;
  for (Router* r : {b1, b2, a1, a2}) r->Flush(context, 0);
}

void Router::StartBridgeRemovalBetweenRemotePeers(CallContext context, Ref<Router> other,
                                                  Ref<RouterLink> my_outward,
                                                  Ref<RouterLink> other_outward) {
  NodeRouteLink* mine = my_outward->AsNodeRouteLink();
  NodeRouteLink* theirs = other_outward->AsNodeRouteLink();
  if (!mine || !theirs) return;
  const NodeId my_node = mine->node_link()->remote_id();
  const NodeId other_node = theirs->node_link()->remote_id();
  // Both far ends in one node would need a local shortcut there; leave that bridge alone.
  if (my_node == other_node) return;
  // The far end beyond the other router accepts a direct link only from the node named here.
  // (The other bridge router may have named the same nodes over the same links already.)
  if (!theirs->AllowBypassFrom(my_node) || !mine->AllowBypassFrom(other_node)) return;
  if (!MarkBridgeRemovalStarted(other.get())) return;
  LockPair(this, other.get());
  const bool ready = !disconnected_ && !other->disconnected_ && bridge_ && bridge_->link &&
                     !bridge_->retiring && other->bridge_ && other->bridge_->link &&
                     !other->bridge_->retiring && outward_edge_.link == my_outward &&
                     !outward_edge_.retiring && other->outward_edge_.link == other_outward &&
                     !other->outward_edge_.retiring;
  if (ready) {
    // The limits come with the far end's answer (message 32 to the other router).
    for (EdgeLinks* edge :
         {&outward_edge_, bridge_.get(), &other->outward_edge_, other->bridge_.get()}) {
      edge->retiring = std::make_unique<RetiringLink>();
      edge->retiring->link = std::move(edge->link);
    }
  }
  UnlockPair(this, other.get());
  (void)context;
  // The router beyond this one connects to the router beyond the other.
  if (ready) mine->SendRoute30(other_node, theirs->route_link_number());
}

void Router::ShortcutBridge(CallContext context, Ref<Router> bridge_remote, Ref<Router> peer,
                            Ref<RouterLink> remote_outward, LinkStateRef link_state) {
  NodeRouteLink* remote = remote_outward->AsNodeRouteLink();
  NodeLink* node_link = remote->node_link();
  const uint64_t number = node_link->memory()->AllocateRouteLinkNumber();
  Ref<NodeRouteLink> direct = node_link->AddRemoteRouterLink(
      number, link_state, RouteLinkType::kDirect, 0, peer);
  if (!direct) return;
  Router* a = peer.get();
  Router* b_remote = bridge_remote.get();
  if (a == this || a == b_remote || b_remote == this) {
    direct->Detach();
    return;
  }
  const std::vector<std::mutex*> locks = {&lock_, &b_remote->lock_, &a->lock_};
  LockInOrder(locks);
  const bool ready =
      !disconnected_ && !b_remote->disconnected_ && !a->disconnected_ && bridge_ &&
      bridge_->link && !bridge_->retiring && b_remote->bridge_ && b_remote->bridge_->link &&
      !b_remote->bridge_->retiring && outward_edge_.link && !outward_edge_.retiring &&
      outward_edge_.link->GetLocalPeer().get() == a && a->outward_edge_.link &&
      !a->outward_edge_.retiring && a->outward_edge_.link->GetLocalPeer().get() == this &&
      b_remote->outward_edge_.link == remote_outward && !b_remote->outward_edge_.retiring;
  uint64_t count = 0;
  if (ready) {
    count = a->outbound_.base();
    auto retire = [](EdgeLinks& edge, std::optional<uint64_t> send,
                     std::optional<uint64_t> receive) {
      edge.retiring = std::make_unique<RetiringLink>();
      edge.retiring->link = std::move(edge.link);
      edge.retiring->send_limit = send;
      edge.retiring->receive_limit = receive;
    };
    // The peer's parcels below `count` still take the bridge; later ones go direct.
    retire(a->outward_edge_, count, std::nullopt);
    a->outward_link_coming_ = true;
    retire(b_remote->outward_edge_, count, std::nullopt);
    retire(*bridge_, count, std::nullopt);
    retire(outward_edge_, std::nullopt, count);
    retire(*b_remote->bridge_, std::nullopt, count);
  }
  UnlockAll(locks);
  if (!ready) {
    direct->Detach();
    return;
  }
  remote->SendRoute34(number, link_state, count);
  a->SetOutwardLink(context, std::move(direct));
  Flush(context, 0);
  b_remote->Flush(context, 0);
}

void Router::ShortcutLocalPeer(CallContext context, Ref<Router> peer, Ref<RouterLink> inward,
                               LinkStateRef link_state) {
  NodeRouteLink* inward_remote = inward->AsNodeRouteLink();
  NodeLink* node_link = inward_remote->node_link();
  const uint64_t number = node_link->memory()->AllocateRouteLinkNumber();
  Router* o = peer.get();
  uint64_t count = 0;
  LockPair(this, o);
  const bool ready =
      !disconnected_ && !o->disconnected_ && outward_edge_.link && !outward_edge_.retiring &&
      o->outward_edge_.link && !o->outward_edge_.retiring && inward_edge_ &&
      inward_edge_->link == inward && !inward_edge_->retiring &&
      o->outward_edge_.link->GetLocalPeer().get() == this;
  if (ready) {
    // Parcels O numbered below `count` still pass through this proxy; later ones go direct.
    count = o->outbound_.base();
    auto retire = [](EdgeLinks& edge, std::optional<uint64_t> send,
                     std::optional<uint64_t> receive) {
      edge.retiring = std::make_unique<RetiringLink>();
      edge.retiring->link = std::move(edge.link);
      edge.retiring->send_limit = send;
      edge.retiring->receive_limit = receive;
    };
    retire(o->outward_edge_, count, std::nullopt);
    retire(outward_edge_, std::nullopt, count);
    retire(*inward_edge_, count, std::nullopt);
    // O's new link is installed only after the far side has been told of it; until then O
    // has no outward link, and the change may run on past it (the far side takes the link,
    // its limits come back, and O's old link is gone) before that.
    o->outward_link_coming_ = true;
  }
  UnlockPair(this, o);
  if (!ready) return;
  Ref<NodeRouteLink> direct = node_link->AddRemoteRouterLink(
      number, link_state, RouteLinkType::kDirect, 0, Ref<Router>(o));
  if (!direct) {
    OnRouteDisconnected(context, 0);
    return;
  }
  inward_remote->SendRoute34(number, link_state, count);
  o->SetOutwardLink(context, std::move(direct));
  Flush(context, 0);
}

bool Router::AcceptDirectLink(CallContext context, NodeLink* node_link, uint64_t new_number,
                              LinkStateRef link_state, uint64_t peer_count) {
  Ref<RouterLink> old;
  bool wait_for_link = false;
  {
    std::lock_guard guard(lock_);
    if (disconnected_) return true;
    if (!outward_edge_.link) {
      // No outward link: none at all (the offer has nothing to replace), or the new link of a
      // change here is still to be installed, past which the far side already steps aside.
      if (!outward_link_coming_) return true;
      if (next_outward_) return false;
    } else {
      NodeRouteLink* remote = outward_edge_.link->AsNodeRouteLink();
      if (!remote || next_outward_) return false;
      old = outward_edge_.link;
    }
  }
  // The proxy at the far end of this router's own outward link may offer the bypass, and so may
  // the node that proxy named in the link's shared state. A link still to come is checked once
  // it is in.
  bool same_link = false;
  if (old) {
    NodeRouteLink* old_remote = old->AsNodeRouteLink();
    same_link = old_remote->node_link() == node_link;
    if (!same_link && !old_remote->LinkStateNamesNode(node_link->remote_id())) return false;
  }
  Ref<NodeRouteLink> direct = node_link->AddRemoteRouterLink(
      new_number, std::move(link_state), RouteLinkType::kDirect, 1, Ref<Router>(this));
  if (!direct) {
    OnRouteDisconnected(context, 0);
    return true;
  }
  {
    std::lock_guard guard(lock_);
    if (disconnected_ || next_outward_ || (old && outward_edge_.link != old)) {
      direct->Detach();
      return true;
    }
    if (!old || outward_edge_.retiring) {
      // The far side already sends over the new link: it is kept registered and takes over
      // once the earlier change is done.
      wait_for_link = !old;
      next_outward_ = std::make_unique<NextOutward>();
      next_outward_->old = std::move(old);
      next_outward_->direct = std::move(direct);
      next_outward_->same_link = same_link;
      next_outward_->peer_count = peer_count;
      next_outward_->checked = !wait_for_link;
    }
  }
  if (wait_for_link) {
    // The new link may have come in meanwhile, its flush done before the offer was kept.
    Flush(context, 0);
    return true;
  }
  if (!direct) return true;  // kept for after the earlier change
  InstallDirectLink(context, std::move(old), std::move(direct), same_link, peer_count);
  return true;
}

void Router::InstallOfferedLink(CallContext context, std::unique_ptr<NextOutward> next) {
  if (next->checked) {
    InstallDirectLink(context, std::move(next->old), std::move(next->direct), next->same_link,
                      next->peer_count);
    return;
  }
  // Checked now that the link it replaces is in, as it would have been at once: an offer the
  // node was not allowed to make ends the link to it, as a refused message does.
  NodeRouteLink* old_remote = next->old->AsNodeRouteLink();
  Ref<NodeLink> node_link(next->direct->node_link());
  if (old_remote && old_remote->node_link() == node_link.get()) {
    next->same_link = true;
  } else if (!old_remote || !old_remote->LinkStateNamesNode(node_link->remote_id())) {
    LOG(ERROR) << "node " << NodeIdToText(node_link->remote_id())
               << " offered a direct link it was not allowed to: the link to it is dropped";
    next->direct->Detach();
    node_link->Deactivate(context);
    return;
  }
  InstallDirectLink(context, std::move(next->old), std::move(next->direct), next->same_link,
                    next->peer_count);
}

void Router::InstallDirectLink(CallContext context, Ref<RouterLink> old, Ref<NodeRouteLink> direct,
                               bool same_link, uint64_t peer_count) {
  uint64_t count = 0;
  bool was_held = false;
  {
    std::lock_guard guard(lock_);
    if (disconnected_ || outward_edge_.link != old || outward_edge_.retiring) {
      direct->Detach();
      return;
    }
    count = outbound_.base();
    outward_edge_.retiring = std::make_unique<RetiringLink>();
    outward_edge_.retiring->link = std::move(outward_edge_.link);
    outward_edge_.retiring->send_limit = count;
    outward_edge_.retiring->receive_limit = peer_count;
    outward_edge_.link = direct;
    was_held = bypass_hold_;
    bypass_hold_ = false;
  }
  NodeRouteLink* old_remote = old->AsNodeRouteLink();
  NodeLink* node_link = direct->node_link();
  if (was_held) {
    // The far router cut the old link after it passed on what it held: the route goes on over
    // the direct link once the parcels below the peer's count are in, and is cut at the gap
    // otherwise.
    node_link->node()->UnwatchLinkLoss(node_link->remote_id(), this);
    direct->SendRoute33(count);
    old->Detach();
    OnLinkDisconnected(context, old.get());
    return;
  }
  if (same_link) {
    old_remote->SendRoute35(count);
  } else {
    old_remote->SendRoute32(count, peer_count);
    direct->SendRoute33(count);
  }
  Flush(context, 0);
}
bool Router::EndProxying(CallContext context, uint64_t outward_count, uint64_t inward_count) {
  Ref<Router> bridge_peer;
  {
    std::lock_guard guard(lock_);
    // A router cut meanwhile takes no part in the removal any more: nothing to do.
    if (disconnected_) return true;
    if (!outward_edge_.retiring) {
      // Both retiring links of a removal this router started went already: the closures of
      // both sides came through it and told it every limit. The answer still on its way is
      // late, not out of place.
      const bool late = awaiting_end_proxying_ && inward_edge_ && !inward_edge_->link &&
                        !inward_edge_->retiring;
      awaiting_end_proxying_ = false;
      return late;
    }
    if (bridge_ && bridge_->retiring && bridge_->retiring->link) {
      bridge_peer = bridge_->retiring->link->GetLocalPeer();
    }
    if (bridge_ && !bridge_peer) return false;
  }
  if (bridge_peer) {
    // A bridge between two remote far ends: the far end beyond this router (outward_count is
    // its count) joined the one beyond the bridge peer (inward_count).
    if (bridge_peer.get() == this) return false;
    LockPair(this, bridge_peer.get());
    Router* b = bridge_peer.get();
    const bool valid = outward_edge_.retiring && bridge_ && bridge_->retiring &&
                       b->outward_edge_.retiring && b->bridge_ && b->bridge_->retiring;
    if (valid) {
      bridge_->retiring->send_limit = outward_count;
      bridge_->retiring->receive_limit = inward_count;
      outward_edge_.retiring->send_limit = inward_count;
      outward_edge_.retiring->receive_limit = outward_count;
      b->bridge_->retiring->send_limit = inward_count;
      b->bridge_->retiring->receive_limit = outward_count;
      b->outward_edge_.retiring->send_limit = outward_count;
      b->outward_edge_.retiring->receive_limit = inward_count;
    }
    UnlockPair(this, b);
    if (!valid) return false;
    Flush(context, 0);
    b->Flush(context, 0);
    return true;
  }
  {
    std::lock_guard guard(lock_);
    if (disconnected_) return true;
    if (!outward_edge_.retiring || !inward_edge_) return false;
    if (!inward_edge_->retiring) {
      // The inward side may be done before the answer comes: once the inward side closed and
      // the outward side's closure came, the flush knows both limits of the retiring inward link
      // from the final lengths and lets it go when they are met. The outward link still waits
      // for its limits (its send limit is not known when this router had passed the inward
      // side's closure on before the removal began). Only a router that asked for the answer
      // takes it so.
      if (!awaiting_end_proxying_ || inward_edge_->link) return false;
    } else {
      // Parcels from the outward side below outward_count still pass here inward, and parcels
      // from the inward side below inward_count outward.
      inward_edge_->retiring->send_limit = outward_count;
      inward_edge_->retiring->receive_limit = inward_count;
    }
    awaiting_end_proxying_ = false;
    outward_edge_.retiring->send_limit = inward_count;
    outward_edge_.retiring->receive_limit = outward_count;
  }
  Flush(context, 0);
  return true;
}

bool Router::AcceptPeerSendLimit(CallContext context, uint64_t count) {
  {
    std::lock_guard guard(lock_);
    if (!outward_edge_.retiring) return disconnected_;
    outward_edge_.retiring->receive_limit = count;
  }
  Flush(context, 0);
  return true;
}
bool Router::EndLocalProxying(CallContext context, uint64_t count) {
  Ref<Router> bridge_peer;
  {
    std::lock_guard guard(lock_);
    if (bridge_ && bridge_->retiring && bridge_->retiring->link) {
      bridge_peer = bridge_->retiring->link->GetLocalPeer();
    }
  }
  if (bridge_peer) {
    Ref<Router> o;
    {
      std::lock_guard guard(bridge_peer->lock_);
      if (bridge_peer->outward_edge_.retiring && bridge_peer->outward_edge_.retiring->link) {
        o = bridge_peer->outward_edge_.retiring->link->GetLocalPeer();
      }
    }
    if (!o || o == bridge_peer || o.get() == this || bridge_peer.get() == this) return false;
    const std::vector<std::mutex*> locks = {&lock_, &bridge_peer->lock_, &o->lock_};
    LockInOrder(locks);
    const bool valid = outward_edge_.retiring && bridge_ && bridge_->retiring &&
                       bridge_peer->outward_edge_.retiring && bridge_peer->bridge_ &&
                       bridge_peer->bridge_->retiring && o->outward_edge_.retiring;
    if (valid) {
      // Parcels the far router numbered below `count` still cross the bridge.
      o->outward_edge_.retiring->receive_limit = count;
      outward_edge_.retiring->receive_limit = count;
      bridge_->retiring->send_limit = count;
      bridge_peer->outward_edge_.retiring->send_limit = count;
      bridge_peer->bridge_->retiring->receive_limit = count;
    }
    UnlockAll(locks);
    if (!valid) return false;
    Flush(context, 0);
    bridge_peer->Flush(context, 0);
    o->Flush(context, 0);
    return true;
  }
  Ref<Router> o;
  {
    std::lock_guard guard(lock_);
    if (outward_edge_.retiring && outward_edge_.retiring->link) {
      o = outward_edge_.retiring->link->GetLocalPeer();
    }
    if (!o) return disconnected_;
  }
  LockPair(this, o.get());
  const bool valid = inward_edge_ && inward_edge_->retiring && outward_edge_.retiring &&
                     o->outward_edge_.retiring && o->outward_edge_.retiring->link &&
                     o->outward_edge_.retiring->link->GetLocalPeer().get() == this;
  if (valid) {
    // Parcels the far router numbered below `count` still come through this proxy.
    o->outward_edge_.retiring->receive_limit = count;
    outward_edge_.retiring->send_limit = count;
    inward_edge_->retiring->receive_limit = count;
  }
  UnlockPair(this, o.get());
  if (!valid) return false;
  Flush(context, 0);
  o->Flush(context, 0);
  return true;
}

Ref<RouterLink> Router::GetOutwardLinkForTesting() {
  std::lock_guard guard(lock_);
  return outward_edge_.link;
}

bool Router::is_disconnected_for_testing() {
  std::lock_guard guard(lock_);
  return disconnected_;
}

}  // namespace ipc::routing
