@group(0) @binding(0) var color : texture_2d<f32>;
@group(0) @binding(1) var samp : sampler;
@group(0) @binding(2) var layers : texture_2d_array<f32>;
@group(0) @binding(3) var depth : texture_depth_2d;
@group(0) @binding(4) var cmp : sampler_comparison;
@group(0) @binding(5) var out_image : texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(7) var cube : texture_cube<f32>;
@group(0) @binding(8) var itex : texture_2d<i32>;

struct Out {
  @location(0) color : vec4<f32>,
  @location(1) @interpolate(flat) id : u32,
}

@fragment
fn fs(@builtin(position) pos : vec4<f32>, @location(0) uv : vec2<f32>, @location(1) @interpolate(flat) layer : i32) -> Out {
  let a = textureSample(color, samp, uv);
  let b = textureSampleLevel(layers, samp, uv, layer, 0.0);
  let c = textureSampleCompare(depth, cmp, uv, 0.5);
  let d = textureSampleBias(color, samp, uv, 0.5, vec2<i32>(1, 1));
  let e = textureSampleGrad(color, samp, uv, vec2<f32>(0.1), vec2<f32>(0.2));
  let f = textureGather(1, color, samp, uv);
  let g = textureSample(cube, samp, vec3<f32>(uv, 1.0));
  let dims = textureDimensions(layers);
  let dims0 = textureDimensions(color, 1u);
  let n = textureNumLayers(layers) + textureNumLevels(color);
  let fetched = textureLoad(color, vec2<u32>(1u, 2u), 0u);
  let ifetched = textureLoad(itex, vec2<i32>(0, 0), 0);
  let cnt = vec4<u32>(textureNumLevels(cube));
  let fine = dpdxFine(uv.x) + dpdyCoarse(uv.y) + fwidth(uv.x);
  var o : Out;
  o.color = a + b + vec4<f32>(c) + d + e + f + g + fetched + vec4<f32>(f32(dims.x + dims0.y + n), fine, f32(ifetched.x), 0.0);
  o.id = cnt.x;
  if (o.color.x < 0.0) {
    discard;
  }
  return o;
}

@compute @workgroup_size(4, 4)
fn store(@builtin(global_invocation_id) id : vec3<u32>) {
  textureStore(out_image, id.xy, vec4<f32>(1.0, 0.0, 0.0, 1.0));
}
