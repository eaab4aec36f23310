// Sampling, gathering, loads, stores and queries of every texture kind.
@group(0) @binding(0) var s: sampler;
@group(0) @binding(1) var sc: sampler_comparison;
@group(0) @binding(2) var t2: texture_2d<f32>;
@group(0) @binding(3) var ta: texture_2d_array<f32>;
@group(0) @binding(4) var tc: texture_cube<f32>;
@group(0) @binding(5) var t3: texture_3d<f32>;
@group(0) @binding(6) var td: texture_depth_2d;
@group(0) @binding(7) var tda: texture_depth_2d_array;
@group(0) @binding(8) var tm: texture_multisampled_2d<f32>;
@group(0) @binding(9) var ti: texture_2d<i32>;
@group(0) @binding(10) var ts: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(11) var tsa: texture_storage_2d_array<r32uint, write>;
@group(0) @binding(12) var t1: texture_1d<f32>;

@fragment fn main(@location(0) uv: vec2<f32>, @location(1) @interpolate(flat) layer: i32) -> @location(0) vec4<f32> {
  var c = textureSample(t2, s, uv);
  c += textureSample(t2, s, uv, vec2<i32>(1, -1));
  c += textureSampleBias(t2, s, uv, 0.5);
  c += textureSampleLevel(ta, s, uv, layer, 1.0);
  c += textureSampleGrad(t3, s, vec3<f32>(uv, 0.5), vec3<f32>(0.1), vec3<f32>(0.2));
  c += textureSample(tc, s, vec3<f32>(uv, 1.0));
  c += textureGather(1, t2, s, uv);
  c += textureGather(td, s, uv);
  c += textureGatherCompare(td, sc, uv, 0.5);
  c.x += textureSample(td, s, uv);
  c.y += textureSampleCompare(td, sc, uv, 0.5);
  c.z += textureSampleCompareLevel(tda, sc, uv, layer, 0.25);
  c.w += textureSampleLevel(td, s, uv, 2);
  c += textureSample(t1, s, uv.x);
  let p = vec2<i32>(uv * 8.0);
  c += textureLoad(t2, p, 0);
  c += textureLoad(ta, p, layer, 1);
  c.x += textureLoad(td, p, 0);
  c += textureLoad(tm, p, 2);
  c += vec4<f32>(textureLoad(ti, p, 0));
  textureStore(ts, p, c);
  textureStore(tsa, p, layer, vec4<u32>(1u));
  let d = textureDimensions(t2) + textureDimensions(t2, 1) + textureDimensions(ta) + textureDimensions(tm) +
          textureDimensions(ts) + textureDimensions(tc);
  let q = textureNumLevels(t2) + textureNumLayers(ta) + textureNumLayers(tsa) + textureNumSamples(tm) +
          textureDimensions(t3).z + textureDimensions(t1);
  return c + vec4<f32>(vec2<f32>(d), f32(q), 1.0);
}
