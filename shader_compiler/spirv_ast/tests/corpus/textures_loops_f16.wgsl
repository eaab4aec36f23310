enable f16;
struct P { m: mat3x3<f32>, h: vec4<f16>, k: array<vec4<u32>, 3> }
@group(0) @binding(0) var<uniform> u: P;
@group(0) @binding(1) var<storage, read_write> out: array<vec4<f32>>;
@group(0) @binding(2) var t2: texture_2d_array<f32>;
@group(0) @binding(3) var ts: sampler;
@group(0) @binding(4) var td: texture_depth_2d;
@group(0) @binding(5) var tc: sampler_comparison;
@group(0) @binding(6) var st: texture_storage_2d<rgba8unorm, write>;
const table = array<f32, 4>(1.0, 2.0, 3.0, 4.0);
fn helper(a: f32, b: ptr<function, f32>) -> f32 { *b = a * 2.0; return *b + 1.0; }
@compute @workgroup_size(2, 2) fn main(@builtin(global_invocation_id) g: vec3<u32>) {
  var acc = 0.0;
  for (var i = 0u; i < arrayLength(&out); i++) {
    if (i == 3u) { continue; }
    acc += table[i % 4u] * f32(u.h.x);
    while (acc > 100.0) { acc = acc * 0.5; }
  }
  var b = 0.0;
  let r = helper(acc, &b);
  let d = textureDimensions(t2, 0);
  let smp = textureSampleLevel(t2, ts, vec2<f32>(0.5), 1, 0.0);
  let dc = textureSampleCompareLevel(td, tc, vec2<f32>(0.5), 0.5);
  let gathered = textureGather(1, t2, ts, vec2<f32>(0.5), 2);
  let l = textureLoad(td, vec2<i32>(1, 1), 0);
  textureStore(st, vec2<u32>(g.xy), vec4<f32>(dc, l, r, b));
  let m2 = transpose(u.m) * u.m;
  let idx = g.x % 3u;
  out[g.x] = vec4<f32>(m2[idx], f32(d.x)) + smp + gathered + vec4<f32>(f32(u.k[idx].y));
  switch (g.y) {
    case 0u, 1u: { out[0].x = 1.0; }
    default: { return; }
  }
  out[1] = vec4<f32>(vec2<f32>(modf(acc).fract, frexp(acc).fract), vec2<f32>(vec2<f16>(1.0h, 2.0h)));
}
