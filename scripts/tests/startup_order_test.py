#!/usr/bin/env python3
"""Checks that the names scripts/startup-order lists for the functions a start ran are names the
link places: a small program whose code the compiler keeps in sections named after other functions
(a folded function, a thunk, a complete-object constructor) is linked with the order written from
those names, and each function must land in the order's section."""

import importlib.machinery
import importlib.util
import os
import re
import shutil
import subprocess
import tempfile
import unittest

SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..')
ORDER_SCRIPT = os.path.join(SCRIPTS, '..', 'cmake', 'startup_order_script.cmake')


def load_startup_order():
    loader = importlib.machinery.SourceFileLoader('startup_order', os.path.join(SCRIPTS, 'startup-order'))
    spec = importlib.util.spec_from_loader('startup_order', loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


# Second::Cancelled is folded into First::Cancelled's section; the thunk Both::Tell is entered by
# through Right sits in Tell's section; Holder's complete-object constructor is an alias in the
# base-object one's section.
PROGRAM = r'''
#include <cstdio>
struct Left { virtual ~Left() = default; virtual int One() { return 1; } long pad = 0; };
struct Right { virtual ~Right() = default; virtual int Tell() = 0; };
struct Both : Left, Right { int Tell() override { return std::printf("both\n"); } };
struct Task { virtual ~Task() = default; virtual bool Cancelled() const = 0; };
namespace {
struct First : Task { bool Cancelled() const override { return false; } };
struct Second : Task { bool Cancelled() const override { return false; } };
}
struct Holder { template <typename T> explicit Holder(T value); int value; };
template <typename T> Holder::Holder(T value) : value(static_cast<int>(value) + 1) {}
template Holder::Holder(long);
Task* Make(int which);
Task* Make(int which) { if (which) return new First; return new Second; }
int main(int argc, char**) {
  Right* right = new Both;
  Holder holder(static_cast<long>(argc));
  return right->Tell() + Make(argc)->Cancelled() + Make(0)->Cancelled() + holder.value;
}
'''

# The names a profile reports for the code that ran.
RAN = {
    'folded': '_ZNK12_GLOBAL__N_16Second9CancelledEv',
    'thunk': '_ZThn16_N4Both4TellEv',
    'constructor': '_ZN6HolderC1IlEET_',
}


@unittest.skipUnless(shutil.which('g++') and shutil.which('cmake') and shutil.which('nm'), 'needs g++, cmake, nm')
class StartupOrderNamesTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix='startup-order-test-')
        self.addCleanup(shutil.rmtree, self.work)
        source = os.path.join(self.work, 'program.cc')
        with open(source, 'w') as f:
            f.write(PROGRAM)
        self.object = os.path.join(self.work, 'program.o')
        subprocess.run(['g++', '-O2', '-ffunction-sections', '-c', source, '-o', self.object], check=True)
        self.plain = os.path.join(self.work, 'plain')
        subprocess.run(['g++', self.object, '-o', self.plain], check=True)
        self.order = load_startup_order()

    def placed(self, names):
        """Which of RAN's functions a link in the order `names` puts in the order's section."""
        listed = os.path.join(self.work, 'order.txt')
        with open(listed, 'w') as f:
            f.write('# test\n' + '\n'.join(names) + '\n')
        script = os.path.join(self.work, 'order.ld')
        subprocess.run(['cmake', f'-DLIST={listed}', f'-DOUTPUT={script}', '-P', ORDER_SCRIPT], check=True)
        ordered = os.path.join(self.work, 'ordered')
        subprocess.run(['g++', self.object, f'-Wl,-T,{script}', '-o', ordered], check=True)
        sections = subprocess.run(['readelf', '-SW', ordered], stdout=subprocess.PIPE, text=True).stdout
        m = re.search(r'\.text\.startup_order\s+PROGBITS\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)', sections)
        begin, end = (int(m.group(1), 16), int(m.group(1), 16) + int(m.group(2), 16)) if m else (0, 0)
        address = {}
        for line in subprocess.run(['nm', ordered], stdout=subprocess.PIPE, text=True).stdout.splitlines():
            fields = line.split()
            if len(fields) == 3:
                address[fields[2]] = int(fields[0], 16)
        return {kind for kind, name in RAN.items() if begin <= address.get(name, -1) < end}

    def test_names_as_profiled_miss_their_sections(self):
        # The fixture's point: listed as they ran, none of them is placed.
        self.assertEqual(self.placed(list(RAN.values())), set())

    def test_listed_names_place_every_function(self):
        names = self.order.with_aliases([m for n in RAN.values() for m in self.order.placed_names(n)], self.plain)
        self.assertEqual(self.placed(names), set(RAN))


if __name__ == '__main__':
    unittest.main()
