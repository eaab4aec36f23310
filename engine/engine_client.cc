/*
 * Publishes the process's client pointer: a thread that loads it also sees what was written before
 * the store. The pointer is not owned here.
 */
#include "engine/engine_client.h"

#include <atomic>

namespace engine {
namespace {
std::atomic<EngineClientBase*> g_engine_client{nullptr};
}

EngineClientBase* GetEngineClient() { return g_engine_client.load(std::memory_order_acquire); }
void SetEngineClient(EngineClientBase* client) { g_engine_client.store(client, std::memory_order_release); }

}  // namespace engine
