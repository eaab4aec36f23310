// The GL back end's part of webgpu_tool: `draw --backend=gl FILE.wgsl OUT` draws 3 vertices of the
// module's `vs` and `fs` (no vertex buffers) into a 64x64 rgba8unorm texture cleared to zero and
// writes its texels (rows top first, 4 bytes each) to OUT.
#ifndef BRONTILE_WEBGPU_OPENGL_GL_DRAW_TOOL_H_
#define BRONTILE_WEBGPU_OPENGL_GL_DRAW_TOOL_H_

namespace webgpu {

// The process exit code: 0 when OUT was written, 1 with the error on stderr otherwise.
int RunGlDrawTool(const char* wgsl_path, const char* out_path);

}  // namespace webgpu

#endif  // BRONTILE_WEBGPU_OPENGL_GL_DRAW_TOOL_H_
