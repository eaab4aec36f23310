@group(0) @binding(0) var flat_depth : texture_depth_2d;
@group(0) @binding(1) var layered_depth : texture_depth_2d_array;
@group(0) @binding(2) var cube_depth : texture_depth_cube;
@group(0) @binding(3) var cmp : sampler_comparison;
@group(0) @binding(4) var samp : sampler;
@group(0) @binding(5) var color : texture_2d<f32>;
@group(0) @binding(6) var<storage, read_write> results : array<vec4<f32>, 4>;

@fragment
fn fs(@location(0) uv : vec2<f32>, @location(1) @interpolate(flat) layer : u32) -> @location(0) vec4<f32> {
  let a = textureSampleCompare(layered_depth, cmp, uv, layer, 0.5);
  let b = textureSampleCompare(cube_depth, cmp, vec3<f32>(uv, 1.0), 0.25);
  let c = textureSample(flat_depth, samp, uv, vec2<i32>(-1, 0));
  let d = textureSample(layered_depth, samp, uv, 2);
  let e = textureSampleLevel(flat_depth, samp, uv, 1);
  let f = textureGather(flat_depth, samp, uv);
  let g = textureGatherCompare(layered_depth, cmp, uv, layer, 0.5);
  let h = textureSampleBaseClampToEdge(color, samp, uv);
  return vec4<f32>(a + b + c + d + e) + f + g + h;
}

@compute @workgroup_size(1)
fn levels(@builtin(global_invocation_id) id : vec3<u32>) {
  let uv = vec2<f32>(id.xy) * 0.5;
  let a = textureSampleCompareLevel(flat_depth, cmp, uv, 0.5);
  let b = textureSampleCompareLevel(flat_depth, cmp, uv, 0.5, vec2<i32>(1, 0));
  let c = textureSampleCompareLevel(layered_depth, cmp, uv, 1, 0.5);
  let d = textureSampleCompareLevel(layered_depth, cmp, uv, 1u, 0.5, vec2<i32>(0, 1));
  let e = textureSampleCompareLevel(cube_depth, cmp, vec3<f32>(uv, 1.0), 0.5);
  results[id.x] = vec4<f32>(a + b, c, d, e);
}
