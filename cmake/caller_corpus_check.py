#!/usr/bin/env python3
"""Checks that a corpus test reads the directory its caller names, not the in-tree default.

Usage: caller_corpus_check.py CTEST BUILD_DIR VARIABLE TEST_REGEX [MAKE_COMMAND]

MAKE_COMMAND (a shell command; "{dir}" stands for a fresh directory) makes the caller's files.
With VARIABLE naming that directory, `ctest -R TEST_REGEX` must run at least one test and pass;
with VARIABLE naming a directory that does not exist, it must fail.
"""
import os
import subprocess
import sys
import tempfile


def run_ctest(ctest, build_dir, scratch, variable, value, regex):
    """Runs the build's tests matching `regex` from a directory of its own under `scratch`.

    ctest keeps its records (Testing/Temporary: the log, the failed tests, the costs) in the
    directory it is run on. Run on the build directory, this inner run, whose second half fails on
    purpose, would write over the records of the ctest run that started it: a green run would then
    name the inner failures as its own, and `ctest --rerun-failed` would rerun them.
    """
    env = dict(os.environ)
    env[variable] = value
    runner = tempfile.mkdtemp(prefix='ctest-', dir=scratch)
    with open(os.path.join(runner, 'CTestTestfile.cmake'), 'w') as testfile:
        testfile.write(f'subdirs([==[{os.path.abspath(build_dir)}]==])\n')
    result = subprocess.run([ctest, '--test-dir', runner, '-R', regex, '--output-on-failure'],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return result.returncode, result.stdout


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    ctest, build_dir, variable, regex = sys.argv[1:5]
    make = sys.argv[5] if len(sys.argv) == 6 else None
    with tempfile.TemporaryDirectory(prefix='caller-corpus-') as scratch:
        corpus = os.path.join(scratch, 'corpus')
        os.mkdir(corpus)
        if make:
            made = subprocess.run(make.replace('{dir}', corpus), shell=True)
            if made.returncode != 0:
                sys.exit(f'making the corpus failed: {make}')
            if not os.listdir(corpus):
                sys.exit(f'the corpus command made no files: {make}')
            code, output = run_ctest(ctest, build_dir, scratch, variable, corpus, regex)
            print(output)
            if code != 0 or 'No tests were found' in output:
                sys.exit(f'{regex} failed over the caller\'s corpus {corpus}')
        missing = os.path.join(scratch, 'missing')
        code, output = run_ctest(ctest, build_dir, scratch, variable, missing, regex)
        print(output)
        if code == 0:
            sys.exit(f'{regex} passed with {variable}={missing}: it did not read the caller\'s directory')
    print(f'{regex} reads {variable} as its caller sets it')


if __name__ == '__main__':
    main()
