// The registry of the browser process's session contexts, keyed by partition name and in-memory
// flag. The default context has the empty partition name and is persistent.
#ifndef BRONTILE_RUNTIME_BROWSER_SESSION_CONTEXT_REGISTRY_H_
#define BRONTILE_RUNTIME_BROWSER_SESSION_CONTEXT_REGISTRY_H_

#include <map>
#include <memory>
#include <string>
#include <tuple>

namespace runtime {

struct PartitionName {
  std::string partition;
  bool in_memory = false;
  bool operator<(const PartitionName& other) const {
    return std::tie(partition, in_memory) < std::tie(other.partition, other.in_memory);
  }
};

class SessionContext {
 public:
  explicit SessionContext(PartitionName key) : key_(std::move(key)) {}
  SessionContext(const SessionContext&) = delete;
  SessionContext& operator=(const SessionContext&) = delete;
  virtual ~SessionContext() = default;
  const PartitionName& key() const { return key_; }

 private:
  PartitionName key_;
};

using SessionContextRegistry = std::map<PartitionName, std::unique_ptr<SessionContext>>;

// The process-wide registry, created empty on first use.
SessionContextRegistry& GetSessionContextRegistry();

inline void DeleteSessionContext(std::unique_ptr<SessionContext> context) { context.reset(); }

}  // namespace runtime

#endif  // BRONTILE_RUNTIME_BROWSER_SESSION_CONTEXT_REGISTRY_H_
