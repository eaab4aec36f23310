// A page system whose allocation calls fail as a test scripts them; everything else succeeds
// without touching memory, or goes to the system when pass_through is set.
#ifndef BRONTILE_BASE_ALLOCATOR_TESTS_FAKE_PAGE_SYSTEM_H_
#define BRONTILE_BASE_ALLOCATOR_TESTS_FAKE_PAGE_SYSTEM_H_

#include <cstdint>
#include <vector>

#include "base/allocator/page_system.h"

namespace base::allocator {

class FakePageSystem : public PageSystem {
 public:
  FakePageSystem() : previous_(SetPageSystemForTesting(this)) {}
  ~FakePageSystem() override { SetPageSystemForTesting(previous_); }

  uintptr_t Allocate(uintptr_t address, size_t length, uint32_t type,
                     PageProtection protection) override {
    ++allocate_calls;
    allocate_hints.push_back(address);
    if (fail_error) {
      last_error = fail_error;
      return 0;
    }
    if (refuse_hints && address && (type & kAllocReserve)) {
      // As a system that places the mapping elsewhere: an unaligned address of its own.
      address = 0;
    }
    uintptr_t result = SystemPageSystem().Allocate(address, length, type, protection);
    if (!result) last_error = SystemPageSystem().LastError();
    return result;
  }
  bool Decommit(uintptr_t address, size_t length) override {
    ++decommit_calls;
    return pass_through ? SystemPageSystem().Decommit(address, length) : true;
  }
  bool Discard(uintptr_t address, size_t length) override {
    return SystemPageSystem().Discard(address, length);
  }
  bool Release(uintptr_t address, size_t length) override {
    ++release_calls;
    return SystemPageSystem().Release(address, length);
  }
  void NameMapping(uintptr_t address, size_t length, int tag) override {}
  int LastError() override { return last_error; }
  void SleepMilliseconds(int milliseconds) override { sleeps.push_back(milliseconds); }

  int fail_error = 0;
  bool refuse_hints = false;
  bool pass_through = false;
  int last_error = 0;
  int allocate_calls = 0;
  int decommit_calls = 0;
  int release_calls = 0;
  std::vector<uintptr_t> allocate_hints;
  std::vector<int> sleeps;

 private:
  PageSystem* previous_;
};

}  // namespace base::allocator

#endif  // BRONTILE_BASE_ALLOCATOR_TESTS_FAKE_PAGE_SYSTEM_H_
