// Delegates and small objects the engine takes from its browser client (BrowserClient): the
// process-watching and keyed-state delegates it keeps for the life of the client, a plain
// embedder delegate, and objects it asks for per call and owns. UI thread.
#ifndef BRONTILE_ENGINE_BROWSER_CLIENT_DELEGATES_H_
#define BRONTILE_ENGINE_BROWSER_CLIENT_DELEGATES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/functional/callback.h"
#include "engine/browser/renderer_host.h"

namespace engine {

// Watches renderer process hosts, each until it is destroyed.
class ProcessWatchingDelegate : public RendererHost::Observer {
 public:
  ~ProcessWatchingDelegate() override = default;
  // Starts watching `host` (once; a second call changes nothing).
  virtual void WatchProcess(RendererHost* host) = 0;
  // Whether the host with id `host_id` is being watched.
  virtual bool IsWatching(int32_t host_id) const = 0;
};

// Keeps small per-key state for the engine (a key's value replaces the one before).
class KeyedStateDelegate {
 public:
  virtual ~KeyedStateDelegate() = default;
  virtual void SetState(const std::string& key, std::string value) = 0;
  // Null when the key holds nothing.
  virtual const std::string* FindState(const std::string& key) const = 0;
};

// The engine's plain embedder delegate: it has no state, and an embedder subclass may add none.
class EmbedderDelegate {
 public:
  virtual ~EmbedderDelegate() = default;
};

// A delegate with nothing but its interface, made per request.
class RequestDelegate {
 public:
  virtual ~RequestDelegate() = default;
};

// Answers a request's decision: (allowed, remember the answer).
class DecisionDelegate {
 public:
  virtual ~DecisionDelegate() = default;
  virtual void Decide(base::BoundCallback<void(bool, bool)> reply) = 0;
};

// An engine object the client makes with the engine's own constructor; `kind` is what it was
// made for (-1: the default object).
class ClientObject {
 public:
  ClientObject() = default;
  explicit ClientObject(int32_t kind) : kind_(kind) {}
  ClientObject(const ClientObject&) = delete;
  ClientObject& operator=(const ClientObject&) = delete;
  virtual ~ClientObject() = default;
  int32_t kind() const { return kind_; }

 private:
  int32_t kind_ = -1;
};

// The engine's routine that makes a client object for `kind`.
inline std::unique_ptr<ClientObject> CreateClientObject(int32_t kind) { return std::make_unique<ClientObject>(kind); }

}  // namespace engine

#endif  // BRONTILE_ENGINE_BROWSER_CLIENT_DELEGATES_H_
