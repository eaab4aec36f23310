/*
 * Converts small value records between wire structs and native forms, and manages shared memory
 * regions as owned handles. Each FromPayload function writes its output only when it accepts the
 * wire value, and its ToPayload partner copies the fields back. Regions are made, mapped,
 * duplicated or copied through the IPC core, moved into a message by SerializeSharedRegion and
 * taken out by ReadSharedRegion. String maps travel as two parallel arrays paired by index.
 */
#include "ipc/bindings/runtime/common_records.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "base/command_line.h"
#include "base/logging.h"
#include "ipc/bindings/records.h"
#include "ipc/bindings/validation/initializers.h"
#include "ipc/bindings/validation/validation_context.h"
#include "ipc/core/core.h"

namespace ipc::bindings {

namespace {

// Callers add or subtract in 64 bits first, so the intermediate result cannot overflow: 2147483647
// + 1 arrives as 2147483648 and leaves as 2147483647.
int32_t Saturated(int64_t value) {
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}
int32_t SaturatedAdd(int32_t a, int32_t b) { return Saturated(int64_t{a} + b); }
int32_t SaturatedSubtract(int32_t a, int32_t b) { return Saturated(int64_t{a} - b); }

// Rotation codes in code order.
constexpr int32_t kRotations[] = {0, 90, 180, 270};

}  // namespace

FenceToken MakeFenceToken(int8_t name_space, uint64_t command_stream_id, uint64_t release_count) {
  FenceToken token;
  token.name_space = name_space;
  token.command_stream_id = command_stream_id;
  token.release_count = release_count;
  return token;
}

bool Token128FromPayload(const TokenPayload& wire, Token128* out) {
  *out = Token128{wire.high, wire.low};
  return true;
}
TokenPayload Token128ToPayload(const Token128& value) {
  TokenPayload wire;
  wire.high = value.high;
  wire.low = value.low;
  return wire;
}

// Both 0xFF and 0x1FF become namespace -1, a token without a value. Such a token is accepted
// whatever its verified bit says and comes out unverified, with its stream id and release count
// kept.
bool FenceTokenFromPayload(const FenceTokenPayload& wire, FenceToken* out) {
  // The namespace is the low byte of the wire word.
  const auto name_space = static_cast<int8_t>(static_cast<uint32_t>(wire.name_space) & 0xFF);
  FenceToken token = MakeFenceToken(name_space, wire.command_stream_id, wire.release_count);
  if (token.HasValue()) {
    // A token with a value must have been verified by its sender.
    if (!wire.verified) return false;
    token.verified = true;
  }
  *out = token;
  return true;
}
// The namespace widens with its sign, so -1 still reads back as -1 from its low byte. A token with
// a value has to be marked verified before it gets here, as MakeFenceToken leaves it unverified
// and FenceTokenFromPayload refuses that.
FenceTokenPayload FenceTokenToPayload(const FenceToken& value) {
  FenceTokenPayload wire;
  wire.verified = value.verified;
  wire.name_space = value.name_space;
  wire.command_stream_id = value.command_stream_id;
  wire.release_count = value.release_count;
  return wire;
}

bool SizeFromPayload(const SizePayload& wire, Size* out) {
  if (wire.width < 0 || wire.height < 0) return false;
  *out = Size{wire.width, wire.height};
  return true;
}
SizePayload SizeToPayload(const Size& value) {
  SizePayload wire;
  wire.width = value.width;
  wire.height = value.height;
  return wire;
}

bool RectFromPayload(const RectPayload& wire, Rect* out) {
  // With negative extents refused first, the far edges can only saturate upwards: x = 2147483600
  // and width = 100 give right = 2147483647 and a stored width of 47.
  if (wire.width < 0 || wire.height < 0) return false;
  // The far edges saturate at the limits of i32; the extent is what is left up to them.
  const int32_t right = SaturatedAdd(wire.x, wire.width);
  const int32_t bottom = SaturatedAdd(wire.y, wire.height);
  const int32_t width = SaturatedSubtract(right, wire.x);
  const int32_t height = SaturatedSubtract(bottom, wire.y);
  *out = Rect{wire.x, wire.y, width > 0 ? width : 0, height > 0 ? height : 0};
  return true;
}
RectPayload RectToPayload(const Rect& value) {
  RectPayload wire;
  wire.x = value.x;
  wire.y = value.y;
  wire.width = value.width;
  wire.height = value.height;
  return wire;
}

bool TimeDeltaFromPayload(const TimeDeltaPayload& wire, TimeDelta* out) {
  *out = wire.microseconds;
  return true;
}
TimeDeltaPayload TimeDeltaToPayload(const TimeDelta& value) {
  TimeDeltaPayload wire;
  wire.microseconds = value;
  return wire;
}

bool PictureTransformFromPayload(const PictureTransformPayload& wire, PictureTransform* out) {
  if (wire.rotation >= std::size(kRotations)) return false;
  *out = PictureTransform{kRotations[wire.rotation], wire.mirrored};
  return true;
}
PictureTransformPayload PictureTransformToPayload(const PictureTransform& value) {
  PictureTransformPayload wire;
  // The code is the index of the matching table entry, so 270 is written as 3. A value outside the
  // four, such as 45 or -90, fails the CHECK instead of being rounded.
  uint32_t code = 0;
  while (code < std::size(kRotations) && kRotations[code] != value.rotation) ++code;
  CHECK(code < std::size(kRotations)) << "rotation of " << value.rotation << " degrees";
  wire.rotation = code;
  wire.mirrored = value.mirrored;
  return wire;
}

// ---- shared regions ----

SharedRegion SharedRegion::Create(uint64_t size) {
  IpcHandle buffer = 0;
  if (size == 0 || core::CreateSharedBuffer(size, nullptr, &buffer) != core::kOk) return {};
  return SharedRegion(buffer, size);
}

void SharedRegion::reset() {
  if (buffer_ != 0) core::Close(buffer_);
  buffer_ = 0;
  size_ = 0;
}

// The address is not remembered, so the caller has to unmap each result itself; reset and the
// destructor only close the handle.
uint8_t* SharedRegion::Map() const {
  void* address = nullptr;
  if (buffer_ == 0 || core::MapBuffer(buffer_, 0, size_, nullptr, &address) != core::kOk) {
    return nullptr;
  }
  return static_cast<uint8_t*>(address);
}

void SharedRegion::Unmap(uint8_t* address) {
  if (address != nullptr) core::UnmapBuffer(address);
}

core::SharedMemoryRegion* SharedRegionCore(const SharedRegion& region) {
  if (!region.valid()) return nullptr;
  core::DriverObject* object = core::UnboxDriverObject(region.handle());
  // The kind is checked before the cast because only a shared buffer has the region returned
  // below. That result points into the object and is no copy.
  if (object == nullptr || object->kind() != core::DriverObject::kSharedBuffer) return nullptr;
  return &static_cast<core::SharedBuffer*>(object)->region();
}

core::Ref<core::SharedBufferMapping> MapSharedRegionReadOnly(const SharedRegion& region) {
  core::SharedMemoryRegion* core = SharedRegionCore(region);
  if (core == nullptr) return nullptr;
  // The mode has to change before Map, which is handed this same region.
  core->mode = 0;  // maps PROT_READ
  return core::SharedBufferMapping::Map(*core, 0, region.size());
}

SharedRegion DuplicateSharedRegion(const SharedRegion& region) {
  const core::SharedMemoryRegion* core = SharedRegionCore(region);
  if (core == nullptr) return {};
  core::SharedMemoryRegion copy = core->Duplicate();
  if (!copy.is_valid()) return {};
  using Object = core::Ref<core::DriverObject>;
  const IpcHandle duplicate =
      core::BoxDriverObject(Object::Adopt(new core::SharedBuffer(std::move(copy))));
  if (duplicate == 0) return {};
  return SharedRegion(duplicate, region.size());
}

SharedRegion CopySharedRegion(const SharedRegion& region) {
  if (!region.valid()) return {};
  SharedRegion copy = SharedRegion::Create(region.size());
  uint8_t* from = region.Map();
  uint8_t* to = copy.Map();
  // If Create failed, the copy is empty and its Map gives null, so this one test covers a failed
  // creation and either failed mapping. Both Unmap calls below run on every path, since Unmap
  // skips null.
  if (from != nullptr && to != nullptr) {
    std::memcpy(to, from, region.size());
  } else {
    copy.reset();
  }
  SharedRegion::Unmap(from);
  SharedRegion::Unmap(to);
  return copy;
}

namespace {
// -1: read the switch; 0 or 1: a test's answer.
std::atomic<int> g_share_override{-1};
}  // namespace

bool ShareRefCountedBuffers() {
  // An override wins and leaves the cached switch alone. Without one, the first call fixes the
  // answer for the process, so the command line has to be set up before then; if it is not, false
  // is kept.
  const int forced = g_share_override.load(std::memory_order_relaxed);
  if (forced >= 0) return forced == 1;
  static const bool share =
      base::CommandLine::InitializedForCurrentProcess() &&
      base::CommandLine::ForCurrentProcess()->HasSwitch("share-media-buffers");
  return share;
}

void SetShareRefCountedBuffersForTesting(std::optional<bool> share) {
  g_share_override.store(share ? (*share ? 1 : 0) : -1, std::memory_order_relaxed);
}

SharedRegion ShareOrCopySharedRegion(const SharedRegion& region) {
  return ShareRefCountedBuffers() ? DuplicateSharedRegion(region) : CopySharedRegion(region);
}

void SerializeSharedRegion(SharedRegion& region, PayloadFragment* fragment) {
  if (!region.valid()) return;
  Message* m = fragment->message;
  // The size is taken before release, which zeroes it; after the next line the caller's region is
  // empty.
  const uint64_t size = region.size();
  const uint32_t index = m->AppendHandle(region.release());
  const uint32_t s = m->Allocate(24);
  InitStructHeader<24>(m->data() + s);
  std::memcpy(m->data() + s + 8, &index, 4);
  std::memcpy(m->data() + s + 16, &size, 8);
  fragment->offset = s;
}

bool ReadSharedRegion(const PayloadReader& r, uint64_t field, bool required, SharedRegion* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t)) return false;
  out->reset();
  if (t == 0) return !required;
  IpcHandle buffer = 0;
  if (!r.Struct(t, 24) || !r.Handle(t + 8, &buffer)) return false;
  // From here the local region owns the handle, so refusing a zero size also closes it. The output
  // was emptied earlier and stays empty on that failure.
  SharedRegion region(buffer, r.Get<uint64_t>(t + 16));
  if (!region.valid() || region.size() == 0) return false;
  *out = std::move(region);
  return true;
}

// ---- maps ----

void SerializeStringMap(const std::map<std::string, std::string>& map, PayloadFragment* fragment) {
  Message* m = fragment->message;
  std::vector<std::string> keys, values;
  keys.reserve(map.size());
  values.reserve(map.size());
  // One pass fills both arrays in the same order, so key i belongs to value i, and ReadStringMap
  // rebuilds the pairs by that index.
  for (const auto& [key, value] : map) {
    keys.push_back(key);
    values.push_back(value);
  }
  const uint32_t s = m->Allocate(24);
  InitStructHeader<24>(m->data() + s);
  fragment->offset = s;
  PayloadFragment k{m};
  SerializeStringArray(keys, &k);
  LinkPointer(m, s + 8, k);
  PayloadFragment v{m};
  SerializeStringArray(values, &v);
  LinkPointer(m, s + 16, v);
}

bool ReadStringMap(const PayloadReader& r, uint64_t field,
                   std::map<std::string, std::string>* out) {
  uint64_t t = 0;
  if (!r.Target(field, &t) || t == 0 || !r.Struct(t, 24)) return false;
  std::vector<std::string> keys, values;
  if (!DeserializeStringArrayOrClear(r, t + 8, &keys) ||
      !DeserializeStringArrayOrClear(r, t + 16, &values) || keys.size() != values.size()) {
    return false;
  }
  // Clearing waits until both arrays are read, so a failed read leaves the old map. With equal
  // keys emplace keeps the first: keys a, a with values 1, 2 give a = 1.
  out->clear();
  for (size_t i = 0; i < keys.size(); ++i) out->emplace(std::move(keys[i]), std::move(values[i]));
  return true;
}

}  // namespace ipc::bindings
