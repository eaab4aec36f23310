#!/usr/bin/env python3
"""Writes the validator rows, validator functions and bindings of the IPC definition files.

    bindings_gen.py --out-dir DIR --name NAME [--table FUNC] [--extern FILE ...] FILE.toml ...

Reads every definition file (TOML) and writes DIR/NAME.h and DIR/NAME.cc (included as
"ipc/bindings/NAME.h", so DIR is <build>/gen/ipc/bindings): the C++ row tables the
validation interpreter runs, one function per defined name that calls the interpreter on its row,
and a function FUNC returning the table for the registry. Files given with --extern may be named
by the definitions but are not written (test definitions name the main ones).

Every error names its file and row and ends the run with status 1. The output depends only on the
input: two runs give identical bytes.
"""

import argparse
import os
import re
import sys
import tomllib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import interfaces  # noqa: E402  (the interface part of the generator)
import records  # noqa: E402  (the record part)

# Names of the hand-written generic validators (validation/builtin_rows.cc), by what they check.
GENERIC_ARRAYS = {
    'i8': 'ValidateInt8Array',
    'u8': 'ValidateUint8Array',
    'u16': 'Validate16BitArray',
    'i16': 'Validate16BitArray',
    'i32': 'Validate32BitArray',
    'u32': 'Validate32BitArray',
    'f32': 'ValidateFloatArray',
    'u64': 'Validate64BitArray',
    'i64': 'Validate64BitArray',
    'f64': 'ValidateDoubleArray',
    'str': 'ValidateStringArray',
    'bytes': 'ValidateArrayOfByteArrays',
    'iface': 'ValidateInterfaceArray',
    'handle': 'ValidateHandleArray',
}
GENERIC_NAMES = set(GENERIC_ARRAYS.values())

FIELD_WIDTH = {
    'kStructPointer': 8, 'kRefPointer': 8, 'kArrayPointer': 8, 'kMapPointer': 8,
    'kUnionPointer': 8, 'kInlineUnion': 16, 'kHandle': 4, 'kInterface': 8,
    'kAssociatedRemote': 8, 'kAssociatedReceiver': 4, 'kEnum': 4,
}
# Array rows of plain values: element name -> element kind.
SCALAR_ELEMENTS = {'i8': 'kInt8', 'u8': 'kUint8', 'u16': 'k16Bit', 'i32': 'k32Bit', 'f32': 'kFloat',
                   'i64': 'k64Bit', 'f64': 'kDouble'}

KINDS = ('struct', 'outside', 'union', 'array', 'map', 'ref', 'enum', 'pending', 'interface',
         'record', 'peer')


class DefinitionError(Exception):
    pass


class Where:
    """A file and the row (the [kind.Name] table) an error is about."""

    def __init__(self, path, kind, name, lines):
        self.path = path
        self.kind = kind
        self.name = name
        self.line = 0
        pattern = re.compile(r'^\s*\[\s*%s\s*\.\s*%s\s*\]' % (re.escape(kind), re.escape(name)))
        for number, text in enumerate(lines, 1):
            if pattern.match(text):
                self.line = number
                break

    def fail(self, message):
        raise DefinitionError('%s:%d:1: error: [%s.%s]: %s' % (self.path, self.line, self.kind, self.name,
                                                                message))


class Field:
    def __init__(self, kind, offset, number, nullable, min_version, target, params=None):
        self.kind = kind
        self.offset = offset
        self.number = number
        self.nullable = nullable
        self.min_version = min_version
        self.target = target
        self.params = params  # name of a params record or None


class Definitions:
    """Everything read from the definition files; `emit` is False for --extern files."""

    def __init__(self):
        self.rows = {}       # name -> (kind, body dict, Where, emit)
        self.aliases = {}    # alias -> (target, Where, emit)
        self.order = []      # names in reading order (files sorted, rows as written)
        self.records = []    # [record.X] rows: (name, body, Where), attached to their structs

    def read(self, path, emit):
        with open(path, 'rb') as f:
            raw = f.read()
        lines = raw.decode('utf-8').splitlines()
        try:
            data = tomllib.loads(raw.decode('utf-8'))
        except tomllib.TOMLDecodeError as e:
            raise DefinitionError('%s: %s' % (path, e))
        for kind, table in data.items():
            if kind not in KINDS:
                raise DefinitionError('%s: unknown kind of definition [%s]' % (path, kind))
            for name, body in table.items():
                where = Where(path, kind, name, lines)
                if kind == 'record':
                    # A record of an emitted file is written with it, on whichever file's row.
                    body['_record_emit'] = emit
                    self.records.append((name, body, where))
                    continue
                self.define(name, kind, body, where, emit)
                for alias in body.get('names', []):
                    self.define_alias(alias, name, where, emit)

    def define(self, name, kind, body, where, emit):
        if name in self.rows or name in self.aliases or name in GENERIC_NAMES:
            where.fail('%s is defined twice' % name)
        self.rows[name] = (kind, body, where, emit)
        self.order.append(name)

    def attach_records(self):
        """A [record.X] row puts record X on the struct row it names (`struct = "..."`), as if
        that row carried `record` and `members` itself; the struct must carry no record yet."""
        keys = ('members', 'wire_nullable', 'check', 'finish', 'prepare', 'run_readers', '_record_emit')
        for name, body, where in self.records:
            extra = sorted(set(body) - set(keys) - {'struct'})
            if extra:
                where.fail('unknown keys %s' % ', '.join(extra))
            target = body.get('struct')
            if target in self.aliases:
                target = self.aliases[target][0]
            row = self.rows.get(target)
            if row is None or row[0] != 'struct':
                where.fail('record %s names no struct row (%s)' % (name, target))
            sbody = row[1]
            if 'record' in sbody or 'members' in sbody:
                where.fail('struct %s carries a record already' % target)
            if 'members' not in body:
                where.fail('record %s needs members' % name)
            sbody['record'] = name
            for key in keys:
                if key in body:
                    sbody[key] = body[key]
            sbody['_record_where'] = where

    def define_alias(self, alias, target, where, emit):
        if alias in self.rows or alias in self.aliases or alias in GENERIC_NAMES:
            where.fail('%s is defined twice' % alias)
        self.aliases[alias] = (target, where, emit)

    def kind_of(self, name):
        if name in GENERIC_NAMES:
            return 'array'
        if name in self.aliases:
            name = self.aliases[name][0]
        entry = self.rows.get(name)
        return entry[0] if entry else None


# --- the "Fields checked" notation --------------------------------------------------------------

FIELD_RE = re.compile(r'^#(?P<number>\d+|-)\s+at\s+(?P<offset>\d+)\s+(?P<rest>.+)$')


def split_cell(text):
    """Splits on ';' outside braces and angle brackets."""
    parts, depth, current = [], 0, []
    for ch in text:
        if ch in '{<(':
            depth += 1
        elif ch in '}>)':
            depth -= 1
        if ch == ';' and depth == 0:
            parts.append(''.join(current))
            current = []
        else:
            current.append(ch)
    parts.append(''.join(current))
    return [p.strip() for p in parts if p.strip()]


class Generator:
    def __init__(self, defs):
        self.defs = defs
        self.synth_arrays = {}   # name -> (element kind, target)
        self.extern_arrays = set()  # the same names made for the rows of --extern files
        self.synth_enums = {}    # name -> ranges
        self.extern_enums = {}   # the same for the rows of --extern files
        self.params = {}         # name -> (count, nullable, key params, element params, enum)
        self.enum_text_rows = []  # the text helpers of enums that have them
        self.enum_known_rows = []  # the known-value tables of enums that have them

    # --- helpers ---

    # Rows made for a definition are written only with it (not for --extern files).
    emitting = True

    def synthesize_array(self, name, element):
        if self.emitting:
            self.synth_arrays.setdefault(name, element)
        else:
            # The other output writes it.
            self.extern_arrays.add(name)

    def synthesize_enum(self, name, ranges):
        if self.emitting:
            self.synth_enums[name] = ranges
        else:
            # Known to the records of this output that stand on --extern rows.
            self.extern_enums[name] = ranges

    def resolve(self, name, where, kinds, what):
        kind = self.defs.kind_of(name)
        if kind is None:
            where.fail('unresolved name %s' % name)
        if kind == 'outside':
            kind = 'struct'
        if kind != 'pending' and kind not in kinds:
            where.fail('%s is a %s where %s is expected' % (name, kind, what))
        return name

    def enum_ranges(self, text, where):
        ranges = []
        for part in text.split(','):
            part = part.strip()
            if not part:
                continue
            m = re.fullmatch(r'(-?\d+)\s*\.\.\s*(-?\d+)', part)
            if m:
                lo, hi = int(m.group(1)), int(m.group(2))
            elif re.fullmatch(r'-?\d+', part):
                lo = hi = int(part)
            else:
                where.fail('bad enum value list "%s"' % text)
            if lo > hi:
                where.fail('empty enum range %s' % part)
            ranges.append((lo, hi))
        if not ranges:
            where.fail('enum without values')
        return ranges

    def params_record(self, count, nullable, keys, elements, enum):
        if (count, nullable, keys, elements, enum) == (0, False, None, None, None):
            return None
        if (count, nullable, keys, elements, enum) == (0, False, None, 'DefaultArrayParams', None):
            return 'StringArrayParams'
        name = 'kParams%d' % len(self.params)
        for existing, value in self.params.items():
            if value == (count, nullable, keys, elements, enum):
                return existing
        # Rows of --extern files are not written, nor are their params (whose enum checks may be
        # declared only by the other output).
        if self.emitting:
            self.params[name] = (count, nullable, keys, elements, enum)
        return name

    def array_target(self, element, where, owner):
        """The array row for `arr<element>` and its params."""
        m = re.fullmatch(r'(?P<type>.+?)(?P<count>\[\d+\])?(?P<null>\?)?(?:\s+enum\s+(?P<enum>\S+))?',
                         element.strip())
        if not m:
            where.fail('bad array element "%s"' % element)
        type_ = m.group('type').strip()
        if type_.endswith('(ext)'):
            type_ = type_[:-len('(ext)')].strip()
        count = int(m.group('count')[1:-1]) if m.group('count') else 0
        nullable = bool(m.group('null'))
        enum = None
        if m.group('enum'):
            enum = self.resolve(m.group('enum'), where, ('enum',), 'an enum')
        if type_ in GENERIC_ARRAYS:
            target = GENERIC_ARRAYS[type_]
            inner = 'DefaultArrayParams' if type_ in ('str', 'bytes') else None
            return target, self.params_record(count, nullable, None, inner, enum)
        um = re.fullmatch(r'union\s+(\S+)', type_)
        if um:
            union = self.resolve(um.group(1), where, ('union',), 'a union')
            target = union + 'Array' if self.defs.kind_of(union + 'Array') == 'array' else None
            if target is None:
                target = union + '[]'
                self.synthesize_array(target, ('kUnion', union))
            return target, self.params_record(count, nullable, None, None, enum)
        # An array row by name, or an array of pointers to structs of that name.
        kind = self.defs.kind_of(type_)
        if kind == 'array':
            return type_, self.params_record(count, nullable, None, None, enum)
        if kind == 'ref':
            target = type_ + '[]'
            self.synthesize_array(target, ('kRefPointer', type_))
            return target, self.params_record(count, nullable, None, None, enum)
        self.resolve(type_, where, ('struct',), 'a struct')
        target = type_ + 'Array' if self.defs.kind_of(type_ + 'Array') == 'array' else type_ + '[]'
        if target.endswith('[]'):
            self.synthesize_array(target, ('kStructPointer', type_))
        return target, self.params_record(count, nullable, None, None, enum)

    def inline_struct(self, owner, key, text, where):
        """`{size: fields}`: a struct checked in place, defined as the row `owner.key`."""
        m = re.fullmatch(r'\{\s*(\d+)\s*:\s*(.*)\}', text.strip())
        if not m:
            where.fail('bad inline struct "%s"' % text)
        name = '%s.%s' % (owner, key)
        _, _, _, emit = self.defs.rows[owner]
        self.defs.define(name, 'struct', {'size': int(m.group(1)), 'fields': m.group(2)}, where,
                         emit)
        return name

    def own_params(self, body, offset, where):
        table = body.get('params', {}).get(str(offset))
        if table is None:
            return None  # DefaultArrayParams's values
        known = {'count', 'nullable', 'key_params', 'element_params', 'enum'}
        for key in table:
            if key not in known:
                where.fail('params.%d: unknown key %s' % (offset, key))
        enum = table.get('enum')
        if enum is not None:
            self.resolve(enum, where, ('enum',), 'an enum')
        for key in ('key_params', 'element_params'):
            if table.get(key) not in (None, 'DefaultArrayParams', 'StringArrayParams'):
                where.fail('params.%d: %s must name DefaultArrayParams or StringArrayParams'
                           % (offset, key))
        return self.params_record(int(table.get('count', 0)), bool(table.get('nullable', False)),
                                  table.get('key_params'), table.get('element_params'), enum)

    # --- fields of a struct ---

    def parse_field(self, text, body, where, owner):
        m = FIELD_RE.match(text)
        if not m:
            where.fail('bad field "%s"' % text)
        number = -1 if m.group('number') == '-' else int(m.group('number'))
        offset = int(m.group('offset'))
        rest = m.group('rest').strip()
        min_version = 0
        vm = re.match(r'^v(\d+)\+\s+(.*)$', rest)
        if vm:
            min_version = int(vm.group(1))
            rest = vm.group(2).strip()
        own = False
        if rest.endswith('(own params)'):
            own = True
            rest = rest[:-len('(own params)')].strip()
        ext = False
        if rest.endswith('(ext)'):
            ext = True
            rest = rest[:-len('(ext)')].strip()

        def field(kind, nullable, target=None, params=None):
            if own:
                params = self.own_params(body, offset, where)
            return Field(kind, offset, number, nullable, min_version, target, params)

        simple = {
            'str': ('kArrayPointer', 'ValidateInt8Array'),
            'bytes': ('kArrayPointer', 'ValidateUint8Array'),
            'handle': ('kHandle', None), 'iface': ('kInterface', None),
            'aremote': ('kAssociatedRemote', None), 'arecv': ('kAssociatedReceiver', None),
        }
        base = rest.rstrip('?')
        if base in simple:
            kind, target = simple[base]
            return field(kind, rest.endswith('?'), target)
        am = re.fullmatch(r'arr(\?)?\s+\((\S+)\)', rest)
        if am:
            target = self.resolve(am.group(2), where, ('array',), 'an array')
            return field('kArrayPointer', bool(am.group(1)), target)
        am = re.fullmatch(r'arr<(.+)>(\?)?', rest)
        if am:
            target, params = self.array_target(am.group(1), where, owner)
            return field('kArrayPointer', bool(am.group(2)), target, params)
        mm = re.fullmatch(r'map(<[^>]*>)?(\?)?\s+(\S+)', rest)
        if mm:
            target = self.resolve(mm.group(3), where, ('map',), 'a map')
            return field('kMapPointer', bool(mm.group(2)), target)
        pm = re.fullmatch(r'pointer(\?)?\s+\((\S+)\)', rest)
        if pm:
            target = self.resolve(pm.group(2), where, ('ref',), 'a pointer-field validator')
            return field('kRefPointer', bool(pm.group(1)), target)
        pm = re.fullmatch(r'pointer(\?)?\s+(\{.*\})', rest)
        if pm:
            target = self.inline_struct(owner, offset, pm.group(2), where)
            return field('kStructPointer', bool(pm.group(1)), target)
        pm = re.fullmatch(r'pointer(\?)?\s+(\S+)', rest)
        if pm:
            target = self.resolve(pm.group(2), where, ('struct',), 'a struct')
            if ext and self.defs.kind_of(target) not in ('outside', 'pending'):
                where.fail('%s is marked (ext) but is not an outside validator' % target)
            return field('kStructPointer', bool(pm.group(1)), target)
        um = re.fullmatch(r'union\s+pointer(\?)?\s+(\S+)', rest)
        if um:
            target = self.resolve(um.group(2), where, ('union',), 'a union')
            return field('kUnionPointer', bool(um.group(1)), target)
        um = re.fullmatch(r'union(\?)?\s+(\S+)', rest)
        if um:
            target = self.resolve(um.group(2), where, ('union',), 'a union')
            return field('kInlineUnion', bool(um.group(1)), target)
        em = re.fullmatch(r'enum\s+<\s*(-?\d+)\s*\.\.\s*(-?\d+)\s*>', rest)
        if em:
            name = '%s.%d' % (owner, offset)
            self.synthesize_enum(name, self.enum_ranges('%s..%s' % em.groups(), where))
            return field('kEnum', False, name)
        em = re.fullmatch(r'enum\s+\{(.*)\}', rest)
        if em:
            name = '%s.%d' % (owner, offset)
            self.synthesize_enum(name, self.enum_ranges(em.group(1), where))
            return field('kEnum', False, name)
        em = re.fullmatch(r'enum\s+(\S+)', rest)
        if em:
            target = self.resolve(em.group(1), where, ('enum',), 'an enum')
            return field('kEnum', False, target)
        where.fail('unknown field kind "%s"' % rest)

    def struct_sizes(self, body, where):
        if 'versions' in body:
            versions = sorted((int(v), int(s)) for v, s in body['versions'].items())
            if not versions or versions[0][0] != 0:
                where.fail('versions must start at version 0')
            return versions[-1][1], versions
        if 'size' not in body:
            where.fail('a struct needs a size or versions')
        return int(body['size']), []

    def parse_struct(self, name, body, where):
        size, versions = self.struct_sizes(body, where)
        if size < 8 or size % 8:
            where.fail('size %d is not a multiple of 8 of at least 8' % size)
        fields = [self.parse_field(text, body, where, name)
                  for text in split_cell(body.get('fields', ''))]
        occupied = []
        for f in fields:
            width = FIELD_WIDTH[f.kind]
            if f.offset < 8 or (not versions and f.offset + width > size):
                where.fail('field at %d lies past the size %d' % (f.offset, size))
            if versions:
                # A received version v is read up to the newest known version not above v: every
                # known version from the one that a field's first version falls under must hold it.
                first = max(i for i, (v, s) in enumerate(versions) if v <= f.min_version)
                for v, s in versions[first:]:
                    if f.offset + width > s:
                        where.fail('field %s at %d (v%d+) lies past the size %d of version %d'
                                   % ('#-' if f.number < 0 else '#%d' % f.number, f.offset,
                                      f.min_version, s, v))
            # Interfaces and remote endpoints are two 32-bit words and may sit at 4-byte offsets.
            if f.kind in ('kStructPointer', 'kRefPointer', 'kArrayPointer', 'kMapPointer',
                          'kUnionPointer', 'kInlineUnion'):
                if f.offset % 8:
                    where.fail('pointer or union at %d is not 8-aligned' % f.offset)
            elif f.offset % 4:
                where.fail('field at %d is not 4-aligned' % f.offset)
            for other_offset, other_width in occupied:
                if f.offset < other_offset + other_width and other_offset < f.offset + width:
                    where.fail('fields at %d and %d overlap' % (other_offset, f.offset))
            occupied.append((f.offset, width))
        if 'order' in body:
            order = [int(o) for o in body['order']]
            if sorted(order) != sorted(f.offset for f in fields) or len(set(order)) != len(order):
                where.fail('order %s is not a permutation of the field offsets %s'
                           % (order, [f.offset for f in fields]))
            by_offset = {f.offset: f for f in fields}
            fields = [by_offset[o] for o in order]
        # The interpreter stops at the first field of a version above the received one.
        gates = [f.min_version for f in fields]
        if gates != sorted(gates):
            where.fail('fields of later versions must be checked after those of earlier ones')
        return size, versions, fields

    def parse_union(self, name, body, where):
        alternatives = {}
        for text in split_cell(body.get('alternatives', '')):
            m = re.fullmatch(r'(\d+)\s*:\s*(.+?)(?:\s+#\d+)?', text)
            if not m:
                where.fail('bad alternative "%s"' % text)
            tag, rest = int(m.group(1)), m.group(2).strip()
            if tag in alternatives:
                where.fail('tag %d given twice' % tag)
            params = None
            if rest.endswith('(own params)'):
                rest = rest[:-len('(own params)')].strip()
                params = self.own_params(body, tag, where)
            em = re.fullmatch(r'enum\s+(<.*>|\{.*\})', rest)
            if rest == 'aremote':
                alternatives[tag] = ('kAssociatedRemote', None, None)
                continue
            if em:
                ename = '%s.%d' % (name, tag)
                self.synthesize_enum(ename, self.enum_ranges(em.group(1)[1:-1], where))
                alternatives[tag] = ('kEnum', ename, None)
                continue
            pm = re.fullmatch(r'pointer\s+(\{.*\})', rest)
            if pm:
                alternatives[tag] = ('kStructPointer',
                                     self.inline_struct(name, tag, pm.group(1), where), None)
                continue
            if rest == 'plain':
                alternatives[tag] = ('kPlain', None, None)
            elif rest == 'str':
                alternatives[tag] = ('kArrayPointer', 'ValidateInt8Array', None)
            elif rest == 'bytes':
                alternatives[tag] = ('kArrayPointer', 'ValidateUint8Array', None)
            elif rest == 'handle':
                alternatives[tag] = ('kHandle', None, None)
            elif rest.startswith('arr<') and rest.endswith('>'):
                target, element_params = self.array_target(rest[4:-1], where, name)
                if element_params is not None and params is None:
                    params = element_params
                alternatives[tag] = ('kArrayPointer', target, params)
            elif re.fullmatch(r'map\s+\S+', rest):
                alternatives[tag] = ('kMapPointer',
                                     self.resolve(rest.split()[1], where, ('map',), 'a map'),
                                     params)
            elif re.fullmatch(r'pointer\s+\(\S+\)', rest):
                alternatives[tag] = ('kRefPointer', self.resolve(
                    rest.split()[1][1:-1], where, ('ref',), 'a pointer-field validator'), None)
            elif re.fullmatch(r'pointer\s+\S+(\s+\(ext\))?', rest):
                alternatives[tag] = ('kStructPointer', self.resolve(
                    rest.split()[1], where, ('struct',), 'a struct'), None)
            else:
                where.fail('unknown alternative kind "%s"' % rest)
        if not alternatives:
            where.fail('a union without alternatives')
        return [alternatives.get(t, ('kAbsent', None, None)) for t in range(max(alternatives) + 1)]

    TEXT_KEYS = ('texts', 'fallback', 'name_function', 'text_function')
    # Writers of the text, each optional: to a stream, and as a trace argument.
    WRITER_KEYS = ('stream', 'trace')

    def enum_known(self, name, body, ranges, where):
        """`known = { function = F, size = N }`: F tests a value against an N-bit table."""
        known = body.get('known')
        if known is None:
            return None
        if not isinstance(known, dict) or set(known) != {'function', 'size'}:
            where.fail('known takes a function and a size')
        size = int(known['size'])
        values = sorted({v for lo, hi in ranges for v in range(lo, hi + 1)})
        if size <= 0 or values[0] < 0 or values[-1] >= size:
            where.fail('known values must lie in 0..%d' % (size - 1))
        return {'enum': name, 'function': str(known['function']), 'size': size,
                'values': set(values)}

    def enum_texts(self, name, body, ranges, where):
        """The text helpers of an enum: one name per accepted value, lowest first."""
        present = [k for k in self.TEXT_KEYS + self.WRITER_KEYS if k in body]
        if not present:
            return None
        missing = [k for k in self.TEXT_KEYS if k not in body]
        if missing:
            where.fail('enum texts need %s' % ', '.join(missing))
        values = sorted({v for lo, hi in ranges for v in range(lo, hi + 1)})
        texts = body['texts']
        if not isinstance(texts, list) or len(texts) != len(values):
            where.fail('%d texts for %d values' % (len(texts) if isinstance(texts, list) else 0,
                                                   len(values)))
        fallback = str(body['fallback'])
        if fallback.count('%') != 1 or '%d' not in fallback:
            where.fail('the fallback format takes the value as its one %d')
        return {'enum': name, 'values': list(zip(values, texts)), 'fallback': fallback,
                'name_function': body['name_function'], 'text_function': body['text_function'],
                'stream': body.get('stream'), 'trace': body.get('trace')}

    def parse_array(self, name, body, where):
        element = body.get('element')
        if not isinstance(element, str):
            where.fail('an array needs its element')
        form = int(body.get('form', 1))
        if element == 'bits':
            return ('kBit', None)
        if element in SCALAR_ELEMENTS:
            return (SCALAR_ELEMENTS[element], None)
        am = re.fullmatch(r'arr\s+(\S+)', element)
        if am:
            return ('kArray', self.resolve(am.group(1), where, ('array',), 'an array'))
        um = re.fullmatch(r'union\s+(\S+)(\s+\(ext\))?', element)
        if um:
            target = self.resolve(um.group(1), where, ('union',), 'a union')
            # An outside union type: its null elements have a text of their own.
            return ('kOutsideUnion' if um.group(2) else 'kUnion', target)
        if form == 2:
            return ('kRefPointer', self.resolve(element, where, ('ref',),
                                                'a pointer-field validator'))
        if form != 1:
            where.fail('form must be 1 or 2')
        return ('kStructPointer', self.resolve(element, where, ('struct',), 'a struct'))

    def run(self):
        out = {'struct': [], 'union': [], 'array': [], 'map': [], 'ref': [], 'enum': [],
               'pending': [], 'extern_struct': []}
        for name in self.defs.order:
            kind, body, where, emit = self.defs.rows[name]
            self.emitting = emit
            if kind in ('struct', 'outside'):
                row = (name,) + self.parse_struct(name, body, where)
                kind = 'struct'
            elif kind == 'union':
                row = (name, self.parse_union(name, body, where))
            elif kind == 'array':
                row = (name,) + self.parse_array(name, body, where)
            elif kind == 'map':
                row = (name, self.resolve(body.get('keys', ''), where, ('array',), 'an array'),
                       self.resolve(body.get('values', ''), where, ('array',), 'an array'))
            elif kind == 'ref':
                row = (name, self.resolve(body.get('target', ''), where, ('struct',), 'a struct'))
            elif kind == 'enum':
                row = (name, self.enum_ranges(str(body.get('values', '')), where))
                texts = self.enum_texts(name, body, row[1], where)
                if texts and emit:
                    self.enum_text_rows.append(texts)
                known = self.enum_known(name, body, row[1], where)
                if known and emit:
                    self.enum_known_rows.append(known)
            elif kind == 'pending':
                row = (name, 'its definition comes with %s' % body.get('part', 'a later file'))
            else:
                continue
            if emit:
                out[kind].append(row)
            elif kind == 'struct':
                # Records of this output may stand on the rows of --extern files.
                out['extern_struct'].append(row)
        for alias, (target, where, emit) in self.defs.aliases.items():
            if target not in self.defs.rows:
                where.fail('alias %s names unknown %s' % (alias, target))
        return out


# --- C++ output ---------------------------------------------------------------------------------

SIGNATURES = {
    'struct': ('bool {name}(const void* data, ValidationContext* context)',
               'RunStructRow({row}, data, context)'),
    'union': ('bool {name}(const void* data, ValidationContext* context, bool inlined)',
              'RunUnionRow({row}, data, context, inlined)'),
    'array': ('bool {name}(const void* data, ValidationContext* context, '
              'const ArrayValidateParams* params)', 'RunArrayRow({row}, data, context, params)'),
    'map': ('bool {name}(const void* data, ValidationContext* context, '
            'const ArrayValidateParams* params)', 'RunMapRow({row}, data, context, params)'),
    'ref': ('bool {name}(const void* field, ValidationContext* context)',
            'RunRefRow({row}, field, context)'),
    'enum': ('bool {name}(int32_t value, ValidationContext* context)',
             'RunEnumRow({row}, value, context)'),
}
TABLE_ARRAYS = {'struct': 'kStructs', 'union': 'kUnions', 'array': 'kArrays', 'map': 'kMaps',
                'ref': 'kRefs', 'enum': 'kEnums', 'pending': 'kPending'}


def c_string(text):
    return '"%s"' % text.replace('\\', '\\\\').replace('"', '\\"')


def ident(name):
    return re.sub(r'[^A-Za-z0-9_]', '_', name)


def emit(gen, rows, name, table_fn, defs, interface_code):
    guard = 'BRONTILE_GEN_IPC_BINDINGS_%s_H_' % ident(name).upper()
    h = ['// Written by ipc/bindings/generator/bindings_gen.py from the definition files.',
         '#ifndef ' + guard, '#define ' + guard, '', '#include <cstdint>', '',
         '#include "ipc/bindings/validation/rows.h"', '#include "ipc/bindings/validation/validation_context.h"']
    versioned = [(n, v) for n, size, v, f in rows['struct'] if v]
    std_headers = ['#include <cstdint>']
    if versioned:
        std_headers.append('#include <cstring>')
    if gen.enum_text_rows:
        std_headers += ['#include <ostream>', '#include <string>']
    h[h.index('#include <cstdint>')] = '\n'.join(std_headers)
    if any(t['trace'] for t in gen.enum_text_rows):
        h.append('#include "tracing/core/trace_arg_writer.h"')

    h += interface_code['header_includes']
    h += ['', 'namespace ipc::bindings {', '',
          '// The rows below, for RegisterRowTable.', 'const RowTable* %s();' % table_fn, '']
    c = ['// Written by ipc/bindings/generator/bindings_gen.py from the definition files.']
    c += interface_code['source_prologue']
    c += ['#include "ipc/bindings/%s.h"' % name, '', '#include "ipc/bindings/validation/generic_validators.h"']
    c += interface_code['source_includes']
    if gen.enum_text_rows:
        c += ['#include <algorithm>', '#include <cstdio>']
    c += ['', 'namespace ipc::bindings {', '', 'namespace {', '']

    # Enum rows first (params refer to their check functions).
    enums = rows['enum'] + [(n, r) for n, r in sorted(gen.synth_enums.items())]
    for i, (ename, ranges) in enumerate(enums):
        c.append('const EnumRange kRanges%d[] = {%s};' % (
            i, ', '.join('{%d, %d}' % r for r in ranges)))
    if enums:
        c.append('const EnumRow kEnums[] = {')
        for i, (ename, ranges) in enumerate(enums):
            c.append('    {%s, kRanges%d, %d},' % (c_string(ename), i, len(ranges)))
        c.append('};')
        c.append('')
    enum_index = {n: i for i, (n, _) in enumerate(enums)}
    declared_enums = {n for n, _ in rows['enum']}

    def enum_fn(ename):
        return ename if ename in declared_enums else 'Check_' + ident(ename)

    for ename in sorted(gen.synth_enums):
        c.append('[[maybe_unused]] bool %s(int32_t value, ValidationContext* context) {' % enum_fn(ename))
        c.append('  return RunEnumRow(kEnums[%d], value, context);' % enum_index[ename])
        c.append('}')
    # Named enum checks are declared by the header, ahead of the params records that name them.
    for pname, (count, nullable, keys, elements, enum) in gen.params.items():
        fields = [str(count), '1' if nullable else '0',
                  '&' + keys if keys else 'nullptr',
                  '&' + elements if elements else 'nullptr',
                  enum_fn(enum) if enum else 'nullptr']
        c.append('[[maybe_unused]] const ArrayValidateParams %s = {%s};' % (pname, ', '.join(fields)))
    c.append('')

    def params_ref(p):
        return '&' + p if p else 'nullptr'

    def ref(target):
        return '{%s}' % c_string(target) if target else '{}'

    for sname, size, versions, fields in rows['struct']:
        if fields:
            c.append('const FieldRow kFields_%s[] = {' % ident(sname))
            for f in fields:
                c.append('    {FieldKind::%s, %d, %d, %s, %d, %s, %s},' % (
                    f.kind, f.offset, f.number, 'true' if f.nullable else 'false', f.min_version,
                    params_ref(f.params), ref(f.target)))
            c.append('};')
        if versions:
            c.append('const StructVersionSize kVersions_%s[] = {%s};' % (
                ident(sname), ', '.join('{%d, %d}' % v for v in versions)))
    c.append('')
    if rows['struct']:
        c.append('const StructRow kStructs[] = {')
        for sname, size, versions, fields in rows['struct']:
            vtable = '{%d, kVersions_%s}' % (len(versions), ident(sname)) if versions else '{}'
            ftable = 'kFields_%s' % ident(sname) if fields else 'nullptr'
            c.append('    {%s, %d, %s, %s, %d},' % (c_string(sname), size, vtable, ftable,
                                                   len(fields)))
        c.append('};')
    for i, (uname, alternatives) in enumerate(rows['union']):
        c.append('const UnionAlternative kAlternatives%d[] = {' % i)
        for kind, target, params in alternatives:
            c.append('    {AlternativeKind::%s, %s, %s},' % (kind, ref(target), params_ref(params)))
        c.append('};')
        # The interpreter's step of each alternative, worked out at run time.
        c.append('std::atomic<uint8_t> g_steps%d[%d];' % (i, max(1, len(alternatives))))
    if rows['union']:
        c.append('const UnionRow kUnions[] = {')
        for i, (uname, alternatives) in enumerate(rows['union']):
            c.append('    {%s, kAlternatives%d, %d, g_steps%d},' % (c_string(uname), i,
                                                                len(alternatives), i))
        c.append('};')
    arrays = rows['array'] + [(n, k, t) for n, (k, t) in sorted(gen.synth_arrays.items())
                              if n not in gen.extern_arrays]
    if arrays:
        c.append('const ArrayRow kArrays[] = {')
        for aname, kind, target in arrays:
            c.append('    {%s, ElementKind::%s, %s},' % (c_string(aname), kind, ref(target)))
        c.append('};')
    if rows['map']:
        c.append('const MapRow kMaps[] = {')
        for mname, keys, values in rows['map']:
            c.append('    {%s, %s, %s},' % (c_string(mname), ref(keys), ref(values)))
        c.append('};')
    if rows['ref']:
        c.append('const RefRow kRefs[] = {')
        for rname, target in rows['ref']:
            c.append('    {%s, %s},' % (c_string(rname), ref(target)))
        c.append('};')
    if rows['pending']:
        c.append('const PendingRow kPending[] = {')
        for pname, reason in rows['pending']:
            c.append('    {%s, %s},' % (c_string(pname), c_string(reason)))
        c.append('};')
    aliases = sorted((a, t) for a, (t, w, e) in defs.aliases.items() if e)
    if aliases:
        c.append('const RowAlias kAliases[] = {')
        for alias, target in aliases:
            c.append('    {%s, %s},' % (c_string(alias), c_string(target)))
        c.append('};')
    c += ['', 'template <typename T, size_t N>',
          'constexpr RowSpan<T> Span(const T (&rows)[N]) {',
          '  return {rows, static_cast<uint32_t>(N)};', '}', '', '}  // namespace', '']

    spans = []
    for key, present in (('struct', rows['struct']), ('union', rows['union']),
                         ('array', arrays), ('map', rows['map']), ('ref', rows['ref']),
                         ('enum', enums), ('pending', rows['pending'])):
        spans.append('Span(%s)' % TABLE_ARRAYS[key] if present else '{}')
    spans.append('Span(kAliases)' if aliases else '{}')
    c.append('const RowTable* %s() {' % table_fn)
    c.append('  static const RowTable table = {')
    c.append('      %s,' % c_string('generated ' + name))
    c.append('      %s,' % ', '.join(spans))
    c.append('  };')
    c.append('  return &table;')
    c.append('}')
    c.append('')

    # One function per name.
    index_of = {}
    for key, lst in (('struct', rows['struct']), ('union', rows['union']), ('array', rows['array']),
                     ('map', rows['map']), ('ref', rows['ref'])):
        for i, row in enumerate(lst):
            index_of[row[0]] = (key, i)
    for ename, _ in rows['enum']:
        index_of[ename] = ('enum', enum_index[ename])
    # Rows made for inline structs ("Owner.offset") have no function of their own.
    names = [(n, n) for n in defs.order if n in index_of and defs.rows[n][3] and '.' not in n]
    names += [(a, t) for a, t in aliases if t in index_of]
    for fname, target in names:
        key, i = index_of[target]
        sig, call = SIGNATURES[key]
        h.append(sig.format(name=fname) + ';')
        c.append(sig.format(name=fname) + ' {')
        c.append('  return %s;' % call.format(row='%s[%d]' % (TABLE_ARRAYS[key], i)))
        c.append('}')
    for pname, _ in rows['pending']:
        h.append('// %s is pending: it refuses any non-null target.' % pname)
    # Header initialisers of the versioned structs: {size, version} of their newest version.
    # Structs of one size and version share an initialiser, also across generated groups.
    for sname, versions in versioned:
        version, size = versions[-1]
        guard = 'BRONTILE_INIT_STRUCT_HEADER_%dV%d' % (size, version)
        h += ['', '// Heads a fresh %s struct with its newest version.' % sname,
              '#ifndef %s' % guard, '#define %s' % guard,
              'inline void* InitStructHeader%dV%d(void* block) {' % (size, version),
              '  const uint64_t header = uint64_t{%d} | uint64_t{%d} << 32;' % (size, version),
              '  std::memcpy(block, &header, sizeof(header));', '  return block;', '}',
              '#endif']
    for k in gen.enum_known_rows:
        words = (k['size'] + 63) // 64
        bits = [0] * words
        for v in k['values']:
            bits[v // 64] |= 1 << (v % 64)
        h += ['', '// Whether %s knows the value: a table of %d bits, one per value from 0.'
              % (k['enum'], k['size']), 'bool %s(int32_t value);' % k['function']]
        c += ['', 'namespace {', 'constexpr uint64_t kKnown_%s[%d] = {' % (ident(k['enum']), words)]
        for i in range(0, words, 4):
            c.append('    %s,' % ', '.join('0x%016xull' % b for b in bits[i:i + 4]))
        c += ['};', '}  // namespace', '',
              'bool %s(int32_t value) {' % k['function'],
              '  const uint32_t v = static_cast<uint32_t>(value);',
              '  if (v >= %du) return false;' % k['size'],
              '  return (kKnown_%s[v / 64] >> (v %% 64)) & 1;' % ident(k['enum']), '}']
    for t in gen.enum_text_rows:
        writers = []
        if t['stream']:
            writers.append('written to a stream')
        if t['trace']:
            writers.append('written as a trace argument')
        h += ['', '// Texts of %s: the name of a value (null when it has none) and the name or the'
              % t['enum'], '// fallback text%s.' % (', ' + ' and '.join(writers) if writers else ''),
              'const char* %s(int32_t value);' % t['name_function'],
              'void %s(std::string* out, int32_t value);' % t['text_function']]
        if t['stream']:
            h.append('std::ostream& %s(std::ostream& stream, int32_t value);' % t['stream'])
        if t['trace']:
            h.append('void %s(tracing::TraceArgWriter* writer, int32_t value);' % t['trace'])
        c += ['', 'const char* %s(int32_t value) {' % t['name_function'], '  switch (value) {']
        for value, text in t['values']:
            c.append('    case %d:' % value)
            c.append('      return %s;' % c_string(text))
        c += ['    default:', '      return nullptr;', '  }', '}', '',
              'void %s(std::string* out, int32_t value) {' % t['text_function'],
              '  if (const char* name = %s(value)) {' % t['name_function'],
              '    out->assign(name);', '    return;', '  }',
              '  char buffer[64];',
              '  const int n = std::snprintf(buffer, sizeof(buffer), %s, value);'
              % c_string(t['fallback']),
              '  out->assign(buffer, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), '
              'sizeof(buffer) - 1));', '}']
        if t['stream']:
            c += ['', 'std::ostream& %s(std::ostream& stream, int32_t value) {' % t['stream'],
                  '  std::string text;', '  %s(&text, value);' % t['text_function'],
                  '  stream.write(text.data(), static_cast<std::streamsize>(text.size()));',
                  '  return stream;', '}']
        if t['trace']:
            c += ['', 'void %s(tracing::TraceArgWriter* writer, int32_t value) {' % t['trace'],
                  '  std::string text;', '  %s(&text, value);' % t['text_function'],
                  '  tracing::WriteTraceArgString(writer, text);', '}']
    h += [''] + interface_code['header']
    c += [''] + interface_code['source']
    h += ['', '}  // namespace ipc::bindings', '', '#endif  // ' + guard, '']
    c += ['}  // namespace ipc::bindings', '']
    return '\n'.join(h), '\n'.join(c)


def emit_records(name, validators_name, code):
    guard = 'BRONTILE_GEN_IPC_BINDINGS_%s_H_' % ident(name).upper()
    ic = code.get('interfaces') or {'header_includes': [], 'source_includes': [],
                                    'source_prologue': [], 'header': [], 'source': []}
    h = ['// Written by ipc/bindings/generator/bindings_gen.py from the definition files.',
         '#ifndef ' + guard, '#define ' + guard, '', '#include <cstdint>', '#include <memory>',
         '#include <optional>', '#include <set>', '#include <string>', '#include <string_view>',
         '#include <vector>', '',
         '#include "ipc/bindings/runtime/common_records.h"',
         '#include "ipc/bindings/runtime/in_order_run.h"',
         '#include "ipc/bindings/runtime/records_support.h"',
         '#include "ipc/bindings/runtime/response_head.h"',
         '#include "ipc/bindings/runtime/response_records.h"',
         '#include "ipc/bindings/validation/initializers.h"',
         '#include "ipc/bindings/%s.h"' % validators_name]
    # The rendering-engine records' hand-written member kinds.
    if name.startswith('render/'):
        h.append('#include "ipc/bindings/render/record_values.h"')
    # The media records stand beside the common records of defs/.
    if name.startswith('media/'):
        h += ['#include "ipc/bindings/validators.h"', '#include "ipc/bindings/records.h"']
    # The cookie records stand on rows of defs/ and beside its records; their hand-written parts.
    if name.startswith('cookies/'):
        h += ['#include "ipc/bindings/validators.h"', '#include "ipc/bindings/records.h"',
              '#include "ipc/bindings/cookies/cookie_values.h"']
    h += ['#include "%s"' % i for i in code.get('includes', [])]
    h += ic['header_includes']
    h += ['', 'namespace ipc::bindings {', '']
    h += code['header'] + ic['header']
    h += ['}  // namespace ipc::bindings', '', '#endif  // ' + guard, '']
    c = ['// Written by ipc/bindings/generator/bindings_gen.py from the definition files.']
    c += ic['source_prologue']
    c += ['#include "ipc/bindings/%s.h"' % name, '', '#include <cstring>', '#include <utility>', '',
          '#include "ipc/bindings/runtime/sync_call_trace.h"',
          '#include "ipc/bindings/validation/initializers.h"',
          '#include "ipc/bindings/validation/validation_context.h"', '',
          'namespace ipc::bindings {', '']
    c += code['source'] + ic['source']
    c += ['}  // namespace ipc::bindings', '']
    return '\n'.join(h), '\n'.join(c)


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument('--out-dir', required=True)
    parser.add_argument('--name', required=True)
    parser.add_argument('--table', default=None)
    parser.add_argument('--extern', action='append', default=[])
    parser.add_argument('--records', default=None,
                        help='also write DIR/RECORDS.h and .cc: the records of the definitions')
    parser.add_argument('--register', action='store_true',
                        help='the table adds itself to the registry when the program starts')
    parser.add_argument('--recorded', default=None,
                        help='also write RECORDED(): every method with a recording stub and forwarder')
    parser.add_argument('files', nargs='+')
    args = parser.parse_args(argv)
    defs = Definitions()
    try:
        for path in sorted(args.extern):
            defs.read(path, emit=False)
        for path in sorted(args.files):
            defs.read(path, emit=True)
        defs.attach_records()
        gen = Generator(defs)
        # Interfaces add the rows of their parameter structs, so they come first. The round-trip
        # finders of another records file are named after the file.
        params_finder = None
        if args.records:
            params_finder = 'FindParamsRoundTrip' if args.records == 'records' else 'Find%sParamsRoundTrip' % ''.join(
                w[:1].upper() + w[1:] for w in re.split(r'[^A-Za-z0-9]+', args.records) if w)
        interface_code = interfaces.generate(defs, gen, params_finder, args.recorded)
        rows = gen.run()
        # The round-trip finder of another records file is named after the file.
        finder = 'FindRecordRoundTrip'
        if args.records and args.records != 'records':
            finder = 'Find%sRecordRoundTrip' % ''.join(
                w[:1].upper() + w[1:] for w in re.split(r'[^A-Za-z0-9]+', args.records) if w)
        records.ARRAY_PARAMS = gen.params
        record_code = records.generate(defs, rows, {n: t for n, t in rows['ref']},
                                       dict(gen.extern_enums, **gen.synth_enums), finder)
        interfaces.check_layouts(interfaces.GENERATED, gen, rows)
    except DefinitionError as e:
        # A definition's error names its place already; the others name the program.
        print(('%s' if ': error: ' in str(e) else 'bindings_gen: error: %s') % e, file=sys.stderr)
        return 1
    table_fn = args.table or 'RowTable_' + ident(args.name)
    if args.records:
        # Records and interfaces live above the binding runtime; the rows stay below it.
        record_code['interfaces'] = interface_code
        interface_code = {k: [] for k in interface_code}
    header, source = emit(gen, rows, args.name, table_fn, defs, interface_code)
    if args.register:
        # A table of its own library: its names resolve once it is in the registry, which it
        # joins before main (its rows are constant data).
        source += '\n'.join([
            '', 'namespace ipc::bindings {', 'namespace {',
            '[[maybe_unused]] const bool kRegistered_%s = [] {' % ident(args.name),
            '  RegisterRowTable(%s());' % table_fn, '  return true;', '}();',
            '}  // namespace', '}  // namespace ipc::bindings', ''])
    outputs = [(args.name + '.h', header), (args.name + '.cc', source)]
    if args.records:
        rh, rc = emit_records(args.records, args.name, record_code)
        if args.register:
            # A program that links only the records still gets their rows into the registry: the
            # records name the table, so the linker keeps the rows' object and its registration.
            rc += '\n'.join([
                'namespace ipc::bindings {',
                '[[gnu::used]] static const RowTable* (*const kRowTableOf_%s)() = &%s;' % (
                    ident(args.records), table_fn),
                '}  // namespace ipc::bindings', ''])
        outputs += [(args.records + '.h', rh), (args.records + '.cc', rc)]
    elif record_code['records']:
        print('bindings_gen: error: records defined but no --records output', file=sys.stderr)
        return 1
    for file_name, text in outputs:
        text = records.link_by_return(text)
        path = os.path.join(args.out_dir, file_name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # Unchanged output keeps its time stamp, so nothing rebuilds.
        if os.path.exists(path):
            with open(path, encoding='utf-8') as f:
                if f.read() == text:
                    continue
        with open(path, 'w', encoding='utf-8') as f:
            f.write(text)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
