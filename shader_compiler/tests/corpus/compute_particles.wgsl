// Particle update: storage buffers, atomics, workgroup memory and overrides.
enable f16;
diagnostic(off, derivative_uniformity);

struct Particle {
  position : vec3<f32>,
  @align(16) velocity : vec3<f32>,
  @size(8) life : f32,
  flags : u32,
}

struct Counters {
  alive : atomic<u32>,
  dead : atomic<i32>,
}

alias ParticleArray = array<Particle>;

override workgroup_width : u32 = 64u;
override gravity : f32;
const damping = 0.98;
const max_speed : f32 = 12.5f;
const half_scale : f16 = 0.5h;

@group(0) @binding(0) var<storage, read_write> particles : ParticleArray;
@group(0) @binding(1) var<storage, read_write> counters : Counters;
@group(0) @binding(2) var<uniform> frame : vec4<f32>;
var<workgroup> tile : array<vec4<f32>, 64>;
var<private> seed : u32 = 0x9e3779b9u;

const_assert damping < 1.0;

fn hash(x : u32) -> u32 {
  var h = x ^ (x >> 16u);
  h *= 0x7feb352du;
  h ^= h >> 15u;
  h = h * 0x846ca68bu;
  return h ^ (h >> 16u);
}

fn random() -> f32 {
  seed = hash(seed);
  return f32(seed) / 4294967295.0;
}

@compute @workgroup_size(workgroup_width, 1, 1)
fn main(@builtin(global_invocation_id) id : vec3<u32>, @builtin(local_invocation_index) local : u32) {
  let index = id.x;
  let count = arrayLength(&particles);
  var p = particles[min(index, count - 1u)];
  tile[local] = vec4<f32>(p.position, p.life);
  // Every invocation of the workgroup reaches the barrier before any of them may leave.
  workgroupBarrier();
  if (index >= count) {
    return;
  }
  p.velocity.y -= gravity * frame.x;
  p.velocity = p.velocity * damping;
  let speed = length(p.velocity);
  if speed > max_speed {
    p.velocity = normalize(p.velocity) * max_speed;
  } else if speed < 0.001 {
    p.velocity = vec3<f32>(random(), random(), random());
  } else {
    p.flags |= 1u;
  }
  p.position += p.velocity * frame.x;
  p.life = p.life - frame.x;
  if (p.life <= 0.0) && ((p.flags & 2u) == 0u) {
    atomicAdd(&counters.dead, 1i);
    p.flags = p.flags | 2u;
  } else {
    atomicAdd(&counters.alive, 1u);
  }
  let neighbour = tile[(local + 1u) % 64u];
  p.position = mix(p.position, neighbour.xyz, vec3<f32>(0.01));
  particles[index] = p;
  _ = half_scale;
}
