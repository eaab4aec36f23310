#include "base/supports_user_data.h"

#include <gtest/gtest.h>

#include <vector>

namespace base {
namespace {

struct Holder : SupportsUserData {};

// Records its destruction, and what the holder held under its key at that moment.
struct Tracked : SupportsUserData::Data {
  Tracked(int id, Holder* holder, const void* key, std::vector<int>* log)
      : id(id), holder(holder), key(key), log(log) {}
  ~Tracked() override {
    log->push_back(id);
    SupportsUserData::Data* now = holder->GetUserData(key);
    seen_on_destruction->push_back(now ? static_cast<Tracked*>(now)->id : -1);
  }
  int id;
  Holder* holder;
  const void* key;
  std::vector<int>* log;
  std::vector<int>* seen_on_destruction = nullptr;
};

const char kKey = 0;
const char kOtherKey = 0;

TEST(SupportsUserDataTest, SetReplacesAndDeletesTheOlderEntry) {
  std::vector<int> deleted, seen;
  {
    Holder holder;
    EXPECT_EQ(holder.GetUserData(&kKey), nullptr);
    auto make = [&](int id, const void* key) {
      auto data = std::make_unique<Tracked>(id, &holder, key, &deleted);
      data->seen_on_destruction = &seen;
      return data;
    };
    holder.SetUserData(&kKey, make(1, &kKey));
    holder.SetUserData(&kOtherKey, make(2, &kOtherKey));
    EXPECT_EQ(static_cast<Tracked*>(holder.GetUserData(&kKey))->id, 1);
    holder.SetUserData(&kKey, make(3, &kKey));
    EXPECT_EQ(deleted, std::vector<int>{1});
    EXPECT_EQ(seen, std::vector<int>{3});  // the replacement was in place already

    std::unique_ptr<SupportsUserData::Data> taken = holder.TakeUserData(&kOtherKey);
    EXPECT_EQ(holder.GetUserData(&kOtherKey), nullptr);
    EXPECT_EQ(deleted.size(), 1u);
    taken.reset();
    EXPECT_EQ(deleted, (std::vector<int>{1, 2}));

    holder.RemoveUserData(&kOtherKey);  // nothing there: no effect
    holder.SetUserData(&kOtherKey, make(4, &kOtherKey));
    holder.SetUserData(&kOtherKey, nullptr);
    EXPECT_EQ(deleted, (std::vector<int>{1, 2, 4}));
  }
  // The holder deleted what was left; that entry saw an already emptied holder.
  EXPECT_EQ(deleted, (std::vector<int>{1, 2, 4, 3}));
  EXPECT_EQ(seen.back(), -1);
}

}  // namespace
}  // namespace base
