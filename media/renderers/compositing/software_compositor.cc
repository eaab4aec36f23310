/*
 * Provides the compositor's side without a GPU: shared memory from anonymous files, a table of
 * imported resources, and a context that logs the calls made on it instead of drawing. Giving a
 * resource back takes two steps: removal parks it, and ReturnRemoved later runs its callback with
 * a token. Textures, handles and tokens are plain counters, so the log shows the order of
 * creation, waits, copies and writes. WritePixels also keeps a copy of the uploaded bytes.
 */
#include "media/renderers/compositing/software_compositor.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "base/logging.h"

namespace media::compositing {

// The map holds descriptors only, not addresses or sizes, so unmapping is the business of
// FreeSharedMemory.
MemfdSharedMemoryReporter::~MemfdSharedMemoryReporter() {
  for (const auto& [id, fd] : regions_) ::close(fd);
}

// On failure the descriptor is closed, null is returned and id is left unwritten. A size of 0
// fails at mmap.
uint8_t* MemfdSharedMemoryReporter::AllocateSharedMemory(size_t bytes, uint64_t* id) {
  const int fd = ::memfd_create("brontile-video-plane", MFD_CLOEXEC);
  if (fd < 0) {
    LOG(ERROR) << "memfd_create: " << base::LastSystemErrorText();
    return nullptr;
  }
  // A new memfd is empty. Extending it supplies the zeroed bytes, and touching the mapping beyond
  // the file's end would raise SIGBUS.
  if (::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    LOG(ERROR) << "ftruncate: " << base::LastSystemErrorText();
    ::close(fd);
    return nullptr;
  }
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (memory == MAP_FAILED) {
    LOG(ERROR) << "mmap: " << base::LastSystemErrorText();
    ::close(fd);
    return nullptr;
  }
  *id = next_id_++;
  // A mapping outlives its descriptor, but the descriptor stays open so that RegionFd can hand it
  // out.
  regions_[*id] = fd;
  return static_cast<uint8_t*>(memory);
}

// The size must be the one allocated. Memory is unmapped even if the id is unknown.
void MemfdSharedMemoryReporter::FreeSharedMemory(uint8_t* memory, size_t bytes, uint64_t id) {
  ::munmap(memory, bytes);
  auto it = regions_.find(id);
  if (it == regions_.end()) return;
  ::close(it->second);
  regions_.erase(it);
}

// The descriptor stays owned by the reporter, so callers must not close it.
int MemfdSharedMemoryReporter::RegionFd(uint64_t id) const {
  auto it = regions_.find(id);
  return it == regions_.end() ? -1 : it->second;
}

uint32_t SoftwareResourceProvider::ImportResource(const ExportedResource& resource,
                                                  ResourceReleaseCallback release) {
  const uint32_t id = next_id_++;
  imported_[id] = {resource, std::move(release)};
  return id;
}

void SoftwareResourceProvider::RemoveImportedResource(uint32_t id) {
  auto it = imported_.find(id);
  if (it == imported_.end()) return;
  // The callback is kept, not run, because the token it needs arrives only with ReturnRemoved.
  removed_.push_back(std::move(it->second));
  imported_.erase(it);
}

void SoftwareResourceProvider::ReturnRemoved(const GpuSyncToken& token, bool lost) {
  // The list is emptied before any callback runs. A callback that removes another resource then
  // adds to the fresh list, not the one being walked, and that entry waits for the next call.
  std::vector<Imported> removed = std::move(removed_);
  removed_.clear();
  for (Imported& entry : removed) {
    if (entry.release) entry.release(token, lost);
  }
}

const SoftwareResourceProvider::Imported* SoftwareResourceProvider::Find(uint32_t id) const {
  auto it = imported_.find(id);
  return it == imported_.end() ? nullptr : &it->second;
}

uint32_t RecordedTextureNumber(const TextureName& name) {
  uint32_t number = 0;
  std::memcpy(&number, name.data(), 4);
  return number;
}

TextureName RecordingContextProvider::CreateTexture(MediaSize size, ResourceFormat format,
                                                    const VideoColorSpace& color_space) {
  (void)color_space;
  TextureName name{};
  const uint32_t number = next_texture_++;
  std::memcpy(name.data(), &number, 4);
  // Keeps the name from being all zeroes, whatever the number in its first four bytes.
  name[15] = 1;
  ++live_textures_;
  calls_.push_back("create " + std::to_string(number) + " " + std::to_string(size.width) + "x" +
                   std::to_string(size.height) + " " + std::to_string(static_cast<int>(format)));
  return name;
}

void RecordingContextProvider::DestroyTexture(const TextureName& texture) {
  --live_textures_;
  calls_.push_back("destroy " + std::to_string(RecordedTextureNumber(texture)));
}

void RecordingContextProvider::WaitSyncToken(const GpuSyncToken& token) {
  calls_.push_back("wait " + std::to_string(token.release_count));
}

void RecordingContextProvider::GenerateSyncToken(GpuSyncToken* token) {
  *token = GpuSyncToken{};
  token->kind = 0;
  token->command_buffer_id = 1;
  // Counts rise with each token, so a logged wait can be matched to the token it names.
  token->release_count = next_release_++;
  calls_.push_back("token " + std::to_string(token->release_count));
}

void RecordingContextProvider::CopyTexture(const TextureName& source, const TextureName& destination,
                                           uint32_t target, MediaSize size) {
  (void)target;
  (void)size;
  calls_.push_back("copy " + std::to_string(RecordedTextureNumber(source)) + "->" +
                   std::to_string(RecordedTextureNumber(destination)));
}

uint32_t RecordingContextProvider::BeginTextureAccess(const TextureName& texture, uint32_t mode) {
  char text[48];
  std::snprintf(text, sizeof text, "access %u 0x%x", RecordedTextureNumber(texture), mode);
  calls_.push_back(text);
  // Each access gets a new handle, even for the same texture. Later log lines show only handles,
  // so this order ties them to textures.
  return next_handle_++;
}

void RecordingContextProvider::CopySubTexture(uint32_t source_handle, uint32_t destination_handle,
                                              uint32_t target, MediaSize size) {
  (void)target;
  (void)size;
  calls_.push_back("copy-sub " + std::to_string(source_handle) + "->" +
                   std::to_string(destination_handle));
}

void RecordingContextProvider::EndTextureAccess(uint32_t handle) {
  calls_.push_back("end " + std::to_string(handle));
}

void RecordingContextProvider::DeleteTextureHandle(uint32_t handle) {
  calls_.push_back("delete " + std::to_string(handle));
}

void RecordingContextProvider::WritePixels(const TextureName& texture, ResourceFormat format,
                                           MediaSize size, const uint8_t* data, uint32_t stride,
                                           uint32_t row_length, uint32_t alignment) {
  calls_.push_back("write " + std::to_string(RecordedTextureNumber(texture)));
  Write write{texture, format, size, stride, row_length, alignment, {}};
  if (size.height > 0 && data != nullptr) {
    const size_t row = size_t((ResourceFormatBitsPerPixel(format) * size.width + 7) / 8);
    // The last row counts only its pixels, as the caller's buffer may end there. Three rows of 101
    // one-byte pixels at stride 104 take 2 * 104 + 101 = 309 bytes.
    write.bytes.assign(data, data + size_t(stride) * (size.height - 1) + row);
  }
  writes_.push_back(std::move(write));
}

}  // namespace media::compositing
