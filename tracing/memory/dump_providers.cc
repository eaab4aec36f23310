/*
 * Keeps a mutex-guarded list of providers and builds a process dump by calling them one after
 * another into a single record. The lock is held during those calls, so a provider must not call
 * back into the list from OnMemoryDump, and Unregister waits until a running dump is done.
 */
#include "tracing/memory/dump_providers.h"

#include <algorithm>

namespace tracing::memory {

void MemoryDumpProviderList::Register(const std::string& name, MemoryDumpProvider* provider) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const Entry& entry : providers_) {
    // The pointer identifies a provider; a second registration keeps the first name, and two
    // providers may share one.
    if (entry.provider == provider) return;
  }
  providers_.push_back({name, provider});
}

void MemoryDumpProviderList::Unregister(MemoryDumpProvider* provider) {
  std::lock_guard<std::mutex> hold(mutex_);
  providers_.erase(std::remove_if(providers_.begin(), providers_.end(),
                                  [provider](const Entry& e) { return e.provider == provider; }),
                   providers_.end());
}

bool MemoryDumpProviderList::IsRegistered(const std::string& name) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return std::any_of(providers_.begin(), providers_.end(),
                     [&name](const Entry& e) { return e.name == name; });
}

ProcessDumpRecord MemoryDumpProviderList::CreateProcessDump(std::vector<std::string>* failed) const {
  std::lock_guard<std::mutex> hold(mutex_);
  ProcessDumpRecord dump;
  for (const Entry& entry : providers_) {
    // Whatever a provider added before returning false stays in the dump.
    if (!entry.provider->OnMemoryDump(&dump) && failed) failed->push_back(entry.name);
  }
  return dump;
}

MemoryDumpProviderList& GetMemoryDumpProviders() {
  static auto* list = new MemoryDumpProviderList;
  return *list;
}

}  // namespace tracing::memory
