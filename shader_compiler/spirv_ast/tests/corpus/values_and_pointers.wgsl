alias V = vec3<f32>;
struct A { n: atomic<u32>, v: array<u32> }
@group(0) @binding(0) var<storage, read_write> a: A;
struct Inner { x: f32, m: mat2x2<f32> }
struct Outer { i: Inner, arr: array<Inner, 2> }
const_assert 1 < 2;
fn make(k: f32) -> Outer { return Outer(Inner(k, mat2x2<f32>(1.0, 2.0, 3.0, 4.0)), array<Inner, 2>(Inner(k, mat2x2<f32>()), Inner(2.0, mat2x2<f32>()))); }
fn side() -> u32 { return atomicAdd(&a.n, 1u); }
@compute @workgroup_size(1) fn main() {
  var v = V(1.0, 2.0, 3.0);
  let p = &v;
  (*p).x = 4.0;
  _ = side();
  var o = make(v.y);
  o.arr[a.v[0] % 2u].m[1] = vec2<f32>(v.z);
  var i = 0u;
  i++;
  i += 2u;
  var k = 0u;
  loop {
    k += 1u;
    continuing { break if k > 3u; }
  }
  let vv = vec4<u32>(1u, 2u, 3u, 4u);
  let dyn = vv[a.v[1] % 4u];
  let mat = o.i.m;
  a.v[2] = u32(mat[a.v[0] % 2u].y + o.arr[1].x) + i + k + dyn + u32(v.x) + side();
  let bits = bitcast<vec2<f32>>(vec2<u32>(1u, 2u));
  a.v[3] = bitcast<u32>(bits.x) + u32(any(vec2<bool>(true, bits.y > 0.0)));
  if ((a.v[4] > 3u && side() > 2u) || a.v[5] == 0u) { a.v[6] = 1u; }
}
