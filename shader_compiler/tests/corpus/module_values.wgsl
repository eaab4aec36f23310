// Module-scope values only: constants, pipeline-overridable constants and variables.
enable f16;

const kCount = 4;
const kScale: f32 = 0.5;
const kHalf = 1.5h;
const kMask = 0xffu & 0x0fu;
const kEnabled = kCount > 2 && kScale < 1.0;

@id(3) override blocks: u32 = 16u;
override threads: u32 = blocks * 4u;
override gain = 2.0;

var<private> counter: i32 = kCount;
var<private> weights: array<f32, kCount>;
var<workgroup> tile: array<vec4f, 64>;
@group(0) @binding(0) var<uniform> color_scale: vec4f;
@group(0) @binding(1) var<storage, read_write> values: array<u32>;
@group(1) @binding(0) var linear_sampler: sampler;
@group(1) @binding(1) var image: texture_2d<f32>;
@group(1) @binding(2) var output: texture_storage_2d<rgba8unorm, write>;
