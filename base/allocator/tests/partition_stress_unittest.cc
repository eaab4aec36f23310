// Four threads allocate and free objects of every bucketed size at random through one partition,
// each object filled with a pattern and shadowed by a copy kept through the C library's malloc.
// A second run goes through the process entry points with reallocation, aligned and zeroed
// reallocation, and sizes up to 8 MiB.
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/allocator/entry_points.h"
#include "base/allocator/partition.h"

namespace base::allocator {
namespace {

// One object under test and the expected bytes kept beside it. Both blocks belong to the entry and
// are released together when it leaves the live list.
struct Live {
  unsigned char* object;
  unsigned char* shadow;  // from malloc
  size_t size;
};

// Sizes favour the small buckets, but every bucket comes up.
size_t PickSize(std::mt19937_64& random) {
  // Seven picks in eight stay within indexes 0 to 39, the rest spread over 0 to 110.
  size_t bucket = random() % 8 == 0 ? random() % 111 : random() % 40;
  size_t high = BucketSlotSize(bucket);
  // Starting one byte above the next smaller slot makes the drawn size belong to the chosen
  // bucket: index 6 has 112-byte slots and index 5 has 96-byte ones, so the range is 97 to 112.
  // Index 0 starts at 0 so that empty requests occur too.
  size_t low = bucket == 0 ? 0 : BucketSlotSize(bucket - 1) + 1;
  return low + random() % (high - low + 1);
}

// Runs on several threads against one partition. The generator, the live list and the error list
// belong to the calling thread, so no lock is needed here, and whatever is still live after the
// last round is checked and freed before returning.
void Churn(HeapPartition* partition, uint64_t seed, int rounds, std::vector<std::string>* errors) {
  std::mt19937_64 random(seed);
  std::vector<Live> live;
  auto check_and_free = [&](size_t index) {
    Live& entry = live[index];
    if (memcmp(entry.object, entry.shadow, entry.size) != 0) {
      errors->push_back("object contents changed, size " + std::to_string(entry.size));
    }
    // The comparison has to come before this call, because freeing may overwrite the object's
    // bytes. The entry is a reference into the list, so both blocks must be released before the
    // last entry is copied over it.
    FreeToPartition(partition, entry.object);
    free(entry.shadow);
    live[index] = live.back();
    live.pop_back();
  };
  for (int round = 0; round < rounds; ++round) {
    // With 55 allocations to 45 frees the list grows by about one entry in ten rounds until it
    // holds 300, where a free is forced. An empty list forces an allocation, which keeps the
    // modulo by the list's size below from dividing by zero.
    if (live.size() < 300 && (live.empty() || random() % 100 < 55)) {
      size_t size = PickSize(random);
      // Three in four large sizes are folded below 64 KiB: 100000 becomes 34464.
      if (size > 65536 && random() % 4 != 0) size = size % 65536;  // keep the big ones rare
      auto* object = static_cast<unsigned char*>(AllocFromPartition(partition, size, 0, "stress"));
      if (!object) {
        errors->push_back("allocation failed, size " + std::to_string(size));
        continue;
      }
      if (reinterpret_cast<uintptr_t>(object) % 16 != 0) errors->push_back("misaligned object");
      // malloc(0) may return null, so an empty object still gets a one-byte shadow.
      auto* shadow = static_cast<unsigned char*>(malloc(size ? size : 1));
      unsigned char pattern = static_cast<unsigned char>(random());
      // The step 31 is odd, so the bytes run through 256 different values before repeating.
      // Contents shifted by a few bytes or taken from a neighbour therefore rarely match. Pattern
      // 5 gives 5, 36, 67 and so on.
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
  // Each parameter value has its own partition, since a second InitPartition on the same one ends
  // the process.
  HeapPartition* partition = &partitions[GetParam() ? 1 : 0];
  PartitionOptions options;
  options.checked_pointers = GetParam();
  InitPartition(partition, options);
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Fixed seeds repeat each thread's choices from run to run, though the interleaving still
    // varies. The pointer to the error list stays valid because the outer vector keeps its size.
    threads.emplace_back(Churn, partition, 1000 + t, 20000, &errors[t]);
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(errors[t].empty()) << "thread " << t << ": " << errors[t].size() << " errors, first: "
                                   << (errors[t].empty() ? "" : errors[t][0]);
  }
  // The threads have freed what they allocated and are joined, so a remainder here means a lost
  // slot or a miscounted one.
  EXPECT_EQ(partition->total_allocated_slot_bytes, 0u);
  for (const PartitionBucket& bucket : partition->buckets) EXPECT_EQ(bucket.full_spans(), 0u);
}

INSTANTIATE_TEST_SUITE_P(CheckedPointers, PartitionStressTest, testing::Bool());

// The shadow's length doubles as the object's requested size, so the two must change together.
struct LiveObject {
  unsigned char* object;
  std::vector<unsigned char> shadow;
  size_t alignment;
};

// Mostly small sizes; one in 64 up to 8 MiB (direct mappings).
size_t PickAnySize(std::mt19937_64& random) {
  size_t pick = random() % 64;
  if (pick == 0) return random() % (size_t{8} << 20);
  if (pick < 8) return random() % 70000;
  return random() % 600;
}

// Writes new bytes from the given offset to the end, in the shadow and in the object alike. Bytes
// below the offset are left alone, so what a reallocation carried over stays under test in later
// rounds.
void FillShadow(LiveObject* entry, size_t from, std::mt19937_64& random) {
  unsigned char pattern = static_cast<unsigned char>(random());
  for (size_t i = from; i < entry->shadow.size(); ++i) {
    entry->shadow[i] = static_cast<unsigned char>(pattern + i * 13);
  }
  if (entry->shadow.size() > from) {
    memcpy(entry->object + from, entry->shadow.data() + from, entry->shadow.size() - from);
  }
}

void ChurnEntryPoints(uint64_t seed, int rounds, std::vector<std::string>* errors) {
  std::mt19937_64 random(seed);
  std::vector<LiveObject> live;
  auto fail = [&](const std::string& what, size_t size) {
    errors->push_back(what + ", size " + std::to_string(size));
  };
  auto matches = [](const LiveObject& entry, size_t bytes) {
    // The data pointer of an empty vector may be null, which memcmp must not be given even for
    // zero bytes.
    return bytes == 0 || memcmp(entry.object, entry.shadow.data(), bytes) == 0;
  };
  for (int round = 0; round < rounds; ++round) {
    // Actions 0 to 2 allocate plainly, 3 allocates aligned, 4 to 6 reallocate and 7 to 9 free. At
    // 200 live objects a free is forced, and with none an allocation.
    int action = live.size() >= 200 ? 9 : live.empty() ? 0 : static_cast<int>(random() % 10);
    if (action <= 3) {
      size_t size = PickAnySize(random);
      // The shift gives powers of two from 16 to 4096. Zero stands for the plain entry point,
      // which is still held to 16 bytes below.
      size_t alignment = action == 3 ? size_t{16} << (random() % 9) : 0;
      void* object = alignment ? AllocAligned(alignment, size) : AllocWithNewHandler(size);
      if (!object) {
        fail("allocation failed", size);
        continue;
      }
      if (reinterpret_cast<uintptr_t>(object) % (alignment ? alignment : 16) != 0) {
        fail("misaligned object", size);
      }
      LiveObject entry{static_cast<unsigned char*>(object), std::vector<unsigned char>(size),
                       alignment};
      FillShadow(&entry, 0, random);
      live.push_back(std::move(entry));
      continue;
    }
    size_t index = random() % live.size();
    LiveObject& entry = live[index];
    size_t old_size = entry.shadow.size();
    if (!matches(entry, old_size)) fail("object contents changed", old_size);
    if (action <= 6) {
      size_t size = PickAnySize(random);
      if (size == 0) size = 1;  // size 0 frees: covered by the free path
      void* object;
      bool zeroed = action == 6;
      if (action == 5) {
        size_t alignment = size_t{16} << (random() % 9);
        object = ReallocAligned(entry.object, size, alignment);
        // A null result passes this test, as 0 is a multiple of any alignment; it is reported
        // further down.
        if (reinterpret_cast<uintptr_t>(object) % alignment != 0) fail("misaligned realloc", size);
      } else if (zeroed) {
        // The usable size must be read while the old pointer is still valid. Zeroes are expected
        // from there on, not from the requested size: if a 100-byte object has 112 usable bytes,
        // bytes 100 to 111 are not examined.
        size_t old_usable = UsableSizeOf(entry.object);
        object = ReallocZeroed(entry.object, size, 1);
        auto* bytes = static_cast<unsigned char*>(object);
        for (size_t i = old_usable; i < size; ++i) {
          if (bytes[i] != 0) {
            fail("zeroed reallocation left a byte", size);
            break;
          }
        }
      } else {
        const AllocatorDispatch* table = GetAllocatorDispatch();
        object = table->realloc(table, entry.object, size, nullptr);
      }
      if (!object) {
        fail("reallocation failed", size);
        continue;
      }
      entry.object = static_cast<unsigned char*>(object);
      entry.shadow.resize(size);
      // Only the shorter of the two lengths must survive. Growing from 200 to 500 compares 200
      // bytes and then fills 200 to 499; shrinking from 500 to 200 compares 200 and fills nothing.
      if (!matches(entry, old_size < size ? old_size : size)) fail("reallocation lost bytes", size);
      FillShadow(&entry, old_size < size ? old_size : size, random);
    } else {
      FreeViaDispatch(entry.object);
      live[index] = std::move(live.back());
      live.pop_back();
    }
  }
  for (LiveObject& entry : live) {
    if (!matches(entry, entry.shadow.size())) fail("object contents changed", entry.shadow.size());
    FreeViaDispatch(entry.object);
  }
}

TEST(EntryPointStressTest, FourThreadsReallocatingAgreeWithTheirShadows) {
  constexpr int kThreads = 4;
  std::vector<std::vector<std::string>> errors(kThreads);
  std::vector<std::thread> threads;
  // The main partition may already hold objects, so the test asks for a return to this value and
  // not to zero.
  uint64_t before = GetMainPartition()->total_allocated_slot_bytes;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back(ChurnEntryPoints, 77 + t, 6000, &errors[t]);
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(errors[t].empty()) << "thread " << t << ": " << errors[t].size() << " errors, first: "
                                   << (errors[t].empty() ? "" : errors[t][0]);
  }
  EXPECT_EQ(GetMainPartition()->total_allocated_slot_bytes, before);
}

}  // namespace
}  // namespace base::allocator
