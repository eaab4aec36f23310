fn main() -> vec4<f32> {
  let a = array<vec4<f32>, 2>(vec4<f32>(1.0), vec4<f32>(0x1p-3f));
  /* c /* n */ */ return a[1u] >> 2 >= 3;
}
