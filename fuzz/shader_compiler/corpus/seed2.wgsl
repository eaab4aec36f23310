@group(0) @binding(1) var<storage, read_write> x : array<atomic<u32>>;
alias T = mat2x3<f16>;
const c = 1e-5h + 0.5 + 12i;
