// Textures and samplers through parameters, 1-D, depth, multisampled and storage textures, level and
// sample queries, and host-shareable structures that need padding (f16 included).
enable f16;
struct Light { pos : vec3<f32>, intensity : f16, @align(16) color : vec3<f32>, }
struct Lights { count : u32, items : array<Light, 4>, }
struct Buf { n : u32, data : array<vec2<f32>>, }
@group(0) @binding(0) var<uniform> lights : Lights;
@group(0) @binding(1) var<storage, read_write> buf : Buf;
@group(1) @binding(0) var t1 : texture_1d<f32>;
@group(1) @binding(1) var t2 : texture_2d<f32>;
@group(1) @binding(2) var d : texture_depth_2d;
@group(1) @binding(3) var s : sampler;
@group(1) @binding(4) var c : sampler_comparison;
@group(1) @binding(5) var ms : texture_multisampled_2d<f32>;
@group(1) @binding(6) var st : texture_storage_1d<r32float, write>;
fn level0(tex : texture_2d<f32>, smp : sampler, uv : vec2<f32>) -> vec4<f32> {
  return textureSample(tex, smp, uv) * f32(textureNumLevels(tex));
}
fn level1(tex : texture_2d<f32>, smp : sampler, uv : vec2<f32>) -> vec4<f32> {
  return level0(tex, smp, uv) + level0(tex, s, uv) + textureLoad(tex, vec2(0), 0);
}
fn shadow(dt : texture_depth_2d, cs : sampler_comparison, uv : vec2<f32>) -> f32 {
  return textureSampleCompare(dt, cs, uv, 0.5) + textureLoad(dt, vec2(1), 0);
}
fn one(tex : texture_1d<f32>, x : f32) -> vec4<f32> { return textureSample(tex, s, x) + textureLoad(tex, 1, 0); }
@fragment fn fs(@location(0) uv : vec2<f32>) -> @location(0) vec4<f32> {
  let a = level1(t2, s, uv);
  let b = shadow(d, c, uv);
  let e = one(t1, uv.x) * f32(textureDimensions(t1)) * f32(textureNumSamples(ms));
  let l = lights.items[1];
  buf.data[0] = vec2(f32(l.intensity), b);
  buf.n = textureNumLevels(t1) + lights.count;
  textureStore(st, 1, vec4(1.0));
  return a + e + vec4(l.color, 1.0);
}
@compute @workgroup_size(1) fn cs() { buf.data[1] = vec2(f32(textureNumLevels(t2))); let q = Light(vec3(1.0), 2.0h, vec3(3.0)); }
