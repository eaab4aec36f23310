// The process's clipboard: per buffer, the data last written under each format. It lives in this
// process (the system clipboard joins later); any thread may use it.
#ifndef BRONTILE_ENGINE_COMMON_CLIPBOARD_H_
#define BRONTILE_ENGINE_COMMON_CLIPBOARD_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace engine {

enum class ClipboardBuffer : int32_t { kCopyPaste = 0, kSelection = 1 };

class Clipboard {
 public:
  static Clipboard* Get();

  // The formats with data on the buffer, in format order.
  std::vector<std::u16string> ReadAvailableTypes(ClipboardBuffer buffer);
  // How many times ReadAvailableTypes has been asked.
  uint64_t available_types_reads() const;

  void Write(ClipboardBuffer buffer, const std::u16string& format, std::string data);
  void Clear(ClipboardBuffer buffer);

 private:
  Clipboard() = default;

  mutable std::mutex lock_;
  std::map<std::u16string, std::string> buffers_[2];
  uint64_t available_types_reads_ = 0;
};

}  // namespace engine

#endif  // BRONTILE_ENGINE_COMMON_CLIPBOARD_H_
