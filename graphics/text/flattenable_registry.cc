/*
 * Keeps name and factory pairs in a fixed array, filled from the front, and finds factories by a
 * linear scan. The one-time set-up runs the library's registration functions and then sorts the
 * table. The array has no lock, so registration has to be finished before other threads look names
 * up.
 */
#include "graphics/text/flattenable_registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "graphics/core/fatal_error.h"
#include "graphics/core/paint.h"
#include "graphics/effects/color_effects.h"
#include "graphics/effects/program_effects.h"
#include "graphics/effects/program_source.h"
#include "graphics/effects/image_filters.h"

namespace graphics {

namespace {

struct FactoryEntry {
  const char* name;
  Flattenable::Factory factory;
};

// Only the first g_count entries are in use.
FactoryEntry g_entries[kFlattenableRegistryCapacity];
int32_t g_count = 0;

}  // namespace

void RegisterFlattenableFactory(const char* name, Flattenable::Factory factory) {
  if (g_count >= kFlattenableRegistryCapacity) {
    ReportGraphicsFatalError(std::string("the flattenable registry is full (128 entries): cannot register ") +
                             (name ? name : "(null)"));
  }
  g_entries[g_count++] = {name, factory};
}

void SortFlattenableFactories() {
  std::sort(g_entries, g_entries + g_count,
            [](const FactoryEntry& a, const FactoryEntry& b) { return std::strcmp(a.name, b.name) < 0; });
}

Flattenable::Factory FindFlattenableFactory(const char* name, size_t length) {
  // The scan does not depend on the order, so it works before sorting too; among equal names the
  // first wins.
  for (int32_t i = 0; i < g_count; ++i) {
    const char* entry = g_entries[i].name;
    // Comparing lengths first keeps memcmp within both strings and rejects mere prefixes. `name`
    // needs no terminator.
    if (std::strlen(entry) == length && std::memcmp(entry, name, length) == 0) return g_entries[i].factory;
  }
  return nullptr;
}

int32_t FlattenableFactoryCount() { return g_count; }

// An index is stable only until the next sort.
const char* FlattenableFactoryName(int32_t index) {
  return index >= 0 && index < g_count ? g_entries[index].name : nullptr;
}

void RegisterGraphicsFlattenables() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterColorEffectFactories();
    RegisterPaintFactories();
    RegisterImageFilterFactories();
    RegisterProgramColorEffectFactories();
    RegisterEffectProgramFactories();
    RegisterLocalMatrixSourceFactories();
    // Must come last, since later registrations would be appended unsorted.
    SortFlattenableFactories();
  });
}

RefPtr<Flattenable> DeserializeFlattenable(int32_t type, const void* bytes, size_t length,
                                           const EffectReaderProcedures* procedures) {
  EffectReader reader(bytes, length, procedures);
  RefPtr<Flattenable> effect = reader.ReadFlattenable(type);
  // Checked after the read, so an effect built from bad input is dropped.
  if (!reader.IsValid()) return nullptr;
  return effect;
}

}  // namespace graphics
