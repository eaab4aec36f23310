// webgpu_tool draw: one draw on a Vulkan device of Mesa's CPU driver.
#ifndef BRONTILE_WEBGPU_TOOLS_WEBGPU_TOOL_DRAW_H_
#define BRONTILE_WEBGPU_TOOLS_WEBGPU_TOOL_DRAW_H_

// Draws 3 vertices of FILE's `vs` and `fs` (no vertex buffers) into a 64x64 RGBA8 texture cleared
// to 0 and writes its texels (rows of 256 bytes, top row first) to `out`. 0 on success; otherwise
// the error is printed and the result is 1.
int DrawWithVulkan(const char* file, const char* out);

#endif  // BRONTILE_WEBGPU_TOOLS_WEBGPU_TOOL_DRAW_H_
