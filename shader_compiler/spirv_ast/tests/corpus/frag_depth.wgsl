struct Out { @location(0) c: vec4<f32>, @builtin(frag_depth) d: f32 }
@fragment fn fs(@builtin(position) p: vec4<f32>) -> Out {
  if (p.x > 10.0) { return Out(vec4<f32>(1.0), 0.5); }
  return Out(vec4<f32>(0.0), p.z);
}
@fragment fn fs2(@builtin(position) p: vec4<f32>) -> @builtin(frag_depth) f32 { return p.z * 2.0; }
