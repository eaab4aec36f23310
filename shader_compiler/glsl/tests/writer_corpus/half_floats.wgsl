enable f16;

struct Halves {
  v : vec4<f16>,
  m : mat3x2<f16>,
  s : f16,
}

@group(0) @binding(0) var<storage, read_write> out : array<vec4<f32>, 4>;
@group(0) @binding(1) var<storage, read_write> halves : Halves;

var<private> zero : vec3<f16>;

@compute @workgroup_size(2)
fn main(@builtin(local_invocation_index) index : u32) {
  let a = vec2<f16>(1.5h, halves.s);
  let packed = bitcast<u32>(a);
  let back = bitcast<vec2<f16>>(packed);
  let wide = bitcast<vec2<f32>>(vec4<f16>(a, back));
  let narrow = bitcast<vec4<f16>>(wide);
  let from_int = bitcast<vec2<f16>>(i32(index));
  let angle = degrees(a.x) + radians(back.y) + degrees(narrow.xy).x;
  let column = halves.m[1] * a;
  out[index] = vec4<f32>(f32(angle), wide, f32(from_int.y + column.x));
  halves.v = narrow * 2.0h + vec4<f16>(halves.s % 3.0h) + vec4<f16>(zero, f16(quantizeToF16(0.1)));
}
