// Compares the structure layouts `shader_tool layout` prints for one WGSL file with those of the
// wgsl_reflect package. Exits 0 when every structure both know agrees (those ending in a
// runtime-sized array aside) or when the package cannot read the file, 1 with one line per
// difference otherwise.
//
//   node reflect_layout.mjs MODULE_FILE SHADER_TOOL WGSL_FILE

import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';

const [modulePath, tool, file] = process.argv.slice(2);
const library = await import(pathToFileURL(modulePath).href);
let theirs;
try {
  theirs = new library.WgslReflect(readFileSync(file, 'utf8')).structs;
} catch (error) {
  console.log(`${file}: skipped, wgsl_reflect cannot read it: ${error.message}`);
  process.exit(0);
}

let ours;
try {
  const output = execFileSync(tool, ['layout', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  ours = JSON.parse(output).structs;
} catch (error) {
  console.log(`${file}: shader_tool layout failed: ${error.message}`);
  process.exit(1);
}

const isRuntimeArray = (type) => !!type && (type.isArray || type.name === 'array') && !type.count;
let differences = 0;
let compared = 0;
const differ = (what, mine, other) => {
  console.log(`${file}: ${what}: shader_tool ${mine}, wgsl_reflect ${other}`);
  differences++;
};

for (const mine of ours) {
  const other = theirs.find((s) => s.name === mine.name);
  if (!other) {
    differ(`struct ${mine.name}`, 'has it', 'does not');
    continue;
  }
  const members = other.members ?? [];
  if (members.length > 0 && isRuntimeArray(members[members.length - 1].type)) continue;
  compared++;
  if (mine.size !== other.size) differ(`${mine.name} size`, mine.size, other.size);
  if (other.align !== undefined && mine.align !== other.align) differ(`${mine.name} align`, mine.align, other.align);
  if (members.length !== mine.members.length) {
    differ(`${mine.name} member count`, mine.members.length, members.length);
    continue;
  }
  mine.members.forEach((member, i) => {
    const o = members[i];
    if (member.name !== o.name) differ(`${mine.name} member ${i} name`, member.name, o.name);
    if (member.offset !== o.offset) differ(`${mine.name}.${member.name} offset`, member.offset, o.offset);
    if (member.size !== o.size) differ(`${mine.name}.${member.name} size`, member.size, o.size);
  });
}
console.log(`${file}: ${compared} structures compared`);
process.exit(differences > 0 ? 1 : 0);
