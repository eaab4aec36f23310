struct Data {
  count : atomic<u32>,
  signed_total : atomic<i32>,
  values : array<i32>,
}

struct Params {
  scale : f32,
  divisor : i32,
  offsets : vec4<u32>,
}

@group(0) @binding(0) var<storage, read_write> data : Data;
@group(0) @binding(1) var<uniform> params : Params;
@group(0) @binding(2) var<uniform> factor : f32;
@group(0) @binding(3) var<storage, read> more : array<vec4<f32>>;

var<workgroup> shared_sum : atomic<u32>;
var<workgroup> tile : array<f32, 64>;
var<private> seed : u32 = 7u;

fn bump(p : ptr<function, i32>, by : i32) {
  *p = *p + by;
}

fn pick(a : vec3<f32>, b : vec3<f32>, c : vec3<bool>) -> vec3<f32> {
  return select(a, b, c);
}

@compute @workgroup_size(8, 1, 1)
fn main(@builtin(global_invocation_id) gid : vec3<u32>, @builtin(local_invocation_index) li : u32) {
  let i = i32(gid.x);
  var acc : i32 = 0;
  bump(&acc, i);
  let q = acc / params.divisor;
  let r = acc % params.divisor;
  let v = vec3<i32>(q, r, i) / vec3<i32>(2, 0, -1);
  let w = vec2<u32>(gid.xy) % 3u;
  let fm = factor % 2.5;
  let fv = vec3<f32>(1.5, 2.5, 3.5) % vec3<f32>(params.scale);
  let d = degrees(fm) + radians(fv.x) + degrees(fv).y;
  let sel = pick(fv, vec3<f32>(d), vec3<bool>(true, false, fm > 1.0));
  let m = modf(sel.x);
  let fr = frexp(sel.y);
  let dt = u32(dot(vec3<i32>(i, 2, 3), v)) + dot(vec2<u32>(1u, 2u), w) == 0u;
  let bits = extractBits(u32(i), 3u, 4u) + insertBits(0u, 5u, 2u, 3u) + countLeadingZeros(seed) + countTrailingZeros(gid.x);
  let reinterpreted = bitcast<f32>(bits) + bitcast<f32>(i) + f32(bitcast<u32>(fm)) + f32(bitcast<i32>(bits));
  let shifted = (u32(i) << (bits & 7u)) >> 1u;
  var flags = vec2<bool>(dt, true) & vec2<bool>(m.fract > 0.5, fr.exp > 1);
  flags |= vec2<bool>(false, reinterpreted > 0.0);
  tile[li] = reinterpreted + f32(shifted) + params.scale * factor;
  workgroupBarrier();
  atomicAdd(&shared_sum, 1u);
  atomicSub(&data.count, 1u);
  let old = atomicLoad(&data.count);
  atomicStore(&data.signed_total, i);
  let ex = atomicCompareExchangeWeak(&data.count, old, old + 1u);
  if (ex.exchanged && any(flags)) {
    data.values[i] = i32(ex.old_value);
  }
  let n = arrayLength(&data.values) + arrayLength(&more);
  data.values[0] = i32(n) + i32(more[0].x) + i32(quantizeToF16(tile[0])) + i32(fma(1.0, 2.0, 3.0));
  seed = seed * 1103515245u + 12345u;
}
