/*
 * Loads the FFmpeg libraries, starts the media platform once per process, and offers helpers for
 * graphics devices and codec subtypes. The free functions for loading and starting share one
 * process-wide instance, in which starting implies preloading. Both steps run at most once and
 * their outcome is kept, so a failure is final for the process. The first start also opens a named
 * semaphore that is held until exit.
 */
#include "media/platform/media_platform.h"

#include <fcntl.h>
#include <semaphore.h>

#include <cerrno>
#include <cstring>

#include "base/logging.h"
#include "base/native_library.h"

namespace media {

namespace {

// Held while the platform runs, so that other programs of the machine can tell it is in use.
constexpr char kMediaPlatformSemaphore[] = "/BrontileMedia";

}  // namespace

const std::vector<std::string>& MediaPlatformLibraryPaths() {
  static const std::vector<std::string>* const paths =
      new std::vector<std::string>{BRONTILE_MEDIA_PLATFORM_CODEC_LIBRARY, BRONTILE_MEDIA_PLATFORM_FORMAT_LIBRARY};
  return *paths;
}

MediaPlatformInstance::MediaPlatformInstance(std::vector<std::string> libraries, StartFunction start,
                                         std::function<void()> shutdown)
    : libraries_(std::move(libraries)), start_(std::move(start)), shutdown_(std::move(shutdown)) {}

MediaPlatformInstance::~MediaPlatformInstance() {
  // Shutdown is paired with a successful start; after a failed one it is not called.
  if (started_ && shutdown_) shutdown_();
}

bool MediaPlatformInstance::PreloadLibraries() {
  // Concurrent callers wait here for the first one and then read the same result. The first
  // library that fails ends the loop, so preloaded_ stays false, though libraries loaded before it
  // remain listed in loaded_.
  std::call_once(preload_once_, [this] {
    for (const std::string& library : libraries_) {
      std::string reason;
      // A bare file name would leave the choice of file to the dynamic loader's search path.
      if (library.empty() || library[0] != '/') {
        reason = "not an absolute path";
      } else {
        base::NativeLibraryLoadError error;
        if (base::LoadNativeLibrary(library, &error)) {
          loaded_.push_back(library);
          continue;
        }
        reason = error.message.empty() ? std::strerror(error.code) : error.message;
      }
      LOG(ERROR) << kMediaPlatformUnavailable << ". Cannot load the " << "platform library " << library
                 << ": " << reason;
      return;
    }
    preloaded_ = true;
  });
  return preloaded_;
}

bool MediaPlatformInstance::Start() {
  if (!PreloadLibraries()) return false;
  std::call_once(start_once_, [this] {
    ++start_count_;
    // A missing start function counts as a failure, whereas a missing shutdown function is simply
    // skipped. Only 0 means started; a positive answer is a failure too.
    const int32_t result = start_ ? start_() : kMediaPlatformStartFailed;
    started_ = result == 0;
    if (!started_) LOG(ERROR) << kMediaPlatformUnavailable << ". Start-up answered " << result;
  });
  return started_;
}

namespace {

// Held while the process runs (from the first start on) and closed at exit, whether or not the
// platform started; removed by the process that made it.
struct PlatformSemaphore {
  sem_t* semaphore = nullptr;
  bool created = false;
  void Open() {
    // Opening the semaphore is a side step, so errno is put back for the caller whatever happens.
    const int saved_errno = errno;
    // O_EXCL makes this succeed only for the process that creates the name, which is how `created`
    // is known. If the name exists already, the second call opens it without creating.
    semaphore = sem_open(kMediaPlatformSemaphore, O_CREAT | O_EXCL, 0600, 1);
    created = semaphore != SEM_FAILED;
    if (semaphore == SEM_FAILED) semaphore = sem_open(kMediaPlatformSemaphore, 0);
    // SEM_FAILED need not be a null pointer; turning it into one leaves the destructor a single
    // test.
    if (semaphore == SEM_FAILED) semaphore = nullptr;
    errno = saved_errno;
  }
  ~PlatformSemaphore() {
    if (!semaphore) return;
    sem_close(semaphore);
    // Unlinking removes only the name; processes that have the semaphore open can go on using it.
    if (created) sem_unlink(kMediaPlatformSemaphore);
  }
};

// Both libraries answer their versions: FFmpeg's libraries need no further start-up.
int32_t StartFfmpegPlatform() {
  const std::vector<std::string>& paths = MediaPlatformLibraryPaths();
  // In the order of MediaPlatformLibraryPaths, codec then format: the index pairs each library
  // with its function.
  const char* const entry_points[] = {"avcodec_version", "avformat_version"};
  for (size_t i = 0; i < paths.size(); ++i) {
    base::NativeLibraryLoadError error;
    base::NativeLibrary library = base::LoadNativeLibrary(paths[i], &error);
    unsigned (*version)() = nullptr;
    if (!library || !base::BindNativeLibraryFunction(library, entry_points[i], version) || version() == 0)
      return kMediaPlatformStartFailed;
  }
  return 0;
}

MediaPlatformInstance& ProcessInstance() {
  // Made before the loader, so it is closed after the loader's teardown.
  static PlatformSemaphore semaphore;
  static MediaPlatformInstance loader(
      MediaPlatformLibraryPaths(),
      [] {
        // Opened here and not on preload, so loading the libraries alone does not mark the
        // platform as in use. A failure to open it does not stop the start.
        semaphore.Open();
        return StartFfmpegPlatform();
      },
      // FFmpeg's libraries have nothing to shut down.
      [] {});
  return loader;
}

}  // namespace

bool PreloadMediaPlatformLibraries() { return ProcessInstance().PreloadLibraries(); }
// Loads without starting, exactly like the preload call above.
bool LoadMediaPlatformLibraries() { return ProcessInstance().PreloadLibraries(); }
bool StartMediaPlatform() { return ProcessInstance().Start(); }

// Hands out the current device if it still works, else a newly made one. The result describes the
// device found at the start, not the new one: after a successful replacement it is still the
// negative removal reason, or kMediaPlatformUnexpected if there was no device.
int32_t EnsureGraphicsDevice(platform::GraphicsDeviceManager& manager,
                             std::shared_ptr<platform::GraphicsDevice>* out) {
  std::shared_ptr<platform::GraphicsDevice> device = manager.CurrentDevice();
  int32_t result = kMediaPlatformUnexpected;
  if (device) {
    result = device->GetDeviceRemovedReason();
    if (result >= 0) {
      if (out) *out = device;
      return result;
    }
  }
  const int32_t recreated = manager.RecreateDevice();
  if (recreated < 0) {
    LOG(ERROR) << "Cannot make a new graphics device: " << recreated;
    // Clears the caller's pointer so that it does not keep a removed device.
    if (out) out->reset();
    return result;
  }
  if (out) *out = manager.CurrentDevice();
  return result;
}

// The well-known debug-object-name key {429B8C22-9188-4B0C-8742-ACB0BF85C200}.
const platform::Guid kGraphicsDebugObjectNameKey = {
    0x429B8C22, 0x9188, 0x4B0C, {0x87, 0x42, 0xAC, 0xB0, 0xBF, 0x85, 0xC2, 0x00}};

int32_t SetGraphicsObjectDebugName(platform::GraphicsDeviceChild& object, const char* name) {
  // The size leaves out the terminating null, so "abc" is stored as 3 bytes. `name` must not be
  // null.
  return object.SetPrivateData(kGraphicsDebugObjectNameKey, static_cast<uint32_t>(std::strlen(name)), name);
}

namespace {

// A subtype named by its four-character code over the platform's base identifier.
constexpr platform::Guid FourCcSubtype(char a, char b, char c, char d) {
  // The first character goes into the lowest byte: 'H','2','6','4' gives 0x34363248. The inner
  // casts to uint8_t keep a negative char from spreading its sign into the higher bytes.
  return platform::Guid{static_cast<uint32_t>(static_cast<uint8_t>(a)) |
                            static_cast<uint32_t>(static_cast<uint8_t>(b)) << 8 |
                            static_cast<uint32_t>(static_cast<uint8_t>(c)) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(d)) << 24,
                        0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}

constexpr int32_t kDolbyVisionProfile0 = 19;  // over an H.264 base layer
constexpr int32_t kDolbyVisionProfile9 = 28;  // the same

}  // namespace

// An all-zero identifier means there is no subtype, so callers have to test for it. `profile`
// matters only for codec 9.
platform::Guid VideoCodecToPlatformSubtype(int32_t codec, int32_t profile) {
  switch (codec) {
    case 1:  // H.264
      return FourCcSubtype('H', '2', '6', '4');
    case 2:  // VC-1
      return FourCcSubtype('W', 'V', 'C', '1');
    case 3:  // MPEG-2
      // MPEG-2 has an identifier of its own, not built from a four-character code.
      return platform::Guid{0xE06D8026, 0xDB46, 0x11CF, {0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA}};
    case 4:  // MPEG-4 part 2
      return FourCcSubtype('M', 'P', '4', 'V');
    case 5:  // Theora: the platform has none
      return platform::Guid{};
    case 6:
      return FourCcSubtype('V', 'P', '8', '0');
    case 7:
      return FourCcSubtype('V', 'P', '9', '0');
    case 8:
      return FourCcSubtype('H', 'E', 'V', 'C');
    case 9:  // Dolby Vision: the H.264-based profiles decode as H.264
      if (profile == kDolbyVisionProfile0 || profile == kDolbyVisionProfile9) return FourCcSubtype('H', '2', '6', '4');
      return FourCcSubtype('d', 'v', 'h', 'e');
    case 10:
      return FourCcSubtype('A', 'V', '0', '1');
    default:
      return platform::Guid{};
  }
}

}  // namespace media
