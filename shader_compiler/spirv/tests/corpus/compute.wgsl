// Atomics, workgroup memory, barriers, runtime arrays, dots and selects.
struct Buffer {
  counter: atomic<u32>,
  signed_counter: atomic<i32>,
  values: array<vec4<f32>>,
}
@group(0) @binding(0) var<storage, read_write> buffer: Buffer;
@group(0) @binding(1) var<uniform> params: vec4<u32>;
@group(1) @binding(0) var<storage, read> words: array<u32>;
var<workgroup> shared_sum: atomic<i32>;
var<workgroup> tile: array<vec4<f32>, 64>;
var<private> seed: u32 = 7u;

fn mix_seed(x: u32) -> u32 { return (x * 1664525u + 1013904223u) >> (x % 7u); }

@compute @workgroup_size(8, 8, 1)
fn main(@builtin(global_invocation_id) gid: vec3<u32>, @builtin(local_invocation_index) local: u32,
        @builtin(workgroup_id) group: vec3<u32>, @builtin(num_workgroups) groups: vec3<u32>,
        @builtin(local_invocation_id) lid: vec3<u32>) {
  let n = arrayLength(&buffer.values);
  let i = gid.x + gid.y * params.x;
  tile[local] = buffer.values[i];
  workgroupBarrier();
  let v = tile[63u - local];
  atomicAdd(&buffer.counter, 1u);
  atomicSub(&buffer.counter, words[i % arrayLength(&words)]);
  atomicMax(&buffer.signed_counter, i32(i));
  atomicMin(&buffer.signed_counter, -i32(i));
  atomicAnd(&buffer.counter, 0xffffu);
  atomicOr(&buffer.counter, 1u);
  atomicXor(&buffer.counter, 2u);
  let old = atomicExchange(&buffer.counter, 3u);
  let r = atomicCompareExchangeWeak(&buffer.counter, old, 4u);
  atomicStore(&shared_sum, atomicLoad(&buffer.signed_counter));
  atomicAdd(&shared_sum, select(0, 1, r.exchanged));
  storageBarrier();
  let dots = dot(v, v) + f32(dot(vec3<i32>(gid), vec3<i32>(lid))) + f32(dot(group, groups));
  seed = mix_seed(seed ^ i);
  let q = quantizeToF16(v.xyz);
  buffer.values[i % n] = vec4<f32>(select(q, -q, v.xyz > vec3<f32>(0.0)), dots + f32(seed) +
                                   f32(dot4U8Packed(seed, i)) + f32(dot4I8Packed(seed, i)));
  textureBarrier();
}
