struct Uniforms {
  mvp : mat4x4<f32>,
  color : vec4<f32>,
}
@group(0) @binding(0) var<uniform> u : Uniforms;
@group(0) @binding(1) var<uniform> extra : Uniforms;

struct VOut {
  @builtin(position) pos : vec4<f32>,
  @location(0) color : vec4<f32>,
  @location(1) @interpolate(perspective, centroid) uv : vec2<f32>,
}

const corners = array<vec2<f32>, 3>(vec2<f32>(0.0, 0.0), vec2<f32>(1.0, 0.0), vec2<f32>(0.0, 1.0));

@vertex
fn vs(@builtin(vertex_index) vi : u32, @builtin(instance_index) ii : u32) -> VOut {
  var o : VOut;
  let c = corners[vi % 3u];
  o.pos = u.mvp * vec4<f32>(c, f32(ii), 1.0);
  o.color = u.color + extra.color;
  o.uv = c;
  return o;
}

@fragment
fn fs(@location(0) color : vec4<f32>, @builtin(front_facing) front : bool) -> @location(0) vec4<f32> {
  if (!front) {
    return vec4<f32>(0.0);
  }
  return color;
}
