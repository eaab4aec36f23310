// Vertex and fragment stages with builtins, locations, interpolation and invariance.
struct VertexOut {
  @builtin(position) @invariant position: vec4<f32>,
  @location(0) colour: vec4<f32>,
  @location(1) @interpolate(flat) id: u32,
  @location(2) @interpolate(linear, centroid) weight: f32,
}

@vertex fn vs(@builtin(vertex_index) vertex: u32, @builtin(instance_index) instance: u32,
              @location(0) corner: vec2<f32>) -> VertexOut {
  var out: VertexOut;
  out.position = vec4<f32>(corner, f32(vertex), 1.0);
  out.colour = vec4<f32>(f32(instance) / 3.0);
  out.id = vertex + instance * 3u;
  out.weight = corner.x;
  return out;
}

struct FragmentOut {
  @location(0) colour: vec4<f32>,
  @builtin(frag_depth) depth: f32,
  @builtin(sample_mask) mask: u32,
}

@fragment fn fs(in: VertexOut, @builtin(front_facing) front: bool, @builtin(sample_index) sample: u32,
                @builtin(sample_mask) mask_in: u32) -> FragmentOut {
  var out: FragmentOut;
  out.colour = select(in.colour, vec4<f32>(in.weight), front);
  out.depth = in.position.z;
  out.mask = (mask_in & (1u << sample)) | in.id;
  return out;
}

@fragment fn plain(@builtin(position) p: vec4<f32>) -> @location(0) vec4<f32> {
  return p * 0.5;
}
