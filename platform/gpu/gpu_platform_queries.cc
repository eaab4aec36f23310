/*
 * Holds three process-wide provider pointers that start null and are swapped by the setters and
 * read by the getters. The atomics cover the pointers alone, so an installed object must outlive
 * its use by whoever fetched it.
 */
#include "platform/gpu/gpu_platform_queries.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<DiagnosticsContainer*> g_diagnostics{nullptr};
std::atomic<OverlaySupportQuery*> g_overlay{nullptr};
std::atomic<TranslationLayerQuery*> g_translation_layer{nullptr};
}  // namespace

DiagnosticsContainer* GetDiagnosticsRootContainer() { return g_diagnostics.load(); }
OverlaySupportQuery* GetOverlaySupportQuery() { return g_overlay.load(); }
TranslationLayerQuery* GetTranslationLayerQuery() { return g_translation_layer.load(); }
void SetDiagnosticsRootContainerForTesting(DiagnosticsContainer* container) { g_diagnostics.store(container); }
void SetOverlaySupportQueryForTesting(OverlaySupportQuery* query) { g_overlay.store(query); }
void SetTranslationLayerQueryForTesting(TranslationLayerQuery* query) { g_translation_layer.store(query); }

}  // namespace platform
