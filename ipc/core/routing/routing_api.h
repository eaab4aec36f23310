// The routing layer's entry points, handed to the system-call layer as one table.
#ifndef BRONTILE_IPC_CORE_ROUTING_ROUTING_API_H_
#define BRONTILE_IPC_CORE_ROUTING_ROUTING_API_H_

#include <cstddef>
#include <cstdint>

#include "ipc/core/routing/box.h"
#include "ipc/core/routing/driver.h"
#include "ipc/core/routing/router.h"

namespace ipc::routing {

// The first 136 bytes: u64 size, then sixteen entry points. Every entry returns a result code;
// handles are u64 values naming API objects.
struct RoutingApiTable {
  uint64_t size;
  uint32_t (*Close)(uint64_t handle, uint32_t flags, const void* options);
  uint32_t (*CreateNode)(const DriverTable* driver, uint32_t flags, const void* options,
                         uint64_t* out_node);
  uint32_t (*ConnectNode)(uint64_t node, uint64_t transport, uint32_t flags, const void* options,
                          uint64_t* initial_portals, size_t num_initial_portals);
  uint32_t (*OpenPortals)(uint64_t node, uint32_t flags, const void* options, uint64_t* first,
                          uint64_t* second);
  uint32_t (*MergePortals)(uint64_t first, uint64_t second, uint32_t flags, const void* options);
  uint32_t (*QueryPortalStatus)(uint64_t portal, uint32_t flags, const void* options,
                                PortalStatus* status);
  // Objects are handles of boxes or portals; they are consumed on success.
  uint32_t (*Put)(uint64_t portal, const void* data, size_t num_bytes, const uint64_t* objects,
                  size_t num_objects, uint32_t flags, const void* options);
  // In: capacities; out: sizes. 8 (nothing taken) when the next parcel does not fit. Options,
  // when given, are a GetOptions record.
  uint32_t (*Get)(uint64_t portal, uint32_t flags, const void* options, void* data,
                  size_t* num_bytes, uint64_t* objects, size_t* num_objects);
  uint32_t (*Trap)(uint64_t portal, const TrapConditions* conditions, TrapEventHandler handler,
                   uint64_t context, uint32_t flags, const void* options, uint32_t* satisfied,
                   PortalStatus* status);
  uint32_t (*Box)(uint64_t node, uint64_t driver_handle, uint32_t flags, const void* options,
                  uint64_t* out_box);
  uint32_t (*BoxApplicationObject)(uint64_t object, uint64_t context,
                                   ApplicationObjectDispose dispose, uint32_t flags,
                                   const void* options, uint64_t* out_box);
  uint32_t (*Unbox)(uint64_t box, uint32_t flags, const void* options, BoxContents* contents);
  // Refuses a parcel taken by Get: `source` is the handle GetOptions gave for it; the text
  // reaches the error handler of the connection the parcel came over. 3 for a source that is
  // not a transport object (a parcel made on this node has none).
  uint32_t (*Reject)(uint64_t source, const char* text, size_t length, uint32_t flags,
                     const void* options);
  void* reserved[3];
};
static_assert(sizeof(RoutingApiTable) == 136);

// Options of Get. When `size` is at least 16 and `source` is set, `*source` receives a handle
// (one reference, closed with Close) to the transport object of the link the parcel arrived
// over, or 0 for a parcel that did not cross a link.
struct GetOptions {
  uint32_t size;
  uint32_t flags;
  uint64_t* source;
};

// 3 when `table` is null or its size field is below 136; otherwise copies 136 bytes, 0.
uint32_t GetRoutingApi(RoutingApiTable* table);

// The entry points also as plain functions.
uint32_t RoutingClose(uint64_t handle, uint32_t flags, const void* options);
uint32_t RoutingCreateNode(const DriverTable* driver, uint32_t flags, const void* options,
                           uint64_t* out_node);
uint32_t RoutingConnectNode(uint64_t node, uint64_t transport, uint32_t flags,
                            const void* options, uint64_t* initial_portals,
                            size_t num_initial_portals);
uint32_t RoutingOpenPortals(uint64_t node, uint32_t flags, const void* options, uint64_t* first,
                            uint64_t* second);
uint32_t RoutingMergePortals(uint64_t first, uint64_t second, uint32_t flags, const void* options);

// Put and Get that move the parcel's bytes in and out instead of copying them. Put takes `*data`
// only when the parcel is taken (a refused one leaves it with the caller). Get answers as the
// table's Get, with `byte_room` its capacity, and moves the bytes into `*data`.
uint32_t RoutingPutBytes(uint64_t portal, Parcel::Bytes* data, const uint64_t* objects, size_t num_objects);
uint32_t RoutingGetBytes(uint64_t portal, const void* options, size_t byte_room, Parcel::Bytes* data,
                         size_t* num_bytes, uint64_t* objects, size_t* num_objects);

// Node creation flag: the node is a broker.
inline constexpr uint32_t kCreateNodeAsBroker = 1;

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_ROUTING_API_H_
