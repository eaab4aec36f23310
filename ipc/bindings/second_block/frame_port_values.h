// The hand-written values of the frame sink port and its client (`hval`, `hval?`, `harr?`
// parameters of defs/second_block/frame_sink_port_interfaces.toml), each read from and written at
// its pointer field over the frame records of frame_records.h:
//   region identifier {16, 0; +8 -> byte array {24, 16} of exactly 16 bytes}
//   handle holder     {16, 0; +8 u32 handle index}, null when the holder holds no handle
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_PORT_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_PORT_VALUES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "ipc/bindings/second_block/frame_records.h"
#include "ipc/bindings/runtime/pending_endpoints.h"
#include "ipc/bindings/second_block/interface_values.h"

namespace ipc::bindings {

using FrameSubmitId = SequencedTokenId;
using SubmittedFrame = FrameRecord;
using OptionalRegionList = std::optional<RegionList>;
using SubmittedStamp = StampValue;
using RegionIdentifier = std::array<uint8_t, 16>;
using HandleBackedEntries = std::vector<HandleBackedEntry>;

// The holder of one platform handle (or none): the handle item of the block's interfaces.
using PlatformHandleHolder = HandleItem;

bool ReadFrameSubmitId(const PayloadReader& r, uint64_t field, FrameSubmitId* out);
void WriteFrameSubmitId(FrameSubmitId& id, Message* m, uint64_t field);
bool ReadSubmittedFrame(const PayloadReader& r, uint64_t field, SubmittedFrame* out);
void WriteSubmittedFrame(SubmittedFrame& frame, Message* m, uint64_t field);
// ReadOptionalRegionList is frame_records.h's. Nothing for a disengaged list: the field stays 0.
void WriteOptionalRegionList(OptionalRegionList& list, Message* m, uint64_t field);
bool ReadSubmittedStamp(const PayloadReader& r, uint64_t field, SubmittedStamp* out);
void WriteSubmittedStamp(SubmittedStamp& stamp, Message* m, uint64_t field);
// Exactly 16 bytes, else refused.
bool ReadRegionIdentifier(const PayloadReader& r, uint64_t field, RegionIdentifier* out);
void WriteRegionIdentifier(RegionIdentifier& identifier, Message* m, uint64_t field);
// The handle moves into the message; an empty holder writes 0.
bool ReadPlatformHandleHolder(const PayloadReader& r, uint64_t field, PlatformHandleHolder* out);
void WritePlatformHandleHolder(PlatformHandleHolder& holder, Message* m, uint64_t field);
// A null array empties the list.
bool ReadHandleBackedEntries(const PayloadReader& r, uint64_t field, HandleBackedEntries* out);
void WriteHandleBackedEntries(HandleBackedEntries& entries, Message* m, uint64_t field);

// A fresh message pipe for an endpoint: one end goes into `slot` (closing what it held), the
// other comes back in `out` as a pending receiver, which the function returns. With no pipe from
// the core both stay empty.
UnboundReceiver* CreatePipeForEndpoint(IpcHandle* slot, UnboundReceiver* out);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_PORT_VALUES_H_
