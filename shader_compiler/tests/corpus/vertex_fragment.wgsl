// A textured mesh: vertex and fragment entry points, samplers and textures.
struct Uniforms {
  model_view_projection : mat4x4<f32>,
  tint : vec4<f32>,
  time : f32,
}

struct VertexInput {
  @location(0) position : vec3<f32>,
  @location(1) normal : vec3<f32>,
  @location(2) uv : vec2<f32>,
}

struct VertexOutput {
  @invariant @builtin(position) clip_position : vec4<f32>,
  @location(0) @interpolate(perspective, centroid) uv : vec2<f32>,
  @location(1) @interpolate(flat) layer : u32,
  @location(2) normal : vec3<f32>,
}

@group(0) @binding(0) var<uniform> uniforms : Uniforms;
@group(1) @binding(0) var color_texture : texture_2d<f32>;
@group(1) @binding(1) var color_sampler : sampler;
@group(1) @binding(2) var shadow_map : texture_depth_2d;
@group(1) @binding(3) var shadow_sampler : sampler_comparison;
@group(1) @binding(4) var layers : texture_2d_array<f32>;
@group(1) @binding(5) var output_image : texture_storage_2d<rgba8unorm, write>;

@must_use
fn luminance(c : vec3<f32>) -> f32 {
  return dot(c, vec3<f32>(0.2126, 0.7152, 0.0722));
}

@vertex
fn vs_main(input : VertexInput, @builtin(vertex_index) vertex : u32) -> VertexOutput {
  var out : VertexOutput;
  out.clip_position = uniforms.model_view_projection * vec4<f32>(input.position, 1.0);
  out.uv = input.uv;
  out.layer = vertex % 4u;
  out.normal = input.normal;
  let m = mat2x2<f32>(1.0, 0.0, 0.0, 1.0);
  out.uv = m * out.uv;
  return out;
}

@fragment
fn fs_main(input : VertexOutput) -> @location(0) vec4<f32> {
  let base = textureSample(color_texture, color_sampler, input.uv);
  let shadow = textureSampleCompare(shadow_map, shadow_sampler, input.uv, 0.5);
  let layered = textureSample(layers, color_sampler, input.uv, i32(input.layer));
  var color = base.rgb * uniforms.tint.rgb * shadow;
  color = color + layered.rgb * 0.25;
  if (luminance(color) < 0.01) {
    discard;
  }
  let n = normalize(input.normal);
  let light = max(dot(n, normalize(vec3<f32>(1.0, 1.0, 0.5))), 0.0);
  let flipped = -(-light);
  let negative = -2147483647i - 1i;
  return vec4<f32>(color * light * flipped, base.a + f32(negative & 0));
}

@compute @workgroup_size(8, 8)
fn blit(@builtin(global_invocation_id) id : vec3<u32>) {
  let dims = textureDimensions(color_texture);
  if (any(id.xy >= dims)) {
    return;
  }
  let texel = textureLoad(color_texture, vec2<i32>(id.xy), 0);
  textureStore(output_image, vec2<i32>(id.xy), texel);
}
