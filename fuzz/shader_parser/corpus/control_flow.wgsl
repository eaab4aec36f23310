// Every statement form: loops, switch, continuing, break if, pointers and compound assignments.
fn modify(p : ptr<function, i32>, q : ptr<private, array<u32, 4>>) {
  *p = *p + 1;
  (*q)[2] = 7u;
  (*p)++;
  *p <<= 2u;
  *p >>= 1u;
  *p %= 5;
}

var<private> table : array<u32, 4>;

fn classify(x : i32) -> i32 {
  var result = 0;
  switch x {
    case 0: {
      result = 10;
    }
    case 1, 2, 3 {
      result = 20;
    }
    case 4, default: {
      result = -1;
    }
  }
  switch (x & 3) @diagnostic(warning, derivative_uniformity) {
    default {
      result += 1;
    }
  }
  return result;
}

fn loops() -> u32 {
  var total = 0u;
  for (var i = 0u; i < 10u; i++) {
    if (i == 3u) {
      continue;
    }
    total += i;
  }
  for (; ; ) {
    break;
  }
  var j = 0;
  for (j = 5; j > 0; j -= 1) {
    total = total + 1u;
  }
  while total < 100u {
    total *= 2u;
  }
  var k = 0;
  loop {
    k++;
    if k > 3 {
      break;
    }
    continuing {
      k += 1;
      break if k >= 8;
    }
  }
  @diagnostic(off, derivative_uniformity) loop {
    break;
  }
  {
    let inner = bitcast<u32>(-1);
    total ^= inner & 0xffu;
  }
  var local = 3;
  modify(&local, &table);
  let b = !(total == 0u) || false;
  let c = (total > 1u) && (k != 2) && b;
  let d = ~total;
  let e = vec4<u32>(1u, 2u, 3u, 4u)[1];
  let f = array<i32, 3>(1, 2, 3);
  let g = f[0] * f[1] - f[2] / 2 + (f[1] % 2);
  if c {
    total = total + u32(g) + d + e;
  }
  const big = 9223372036854775807;
  const small = -9223372036854775807 - 1;
  const_assert small < big;
  return total + u32(k + local + j);
}

@compute @workgroup_size(1)
fn main() {
  _ = classify(2);
  _ = loops();
}
