// webgpu_tool draw: one draw on a device of the GL or the Vulkan back end.
#ifndef BRONTILE_WEBGPU_TOOLS_WEBGPU_TOOL_DRAW_H_
#define BRONTILE_WEBGPU_TOOLS_WEBGPU_TOOL_DRAW_H_

// Both draw 3 vertices of FILE's `vs` and `fs` (no vertex buffers) into a 64x64 RGBA8 texture
// cleared to 0 and write its texels (rows of 256 bytes, top row first) to `out`. 0 on success;
// otherwise the error is printed and the result is 1.
int DrawWithGl(const char* file, const char* out);      // OpenGL ES over EGL
int DrawWithVulkan(const char* file, const char* out);  // Mesa's CPU Vulkan driver

#endif  // BRONTILE_WEBGPU_TOOLS_WEBGPU_TOOL_DRAW_H_
