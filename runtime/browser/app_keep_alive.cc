/*
 * Counts keep-alives in one process-wide total that cannot fall below zero, and calls the stored
 * callback whenever it drops from one to zero.
 */
#include "runtime/browser/app_keep_alive.h"

#include <cstdint>

namespace runtime {
namespace {

int32_t g_keep_alives = 0;
void (*g_released)() = nullptr;

}  // namespace

void AddAppKeepAlive() { ++g_keep_alives; }

void RemoveAppKeepAlive() {
  if (g_keep_alives == 0) return;
  if (--g_keep_alives == 0 && g_released) g_released();
}

bool HasAppKeepAlive() { return g_keep_alives > 0; }

void SetAppKeepAlivesReleasedCallback(void (*released)()) { g_released = released; }

}  // namespace runtime
