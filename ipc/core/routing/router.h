// A point of a route. The two terminal routers are the ends of a message pipe (portals).
#ifndef BRONTILE_IPC_CORE_ROUTING_ROUTER_H_
#define BRONTILE_IPC_CORE_ROUTING_ROUTER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "absl/container/inlined_vector.h"

#include "ipc/core/routing/api_object.h"
#include "ipc/core/routing/parcel.h"
#include "ipc/core/routing/router_link.h"
#include "ipc/core/routing/types.h"

namespace ipc::routing {

class NodeLink;

inline constexpr uint32_t kPortalPeerClosed = 1;
inline constexpr uint32_t kPortalDead = 2;

struct PortalStatus {
  uint64_t size;
  uint32_t flags;
  uint32_t reserved;
  uint64_t num_local_parcels;
  uint64_t num_local_bytes;
};
static_assert(sizeof(PortalStatus) == 32);

// Asked for in a trap's conditions: when the portal is closed with the trap still installed, the
// handler gets one last event with this flag, so that whatever its context holds can be released.
inline constexpr uint32_t kTrapRemoved = 1;
inline constexpr uint32_t kTrapPeerClosed = 2;
inline constexpr uint32_t kTrapDead = 4;
inline constexpr uint32_t kTrapAboveParcels = 8;
inline constexpr uint32_t kTrapAboveBytes = 16;

struct TrapConditions {
  uint64_t size;
  uint32_t flags;
  uint32_t reserved;
  uint64_t min_parcels;
  uint64_t min_bytes;
};
static_assert(sizeof(TrapConditions) == 32);

struct TrapEvent {
  uint64_t size;
  uint64_t context;
  uint32_t condition_flags;
  uint32_t reserved;
  PortalStatus status;
};
using TrapEventHandler = void (*)(const TrapEvent* event);

// The fields DescribeMove writes for a portal that moves inside a parcel.
struct RouteDescriptor {
  uint8_t bytes[96];
};

// The router for portal boxes.
struct PortalSet;

class Router : public ApiObject {
 public:
  static std::pair<Ref<Router>, Ref<Router>> CreatePair();
  // A router with no links yet (an initial portal of a connection).
  static Ref<Router> Create();

  // Put path: numbers the parcel and sends or queues it. 5 once the other end closed.
  uint32_t QueueOrSendParcel(std::unique_ptr<Parcel> parcel);
  // Builds a parcel of `data` and `objects` and puts it. 3 when an object cannot travel from
  // this router, 12 when it cannot cross this router's node link (the objects are then left
  // untouched).
  // `data` is taken only when the parcel is: a refused one leaves it with the caller.
  uint32_t Put(Parcel::Bytes&& data, std::vector<Ref<ApiObject>>& objects);
  // Takes the next readable parcel: 0, 17 while nothing is readable yet, 9 once dead, 8 (the
  // parcel stays) when it holds more bytes or objects than allowed. The sizes are reported.
  uint32_t Get(Parcel* out, size_t max_bytes = SIZE_MAX, size_t max_objects = SIZE_MAX,
               size_t* num_bytes = nullptr, size_t* num_objects = nullptr);
  void QueryStatus(PortalStatus* status);
  // Closes this end: the far end learns the final length of what was sent.
  void Close();
  // Closes an end that travelled in a parcel nobody will ever read (its pipe closed, its
  // connection failed): it was never claimed, so its far end learns that it is gone. An end
  // that moved on (a proxy now) or was closed already is left alone.
  void CloseUnclaimed();

  // Parcels arriving over a link of type 0 or 2 (inbound) or 1 or 3 (outbound). False when the
  // queue refuses the parcel (its number taken already, or past the route's end); a router cut
  // here drops it and answers true.
  bool AcceptInboundParcel(CallContext context, std::unique_ptr<Parcel> parcel);
  bool TakeParcelForOutbound(CallContext context, std::unique_ptr<Parcel> parcel);
  // The far side closed; `final_length` bounds the queue that parcels over `via` reach.
  bool AcceptRouteClosure(CallContext context, RouteLinkType via, uint64_t final_length);

  void OnLinkDisconnected(CallContext context, RouterLink* link);
  // The far router of `link`, this end's outward link, cut the route after it named another
  // node in the link's state as allowed to connect past it. That node may have sent parcels
  // straight here already, with the offer of a direct link ahead of them on the link between the
  // two nodes, and the cut may have overtaken them. True when the cut waits (the link stays
  // registered): for that offer, which carries the route on, or for the loss of the link to that
  // node (ReleaseBypassHold), which cuts it. False when there is no link to that node: the cut
  // is the caller's to make.
  bool HoldCutForBypass(CallContext context, RouterLink* link);
  void ReleaseBypassHold(CallContext context);
  // `from`: 1 the cut is on the inward or bridge side, 2 on the outward side.
  void OnRouteDisconnected(CallContext context, int from);

  void SetOutwardLink(CallContext context, Ref<RouterLink> link);
  void Flush(CallContext context, uint32_t flag);

  static uint32_t MergeRoutes(Router* first, Router* second);
  bool CanTravelFrom(Router* sender);
  static bool CollectRouters(const PortalSet& set, Router* sender, std::vector<Ref<Router>>* out);
  uint32_t InstallTrap(const TrapConditions& conditions, TrapEventHandler handler,
                       uint64_t context, uint32_t* satisfied, PortalStatus* status);
  // `inward_out`, when given, receives the route link the moved router will be reached by;
  // CompleteMove installs it once the parcel that carries the router has gone out.
  void DescribeMove(CallContext context, NodeLink* node_link, RouteDescriptor* descriptor,
                    bool offer_bypass, Ref<RouterLink>* inward_out = nullptr);
  void CompleteMove(CallContext context, Ref<RouterLink> inward);
  // A proxy whose outward peer lives in this node and whose inward link crosses a node link
  // hands both sides a direct link and retires once the parcels in flight have passed it.
  void StartProxyRemoval(CallContext context);
  // The router of a portal that arrived over a node link, continuing the route `descriptor`
  // describes.
  static Ref<Router> CreateFromDescriptor(const RouteDescriptor& descriptor);

  // Operations of route messages 30 to 35 (proxy removal). A router that has no proxy state
  // answers false: such a message is not acceptable for it. The answers that end a removal
  // (32, 33, 35) are taken without effect by a router cut meanwhile, and 32 also by a proxy that
  // asked for it whose inward side ended before it came.
  bool ConnectPastProxy(CallContext, RouterLink*, const NodeId&, uint64_t);
  bool AcceptDirectLink(CallContext, NodeLink*, uint64_t, LinkStateRef, uint64_t);
  bool EndProxying(CallContext, uint64_t, uint64_t);
  bool AcceptPeerSendLimit(CallContext, uint64_t);
  bool EndLocalProxying(CallContext, uint64_t);

  // Installs `replacement` as the outward link; the current one retires and keeps carrying the
  // parcels below its send limit. False when there is nothing to retire or a link already
  // retires.
  bool BeginRetiringOutwardLink(CallContext context, Ref<RouterLink> replacement);
  // Sets the retiring outward link's limits that are given; the link is dropped once both are
  // known and every parcel below them has passed.
  void SetOutwardRetiringLimits(CallContext context, std::optional<uint64_t> send_limit,
                                std::optional<uint64_t> receive_limit);

  // Takes the locks of two routers in one fixed order.
  static void LockPair(Router* a, Router* b);
  static void UnlockPair(Router* a, Router* b);

  Ref<RouterLink> GetOutwardLinkForTesting();
  // Keeps merged routes bridged (a test of the bridge itself); on by default.
  static void SetBridgeRemovalEnabledForTesting(bool enabled);
  bool is_disconnected_for_testing();

 private:
  // A link being replaced: parcels numbered below `send_limit` still leave over it, parcels
  // numbered below `receive_limit` may still arrive over it.
  struct RetiringLink {
    Ref<RouterLink> link;
    std::optional<uint64_t> send_limit;
    std::optional<uint64_t> receive_limit;
  };
  struct EdgeLinks {
    Ref<RouterLink> link;
    std::unique_ptr<RetiringLink> retiring;
  };
  using Outgoing = std::pair<Ref<RouterLink>, std::unique_ptr<Parcel>>;
  struct Trap {
    TrapConditions conditions;
    TrapEventHandler handler;
    uint64_t context;
  };
  struct PendingEvent {
    TrapEventHandler handler;
    TrapEvent event;
  };
  // A status change fires a trap or two: their events are kept without an allocation.
  using PendingEvents = absl::InlinedVector<PendingEvent, 2>;

  Router();
  ~Router() override;

  void ShortcutLocalPeer(CallContext context, Ref<Router> peer, Ref<RouterLink> inward,
                         LinkStateRef link_state);
  void StartRemoteProxyRemoval(CallContext context);
  // Two bridged routers of a merge hand their outward peers a direct link and retire: at once
  // when both peers are in this node, through a message to the far side when one of them is, or
  // by asking one remote peer to connect past the bridge to the other (message 30).
  void StartBridgeRemoval(CallContext context);
  void ShortcutBridgeBetweenLocalPeers(CallContext context, Ref<Router> other, Ref<Router> my_peer,
                                       Ref<Router> other_peer);
  void StartBridgeRemovalBetweenRemotePeers(CallContext context, Ref<Router> other,
                                            Ref<RouterLink> my_outward,
                                            Ref<RouterLink> other_outward);
  // Marks a bridge removal as started on this router and its bridge peer; false when it was.
  bool MarkBridgeRemovalStarted(Router* other);
  void ShortcutBridge(CallContext context, Ref<Router> bridge_remote, Ref<Router> peer,
                      Ref<RouterLink> remote_outward, LinkStateRef link_state);
  void OpenDirectLink(CallContext context, Ref<RouterLink> from_link, Ref<NodeLink> node_link,
                      uint64_t target_number, LinkStateRef link_state);
  // Makes `direct` the outward link in place of `old`, which retires with the limits of the
  // change (`peer_count` is the far end's count).
  void InstallDirectLink(CallContext context, Ref<RouterLink> old, Ref<NodeRouteLink> direct,
                         bool same_link, uint64_t peer_count);

  // A direct link offered while the outward link still retires from an earlier change, or
  // before the link that change brings is installed: it is registered at once (what comes over
  // it waits in the queues by number) and becomes the outward link once the retiring one is
  // gone and the new one is in.
  struct NextOutward {
    // Null while the change's own new link is still to come: it is the one replaced then.
    Ref<RouterLink> old;
    Ref<NodeRouteLink> direct;
    bool same_link = false;
    uint64_t peer_count = 0;
    // Whether the offering node was checked against `old` (not yet when `old` was still to come).
    bool checked = true;
  };
  // Installs a direct link offered while a change was under way, once it can take over; the
  // offering node is checked first against a link that was still to come then.
  void InstallOfferedLink(CallContext context, std::unique_ptr<NextOutward> next);

  bool is_terminal() const { return !inward_edge_ && !bridge_; }
  uint32_t SatisfiedLocked(const TrapConditions& conditions) const;
  void FillStatusLocked(PortalStatus* status) const;
  void UpdateStatusLocked(PendingEvents* events);
  static void Deliver(PendingEvents& events);
  // Pops what `queue` can send over `edge`, each parcel with the link its number selects, and
  // moves a retiring link that is done into `detach` (`arriving` is the queue that parcels over
  // the edge reach).
  static void CollectForEdge(ParcelQueue& queue, EdgeLinks& edge, const ParcelQueue& arriving,
                             std::vector<Outgoing>* out, std::vector<Ref<RouterLink>>* detach);
  // Whether every parcel below the receive limit of `edge`'s retiring link has reached
  // `arriving` (false without a retiring link or a known limit).
  static bool RetiringReceiveDone(const EdgeLinks& edge, const ParcelQueue& arriving);
  // The link a parcel numbered `sequence_number` leaves by over `edge` while the route is cut:
  // the one its number selects, the retiring link while its limit is not known or the edge has
  // no new link.
  static RouterLink* SalvageTarget(EdgeLinks& edge, uint64_t sequence_number);

  std::mutex lock_;
  bool peer_closed_ = false;
  bool disconnected_ = false;
  uint32_t status_flags_ = 0;
  std::vector<Trap> traps_;
  EdgeLinks outward_edge_;
  std::unique_ptr<NextOutward> next_outward_;
  std::unique_ptr<EdgeLinks> inward_edge_;
  std::unique_ptr<EdgeLinks> bridge_;
  ParcelQueue inbound_;
  ParcelQueue outbound_;
  [[maybe_unused]] uint64_t reserved0_ = 0;
  [[maybe_unused]] uint64_t reserved1_ = 0;
  // This end was closed by its owner.
  bool closed_ = false;
  bool outward_closure_sent_ = false;
  // The link the outward closure went over (it goes again over a link that replaces it).
  Ref<RouterLink> outward_closure_link_;
  bool bridge_removal_started_ = false;
  bool inward_closure_sent_ = false;
  // The outward link was lost while its retiring predecessor still brings parcels: the route is
  // cut once they are in, the retiring link is lost, or the final length is reached.
  bool outward_cut_pending_ = false;
  // A cut waits for a direct link (HoldCutForBypass): nothing is sent over the outward link.
  bool bypass_hold_ = false;
  // A change retired the outward link and its new link is still to be installed: the far side
  // may already step aside past that new link and offer a direct one, which then waits.
  bool outward_link_coming_ = false;
  // This proxy retired both its links and asked its inward neighbour to connect past it: the
  // answer (message 32) is due, and may come after the closures of both sides have already
  // ended the retiring links here.
  bool awaiting_end_proxying_ = false;
};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_ROUTER_H_
