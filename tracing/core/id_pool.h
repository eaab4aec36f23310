// Ids 1 to a maximum handed out in rotation; 0 means none. Writer ids use maximum 1023, the hub's
// buffer ids 65535.
#ifndef BRONTILE_TRACING_CORE_ID_POOL_H_
#define BRONTILE_TRACING_CORE_ID_POOL_H_

#include <cstdint>
#include <vector>

namespace tracing {

class IdPool {
 public:
  explicit IdPool(uint32_t maximum) : maximum_(maximum) {}

  // The next id after the last one handed out that is not in use, wrapping to 1 after the maximum;
  // 0 when every id is in use. A freed id comes back only after the others were tried.
  uint32_t Allocate() {
    for (uint32_t tries = 0; tries < maximum_; ++tries) {
      last_ = last_ < maximum_ ? last_ + 1 : 1;
      if (last_ >= used_.size())
        used_.resize(last_ + 1, false);
      if (!used_[last_]) {
        used_[last_] = true;
        return last_;
      }
    }
    return 0;
  }
  void Free(uint32_t id) {
    if (id != 0 && id < used_.size())
      used_[id] = false;
  }
  bool IsUsed(uint32_t id) const { return id < used_.size() && used_[id]; }
  uint32_t maximum() const { return maximum_; }
  uint32_t last() const { return last_; }

 private:
  uint32_t maximum_;
  uint32_t last_ = 0;
  std::vector<bool> used_;
};

}  // namespace tracing

#endif  // BRONTILE_TRACING_CORE_ID_POOL_H_
