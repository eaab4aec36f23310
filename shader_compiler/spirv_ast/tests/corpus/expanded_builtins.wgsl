@group(0) @binding(0) var<storage, read_write> o: array<u32, 32>;
@group(0) @binding(1) var<storage, read_write> f: array<f32, 8>;
var<workgroup> w: array<u32, 4>;
@compute @workgroup_size(4) fn main(@builtin(local_invocation_index) li: u32) {
  w[li] = li * 3u;
  let x = o[0];
  o[1] = countLeadingZeros(x);
  o[2] = countTrailingZeros(x);
  let vi = vec3<i32>(i32(x), -1, 0);
  let c = countLeadingZeros(vi) + countTrailingZeros(vi);
  o[3] = u32(c.x + c.y + c.z);
  o[4] = pack4xU8(vec4<u32>(x, 2u, 300u, 4u));
  o[5] = pack4xI8(vec4<i32>(-1, 2, -3, 4));
  o[6] = pack4xU8Clamp(vec4<u32>(x, 2u, 300u, 4u));
  o[7] = pack4xI8Clamp(vec4<i32>(i32(x), -200, 200, 4));
  let u = unpack4xU8(x);
  o[8] = u.x + u.y + u.z + u.w;
  let s = unpack4xI8(x);
  o[9] = u32(s.x + s.y);
  f[0] = saturate(f[1]);
  let v = saturate(vec2<f32>(f[2], f[3]));
  f[4] = v.x + v.y;
  o[10] = workgroupUniformLoad(&w[2]);
  o[11] = extractBits(x, 20u, 20u);
  o[12] = insertBits(x, 7u, 30u, 8u);
  o[13] = u32(i32(f[5] * 1e20));
}
