struct VOut { @builtin(position) p: vec4<f32>, @location(0) @interpolate(flat) k: u32, @location(1) c: vec2<f32> }
@vertex fn vs(@builtin(vertex_index) vi: u32) -> VOut {
  var o: VOut;
  o.p = vec4<f32>(f32(vi), 0.0, 0.0, 1.0);
  o.k = vi;
  o.c = vec2<f32>(0.5);
  return o;
}
@group(0) @binding(0) var t: texture_2d<f32>;
@group(0) @binding(1) var s: sampler;
@fragment fn fs(in: VOut, @builtin(front_facing) ff: bool) -> @location(0) vec4<f32> {
  if (in.k == 3u) { discard; }
  var c = textureSample(t, s, in.c) * dpdx(in.c.x) + textureSampleBias(t, s, in.c, 0.5) + textureSampleGrad(t, s, in.c, vec2<f32>(0.1), vec2<f32>(0.1), vec2<i32>(1, 1));
  let q = select(0.0, 1.0, ff) + fwidthFine(in.c.y);
  return c * q;
}
