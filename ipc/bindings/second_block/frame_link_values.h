// The values of the frame link, the query link and the host request link that no other file
// holds (`nvalue` and `native?` parameters of defs/second_block/frame_links.toml):
//   TextGroupListPair     {24; +8, +16 arrays of nullable pointers to text group records}
//   FrameLinkOptionalUrl  {16; +8 URL?} into an owner of an optional URL        [owner of nothing]
//   FrameLinkScaledRecord the scaled record {40; +8 i32 array, +16 token?, +24 u32, +28 i32 count
//                         (not negative), +32 f32}                             [empty, scale 1.0]
//   OptionalScaledPair    {24; +8 two i32, +16 f32}, marked 1 when present      [disengaged]
//   HostRequestRecord     {24; +8 i32 code, +16 text} (our layout)
#ifndef BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_LINK_VALUES_H_
#define BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_LINK_VALUES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "ipc/bindings/second_block/document_load.h"
#include "ipc/bindings/second_block/shared_records.h"
#include "ipc/bindings/second_block/struct_readers.h"
#include "net/base/url.h"

namespace ipc::bindings {

// A new pair replaces the owner's; a null element reads as a null record.
bool ReadTextGroupListPair(const PayloadReader& r, uint64_t at, std::unique_ptr<TextGroupListPair>* owner);

using FrameLinkOptionalUrl = std::unique_ptr<std::optional<net::Url>>;
bool ReadFrameLinkOptionalUrl(const PayloadReader& r, uint64_t field, FrameLinkOptionalUrl* out);
void WriteFrameLinkOptionalUrl(const FrameLinkOptionalUrl& url, Message* m, uint32_t field);

using FrameLinkScaledRecord = ScaledRecord;
void SerializeScaledRecord(const ScaledRecord& record, PayloadFragment* fragment);
bool ReadFrameLinkScaledRecord(const PayloadReader& r, uint64_t field, FrameLinkScaledRecord* out);
void WriteFrameLinkScaledRecord(const FrameLinkScaledRecord& record, Message* m, uint32_t field);

struct ScaledPairRecord {
  int32_t first = 0;
  int32_t second = 0;
  float scale = 0;
  int32_t marker = 0;  // 1 when read from a present struct
  bool operator==(const ScaledPairRecord&) const = default;
};
void MakeScaledPairRecord(ScaledPairRecord* record, int32_t first, int32_t second, float scale);
// The struct at `at`: copies the 8 bytes at 8 and the f32 at 16 and sets the marker; always true.
bool ReadScaledPair(const PayloadReader& r, uint64_t at, ScaledPairRecord* out);
using OptionalScaledPair = std::optional<ScaledPairRecord>;
bool ReadOptionalScaledPair(const PayloadReader& r, uint64_t field, OptionalScaledPair* out);
void WriteOptionalScaledPair(const OptionalScaledPair& pair, Message* m, uint32_t field);

}  // namespace ipc::bindings

#endif  // BRONTILE_IPC_BINDINGS_SECOND_BLOCK_FRAME_LINK_VALUES_H_
