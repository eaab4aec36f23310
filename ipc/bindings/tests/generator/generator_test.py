"""The bindings generator: its build errors name the file and the row, and its output is stable."""

import hashlib
import os
import re
import subprocess
import sys
import tempfile
import unittest

GENERATOR = os.environ.get('BRONTILE_BINDINGS_GENERATOR') or os.path.join(
    os.path.dirname(__file__), '..', '..', 'generator', 'bindings_gen.py')
DEFS = os.path.join(os.path.dirname(GENERATOR), '..', 'defs')


def run(files, out_dir, extern=()):
    args = [sys.executable, GENERATOR, '--out-dir', out_dir, '--name', 'out', '--records', 'rec']
    for e in extern:
        args += ['--extern', e]
    return subprocess.run(args + list(files), capture_output=True, text=True)


class GeneratorErrors(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, 'w') as f:
            f.write(text)
        return path

    def assertFails(self, text, message, row_line, extra=None):
        path = self.write('bad.toml', text)
        files = [path] + ([self.write('other.toml', extra)] if extra else [])
        result = run(files, os.path.join(self.dir.name, 'out'))
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn(message, result.stderr)
        self.assertIn('%s:%d:' % (os.path.basename(path), row_line),
                      result.stderr.replace(self.dir.name + os.sep, ''))

    def test_each_build_error_names_file_and_row(self):
        cases = [
            ('defined twice', '[struct.A]\nsize = 8\n\n[struct.B]\nsize = 8\nnames = ["A"]\n',
             'A is defined twice', 4),
            ('unresolved', '[struct.A]\nsize = 8\n\n[struct.B]\nsize = 16\n'
             'fields = "#1 at 8 pointer Missing"\n', 'unresolved name Missing', 4),
            ('overlap', '[struct.A]\nsize = 24\nfields = "#1 at 8 str; #- at 12 enum <0..1>"\n',
             'overlap', 1),
            ('past the size', '[struct.A]\nsize = 16\nfields = "#1 at 16 str"\n',
             'past the size', 1),
            ('versioned field past its version', '[struct.A]\nversions = { 0 = 16, 1 = 24 }\n'
             'fields = "#1 at 16 str"\n', 'past the size 16', 1),
            ('versions table whose later entry misses a field',
             '[struct.A]\nversions = { 0 = 16, 1 = 32, 2 = 24 }\n'
             'fields = "#1 at 8 str; #- at 24 v1+ str?"\n',
             'field #- at 24 (v1+) lies past the size 24 of version 2', 1),
            ('versions table without the version a field needs',
             '[struct.A]\nversions = { 0 = 16, 3 = 32 }\nfields = "#2 at 16 v2+ str?"\n',
             'field #2 at 16 (v2+) lies past the size 16 of version 0', 1),
            ('versioned field checked before an older one', '[struct.A]\n'
             'versions = { 0 = 24, 1 = 32 }\nfields = "#1 at 8 str; #- at 24 v1+ str?"\n'
             'order = [24, 8]\n', 'fields of later versions must be checked after', 1),
            ('known values outside the table', '[enum.E]\nvalues = "0..4, 9"\n'
             'known = { function = "K", size = 9 }\n', 'known values must lie in 0..8', 1),
            ('misaligned pointer', '[struct.A]\nsize = 24\nfields = "#1 at 12 str"\n',
             'not 8-aligned', 1),
            ('misaligned union', '[union.U]\nalternatives = "0: plain"\n\n[struct.A]\nsize = 32\n'
             'fields = "#1 at 12 union U"\n', 'not 8-aligned', 4),
            ('enum texts of another count', '[enum.E]\nvalues = "0..2"\ntexts = ["a", "b"]\n'
             'fallback = "e %d"\nname_function = "N"\ntext_function = "T"\nstream = "S"\n',
             '2 texts for 3 values', 1),
            ('enum texts without their functions', '[enum.E]\nvalues = "0..1"\n'
             'texts = ["a", "b"]\n', 'enum texts need fallback', 1),
            ('order not a permutation', '[struct.A]\nsize = 24\n'
             'fields = "#1 at 8 str; #2 at 16 str"\norder = [8, 8]\n', 'not a permutation', 1),
            ('order missing a field', '[struct.A]\nsize = 24\n'
             'fields = "#1 at 8 str; #2 at 16 str"\norder = [16]\n', 'not a permutation', 1),
            ('member at no field', '[struct.A]\nsize = 24\nfields = "#1 at 8 str"\n'
             'record = "R"\nmembers = "a str at 8; b str at 16"\n', 'b is at no field', 1),
            ('member kind unlike the field', '[struct.A]\nsize = 16\nfields = "#1 at 8 str"\n'
             'record = "R"\nmembers = "a url at 8"\n', 'a is a url', 1),
            ('optional member on a required field', '[struct.A]\nsize = 16\n'
             'fields = "#1 at 8 str"\nrecord = "R"\nmembers = "a str? at 8"\n',
             'not nullable', 1),
            ('plain member over a pointer', '[struct.A]\nsize = 24\nfields = "#1 at 8 str"\n'
             'record = "R"\nmembers = "a u32 at 12"\n', 'overlaps the field at 8', 1),
            ('enum member at no enum', '[struct.A]\nsize = 16\n'
             'record = "R"\nmembers = "a enum at 8"\n', 'at no enum field', 1),
            ('two members at one bit', '[struct.A]\nsize = 16\n'
             'record = "R"\nmembers = "a bool at 8.1; b bool at 8.1"\n', 'two members at 8.1', 1),
            ('run reader of no member', '[struct.A]\nsize = 16\nfields = "#1 at 8 str"\nrecord = "R"\n'
             'members = "a hand Texts at 8"\nrun_readers = ["Other"]\n',
             'run_readers names Other, which no hand member has', 1),
            ('record named twice', '[struct.A]\nsize = 16\nrecord = "R"\nmembers = "a u32 at 8"\n'
             '\n[struct.B]\nsize = 16\nrecord = "R"\nmembers = "a u32 at 8"\n',
             'record R is named twice', 6),
            ('record pointer to another struct', '[struct.A]\nsize = 16\nrecord = "R"\n'
             'members = "a u32 at 8"\n\n[struct.C]\nsize = 16\n\n[struct.B]\nsize = 16\n'
             'fields = "#1 at 8 pointer C"\nrecord = "S"\nmembers = "r record R at 8"\n',
             'not a pointer to R', 9),
            ('unknown null-element rule', '[struct.E]\nsize = 16\nrecord = "E"\n'
             'members = "a u32 at 8"\n\n[struct.A]\nsize = 16\nfields = "#1 at 8 arr<E>"\n'
             'record = "R"\nmembers = "a records:drop E at 8"\n', 'rule drop is not one of', 6),
            ('value-held optional without a validity word', '[struct.E]\nsize = 16\n'
             'record = "E"\nmembers = "a u32 at 8"\n\n[struct.A]\nsize = 16\n'
             'fields = "#- at 8 pointer? E"\nrecord = "R"\nmembers = "e record~ E at 8"\n',
             'has no validity word', 6),
            ('integer-keyed map on a pointer', '[struct.A]\nsize = 16\nfields = "#1 at 8 str"\n'
             'record = "R"\nmembers = "m imap str at 8"\n', 'is a map', 1),
            ('validity word at a place', '[struct.A]\nsize = 16\nrecord = "R"\n'
             'members = "v validity at 8"\n', 'written "at 0"', 1),
            ('method unlike its table struct', '[struct.P]\nsize = 16\nfields = "#1 at 8 handle"\n'
             '\n[interface.I]\nmethods = [{ name = "M", struct = "P", params = "remote r" }]\n',
             'do not lay out as P', 5),
            # Interface payloads placed by offset, and enums as parameters.
            ('misaligned', '[interface.I]\nmethods = [{ name = "M", params = "u32 a at 10" }]\n',
             'parameter a at 10 is misaligned', 1),
            ('overlapping', '[interface.I]\nmethods = [{ name = "M", '
             'params = "u64 a at 8; u32 b at 12" }]\n', 'parameters a and b overlap at byte 12', 1),
            ('two bools in one bit', '[interface.I]\nmethods = [{ name = "M", '
             'params = "bool a at 16.2; bool b at 16.2" }]\n', 'overlap at byte 16', 1),
            ('bool outside its byte', '[interface.I]\nmethods = [{ name = "M", '
             'params = "bool a at 16.8" }]\n', 'bit 8 lies outside its byte', 1),
            ('in the header', '[interface.I]\nmethods = [{ name = "M", params = "u32 a at 4" }]\n',
             'lies in the struct header', 1),
            ('size too small', '[interface.I]\nmethods = [{ name = "M", size = 16, '
             'params = "u64 a at 16" }]\n', 'size 16 does not hold the parameters', 1),
            ('default outside its enumeration', '[interface.I]\nmethods = []\n\n'
             '[enum.E]\nvalues = "0..3, 7"\ndefault = 5\n', 'default 5 lies outside the enumeration',
             4),
            ('union alternative without a native form', '[union.U]\nalternatives = "0: handle"\n\n'
             '[interface.I]\nmethods = [{ name = "M", params = "union U u" }]\n',
             'alternative 0 (handle) has no native form', 4),
            # Ordinal-numbered interfaces and native types of records.
            ('ordinal method without its ordinal', '[interface.I]\nnumbering = "ordinal"\n'
             'methods = [{ name = "M" }]\n', 'needs an ordinal and no id', 1),
            ('ordinal method with an id', '[interface.I]\nnumbering = "ordinal"\n'
             'methods = [{ name = "M", ordinal = 0, id = 7 }]\n', 'needs an ordinal and no id', 1),
            # Ids and stable hashes are generated, never written by hand.
            ('method id written by hand', '[interface.I]\ntext = "t.I"\n'
             'methods = [{ name = "M", id = 0x4d36f36f }]\n',
             'method M writes its id (0x4d36f36f): ids and stable hashes are generated', 1),
            ('stable hash written by hand', '[interface.I]\n'
             'methods = [{ name = "A" }, { name = "M", hash = 0x0271cdf6 }]\n',
             'method M writes its hash', 1),
            ('stable hash of an ordinal method', '[interface.I]\nnumbering = "ordinal"\n'
             'methods = [{ name = "M", ordinal = 0, hash = 0x12 }]\n', 'method M writes its hash', 1),
            ('ordinals out of order', '[interface.I]\nnumbering = "ordinal"\n'
             'methods = [{ name = "M", ordinal = 2 }, { name = "N", ordinal = 1 }]\n',
             'listed in ordinal order', 1),
            ('ordinal twice', '[interface.I]\nnumbering = "ordinal"\n'
             'methods = [{ name = "M", ordinal = 2 }, { name = "N", ordinal = 2 }]\n',
             'two methods share an id', 1),
            ('ordinal of ids below its place', '[interface.I]\n'
             'methods = [{ name = "M", ordinal = 2 }, { name = "N", ordinal = 2 }]\n',
             'ordinal 2 lies below its place in the list (3)', 1),
            # One-sided interfaces and their test peers.
            ('unknown side', '[interface.I]\nsides = "far"\nmethods = []\n', 'sides is one of', 1),
            ('unknown side of a method', '[interface.I]\nmethods = [{ name = "M", sides = "near" }]\n',
             'method M: sides is one of', 1),
            ('peer of no interface', '[peer.P]\ninterface = "Missing"\n',
             'peer P names unknown interface Missing', 1),
            ('peer of a two-sided interface', '[interface.I]\nmethods = [{ name = "M" }]\n\n'
             '[peer.P]\ninterface = "I"\n', 'declares both sides already', 4),
            ('unknown numbering', '[interface.I]\nnumbering = "hashed"\nmethods = []\n',
             'numbering is', 1),
            ('pending method with parameters', '[interface.I]\nmethods = [{ name = "M", '
             'pending = "later", params = "u32 a" }]\n', 'a pending method has no parameters', 1),
            ('typemap named as a record', '[struct.A]\nsize = 16\nrecord = "R"\n'
             'members = "a u32 at 8"\ntypemap = "T"\n\n[struct.B]\nsize = 16\nrecord = "T"\n'
             'members = "a u32 at 8"\n', 'record T is named twice', 7),
            ('record row naming no struct', '[record.R]\nstruct = "Missing"\nmembers = "a u32 at 8"\n',
             'names no struct row', 1),
            ('record row over a struct with a record', '[struct.A]\nsize = 16\nrecord = "Q"\n'
             'members = "a u32 at 8"\n\n[record.R]\nstruct = "A"\nmembers = "a u32 at 8"\n',
             'carries a record already', 6),
            ('record row with an unknown key', '[struct.A]\nsize = 16\n\n[record.R]\nstruct = "A"\n'
             'members = "a u32 at 8"\nsize = 16\n', 'unknown keys size', 4),
            ('member of a record row at no field', '[struct.A]\nsize = 16\n\n[record.R]\n'
             'struct = "A"\nmembers = "a boxi32 at 8"\n', 'at no field', 4),
            ('rule map over an unknown enum', '[struct.E]\nsize = 16\nrecord = "E"\n'
             'members = "a u32 at 8"\n\n[struct.A]\nsize = 16\nfields = "#1 at 8 map M"\n'
             '\n[array.W]\nelement = "E"\n\n[array.V]\nelement = "arr W"\n\n'
             '[map.M]\nkeys = "Validate32BitArray"\nvalues = "V"\n\n[record.R]\nstruct = "A"\n'
             'members = "m imaplist:Missing E at 8"\n', 'unknown enum Missing', 20),
            ('endpoint on a handle whose next word is a field', '[struct.A]\nsize = 16\n'
             'fields = "#- at 8 handle?; #- at 12 handle?"\nrecord = "R"\n'
             'members = "e endpoint at 8"\n', 'e is an endpoint', 1),
        ]
        for what, text, message, line in cases:
            with self.subTest(what):
                self.assertFails(text, message, line)

    def test_custom_parameters_name_a_type_a_row_and_a_form_there_is(self):
        rows = ('[struct.ValidateThing]\nsize = 16\n\n[union.ValidateChoice]\nalternatives = "0: plain"\n\n'
                '[interface.I]\nmethods = [{ name = "M", params = ')
        cases = [
            ('no row', '"custom serialize owned lib::Thing thing at 8"',
             'custom parameter thing names ns::Type@Row (or ns::Type@Element[]), not lib::Thing'),
            ('no type', '"custom? readfield @ValidateChoice choice at 8"',
             'custom parameter choice names ns::Type@Row (or ns::Type@Element[]), not @ValidateChoice'),
            ('nullable elements outside an array', '"custom? lib::Things@ValidateThing? t at 8"',
             'names ns::Type@Row (or ns::Type@Element[]), not lib::Things@ValidateThing?'),
            ('a word twice', '"custom const const lib::Thing@ValidateThing t at 8"', 'says const twice'),
            ('both pairs', '"custom serialize readfield lib::Thing@ValidateThing t at 8"',
             'serialize or readfield, not both'),
            # An owner held by a union is no form: the forms of a union row are listed.
            ('a form there is not', '"custom serialize owned lib::Choice@ValidateChoice c at 8"',
             'custom parameter c: no form "custom serialize owned" for a union row; there are: '
             'custom readfield, custom serialize const, custom= serialize const, custom? const, '
             'custom? readfield'),
            ('a moving array of required elements', '"custom? lib::Things@ValidateThing[] t at 8"',
             'no form "custom?" for an array of elements; there are: custom? const'),
            # The old names of the forms are refused with the words that give them.
            ('an old name', '"nvalue lib::Thing@ValidateThing t at 8"',
             'a hand-written value is a `custom` parameter (custom? const)'),
            # A value that may keep the message's bytes: a required owned one, read last, of a request.
            ('adopts with another form', '"custom? serialize owned adopts lib::Thing@ValidateThing t at 8"',
             'custom parameter t: adopts goes with custom serialize owned only'),
            ('adopts before another parameter', '"custom serialize owned adopts lib::Thing@ValidateThing t at 8; '
             'u32 n at 16"', "parameter t adopts the message's bytes but is not the last parameter"),
            ('adopts in a reply', '"u32 n at 8", reply = "custom serialize owned adopts lib::Thing@ValidateThing t at 8"',
             "method M: adopts is for a request's parameter, not a reply's"),
        ]
        for what, params, message in cases:
            with self.subTest(what):
                self.assertFails(rows + params + ' }]\n', message, 7)

    def test_names_defined_twice_across_files(self):
        # Files are read in name order: the second definition is the one reported.
        first = self.write('a.toml', '[struct.A]\nsize = 8\n')
        second = self.write('b.toml', '\n\n[struct.A]\nsize = 16\n')
        result = run([second, first], os.path.join(self.dir.name, 'out'))
        self.assertEqual(result.returncode, 1)
        self.assertIn('b.toml:3:1: error: [struct.A]: A is defined twice', result.stderr)

    def test_generic_names_cannot_be_redefined(self):
        self.assertFails('[struct.ValidateInt8Array]\nsize = 8\n', 'defined twice', 1)


# The definition groups as the build generates them: each group's files with the groups it
# names as outside definitions.
GROUPS = [
    ('.', []),
    ('render', ['.']),
    ('render_gpu', ['.', 'render']),
    ('render_frames', ['.', 'render']),
    ('media', ['.', 'render']),
    ('cookies', ['.']),
    ('second_block/messaging', ['.']),
    ('second_block', ['.', 'render', 'second_block/messaging']),
]


def group_files(folder, base=DEFS):
    where = os.path.normpath(os.path.join(base, folder))
    return sorted(os.path.join(where, f) for f in os.listdir(where) if f.endswith('.toml'))


def generated_ids(header):
    """{interface: {method: id}} from the constants of a generated interfaces header."""
    ids = {}
    interface = None
    for line in header.splitlines():
        m = re.match(r'// ---- interface (\w+) ----', line)
        if m:
            interface = m.group(1)
            ids.setdefault(interface, {})
            continue
        m = re.match(r'inline constexpr uint32_t k(\w+)Id = 0x([0-9a-f]+);', line)
        if m and interface and m.group(1).startswith(interface + '_'):
            ids[interface][m.group(1)[len(interface) + 1:]] = int(m.group(2), 16)
    return ids


class MethodIds(unittest.TestCase):
    """Ids come from our own interface texts and method names in every group."""

    def run_group(self, folder, extern, out):
        files = group_files(folder)
        outside = [f for e in extern for f in group_files(e)]
        result = run(files, out, outside)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(out, 'rec.h')) as f:
            return f.read()

    def test_every_interface_has_distinct_ids_stable_across_runs(self):
        groups = GROUPS + [('../tests/defs', ['.'])]
        interfaces = 0
        for folder, extern in groups:
            with self.subTest(folder), tempfile.TemporaryDirectory() as a, \
                    tempfile.TemporaryDirectory() as b:
                first = self.run_group(folder, extern, a)
                self.assertEqual(first, self.run_group(folder, extern, b))
                for interface, methods in generated_ids(first).items():
                    interfaces += 1
                    values = list(methods.values())
                    self.assertEqual(len(set(values)), len(values), interface)
        self.assertGreater(interfaces, 100)

    def test_definitions_write_no_ids_or_hashes(self):
        written = re.compile(r'\b(id|hash)\s*=\s*(0x)?[0-9a-fA-F]+')
        roots = [DEFS, os.path.join(DEFS, '..', 'tests', 'defs')]
        for root in roots:
            for folder, _, names in os.walk(root):
                for name in names:
                    if not name.endswith('.toml'):
                        continue
                    with open(os.path.join(folder, name)) as f:
                        for number, line in enumerate(f, 1):
                            if not line.lstrip().startswith('#'):
                                self.assertIsNone(written.search(line), '%s:%d' % (name, number))

    def test_ids_follow_the_interface_text_and_the_method_name(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'defs.toml')
            with open(path, 'w') as f:
                f.write('[interface.I]\ntext = "t.I"\nmethods = [{ name = "M" }, { name = "N" }]\n\n'
                        '[interface.J]\ntext = "t.J"\nnumbering = "ordinal"\n'
                        'methods = [{ name = "M", ordinal = 4 }]\n')
            self.assertEqual(run([path], d).returncode, 0)
            with open(os.path.join(d, 'rec.h')) as f:
                ids = generated_ids(f.read())
            with open(os.path.join(d, 'rec.cc')) as f:
                source = f.read()
        digest = lambda text: int.from_bytes(hashlib.sha256(text.encode()).digest()[:4], 'little')
        self.assertEqual(ids['I'], {'M': digest('t.I.M#id'), 'N': digest('t.I.N#id')})
        self.assertEqual(ids['J'], {'M': 4})
        self.assertIn('uint32_t value = 0x%08xu;' % digest('t.I.M'), source)
        self.assertIn('uint32_t value = 0x%08xu;' % digest('t.J.M'), source)


class GeneratorOutput(unittest.TestCase):
    def test_two_runs_give_identical_output(self):
        files = sorted(os.path.join(DEFS, f) for f in os.listdir(DEFS) if f.endswith('.toml'))
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            self.assertEqual(run(files, a).returncode, 0)
            self.assertEqual(run(list(reversed(files)), b).returncode, 0)
            for name in ('out.h', 'out.cc', 'rec.h', 'rec.cc'):
                with open(os.path.join(a, name)) as x, \
                        open(os.path.join(b, name)) as y:
                    self.assertEqual(x.read(), y.read())

    def generated(self, definitions, output='out.cc', extern=()):
        """The source the generator writes for one file of `definitions` (`output`: the rows'
        source, or rec.cc for records and interfaces)."""
        return self.generated_files(definitions, output, extern=extern)[0]

    def generated_files(self, definitions, *outputs, extern=()):
        """The files `outputs` the generator writes for one file of `definitions`."""
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'defs.toml')
            with open(path, 'w') as f:
                f.write(definitions)
            result = run([path], d, extern)
            self.assertEqual(result.returncode, 0, result.stderr)
            texts = []
            for output in outputs:
                with open(os.path.join(d, output)) as f:
                    texts.append(f.read())
            return texts

    def refused(self, definitions):
        """What the generator says as it refuses one file of `definitions`."""
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'bad.toml')
            with open(path, 'w') as f:
                f.write(definitions)
            result = run([path], d)
            self.assertEqual(result.returncode, 1)
            return result.stderr

    def test_a_typemap_names_the_header_of_its_native_type(self):
        header = self.generated('[struct.A]\nsize = 16\nrecord = "AWire"\nmembers = "a u32 at 8"\n'
                                'typemap = "ANative"\nincludes = ["lib/a_native.h"]\n', 'rec.h')
        self.assertIn('#include "lib/a_native.h"', header)
        self.assertIn('bool ANativeFromPayload(const AWire& wire, ANative* out);', header)
        self.assertIn('includes is a list of header paths',
                      self.refused('[struct.A]\nsize = 16\nrecord = "AWire"\nmembers = "a u32 at 8"\n'
                                   'includes = "lib/a_native.h"\n'))
        # Direct converters: only the native type's writer and reader are declared, no wire record
        # conversions; `direct` needs a typemap.
        header = self.generated('[struct.A]\nsize = 16\nrecord = "AWire"\nmembers = "a u32 at 8"\n'
                                'typemap = "ANative"\ndirect = true\n', 'rec.h')
        self.assertIn('void SerializeANative(const ANative& value, PayloadFragment* fragment);', header)
        self.assertIn('bool ReadANative(const PayloadReader& r, uint64_t at, ANative* out);', header)
        self.assertNotIn('ANativeFromPayload', header)
        self.assertNotIn('ANativeToPayload', header)
        self.assertIn('direct is true or false, and only beside a typemap',
                      self.refused('[struct.A]\nsize = 16\nrecord = "AWire"\nmembers = "a u32 at 8"\ndirect = true\n'))

    def test_float_members_start_at_zero_or_their_default(self):
        header = self.generated('[struct.A]\nsize = 32\nrecord = "AWire"\n'
                                'members = "a f32 at 8; b f32 at 12 = 1; c f64 at 16; d f64 at 24 = -2.5"\n',
                                'rec.h')
        for line in ('float a = 0.0f;', 'float b = 1.0f;', 'double c = 0.0;', 'double d = -2.5;'):
            self.assertIn(line, header)
        self.assertIn('only f32 and f64 take a fractional default',
                      self.refused('[struct.A]\nsize = 16\nrecord = "AWire"\nmembers = "a i32 at 8 = 1.5"\n'))

    def test_records_of_a_registering_table_keep_its_rows_linked(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'defs.toml')
            with open(path, 'w') as f:
                f.write('[struct.A]\nsize = 16\nrecord = "AWire"\nmembers = "a u32 at 8"\n')
            result = subprocess.run([sys.executable, GENERATOR, '--out-dir', d, '--name', 'out',
                                     '--table', 'OwnTable', '--records', 'rec', '--register', path],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(d, 'rec.cc')) as f:
                self.assertIn('= &OwnTable;', f.read())

    def test_pending_methods_keep_their_entries_and_no_side(self):
        source = self.generated('[interface.I]\nmethods = [{ name = "Live", params = "u32 a" }, '
                                '{ name = "Later", pending = "nested values", sync = true }]\n', 'rec.cc')
        self.assertIn('case kI_LaterId: return I_Later_StableHash;', source)
        self.assertIn('{kI_LaterId, 1, PendingI_Later_Params, PendingI_Later_Params},', source)
        self.assertNotIn('SerializeI_Later_Params', source)
        header = self.generated('[interface.I]\nmethods = [{ name = "Live", params = "u32 a" }, '
                                '{ name = "Later", pending = "nested values" }]\n', 'rec.h')
        self.assertIn('virtual void Live(uint32_t a) = 0;', header)
        self.assertNotIn('virtual void Later(', header)

    def test_recorded_methods_list_every_method(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'defs.toml')
            with open(path, 'w') as f:
                f.write('[interface.I]\nmethods = [{ name = "A", params = "pending_receiver r" }, '
                        '{ name = "B", reply = "u32 v" }, { name = "C", pending = "later" }]\n')
            result = subprocess.run([sys.executable, GENERATOR, '--out-dir', d, '--name', 'out',
                                     '--records', 'rec', '--recorded', 'AllMethods', path],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(os.path.join(d, 'rec.cc')) as f:
                source = f.read()
        self.assertIn('std::span<const RecordedMethod> AllMethods()', source)
        self.assertIn('{"I", 0, kI_AId, false, false, false, IInfo, RecordedRequest_I_A, nullptr},', source)
        self.assertIn('{"I", 1, kI_BId, true, false, false, IInfo, RecordedRequest_I_B, RecordedReply_I_B},',
                      source)
        self.assertIn('{"I", 2, kI_CId, false, false, true, IInfo, nullptr, nullptr},', source)
        self.assertIn('if (!TakeReceiverFromMessage(r, s + 8, &out->r, true)) return false;', source)

    def test_rows_follow_the_order_list(self):
        text = self.generated('[struct.A]\nsize = 40\n'
                              'fields = "#- at 8 enum <0..30>; #- at 12 enum <0..3>; #2 at 16 str; '
                              '#- at 24 enum <0..3>; #6 at 32 str"\norder = [8, 16, 12, 24, 32]\n')
        offsets = [int(line.split(',')[1]) for line in text.splitlines()
                   if line.strip().startswith('{FieldKind::')]
        self.assertEqual(offsets, [8, 16, 12, 24, 32])

    def test_versioned_structs_get_the_initialiser_of_their_newest_header(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, 'defs.toml')
            with open(path, 'w') as f:
                f.write('[struct.V]\nversions = { 0 = 16, 4 = 24, 7 = 24 }\n'
                        'fields = "#- at 16 v4+ str?"\n\n[enum.E]\nvalues = "0..1, 70"\n'
                        'known = { function = "IsKnownE", size = 71 }\ntexts = ["a", "b", "c"]\n'
                        'fallback = "E %d"\nname_function = "NameE"\ntext_function = "TextE"\n'
                        'trace = "TraceE"\n')
            self.assertEqual(run([path], d).returncode, 0)
            with open(os.path.join(d, 'out.h')) as f:
                header = f.read()
            with open(os.path.join(d, 'out.cc')) as f:
                source = f.read()
        self.assertIn('inline void* InitStructHeader24V7(void* block) {', header)
        self.assertIn('uint64_t{24} | uint64_t{7} << 32', header)
        self.assertIn('void TraceE(tracing::TraceArgWriter* writer, int32_t value);', header)
        self.assertNotIn('std::ostream& ', header)  # no stream writer was asked for
        # Bits 0, 1 and 70 of a two-word table.
        self.assertIn('0x0000000000000003ull, 0x0000000000000040ull,', source)

    def test_interface_payload_by_offset_and_enum_converters(self):
        source = self.generated(
            '[enum.Wide]\nvalues = "0..209"\ndefault = 181\n\n[enum.Shape]\nvalues = "0..2, 7"\n\n'
            '[interface.I]\nmethods = [{ name = "M", size = 40, params = "enum Wide w at 8; '
            'enum Shape s at 12; bool a at 16.0; bool b at 16.5; u8 t at 17; i32? n at 24" }]\n',
            'rec.cc', [os.path.join(DEFS, 'dynamic_values.toml')])
        self.assertIn('const uint32_t s = m->Allocate(40);', source)
        self.assertIn('*out = ((wire >= 0 && wire <= 209)) ? wire : 181;', source)
        self.assertIn('if (!((wire >= 0 && wire <= 2) || wire == 7)) return false;', source)
        self.assertIn('base::ReportNotReached();', source)
        self.assertIn('out->b = ((r.Get<uint8_t>(s + 16) >> 5) & 1) != 0;', source)
        self.assertIn('out->t = r.Get<uint8_t>(s + 17);', source)

    def test_native_records_and_boxed_associated_receivers(self):
        definitions = ('[struct.ValidateThing]\nsize = 16\n\n[struct.ValidateStruct16KM]\n'
                       'size = 16\nfields = "#1 at 8 arecv"\n\n[interface.I]\n'
                       'includes = ["lib/thing.h"]\nmethods = [{ name = "M", params = '
                       '"custom serialize owned lib::Thing@ValidateThing thing at 8; abox box at 16" }]\n')
        header, source, rows = self.generated_files(definitions, 'rec.h', 'rec.cc', 'out.cc')
        self.assertIn('#include "lib/thing.h"', header)
        self.assertIn('std::unique_ptr<lib::Thing> thing;', header)
        self.assertIn('std::unique_ptr<PendingAssociated> box;', header)
        # The hand-written writer and reader of the record; a null pointer fails the read.
        self.assertIn('if (thing) { SerializeLinked(m, s + 8, [&](PayloadFragment* f) { '
                      'return lib::SerializeThing(*thing, f); }); }', source)
        self.assertIn('if (!r.Target(s + 8, &t) || t == 0 || !lib::ReadThing(r, t, &out->thing)) '
                      'return false;', source)
        # The box is always written; its receiver read from the box's field at 8.
        self.assertIn('const uint32_t b = m->Allocate(16); InitStructHeader<16>(m->data() + b);',
                      source)
        self.assertIn('ReadPendingAssociated(r, t + 8, out->box.get())', source)
        # Both pointers are required in the request's row.
        self.assertIn('ValidateThing', rows)
        self.assertIn('ValidateStruct16KM', rows)

    def test_switch_bytes_are_written_whole_only_where_nothing_else_shares_them(self):
        # Byte 8 holds three switches alone, byte 9 one, byte 10 two switches and a u8 value.
        definitions = ('[struct.A]\nsize = 16\nrecord = "AWire"\n'
                       'members = "a bool at 8.0; v u8 at 10; b bool at 8.2; c bool at 9.1; d bool at 8.7; '
                       'e bool at 10.3; f bool at 10.5"\n')
        source = self.generated(definitions, 'rec.cc')
        # One store of byte 8 keeping its other bits, at its first switch; the others keep SetBit.
        self.assertIn('{ uint8_t* byte = m->data() + s + 8; *byte = static_cast<uint8_t>((*byte & 0x7Au) | '
                      'uint32_t{record.a} | (uint32_t{record.b} << 2) | (uint32_t{record.d} << 7)); }', source)
        self.assertEqual(source.count('m->data() + s + 8'), 1)
        self.assertIn('SetBit(m, s + 9, 1, record.c);', source)
        self.assertIn('SetBit(m, s + 10, 3, record.e);', source)
        self.assertIn('SetBit(m, s + 10, 5, record.f);', source)
        # Byte 8 is loaded once and each switch takes its bit in member order.
        self.assertEqual(source.count('r.Get<uint8_t>(at + 8)'), 1)
        self.assertLess(source.index('out->a = ((switches_8 >> 0) & 1) != 0;'),
                        source.index('out->b = ((switches_8 >> 2) & 1) != 0;'))
        self.assertIn('out->e = ((r.Get<uint8_t>(at + 10) >> 3) & 1) != 0;', source)
        self.assertIn('out->f = ((r.Get<uint8_t>(at + 10) >> 5) & 1) != 0;', source)
        # A byte of eight switches is stored as it is composed.
        full = '; '.join('s%d bool at 8.%d' % (i, i) for i in range(8))
        source = self.generated('[struct.A]\nsize = 16\nrecord = "AWire"\nmembers = "%s"\n' % full,
                                'rec.cc')
        self.assertIn('m->data()[s + 8] = static_cast<uint8_t>(uint32_t{record.s0} | (uint32_t{record.s1} << 1)',
                      source)

    def test_a_block_written_by_one_call_is_linked_from_what_the_call_returns(self):
        sys.path.insert(0, os.path.dirname(GENERATOR))
        try:
            import records
        finally:
            sys.path.pop(0)
        cases = [
            # One call: linked through SerializeLinked, the fragment passed along.
            ('{ PayloadFragment f{m}; SerializeThing(*v, &f); LinkPointer(m, s + 8, f); }',
             '{ SerializeLinked(m, s + 8, [&](PayloadFragment* f) { return SerializeThing(*v, f); }); }'),
            # A call with a lambda of its own: its element fragments stay as they are.
            ('{ PayloadFragment f{m}; SerializeList(l, &f, [](T& e, PayloadFragment* ef) { Serialize(e, ef); }); '
             'LinkPointer(m, s + 16, f); }',
             '{ SerializeLinked(m, s + 16, [&](PayloadFragment* f) { return SerializeList(l, f, '
             '[](T& e, PayloadFragment* ef) { Serialize(e, ef); }); }); }'),
            # More than one statement, or a fragment made elsewhere: left as written.
            ('{ PayloadFragment f{m}; Wire w{v}; SerializeWire(w, &f); LinkPointer(m, s + 8, f); }', None),
            ('{ PayloadFragment f{m, b}; SerializeValueUnion(v, &f, true); }', None),
            ('{ PayloadFragment f{m}; Serialize(v, &fragment); LinkPointer(m, s + 8, f); }', None),
        ]
        for written, linked in cases:
            with self.subTest(written=written):
                self.assertEqual(records.link_by_return(written), linked or written)

    def test_records_laid_out_in_order_are_read_in_one_run_first(self):
        outside = '[outside.ValidateOutsideStructE]\nsize = 16\nfields = "#1 at 8 str"\n\n'
        definitions = (outside + '[struct.A]\nsize = 48\n'
                       'fields = "#1 at 8 str; #2 at 16 pointer? ValidateOutsideStructE (ext); #3 at 24 str?; '
                       '#4 at 32 enum <0..3>; #5 at 40 str"\nrecord = "AWire"\n'
                       'members = "a str at 8; u url? at 16; n i32 at 36; s str? at 24; e enum at 32; '
                       'h hand Texts at 40"\nrun_readers = ["Texts"]\n')
        source, header = self.generated_files(definitions, 'rec.cc', 'rec.h')
        # The run reads each member in member order through its run form, plain values and enum
        # checks as the general reader has them, and claims the run once it has read it all.
        run = source[source.index('bool ReadAWireRun('):source.index('bool ReadAWire(')]
        self.assertIn('if (at % 8 != 0 || !run.Begin(r, at, 48)) return false;', run)
        order = ['RunString(run, at + 8, &out->a)', 'RunOptionalText(run, at + 16, &out->u)',
                 'out->n = w;', 'RunOptionalString(run, at + 24, &out->s)', 'if (!((v >= 0 && v <= 3))) return false;',
                 'ReadTextsRun(run, at + 40, &out->h)', 'run.Commit(r);']
        self.assertEqual([run.index(o) for o in order], sorted(run.index(o) for o in order))
        # The reader falls back to the one checking each object on its own, which is unchanged.
        self.assertIn('return ReadAWireRun(r, at, out) || ReadAWireByObject(r, at, out);', source)
        self.assertIn('if (!ReadRequiredString(r, at + 8, &out->a)) return false;',
                      source[source.index('bool ReadAWireByObject('):])
        self.assertIn('bool ReadAWireByObject(const PayloadReader& r, uint64_t at, AWire* out);', header)
        # The native form the same way, with the claiming reader's null checks and each read rule.
        into = header[header.index('bool ReadAWireIntoRun('):]
        self.assertIn('if (r.claims() && r.Get<uint64_t>(at + 8) == 0) return false;', into)
        self.assertIn('RunWireValueInto<Texts>(&out->h, [&](auto* v) { return ReadTextsRun(run, at + 40, v); })', into)
        self.assertLess(into.index('ApplyReadRule<36>(out)'), into.index('ApplyReadRule<24>(out)'))
        # ... only for a native record whose pointing members are of the types the run forms read.
        wrapper = header[header.index('bool ReadAWireInto(const PayloadReader& r'):]
        self.assertIn('if constexpr (kRunReadsText<std::remove_cvref_t<decltype(out->a)>>\n'
                      '                && kRunReadsOptionalText<std::remove_cvref_t<decltype(out->u)>>', wrapper)
        self.assertIn('requires(InOrderRun& run) { ReadTextsRun(run, uint64_t{0}, &out->h); }) {\n'
                      '    if (ReadAWireIntoRun(r, at, out)) return true;\n  }\n'
                      '  return ReadAWireIntoByObject(r, at, out);', wrapper)

        # No run where a member has no run form, where a hand type has none, or where members
        # point in another order than the writer lays their objects out.
        for members, extra in [('a str at 8; t token? at 16', '"#1 at 8 str; #2 at 16 pointer? ValidateOutsideStructC (ext)"'),
                               ('a str at 8; h hand Texts at 16', '"#1 at 8 str; #2 at 16 str"'),
                               ('b str at 16; a str at 8', '"#1 at 8 str; #2 at 16 str"')]:
            text = ('[outside.ValidateOutsideStructC]\nsize = 24\n\n[struct.B]\nsize = 24\nfields = %s\n'
                    'record = "BWire"\nmembers = "%s"\n' % (extra, members))
            source = self.generated(text, 'rec.cc')
            self.assertNotIn('ReadBWireRun', source, members)
            self.assertNotIn('InOrderRun', source, members)

    def test_defaulted_native_records_and_hand_written_inline_unions(self):
        definitions = ('[struct.ValidateThing]\nsize = 16\n\n[union.ValidateValue]\n'
                       'alternatives = "0: plain"\n\n[interface.I]\nincludes = ["lib/thing.h"]\n'
                       'methods = [{ name = "M", params = "custom= serialize owned lib::Thing@ValidateThing thing at 8; '
                       'custom? const lib::Value@ValidateValue value at 16" }]\n')
        source = self.generated(definitions, 'rec.cc')
        header = self.generated(definitions, 'rec.h')
        self.assertIn('std::unique_ptr<lib::Thing> thing;', header)
        self.assertIn('lib::Value value;', header)
        # A null pointer reads as a fresh default Thing; the union is read and written by hand.
        self.assertIn('out->thing = std::make_unique<lib::Thing>(); if (t != 0 && '
                      '!lib::ReadThing(r, t, &out->thing)) return false;', source)
        self.assertIn('if (!r.Has(s + 16, 16) || !lib::ReadValue(r, s + 16, &out->value)) return false;',
                      source)
        self.assertIn('lib::WriteValue(value, m, s + 16);', source)
        # Both may be null in the request's row.
        rows = self.generated(definitions)
        self.assertIn('ValidateThing', rows)

    def test_a_value_that_adopts_the_messages_bytes_is_read_as_its_last(self):
        definitions = ('[struct.ValidateThing]\nsize = 16\n\n[interface.I]\nincludes = ["lib/thing.h"]\n'
                       'methods = [{ name = "M", params = "u32 n at 8; '
                       'custom serialize owned adopts lib::Thing@ValidateThing thing at 16" }]\n')
        header, source = self.generated_files(definitions, 'rec.h', 'rec.cc')
        self.assertIn('std::unique_ptr<lib::Thing> thing;', header)
        self.assertIn('if (!r.Target(s + 16, &t) || t == 0 || '
                      '!lib::ReadThing(r, t, &out->thing, kLastValueOfMessage)) return false;', source)
        self.assertIn('return lib::SerializeThing(*thing, f);', source)

    def test_hand_written_values_by_pointer_inline_union_and_array(self):
        definitions = ('[struct.ValidateThing]\nsize = 16\n\n[union.ValidateChoice]\n'
                       'alternatives = "0: plain"\n\n[array.ValidateThings]\n'
                       'element = "ValidateThing"\n\n[interface.I]\nincludes = ["lib/thing.h"]\n'
                       'methods = [{ name = "M", params = "custom? readfield lib::Thing@ValidateThing thing at 8; '
                       'custom readfield lib::Choice@ValidateChoice choice at 16; '
                       'custom readfield lib::Things@ValidateThings things at 32" }]\n')
        header, source = self.generated_files(definitions, 'rec.h', 'rec.cc')
        # By value; the writers take the pointer's fragment or the union's field, the readers
        # the field itself.
        self.assertIn('lib::Thing thing;', header)
        self.assertIn('lib::Choice choice;', header)
        self.assertIn('{ SerializeLinked(m, s + 8, [&](PayloadFragment* f) { '
                      'return lib::SerializeThing(thing, f); }); }', source)
        self.assertIn('lib::SerializeChoice(choice, m, s + 16);', source)
        self.assertIn('if (!lib::ReadThingField(r, s + 8, &out->thing)) return false;', source)
        self.assertIn('if (!lib::ReadChoiceField(r, s + 16, &out->choice)) return false;', source)
        self.assertIn('if (!lib::ReadThingsField(r, s + 32, &out->things)) return false;', source)

    def test_hand_written_values_are_read_and_written_by_their_field(self):
        definitions = ('[struct.ValidateThing]\nsize = 16\n\n[interface.I]\nincludes = ["lib/thing.h"]\n'
                       'methods = [{ name = "M", params = "custom lib::Thing@ValidateThing a at 8; '
                       'custom? lib::Thing@ValidateThing b at 16; custom? lib::Things@ValidateThing?[] c at 24; '
                       'custom? lib::Texts@str[] d at 32" }]\n')
        source = self.generated(definitions, 'rec.cc')
        header = self.generated(definitions, 'rec.h')
        self.assertIn('lib::Thing b;', header)
        self.assertIn('if (!lib::ReadThing(r, s + 16, &out->b)) return false;', source)
        self.assertIn('lib::WriteThings(c, m, s + 24);', source)
        rows = self.generated(definitions)
        # Required, nullable, an array of nullable elements and an array of texts.
        self.assertIn('ValidateThing', rows)
        with self.assertRaises(AssertionError):
            self.generated(definitions.replace('@ValidateThing a', ' a'), 'rec.cc')

    def test_hand_written_values_behind_pointer_fields(self):
        definitions = ('[struct.ValidateThing]\nsize = 16\n\n[interface.I]\nincludes = ["lib/thing.h"]\n'
                       'methods = [{ name = "M", params = "custom? const lib::Thing@ValidateThing thing at 8; '
                       'custom? const lib::List@i32[] list at 16; custom? const lib::Sizes@ValidateThing?[] sizes at 24" }]\n')
        source = self.generated(definitions, 'rec.cc')
        header = self.generated(definitions, 'rec.h')
        self.assertIn('lib::Thing thing;', header)
        self.assertIn('lib::List list;', header)
        # Read and written on the pointer field itself: what null means is the reader's.
        self.assertIn('if (!r.Has(s + 8, 8) || !lib::ReadThing(r, s + 8, &out->thing)) return false;', source)
        self.assertIn('lib::WriteSizes(sizes, m, s + 24);', source)
        rows = self.generated(definitions)
        self.assertIn('ValidateThing', rows)
        # A validator that names neither a struct validator nor an element kind is refused.
        with self.assertRaises(Exception):
            self.generated('[interface.I]\nmethods = [{ name = "M", params = "custom? const lib::Thing@Thing t at 8" }]\n')

    def test_held_values_take_the_form_of_their_row_and_replies_their_named_row(self):
        rows = ('[struct.ValidateThing]\nsize = 16\n\n[map.ValidateThingMap]\nkeys = "Validate32BitArray"\n'
                'values = "Validate64BitArray"\n\n[union.ValidateThingUnion]\nalternatives = "0: plain"\n\n'
                '[struct.ValidateReply]\nsize = 24\nfields = "#1 at 8 map ValidateThingMap"\n\n')
        source = self.generated(
            rows + '[interface.I]\nmethods = [{ name = "M", params = "custom serialize const lib::Thing@ValidateThing a at 8; '
            'custom? serialize optional const lib::Thing@ValidateThing b at 16; custom= serialize const lib::Choice@ValidateThingUnion c at 24", '
            'reply = "custom serialize const lib::Modes@ValidateThingMap m at 8; u64 v at 16", reply_struct = "ValidateReply" }]\n',
            'rec.cc')
        # A struct row: a pointer to its struct; a union row: the union in place.
        self.assertIn('{ SerializeLinked(m, s + 8, [&](PayloadFragment* f) { return lib::SerializeThing(a, f); }); }',
                      source)
        self.assertIn('if (b) { SerializeLinked(m, s + 16, [&](PayloadFragment* f) { '
                      'return lib::SerializeThing(*b, f); }); }', source)
        self.assertIn('lib::SerializeChoice(c, m, s + 24);', source)
        self.assertIn('if (!lib::ReadChoice(r, s + 24, &out->c)) return false;', source)
        self.assertIn('if (t != 0 && !lib::ReadThing(r, t, &out->b.emplace())) return false;', source)
        # The reply is checked by the row it names.
        self.assertIn('ValidateReply}', source.replace(' ', ''))
        self.assertIn('the reply parameters of M do not lay out as ValidateReply',
                      self.refused(rows + '[interface.I]\nmethods = [{ name = "M", reply = "u64 v at 8; custom '
                                   'serialize const lib::Modes@ValidateThingMap m at 16", '
                                   'reply_struct = "ValidateReply" }]\n'))

    def test_callback_forms_of_synchronous_methods_and_required_record_arrays(self):
        defs = ('[struct.ValidateE]\nsize = 16\nrecord = "E"\nmembers = "v u32 at 8"\n\n'
                '[struct.ValidateListRequest]\nsize = 16\nfields = "#1 at 8 arr<ValidateE?>"\n\n'
                '[interface.I]\nproxy_class = "IProxy"\nmethods = [{ name = "Ask", sync = true, callback_form = true, '
                'params = "u32 a at 8", reply = "bool ok at 8.0" }, { name = "List", struct = "ValidateListRequest", '
                'params = "records~ E list at 8" }]\n')
        source = self.generated(defs, 'rec.cc')
        # Both forms of the synchronous method: the blocking one (flags 5) and the callback one (flags 1).
        self.assertIn('bool IProxy::Ask(uint32_t a, bool* out_ok) {', source)
        self.assertIn('void IProxy::Ask(uint32_t a, I::AskCallback callback) {', source)
        self.assertIn('Message message(kI_AskId, 5);', source)
        self.assertIn('Message message(kI_AskId, 1);', source)
        self.assertIn('std::make_unique<I_Ask_Forwarder>(std::move(callback))', source)
        # The required array keeps null elements as defaults when read.
        self.assertIn('ReadRecordPointerArray<NullElement::kReset>', source)
        # The array row the named struct checks is this output's own.
        self.assertIn('{"ValidateE[]", ElementKind::kStructPointer', self.generated(defs))
        self.assertIn('callback_form is for synchronous methods',
                      self.refused('[interface.I]\nmethods = [{ name = "M", callback_form = true, '
                                   'reply = "u32 v at 8" }]\n'))

    def test_sides_checked_on_read_mark_the_method_table_and_failed_reads_go_to_the_validator(self):
        source = self.generated('[interface.I]\nmethods = [{ name = "Ask", params = "u32 a at 8", '
                                'reply = "u32 v at 8", checked_on_read = ["params", "reply"] }, '
                                '{ name = "Tell", params = "u32 a at 8", checked_on_read = ["params"] }, '
                                '{ name = "Plain", params = "u32 a at 8" }]\n', 'rec.cc')
        self.assertIn('{kI_AskId, 0, ValidateI_Ask_Params, ValidateI_Ask_ResponseParams, 3},', source)
        self.assertIn('{kI_TellId, 1, ValidateI_Tell_Params, nullptr, 1},', source)
        self.assertIn('{kI_PlainId, 2, ValidateI_Plain_Params, nullptr},', source)
        # Stubs and forwarders report a failed read through the validator left to it, if any.
        self.assertIn('ReportUnreadMessage(message, kIName, 0, true);', source)
        self.assertIn('ReportUnreadMessage(message, kIName, 1, false);', source)
        self.assertNotIn('ReportDeserializationError(message, 17', source)
        for body, text in (('checked_on_read = "params"', 'checked_on_read lists "params" and/or "reply"'),
                           ('checked_on_read = ["params", "params"]', 'checked_on_read lists'),
                           ('checked_on_read = ["request"]', 'checked_on_read lists'),
                           ('checked_on_read = ["reply"]', 'checked_on_read names a reply the method does not have')):
            self.assertIn(text, self.refused('[interface.I]\nmethods = [{ name = "M", params = "u32 a at 8", '
                                             + body + ' }]\n'))

    def test_a_reply_by_reference_is_written_from_values_the_implementation_lends(self):
        rows = ('[struct.A]\nsize = 16\nrecord = "AWire"\nmembers = "a u32 at 8"\n'
                'typemap = "ANative"\ndirect = true\n\n')
        header, source = self.generated_files(
            rows + '[interface.I]\ndefaults = true\nmethods = [{ name = "List", reply = "records ANative items '
            'at 8; u32 count at 16", reply_size = 24, reply_by_reference = true }, { name = "Copy", '
            'reply = "records ANative items at 8", reply_size = 16 }]\n', 'rec.h', 'rec.cc')
        # The implementation answers through a Reply of const references; the proxy's callback
        # (and every other method) keeps its values.
        self.assertIn('using ListCallback = base::BoundCallback<void(std::vector<ANative>, uint32_t)>;', header)
        self.assertIn('using ListReply = base::BoundCallback<void(const std::vector<ANative>&, uint32_t)>;', header)
        self.assertIn('virtual void List(ListReply reply) = 0;', header)
        self.assertIn('virtual void Copy(CopyCallback callback) = 0;', header)
        self.assertNotIn('CopyReply', header)
        self.assertIn('void List(ListReply reply) override { OnDefault(0); std::move(reply).Run(', header)
        self.assertIn('void List(I::ListCallback callback);', header)
        # Records of a direct typemap are written from a const vector, and both ways by the type's
        # own array converters, which the records header declares.
        self.assertIn('uint32_t SerializeI_List_ResponseParams(Message* m, const std::vector<ANative>& items, '
                      'uint32_t count);', header)
        self.assertIn('I::ListReply callback = base::BindOnce(', source)
        self.assertIn('[](std::unique_ptr<ResponderState> state, const std::vector<ANative>& items, '
                      'uint32_t count) {', source)
        self.assertIn('{ SerializeLinked(m, s + 8, [&](PayloadFragment* f) { return SerializeANativeArray(items, f); }); }', source)
        self.assertIn('!r.Array(t, 8, &n) || !ReadANativeArray(r, t, n, &out->items)) return false;', source)
        records = self.generated(rows, 'rec.h')
        self.assertIn('void SerializeANativeArray(const std::vector<ANative>& values, PayloadFragment* fragment);',
                      records)
        self.assertIn('bool ReadANativeArray(const PayloadReader& r, uint64_t array, uint32_t count, '
                      'std::vector<ANative>* out);', records)
        for body, text in (('reply = "u32 v at 8", sync = true, reply_by_reference = true', 'only for a reply that '
                            'is not synchronous'),
                           ('params = "u32 a at 8", reply_by_reference = true', 'only for a reply'),
                           ('reply = "u32 v at 8", reply_by_reference = "yes"', 'reply_by_reference is true or false'),
                           ('reply = "str s at 8", reply_by_reference = true', 'needs a reply of plain values '
                            'and records of direct typemaps')):
            self.assertIn(text, self.refused(rows + '[interface.I]\nmethods = [{ name = "M", ' + body + ' }]\n'))

    def test_ordinal_interfaces_have_an_entry_per_ordinal_and_gaps_without_validators(self):
        source = self.generated('[interface.I]\nnumbering = "ordinal"\n'
                                'methods = [{ name = "A", ordinal = 0 }, { name = "B", ordinal = 3, '
                                'reply = "u32 v" }]\n', 'rec.cc')
        self.assertIn('{1u, 1, nullptr, nullptr},  // gap', source)
        self.assertIn('{2u, 2, nullptr, nullptr},  // gap', source)
        self.assertIn('{kI_BId, 3, ValidateI_B_Params, ValidateI_B_ResponseParams},', source)
        self.assertIn('{kIName, 4, kIMethods}', source)

    def test_arrays_of_outside_unions_have_their_own_element_kind(self):
        text = self.generated('[union.U]\nalternatives = "0: plain"\n\n[pending.X]\n'
                              'part = "later"\n\n[array.Mine]\nelement = "union U"\n\n'
                              '[array.Outside]\nelement = "union X (ext)"\n')
        self.assertIn('{"Mine", ElementKind::kUnion, {"U"}}', text)
        self.assertIn('{"Outside", ElementKind::kOutsideUnion, {"X"}}', text)


if __name__ == '__main__':
    unittest.main()
