// Four threads allocate and free objects of every bucketed size at random through one partition,
// each object filled with a pattern and shadowed by a copy kept through the C library's malloc.
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/allocator/partition.h"

namespace base::allocator {
namespace {

struct Live {
  unsigned char* object;
  unsigned char* shadow;  // from malloc
  size_t size;
};

// Sizes favour the small buckets, but every bucket comes up.
size_t PickSize(std::mt19937_64& random) {
  size_t bucket = random() % 8 == 0 ? random() % 111 : random() % 40;
  size_t high = BucketSlotSize(bucket);
  size_t low = bucket == 0 ? 0 : BucketSlotSize(bucket - 1) + 1;
  return low + random() % (high - low + 1);
}

void Churn(HeapPartition* partition, uint64_t seed, int rounds, std::vector<std::string>* errors) {
  std::mt19937_64 random(seed);
  std::vector<Live> live;
  auto check_and_free = [&](size_t index) {
    Live& entry = live[index];
    if (memcmp(entry.object, entry.shadow, entry.size) != 0) {
      errors->push_back("object contents changed, size " + std::to_string(entry.size));
    }
    FreeToPartition(partition, entry.object);
    free(entry.shadow);
    live[index] = live.back();
    live.pop_back();
  };
  for (int round = 0; round < rounds; ++round) {
    if (live.size() < 300 && (live.empty() || random() % 100 < 55)) {
      size_t size = PickSize(random);
      if (size > 65536 && random() % 4 != 0) size = size % 65536;  // keep the big ones rare
      auto* object = static_cast<unsigned char*>(AllocFromPartition(partition, size, 0, "stress"));
      if (!object) {
        errors->push_back("allocation failed, size " + std::to_string(size));
        continue;
      }
      if (reinterpret_cast<uintptr_t>(object) % 16 != 0) errors->push_back("misaligned object");
      auto* shadow = static_cast<unsigned char*>(malloc(size ? size : 1));
      unsigned char pattern = static_cast<unsigned char>(random());
      for (size_t i = 0; i < size; ++i) shadow[i] = static_cast<unsigned char>(pattern + i * 31);
      memcpy(object, shadow, size);
      live.push_back({object, shadow, size});
    } else {
      check_and_free(random() % live.size());
    }
  }
  while (!live.empty()) check_and_free(live.size() - 1);
}

class PartitionStressTest : public testing::TestWithParam<bool> {};

TEST_P(PartitionStressTest, FourThreadsAgreeWithTheirShadows) {
  // Partitions live as long as the process, as their super pages do.
  static HeapPartition partitions[2];
  HeapPartition* partition = &partitions[GetParam() ? 1 : 0];
  PartitionOptions options;
  options.checked_pointers = GetParam();
  InitPartition(partition, options);
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(Churn, partition, 1000 + t, 20000, &errors[t]);
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(errors[t].empty()) << "thread " << t << ": " << errors[t].size() << " errors, first: "
                                   << (errors[t].empty() ? "" : errors[t][0]);
  }
  EXPECT_EQ(partition->total_allocated_slot_bytes, 0u);
  for (const PartitionBucket& bucket : partition->buckets) EXPECT_EQ(bucket.full_spans(), 0u);
}

INSTANTIATE_TEST_SUITE_P(CheckedPointers, PartitionStressTest, testing::Bool());

}  // namespace
}  // namespace base::allocator
