#!/usr/bin/env python3
"""Runs scripts/check-docs over small trees made for each case and reads what it reports."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK_DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'check-docs')
SOURCE_ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))

# A tree that passes: one top folder with its guide, a code folder below it and the map.
GOOD_TREE = {
    'README.md': 'Top. See `docs/architecture.md` and `alpha/`.\n',
    'docs/README.md': 'The documents: `architecture.md`.\n',
    'docs/architecture.md': '# Map\n\n- `alpha/`: the widgets (`Widget`, `alpha::Widget::Paint`, `alpha/core/widget.h`).\n',
    'alpha/README.md': ('# alpha\n\n- `Widget` (`core/widget.h`): one window; `HashMap<K, V>`; script class `ScriptWidget`.\n'
                        '- `core/`, `core/*.h`, `core/widget.{h,cc}`, `widget.cc`, `../docs/`.\n'
                        '- Not names: `--flag`, `file:`, `<build>/gen/x.h`, `/dev/video0`, `a b c`, `x == 1`,\n'
                        '  `text/html`, `std::deque`, `ready`, `app.vult`.\n'
                        '```\n`Missing` in a fence is not read\n```\n'
                        '    `Gone` in an indented block is not read either\n'),
    'alpha/CMakeLists.txt': 'add_library(alpha core/widget.cc)\n',
    'alpha/core/widget.h': ('namespace alpha {\nclass Widget { void Paint(); };\ntemplate <class K, class V> class HashMap;\n'
                            '// Gizmo was here. /* So was Doohickey. */\n'
                            'const char kScriptName[] = "ScriptWidget";\n}\n'),
    'alpha/core/widget.cc': '#include "alpha/core/widget.h"\n',
}


def lines_file(count):
    return ''.join(f'int v{i};\n' for i in range(count))


class CheckDocsTest(unittest.TestCase):
    def run_on(self, changes):
        """Runs the checker on GOOD_TREE with `changes` (path -> text, or None to remove)."""
        files = dict(GOOD_TREE)
        for path, text in changes.items():
            if text is None:
                files.pop(path, None)
            else:
                files[path] = text
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, 'w') as f:
                    f.write(text)
            result = subprocess.run([sys.executable, CHECK_DOCS, '--root', root],
                                    capture_output=True, text=True)
        return result.returncode, result.stdout.splitlines()

    def test_good_tree_passes(self):
        code, out = self.run_on({})
        self.assertEqual(out, [])
        self.assertEqual(code, 0)

    def test_each_fault_is_reported_once_with_its_place(self):
        cases = [
            ('top folder without a guide', {'alpha/README.md': None}, ['alpha: has no README.md (top folder)']),
            ('big sub-folder without a guide', {'alpha/core/big.cc': lines_file(4994)},
             ['alpha/core: has no README.md (5001 source lines)']),
            ('a missing folder', {'docs/architecture.md': '# Map\n\nSee `beta/`.\n'},
             ['docs/architecture.md:3: names the folder `beta/`, which does not exist']),
            ('a file named as a folder', {'docs/architecture.md': '`alpha/CMakeLists.txt/`\n'},
             ['docs/architecture.md:1: names the folder `alpha/CMakeLists.txt/`, which does not exist']),
            ('a missing file', {'alpha/README.md': 'x\n`core/gadget.h`\n'},
             ['alpha/README.md:2: names the file `core/gadget.h`, which does not exist']),
            ('a missing bare file', {'alpha/README.md': '`gadget.h`\n'},
             ['alpha/README.md:1: names the file `gadget.h`, which does not exist']),
            ('a brace form with one missing file', {'alpha/README.md': '`core/widget.{h,cc,mm}`\n'},
             ['alpha/README.md:1: names the file `core/widget.{h,cc,mm}`, which does not exist']),
            ('a glob matching nothing', {'alpha/README.md': '`core/*.toml`\n'},
             ['alpha/README.md:1: names the file `core/*.toml`, which does not exist']),
            ('a missing type', {'alpha/README.md': '`Gadget`\n'},
             ['alpha/README.md:1: names `Gadget`, but no source file has the name Gadget']),
            ('a missing member of a qualified name', {'alpha/README.md': '`Widget::Draw()`\n'},
             ['alpha/README.md:1: names `Widget::Draw()`, but no source file has the name Draw']),
            ('a type only comments mention', {'alpha/README.md': '`Gizmo` and `Doohickey`\n'},
             ['alpha/README.md:1: names `Doohickey`, but no source file has the name Doohickey',
              'alpha/README.md:1: names `Gizmo`, but no source file has the name Gizmo']),
            ('a type only a guide mentions', {'alpha/README.md': '`Gizmo`\n', 'docs/README.md': '`Gizmo`\n'},
             ['alpha/README.md:1: names `Gizmo`, but no source file has the name Gizmo',
              'docs/README.md:1: names `Gizmo`, but no source file has the name Gizmo']),
            ('a map of 250 lines', {'docs/architecture.md': '-\n' * 250},
             ['docs/architecture.md: has 250 lines; keep it under 250']),
            ('a line of 201 characters', {'docs/architecture.md': 'x\n' + 'y' * 201 + '\n'},
             ['docs/architecture.md:2: line of 201 characters; at most 200']),
            ('no map at all', {'docs/architecture.md': None, 'docs/README.md': 'Documents.\n',
                               'README.md': 'Top.\n'},
             ['docs: has no architecture.md']),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                code, out = self.run_on(changes)
                self.assertEqual(out, expected)
                self.assertEqual(code, 1)

    def test_limits_are_inclusive_where_the_rule_allows(self):
        cases = [
            ('5,000 source lines need no guide', {'alpha/core/big.cc': lines_file(4993)}),
            ('tests folders do not count', {'alpha/core/tests/big_test.cc': lines_file(6000)}),
            ('a big tests folder needs no guide of its own', {'alpha/tests/big_test.cc': lines_file(6000)}),
            ('non-source files do not count', {'alpha/core/notes.md': lines_file(6000)}),
            ('249 lines', {'docs/architecture.md': '-\n' * 249}),
            ('a line of 200 characters', {'docs/architecture.md': 'y' * 200 + '\n'}),
        ]
        for name, changes in cases:
            with self.subTest(name):
                code, out = self.run_on(changes)
                self.assertEqual(out, [])
                self.assertEqual(code, 0)

    def test_build_hidden_and_installed_package_folders_are_not_read(self):
        code, out = self.run_on({
            'build/ci/CMakeCache.txt': '', 'build/ci/big.cc': lines_file(6000),
            'out/CMakeCache.txt': '', '.cache/x/big.cc': lines_file(6000),
            'alpha/node_modules/pkg/README.md': 'names `NoSuchThing`\n',
            'alpha/node_modules/pkg/big.js': lines_file(6000),
        })
        self.assertEqual(out, [])
        self.assertEqual(code, 0)

    def test_output_is_sorted_and_the_same_every_run(self):
        changes = {'alpha/README.md': None, 'docs/architecture.md': '`zeta/`\n`Gamma`\n`beta/`\n'}
        first = self.run_on(changes)
        self.assertEqual(first[1], sorted(first[1]))
        self.assertEqual(len(first[1]), 4)
        self.assertEqual(self.run_on(changes), first)

    def test_a_root_that_is_no_folder_is_an_error(self):
        result = subprocess.run([sys.executable, CHECK_DOCS, '--root', '/nonexistent/brontile'],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 2)
        self.assertIn('is not a folder', result.stderr)


# GOOD_TREE with a layer order: `alpha` at the bottom, `gamma` above it, and `alpha/upper`, a
# library folder of alpha's placed above gamma.
LAYERED = {
    'CMakeLists.txt': ('set(X a b)\nset(BRONTILE_FOLDERS\n  alpha  # the bottom\n  gamma\n  alpha/upper)\n'
                       'foreach(f IN LISTS BRONTILE_FOLDERS)\nendforeach()\n'),
    'gamma/README.md': '# gamma\n',
    'gamma/thing.h': '#include "alpha/core/widget.h"\n#include <vector>\n',
    'alpha/upper/uses_gamma.cc': '#include "gamma/thing.h"\n',
}


class LayerCheckTest(unittest.TestCase):
    def run_on(self, changes):
        return CheckDocsTest.run_on(self, {**LAYERED, **changes})

    def test_includes_down_and_across_pass(self):
        code, out = self.run_on({'alpha/core/more.cc': '#include "alpha/core/widget.h"\n#include "local.h"\n'
                                                      '#include "absl/strings/str_cat.h"\n'})
        self.assertEqual(out, [])
        self.assertEqual(code, 0)

    def test_each_upward_include_is_reported_with_its_place(self):
        above = '`gamma/`, above `alpha/` in BRONTILE_FOLDERS (and not in docs/layer_exceptions.txt)'
        cases = [
            ('a header of a higher folder', {'alpha/core/widget.cc': '#include "alpha/core/widget.h"\n#include "gamma/thing.h"\n'},
             ['alpha/core/widget.cc:2: includes `gamma/thing.h` of ' + above]),
            ('spaces inside the directive', {'alpha/core/a.h': '// x\n  #  include "gamma/thing.h"\n'},
             ['alpha/core/a.h:2: includes `gamma/thing.h` of ' + above]),
            ('a sub-folder placed above its parent', {'alpha/core/b.cc': '#include "alpha/upper/uses_gamma.h"\n'},
             ['alpha/core/b.cc:1: includes `alpha/upper/uses_gamma.h` of `alpha/upper/`, above `alpha/` in '
              'BRONTILE_FOLDERS (and not in docs/layer_exceptions.txt)']),
            ('a folder below a sub-folder entry', {'gamma/c.cc': '#include "alpha/upper/uses_gamma.h"\n'},
             ['gamma/c.cc:1: includes `alpha/upper/uses_gamma.h` of `alpha/upper/`, above `gamma/` in '
              'BRONTILE_FOLDERS (and not in docs/layer_exceptions.txt)']),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                code, out = self.run_on(changes)
                self.assertEqual(out, expected)
                self.assertEqual(code, 1)

    def test_exceptions_allow_their_includes_and_must_still_be_needed(self):
        upward = {'alpha/core/widget.cc': '#include "gamma/thing.h"\n'}
        cases = [
            ('a rule that allows it', {**upward, 'docs/layer_exceptions.txt': '# why\nalpha/* gamma/*.h  alpha reads gamma\n'},
             0, []),
            ('a rule for other files', {**upward, 'docs/layer_exceptions.txt': 'alpha/tests/* gamma/*  tests\n'},
             1, ['alpha/core/widget.cc:1: includes `gamma/thing.h` of `gamma/`, above `alpha/` in BRONTILE_FOLDERS '
                 '(and not in docs/layer_exceptions.txt)',
                 'docs/layer_exceptions.txt:1: no include of `gamma/*` from `alpha/tests/*` runs up the layers: '
                 'drop the exception']),
            ('a rule without its reason', {**upward, 'docs/layer_exceptions.txt': 'alpha/* gamma/*\n'},
             1, ['alpha/core/widget.cc:1: includes `gamma/thing.h` of `gamma/`, above `alpha/` in BRONTILE_FOLDERS '
                 '(and not in docs/layer_exceptions.txt)',
                 'docs/layer_exceptions.txt:1: an exception needs files, headers and its reason']),
        ]
        for name, changes, want_code, expected in cases:
            with self.subTest(name):
                code, out = self.run_on(changes)
                self.assertEqual(out, expected)
                self.assertEqual(code, want_code)

    def test_the_tree_passes_and_a_planted_upward_include_fails(self):
        with tempfile.TemporaryDirectory() as temp:
            root = os.path.join(temp, 'tree')
            skip = shutil.ignore_patterns('.git', '.deps', 'build', '__pycache__', 'node_modules')
            shutil.copytree(SOURCE_ROOT, root, ignore=skip, symlinks=True)
            run = lambda: subprocess.run([sys.executable, CHECK_DOCS, '--root', root], capture_output=True, text=True)
            clean = run()
            self.assertEqual(clean.stdout.splitlines(), [])
            self.assertEqual(clean.returncode, 0)
            with open(os.path.join(root, 'base', 'planted_upward.h'), 'w') as f:
                f.write('#pragma once\n#include "base/logging.h"\n#include "engine/browser/page_contents.h"\n')
            planted = run()
            self.assertEqual(planted.stdout.splitlines(),
                             ['base/planted_upward.h:3: includes `engine/browser/page_contents.h` of `engine/`, above '
                              '`base/` in BRONTILE_FOLDERS (and not in docs/layer_exceptions.txt)'])
            self.assertEqual(planted.returncode, 1)


if __name__ == '__main__':
    unittest.main()
