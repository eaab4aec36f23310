// Barriers, derivatives and sampling where the uniformity analysis must accept them: after loops
// and branches that every invocation leaves together, behind helpers that take pointers, and with
// the derivative rule switched off where a value only steers a blend.
struct Params {
  count : u32,
  scale : f32,
}

@group(0) @binding(0) var<uniform> params : Params;
@group(0) @binding(1) var<storage, read_write> values : array<f32>;
@group(0) @binding(2) var<storage, read> weights : array<f32, 64>;
@group(1) @binding(0) var color : texture_2d<f32>;
@group(1) @binding(1) var linear : sampler;

var<workgroup> partial : array<f32, 64>;
var<workgroup> total : f32;

fn accumulate(sum : ptr<function, f32>, value : f32) {
  *sum = *sum + value;
}

fn weighted(index : u32) -> f32 {
  return weights[index % 64u] * params.scale;
}

fn reduce(lane : u32) {
  for (var stride = 32u; stride > 0u; stride = stride / 2u) {
    if (lane < stride) {
      partial[lane] = partial[lane] + partial[lane + stride];
    }
    workgroupBarrier();
  }
}

@compute @workgroup_size(64)
fn sum_rows(@builtin(local_invocation_index) lane : u32, @builtin(workgroup_id) group : vec3<u32>,
            @builtin(num_workgroups) groups : vec3<u32>) {
  var sum = 0.0;
  var row = group.x;
  loop {
    if (row >= params.count) {
      break;
    }
    accumulate(&sum, weighted(row));
    continuing {
      row = row + groups.x;
    }
  }
  switch (group.y) {
    case 0u: {
      sum = sum * 2.0;
    }
    default: {
    }
  }
  partial[lane] = sum + f32(lane);
  workgroupBarrier();
  reduce(lane);
  if (lane == 0u) {
    total = partial[0];
  }
  let shared_total = workgroupUniformLoad(&total);
  if (shared_total > 0.0) {
    storageBarrier();
  }
  values[group.x * 64u + lane] = shared_total;
}

@fragment
fn shade(@location(0) uv : vec2<f32>, @location(1) blend : f32) -> @location(0) vec4<f32> {
  let base = textureSample(color, linear, uv);
  var result = base;
  @diagnostic(off, derivative_uniformity) {
    if (blend > 0.5) {
      result = mix(base, textureSample(color, linear, uv * 2.0), fwidth(blend));
    }
  }
  return result;
}
