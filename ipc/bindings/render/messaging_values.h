// Member kinds of the script-message records that the generator leaves to hand-written code: the
// byte buffer union (inline bytes, or a shared region for large values), arrays of interface
// endpoints and of port-endpoint structs, and arrays of 64-bit items. Readers check every bound
// themselves and own what they take out of the message, so a read that fails later closes it.
#ifndef BRONTILE_IPC_BINDINGS_RENDER_MESSAGING_VALUES_H_
#define BRONTILE_IPC_BINDINGS_RENDER_MESSAGING_VALUES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/records_support.h"
#include "ipc/bindings/runtime/values.h"

namespace ipc::bindings {

// Encoded bytes of this size and more travel in a shared region.
inline constexpr uint64_t kWireByteBufferRegionThreshold = 64 * 1024;

// Tag 0: the bytes inline, {+8 pointer to a byte array}. Tag 1: a shared region, {+8 pointer to
// {24, 0; +8 handle, +16 u64 size}}.
struct WireByteBuffer {
  enum Tag : uint32_t { kInline = 0, kRegion = 1 };
  WireByteBuffer() = default;
  WireByteBuffer(WireByteBuffer&&) noexcept = default;
  WireByteBuffer& operator=(WireByteBuffer&&) noexcept = default;
  WireByteBuffer(const WireByteBuffer&) = delete;
  WireByteBuffer& operator=(const WireByteBuffer&) = delete;

  uint32_t tag = kInline;
  std::vector<uint8_t> bytes;   // kInline
  InterfaceEndpoint region;     // kRegion: the region's handle, owned
  uint64_t region_size = 0;

  uint64_t size() const { return tag == kInline ? bytes.size() : region_size; }
  // The size() bytes, in place or mapped from the region (`*mapping` is then what Unview takes;
  // null otherwise); false when the region cannot be mapped for its size.
  bool View(const uint8_t** data, void** mapping) const;
  static void Unview(void* mapping);
  bool operator==(const WireByteBuffer& other) const;
};
// A copy of the viewed bytes: inline below the threshold, in a new shared region from it (inline
// when no region can be made).
WireByteBuffer MakeWireByteBuffer(const uint8_t* data, uint64_t length);
void SerializeWireByteBuffer(WireByteBuffer& buffer, Message* m, uint32_t at);
// A null union (size word 0) resets `out`; an unknown tag fails.
bool ReadWireByteBuffer(const PayloadReader& r, uint64_t at, std::unique_ptr<WireByteBuffer>* out);

// An array of {u32 handle index, u32 version}; null reads as empty.
using EndpointList = std::vector<InterfaceEndpoint>;
void SerializeEndpointList(EndpointList& list, PayloadFragment* fragment);
bool ReadEndpointList(const PayloadReader& r, uint64_t field, EndpointList* out);

// One port-endpoint struct {40, 0; +8 handle, +16 id high, +24 id low, +32 sequence number}.
struct PortEndpointWire {
  InterfaceEndpoint pipe;  // the pipe end, owned
  uint64_t id_high = 0;
  uint64_t id_low = 0;
  uint64_t sequence_number = 0;
  bool operator==(const PortEndpointWire&) const = default;
};
// An array of pointers to port-endpoint structs; a null element is an empty endpoint. A null
// array reads as std::nullopt.
using PortEndpointArray = std::optional<std::vector<std::optional<PortEndpointWire>>>;
void SerializePortEndpointArray(PortEndpointArray& array, PayloadFragment* fragment);
bool ReadPortEndpointArray(const PayloadReader& r, uint64_t field, PortEndpointArray* out);

// An array of inline 64-bit items; null reads as std::nullopt.
using ItemArray = std::optional<std::vector<uint64_t>>;
void SerializeItemArray(const ItemArray& array, PayloadFragment* fragment);
bool ReadItemArray(const PayloadReader& r, uint64_t field, ItemArray* out);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_RENDER_MESSAGING_VALUES_H_
