// The memory-dump providers of a process: each adds its allocator dumps to the process's dump
// when one is taken.
#ifndef BRONTILE_TRACING_MEMORY_DUMP_PROVIDERS_H_
#define BRONTILE_TRACING_MEMORY_DUMP_PROVIDERS_H_

#include <mutex>
#include <string>
#include <vector>

#include "tracing/memory/process_dump.h"

namespace tracing::memory {

class MemoryDumpProvider {
 public:
  virtual ~MemoryDumpProvider() = default;
  // Adds this provider's dumps; false when it could not (the dump goes on without them).
  virtual bool OnMemoryDump(ProcessDumpRecord* dump) = 0;
};

class MemoryDumpProviderList {
 public:
  // A provider is called in registration order; registering one twice changes nothing.
  void Register(const std::string& name, MemoryDumpProvider* provider);
  void Unregister(MemoryDumpProvider* provider);
  bool IsRegistered(const std::string& name) const;
  // Asks every provider; the names of those that failed go to *failed when given.
  ProcessDumpRecord CreateProcessDump(std::vector<std::string>* failed = nullptr) const;

 private:
  struct Entry {
    std::string name;
    MemoryDumpProvider* provider;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> providers_;
};

// The process's list (never destroyed).
MemoryDumpProviderList& GetMemoryDumpProviders();

}  // namespace tracing::memory

#endif  // BRONTILE_TRACING_MEMORY_DUMP_PROVIDERS_H_
