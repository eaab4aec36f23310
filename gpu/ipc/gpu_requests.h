// The requests a client hands the GPU process over its channel, in their native forms with their
// writers and readers: a GPU memory buffer's format and usage, the GPU image requests, and the
// queued command-stream requests with their fence-token dependencies. Wire layouts and their
// validator rows: ipc/bindings/defs/media/gpu_requests.toml.
//
// Writers take a PayloadFragment (or, for an inline union, the message and the union's offset);
// their invariants (an empty format, an image mode A above 1, an array over its count limit) end
// the process. Readers bound every offset themselves, so they are safe on payloads that were
// never validated; the first refused member ends a read with false. `Read<X>Field` takes the
// pointer (or inline union) field, `Read<X>` the struct's own offset.
#ifndef BRONTILE_GPU_IPC_GPU_REQUESTS_H_
#define BRONTILE_GPU_IPC_GPU_REQUESTS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ipc/bindings/runtime/common_records.h"
#include "ipc/bindings/runtime/message.h"
#include "ipc/bindings/runtime/values.h"
#include "media/base/video_color.h"
#include "media/ipc/buffer_handle_payload.h"

namespace gpu::ipc {

using ::ipc::bindings::FenceToken;
using ::ipc::bindings::Message;
using ::ipc::bindings::PayloadFragment;
using ::ipc::bindings::PayloadReader;

// ---- GPU memory buffer usage and format -----------------------------------------------------

// How a buffer is used; native values 0 to 10. The wire numbers the same eleven values through a
// fixed one-to-one table of its own in which 7 stays 7.
enum GpuBufferUsage : int32_t {
  kUsageGpuRead = 0,
  kUsageScanout = 1,
  kUsageCameraScanout = 2,
  kUsageCameraCpuReadWrite = 3,
  kUsageScanoutCpuReadWrite = 4,
  kUsageScanoutDecoderWrite = 5,
  kUsageProtectedScanoutDecoderWrite = 6,
  kUsageGpuReadCpuReadWrite = 7,
  kUsageScanoutEncoderCpuRead = 8,
  kUsageFrontBufferScanout = 9,
  kUsageEncoderCameraCpuReadWrite = 10,
};
inline constexpr int32_t kGpuBufferUsageCount = 11;
// A native value above 10 is reported and sent as 0.
uint32_t GpuBufferUsageToWire(int32_t native);
// A wire value above 10 is reported and refused.
bool GpuBufferUsageFromWire(uint32_t wire, int32_t* native);

// A format as three small codes: part A 0 to 3, part B only 0, part C 0 to 3.
struct FormatTriple {
  uint8_t part_a = 0;
  uint8_t part_b = 0;
  uint8_t part_c = 0;
  bool operator==(const FormatTriple&) const = default;
};
// Codes outside their ranges are reported and sent as 2 (A) and 0 (B, C).
uint32_t FormatPartAToWire(uint8_t code);
uint32_t FormatPartBToWire(uint8_t code);
uint32_t FormatPartCToWire(uint8_t code);

// Empty, one 32-bit format value, or a triple.
using ImageFormat = std::variant<std::monostate, uint32_t, FormatTriple>;
inline constexpr uint32_t kImageFormatValueTag = 0;
inline constexpr uint32_t kImageFormatTripleTag = 1;

// The inline 16-byte union at `field`; an empty format ends the process.
void SerializeImageFormat(const ImageFormat& format, Message* m, uint32_t field);
void SerializeFormatTriple(const FormatTriple& triple, PayloadFragment* fragment);
// A null union (size word 0) reads as the empty format; a triple outside its codes, a missing
// triple struct or another tag is refused.
bool ReadImageFormatField(const PayloadReader& r, uint64_t field, ImageFormat* out);

// ---- GPU image requests --------------------------------------------------------------------

using SharedTextureName = std::array<uint8_t, 16>;
// {16, 0; +8 byte array {24, 16} of the 16 bytes}.
void SerializeSharedTextureName(const SharedTextureName& name, PayloadFragment* fragment);
bool ReadSharedTextureName(const PayloadReader& r, uint64_t at, SharedTextureName* out);
// A required pointer field: null is refused.
bool ReadSharedTextureNameField(const PayloadReader& r, uint64_t field, SharedTextureName* out);
// 128 random bits whose last byte has bit 0 set.
SharedTextureName MakeSharedTextureName();

// The four-valued image mode B; the wire numbers it through a table of its own.
uint32_t ImageModeBToWire(uint32_t native);
bool ImageModeBFromWire(uint32_t wire, uint32_t* native);

struct GpuImageCreate {
  SharedTextureName name{};
  ImageFormat format;
  ::ipc::bindings::Size size;
  media::VideoColorSpace color_space;
  int32_t image_word = 0;
  std::string label;
  int32_t sequence = 0;
  uint32_t image_mode_a = 0;  // 0 or 1
  uint32_t image_mode_b = 0;  // 0 to 3
  bool operator==(const GpuImageCreate&) const = default;
};

struct GpuImageCreateWithData {
  SharedTextureName name{};
  ImageFormat format;
  ::ipc::bindings::Size size;
  media::VideoColorSpace color_space;
  int32_t image_word = 0;
  std::string label;
  int32_t sequence = 0;
  int32_t data_word_a = 0;
  int32_t data_word_b = 0;
  bool data_flag = false;
  uint32_t image_mode_a = 0;
  uint32_t image_mode_b = 0;
  bool operator==(const GpuImageCreateWithData&) const = default;
};

struct GpuImageCreateWithBuffer {
  SharedTextureName name{};
  media::BufferHandleRecord buffer;
  ImageFormat format;
  ::ipc::bindings::Size size;
  media::VideoColorSpace color_space;
  int32_t image_word = 0;
  std::string label;
  int32_t sequence = 0;
  uint32_t image_mode_a = 0;
  uint32_t image_mode_b = 0;
  bool operator==(const GpuImageCreateWithBuffer&) const = default;
};

// The handle is a platform descriptor, empty when none travels.
struct GpuImageUpdate {
  SharedTextureName name{};
  uint32_t update_value = 0;
  ::ipc::bindings::PlatformFile handle;
  // Handles compare by presence: their numbers differ across processes.
  bool operator==(const GpuImageUpdate& other) const {
    return name == other.name && update_value == other.update_value &&
           handle.valid() == other.handle.valid();
  }
};

// The small request of tags 4, 7, 9, 10 and 11: a name and a value.
struct GpuImageNameValue {
  SharedTextureName name{};
  uint32_t value = 0;
  bool operator==(const GpuImageNameValue&) const = default;
};

// The native request: the alternative's index is its tag. Tag 0 is a flag; 5 a shared region;
// 8 destroys the named image.
using GpuImageRequestKind =
    std::variant<bool, GpuImageCreate, GpuImageCreateWithData, GpuImageCreateWithBuffer,
                 GpuImageNameValue, ::ipc::bindings::SharedRegion, GpuImageUpdate,
                 GpuImageNameValue, SharedTextureName, GpuImageNameValue, GpuImageNameValue,
                 GpuImageNameValue>;
enum GpuImageRequestTag : uint32_t {
  kGpuImageFlag = 0,
  kGpuImageCreate = 1,
  kGpuImageCreateWithData = 2,
  kGpuImageCreateWithBuffer = 3,
  kGpuImageFourthKind = 4,
  kGpuImageRegion = 5,
  kGpuImageUpdate = 6,
  kGpuImageSeventhKind = 7,
  kGpuImageDestroy = 8,
  kGpuImageNinthKind = 9,
  kGpuImageTenthKind = 10,
  kGpuImageEleventhKind = 11,
};

void SerializeGpuImageCreate(const GpuImageCreate& record, PayloadFragment* fragment);
void SerializeGpuImageCreateWithData(const GpuImageCreateWithData& record,
                                     PayloadFragment* fragment);
// The buffer's region and handle move into the message.
void SerializeGpuImageCreateWithBuffer(GpuImageCreateWithBuffer& record, PayloadFragment* fragment);
// The handle is duplicated into the message; the record keeps its own.
void SerializeGpuImageUpdate(const GpuImageUpdate& record, PayloadFragment* fragment);
bool ReadGpuImageCreate(const PayloadReader& r, uint64_t at, GpuImageCreate* out);
bool ReadGpuImageCreateWithData(const PayloadReader& r, uint64_t at, GpuImageCreateWithData* out);
bool ReadGpuImageCreateWithBuffer(const PayloadReader& r, uint64_t at,
                                  GpuImageCreateWithBuffer* out);
bool ReadGpuImageUpdate(const PayloadReader& r, uint64_t at, GpuImageUpdate* out);

// The union at `fragment->offset` when `inlined`, else allocated (zeroed) first. Regions move into
// the message.
void SerializeGpuImageRequestKind(GpuImageRequestKind& kind, PayloadFragment* fragment,
                                  bool inlined);
// The union at `at`: a null union or an unknown tag is refused.
bool ReadGpuImageRequestKind(const PayloadReader& r, uint64_t at, GpuImageRequestKind* out);

// ---- queued command-stream requests --------------------------------------------------------

struct WritePositionRequest {
  int32_t write_position = 0;
  int32_t request_id = 0;
  std::vector<FenceToken> tokens;
  bool operator==(const WritePositionRequest&) const = default;
};
// The third kind: two values for the stream.
struct ValuePairRequest {
  int32_t first = 0;
  int32_t second = 0;
  bool operator==(const ValuePairRequest&) const = default;
};
// Tag 0 a new write position (its record may be absent), 1 the release of a transfer buffer,
// 2 a value pair.
using CommandStreamRequestKind =
    std::variant<std::optional<WritePositionRequest>, uint32_t, ValuePairRequest>;
struct CommandStreamRequest {
  int32_t route_id = 0;
  std::optional<CommandStreamRequestKind> kind;
  bool operator==(const CommandStreamRequest&) const = default;
};

// Pointers to 32-byte fence token structs; more than 0x1ffffffe tokens end the process.
void SerializeFenceTokenArray(const std::vector<FenceToken>& tokens, PayloadFragment* fragment);
// A vector of another length is replaced by one of the count; null elements leave their token; a
// token with a value must carry its verified bit.
bool ReadFenceTokenArray(const PayloadReader& r, uint64_t at, std::vector<FenceToken>* out);
// Nothing (a null union when inlined) for no kind.
void SerializeCommandStreamRequestKind(const std::optional<CommandStreamRequestKind>& kind,
                                       PayloadFragment* fragment, bool inlined);
bool ReadCommandStreamRequestKind(const PayloadReader& r, uint64_t at,
                                  std::optional<CommandStreamRequestKind>* out);
bool ReadWritePositionRequest(const PayloadReader& r, uint64_t at,
                              std::optional<WritePositionRequest>* out);
void SerializeCommandStreamRequest(const CommandStreamRequest& request, PayloadFragment* fragment);
bool ReadCommandStreamRequest(const PayloadReader& r, uint64_t at, CommandStreamRequest* out);

// One queued request: its parameters and the fence tokens it waits for.
struct QueuedRequest {
  std::variant<CommandStreamRequest, GpuImageRequestKind> params;
  std::vector<FenceToken> dependencies;
  bool operator==(const QueuedRequest&) const = default;
};
// A queued request of a small kind without dependencies as plain data, 24 bytes: what a queue
// keeps in place of a QueuedRequest while the request waits. The small kinds: the GPU image flag,
// the image requests of a name (the destroy) and of a name and a value (tags 4, 7, 9, 10 and 11),
// and the command-stream requests without fence tokens.
struct CompactQueuedRequest {
  enum Form : uint8_t { kNotCompact = 0, kImageFlag, kImageName, kImageNameValue, kStream };
  Form form = kNotCompact;
  // The image request's tag; for a stream request its kind's index + 1 (0: no kind).
  uint8_t tag = 0;
  // The image flag; for a write position, whether its record is there.
  uint8_t flag = 0;
  uint8_t unused = 0;
  uint32_t value = 0;  // the image request's value, or the stream's route id
  // The image request's name, or the stream request's two words (a write position and its
  // request id, a transfer buffer id, a value pair).
  union {
    SharedTextureName name;
    struct {
      int32_t first;
      int32_t second;
    } words;
  };
  CompactQueuedRequest() : name{} {}
};
static_assert(sizeof(CompactQueuedRequest) == 24);

// The compact form of a request, when its kind has one and it has no dependencies.
bool MakeCompactQueuedRequest(const std::variant<CommandStreamRequest, GpuImageRequestKind>& params,
                              const std::vector<FenceToken>& dependencies,
                              CompactQueuedRequest* out);
// The request a compact form stands for.
QueuedRequest ExpandCompactQueuedRequest(const CompactQueuedRequest& compact);

// A request of a batch as it waits: a whole request, or the compact form of one (the other null).
struct QueuedRequestRef {
  QueuedRequest* full = nullptr;
  const CompactQueuedRequest* compact = nullptr;
  bool empty() const { return !full && !compact; }
};

// Absent elements (std::nullopt) are written as null pointers, which validation refuses.
using QueuedRequestList = std::vector<std::optional<QueuedRequest>>;
void SerializeQueuedRequestList(QueuedRequestList& requests, PayloadFragment* fragment);
// The same bytes from pointers to requests that stay where they are (null for an absent element):
// the list of a queue that writes its batch straight from where its requests wait. The request
// blocks, flag requests and empty token arrays are written whole, without being zero-filled first.
// Regions move into the message.
void SerializeQueuedRequests(std::span<QueuedRequest* const> requests, PayloadFragment* fragment);
// The same from whole or compact requests (an empty reference is an absent element): a compact
// request writes the bytes of the request it stands for.
void SerializeQueuedRequests(std::span<const QueuedRequestRef> requests, PayloadFragment* fragment);
// The pointer field at `field`: null reads as an empty list; a null element as std::nullopt.
bool ReadQueuedRequestListField(const PayloadReader& r, uint64_t field, QueuedRequestList* out);

}  // namespace gpu::ipc

namespace ipc::bindings {
// The generated GPU channel finds the usage's conversions by their names.
using ::gpu::ipc::GpuBufferUsageFromWire;
using ::gpu::ipc::GpuBufferUsageToWire;
// The creation result of a command stream: 0 to 3; another native value is reported and sent
// as 2, another wire value refused.
uint32_t CommandStreamResultToWire(int32_t native);
bool CommandStreamResultFromWire(uint32_t wire, int32_t* native);
}  // namespace ipc::bindings

#endif  // BRONTILE_GPU_IPC_GPU_REQUESTS_H_
