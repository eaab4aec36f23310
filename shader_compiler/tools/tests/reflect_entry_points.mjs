// Compares the entry points `shader_tool reflect` prints for one WGSL file with those of the
// wgsl_reflect package: the stage, constant workgroup sizes, the locations of inputs and outputs,
// the set of (group, binding) pairs used and the sizes of uniform buffers. Exits 0 when they agree
// (or when the package cannot read the file), 1 with one line per difference otherwise.
//
//   node reflect_entry_points.mjs MODULE_FILE SHADER_TOOL WGSL_FILE

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [modulePath, tool, file] = process.argv.slice(2);
const library = await import(pathToFileURL(modulePath).href);

let theirs;
try {
  theirs = new library.WgslReflect(readFileSync(file, 'utf8')).entry;
} catch (error) {
  console.log(`${file}: skipped, wgsl_reflect cannot read it: ${error.message}`);
  process.exit(0);
}

let ours;
try {
  const output = execFileSync(tool, ['reflect', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  ours = JSON.parse(output).entry_points;
} catch (error) {
  console.log(`${file}: shader_tool reflect failed: ${error.message}`);
  process.exit(1);
}

let differences = 0;
const differ = (what, mine, other) => {
  console.log(`${file}: ${what}: shader_tool ${mine}, wgsl_reflect ${other}`);
  differences++;
};
const sorted = (values) => JSON.stringify([...values].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)));
const locations = (variables) =>
  sorted(variables.filter((v) => v.locationType === 'location').map((v) => Number(v.location)));

const stages = ['vertex', 'fragment', 'compute'];
const total = stages.reduce((n, stage) => n + (theirs[stage] ?? []).length, 0);
if (total !== ours.length) differ('entry point count', ours.length, total);

for (const mine of ours) {
  const stage = stages.find((s) => (theirs[s] ?? []).some((e) => e.name === mine.name));
  if (!stage) {
    differ(`entry point ${mine.name}`, 'has it', 'does not');
    continue;
  }
  const other = theirs[stage].find((e) => e.name === mine.name);
  const where = `entry point ${mine.name}`;
  if (stage !== mine.stage) differ(`${where} stage`, mine.stage, stage);
  if (mine.workgroup_size !== null) {
    const size = (other.workgroupSize ?? [1, 1, 1]).map(Number);
    if (JSON.stringify(size) !== JSON.stringify(mine.workgroup_size)) {
      differ(`${where} workgroup size`, JSON.stringify(mine.workgroup_size), JSON.stringify(size));
    }
  }
  const inputs = sorted(mine.inputs.map((v) => v.location));
  if (inputs !== locations(other.inputs)) differ(`${where} input locations`, inputs, locations(other.inputs));
  const outputs = sorted(mine.outputs.map((v) => v.location));
  if (outputs !== locations(other.outputs)) differ(`${where} output locations`, outputs, locations(other.outputs));
  const key = (group, binding) => `${group}:${binding}`;
  const myBindings = sorted(mine.bindings.map((b) => key(b.group, b.binding)));
  const theirBindings = sorted(other.resources.map((r) => key(r.group, r.binding)));
  if (myBindings !== theirBindings) differ(`${where} bindings`, myBindings, theirBindings);
  for (const binding of mine.bindings.filter((b) => b.kind === 0)) {
    const resource = other.resources.find((r) => r.group === binding.group && r.binding === binding.binding);
    if (resource && resource.size !== binding.size) {
      differ(`${where} uniform @group(${binding.group}) @binding(${binding.binding}) size`, binding.size, resource.size);
    }
  }
}
process.exit(differences === 0 ? 0 : 1);
