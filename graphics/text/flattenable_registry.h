// The process-wide table of deserialisation factories: every effect kind registers its factory
// by name during start-up; serialised effects are read back through it.
#ifndef BRONTILE_GRAPHICS_TEXT_FLATTENABLE_REGISTRY_H_
#define BRONTILE_GRAPHICS_TEXT_FLATTENABLE_REGISTRY_H_

#include <cstddef>
#include <cstdint>

#include "graphics/effects/effect_serialization.h"

namespace graphics {

inline constexpr int32_t kFlattenableRegistryCapacity = 128;

// Appends (name, factory); `name` must outlive the process. A registration past the table's 128
// entries ends the process with a fatal report naming it.
void RegisterFlattenableFactory(const char* name, Flattenable::Factory factory);
// Sorts the used entries by name (bytewise, ascending).
void SortFlattenableFactories();
// The factory registered under `name`, or null.
Flattenable::Factory FindFlattenableFactory(const char* name, size_t length);
int32_t FlattenableFactoryCount();
const char* FlattenableFactoryName(int32_t index);

// Registers the factories of every effect kind of the library, once per process (later calls do
// nothing), and sorts the table.
void RegisterGraphicsFlattenables();

// Reads one effect of `type` from (bytes, length): the effect, or null when the reader failed.
RefPtr<Flattenable> DeserializeFlattenable(int32_t type, const void* bytes, size_t length,
                                           const EffectReaderProcedures* procedures = nullptr);

}  // namespace graphics

#endif  // BRONTILE_GRAPHICS_TEXT_FLATTENABLE_REGISTRY_H_
