// The engine's per-request items: each is made from the id a request's record holds and a value
// the engine passes with it; the embedder says which items a request gets.
#ifndef BRONTILE_ENGINE_BROWSER_ENGINE_ITEM_H_
#define BRONTILE_ENGINE_BROWSER_ENGINE_ITEM_H_

#include <cstdint>
#include <memory>
#include <vector>

namespace engine {

struct EngineItemRecord {
  int32_t id = 0;
};

class EngineItem {
 public:
  EngineItem(int32_t id, int32_t value) : id_(id), value_(value) {}
  int32_t id() const { return id_; }
  int32_t value() const { return value_; }

 private:
  const int32_t id_;
  const int32_t value_;
};

using EngineItemList = std::vector<std::unique_ptr<EngineItem>>;

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_ENGINE_ITEM_H_
