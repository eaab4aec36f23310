@group(0) @binding(0) var t: texture_external;
@group(0) @binding(1) var s: sampler;
@fragment fn fs(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
  return textureSampleBaseClampToEdge(t, s, p.xy) + textureLoad(t, vec2<u32>(1u, 2u)) + vec4<f32>(vec2<f32>(textureDimensions(t)), 0.0, 0.0);
}
