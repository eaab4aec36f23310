// Entry points of every stage with structure and plain IO, builtins, overrides and resources
// reached through helper functions.
override scale : f32 = 1.0;
@id(3) override rows : u32 = 8;

struct Light {
  direction : vec3<f32>,
}

struct Params {
  tint : vec4<f32>,
  offset : vec2<f32>,
  level : f32,
}

struct VertexIn {
  @location(0) position : vec3<f32>,
  @location(3) color : vec4<f32>,
  @location(5) @interpolate(flat) id : u32,
}

struct VertexOut {
  @builtin(position) position : vec4<f32>,
  @location(0) color : vec4<f32>,
  @location(1) @interpolate(flat) id : u32,
}

struct FragmentOut {
  @location(0) color : vec4<f32>,
  @builtin(frag_depth) depth : f32,
}

@group(0) @binding(0) var<uniform> light : Light;
@group(0) @binding(1) var<uniform> params : Params;
@group(1) @binding(0) var<storage, read> weights : array<f32>;
@group(1) @binding(1) var<storage, read_write> results : array<vec4<f32>, 16>;
@group(2) @binding(0) var albedo : texture_2d<f32>;
@group(2) @binding(1) var albedo_sampler : sampler;
@group(2) @binding(2) var target_image : texture_storage_2d<rgba16float, write>;

var<workgroup> shared_sum : array<f32, 64>;

fn lit(normal : vec3<f32>) -> f32 {
  return max(dot(normal, light.direction), 0.0) * scale;
}

fn tinted(color : vec4<f32>) -> vec4<f32> {
  return color * params.tint;
}

@vertex
fn vertex_main(input : VertexIn, @builtin(instance_index) instance : u32) -> VertexOut {
  var out : VertexOut;
  out.position = vec4<f32>(input.position + vec3<f32>(f32(instance), 0.0, 0.0), 1.0);
  out.color = input.color * lit(input.position);
  out.id = input.id;
  return out;
}

@fragment
fn fragment_main(@builtin(position) position : vec4<f32>, @location(0) color : vec4<f32>,
                 @location(1) @interpolate(flat) id : u32) -> FragmentOut {
  var out : FragmentOut;
  let sampled = textureSample(albedo, albedo_sampler, position.xy * params.offset);
  out.color = tinted(color * sampled);
  out.depth = position.z + f32(id) * 0.0;
  return out;
}

@compute @workgroup_size(64)
fn reduce(@builtin(local_invocation_index) index : u32, @builtin(workgroup_id) group : vec3<u32>) {
  shared_sum[index] = weights[index + group.x * 64u];
  workgroupBarrier();
  if (index == 0u) {
    var total = 0.0;
    for (var i = 0u; i < 64u; i++) {
      total += shared_sum[i];
    }
    results[group.x % 16u] = vec4<f32>(total);
    textureStore(target_image, vec2<i32>(i32(group.x), 0), vec4<f32>(total));
  }
}

@compute @workgroup_size(rows, 2)
fn fill(@builtin(global_invocation_id) id : vec3<u32>) {
  results[id.x % 16u] = vec4<f32>(f32(id.y) * scale);
}
