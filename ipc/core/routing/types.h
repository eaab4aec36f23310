// Small shared records of the routing layer: result codes, node ids and call contexts.
#ifndef BRONTILE_IPC_CORE_ROUTING_TYPES_H_
#define BRONTILE_IPC_CORE_ROUTING_TYPES_H_

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ipc::routing {

// Result codes shared with the system-call layer.
enum Result : uint32_t {
  kOk = 0,
  kInvalidArgument = 3,
  kNotFound = 5,
  kAlreadyExists = 6,
  kResourceExhausted = 8,
  kFailedPrecondition = 9,
  kOutOfRange = 11,
  kUnimplemented = 12,
  kBusy = 16,
  kShouldWait = 17,
};
// A transport activation or first send failed (the connect path reports it as is).
inline constexpr uint32_t kConnectFailed = 2;

// 128-bit node identity; ordered by first word, then second.
struct NodeId {
  uint64_t high = 0;
  uint64_t low = 0;

  bool is_zero() const { return high == 0 && low == 0; }
  friend bool operator==(const NodeId&, const NodeId&) = default;
  friend auto operator<=>(const NodeId&, const NodeId&) = default;
};

struct NodeIdHash {
  size_t operator()(const NodeId& id) const {
    return std::hash<uint64_t>()(id.high * 0x9e3779b97f4a7c15ull ^ id.low);
  }
};

enum class NodeType : uint8_t { kBroker = 0, kNormal = 1 };

// Why a router or link operation runs: 0 an API call of this node, 1 a message from a node link.
struct CallContext {
  uint32_t kind = 0;
};
inline constexpr CallContext kApiContext{0};
inline constexpr CallContext kNodeLinkContext{1};

}  // namespace ipc::routing

#endif  // BRONTILE_IPC_CORE_ROUTING_TYPES_H_
