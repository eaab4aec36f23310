/*
 * Exposes nodes, portals, transports and boxes to callers as 64-bit handles, through a table of
 * functions that GetRoutingApi copies out. An entry point checks its arguments, turns the handle
 * into an object of the expected kind, lets that object do the work and returns a status code. A
 * handle given to the caller carries one reference, which RoutingClose gives back. The table's Put
 * and Get copy between raw buffers and byte vectors around RoutingPutBytes and RoutingGetBytes.
 */
#include "ipc/core/routing/routing_api.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/logging.h"
#include "ipc/core/routing/connector.h"
#include "ipc/core/routing/node.h"
#include "ipc/core/routing/node_link.h"

namespace ipc::routing {

namespace {

// Returns a borrowed pointer and takes no reference. The kind test is what makes the callers'
// static_cast valid. A nonzero handle must name a live object, because kind() is read from it.
ApiObject* AsKind(uint64_t handle, ApiObject::Kind kind) {
  if (handle == 0) return nullptr;
  ApiObject* object = ApiObject::FromHandle(handle);
  return object->kind() == kind ? object : nullptr;
}

uint32_t QueryPortalStatus(uint64_t portal, uint32_t, const void*, PortalStatus* status) {
  auto* router = static_cast<Router*>(AsKind(portal, ApiObject::kPortal));
  if (!router || !status) return kInvalidArgument;
  router->QueryStatus(status);
  return kOk;
}

uint32_t Put(uint64_t portal, const void* data, size_t num_bytes, const uint64_t* objects,
             size_t num_objects, uint32_t, const void*) {
  if (!AsKind(portal, ApiObject::kPortal) || (num_bytes && !data) || (num_objects && !objects)) {
    return kInvalidArgument;
  }
  // Nothing copied, nothing taken: a parcel a peer would refuse never goes.
  if (num_bytes > kMaxParcelDataBytes || num_objects > kMaxParcelObjects) return kOutOfRange;
  const auto* bytes = static_cast<const uint8_t*>(data);
  Parcel::Bytes copy(bytes, bytes + num_bytes);
  return RoutingPutBytes(portal, &copy, objects, num_objects);
}

uint32_t Get(uint64_t portal, uint32_t, const void* options, void* data, size_t* num_bytes,
             uint64_t* objects, size_t* num_objects) {
  // `num_bytes` brings the buffer's room in and is also passed on for the result, so the room is
  // read first. A null pointer counts as no room.
  const size_t byte_room = num_bytes ? *num_bytes : 0;
  Parcel::Bytes bytes;
  const uint32_t result = RoutingGetBytes(portal, options, byte_room, &bytes, num_bytes, objects, num_objects);
  // An empty parcel skips the copy, so `data` may be null then; memcpy does not allow a null
  // pointer even for zero bytes.
  if (result == kOk && !bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return result;
}

// `source` is a transport handle, such as the one RoutingGetBytes stores through
// GetOptions::source, so a receiver can report the link a parcel came over.
uint32_t Reject(uint64_t source, const char* text, size_t length, uint32_t, const void*) {
  auto* transport = static_cast<TransportObject*>(AsKind(source, ApiObject::kTransport));
  if (!transport || (length && !text)) return kInvalidArgument;
  transport->ReportBadActivity(std::string(text, length));
  return kOk;
}

uint32_t Trap(uint64_t portal, const TrapConditions* conditions, TrapEventHandler handler,
              uint64_t context, uint32_t, const void*, uint32_t* satisfied,
              PortalStatus* status) {
  auto* router = static_cast<Router*>(AsKind(portal, ApiObject::kPortal));
  if (!router || !conditions || !handler || conditions->size < sizeof(TrapConditions)) {
    return kInvalidArgument;
  }
  return router->InstallTrap(*conditions, handler, context, satisfied, status);
}

uint32_t Box(uint64_t node, uint64_t driver_handle, uint32_t, const void*, uint64_t* out_box) {
  auto* n = static_cast<Node*>(AsKind(node, ApiObject::kNode));
  if (!n || !driver_handle || !out_box) return kInvalidArgument;
  *out_box = ObjectBox::Create(DriverHandle(n->driver(), driver_handle)).release()->handle();
  return kOk;
}

// The object, context and dispose values go to the box as given; unlike Box, a zero object is not
// refused here.
uint32_t BoxApplicationObject(uint64_t object, uint64_t context, ApplicationObjectDispose dispose,
                              uint32_t, const void*, uint64_t* out_box) {
  if (!out_box) return kInvalidArgument;
  *out_box = ObjectBox::CreateApplicationObject(object, context, dispose).release()->handle();
  return kOk;
}

uint32_t Unbox(uint64_t box, uint32_t, const void*, BoxContents* contents) {
  auto* b = static_cast<ObjectBox*>(AsKind(box, ApiObject::kBox));
  if (!b || !contents) return kInvalidArgument;
  return b->Unbox(contents);
}

// Filled by position, so the entries must keep the field order of RoutingApiTable.
const RoutingApiTable kApi = {
    sizeof(RoutingApiTable), RoutingClose, RoutingCreateNode, RoutingConnectNode,
    RoutingOpenPortals,      RoutingMergePortals, QueryPortalStatus, Put, Get, Trap, Box,
    BoxApplicationObject,    Unbox, Reject, {nullptr, nullptr, nullptr},
};

}  // namespace

// The caller sets `size` before the call. A larger table is accepted, but only
// sizeof(RoutingApiTable) bytes are written, and `size` is overwritten with that value.
uint32_t GetRoutingApi(RoutingApiTable* table) {
  if (!table || table->size < sizeof(RoutingApiTable)) return kInvalidArgument;
  std::memcpy(table, &kApi, sizeof(RoutingApiTable));
  return kOk;
}

uint32_t RoutingPutBytes(uint64_t portal, Parcel::Bytes* data, const uint64_t* objects, size_t num_objects) {
  auto* router = static_cast<Router*>(AsKind(portal, ApiObject::kPortal));
  if (!router || !data || (num_objects && !objects)) return kInvalidArgument;
  // Nothing taken: a parcel a peer would refuse never goes.
  if (data->size() > kMaxParcelDataBytes || num_objects > kMaxParcelObjects) return kOutOfRange;
  // These references are held beside the caller's own, so returning early on a zero handle, even
  // after several good ones, leaves the caller's handles as they were.
  std::vector<Ref<ApiObject>> refs;
  for (size_t i = 0; i < num_objects; ++i) {
    if (objects[i] == 0) return kInvalidArgument;
    refs.emplace_back(ApiObject::FromHandle(objects[i]));
  }
  const uint32_t result = router->Put(std::move(*data), refs);
  // Only these three results mean that nothing was taken. With any other, failures included, the
  // caller's handles are released below, so a new refusal code from Router::Put has to be added
  // here.
  if (result == kInvalidArgument || result == kUnimplemented || result == kOutOfRange) {
    return result;  // the caller keeps every object, and the bytes
  }
  // The parcel owns the objects now (or destroyed them): the caller's handles are consumed.
  for (size_t i = 0; i < num_objects; ++i) ApiObject::FromHandle(objects[i])->Release();
  return result;
}

uint32_t RoutingGetBytes(uint64_t portal, const void* options, size_t byte_room, Parcel::Bytes* data,
                         size_t* num_bytes, uint64_t* objects, size_t* num_objects) {
  auto* router = static_cast<Router*>(AsKind(portal, ApiObject::kPortal));
  const auto* get_options = static_cast<const GetOptions*>(options);
  if (!router || !data || (get_options && get_options->size < sizeof(GetOptions))) {
    return kInvalidArgument;
  }
  // Read before the call, since Router::Get receives the same pointer. Without a count the room is
  // 0.
  const size_t object_room = num_objects ? *num_objects : 0;
  Parcel parcel;
  const uint32_t result = router->Get(&parcel, byte_room, object_room, num_bytes, num_objects);
  if (result != kOk) return result;
  *data = std::move(parcel.data);
  // Each handle written carries its own reference, which the caller must close. A missing object
  // becomes 0, so the others keep their positions. The loop relies on Router::Get to stay within
  // `object_room`.
  for (size_t i = 0; i < parcel.objects.size(); ++i) {
    objects[i] = parcel.objects[i] ? parcel.objects[i].release()->handle() : 0;
  }
  // The caller gets a new reference to the transport, or 0 when the parcel has no source link or
  // that link has no transport.
  if (get_options && get_options->source) {
    TransportObject* transport =
        parcel.source_link ? parcel.source_link->transport() : nullptr;
    *get_options->source = transport ? Ref<TransportObject>(transport).release()->handle() : 0;
  }
  return kOk;
}

uint32_t RoutingClose(uint64_t handle, uint32_t, const void*) {
  if (handle == 0) return kInvalidArgument;
  ApiObject* object = ApiObject::FromHandle(handle);
  // Nodes and portals are closed explicitly because other references may keep the object alive
  // after this one goes. Close comes first, as Release may destroy the object. Other kinds just
  // lose the reference.
  switch (object->kind()) {
    case ApiObject::kNode:
      static_cast<Node*>(object)->Close();
      break;
    case ApiObject::kPortal:
      static_cast<Router*>(object)->Close();
      break;
    default:
      break;
  }
  object->Release();
  return kOk;
}

uint32_t RoutingCreateNode(const DriverTable* driver, uint32_t flags, const void* options,
                           uint64_t* out_node) {
  if (!driver || driver->size < sizeof(DriverTable) || !out_node) return kInvalidArgument;
  const NodeType type = (flags & kCreateNodeAsBroker) ? NodeType::kBroker : NodeType::kNormal;
  *out_node =
      Node::Create(type, driver, static_cast<const NodeOptions*>(options)).release()->handle();
  return kOk;
}

uint32_t RoutingConnectNode(uint64_t node, uint64_t transport, uint32_t flags,
                            const void* options, uint64_t* initial_portals,
                            size_t num_initial_portals) {
  auto* n = static_cast<Node*>(AsKind(node, ApiObject::kNode));
  if (!n || !transport || (num_initial_portals && !initial_portals)) return kInvalidArgument;
  CHECK_LT(num_initial_portals, size_t{1} << 61);
  // Twelve portals pass and thirteen are refused, before any router or transport object is created
  // and with `initial_portals` untouched.
  if (num_initial_portals > 12) return kOutOfRange;
  std::vector<Ref<Router>> portals;
  for (size_t i = 0; i < num_initial_portals; ++i) portals.push_back(Router::Create());
  Ref<TransportObject> object = TransportObject::Create(DriverHandle(n->driver(), transport));
  const uint32_t result =
      ConnectAttempt::Create(Ref<Node>(n), object, flags, portals, nullptr);
  // A failed attempt hands out no portals: the outputs are zeroed, and the local references go
  // with the vector.
  if (result != kOk) {
    object->ReleaseHandle();  // the caller still owns the transport
    for (size_t i = 0; i < num_initial_portals; ++i) initial_portals[i] = 0;
    return result;
  }
  for (size_t i = 0; i < num_initial_portals; ++i) {
    initial_portals[i] = portals[i].release()->handle();
  }
  return kOk;
}

// The node handle is only checked for its kind; the pair is created without it. Both portals must
// be closed separately.
uint32_t RoutingOpenPortals(uint64_t node, uint32_t, const void*, uint64_t* first,
                            uint64_t* second) {
  if (!AsKind(node, ApiObject::kNode) || !first || !second) return kInvalidArgument;
  auto [a, b] = Router::CreatePair();
  *first = a.release()->handle();
  *second = b.release()->handle();
  return kOk;
}

uint32_t RoutingMergePortals(uint64_t first, uint64_t second, uint32_t, const void*) {
  auto* a = static_cast<Router*>(AsKind(first, ApiObject::kPortal));
  auto* b = static_cast<Router*>(AsKind(second, ApiObject::kPortal));
  if (!a || !b) return kInvalidArgument;
  const uint32_t result = Router::MergeRoutes(a, b);
  if (result != kOk) return result;
  // A successful merge consumes both handles; on failure the caller keeps them.
  a->Release();
  b->Release();
  return kOk;
}

}  // namespace ipc::routing
