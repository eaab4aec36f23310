/*
 * Tracks GPU-process images from the client side. A create call makes a random token, stamps a
 * request with the next release number, queues it on the channel link and records an entry with
 * count 1. Entries sit in a vector sorted by token and are found by binary search. One mutex
 * guards them, the release counter and the shared upload region; it stays held from taking a
 * release number to queueing the request, so numbers reach the link in rising order. A client
 * object on top remembers the tokens it created and hands them back for destruction when it goes
 * away.
 */
#include "gpu/client/gpu_image_registry.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/logging.h"
#include "gpu/client/client_helpers.h"
#include "gpu/client/gpu_channel_link.h"
#include "gpu/ipc/buffer_formats.h"
#include "gpu/ipc/shared_memory_gpu_buffer.h"

namespace gpu::client {

using ::ipc::bindings::FenceToken;
namespace gi = ::gpu::ipc;

// getrandom may return fewer bytes than asked, so the loop goes on from `done`: after 10 bytes the
// next call asks for the remaining 6. An interrupted call is retried; another failure ends the
// process, so callers have no error path for it.
GpuImageToken MakeRandomToken128() {
  GpuImageToken token{};
  size_t done = 0;
  while (done < token.size()) {
    const ssize_t got = ::getrandom(token.data() + done, token.size() - done, 0);
    if (got < 0 && errno == EINTR) continue;
    CHECK(got > 0) << "getrandom failed: " << errno;
    done += static_cast<size_t>(got);
  }
  // Leaves 127 random bits. The fixed one keeps a real token apart from the zero-filled token that
  // failing create calls return.
  token[15] |= 1;
  return token;
}

bool IsEmptyToken(const GpuImageToken& token) {
  return std::all_of(token.begin(), token.end(), [](uint8_t b) { return b == 0; });
}

namespace {

// One copy of `fence` with its verified flag set, or none when it holds no value.
std::vector<FenceToken> DependenciesOf(const FenceToken& fence) {
  std::vector<FenceToken> dependencies;
  if (fence.HasValue()) {
    dependencies.push_back(fence);
    dependencies.back().verified = true;
  }
  return dependencies;
}

std::string NameText(const GpuImageToken& token) {
  std::string text;
  FormatTokenText(&text, token);
  return text;
}

}  // namespace

GpuImageRegistry::GpuImageRegistry(GpuChannelLink* link, int32_t route_id,
                                   GpuImageCapabilities capabilities)
    : link_(link), route_id_(route_id), capabilities_(capabilities) {}

// Does not take lock_, so no other thread may still be using the registry.
GpuImageRegistry::~GpuImageRegistry() { DropUploadMemory(); }

// A missing token gets a blank entry with count 0 at its sorted place. The insertion shifts later
// entries and may reallocate, so pointers or references to entries from before the call must not
// be used after it.
GpuImageEntry& GpuImageRegistry::FindOrInsert(const GpuImageToken& token) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), token,
                             [](const GpuImageEntry& e, const GpuImageToken& t) { return e.token < t; });
  if (it == entries_.end() || it->token != token) {
    GpuImageEntry entry;
    entry.token = token;
    it = entries_.insert(it, std::move(entry));
  }
  return *it;
}

// Null when the token is not held. The pointer leads into entries_ and is good until the next
// insert or erase, so callers keep lock_ while they use it.
GpuImageEntry* GpuImageRegistry::Find(const GpuImageToken& token) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), token,
                             [](const GpuImageEntry& e, const GpuImageToken& t) { return e.token < t; });
  return it != entries_.end() && it->token == token ? &*it : nullptr;
}

// Expects the blank entry that FindOrInsert makes. A token that already has references ends the
// process instead of sharing its count. The first reference belongs to the creator.
void GpuImageRegistry::Register(const GpuImageToken& token, uint32_t tag) {
  GpuImageEntry& entry = FindOrInsert(token);
  CHECK(entry.count == 0) << "GPU image " << NameText(token) << " is already registered";
  entry.count = 1;
  entry.tag = tag;
}

// Callers pass last_request_id_ to SendQueuedUpTo right after this, so they must hold lock_ across
// both calls or another thread's request could replace it.
void GpuImageRegistry::Queue(gi::GpuImageRequestKind request,
                             std::vector<FenceToken> dependencies) {
  last_request_id_ = link_->QueueGpuRequest(std::move(request), std::move(dependencies));
}

int32_t GpuImageRegistry::last_request_id() {
  std::lock_guard lock(lock_);
  return last_request_id_;
}

namespace {
// The fields every create request shares.
template <typename Request>
Request MakeCreate(const GpuImageToken& token, const GpuImageDescription& d) {
  Request create;
  create.name = token;
  create.format = d.format;
  create.size = d.size;
  create.color_space = d.color_space;
  create.image_word = static_cast<int32_t>(d.tag);
  create.label = d.label;
  create.image_mode_a = d.word_a;
  create.image_mode_b = d.word_b;
  return create;
}
}  // namespace

GpuImageToken GpuImageRegistry::CreateGpuImage(const GpuImageDescription& description) {
  const GpuImageToken token = MakeRandomToken128();
  auto create = MakeCreate<gi::GpuImageCreate>(token, description);
  std::lock_guard lock(lock_);
  Register(token, description.tag);
  create.sequence = NextReleaseId();
  Queue(gi::GpuImageRequestKind(std::in_place_index<gi::kGpuImageCreate>, std::move(create)), {});
  return token;
}

// Unmaps before the region is released, then zeroes the offset so that the next copy begins a new
// region.
void GpuImageRegistry::DropUploadMemory() {
  if (upload_mapping_) ::ipc::bindings::SharedRegion::Unmap(upload_mapping_);
  upload_mapping_ = nullptr;
  upload_region_.reset();
  upload_offset_ = 0;
}

// Packs several uploads into one region. In a fresh region of 1048576 bytes, 5 bytes go to offset
// 0 and upload_offset_ moves to 8, where the next upload starts. False means that a region could
// not be created, mapped or duplicated; none is kept then, so the next call tries again.
bool GpuImageRegistry::CopyIntoUploadMemory(const uint8_t* pixels, uint32_t byte_count,
                                            uint32_t* offset, bool* done) {
  *offset = 0;
  *done = false;
  const uint64_t mapped = upload_region_.size();
  // An offset at or past the end counts as nothing left, which keeps the unsigned subtraction from
  // wrapping.
  const uint64_t left = upload_offset_ < mapped ? mapped - upload_offset_ : 0;
  // An upload is not split between regions: when the rest is too small, the region is given up for
  // a new one. An upload of 3 MiB gets a region of at least its own size.
  if (!upload_region_.valid() || upload_mapping_ == nullptr || left < byte_count) {
    DropUploadMemory();
    ::ipc::bindings::SharedRegion region =
        ::ipc::bindings::SharedRegion::Create(std::max<uint64_t>(byte_count, kUploadRegionBytes));
    uint8_t* mapping = region.valid() ? region.Map() : nullptr;
    if (mapping == nullptr) return false;
    ::ipc::bindings::SharedRegion duplicate = media::DuplicateSharedRegion(region);
    // `mapping` is not yet in upload_mapping_, where DropUploadMemory would find it, so this path
    // has to unmap it by hand.
    if (!duplicate.valid()) {
      ::ipc::bindings::SharedRegion::Unmap(mapping);
      return false;
    }
    // The region is queued ahead of the create requests that refer to it by offset alone. The
    // duplicate goes away with the request, while `region` stays here for further copies.
    Queue(gi::GpuImageRequestKind(std::in_place_index<gi::kGpuImageRegion>, std::move(duplicate)),
          {});
    link_->SendQueuedUpTo(last_request_id_);
    upload_region_ = std::move(region);
    upload_mapping_ = mapping;
    upload_offset_ = 0;
  }
  if (byte_count > 0) std::memcpy(upload_mapping_ + upload_offset_, pixels, byte_count);
  *offset = static_cast<uint32_t>(upload_offset_);
  // Rounds the length up to 4 so that the next upload starts on a 4-byte boundary: 5 becomes 8, 8
  // stays 8. The sum is 64 bits wide, so lengths near UINT32_MAX do not wrap.
  const uint64_t next = upload_offset_ + ((static_cast<uint64_t>(byte_count) + 3) & ~uint64_t{3});
  // A region with no room left is dropped at once, and `done` travels as data_flag in the create
  // request. For example, 1048573 bytes at offset 0 round up to 1048576, which fills a region of
  // that size.
  if (next < upload_region_.size()) {
    upload_offset_ = next;
  } else {
    *done = true;
    DropUploadMemory();
  }
  return true;
}

GpuImageToken GpuImageRegistry::CreateGpuImageWithData(const GpuImageDescription& description,
                                                       const uint8_t* pixels,
                                                       uint64_t byte_count) {
  const uint64_t needed = gi::FormatBufferBytes(
      {description.size.width, description.size.height}, description.format);
  // Bytes beyond `needed` are accepted, and the whole byte_count is uploaded.
  CHECK(byte_count >= needed) << "GPU image pixels: " << byte_count << " bytes for an image of "
                              << needed;
  if (byte_count > UINT32_MAX) {
    LOG(ERROR) << "GPU image upload of " << byte_count << " bytes does not fit in 32 bits";
    return {};
  }
  std::lock_guard lock(lock_);
  uint32_t offset = 0;
  bool done = false;
  // The copy comes first, so a failure has used up no token, release number or entry.
  if (!CopyIntoUploadMemory(pixels, static_cast<uint32_t>(byte_count), &offset, &done)) {
    LOG(ERROR) << "GPU image upload memory of " << byte_count << " bytes could not be made";
    return {};
  }
  const GpuImageToken token = MakeRandomToken128();
  auto create = MakeCreate<gi::GpuImageCreateWithData>(token, description);
  create.sequence = NextReleaseId();
  create.data_word_a = static_cast<int32_t>(offset);
  create.data_word_b = static_cast<int32_t>(byte_count);
  create.data_flag = done;
  Queue(gi::GpuImageRequestKind(std::in_place_index<gi::kGpuImageCreateWithData>,
                                std::move(create)),
        {});
  Register(token, description.tag);
  return token;
}

// Shared end of both buffer paths. The request takes a clone and the original later becomes the
// client-side buffer, so the clone must be made before `buffer` is moved from.
GpuImageToken GpuImageRegistry::CreateFromBuffer(const GpuImageDescription& description,
                                                 media::BufferHandleRecord buffer) {
  const GpuImageToken token = MakeRandomToken128();
  auto create = MakeCreate<gi::GpuImageCreateWithBuffer>(token, description);
  create.buffer = media::CloneBufferHandleRecord(buffer);
  std::lock_guard lock(lock_);
  create.sequence = NextReleaseId();
  Queue(gi::GpuImageRequestKind(std::in_place_index<gi::kGpuImageCreateWithBuffer>,
                                std::move(create)),
        {});
  link_->SendQueuedUpTo(last_request_id_);
  Register(token, description.tag);
  gi::PixelBufferFormat format;
  std::unique_ptr<media::GpuMemoryBuffer> mappable;
  // A format word without a matching buffer format leaves `mappable` null. The image still exists
  // then, with no client-side buffer in its entry.
  if (gi::ReadFormatCode(static_cast<int32_t>(description.format), &format)) {
    mappable = gi::CreateBufferFromHandle(std::move(buffer),
                                          {description.size.width, description.size.height},
                                          format, gi::kUsageGpuReadCpuReadWrite, {});
  }
  // Find cannot return null here: Register has just added the entry, and lock_ has been held
  // since.
  Find(token)->buffer = std::move(mappable);
  return token;
}

GpuImageToken GpuImageRegistry::CreateGpuImageWithBuffer(const GpuImageDescription& description,
                                                         int32_t usage) {
  // The synchronous call to the GPU process runs before the registry lock is taken.
  media::BufferHandleRecord buffer;
  ::ipc::bindings::Size size = description.size;
  const uint32_t format = description.format;
  // The lambda writes to the local `buffer` by reference, so it must have run before
  // CallOnIoThread returns. With a null channel `buffer` is not filled in, and the test below
  // decides.
  link_->CallOnIoThread([&](GpuChannelProxy* channel) {
    if (channel) channel->CreateGpuMemoryBuffer(size, gi::ImageFormat(format), usage, &buffer);
  });
  if (buffer.kind == media::kBufferKindEmpty) {
    LOG(ERROR) << "The GPU process refused a " << size.width << "x" << size.height
               << " buffer for a GPU image";
    return {};
  }
  return CreateFromBuffer(description, std::move(buffer));
}

GpuImageToken GpuImageRegistry::CreateGpuImageWithBuffer2(const GpuImageDescription& description,
                                                          media::BufferHandleRecord buffer) {
  return CreateFromBuffer(description, std::move(buffer));
}

void GpuImageRegistry::UpdateGpuImage(const FenceToken& after, const GpuImageToken& token,
                                      ::ipc::bindings::PlatformFile fence) {
  std::vector<FenceToken> dependencies = DependenciesOf(after);
  std::lock_guard lock(lock_);
  gi::GpuImageUpdate update;
  update.name = token;
  update.update_value = static_cast<uint32_t>(NextReleaseId());
  update.handle = std::move(fence);
  Queue(gi::GpuImageRequestKind(std::in_place_index<gi::kGpuImageUpdate>, std::move(update)),
        std::move(dependencies));
}

// Drops one reference; the last one queues the destroy request. With count 8 and a fence on each
// release, the first five fences are held. The sixth release sends those five in a marker and
// holds its own, the seventh adds one, and the eighth sends three with the destroy request.
void GpuImageRegistry::DestroyGpuImage(const FenceToken& after, const GpuImageToken& token) {
  std::vector<FenceToken> dependencies = DependenciesOf(after);
  std::lock_guard lock(lock_);
  GpuImageEntry* entry = Find(token);
  CHECK(entry != nullptr) << "destroying GPU image " << NameText(token) << " that is not held";
  CHECK(entry->count >= 1) << "destroying GPU image " << NameText(token) << " at count 0";
  entry->count -= 1;
  if (entry->count == 0) {
    // The last release skips the limit check, so a destroy request can carry six fences: five held
    // and its own.
    for (const FenceToken& d : dependencies) entry->pending_destroy_tokens.push_back(d);
    Queue(gi::GpuImageRequestKind(std::in_place_index<gi::kGpuImageDestroy>, token),
          std::move(entry->pending_destroy_tokens));
    // The erase leaves `entry` dangling, so its fences are moved out beforehand.
    entries_.erase(entries_.begin() + (entry - entries_.data()));
    return;
  }
  if (dependencies.empty()) return;
  if (entry->pending_destroy_tokens.size() >= kMaxPendingDestroyTokens) {
    // The marker only carries the held fences to the GPU process.
    Queue(gi::GpuImageRequestKind(std::in_place_index<gi::kGpuImageFlag>, false),
          std::move(entry->pending_destroy_tokens));
    entry->pending_destroy_tokens.clear();
  }
  for (const FenceToken& d : dependencies) entry->pending_destroy_tokens.push_back(d);
}

// Each added reference calls for one more DestroyGpuImage before the destroy request is queued.
bool GpuImageRegistry::AddReference(const GpuImageToken& token) {
  std::lock_guard lock(lock_);
  GpuImageEntry* entry = Find(token);
  if (entry == nullptr) return false;
  CHECK(entry->count < INT32_MAX) << "GPU image " << NameText(token) << " has too many references";
  entry->count += 1;
  return true;
}

FenceToken GpuImageRegistry::ReleaseFenceToken() {
  std::lock_guard lock(lock_);
  // The channel id fills the high half and the route id is added sign-extended: channel 3 with
  // route 5 gives 0x300000005, while route -1 gives 0x2FFFFFFFF.
  const uint64_t stream_id = (static_cast<uint64_t>(static_cast<uint32_t>(link_->channel_id()))
                              << 32) +
                             static_cast<uint64_t>(static_cast<int64_t>(route_id_));
  return ::ipc::bindings::MakeFenceToken(0, stream_id, release_counter_);
}

int32_t GpuImageRegistry::EntryCountForTesting(const GpuImageToken& token, size_t* pending) {
  std::lock_guard lock(lock_);
  GpuImageEntry* entry = Find(token);
  if (pending) *pending = entry ? entry->pending_destroy_tokens.size() : 0;
  return entry ? entry->count : -1;
}

void GpuImageRegistry::UploadStateForTesting(uint64_t* size, uint64_t* offset) {
  std::lock_guard lock(lock_);
  *size = upload_mapping_ ? upload_region_.size() : 0;
  *offset = upload_offset_;
}

// ---- client ------------------------------------------------------------------------------

GpuImageClient::~GpuImageClient() {
  const FenceToken none;
  // Works on a copy, since DestroyGpuImage takes lock_ itself, which is not recursive, and erases
  // from tokens_ while this loop runs.
  std::set<GpuImageToken> held;
  {
    std::lock_guard lock(lock_);
    held = tokens_;
  }
  for (const GpuImageToken& token : held) DestroyGpuImage(none, token);
}

void GpuImageClient::Remember(const GpuImageToken& token) {
  if (IsEmptyToken(token)) return;
  std::lock_guard lock(lock_);
  tokens_.insert(token);
}

GpuImageToken GpuImageClient::CreateGpuImage(const GpuImageDescription& description) {
  const GpuImageToken token = registry_->CreateGpuImage(description);
  Remember(token);
  return token;
}

// Null when the upload failed. The handle carries just the token: dropping it queues no destroy
// request, so the image lives on until DestroyGpuImage or the client's destructor.
base::RefPtr<GpuImageHandle> GpuImageClient::CreateGpuImageWithData(
    const GpuImageDescription& description, const uint8_t* pixels, uint64_t byte_count) {
  const GpuImageToken token = registry_->CreateGpuImageWithData(description, pixels, byte_count);
  if (IsEmptyToken(token)) return nullptr;
  Remember(token);
  return base::MakeRefCounted<GpuImageHandle>(token);
}

base::RefPtr<GpuImageHandle> GpuImageClient::CreateGpuImageWithBuffer(
    const GpuImageDescription& description, int32_t usage) {
  const GpuImageToken token = registry_->CreateGpuImageWithBuffer(description, usage);
  if (IsEmptyToken(token)) return nullptr;
  Remember(token);
  return base::MakeRefCounted<GpuImageHandle>(token);
}

void GpuImageClient::UpdateGpuImage(const FenceToken& after, const GpuImageToken& token) {
  registry_->UpdateGpuImage(after, token, {});
}

// The token leaves tokens_ before the registry is called, so of two threads destroying the same
// image the second fails the CHECK instead of releasing twice. The client's lock is dropped first
// and so is not held together with the registry's.
void GpuImageClient::DestroyGpuImage(const FenceToken& after, const GpuImageToken& token) {
  {
    std::lock_guard lock(lock_);
    auto it = tokens_.find(token);
    CHECK(it != tokens_.end()) << "GPU image client does not hold " << NameText(token);
    tokens_.erase(it);
  }
  registry_->DestroyGpuImage(after, token);
}

size_t GpuImageClient::token_count() {
  std::lock_guard lock(lock_);
  return tokens_.size();
}

}  // namespace gpu::client
