struct Sample {
  input : vec2<f32>,
  output : f32,
  filter : u32,
}

struct Holder {
  items : array<Sample, 4>,
  m : mat3x2<f32>,
}

@group(0) @binding(0) var<storage, read_write> holder : Holder;
var<private> texture : array<f32, 3> = array<f32, 3>(1.0, 2.0, 3.0);
var<workgroup> shared_value : vec4<f32>;

fn mix(sample : Sample) -> f32 {
  return sample.input.x * sample.output;
}

fn fill(p : ptr<private, array<f32, 3>>, value : f32) {
  (*p)[1] = value;
}

fn touch(p : ptr<function, vec4<f32>>) {
  *p = vec4<f32>(1.0);
}

@compute @workgroup_size(2, 2)
fn entry(@builtin(local_invocation_id) lid : vec3<u32>, @builtin(workgroup_id) wid : vec3<u32>, @builtin(num_workgroups) nw : vec3<u32>) {
  let first = &holder.items[lid.x];
  (*first).output = mix(holder.items[0]);
  fill(&texture, f32(wid.x));
  var local = shared_value;
  touch(&local);
  shared_value = local;
  let s = Sample(vec2<f32>(texture[1], 0.0), shared_value.x, nw.x);
  holder.items[1] = s;
  let arr = array<Sample, 2>(s, Sample());
  holder.items[2] = arr[lid.y % 2u];
  let m = holder.m * mat3x3<f32>(vec3<f32>(1.0), vec3<f32>(2.0), vec3<f32>(3.0));
  holder.m = m + transpose(mat2x3<f32>(vec3<f32>(0.5), vec3<f32>(0.25)));
  let v = m * vec3<f32>(1.0, 2.0, 3.0);
  var i = 0;
  while (i < 3 || v.x > 100.0) {
    i += 1;
    if (i > 10) { break; }
  }
  holder.items[3].filter = u32(i) + select(0u, 1u, all(v > vec2<f32>(0.0))) + countOneBits(lid.x) + reverseBits(lid.y);
  holder.items[3].output = determinant(mat2x2<f32>(v, v.yx)) + length(v) + distance(v, v.yx) + inverseSqrt(4.0 + v.x) +
                           atan2(v.x, v.y) + sign(v.y) + step(0.5, v.x) + smoothstep(0.0, 1.0, v.x) + clamp(v.x, 0.0, 1.0) +
                           saturate(v.y) + fract(v.x) + trunc(v.y) + round(v.x) + ldexp(v.x, 2) + f32(firstLeadingBit(i)) +
                           f32(firstTrailingBit(u32(i))) + f32(extractBits(i, 1u, 2u)) + unpack2x16float(pack2x16float(v)).x +
                           unpack4x8unorm(pack4x8snorm(vec4<f32>(v, v))).y + dot(v, v) + cross(vec3<f32>(v, 1.0), vec3<f32>(1.0)).z;
}
