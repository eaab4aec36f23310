enable dual_source_blending;
struct FOut {
  @location(0) @index(0) a : vec4<f32>,
  @location(0) @index(1) b : vec4<f32>,
  @builtin(sample_mask) mask : u32,
  @builtin(frag_depth) depth : f32,
}
@fragment fn fs(@builtin(sample_index) si : u32, @builtin(sample_mask) mi : u32, @builtin(position) p : vec4<f32>, @location(2) @interpolate(flat) k : i32) -> FOut {
  var o : FOut;
  o.a = vec4<f32>(f32(si));
  o.b = p;
  o.mask = mi & 1u;
  o.depth = 0.5 + f32(k);
  return o;
}
