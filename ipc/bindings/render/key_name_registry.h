// A process-wide table of names by 64-bit key (the names that trace contexts show for ids the
// interfaces carry), and the lookup that runs a callable with a name found under the table's lock
// once the lock is released.
#ifndef BRONTILE_IPC_BINDINGS_RENDER_KEY_NAME_REGISTRY_H_
#define BRONTILE_IPC_BINDINGS_RENDER_KEY_NAME_REGISTRY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace ipc::bindings::render {

class KeyNameRegistry {
 public:
  // What the lookup hands a name to; it runs with no lock held.
  using Callable = std::function<void(const std::string& name)>;
  using TextPath = std::function<void(const std::string& name, Callable callable)>;
  using DefaultPath = std::function<void(Callable callable)>;

  // By default the text path runs the callable with the name and the default path with "".
  KeyNameRegistry();
  KeyNameRegistry(TextPath text_path, DefaultPath default_path);
  KeyNameRegistry(const KeyNameRegistry&) = delete;
  KeyNameRegistry& operator=(const KeyNameRegistry&) = delete;

  // The process-wide table.
  static KeyNameRegistry& ForProcess();

  // An empty name removes the key.
  void SetName(uint64_t key, std::string name);

 private:
  friend void LookupStringUnderLockThenRun(KeyNameRegistry& registry, uint64_t key,
                                           KeyNameRegistry::Callable callable);
  std::mutex lock_;
  std::map<uint64_t, std::string> names_;
  TextPath text_path_;
  DefaultPath default_path_;
};

// Copies the name stored for `key` under the table's lock; after unlocking, a non-empty name goes
// with `callable` to the table's text path, otherwise `callable` goes to its default path. The
// callable is consumed either way.
void LookupStringUnderLockThenRun(KeyNameRegistry& registry, uint64_t key,
                                  KeyNameRegistry::Callable callable);

}  // namespace ipc::bindings::render

#endif  // BRONTILE_IPC_BINDINGS_RENDER_KEY_NAME_REGISTRY_H_
