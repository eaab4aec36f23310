// A reference-counted block of bytes: DNS query and response messages hold their bytes in one and
// share it with the transport that fills or sends it.
#ifndef BRONTILE_NET_BASE_SHARED_BUFFER_H_
#define BRONTILE_NET_BASE_SHARED_BUFFER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "base/logging.h"

namespace net {

class SharedBuffer {
 public:
  explicit SharedBuffer(int32_t size) : bytes_(static_cast<size_t>(size)) { CHECK_GE(size, 0); }
  static std::shared_ptr<SharedBuffer> Create(int32_t size) { return std::make_shared<SharedBuffer>(size); }

  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }
  int32_t size() const { return static_cast<int32_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace net

#endif  // BRONTILE_NET_BASE_SHARED_BUFFER_H_
