// navigator.gpu and a canvas's "webgpu" context in real pages of the in-process harness, on the
// Vulkan back end over Mesa's CPU driver: a compute shader's results read back by mapAsync, a
// triangle drawn into a canvas and read back through the 2-D canvas, the implementation's errors
// reaching error scopes and uncapturederror, a shader's compilation messages, and a lost device.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/native_library.h"
#include "engine/renderer/testing/page_harness.h"
#include "webgpu/vulkan/vulkan_instance.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

// Each invocation doubles the element at its own global id. Two workgroups of 4 give the ids 0 to
// 7, one for each u32 of a 32-byte buffer, so the dispatch count in the test has to follow the
// buffer's size.
constexpr char kDoubling[] = R"(
@group(0) @binding(0) var<storage, read_write> data: array<u32>;
@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  data[id.x] = data[id.x] * 2u;
}
)";

// A triangle over the canvas's lower left half, in red.
constexpr char kTriangle[] = R"(
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {
  var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0));
  return vec4<f32>(corners[i], 0.0, 1.0);
}
@fragment
fn fs() -> @location(0) vec4<f32> { return vec4<f32>(1.0, 0.0, 0.0, 1.0); }
)";

// A worker that clears an OffscreenCanvas's texture to green and reads it back through a 2-D
// context of its own.
constexpr char kWorker[] = R"(
(async () => {
  const device = await (await navigator.gpu.requestAdapter()).requestDevice();
  const canvas = new OffscreenCanvas(4, 4);
  const context = canvas.getContext('webgpu');
  context.configure({ device, format: 'rgba8unorm' });
  const encoder = device.createCommandEncoder();
  const pass = encoder.beginRenderPass({ colorAttachments: [{
    view: context.getCurrentTexture().createView(), loadOp: 'clear', storeOp: 'store', clearValue: [0, 1, 0, 0.5] }] });
  pass.end();
  device.queue.submit([encoder.finish()]);
  const other = new OffscreenCanvas(4, 4).getContext('2d');
  other.drawImage(canvas, 0, 0);
  postMessage([typeof GPUDevice, [...other.getImageData(3, 3, 1, 1).data].join(' ')].join('|'));
})().catch((e) => postMessage(String(e)));
)";

// A page in a directory of its own whose scripts share the prelude's `gpuDevice()`.
class GpuPage {
 public:
  // The process id keeps test processes running side by side apart, and the counter does the same
  // for the pages of one process.
  GpuPage()
      : dir_(fs::temp_directory_path() / ("engine-webgpu-" + std::to_string(::getpid()) + "-" + std::to_string(++pages_))) {
    fs::create_directories(dir_);
    // The stream is a temporary, closed and flushed at the end of the statement, so the file is
    // complete before LoadUrl asks for it. Each call of gpuDevice() requests a new adapter and
    // device, so a script that loses or destroys its device leaves the next one unaffected.
    std::ofstream(dir_ / "page.html", std::ios::binary)
        << "<!doctype html><canvas id=c width=16 height=16></canvas><script>\n"
           "window.gpuDevice = async () => (await navigator.gpu.requestAdapter()).requestDevice();\n"
           "</script>";
    // Beside the page, so that the relative URL 'worker.js' resolves to it.
    std::ofstream(dir_ / "worker.js", std::ios::binary) << kWorker;
    harness_.LoadUrl("file://" + (dir_ / "page.html").string());
    // The wait is for this exact text, so the URL has to be spelled as it was loaded. GoogleTest's
    // fatal assertions can't be used in a constructor; the outcome is kept for SetUp to assert on.
    loaded_ = harness_.RunUntilLogged("loaded:file://" + (dir_ / "page.html").string());
  }
  // The destructor's body runs before the members are destroyed, so the directory goes while the
  // harness is still there.
  ~GpuPage() { fs::remove_all(dir_); }
  bool loaded() const { return loaded_; }
  // `body` is written as the inside of an async function: it may use await, and what it returns is
  // the string compared. Its constants are its own, so two bodies in one page can both declare
  // `device`.
  std::string Await(const std::string& body) { return harness_.AwaitScriptOrError(body); }

 private:
  // Incremented before use, so the first page of a process is number 1.
  static inline int pages_ = 0;
  fs::path dir_;
  testing::PageHarness harness_;
  bool loaded_ = false;
};

// `text` as a script's template literal.
std::string Literal(const std::string& text) { return "`" + text + "`"; }

// The page is held by pointer because a member object would be constructed before SetUp, ahead of
// the driver's choice and even for a test that is then skipped.
class PageWebGpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Vulkan loader looks at this variable when it searches for drivers, so it is set before
    // any page exists. The 1 replaces a value already in the environment; otherwise the machine's
    // own GPU could answer and the expected adapter properties would not hold.
    setenv("VK_ICD_FILENAMES", webgpu::kVulkanLavapipeIcdFile, 1);
    // A skip in SetUp also skips the test body, so Await never meets the null page_.
    if (!fs::exists(webgpu::kVulkanLavapipeIcdFile)) GTEST_SKIP() << "no Mesa CPU driver";
    page_ = std::make_unique<GpuPage>();
    ASSERT_TRUE(page_->loaded());
  }
  std::string Await(const std::string& body) { return page_->Await(body); }
  std::unique_ptr<GpuPage> page_;
};

// The first script asks for a limit of 4 bind groups and reads 4 from the device, while the
// adapter may offer more. The CPU driver counts as a fallback adapter, so isFallbackAdapter is
// true with and without forceFallbackAdapter. 128 is GPUBufferUsage.STORAGE, 0x80.
TEST_F(PageWebGpuTest, AdapterAndDeviceAnswerTheWebsShapes) {
  // In the second script one adapter takes three refused requests in turn. An unknown limit and a
  // limit beyond the adapter's are both OperationError, while an unknown feature is a TypeError,
  // as is a power preference outside the enumeration. An entry of 'made' would mean that a request
  // went through.
  EXPECT_EQ(Await(R"(
    const adapter = await navigator.gpu.requestAdapter({ powerPreference: 'low-power' });
    const device = await adapter.requestDevice({ requiredLimits: { maxBindGroups: 4 } });
    return [typeof navigator.gpu, navigator.gpu instanceof GPU, adapter instanceof GPUAdapter, adapter.isFallbackAdapter,
            typeof adapter.info.vendor, adapter.limits.maxBindGroups >= 4, device.limits.maxBindGroups,
            device.queue instanceof GPUQueue, navigator.gpu.getPreferredCanvasFormat(),
            navigator.gpu.wgslLanguageFeatures instanceof WGSLLanguageFeatures, GPUBufferUsage.STORAGE,
            (await navigator.gpu.requestAdapter({ forceFallbackAdapter: true })).isFallbackAdapter].join(',');
  )"),
            "object,true,true,true,string,true,4,true,bgra8unorm,true,128,true");
  // A request the adapter cannot meet, by name or by value, and a bad power preference.
  EXPECT_EQ(Await(R"(
    const adapter = await navigator.gpu.requestAdapter();
    const out = [];
    for (const ask of [{ requiredLimits: { maxNothing: 1 } }, { requiredLimits: { maxBindGroups: 1e9 } },
                       { requiredFeatures: ['no-such-feature'] }]) {
      try { await adapter.requestDevice(ask); out.push('made'); } catch (e) { out.push(e.name); }
    }
    try { await navigator.gpu.requestAdapter({ powerPreference: 'fast' }); } catch (e) { out.push(e.name); }
    return out.join(',');
  )"),
            "OperationError,OperationError,TypeError,TypeError");
}

// WebGPU allows MAP_READ together with COPY_DST only, so the storage buffer can't be mapped for
// reading: the shader works on `storage` and the same encoder copies it to `result`. mapState is
// read before the mapping is awaited and so is still "pending". The values are copied out with the
// spread before unmap(), which detaches the range; its byteLength of 0 afterwards shows that.
TEST_F(PageWebGpuTest, ComputeShaderDoublesABufferReadBackByMapAsync) {
  // The shader goes into the script unescaped, so it may hold no backtick, backslash or "${". The
  // second dispatch reaches the destroyed buffer only through a bind group made while the buffer
  // was alive, and the error comes from submit. In the second script writeBuffer counts its last
  // two arguments in elements because the data is a typed array: from element 2, two elements, so
  // 11 and 12 land at byte 8. The copy then fills bytes 0 to 7 with 7 and 9.
  EXPECT_EQ(Await("const code = " + Literal(kDoubling) + R"(;
    const device = await gpuDevice();
    const storage = device.createBuffer({ size: 32, usage: GPUBufferUsage.STORAGE | GPUBufferUsage.COPY_SRC, mappedAtCreation: true });
    new Uint32Array(storage.getMappedRange()).set([1, 2, 3, 4, 5, 6, 7, 8]);
    storage.unmap();
    const result = device.createBuffer({ size: 32, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST, label: 'result' });
    const pipeline = await device.createComputePipelineAsync({ layout: 'auto', compute: { module: device.createShaderModule({ code }), entryPoint: 'main' } });
    const group = device.createBindGroup({ layout: pipeline.getBindGroupLayout(0), entries: [{ binding: 0, resource: { buffer: storage } }] });
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginComputePass();
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, group);
    pass.dispatchWorkgroups(2);
    pass.end();
    encoder.copyBufferToBuffer(storage, 0, result, 0, 32);
    device.queue.submit([encoder.finish()]);
    await device.queue.onSubmittedWorkDone();
    const mapping = result.mapAsync(GPUMapMode.READ);
    const pending = result.mapState;
    await mapping;
    const range = result.getMappedRange();
    const values = [...new Uint32Array(range)];
    result.unmap();
    // A buffer a bind group holds is checked at a submission as one the commands use directly.
    const destroyed = device.createBuffer({ size: 32, usage: GPUBufferUsage.STORAGE, label: 'gone' });
    const holder = device.createBindGroup({ layout: pipeline.getBindGroupLayout(0), entries: [{ binding: 0, resource: { buffer: destroyed } }] });
    destroyed.destroy();
    const again = device.createCommandEncoder();
    const second = again.beginComputePass();
    second.setPipeline(pipeline);
    second.setBindGroup(0, holder);
    second.dispatchWorkgroups(2);
    second.end();
    device.pushErrorScope('validation');
    device.queue.submit([again.finish()]);
    const refused = await device.popErrorScope();
    return [pending, values.join(' '), range.byteLength, result.mapState, refused && refused.message.split('\n')[0]].join('|');
  )"),
            "pending|2 4 6 8 10 12 14 16|0|unmapped|Buffer \"gone\" used in submit while destroyed.");
  // writeBuffer, then a mapping for writing whose bytes reach the buffer when it is unmapped.
  EXPECT_EQ(Await(R"(
    const device = await gpuDevice();
    const upload = device.createBuffer({ size: 8, usage: GPUBufferUsage.MAP_WRITE | GPUBufferUsage.COPY_SRC });
    await upload.mapAsync(GPUMapMode.WRITE);
    new Uint32Array(upload.getMappedRange(0, 8)).set([7, 9]);
    upload.unmap();
    const target = device.createBuffer({ size: 16, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
    device.queue.writeBuffer(target, 8, new Uint32Array([5, 6, 11, 12]), 2, 2);
    const encoder = device.createCommandEncoder();
    encoder.copyBufferToBuffer(upload, 0, target, 0, 8);
    device.queue.submit([encoder.finish()]);
    await target.mapAsync(GPUMapMode.READ, 0, 16);
    return [...new Uint32Array(target.getMappedRange())].join(' ');
  )"),
            "7 9 11 12");
}

// Clip space has y pointing up and pixels have it pointing down, and the triangle covers the
// points where x + y is below 0. The centre of pixel (1, 14) is at x = 1.5 / 8 - 1 = -0.8125 and y
// = 1 - 14.5 / 8 = -0.8125, so it is inside and red. Pixel (14, 1) is at 0.8125 for both, so it
// keeps the blue of the clear.
TEST_F(PageWebGpuTest, RenderPassClearsAndDrawsATriangleIntoTheCanvas) {
  // The canvas is read twice: in the task that submitted the drawing, and after a timer has let
  // that task end. Both must show the same picture, though getCurrentTexture() then gives a new
  // texture. A canvas keeps its first kind of context, so asking for '2d' gives null, which join()
  // turns into the empty part between the bars. The second script's trailing comma is likewise the
  // null configuration after unconfigure(); its two refused configure() calls don't stop a valid
  // one from working.
  EXPECT_EQ(Await("const code = " + Literal(kTriangle) + R"(;
    const device = await gpuDevice();
    const canvas = document.getElementById('c');
    const context = canvas.getContext('webgpu');
    const format = navigator.gpu.getPreferredCanvasFormat();
    context.configure({ device, format, alphaMode: 'premultiplied' });
    const module = device.createShaderModule({ code });
    const pipeline = device.createRenderPipeline({
      layout: 'auto', vertex: { module, entryPoint: 'vs' }, fragment: { module, entryPoint: 'fs', targets: [{ format }] } });
    const texture = context.getCurrentTexture();
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({ colorAttachments: [{
      view: texture.createView(), loadOp: 'clear', storeOp: 'store', clearValue: { r: 0, g: 0, b: 1, a: 1 } }] });
    pass.setPipeline(pipeline);
    pass.draw(3);
    pass.end();
    device.queue.submit([encoder.finish()]);
    // Two pixels: one inside the triangle, one outside it, as the 2-D canvas reads the canvas.
    const read = () => {
      const other = document.createElement('canvas');
      other.width = other.height = 16;
      const g = other.getContext('2d');
      g.drawImage(canvas, 0, 0);
      const inside = g.getImageData(1, 14, 1, 1).data, outside = g.getImageData(14, 1, 1, 1).data;
      return [...inside].join(' ') + '/' + [...outside].join(' ');
    };
    const during = read();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const presented = read();
    const bitmap = await createImageBitmap(canvas);
    return [during, presented, canvas.getContext('webgpu') === context, canvas.getContext('2d'),
            context.getCurrentTexture() !== texture, texture.width, texture.format, bitmap.width,
            canvas.toDataURL().startsWith('data:image/png;base64,')].join('|');
  )"),
            "255 0 0 255/0 0 255 255|255 0 0 255/0 0 255 255|true||true|16|bgra8unorm|16|true");
  // The context's own errors.
  EXPECT_EQ(Await(R"(
    const device = await gpuDevice();
    const context = document.createElement('canvas').getContext('webgpu');
    const out = [];
    try { context.getCurrentTexture(); } catch (e) { out.push(e.name); }
    try { context.configure({ device, format: 'r8unorm' }); } catch (e) { out.push(e.name); }
    try { context.configure({ format: 'bgra8unorm' }); } catch (e) { out.push(e.name); }
    context.configure({ device, format: 'rgba8unorm' });
    out.push(context.getConfiguration().alphaMode, context.getCurrentTexture().format);
    context.unconfigure();
    out.push(context.getConfiguration());
    return out.join(',');
  )"),
            "InvalidStateError,TypeError,TypeError,opaque,rgba8unorm,");
}

// Positions from a vertex buffer and their colours from a second one (a packed format), drawn by
// index into the right half of a 4x4 texture.
constexpr char kColoured[] = R"(
struct Out { @builtin(position) position: vec4<f32>, @location(0) colour: vec4<f32> };
@vertex
fn vs(@location(0) position: vec2<f32>, @location(1) colour: vec4<f32>) -> Out {
  return Out(vec4<f32>(position, 0.0, 1.0), colour);
}
@fragment
fn fs(@location(0) colour: vec4<f32>) -> @location(0) vec4<f32> { return colour; }
)";

// The corners span x from 0 to 1 and y from -1 to 1, which is columns 2 and 3 of the texture at
// full height; the six indices make two triangles that share a diagonal. The row compared is row
// 2, from byte 2 x 256 = 512: two texels of the default clear, transparent black, then two of the
// vertex colour.
TEST_F(PageWebGpuTest, VertexAndIndexBuffersFeedADrawIndexed) {
  // The packed colour has red in bits 0 to 9, green in 10 to 19, blue in 20 to 29 and alpha in 30
  // and 31, so 1023 and 3 both stand for 1.0 and read back as 255. In JavaScript 3 << 30 is
  // negative, but storing it in a Uint32Array brings back the intended bits. A buffer mapped at
  // creation needs a size that is a multiple of 4: six 16-bit indices make 12 bytes, while an odd
  // number of them would be refused.
  EXPECT_EQ(Await("const code = " + Literal(kColoured) + R"(;
    const device = await gpuDevice();
    const vertices = (data, usage) => {
      const buffer = device.createBuffer({ size: data.byteLength, usage, mappedAtCreation: true });
      new data.constructor(buffer.getMappedRange()).set(data);
      buffer.unmap();
      return buffer;
    };
    const positions = vertices(new Float32Array([0, -1, 1, -1, 1, 1, 0, 1]), GPUBufferUsage.VERTEX);
    // unorm10-10-10-2: red 1023, green 0, blue 1023, alpha 3 for each corner.
    const colours = vertices(new Uint32Array(4).fill(1023 | (1023 << 20) | (3 << 30)), GPUBufferUsage.VERTEX);
    const indices = vertices(new Uint16Array([0, 1, 2, 0, 2, 3]), GPUBufferUsage.INDEX);
    const module = device.createShaderModule({ code });
    const pipeline = device.createRenderPipeline({
      layout: 'auto',
      vertex: { module, entryPoint: 'vs', buffers: [
        { arrayStride: 8, attributes: [{ format: 'float32x2', offset: 0, shaderLocation: 0 }] },
        { arrayStride: 4, attributes: [{ format: 'unorm10-10-10-2', offset: 0, shaderLocation: 1 }] }] },
      fragment: { module, entryPoint: 'fs', targets: [{ format: 'rgba8unorm' }] } });
    const texture = device.createTexture({ size: [4, 4], format: 'rgba8unorm', usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.COPY_SRC });
    const read = device.createBuffer({ size: 1024, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
    const encoder = device.createCommandEncoder();
    const pass = encoder.beginRenderPass({ colorAttachments: [{ view: texture.createView(), loadOp: 'clear', storeOp: 'store' }] });
    pass.setPipeline(pipeline);
    pass.setVertexBuffer(0, positions);
    pass.setVertexBuffer(1, colours);
    pass.setIndexBuffer(indices, 'uint16');
    pass.drawIndexed(6);
    pass.end();
    encoder.copyTextureToBuffer({ texture }, { buffer: read, bytesPerRow: 256 }, [4, 4]);
    device.queue.submit([encoder.finish()]);
    await read.mapAsync(GPUMapMode.READ);
    const texels = new Uint8Array(read.getMappedRange());
    return [...texels.slice(2 * 256, 2 * 256 + 16)].join(' ');
  )"),
            "0 0 0 0 0 0 0 0 255 0 255 255 255 0 255 255");
}

// The data has 4 unused bytes and then 1 to 16, so row 0 starts at byte 4 and row 1 at byte 12.
// Texel (1, 1) is therefore 13 to 16, which goes through the second texture into `small`; that
// copy has a single row and needs no bytesPerRow. In the refused copies the encoder's errors
// surface at finish(), so finish() is called inside the scope. The fourth case needs 3 x 256 + 16
// = 784 bytes, but only 768 remain after offset 256. The third is valid and shows that a scope can
// stay empty.
TEST_F(PageWebGpuTest, TexelsWrittenToATextureCopyBackRowByRow) {
  // writeTexture of rows 8 bytes apart (two rows of a 2x2 texture, from an offset), then a copy
  // into a buffer whose rows are 256 bytes apart, and a copy of one texel between textures.
  EXPECT_EQ(Await(R"(
    const device = await gpuDevice();
    const usage = GPUTextureUsage.COPY_SRC | GPUTextureUsage.COPY_DST;
    const texture = device.createTexture({ size: { width: 2, height: 2 }, format: 'rgba8unorm', usage });
    const data = new Uint8Array(4 + 16);
    for (let i = 0; i < 16; ++i) data[4 + i] = i + 1;
    device.queue.writeTexture({ texture }, data, { offset: 4, bytesPerRow: 8 }, [2, 2]);
    const second = device.createTexture({ size: [2, 2], format: 'rgba8unorm', usage });
    const buffer = device.createBuffer({ size: 512, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
    const encoder = device.createCommandEncoder();
    encoder.copyTextureToTexture({ texture, origin: [1, 1] }, { texture: second }, [1, 1]);
    encoder.copyTextureToBuffer({ texture }, { buffer, bytesPerRow: 256 }, [2, 2]);
    const small = device.createBuffer({ size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
    encoder.copyTextureToBuffer({ texture: second }, { buffer: small }, [1, 1]);
    device.queue.submit([encoder.finish()]);
    await Promise.all([buffer.mapAsync(GPUMapMode.READ), small.mapAsync(GPUMapMode.READ)]);
    const rows = new Uint8Array(buffer.getMappedRange());
    return [[...rows.slice(0, 8)].join(' '), [...rows.slice(256, 264)].join(' '), [...new Uint8Array(small.getMappedRange())].join(' ')].join('|');
  )"),
            "1 2 3 4 5 6 7 8|9 10 11 12 13 14 15 16|13 14 15 16");
  // The layouts and boxes a copy refuses, each in a scope of its own.
  EXPECT_EQ(Await(R"(
    const device = await gpuDevice();
    const texture = device.createTexture({ size: [4, 4], format: 'rgba8unorm', usage: GPUTextureUsage.COPY_SRC });
    const buffer = device.createBuffer({ size: 1024, usage: GPUBufferUsage.COPY_DST });
    const cases = [
      [{ texture }, { buffer, bytesPerRow: 16 }, [4, 4]],
      [{ texture }, { buffer, bytesPerRow: 256 }, [4, 5]],
      [{ texture }, { buffer, bytesPerRow: 256, rowsPerImage: 4 }, [4, 4, 1]],
      [{ texture, origin: [0, 0] }, { buffer, offset: 256, bytesPerRow: 256 }, [4, 4]],
      [{ texture }, { buffer }, [4, 2]],
    ];
    const out = [];
    for (const [source, destination, size] of cases) {
      device.pushErrorScope('validation');
      const encoder = device.createCommandEncoder();
      encoder.copyTextureToBuffer(source, destination, size);
      encoder.finish();
      const error = await device.popErrorScope();
      out.push(error ? error.message.split('\n')[0] : 'none');
    }
    return out.join('\n');
  )"),
            "bytesPerRow (16) is not a multiple of 256.\n"
            "The copy box (origin 0, 0, 0; size 4 x 5 x 1) lies outside Texture's mip level 0.\n"
            "none\n"
            "The copy needs 784 bytes from offset 256 but 1024 are there.\n"
            "bytesPerRow is needed when the copy has more than one row.");
}

// The worker answers with typeof GPUDevice, which is "function" only if the interface exists in a
// worker's global scope, and with one pixel of its cleared canvas. The clear writes an alpha of
// 0.5, yet the pixel reads 255. A failure in the worker is posted as text by its catch, so it
// shows as a wrong answer instead of a promise that never settles.
TEST_F(PageWebGpuTest, ADedicatedWorkerDrawsIntoAnOffscreenCanvas) {
  // The context's default alpha mode is opaque: the half alpha of the clear is not shown.
  EXPECT_EQ(Await(R"(
    const worker = new Worker('worker.js');
    return await new Promise((resolve) => { worker.onmessage = (event) => resolve(event.data); });
  )"),
            "function|0 255 0 255");
}

// The scopes nest, and the last pushed is popped first. The inner one takes only out-of-memory
// errors and must come back null, which shows that a validation error passes it and reaches the
// outer one. A scope keeps its first error: in `copy`, 8 bytes from a 4-byte buffer already fail
// at finish(), so the range is reported and not the later submit. In `mapped` the copy fits, so
// submit gets to the mapped buffer. The last script's 'internal' scope doesn't match either, and
// its null is the empty part before the first comma.
TEST_F(PageWebGpuTest, ValidationErrorsReachErrorScopesAndUncapturedError) {
  // Each case makes one error inside a validation scope: what the scope holds.
  EXPECT_EQ(Await(R"(
    const device = await gpuDevice();
    const mapped = device.createBuffer({ size: 4, usage: GPUBufferUsage.COPY_SRC, mappedAtCreation: true });
    const small = device.createBuffer({ size: 4, usage: GPUBufferUsage.COPY_DST });
    const cases = {
      usage: () => device.createBuffer({ size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.STORAGE }),
      copy: () => {
        const encoder = device.createCommandEncoder();
        encoder.copyBufferToBuffer(mapped, 0, small, 0, 8);
        device.queue.submit([encoder.finish()]);
      },
      mapped: () => {
        const encoder = device.createCommandEncoder();
        encoder.copyBufferToBuffer(mapped, 0, small, 0, 4);
        device.queue.submit([encoder.finish()]);
      },
      texture: () => device.createTexture({ size: [0, 4], format: 'rgba8unorm', usage: GPUTextureUsage.COPY_SRC }),
      pass: () => {
        const encoder = device.createCommandEncoder();
        const pass = encoder.beginComputePass();
        pass.dispatchWorkgroups(1);
        pass.end();
        encoder.finish();
      },
      ended: () => { const pass = device.createCommandEncoder().beginComputePass(); pass.end(); pass.end(); },
      map: () => small.mapAsync(GPUMapMode.READ).catch(() => {}),
    };
    const out = [];
    for (const [name, run] of Object.entries(cases)) {
      device.pushErrorScope('validation');
      device.pushErrorScope('out-of-memory');
      run();
      const outOfMemory = await device.popErrorScope();
      const error = await device.popErrorScope();
      out.push(`${name}: ${outOfMemory} ${error && error.constructor.name} ${error && error.message.split('\n')[0]}`);
    }
    return out.join('\n');
  )"),
            "usage: null GPUValidationError Buffer usage (0x81) combines MapRead with usages other than CopyDst.\n"
            "copy: null GPUValidationError The copy's source range (offset: 0, size: 8) lies outside Buffer "
            "of 4 bytes.\n"
            "mapped: null GPUValidationError Buffer \"\" used in submit while mapped.\n"
            "texture: null GPUValidationError The texture size (width: 0, height: 4, depthOrArrayLayers: 1) is "
            "empty.\n"
            "pass: null GPUValidationError No pipeline set.\n"
            "ended: null GPUValidationError ComputePassEncoder \"\" is ended already.\n"
            "map: null GPUValidationError Buffer \"\" was not created with the MAP_READ usage its mapping for "
            "reading needs.");
  // An error no scope takes is the device's uncapturederror; the scopes' own errors.
  EXPECT_EQ(Await(R"(
    const device = await gpuDevice();
    const seen = [];
    device.addEventListener('uncapturederror', (event) => { seen.push(event.error.constructor.name, event.error.message); event.preventDefault(); });
    device.onuncapturederror = (event) => seen.push(event instanceof GPUUncapturedErrorEvent);
    device.pushErrorScope('internal');
    device.createBuffer({ size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.STORAGE, label: 'lost one' });
    const internal = await device.popErrorScope();
    await new Promise((resolve) => setTimeout(resolve, 0));
    const out = [internal, ...seen];
    try { await device.popErrorScope(); } catch (e) { out.push(e.name); }
    try { device.pushErrorScope('everything'); } catch (e) { out.push(e.name); }
    return out.join(',');
  )"),
            ",GPUValidationError,Buffer usage (0x81) combines MapRead with usages other than CopyDst.,true,"
            "OperationError,TypeError");
}

// Creating a module from bad WGSL doesn't throw. The script gets a module object, the error goes
// to the scope, and the messages wait in getCompilationInfo(). Only the pipeline made from that
// module rejects, with a GPUPipelineError whose reason is 'validation'.
TEST_F(PageWebGpuTest, WgslCompileErrorsAreTheModulesCompilationInfo) {
  EXPECT_EQ(Await(R"(
    const device = await gpuDevice();
    device.pushErrorScope('validation');
    const module = device.createShaderModule({ code: '// é\n@compute @workgroup_size(1)\nfn main() { let x: u32 = undefinedName; }\n' });
    const error = await device.popErrorScope();
    const info = await module.getCompilationInfo();
    const [first] = info.messages;
    const good = await device.createShaderModule({ code: '@compute @workgroup_size(1) fn main() {}' }).getCompilationInfo();
    // A pipeline of the refused module is refused too: the async form rejects.
    let rejected = '';
    try {
      await device.createComputePipelineAsync({ layout: 'auto', compute: { module, entryPoint: 'main' } });
    } catch (e) { rejected = `${e.name} ${e.reason}`; }
    return [error instanceof GPUValidationError, info.messages.length >= 1, first.type, first.lineNum, first.linePos,
            first.offset, first.length, /undefinedName/.test(first.message), good.messages.length, rejected].join('|');
  )"),
            "true|true|error|3|26|58|13|true|0|GPUPipelineError validation");
}

// The mapping is still pending when destroy() runs, as nothing is awaited between them, so it has
// to reject with AbortError. Its handlers are attached at once, which keeps that rejection from
// being an unhandled one.
TEST_F(PageWebGpuTest, ALostDeviceResolvesLostAndReportsNothingMore) {
  // After the loss the script repeats the MAP_READ and STORAGE combination that a live device
  // reports as an error. Here the scope must be null, the empty part between the bars, and the
  // count of uncaptured errors 0, while createBuffer still returns a GPUBuffer. A new mapAsync
  // rejects with AbortError as well. The timer before the return gives a late uncapturederror
  // event the chance to arrive and be counted.
  EXPECT_EQ(Await(R"(
    const device = await gpuDevice();
    const buffer = device.createBuffer({ size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
    const pending = buffer.mapAsync(GPUMapMode.READ).then(() => 'mapped', (e) => e.name);
    let uncaptured = 0;
    device.onuncapturederror = () => ++uncaptured;
    device.destroy();
    const info = await device.lost;
    device.pushErrorScope('validation');
    const after = device.createBuffer({ size: 4, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.STORAGE });
    device.queue.submit([device.createCommandEncoder().finish()]);
    const scope = await device.popErrorScope();
    const map = await buffer.mapAsync(GPUMapMode.READ).then(() => 'mapped', (e) => e.name);
    await new Promise((resolve) => setTimeout(resolve, 0));
    return [info instanceof GPUDeviceLostInfo, info.reason, info.message, await pending, scope, map, uncaptured,
            after instanceof GPUBuffer, buffer.mapState].join('|');
  )"),
            "true|destroyed|Device was destroyed.|AbortError||AbortError|0|true|unmapped");
}

}  // namespace
}  // namespace engine
