// Pointers to whole function and private variables, handed on from one function to the next.
struct S { a: array<u32, 4>, b: vec4<f32> }
@group(0) @binding(0) var<storage, read_write> buf: S;
var<private> p: S;
fn bump(q: ptr<function, u32>) { *q = *q + 1u; }
fn bump_twice(q: ptr<function, u32>) { bump(q); bump(q); }
fn set_private(q: ptr<private, S>, x: f32) { (*q).b.y = x; (*q).a[1] = 5u; }
@compute @workgroup_size(1) fn main() {
  var n = 1u;
  var s: S;
  bump_twice(&n);
  set_private(&p, 3.0);
  s.a[1] = n;
  buf.a[0] = s.a[1] + p.a[1];
  buf.b = p.b;
}
