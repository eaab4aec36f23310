/*
 * Stores annotations for a crash reporter and ends the process on request. Normal calls find a key
 * by linear search under the store's lock and then write or read its annotation. The crash path
 * takes the store from an atomic pointer set by SetCrashKeyValue(), so it finds nothing until that
 * has been called with an acceptable name. CrashWithSignal() runs the registered handoff before it
 * raises the signal.
 */
#include "base/crash_keys.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

namespace base {
namespace {

// Deques: appending never moves the elements already there.
struct CrashKeyStore {
  std::mutex lock;
  // Entry i names entry i of `annotations`; both only grow, the name first.
  std::deque<std::string> names;
  std::deque<CrashAnnotation> annotations;
};

// Never deleted, so the store outlives static destructors and can still be read during exit.
CrashKeyStore& GetStore() {
  static CrashKeyStore* store = new CrashKeyStore;
  return *store;
}

std::atomic<CrashKeyStore*> g_store_made{nullptr};
std::atomic<CrashHandoff> g_handoff{nullptr};
// Read through a volatile so that the compiler cannot tell the write below is to address zero.
int* volatile g_address_zero = nullptr;

}  // namespace

bool SetCrashKeyValue(std::string_view key, std::string_view value) {
  // 39 characters is the longest name accepted.
  if (key.size() >= kMaxCrashKeyNameLength) return false;
  CrashKeyStore& store = GetStore();
  // Pairs with the acquire load in VisitCrashKeysAfterCrash(), which then sees a fully constructed
  // store.
  g_store_made.store(&store, std::memory_order_release);
  std::lock_guard<std::mutex> hold(store.lock);
  auto found = std::find(store.names.begin(), store.names.end(), key);
  CrashAnnotation* annotation;
  if (found == store.names.end()) {
    store.names.emplace_back(key);
    store.annotations.emplace_back();
    annotation = &store.annotations.back();
    annotation->name = store.names.back().c_str();
  } else {
    annotation = &store.annotations[found - store.names.begin()];
  }
  // No terminator is written, so readers must go by `size`. An empty value stores size 0, which
  // reads as not set.
  const size_t size = std::min(value.size(), kCrashKeyValueSize);
  std::memcpy(annotation->value, value.data(), size);
  annotation->size = static_cast<uint32_t>(size);
  return true;
}

void ClearCrashKeyValue(std::string_view key) {
  CrashKeyStore& store = GetStore();
  std::lock_guard<std::mutex> hold(store.lock);
  auto found = std::find(store.names.begin(), store.names.end(), key);
  // The name and its slot stay, so setting the key again reuses them and keeps its place in the
  // visiting order.
  if (found != store.names.end()) store.annotations[found - store.names.begin()].size = 0;
}

void GetCrashKeyValues(std::map<std::string, std::string>* out) {
  CrashKeyStore& store = GetStore();
  std::lock_guard<std::mutex> hold(store.lock);
  for (size_t i = 0; i < store.names.size(); ++i) {
    const CrashAnnotation& annotation = store.annotations[i];
    if (annotation.size) (*out)[store.names[i]] = std::string(annotation.value, annotation.size);
  }
}

void VisitCrashKeysAfterCrash(CrashKeyVisitor visit, void* data) {
  // Never the function-local static: its first use may be this one, which would allocate.
  CrashKeyStore* store = g_store_made.load(std::memory_order_acquire);
  if (!store) return;
  // The result is kept because only a lock taken here may be released below.
  const bool held = store->lock.try_lock();
  // Both sizes are checked because a crash inside SetCrashKeyValue() can leave a name without its
  // annotation.
  for (size_t i = 0; i < store->annotations.size() && i < store->names.size(); ++i) {
    const CrashAnnotation& annotation = store->annotations[i];
    // The name is still null if the crash came between adding the annotation and pointing it at
    // its name.
    if (annotation.name && annotation.size)
      visit(annotation.name, annotation.value, std::min<uint32_t>(annotation.size, kCrashKeyValueSize), data);
  }
  if (held) store->lock.unlock();
}

void SetCrashHandoff(CrashHandoff handoff) { g_handoff.store(handoff, std::memory_order_release); }

void CrashWithSignal(int signal_number) {
  if (CrashHandoff handoff = g_handoff.load(std::memory_order_acquire)) handoff(signal_number, nullptr, nullptr);
  // With the default action back in place, the raise below does not enter an installed handler
  // again.
  std::signal(signal_number, SIG_DFL);
  std::raise(signal_number);
  // Reached when the signal did not end the process, for instance because it is blocked or ignored
  // by default.
  std::abort();
}

// The fault is the point: no sanitizer check stands before it.
__attribute__((no_sanitize("address", "undefined"))) void WriteToAddressZero() {
  *g_address_zero = 0;
  // Only where something is mapped at zero.
  CrashWithSignal(SIGSEGV);
}

}  // namespace base
