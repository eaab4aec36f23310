// Numeric builtins of floats, integers, vectors and matrices.
@group(0) @binding(0) var<storage, read_write> f: array<vec4<f32>, 8>;
@group(0) @binding(1) var<storage, read_write> u: array<vec4<u32>, 8>;
@group(0) @binding(2) var<storage, read_write> i: array<vec4<i32>, 8>;
@group(0) @binding(3) var<storage, read_write> m: mat4x4<f32>;

@compute @workgroup_size(1) fn main() {
  let a = f[0];
  let b = f[1];
  f[2] = abs(a) + acos(a) + acosh(b) + asin(a) + asinh(a) + atan(a) + atan2(a, b) + atanh(a) + ceil(a) +
         clamp(a, b, vec4<f32>(2.0)) + cos(a) + cosh(a) + degrees(a) + exp(a) + exp2(a) + floor(a) + fract(a) +
         inverseSqrt(a) + log(a) + log2(a) + max(a, b) + min(a, b) + mix(a, b, 0.5) + pow(a, b) + radians(a) +
         round(a) + sign(a) + sin(a) + sinh(a) + smoothstep(a, b, a) + sqrt(a) + step(a, b) + tan(a) + tanh(a) +
         trunc(a) + fma(a, b, a) + faceForward(a, b, a) + reflect(a, b) + refract(a, b, 0.5) +
         normalize(a) + vec4<f32>(length(a), distance(a, b), determinant(m), 0.0) +
         vec4<f32>(cross(a.xyz, b.xyz), 1.0) + ldexp(a, vec4<i32>(2)) + frexp(a).fract + modf(b).whole;
  m = transpose(m);
  let x = u[0];
  let y = u[1];
  u[2] = abs(x) + clamp(x, y, vec4<u32>(9u)) + max(x, y) + min(x, y) + countOneBits(x) + reverseBits(y) +
         extractBits(x, 3u, 5u) + insertBits(x, y, 2u, 4u) + (x / y) + (x % y) + (x << y) + (x >> y);
  u[3] = vec4<u32>(pack4x8snorm(a), pack4x8unorm(b), pack2x16snorm(a.xy), pack2x16unorm(b.zw)) +
         vec4<u32>(pack2x16float(a.xy), select(0u, 1u, all(x > y)), select(0u, 1u, any(x == y)), 0u);
  f[3] = unpack4x8snorm(x.x) + unpack4x8unorm(x.y) + vec4<f32>(unpack2x16snorm(x.z), unpack2x16unorm(x.w)) +
         vec4<f32>(unpack2x16float(y.x), 0.0, 0.0);
  let p = i[0];
  let q = i[1];
  i[2] = abs(p) + clamp(p, q, vec4<i32>(3)) + max(p, q) + min(p, q) + sign(p) + extractBits(p, 1u, 7u) +
         (p / q) + (p % q) + (p << vec4<u32>(x)) + (p >> vec4<u32>(y)) + vec4<i32>(a) + vec4<i32>(u[4]);
  u[4] = vec4<u32>(b);
  f[4] = vec4<f32>(m[1].x, m[2][3], a[x.x], 0.0);
}
