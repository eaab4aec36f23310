/*
 * Maps toggle names to toggle numbers and descriptions. A constant table holds the data, and the
 * registry copies its names into a hash index on the first lookup. Both public lookups go through
 * Find, which makes sure the index exists and returns a number that then serves as an index into
 * the table. After that first build the index is only read, so lookups take no lock of their own.
 * Callers share one registry, which lives until the process ends.
 */
#include "webgpu/core/toggles.h"

#include "base/logging.h"

namespace webgpu {

// The number in each entry must equal its position, because lookups store that number and later
// use it as an index. If the use_dxc entry at position 23 carried 24, looking up use_dxc would
// return the text of record_detailed_timing_in_trace_events. The array has a fixed length: too
// many entries fail to compile, but too few leave zeroed entries with a null name, which cannot be
// turned into a string when the index is built. A new toggle therefore needs its entry and
// kGpuToggleCount changed together.
const std::array<GpuToggleEntry, kGpuToggleCount> kGpuToggleTable = {{
    {0, {"skip_validation", "Skips validation of WebGPU calls (unsafe; for measurement only)."}},
    {1, {"nonzero_clear_resources_on_creation", "Fills new buffers and textures with a non-zero value, so that missing initialisation shows."}},
    {2, {"lazy_clear_through_render_attachment", "Clears textures lazily by rendering to them; adds the render-attachment and copy-destination internal usages."}},
    {3, {"lazy_clear_buffer_before_copy", "Clears the uninitialised part of a destination buffer before a copy into it."}},
    {4, {"disable_lazy_clear_for_mapped_at_creation", "Leaves buffers mapped at creation uncleared; the client writes them whole."}},
    {5, {"use_temporary_buffer_for_depth_stencil_copies", "Copies depth and stencil data through a temporary buffer."}},
    {6, {"disable_robustness", "Turns off the bounds checks of shader memory accesses."}},
    {7, {"lazy_clear_resources_on_first_use", "Clears resources on their first use rather than on creation."}},
    {8, {"turn_off_vsync", "Presents without waiting for vertical blanking."}},
    {9, {"disable_base_vertex", "Rejects draws with a non-zero base vertex on back ends without it."}},
    {10, {"disable_base_instance", "Rejects draws with a non-zero base instance on back ends without it."}},
    {11, {"disable_indexed_draw_buffers", "Does not use per-attachment blend state."}},
    {12, {"disable_sample_variables", "Rejects shaders that read or write the sample mask."}},
    {13, {"disable_bind_group_layout_entry_array_size", "Rejects binding arrays in bind group layouts."}},
    {14, {"emulate_store_and_msaa_resolve", "Resolves multisampled attachments in a separate step after storing them."}},
    {15, {"emit_hlsl_debug_symbols_everywhere", "Compiles every shader with debug information."}},
    {16, {"use_d3d12_resource_heap_tier2", "Lets buffers and textures share heaps where the adapter allows it."}},
    {17, {"use_d3d12_render_pass", "Records render passes with the platform's render pass calls."}},
    {18, {"use_d3d12_residency_management", "Pages resources in and out to stay within the adapter's memory budget."}},
    {19, {"disable_resource_suballocation", "Gives every resource its own platform allocation."}},
    {20, {"use_d3d12_small_shader_visible_heap", "Keeps shader-visible descriptor heaps small, to exercise heap switching."}},
    {21, {"use_d3d12_small_residency_budget", "Uses a small residency budget, to exercise eviction."}},
    {22, {"disable_workgroup_init", "Leaves workgroup memory uninitialised."}},
    {23, {"use_dxc", "Compiles HLSL with the newer DirectX shader compiler."}},
    {24, {"record_detailed_timing_in_trace_events", "Records the platform's timings in trace events."}},
    {25, {"disable_symbol_renaming_in_tests", "Keeps shader symbol names in tests."}},
    {26, {"allow_unsafe_apis", "Allows interfaces that are not yet safe for untrusted content."}},
    {27, {"use_user_defined_labels_for_debug_markers", "Passes client labels to the platform's debug markers."}},
    {28, {"use_temporary_texture_for_mip_copies", "Copies a single aspect from a higher mip level through a temporary buffer."}},
    {29, {"emit_hlsl_debug_symbols", "Compiles HLSL with debug information and without optimisation."}},
    {30, {"disallow_spirv", "Rejects SPIR-V shader modules."}},
    {31, {"dump_shaders", "Writes shader sources and translations to the device log."}},
    {32, {"use_compiler_ir_writer", "Lets the shader writers go through the compiler's intermediate form."}},
    {33, {"disable_symbol_renaming", "Keeps the client's symbol names in generated shader code."}},
    {34, {"use_labels_in_backend_names", "Appends object labels to the platform objects' debug names."}},
    {35, {"use_placeholder_fragment_in_vertex_only_pipeline", "Adds an empty fragment stage to pipelines that have only a vertex stage."}},
    {36, {"fxc_skip_optimization_level0", "Leaves out the lowest optimisation level flag of the older HLSL compiler."}},
    {37, {"record_calibrated_timestamps", "Reads the GPU and CPU clocks together at start-up."}},
    {38, {"disable_timestamp_query_conversion", "Returns timestamp query results in the platform's ticks."}},
    {39, {"clear_color_with_draw", "Clears colour attachments with a draw instead of a clear call."}},
    {40, {"zero_copy_destination_range", "Clears the destination range of a copy to zero first."}},
    {41, {"scalarize_clamp_in_writer", "Writes clamp, min and max of vectors per component."}},
    {42, {"apply_clear_big_integer_color_value_with_draw", "Clears integer attachments with large values through a draw."}},
    {43, {"metal_use_shared_mode_for_counter_sample_buffer", "Keeps counter sample buffers in shared memory."}},
    {44, {"disable_blob_cache", "Does not read or write the persistent blob cache."}},
    {45, {"d3d12_force_clear_copyable_depth_stencil_texture_on_creation", "Clears copyable depth-stencil textures when they are created."}},
    {46, {"d3d12_dont_set_clear_value_on_depth_texture_creation", "Creates depth textures without an optimised clear value."}},
    {47, {"d3d12_always_use_typeless_formats_for_castable_texture", "Creates castable textures with typeless formats."}},
    {48, {"d3d12_allocate_extra_memory_for_2d_array_color_texture", "Pads 2-D array colour textures to avoid a driver fault."}},
    {49, {"d3d12_use_temp_buffer_in_depth_array_texture_to_texture_copies", "Copies depth array textures through a temporary buffer."}},
    {50, {"use_temp_buffer_in_dimension_change_copies", "Copies between textures of different dimensions through a temporary buffer."}},
    {51, {"vulkan_use_d32s8", "Prefers the 32-bit float depth-stencil format for depth24plus-stencil8."}},
    {52, {"vulkan_use_s8", "Uses a stencil-only platform format for stencil8."}},
    {53, {"vulkan_split_command_buffer_on_depth_stencil_compute_sample", "Splits command buffers after compute passes that sample depth-stencil textures."}},
    {54, {"d3d12_use_placed_render_target_allocation", "Places single-sample render targets and copy destinations in a heap with a clear flag."}},
    {55, {"metal_render_r8_rg8_unorm_small_mip_to_temp_texture", "Renders small mips of 8-bit formats to a temporary texture."}},
    {56, {"disable_texture_view_binding_used_as_render_attachment", "Rejects a texture view bound while used as an attachment."}},
    {57, {"polyfill_packed_4x8_dot_product", "Writes the packed 4x8 dot product with plain arithmetic."}},
    {58, {"use_blit_for_t2b_fallback", "Copies textures to buffers with a compute blit where the platform copy fails."}},
    {59, {"use_blit_for_buffer_to_depth_texture_copy", "Copies buffers to depth textures by drawing."}},
    {60, {"use_blit_for_buffer_to_stencil_texture_copy", "Copies buffers to stencil textures by drawing."}},
    {61, {"use_blit_for_depth_texture_copies", "Copies depth textures to and from buffers by drawing and sampling."}},
    {62, {"use_blit_for_depth16unorm_texture_to_buffer_copy", "Copies depth16unorm textures to buffers with a compute blit."}},
    {63, {"use_blit_for_depth32float_texture_to_buffer_copy", "Copies depth32float textures to buffers with a compute blit."}},
    {64, {"use_blit_for_stencil_texture_to_buffer_copy", "Copies stencil aspects to buffers with a compute blit."}},
    {65, {"use_blit_for_snorm_texture_to_buffer_copy", "Copies signed normalised textures to buffers with a compute blit."}},
    {66, {"use_blit_for_bgra8unorm_texture_to_buffer_copy", "Copies bgra8unorm textures to buffers with a compute blit."}},
    {67, {"use_blit_for_rgb9e5ufloat_texture_to_buffer_copy", "Copies rgb9e5ufloat textures to buffers with a compute blit."}},
    {68, {"d3d12_replace_dest_alpha_blend_factor", "Replaces the destination-alpha blend factor pair that a driver gets wrong."}},
    {69, {"polyfill_pack_unpack_4x8", "Writes the 4x8 pack and unpack built-ins with plain arithmetic."}},
    {70, {"d3d12_use_temp_texture_for_small_format_copies", "Copies textures of small formats through a temporary texture."}},
    {71, {"d3d12_use_root_signature_version_1_1", "Serialises root signatures with the version 1.1 layout."}},
    {72, {"writer_polyfill_reflect_vec2_f32", "Writes reflect of two-component float vectors by hand."}},
    {73, {"writer_polyfill_clamp_float", "Writes clamp of floats as min and max."}},
    {74, {"expose_wgsl_testing_features", "Offers the shading language's testing features."}},
    {75, {"resolve_multiple_attachments_in_separate_passes", "Resolves each multisampled attachment in a pass of its own."}},
    {76, {"d3d12_create_not_zeroed_heap", "Creates heaps without zero-initialisation where the core clears them itself."}},
    {77, {"d3d12_dont_use_shader_model_66_or_higher", "Keeps to shader model 6.5 and lower."}},
    {78, {"writer_enable_integer_range_analysis", "Lets the writers drop checks that integer range analysis proves needless."}},
    {79, {"d3d_disable_ieee_strictness", "Leaves out the IEEE strictness flag when compiling HLSL."}},
    {80, {"vulkan_monolithic_pipeline_cache", "Keeps one pipeline cache for the whole device."}},
    {81, {"metal_disable_timestamp_period_estimation", "Uses the reported timestamp period as it is."}},
    {82, {"enable_immediate_error_handling", "Reports errors to the client as they occur rather than at the next event processing."}},
}};

// Fills the index exactly once. Threads that arrive while another is filling it wait in call_once
// until that one has finished, so none sees a half-filled map. If the fill throws, the once-flag
// stays unset and the next caller runs it again; names already present are then left as they are,
// so the repeat does no harm.
void ToggleRegistry::EnsureBuilt() {
  std::call_once(once_, [this] {
    // The names are copied into std::string keys, so lookups compare text and not pointers.
    // emplace keeps the first entry for a key, so a name used twice in the table would always
    // resolve to the lower-numbered toggle and the later one could not be reached by name.
    for (int32_t i = 0; i < kGpuToggleCount; ++i) index_.emplace(kGpuToggleTable[i].info.name, kGpuToggleTable[i].toggle);
    // The store comes last and with release order, to pair with the acquire load in built(): a
    // thread that reads true also sees the filled index. Lookups don't depend on this flag, since
    // call_once already orders them after the fill.
    built_.store(true, std::memory_order_release);
  });
}

// Turns a name into a table index for both public lookups. The name must be a non-null,
// null-terminated string, because it is converted to std::string for the search. The value stored
// in the index is the toggle number, and it doubles as the position only because the table is in
// number order. -1 can stand for a missing name because toggle numbers start at 0.
int32_t ToggleRegistry::Find(const char* name) {
  EnsureBuilt();
  auto it = index_.find(name);
  if (it == index_.end()) return -1;
  // The callers test only the sign before they index the table, and std::array's operator[] does
  // not have to check bounds, so the upper limit is enforced here. A bad number in the table stops
  // the process instead of reading past the end.
  CHECK_LT(it->second, kGpuToggleCount);
  return it->second;
}

// For example, "use_dxc" gives 23, while "USE_DXC" gives 83. That value is one past the last
// toggle, so a caller must compare the result with kGpuToggleCount before using it as a table
// index or as a bit position in a set of 83 bits.
int32_t ToggleRegistry::ToggleNumberForName(const char* name) {
  int32_t v = Find(name);
  return v < 0 ? kGpuToggleCount : kGpuToggleTable[v].toggle;
}

// The result points into the constant table, so it stays valid for the life of the process and the
// caller must not free it. The name and description it leads to are string literals with the same
// lifetime.
const GpuToggleInfo* ToggleRegistry::ToggleInfoForName(const char* name) {
  int32_t v = Find(name);
  return v < 0 ? nullptr : &kGpuToggleTable[v].info;
}

// The first call creates the registry, and the language guarantees that racing first calls create
// just one. It is never deleted, so no destructor runs at exit and code that runs during shutdown
// can still look up toggles. Creating it does not build the index; that waits for the first
// lookup.
ToggleRegistry& GetToggleRegistry() {
  static ToggleRegistry* registry = new ToggleRegistry;
  return *registry;
}

}  // namespace webgpu
