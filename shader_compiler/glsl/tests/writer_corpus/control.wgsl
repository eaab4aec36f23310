@group(0) @binding(0) var<storage, read_write> out_values : array<u32>;

fn side(x : u32) -> bool {
  out_values[x] = out_values[x] + 1u;
  return x > 2u;
}

@compute @workgroup_size(1)
fn main() {
  var count = 0u;
  var i = 0u;
  loop {
    if (i >= 4u) { break; }
    var j = 0u;
    loop {
      j++;
      if (j == 2u) { continue; }
      count += 1u;
      continuing {
        break if j >= 3u;
      }
    }
    continuing {
      i++;
    }
  }
  // The continuing block's declaration is written at the end of the body and before a continue
  // in the same scope.
  var m = 0u;
  loop {
    if (m >= 6u) { break; }
    if (m == 1u) { m += 2u; continue; }
    continue;
    continuing {
      let step = m + 1u;
      m = step;
    }
  }
  count += m;
  for (var k = 0u; k < 10u && side(k); k++) {
    if (k == 1u) { continue; }
    count += 10u;
  }
  for (var k = 0u; k < 3u; k += 1u) {
    if (k == 1u) { continue; }
    count += 100u;
  }
  var w = 0u;
  while (w < 5u || side(w)) {
    w++;
  }
  if (count == 0u) {
    count = 1u;
  } else if (side(count) && count > 3u) {
    count = 2u;
  } else if (count == 5u) {
    count = 3u;
  } else {
    count = count + 0u;
  }
  switch (count % 4u) {
    case 0u, 1u: { count += 1u; }
    case 2u: { if (count > 9u) { break; } count += 2u; }
    default: { count += 3u; }
  }
  out_values[0] = count;
}
