// Fresh partitions for the allocator's tests.
#ifndef BRONTILE_BASE_ALLOCATOR_TESTS_TEST_PARTITION_H_
#define BRONTILE_BASE_ALLOCATOR_TESTS_TEST_PARTITION_H_

#include <cstdlib>

#include "base/allocator/partition.h"

namespace base::allocator {

// A newly initialised partition. Partitions live as long as the process, as their super pages do.
inline HeapPartition* NewPartition(bool checked_pointers, bool dense = false) {
  static HeapPartition partitions[48];
  static int used = 0;
  if (used == 48) abort();
  HeapPartition* partition = &partitions[used++];
  PartitionOptions options;
  options.checked_pointers = checked_pointers;
  options.dense_buckets = dense;
  InitPartition(partition, options);
  return partition;
}

}  // namespace base::allocator

#endif  // BRONTILE_BASE_ALLOCATOR_TESTS_TEST_PARTITION_H_
