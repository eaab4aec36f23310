#!/usr/bin/env python3
"""Runs scripts/bench-ratios over a small tree whose benchmark program is a stand-in script that
answers fixed medians in Google Benchmark's JSON, and reads the lines it prints."""

import json
import os
import stat
import subprocess
import sys
import tempfile
import unittest

BENCH_RATIOS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'bench-ratios')

README = '''# Benchmarks

## Pairs

| pair | program | benchmark | peer | goal |
|---|---|---|---|---|
| slower | area/fake | BM_Ours | BM_Peer | <= 1.5 |
| throughput | area/fake | Ours/level:1 | Peer/real_time | >= 1.0 |
| failing | area/fake | BM_Broken | BM_Peer | <= 3 |
| unbuilt | area/missing | BM_Ours | BM_Peer | <= 2 |

## Layout

| not | a | pair | table | row |
'''

# Medians by benchmark name; BM_Broken reports an error as Google Benchmark does. The program
# records the arguments it was given.
FAKE = '''#!/usr/bin/env python3
import json, re, sys
times = {'BM_Ours': 30.0, 'BM_Peer': 10.0, 'Ours/level:1': 8.0, 'Peer/real_time': 10.0, 'BM_Broken': 0.0}
with open(__file__ + '.args', 'a') as f:
    f.write(' '.join(sys.argv[1:]) + '\\n')
pattern = re.compile(next(a for a in sys.argv if a.startswith('--benchmark_filter=')).split('=', 1)[1])
out = []
for name, time in times.items():
    if not pattern.search(name):
        continue
    entry = {'name': name + '_median', 'run_name': name, 'aggregate_name': 'median', 'real_time': time}
    if name == 'BM_Broken':
        entry.update(error_occurred=True, error_message='invalid')
    out.append(entry)
print(json.dumps({'benchmarks': out}))
'''


class BenchRatiosTest(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.TemporaryDirectory()
        root = self.tree.name
        os.makedirs(os.path.join(root, 'bench'))
        with open(os.path.join(root, 'bench', 'README.md'), 'w') as f:
            f.write(README)
        self.fake = os.path.join(root, 'build', 'ci', 'bench', 'area', 'fake')
        os.makedirs(os.path.dirname(self.fake))
        with open(self.fake, 'w') as f:
            f.write(FAKE)
        os.chmod(self.fake, os.stat(self.fake).st_mode | stat.S_IXUSR)

    def tearDown(self):
        self.tree.cleanup()

    def run_script(self, *names):
        return subprocess.run([sys.executable, BENCH_RATIOS, '--root', self.tree.name, '--repetitions', '3', *names],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_every_pair_one_line_and_exit_zero(self):
        run = self.run_script()
        self.assertEqual(run.returncode, 0, run.stderr)
        # Time over the peer's for "<=", the peer's over ours for ">="; a failed or unbuilt pair gives "-".
        self.assertEqual(run.stdout.splitlines(),
                         ['slower 3 <=1.5', 'throughput 1.25 >=1.0', 'failing - <=3', 'unbuilt - <=2'])
        self.assertIn('failing: area/fake: no median for BM_Broken', run.stderr)
        self.assertIn('unbuilt: ', run.stderr)

    def test_named_pairs_only_and_both_benchmarks_in_one_interleaved_run(self):
        run = self.run_script('throughput')
        self.assertEqual(run.stdout.splitlines(), ['throughput 1.25 >=1.0'])
        with open(self.fake + '.args') as f:
            calls = f.read().splitlines()
        self.assertEqual(len(calls), 1)
        for argument in ('--benchmark_repetitions=3', '--benchmark_enable_random_interleaving=true',
                         '--benchmark_format=json', '--benchmark_filter=^(Ours/level:1|Peer/real_time)$'):
            self.assertIn(argument, calls[0].split(' '))

    def test_an_unknown_pair_is_an_argument_error(self):
        run = self.run_script('nonesuch')
        self.assertEqual(run.returncode, 2)
        self.assertIn('no such pair: nonesuch', run.stderr)
        self.assertEqual(run.stdout, '')


if __name__ == '__main__':
    unittest.main()
