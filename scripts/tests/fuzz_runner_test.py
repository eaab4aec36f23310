#!/usr/bin/env python3
"""Runs scripts/fuzz over a build tree whose harnesses are stand-in scripts printing what libFuzzer
prints, and reads the lines and exit status it gives."""

import os
import stat
import subprocess
import sys
import tempfile
import unittest

FUZZ = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'fuzz')

# A harness that ends cleanly: it adds one input to the working corpus (its first folder argument)
# and records its arguments.
CLEAN = '''#!/usr/bin/env python3
import os, sys
folders = [a for a in sys.argv[1:] if not a.startswith('-')]
open(os.path.join(folders[0], 'new-input'), 'w').write('x')
open(__file__ + '.args', 'w').write('\\n'.join(sys.argv[1:]))
print('#2\\tINITED cov: 40 ft: 50 corp: 2/10b exec/s: 0 rss: 30Mb')
print('#900\\tNEW    cov: 45 ft: 60 corp: 3/12b exec/s: 900 rss: 31Mb')
print('#1000\\tDONE   cov: 47 ft: 61 corp: 3/12b exec/s: 1000 rss: 31Mb')
print('stat::number_of_executed_units: 1000')
'''

# A harness that finds a fault, as AddressSanitizer reports one, and keeps the input.
FINDING = '''#!/usr/bin/env python3
import sys
prefix = next(a for a in sys.argv if a.startswith('-artifact_prefix=')).split('=', 1)[1]
open(prefix + 'crash-1', 'w').write('boom')
print('#2\\tINITED cov: 10 ft: 10 corp: 1/1b exec/s: 0 rss: 30Mb')
print('==1==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x1')
print('artifact_prefix=%s; Test unit written to %scrash-1' % (prefix, prefix))
print('stat::number_of_executed_units: 17')
sys.exit(1)
'''


def write(path, text):
    with open(path, 'w') as f:
        f.write(text)


def read(path):
    with open(path) as f:
        return f.read()


class FuzzRunnerTest(unittest.TestCase):
    def test_lines_findings_and_untouched_seeds(self):
        with tempfile.TemporaryDirectory() as tmp:
            build = os.path.join(tmp, 'build')
            os.makedirs(os.path.join(build, 'fuzz'))
            seeds = os.path.join(tmp, 'seeds')
            os.makedirs(seeds)
            for i in range(3):
                write(os.path.join(seeds, 'seed%d' % i), 's')
            programs = {}
            for name, text in (('clean', CLEAN), ('finding', FINDING)):
                path = os.path.join(tmp, name)
                write(path, text)
                os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
                programs[name] = path
            dictionary = os.path.join(tmp, 'words.dict')
            write(dictionary, '"a"\n')
            with open(os.path.join(build, 'fuzz', 'harnesses.tsv'), 'w') as f:
                f.write('clean_fuzzer\t%s\t%s\t%s\t-max_len=64\n' % (programs['clean'], seeds, dictionary))
                f.write('finding_fuzzer\t%s\t%s\t\t\n' % (programs['finding'], seeds))
                f.write('unbuilt_fuzzer\t%s\t\t\t\n' % os.path.join(tmp, 'missing'))
            run = subprocess.run([sys.executable, FUZZ, '--no-build', '--build', build, '--seconds', '1',
                                  '--jobs', '2'], capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
            lines = {line.split()[0]: line for line in run.stdout.splitlines() if line.strip()}

            self.assertIn('execs 1000  cov 40 -> 47 (+7)  seeds 3  finding: none', lines['clean_fuzzer'])
            self.assertIn('execs 17', lines['finding_fuzzer'])
            self.assertIn('finding: AddressSanitizer heap-buffer-overflow', lines['finding_fuzzer'])
            self.assertIn(os.path.join(build, 'runs', 'finding_fuzzer', 'artifacts', 'crash-1'),
                          lines['finding_fuzzer'])
            self.assertIn('not built', lines['unbuilt_fuzzer'])
            self.assertIn('3 harnesses, 1 s each: 2 with a finding: finding_fuzzer unbuilt_fuzzer',
                          run.stdout)

            # The harness got its time, dictionary, flags, a working corpus first and the seeds after;
            # what it added went to the working corpus, never to the seeds.
            args = read(programs['clean'] + '.args').split('\n')
            self.assertIn('-max_total_time=1', args)
            self.assertIn('-dict=' + dictionary, args)
            self.assertIn('-max_len=64', args)
            self.assertEqual(args[-2:], [os.path.join(build, 'runs', 'clean_fuzzer', 'corpus'), seeds])
            self.assertEqual(sorted(os.listdir(seeds)), ['seed0', 'seed1', 'seed2'])
            self.assertTrue(os.path.exists(os.path.join(build, 'runs', 'clean_fuzzer', 'corpus', 'new-input')))

    def test_names_pick_harnesses(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.makedirs(os.path.join(tmp, 'fuzz'))
            with open(os.path.join(tmp, 'fuzz', 'harnesses.tsv'), 'w') as f:
                f.write('a_fuzzer\t/nonexistent\t\t\t\n')
            run = subprocess.run([sys.executable, FUZZ, '--no-build', '--build', tmp, 'b_.*'],
                                 capture_output=True, text=True, timeout=60)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn('no harness matches b_.*', run.stderr)


if __name__ == '__main__':
    unittest.main()
