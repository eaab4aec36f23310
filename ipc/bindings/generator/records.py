"""The record part of the bindings generator.

A struct definition may carry a native record:

    [struct.ValidateSiteRecordStruct]
    size    = 24
    fields  = "#1 at 8 pointer ValidateOneRefStructB; ..."
    record  = "SiteRecord"
    members = "site site at 8; flag bool at 16.0"

`members` lists the native members in their native order: `name kind [Target] at OFFSET[.BIT] [= default]`
(a default for plain values only; a fractional one, `= 1.5`, for f32 and f64 only). Plain values
without a default start at 0, floats included.
Kinds and the field each needs:

    bool (at O.B)  u8 u16 u32 i32 u64 i64  plain values; u32/i32 may sit on an enum field
    f32 f64                              plain floating-point values
    enum                                 an enum field; the reader checks the range itself
    str str?                             a byte-array field (str? nullable)
    url url? origin origin?              a 16-byte text struct {+8 text}
    token token?                         a 24-byte token struct {high, low}
    time                                 a 16-byte time struct {+8 signed 64-bit value}
    bytes                                a byte array held as bytes
    pickled Type, pickled? Type          a struct {+8 byte array} holding a pickle that Type
                                         writes (WritePickle) and reads (ReadPickle) itself
    validity (at 0)                      no wire place: 1 when the record was read, 0 for an
                                         empty one; a record whose word is 0 is written as null
    record~ Name                         a record of Name (which has a validity word) held by
                                         value: null reads as Name's defaults, validity 0
    records:RULE Name                    an array of pointers to Name's struct; RULE says what a
                                         null element does: keep (the element stays), reset (a
                                         default element), empty (std::optional, null natively)
    imap str, imap Name                  a map keyed by 32-bit integers: a vector of {key, value}
                                         sorted by key, the first of duplicate keys kept
    omap origin, omap Name               a map keyed by origins (text structs {16, 0; +8 text}):
                                         a vector of {origin, value} sorted by origin, the first
                                         of duplicate keys kept; values origins or Name's structs
    smap Name, smap i64                  a map keyed by sites (site structs {16, 0; +8 origin}):
                                         a vector of {site, value} sorted by site, the first of
                                         duplicate sites kept, a null key or value element read
                                         as a default one; a null map leaves the vector as it was
    urls origins strs                    an array of the above / of strings
    headers                              a header-pair list struct
    site sites?                          a site struct / an array of site structs
    endpoint handle                      an interface / handle field, moved out when written
    record Name, record? Name            a struct field whose definition has record = Name
    shared Name                          the same, held as a shared reference (null allowed)
    present                              a nullable pointer; only presence travels
    boxbool                              a struct {+8 bit 0} written always
    hand Type                            a hand-written SerializeType / ReadType pair
    penum Enum                           a native enumeration as the 4-byte payload of a pickle
                                         at a place with no field; read back through the pickle
                                         and refused outside the values of [enum.Enum]
    union Type                           an inline union held as Owned<Type> (null = size 0),
                                         through hand-written SerializeType(u, m, at) and
                                         ReadType(r, at, std::unique_ptr<Type>*)
    owned Name                           a nullable record pointer held as Owned<Name>
    i32s i32s? strs?                     an array of 32-bit values / optional ones / optional
                                         strings
    u16s                                 an array of 16-bit values
    time? str16?                         an optional time struct / 16-bit string struct
    boxi32 boxu64                        a 16-byte struct {+8 value}, always written; a null one
                                         reads as the member's default
    boxbool?                             a nullable 16-byte struct {+8 bit 0}: std::optional<bool>
    value value?                         an inline dynamic-value union (size 0: kept / absent)
    location location?                   an inline path-or-handle union (LocationValue)
    ubytes                               an inline union whose tag 0 holds bytes (other tags refused)
    imaplist:Enum Name                   a map keyed by 32-bit integers (keys inside [enum.Enum])
                                         whose values are arrays of pointers to Name's struct

A member of kind record, record?, owned or headers may sit on a pointer-field validator's field
whose struct is the record's. An endpoint may sit on a handle field whose next word is free (an
interface {handle, version} where the validator checks the handle only). `check = "F"` on the
record's row: the reader ends by calling the hand-written bool F(const Record&) and fails with it.
Records may also be put on a struct row from another file: [record.Name] struct = "Row", members.
`includes = ["dir/file.h"]` on a record's row: the records header includes these (the native type
of a typemap that lives with its own folder, which defines the converters). `direct = true` beside a
`typemap`: only Serialize<T> and Read<T> of the native type are declared, hand-written straight
between the wire and T (no wire record in between, no FromPayload/ToPayload).

A bool takes a default too (`= 1`).

`swap = true` on the record's row: Swap<Record>(a, b) is generated, and Read<Record> reads into a
fresh record and swaps it into `out` whether or not the read succeeded (what was read before a
failure is kept); its validity word, if any, is 1 in either case.

Out come the native struct, Serialize<Record>(Record&, PayloadFragment*) (pointees in the struct's
visit order; it returns the struct's offset, which it also leaves in the fragment) and Read<Record>(const PayloadReader&, uint64_t at, Record*) (bounds-checked itself,
enum ranges checked). A member at no field (or a kind unlike the field's), two members at one
place and a record named twice fail the build.
"""

import re


# A block written through a fragment and then linked: `{ PayloadFragment f{m}; <one call>(..., &f);
# LinkPointer(m, <field>, f); }`.
FRAGMENT_LINK_RE = re.compile(r'\{ PayloadFragment f\{m\}; (.*?); LinkPointer\(m, ([^;]*?), f\); \}')
# The fragment passed to that call.
FRAGMENT_ARG_RE = re.compile(r'&f\b')


def _one_expression(text):
    """Whether `text` is one expression: no ';' outside brackets, brackets balanced."""
    depth = 0
    for ch in text:
        if ch in '([{':
            depth += 1
        elif ch in ')]}':
            depth -= 1
            if depth < 0:
                return False
        elif ch == ';' and depth == 0:
            return False
    return depth == 0


def link_by_return(text):
    """Every block a generated writer writes through a fragment of its own is linked through
    SerializeLinked: a serializer that returns the offset it wrote hands it over in a register (and
    the link is made inline), one that only fills the fragment is linked from it as before. The
    bytes are the same either way."""
    def swap(match):
        call, field = match.group(1), match.group(2)
        if not _one_expression(call) or not _one_expression(field) or not FRAGMENT_ARG_RE.search(call):
            return match.group(0)
        call = FRAGMENT_ARG_RE.sub('f', call)
        return '{ SerializeLinked(m, %s, [&](PayloadFragment* f) { return %s; }); }' % (field, call)
    return FRAGMENT_LINK_RE.sub(swap, text)


SCALARS = {'u8': ('uint8_t', 1), 'u16': ('uint16_t', 2), 'u32': ('uint32_t', 4), 'i32': ('int32_t', 4), 'u64': ('uint64_t', 8),
           'i64': ('int64_t', 8), 'enum': ('uint32_t', 4), 'f32': ('float', 4), 'f64': ('double', 8)}

# kind: (C++ type, field kind, target validator or None (any), nullable allowed/required)
POINTERS = {
    'str': ('std::string', 'kArrayPointer', 'ValidateInt8Array', None),
    'str?': ('std::optional<std::string>', 'kArrayPointer', 'ValidateInt8Array', True),
    'url': ('std::string', 'kStructPointer', 'ValidateOutsideStructE', None),
    'url?': ('std::optional<std::string>', 'kStructPointer', 'ValidateOutsideStructE', True),
    'origin': ('std::string', 'kStructPointer', 'ValidateOutsideStructD', None),
    'origin?': ('std::optional<std::string>', 'kStructPointer', 'ValidateOutsideStructD', True),
    'token?': ('std::optional<Token>', 'kStructPointer', 'ValidateOutsideStructC', True),
    'token': ('Token', 'kStructPointer', 'ValidateOutsideStructC', None),
    'time': ('int64_t', 'kStructPointer', 'ValidateOutsideStructB', None),
    'bytes': ('std::vector<uint8_t>', 'kArrayPointer', 'ValidateUint8Array', None),
    'urls': ('std::vector<std::string>', 'kArrayPointer', None, None),
    'origins': ('std::vector<std::string>', 'kArrayPointer', None, None),
    'strs': ('std::vector<std::string>', 'kArrayPointer', None, None),
    'headers': ('std::vector<HeaderPair>', 'kStructPointer', 'ValidateHeaderPairList', None),
    'site': ('std::string', 'kStructPointer', 'ValidateOneRefStructB', None),
    'sites?': ('std::optional<std::set<std::string>>', 'kArrayPointer', None, True),
    'present': ('bool', None, None, True),
    'boxbool': ('bool', 'kStructPointer', None, None),
    'i32s': ('std::vector<int32_t>', 'kArrayPointer', None, None),
    'i32s?': ('std::optional<std::vector<int32_t>>', 'kArrayPointer', None, True),
    'strs?': ('std::optional<std::vector<std::string>>', 'kArrayPointer', None, True),
    'u16s': ('std::vector<uint16_t>', 'kArrayPointer', None, None),
    'time?': ('std::optional<int64_t>', 'kStructPointer', 'ValidateOutsideStructB', True),
    'str16?': ('std::optional<std::u16string>', 'kStructPointer', 'ValidateString16Struct', True),
}
# Boxed scalars: a 16-byte struct {header, the value at 8}.
BOXES = {'boxi32': 'int32_t', 'boxu64': 'uint64_t'}
# Inline unions of the records: kind -> C++ type.
INLINE_UNIONS = {'value': 'VariantValue', 'value?': 'std::optional<VariantValue>', 'location': 'LocationValue',
                 'location?': 'std::optional<LocationValue>', 'ubytes': 'std::vector<uint8_t>'}
ENDPOINTS = {'endpoint': ('InterfaceEndpoint', 'kInterface'), 'handle': ('IpcHandle', 'kHandle')}

RULES = ('keep', 'reset', 'empty')

MEMBER_RE = re.compile(r'^([A-Za-z_][A-Za-z0-9_]*)\s+(\S+)(?:\s+([A-Za-z_][A-Za-z0-9_]*))?'
                       r'\s+at\s+(\d+)(?:\.(\d))?(?:\s*=\s*(-?\d+(?:\.\d+)?))?$')


class Member:
    def __init__(self, name, kind, target, offset, bit):
        self.name, self.kind, self.target, self.offset, self.bit = name, kind, target, offset, bit
        self.field = None
        self.ctype = None
        self.default = None


class Record:
    def __init__(self, name, struct, size, fields, members, where):
        self.name, self.struct, self.size, self.fields = name, struct, size, fields
        self.members, self.where = members, where
        # Offsets of pointer fields the record's own layout lets be null where the validator row
        # does not (`wire_nullable`).
        self.wire_nullable = set()
        self.run_readers = []

    def validity(self):
        return next((m for m in self.members if m.kind == 'validity'), None)


def parse_members(text, where):
    members = []
    for part in [p.strip() for p in text.split(';') if p.strip()]:
        m = MEMBER_RE.match(part)
        if not m:
            where.fail('bad member "%s"' % part)
        name, kind, target, offset, bit, default = m.groups()
        member = Member(name, kind, target, int(offset), None if bit is None else int(bit))
        if default is not None and kind not in SCALARS and kind != 'bool' and kind not in BOXES:
            where.fail('member %s: only plain values take a default' % name)
        if default is not None and '.' in default and kind not in ('f32', 'f64'):
            where.fail('member %s: only f32 and f64 take a fractional default' % name)
        member.default = default
        members.append(member)
    return members


def read_records(defs, rows):
    """Records of the emitted struct rows that carry `members`."""
    structs = {r[0]: r for r in rows['struct'] + rows.get('extern_struct', [])}
    records, by_struct, names, extern = [], {}, {}, []
    for name in defs.order:
        kind, body, where, emit = defs.rows[name]
        if kind != 'struct' or 'members' not in body:
            continue
        if not body.get('_record_emit', emit):
            # A record of an --extern file: named by this file's records, written with its own.
            rname = body.get('record')
            if isinstance(rname, str) and rname not in names:
                other = Record(rname, name, structs[name][1] if name in structs else 0, [], [], where)
                names[rname] = other
                by_struct[name] = other
                extern.append(other)
            continue
        rname = body.get('record')
        if not isinstance(rname, str) or not re.fullmatch(r'[A-Z][A-Za-z0-9]*', rname):
            where.fail('members need a record name')
        if rname in names and names[rname] not in extern:
            where.fail('record %s is named twice' % rname)
        _, size, _, fields = structs[name]
        where = body.get('_record_where', where)
        rec = Record(rname, name, size, fields, parse_members(body['members'], where), where)
        rec.wire_nullable = set(body.get('wire_nullable', []))
        rec.check = body.get('check')
        if rec.check is not None and not (isinstance(rec.check, str)
                                          and re.fullmatch(r'[A-Z][A-Za-z0-9]*', rec.check)):
            where.fail('check needs a function name')
        for key in ('finish', 'prepare'):
            fn = body.get(key)
            if fn is not None and not (isinstance(fn, str) and re.fullmatch(r'[A-Z][A-Za-z0-9]*', fn)):
                where.fail('%s needs a function name' % key)
            setattr(rec, key, fn)
        rec.includes = body.get('includes', [])
        if not isinstance(rec.includes, list) or not all(isinstance(i, str) for i in rec.includes):
            where.fail('includes is a list of header paths')
        # `run_readers = ["Type"]`: hand members of these types have a run form of their own,
        # Read<Type>Run(InOrderRun&, uint64_t field, T*), so the record's run goes through them.
        rec.run_readers = body.get('run_readers', [])
        if not isinstance(rec.run_readers, list) or not all(isinstance(t, str) for t in rec.run_readers):
            where.fail('run_readers is a list of hand-written type names')
        for t in rec.run_readers:
            if not any(m.kind == 'hand' and m.target == t for m in rec.members):
                where.fail('run_readers names %s, which no hand member has' % t)
        rec.swap = body.get('swap', False)
        if not isinstance(rec.swap, bool):
            where.fail('swap is true or false')
        rec.typemap = body.get('typemap')
        if rec.typemap is not None:
            if not isinstance(rec.typemap, str) or not re.fullmatch(r'[A-Z][A-Za-z0-9]*',
                                                                     rec.typemap):
                where.fail('typemap needs a native type name')
            if rec.typemap in names or rec.typemap == rname:
                where.fail('typemap %s is named twice' % rec.typemap)
            names[rec.typemap] = None
        # `direct = true`: the native type's Serialize and Read are hand-written and go between
        # the wire and the native type with no wire record in between (the wire record stays).
        rec.direct = body.get('direct', False)
        if not isinstance(rec.direct, bool) or (rec.direct and rec.typemap is None):
            where.fail('direct is true or false, and only beside a typemap')
        names[rname] = rec
        by_struct[name] = rec
        records.append(rec)
    # A field may name a struct by another of its names.
    for alias, (target, _, _) in defs.aliases.items():
        if target in by_struct:
            by_struct.setdefault(alias, by_struct[target])
    for rec in records:
        check_record(rec, names, by_struct, rows)
    return records


def k_text(kind):
    return kind.rstrip('?') in ('url', 'origin')


def check_record(rec, names, by_struct, rows):
    where = rec.where
    by_offset = {f.offset: f for f in rec.fields}
    refs = dict(rows['ref'])

    def pointee(f):
        """The struct a struct pointer or a pointer-field validator's field leads to."""
        if f.kind == 'kStructPointer':
            return f.target
        if f.kind == 'kRefPointer':
            return refs.get(f.target)
        return None

    taken = set()
    seen = set()
    for m in rec.members:
        if m.name in seen:
            where.fail('member %s is named twice' % m.name)
        seen.add(m.name)
        place = (m.offset, m.bit)
        if place in taken:
            where.fail('two members at %d%s' % (m.offset, '' if m.bit is None else '.%d' % m.bit))
        taken.add(place)
        f = by_offset.get(m.offset)
        m.field = f
        nullable = f is not None and (f.nullable or f.offset in rec.wire_nullable)
        if m.kind == 'validity':
            if m.offset != 0 or m.bit is not None:
                where.fail('validity member %s is written "at 0"' % m.name)
            m.ctype = 'uint32_t'
            continue
        if m.kind == 'bool':
            if m.bit is None or m.offset + 1 > rec.size or m.offset < 8:
                where.fail('bool member %s needs a place O.B inside the struct' % m.name)
            if f is not None:
                where.fail('bool member %s lies on a field' % m.name)
            m.ctype = 'bool'
            if m.default not in (None, '0', '1'):
                where.fail('bool member %s takes a default of 0 or 1' % m.name)
            continue
        if m.bit is not None:
            where.fail('member %s is not a bool but has a bit' % m.name)
        if m.kind == 'penum':
            if not m.target:
                where.fail('penum member %s needs an enum' % m.name)
            if f is not None:
                where.fail('penum member %s lies on a field' % m.name)
            if m.offset < 8 or m.offset + 4 > rec.size or m.offset % 4:
                where.fail('member %s at %d lies outside the struct or misaligned'
                           % (m.name, m.offset))
            for other in rec.fields:
                width_f = 4 if other.kind in ('kEnum', 'kHandle') else 8
                if other.offset < m.offset + 4 and m.offset < other.offset + width_f:
                    where.fail('member %s overlaps the field at %d' % (m.name, other.offset))
            m.ctype = 'int32_t'
            continue
        if m.kind in SCALARS:
            m.ctype, width = SCALARS[m.kind]
            if m.offset < 8 or m.offset + width > rec.size or m.offset % width:
                where.fail('member %s at %d lies outside the struct or misaligned'
                           % (m.name, m.offset))
            if m.kind == 'enum' and (f is None or f.kind != 'kEnum'):
                where.fail('enum member %s is at no enum field' % m.name)
            if f is not None and f.kind != 'kEnum':
                where.fail('member %s is a %s, the field at %d is not' % (m.name, m.kind, m.offset))
            for other in rec.fields:
                width_f = 4 if other.kind in ('kEnum', 'kHandle') else 8
                if other is not f and other.offset < m.offset + width and \
                        m.offset < other.offset + width_f:
                    where.fail('member %s overlaps the field at %d' % (m.name, other.offset))
            continue
        if f is None:
            where.fail('member %s is at no field (offset %d)' % (m.name, m.offset))
        if m.kind in BOXES:
            if f.kind != 'kStructPointer':
                where.fail('member %s is boxed, the field at %d is not a struct pointer'
                           % (m.name, m.offset))
            m.ctype = BOXES[m.kind]
            continue
        if m.kind == 'boxbool?':
            if f.kind != 'kStructPointer' or not nullable:
                where.fail('member %s needs a nullable struct pointer' % m.name)
            m.ctype = 'std::optional<bool>'
            continue
        if m.kind in INLINE_UNIONS:
            if f.kind != 'kInlineUnion':
                where.fail('member %s is a union, the field at %d is not' % (m.name, m.offset))
            if m.kind.endswith('?') and not nullable:
                where.fail('member %s is optional, the field at %d is not nullable'
                           % (m.name, m.offset))
            m.ctype = INLINE_UNIONS[m.kind]
            continue
        if m.kind.startswith('imaplist:'):
            m.enum = m.kind.split(':', 1)[1]
            if f.kind != 'kMapPointer':
                where.fail('member %s is a map, the field at %d is not' % (m.name, m.offset))
            if names.get(m.target) is None:
                where.fail('member %s names unknown record %s' % (m.name, m.target))
            m.ctype = 'std::vector<std::pair<int32_t, std::vector<%s>>>' % m.target
            continue
        if m.kind == 'union':
            if not m.target:
                where.fail('union member %s needs a type' % m.name)
            if f.kind != 'kInlineUnion':
                where.fail('member %s is a union, the field at %d is not' % (m.name, m.offset))
            m.ctype = 'Owned<%s>' % m.target
            continue
        if m.kind == 'owned':
            target = names.get(m.target)
            if target is None:
                where.fail('member %s names unknown record %s' % (m.name, m.target))
            if by_struct.get(pointee(f)) is not target:
                where.fail('member %s: the field at %d is not a pointer to %s (%s)'
                           % (m.name, m.offset, m.target, target.struct))
            if not nullable:
                where.fail('member %s is optional, the field at %d is not nullable'
                           % (m.name, m.offset))
            m.ctype = 'Owned<%s>' % m.target
            continue
        if m.kind in ENDPOINTS:
            m.ctype, fkind = ENDPOINTS[m.kind]
            # An interface whose validator checks its handle only: the version word is free.
            on_handle = (m.kind == 'endpoint' and f.kind == 'kHandle'
                         and (m.offset + 4) not in by_offset and m.offset + 8 <= rec.size)
            if f.kind != fkind and not on_handle:
                where.fail('member %s is an %s, the field at %d is not' % (m.name, m.kind, m.offset))
            continue
        if m.kind in ('record', 'record?', 'shared', 'record~'):
            target = names.get(m.target)
            if target is None:
                where.fail('member %s names unknown record %s' % (m.name, m.target))
            if by_struct.get(pointee(f)) is not target:
                where.fail('member %s: the field at %d is not a pointer to %s (%s)'
                           % (m.name, m.offset, m.target, target.struct))
            if m.kind != 'record' and not nullable:
                where.fail('member %s is optional, the field at %d is not nullable'
                           % (m.name, m.offset))
            if m.kind == 'record~' and target.validity() is None:
                where.fail('member %s: record %s has no validity word' % (m.name, m.target))
            m.ctype = {'record': m.target, 'record?': 'std::optional<%s>' % m.target,
                       'shared': 'std::shared_ptr<%s>' % m.target,
                       'record~': m.target}[m.kind]
            continue
        if m.kind.startswith('records:'):
            rule = m.kind.split(':', 1)[1]
            if rule not in RULES:
                where.fail('member %s: null-element rule %s is not one of %s'
                           % (m.name, rule, ', '.join(RULES)))
            if names.get(m.target) is None:
                where.fail('member %s names unknown record %s' % (m.name, m.target))
            if f.kind != 'kArrayPointer':
                where.fail('member %s is an array, the field at %d is not' % (m.name, m.offset))
            m.ctype = ('std::vector<std::optional<%s>>' if rule == 'empty'
                       else 'std::vector<%s>') % m.target
            continue
        if m.kind == 'omap':
            if f.kind != 'kMapPointer':
                where.fail('member %s is a map, the field at %d is not' % (m.name, m.offset))
            if m.target != 'origin' and names.get(m.target) is None:
                where.fail('member %s names unknown record %s' % (m.name, m.target))
            m.ctype = 'std::vector<std::pair<std::string, %s>>' % (
                'std::string' if m.target == 'origin' else m.target)
            continue
        if m.kind == 'smap':
            if f.kind != 'kMapPointer':
                where.fail('member %s is a map, the field at %d is not' % (m.name, m.offset))
            if m.target != 'i64' and names.get(m.target) is None:
                where.fail('member %s names unknown record %s' % (m.name, m.target))
            m.ctype = 'std::vector<std::pair<std::string, %s>>' % (
                'int64_t' if m.target == 'i64' else m.target)
            continue
        if m.kind == 'imap':
            if f.kind != 'kMapPointer':
                where.fail('member %s is a map, the field at %d is not' % (m.name, m.offset))
            if m.target != 'str' and names.get(m.target) is None:
                where.fail('member %s names unknown record %s' % (m.name, m.target))
            m.ctype = 'std::vector<std::pair<int32_t, %s>>' % (
                'std::string' if m.target == 'str' else m.target)
            continue
        if m.kind in ('pickled', 'pickled?'):
            if not m.target:
                where.fail('pickled member %s needs a type' % m.name)
            if f.kind not in ('kStructPointer', 'kRefPointer'):
                where.fail('pickled member %s is at no struct pointer field' % m.name)
            if m.kind == 'pickled?' and not nullable:
                where.fail('member %s is optional, the field at %d is not nullable'
                           % (m.name, m.offset))
            m.ctype = m.target if m.kind == 'pickled' else 'std::optional<%s>' % m.target
            continue
        if m.kind == 'hand':
            if not m.target:
                where.fail('hand member %s needs a type' % m.name)
            if f.kind not in ('kStructPointer', 'kArrayPointer', 'kRefPointer', 'kMapPointer'):
                where.fail('hand member %s is at no pointer field' % m.name)
            m.ctype = m.target
            continue
        if m.kind not in POINTERS:
            where.fail('member %s has unknown kind %s' % (m.name, m.kind))
        ctype, fkind, ftarget, nullable_kind = POINTERS[m.kind]
        m.ctype = ctype
        if m.kind == 'present':
            if f.kind not in ('kStructPointer', 'kArrayPointer', 'kRefPointer') or not nullable:
                where.fail('present member %s needs a nullable pointer field' % m.name)
            continue
        # A text struct may also sit behind an outside pointer-field validator.
        by_ref = f.kind == 'kRefPointer' and (
            k_text(m.kind) or (m.kind == 'headers' and pointee(f) == ftarget))
        if not by_ref and (f.kind != fkind or (ftarget is not None and f.target != ftarget)):
            where.fail('member %s is a %s, the field at %d is not' % (m.name, m.kind, m.offset))
        if nullable_kind and not nullable:
            where.fail('member %s is optional, the field at %d is not nullable'
                       % (m.name, m.offset))


# --- C++ ------------------------------------------------------------------------------------------

def enum_check(m, enums):
    ranges = enums.get(m.field.target, [])
    if not ranges:
        return 'true'
    return ' || '.join('(v >= %d && v <= %d)' % (lo, hi) for lo, hi in ranges)


def write_order(rec):
    """Members in the order the struct's fields are visited; plain ones first."""
    position = {f.offset: i for i, f in enumerate(rec.fields)}
    plain = [m for m in rec.members if m.field is None or m.kind in SCALARS or m.kind == 'penum']
    pointed = [m for m in rec.members if m not in plain]
    return plain + sorted(pointed, key=lambda m: position[m.offset])


def minimal_writer(gen_rows, target, kind, out, indent, counter):
    """Code writing the smallest valid instance of a struct row; its offset is in the result."""
    var = 'p%d' % counter[0]
    counter[0] += 1
    if kind == 'array':
        out.append('%sconst uint32_t %s = m->Allocate(8); { const uint32_t h[2] = {8, 0}; '
                   'std::memcpy(m->data() + %s, h, 8); }' % (indent, var, var))
        return var
    row = gen_rows.get(target)
    size = row[1] if row else 16
    fields = row[3] if row else []
    out.append('%sconst uint32_t %s = m->Allocate(%d);' % (indent, var, size))
    out.append('%sInitStructHeader(m->data() + %s, %d);' % (indent, var, size))
    for f in fields:
        at = '%s + %d' % (var, f.offset)
        if f.kind in ('kHandle', 'kInterface'):
            out.append('%s{ const uint32_t none = kInvalidHandleIndex; '
                       'std::memcpy(m->data() + %s, &none, 4); }' % (indent, at))
        elif f.nullable:
            continue
        elif f.kind == 'kStructPointer':
            inner = minimal_writer(gen_rows, f.target, 'struct', out, indent, counter)
            out.append('%sLinkOffset(m, %s, %s);' % (indent, at, inner))
        elif f.kind == 'kRefPointer':
            inner = minimal_writer(gen_rows, gen_rows.get('@ref:' + f.target), 'struct', out,
                                   indent, counter)
            out.append('%sLinkOffset(m, %s, %s);' % (indent, at, inner))
        elif f.kind == 'kArrayPointer':
            inner = minimal_writer(gen_rows, None, 'array', out, indent, counter)
            out.append('%sLinkOffset(m, %s, %s);' % (indent, at, inner))
    return var


# --- switches -------------------------------------------------------------------------------------

# Widths of the wire fields, for finding the bytes only switches use.
FIELD_BYTES = {'kInlineUnion': 16, 'kHandle': 4, 'kEnum': 4, 'kAssociatedReceiver': 4}


def switch_bytes(rec):
    """Byte offset -> the bool members there, in member order, for every byte that only bool
    members use (no field or plain value reaches into it). These bytes are written whole and
    read once; any other bool keeps its own bit write and read."""
    used = set()
    for f in rec.fields:
        used.update(range(f.offset, f.offset + FIELD_BYTES.get(f.kind, 8)))
    for m in rec.members:
        if m.kind in SCALARS:
            used.update(range(m.offset, m.offset + SCALARS[m.kind][1]))
        elif m.kind == 'penum':
            used.update(range(m.offset, m.offset + 4))
    groups = {}
    for m in rec.members:
        if m.kind == 'bool' and m.offset not in used:
            groups.setdefault(m.offset, []).append(m)
    return groups


def packed_switch_writes(rec, members, value, place):
    """The writes of `members` (in write order) with the bools of each switch byte packed into
    one store at the place of its first bool: id(bool member) -> its line, empty where the bool's
    bit is already in its byte's store, the bool's own SetBit where its byte is shared.
    `value(m)` is a bool's value, `place(offset)` its byte's place in the message."""
    groups = switch_bytes(rec)
    out = []
    for m in members:
        if m.kind != 'bool':
            continue
        group = groups.get(m.offset)
        if group is None or len(group) == 1:
            out.append((m, '  SetBit(m, %s, %d, %s);' % (place(m.offset), m.bit, value(m))))
            continue
        if group[0] is not m:
            out.append((m, ''))
            continue
        mask = 0
        bits = []
        for b in group:
            mask |= 1 << b.bit
            bits.append('(uint32_t{%s} << %d)' % (value(b), b.bit) if b.bit else 'uint32_t{%s}' % value(b))
        combined = ' | '.join(bits)
        if mask == 0xFF:
            line = '  m->data()[%s] = static_cast<uint8_t>(%s);' % (place(m.offset), combined)
        else:
            line = ('  { uint8_t* byte = m->data() + %s; *byte = static_cast<uint8_t>((*byte & 0x%02Xu) | %s); }'
                    % (place(m.offset), 0xFF & ~mask, combined))
        out.append((m, line))
    return {id(m): line for m, line in out if m.kind == 'bool'}


def switch_read(rec, m, dst, at_of, loaded):
    """The read of bool member `m` into `dst`: a switch byte is loaded once, at its first bool
    (`loaded` holds the bytes loaded so far), and each bool then takes its bit where it stands."""
    groups = switch_bytes(rec)
    group = groups.get(m.offset)
    if group is None or len(group) == 1:
        return ['  %s = ((r.Get<uint8_t>(%s) >> %d) & 1) != 0;' % (dst, at_of(m.offset), m.bit)]
    lines = []
    name = 'switches_%d' % m.offset
    if m.offset not in loaded:
        loaded.add(m.offset)
        lines.append('  const uint32_t %s = r.Get<uint8_t>(%s);' % (name, at_of(m.offset)))
    lines.append('  %s = ((%s >> %d) & 1) != 0;' % (dst, name, m.bit))
    return lines


# Kinds a Serialize<Record>From writes: the value as the record holds it goes to the writer the
# record's own serializer calls for it.
FROM_TEXT_WRITERS = {
    'str': 'SerializeStringAsByteArray', 'url': 'SerializeTextStruct', 'origin': 'SerializeTextStruct',
    'token': 'SerializeToken', 'time': 'SerializeTimeStruct', 'i32s': 'SerializeInt32Array',
    'strs': 'SerializeStringArray', 'urls': 'SerializeTextStructArray',
    'origins': 'SerializeTextStructArray', 'bytes': 'SerializeByteArray',
}
FROM_OPTIONAL_WRITERS = {
    'str?': 'SerializeStringAsByteArray', 'url?': 'SerializeTextStruct',
    'origin?': 'SerializeTextStruct', 'token?': 'SerializeToken', 'time?': 'SerializeTimeStruct',
}


def has_from_writer(rec, by_name, seen=None):
    """Whether every member of `rec` (and of the records it holds) has a From form."""
    memo = getattr(rec, 'from_writer', None)
    if memo is not None:
        return memo
    seen = (seen or set()) | {rec.name}
    ok = rec.prepare is None and rec.validity() is None
    for m in rec.members:
        if not ok:
            break
        k = m.kind
        if k == 'bool' or k in SCALARS or k in BOXES or k in FROM_TEXT_WRITERS \
                or k in FROM_OPTIONAL_WRITERS or k in ('pickled', 'pickled?', 'hand') \
                or (k == 'imap' and m.target == 'str'):
            continue
        if k in ('record', 'record?') or k.startswith('records:') or k == 'imap':
            target = by_name.get(m.target)
            ok = (target is not None and target.name not in seen
                  and has_from_writer(target, by_name, seen))
            continue
        ok = False
    rec.from_writer = ok
    return ok


def from_writer(rec, by_name):
    """Serialize<Record>From: the record's serializer over any source with the record's member
    names, whose values WireValueOf gives in the record's own types. The same bytes as
    Serialize<Record>: the same steps in the same order."""
    if not has_from_writer(rec, by_name):
        return []
    h = ['// Writes `source`, a native record with the members of %s, straight into the message' % rec.name,
         '// as Serialize%s writes the record (the same bytes); each member through' % rec.name,
         '// WireValueOf<its type here>.',
         'template <typename Source>',
         'uint32_t Serialize%sFrom(const Source& source, PayloadFragment* fragment) {' % rec.name,
         '  Message* m = fragment->message;',
         '  const uint32_t s = m->Allocate(%d);' % rec.size,
         '  InitStructHeader<%d>(m->data() + s);' % rec.size,
         '  fragment->offset = s;']

    def value(m, ctype=None):
        return 'WireValueOf<%s>(source.%s)' % (ctype or m.ctype, m.name)

    def nested(target, e):
        return '[](const auto& e, PayloadFragment* ef) { Serialize%sFrom(WireValueOf<%s>(%s), ef); }' % (
            target, target, e)

    order = write_order(rec)
    switches = packed_switch_writes(rec, order, value, lambda offset: 's + %d' % offset)
    for m in order:
        at = 's + %d' % m.offset
        k = m.kind
        link = 'LinkPointer(m, %s, f);' % at
        if k == 'bool':
            if switches[id(m)]:
                h.append(switches[id(m)])
        elif k in SCALARS:
            h.append('  { const %s v = %s; std::memcpy(m->data() + %s, &v, sizeof(v)); }' % (m.ctype, value(m), at))
        elif k in BOXES:
            h.append('  { const %s v = %s; const uint32_t b = m->Allocate(16); InitStructHeader<16>(m->data() + b);'
                     ' std::memcpy(m->data() + b + 8, &v, sizeof(v)); LinkOffset(m, %s, b); }'
                     % (m.ctype, value(m), at))
        elif k in FROM_TEXT_WRITERS:
            h.append('  { PayloadFragment f{m}; %s(%s, &f); %s }' % (FROM_TEXT_WRITERS[k], value(m), link))
        elif k in FROM_OPTIONAL_WRITERS:
            h.append('  { const auto& v = %s; if (v) { PayloadFragment f{m}; %s(*v, &f); %s } }'
                     % (value(m), FROM_OPTIONAL_WRITERS[k], link))
        elif k == 'pickled':
            h.append('  { PayloadFragment f{m}; SerializePickledRecord(%s, &f); %s }' % (value(m), link))
        elif k == 'hand':
            h.append('  { PayloadFragment f{m}; Serialize%s(%s, &f); %s }' % (m.target, value(m), link))
        elif k == 'pickled?':
            h.append('  { const auto& v = %s; if (v) { PayloadFragment f{m}; SerializePickledRecord(*v, &f); %s } }'
                     % (value(m), link))
        elif k == 'imap' and m.target == 'str':
            h.append('  { PayloadFragment f{m}; SerializeInt32KeyedPairs(%s, &f, SerializeStringAsByteArray); %s }'
                     % (value(m), link))
        elif k == 'imap':
            h.append('  { PayloadFragment f{m}; SerializeInt32KeyedPairs(%s, &f, %s); %s }'
                     % (value(m), nested(m.target, 'e'), link))
        elif k == 'record':
            h.append('  { PayloadFragment f{m}; Serialize%sFrom(%s, &f); %s }' % (m.target, value(m, m.target), link))
        elif k == 'record?':
            h.append('  { const auto& v = %s; if (v) { PayloadFragment f{m}; Serialize%sFrom(WireValueOf<%s>(*v), &f); %s } }'
                     % (value(m), m.target, m.target, link))
        elif k.startswith('records:'):
            rule = k.split(':', 1)[1]
            if rule == 'empty':
                present, element = '[](const auto& e) { return e.has_value(); }', '*e'
            else:
                present, element = '[](const auto&) { return true; }', 'e'
            h.append('  { PayloadFragment f{m}; SerializeRecordPointerElements(%s, &f, %s, %s); %s }'
                     % (value(m), present, nested(m.target, element), link))
        else:
            rec.where.fail('member %s: no From form for kind %s' % (m.name, k))
    h += ['  return s;', '}', '']
    return h


# Kinds a Read<Record>Into reads, with the reader the record's own reader calls.
INTO_READERS = {
    'str': 'ReadRequiredString(r, %s, v)', 'str?': 'r.OptionalString(%s, v)',
    'url': 'ReadTextStruct(r, %s, v)', 'url?': 'ReadOptionalTextStruct(r, %s, v)',
    'origin': 'ReadTextStruct(r, %s, v)', 'origin?': 'ReadOptionalTextStruct(r, %s, v)',
    'token?': 'ReadOptionalToken(r, %s, v)', 'token': 'ReadRequiredToken(r, %s, v)',
    'time': 'ReadTimeStruct(r, %s, v)', 'bytes': 'DeserializeByteArray(r, %s, v)',
    'urls': 'ReadTextStructArray(r, %s, v)', 'origins': 'ReadTextStructArray(r, %s, v)',
    'strs': 'DeserializeStringArrayOrClear(r, %s, v)', 'i32s': 'ReadOptionalInt32Array(r, %s, v)',
    'pickled': 'ReadPickledRecordField(r, %s, v)', 'pickled?': 'ReadOptionalPickledRecordField(r, %s, v)',
}


# Field kinds that hold a pointer, and the params records of the array rows (name -> (count,
# elements nullable, key params, element params, enum)), set by the generator before records are
# written.
POINTER_FIELD_KINDS = ('kStructPointer', 'kArrayPointer', 'kMapPointer', 'kRefPointer', 'kUnionPointer')
ARRAY_PARAMS = {}


def array_elements_nullable(field):
    """Whether the array field's validator lets its elements be null (unknown params: yes)."""
    if field.params is None:
        return False
    if field.params == 'StringArrayParams':
        return False
    params = ARRAY_PARAMS.get(field.params)
    return params is None or bool(params[1])


def pointer_required(rec, field):
    """Whether the member's field is a pointer that may not be null on the wire (a claiming reader
    refuses a null there, as its validator does)."""
    return (field is not None and field.kind in POINTER_FIELD_KINDS and not field.nullable
            and field.offset not in rec.wire_nullable)


def has_into_reader(rec, by_name, seen=None):
    """Whether every member of `rec` (and of the records it holds) has an Into form."""
    memo = getattr(rec, 'into_reader', None)
    if memo is not None:
        return memo
    seen = (seen or set()) | {rec.name}
    ok = rec.validity() is None and not rec.check and not rec.finish and not rec.swap
    for m in rec.members:
        if not ok:
            break
        k = m.kind
        if k == 'bool' or k in SCALARS or k in BOXES or k in INTO_READERS or k in ('time?', 'hand') \
                or (k == 'imap' and m.target == 'str'):
            continue
        if k in ('record', 'record?') or k.startswith('records:'):
            target = by_name.get(m.target)
            ok = (target is not None and target.name not in seen
                  and has_into_reader(target, by_name, seen))
            continue
        ok = False
    rec.into_reader = ok
    return ok


def into_reader(rec, enums, by_name):
    """Read<Record>Into: the record's reader into any destination with the record's member
    names, each member through ReadWireValueInto<its type here>. The same checks in the same
    order as Read<Record>."""
    if not has_into_reader(rec, by_name):
        return []
    h = ['// Reads the %d-byte struct at `at` as Read%s does (the same checks, in the same order)' % (rec.size, rec.name),
         '// straight into `out`, a native record with the members of %s; each member through' % rec.name,
         '// ReadWireValueInto<its type here>, then the native record\'s NativeReadRule for its offset.',
         'template <typename Dest>',
         'bool Read%sInto%s(const PayloadReader& r, uint64_t at, Dest* out) {'
         % (rec.name, 'ByObject' if run_pointed(rec) else ''),
         '  if (!r.Struct(at, %d)) return false;' % rec.size,
         '  uint64_t t = 0;',
         '  (void)t;']

    # The readers of a required text and of an optional origin take any destination an overload
    # of theirs takes (a native record may read them into storage of its own); the other readers
    # take the wire type.
    def into(m, ctype, body, untyped=False):
        return ('  if (!ReadWireValueInto<%s>(&out->%s, [&](%s* v) { return %s; })) return false;'
                % (ctype, m.name, 'auto' if untyped else ctype, body))

    def nested(target):
        return '[](const PayloadReader& rr, uint64_t a, auto* e) { return Read%sInto(rr, a, e); }' % target

    loaded = set()
    for m in rec.members:
        at = 'at + %d' % m.offset
        dst = 'out->' + m.name
        k = m.kind
        f = m.field
        # A reader making its validator's checks (a claiming reader) refuses what the validator
        # refuses and the record's reader would take: a null pointer where the field is required,
        # and a null element of an array whose elements are required.
        if pointer_required(rec, f):
            h.append('  if (r.claims() && r.Get<uint64_t>(%s) == 0) return false;' % at)
        if k.startswith('records:') and f is not None and not array_elements_nullable(f):
            h.append('  if (r.claims() && !NoNullPointerElements(r, %s)) return false;' % at)
        if k == 'bool':
            h += switch_read(rec, m, dst, lambda offset: 'at + %d' % offset, loaded)
        elif k in SCALARS:
            check = ''
            if m.field is not None and m.field.kind == 'kEnum':
                check = (' const int32_t v = static_cast<int32_t>(w); if (!(%s)) return false;'
                         % enum_check(m, enums))
            h.append('  { const %s w = r.Get<%s>(%s); %s = w;%s }' % (m.ctype, m.ctype, at, dst, check))
        elif k in BOXES:
            h.append('  if (!r.Target(%s, &t)) return false;' % at)
            h.append('  if (t != 0) { if (!r.Struct(t, 16)) return false; %s = r.Get<%s>(t + 8); }'
                     % (dst, m.ctype))
        elif k == 'time?':
            h.append('  if (!r.Target(%s, &t)) return false;' % at)
            h.append(into(m, m.ctype, 'v->reset(), t == 0 || ReadTimeStruct(r, %s, &v->emplace())' % at))
        elif k in INTO_READERS:
            h.append(into(m, m.ctype, INTO_READERS[k] % at, untyped=(k in ('str', 'origin?'))))
        elif k == 'hand':
            # Any destination its hand-written readers take (a native form may have its own).
            h.append('  if (!ReadWireValueInto<%s>(&%s, [&](auto* v) { return Read%s(r, %s, v); })) return false;'
                     % (m.ctype, dst, m.target, at))
        elif k == 'imap':
            h.append(into(m, m.ctype, 'ReadInt32KeyedMap(r, %s, v, ReadMapString)' % at))
        elif k == 'record':
            h.append('  if (!r.Target(%s, &t)) return false;' % at)
            h.append('  if (t == 0 || !ReadWireValueInto<%s>(&%s, [&](auto* v) { return Read%sInto(r, t, v); })) '
                     'return false;' % (m.target, dst, m.target))
        elif k == 'record?':
            h.append('  if (!r.Target(%s, &t)) return false;' % at)
            h.append('  %s.reset();' % dst)
            h.append('  if (t != 0 && !Read%sInto(r, t, &%s.emplace())) return false;' % (m.target, dst))
        elif k.startswith('records:'):
            rule = {'keep': 'kKeep', 'reset': 'kReset', 'empty': 'kEmpty'}[k.split(':')[1]]
            h.append('  if (!ReadRecordPointerArray<NullElement::%s>(r, %s, &%s, %s)) return false;'
                     % (rule, at, dst, nested(m.target)))
        else:
            rec.where.fail('member %s: no Into form for kind %s' % (m.name, k))
        if k != 'bool':
            h.append('  if (!ApplyReadRule<%d>(out)) return false;' % m.offset)
    h += ['  return true;', '}', '']
    pointed = run_pointed(rec)
    if pointed:
        h += ['// Read%sInto\'s run of in-order objects; false leaves the record to the reader above.' % rec.name,
              'template <typename Dest>'] + run_reader(rec, enums, True)
        # A native record goes through the run only where each member it points to is of a type
        # the run forms read (a member held otherwise is always read object by object).
        takes = []
        for m in pointed:
            if m.kind == 'hand':
                takes.append('requires(InOrderRun& run) { Read%sRun(run, uint64_t{0}, &out->%s); }'
                             % (m.target, m.name))
            else:
                takes.append('%s<std::remove_cvref_t<decltype(out->%s)>>'
                             % ('kRunReadsOptionalText' if m.kind.endswith('?') else 'kRunReadsText', m.name))
        h += ['template <typename Dest>',
              'bool Read%sInto(const PayloadReader& r, uint64_t at, Dest* out) {' % rec.name,
              '  if constexpr (%s) {' % ('\n                && '.join(takes)),
              '    if (Read%sIntoRun(r, at, out)) return true;' % rec.name,
              '  }',
              '  return Read%sIntoByObject(r, at, out);' % rec.name,
              '}', '']
    return h


# Kinds a record's run reads itself: their run forms (ipc/bindings/runtime/in_order_run.h).
RUN_READERS = {'str': 'RunString', 'str?': 'RunOptionalString', 'url': 'RunText', 'origin': 'RunText',
               'url?': 'RunOptionalText', 'origin?': 'RunOptionalText'}


def run_pointed(rec):
    """The pointer members of `rec` when its reads may go as one run of in-order objects, else
    None: every member is a plain value, a switch or of a kind with a run form, and the members
    that point are read in the order the writer lays out what they point to."""
    if rec.swap or rec.check or rec.finish:
        return None
    pointed = []
    for m in rec.members:
        k = m.kind
        if k in ('validity', 'bool') or k in SCALARS:
            continue
        if k in RUN_READERS or (k == 'hand' and m.target in rec.run_readers):
            pointed.append(m)
            continue
        return None
    if not pointed or [m for m in write_order(rec) if any(m is p for p in pointed)] != pointed:
        return None
    return pointed


def run_reader(rec, enums, into):
    """Read<Record>[Into]Run: the record read as one run of objects laid out as its writer lays them
    out, each checked by its place alone (InOrderRun); false, with nothing decided, at the first
    object laid out any other way or anything the run does not take, and the record is left to
    Read<Record>[Into]ByObject, whose checks accept and refuse exactly what they always did. What
    the run accepts, the general reader accepts and reads the same."""
    name = 'Read%s%sRun' % (rec.name, 'Into' if into else '')
    dest = 'Dest' if into else rec.name
    lines = ['bool %s(const PayloadReader& r, uint64_t at, %s* out) {' % (name, dest),
             '  InOrderRun run;',
             '  if (at %% 8 != 0 || !run.Begin(r, at, %d)) return false;' % rec.size]
    loaded = set()
    for m in rec.members:
        at = 'at + %d' % m.offset
        dst = 'out->' + m.name
        k = m.kind
        f = m.field
        if into and pointer_required(rec, f):
            lines.append('  if (r.claims() && r.Get<uint64_t>(%s) == 0) return false;' % at)
        if k == 'validity':
            lines.append('  %s = 1;' % dst)
        elif k == 'bool':
            lines += switch_read(rec, m, dst, lambda offset: 'at + %d' % offset, loaded)
        elif k in SCALARS:
            check = ''
            if f is not None and f.kind == 'kEnum':
                check = (' const int32_t v = static_cast<int32_t>(w); if (!(%s)) return false;'
                         % enum_check(m, enums))
            lines.append('  { const %s w = r.Get<%s>(%s); %s = w;%s }' % (m.ctype, m.ctype, at, dst, check))
        else:
            reader = ('Read%sRun' % m.target) if k == 'hand' else RUN_READERS[k]
            if into:
                lines.append('  if (!RunWireValueInto<%s>(&%s, [&](auto* v) { return %s(run, %s, v); })) '
                             'return false;' % (m.ctype, dst, reader, at))
            else:
                lines.append('  if (!%s(run, %s, &%s)) return false;' % (reader, at, dst))
        if into and k != 'bool':
            lines.append('  if (!ApplyReadRule<%d>(out)) return false;' % m.offset)
    lines += ['  run.Commit(r);', '  return true;', '}', '']
    return lines


def generate_record(rec, enums, gen_rows, by_name):
    h, c = [], []
    h.append('struct %s {' % rec.name)
    for m in rec.members:
        init = ''
        if m.ctype in ('bool',):
            init = ' = true' if m.default == '1' else ' = false'
        elif m.ctype in ('uint8_t', 'uint16_t', 'uint32_t', 'int32_t', 'uint64_t', 'int64_t', 'IpcHandle'):
            init = ' = %s' % (m.default or '0')
        elif m.ctype in ('float', 'double'):
            # Floats start at 0 (or their default) like every other plain value.
            value = m.default or '0'
            if '.' not in value:
                value += '.0'
            init = ' = %s%s' % (value, 'f' if m.ctype == 'float' else '')
        h.append('  %s %s%s;' % (m.ctype, m.name, init))
    # Shared members compare by what they hold.
    compare = ['(%s ? (o.%s && *%s == *o.%s) : !o.%s)' % ((m.name,) * 5) if m.kind == 'shared'
               else '%s == o.%s' % (m.name, m.name) for m in rec.members]
    h.append('  bool operator==(const %s& o) const {' % rec.name)
    h.append('    return %s;' % ('\n        && '.join(compare) or 'true'))
    h.append('  }')
    h.append('};')
    h.append('// Endpoints and handles move out of `record` into the message.')
    h.append('uint32_t Serialize%s(%s& record, PayloadFragment* fragment);' % (rec.name, rec.name))
    h.append('// The %d-byte struct at `at`; false on any bound, range or handle fault.' % rec.size)
    h.append('bool Read%s(const PayloadReader& r, uint64_t at, %s* out);' % (rec.name, rec.name))
    runs = run_pointed(rec) is not None
    if runs:
        h.append('// Read%s is this run of in-order objects (false: nothing decided) and, when it gives up,' % rec.name)
        h.append('// the reader that checks each object on its own.')
        h.append('bool Read%sRun(const PayloadReader& r, uint64_t at, %s* out);' % (rec.name, rec.name))
        h.append('bool Read%sByObject(const PayloadReader& r, uint64_t at, %s* out);' % (rec.name, rec.name))
    if rec.swap:
        h.append('// Swaps every member but the validity word.')
        h.append('void Swap%s(%s& a, %s& b);' % (rec.name, rec.name, rec.name))
    if rec.check:
        h.append('// Hand-written: the reading rules of %s beyond its fields.' % rec.name)
        h.append('bool %s(const %s& record);' % (rec.check, rec.name))
    if rec.finish:
        h.append('// Hand-written: the last step of reading %s; may change it, false refuses it.' % rec.name)
        h.append('bool %s(%s* record);' % (rec.finish, rec.name))
    if rec.prepare:
        h.append('// Hand-written: what writing %s does to it first.' % rec.name)
        h.append('void %s(%s* record);' % (rec.prepare, rec.name))
    h.append('')
    h += from_writer(rec, by_name)
    h += into_reader(rec, enums, by_name)

    c.append('uint32_t Serialize%s(%s& record, PayloadFragment* fragment) {' % (rec.name, rec.name))
    c.append('  Message* m = fragment->message;')
    c.append('  const uint32_t s = m->Allocate(%d);' % rec.size)
    c.append('  InitStructHeader<%d>(m->data() + s);' % rec.size)
    c.append('  fragment->offset = s;')
    if rec.prepare:
        c.append('  %s(&record);' % rec.prepare)
    counter = [0]
    order = write_order(rec)
    switches = packed_switch_writes(rec, order, lambda b: 'record.' + b.name,
                                    lambda offset: 's + %d' % offset)
    for m in order:
        at = 's + %d' % m.offset
        v = 'record.' + m.name
        k = m.kind
        if k == 'validity':
            continue
        if k == 'bool':
            if switches[id(m)]:
                c.append(switches[id(m)])
        elif k in SCALARS:
            c.append('  std::memcpy(m->data() + %s, &%s, sizeof(%s));' % (at, v, v))
        elif k == 'penum':
            c.append('  WriteNativeEnumField(%s, m, %s);' % (v, at))
        elif k == 'union':
            c.append('  if (%s) Serialize%s(*%s, m, %s);' % (v, m.target, v, at))
        elif k == 'owned':
            c.append('  if (%s) { PayloadFragment f{m}; Serialize%s(*%s, &f); LinkPointer(m, %s, f); }'
                     % (v, m.target, v, at))
        elif k == 'endpoint':
            c.append('  WriteEndpoint(m, %s, &%s);' % (at, v))
        elif k == 'handle':
            c.append('  WriteHandle(m, %s, &%s);' % (at, v))
        elif k == 'present':
            c.append('  if (%s) {' % v)
            inner = minimal_writer(gen_rows, m.field.target,
                                   'array' if m.field.kind == 'kArrayPointer' else 'struct',
                                   c, '    ', counter) if m.field.kind != 'kRefPointer' else \
                minimal_writer(gen_rows, gen_rows.get('@ref:' + m.field.target), 'struct', c,
                               '    ', counter)
            c.append('    LinkOffset(m, %s, %s);' % (at, inner))
            c.append('  }')
        elif k == 'record~':
            c.append('  if (%s.%s != 0) { PayloadFragment f{m}; Serialize%s(%s, &f); '
                     'LinkPointer(m, %s, f); }' % (v, by_name[m.target].validity().name,
                                                   m.target, v, at))
        elif k.startswith('records:'):
            element = by_name[m.target]
            writer = 'Serialize%s' % m.target
            if element.validity() is not None:
                writer = ('[](const %s& e) { return e.%s != 0; }, Serialize%s'
                          % (m.target, element.validity().name, m.target))
            c.append('  { PayloadFragment f{m}; SerializeRecordPointerArray(%s, &f, %s); '
                     'LinkPointer(m, %s, f); }' % (v, writer, at))
        elif k == 'omap':
            writer = ('SerializeTextStruct' if m.target == 'origin'
                      else 'Serialize%s' % m.target)
            c.append('  { PayloadFragment f{m}; SerializeOriginKeyedMap(%s, &f, %s); '
                     'LinkPointer(m, %s, f); }' % (v, writer, at))
        elif k == 'smap':
            if m.target == 'i64':
                c.append('  { PayloadFragment f{m}; SerializeSiteInt64Map(%s, &f); '
                         'LinkPointer(m, %s, f); }' % (v, at))
            else:
                c.append('  { PayloadFragment f{m}; SerializeSiteKeyedMap(%s, &f, Serialize%s); '
                         'LinkPointer(m, %s, f); }' % (v, m.target, at))
        elif k == 'imap':
            writer = ('SerializeStringAsByteArray' if m.target == 'str'
                      else 'Serialize%s' % m.target)
            c.append('  { PayloadFragment f{m}; SerializeInt32KeyedMap(%s, &f, %s); '
                     'LinkPointer(m, %s, f); }' % (v, writer, at))
        elif k in ('pickled', 'pickled?'):
            deref = '*' if k == 'pickled?' else ''
            guard = 'if (%s) ' % v if k == 'pickled?' else ''
            c.append('  %s{ PayloadFragment f{m}; SerializePickledRecord(%s%s, &f); '
                     'LinkPointer(m, %s, f); }' % (guard, deref, v, at))
        elif k == 'boxbool':
            c.append('  { const uint32_t b = m->Allocate(16); InitStructHeader<16>(m->data() + b);'
                     ' SetBit(m, b + 8, 0, %s); LinkOffset(m, %s, b); }' % (v, at))
        elif k == 'boxbool?':
            c.append('  if (%s) { const uint32_t b = m->Allocate(16); InitStructHeader<16>(m->data() + b);'
                     ' SetBit(m, b + 8, 0, *%s); LinkOffset(m, %s, b); }' % (v, v, at))
        elif k in BOXES:
            c.append('  { const uint32_t b = m->Allocate(16); InitStructHeader<16>(m->data() + b);'
                     ' std::memcpy(m->data() + b + 8, &%s, sizeof(%s)); LinkOffset(m, %s, b); }'
                     % (v, v, at))
        elif k == 'value?':
            c.append('  if (%s) { PayloadFragment f{m, %s}; SerializeValueUnion(*%s, &f, true); }'
                     % (v, at, v))
        elif k == 'value':
            c.append('  { PayloadFragment f{m, %s}; SerializeValueUnion(%s, &f, true); }' % (at, v))
        elif k == 'location':
            c.append('  SerializeLocationValue(%s, m, %s);' % (v, at))
        elif k == 'location?':
            c.append('  if (%s) SerializeLocationValue(*%s, m, %s);' % (v, v, at))
        elif k == 'ubytes':
            c.append('  SerializeBytesUnion(%s, m, %s);' % (v, at))
        elif k.startswith('imaplist:'):
            c.append('  { PayloadFragment f{m}; SerializeInt32KeyedMap(%s, &f, [](std::vector<%s>& l, '
                     'PayloadFragment* e) { SerializeRecordPointerArray(l, e, Serialize%s); }); '
                     'LinkPointer(m, %s, f); }' % (v, m.target, m.target, at))
        else:
            writer = {
                'str': 'SerializeStringAsByteArray(%s, &f)',
                'str?': 'SerializeStringAsByteArray(*%s, &f)',
                'url': 'SerializeTextStruct(%s, &f)', 'url?': 'SerializeTextStruct(*%s, &f)',
                'origin': 'SerializeTextStruct(%s, &f)', 'origin?': 'SerializeTextStruct(*%s, &f)',
                'token?': 'SerializeToken(*%s, &f)', 'token': 'SerializeToken(%s, &f)',
                'time': 'SerializeTimeStruct(%s, &f)', 'bytes': 'SerializeByteArray(%s, &f)',
                'urls': 'SerializeTextStructArray(%s, &f)',
                'origins': 'SerializeTextStructArray(%s, &f)',
                'strs': 'SerializeStringArray(%s, &f)',
                'headers': 'SerializeHeaderPairList(%s, &f)',
                'site': 'SerializeSiteStruct(%s, &f)', 'sites?': 'SerializeSiteSet(*%s, &f)',
                'record': 'Serialize%s(%%s, &f)' % m.target,
                'record?': 'Serialize%s(*%%s, &f)' % m.target,
                'shared': 'Serialize%s(*%%s, &f)' % m.target,
                'hand': 'Serialize%s(%%s, &f)' % m.target,
                'i32s': 'SerializeInt32Array(%s, &f)', 'i32s?': 'SerializeInt32Array(*%s, &f)',
                'strs?': 'SerializeStringArray(*%s, &f)',
                'u16s': 'SerializeScalarArray(%s, &f)', 'time?': 'SerializeTimeStruct(*%s, &f)',
                'str16?': 'SerializeString16(*%s, &f)',
            }[k] % v
            guard = k.endswith('?') or k == 'shared'
            line = '{ PayloadFragment f{m}; %s; LinkPointer(m, %s, f); }' % (writer, at)
            c.append('  if (%s) %s' % (v, line) if guard else '  ' + line)
    c.append('  return s;')
    c.append('}')
    c.append('')

    if rec.swap:
        c.append('void Swap%s(%s& a, %s& b) {' % (rec.name, rec.name, rec.name))
        c.append('  using std::swap;')
        for m in rec.members:
            if m.kind != 'validity':
                c.append('  swap(a.%s, b.%s);' % (m.name, m.name))
        c.append('}')
        c.append('')
        validity = rec.validity()
        c.append('static bool Read%sInto(const PayloadReader& r, uint64_t at, %s* out);'
                 % (rec.name, rec.name))
        c.append('')
        c.append('bool Read%s(const PayloadReader& r, uint64_t at, %s* out) {' % (rec.name, rec.name))
        c.append('  %s temporary;' % rec.name)
        if validity is not None:
            c.append('  temporary.%s = 1;' % validity.name)
        c.append('  const bool read = Read%sInto(r, at, &temporary);' % rec.name)
        c.append('  *out = %s{};' % rec.name)
        c.append('  Swap%s(*out, temporary);' % rec.name)
        if validity is not None:
            c.append('  out->%s = temporary.%s;' % (validity.name, validity.name))
        c.append('  return read;')
        c.append('}')
        c.append('')
        c.append('static bool Read%sInto(const PayloadReader& r, uint64_t at, %s* out) {'
                 % (rec.name, rec.name))
    elif runs:
        c += run_reader(rec, enums, False)
        c += ['bool Read%s(const PayloadReader& r, uint64_t at, %s* out) {' % (rec.name, rec.name),
              '  return Read%sRun(r, at, out) || Read%sByObject(r, at, out);' % (rec.name, rec.name),
              '}', '']
        c.append('bool Read%sByObject(const PayloadReader& r, uint64_t at, %s* out) {' % (rec.name, rec.name))
    else:
        c.append('bool Read%s(const PayloadReader& r, uint64_t at, %s* out) {' % (rec.name, rec.name))
    c.append('  if (!r.Struct(at, %d)) return false;' % rec.size)
    c.append('  uint64_t t = 0;')
    c.append('  (void)t;')
    loaded = set()
    for m in rec.members:
        at = 'at + %d' % m.offset
        dst = 'out->' + m.name
        k = m.kind
        if k == 'validity':
            c.append('  %s = 1;' % dst)
        elif k == 'bool':
            c += switch_read(rec, m, dst, lambda offset: 'at + %d' % offset, loaded)
        elif k in SCALARS:
            c.append('  %s = r.Get<%s>(%s);' % (dst, m.ctype, at))
            if m.field is not None and m.field.kind == 'kEnum':
                c.append('  { const int32_t v = static_cast<int32_t>(%s); if (!(%s)) return false; }'
                         % (dst, enum_check(m, enums)))
        elif k == 'penum':
            ranges = enums.get(m.target)
            if ranges is None:
                rec.where.fail('penum member %s names unknown enum %s' % (m.name, m.target))
            check = ' || '.join('(v >= %d && v <= %d)' % (lo, hi) for lo, hi in ranges) or 'true'
            c.append('  { int32_t v = 0; if (!ReadNativeEnumField(r, %s, &v) || !(%s)) return false; '
                     '%s = v; }' % (at, check, dst))
        elif k == 'union':
            c.append('  if (!Read%s(r, %s, %s.slot())) return false;' % (m.target, at, dst))
        elif k == 'owned':
            c.append('  if (!r.Target(%s, &t)) return false;' % at)
            c.append('  %s.reset();' % dst)
            c.append('  if (t != 0 && !Read%s(r, t, &%s.emplace())) return false;' % (m.target, dst))
        elif k == 'endpoint':
            c.append('  if (!ReadEndpoint(r, %s, &%s)) return false;' % (at, dst))
        elif k == 'handle':
            c.append('  if (!r.Handle(%s, &%s)) return false;' % (at, dst))
        elif k == 'present':
            c.append('  if (!r.Target(%s, &t)) return false;' % at)
            c.append('  %s = t != 0;' % dst)
        elif k == 'boxbool':
            c.append('  if (!r.Target(%s, &t) || t == 0 || !r.Struct(t, 16)) return false;' % at)
            c.append('  %s = (r.Get<uint8_t>(t + 8) & 1) != 0;' % dst)
        elif k == 'boxbool?':
            c.append('  if (!r.Target(%s, &t)) return false;' % at)
            c.append('  %s.reset();' % dst)
            c.append('  if (t != 0) { if (!r.Struct(t, 16)) return false; '
                     '%s = (r.Get<uint8_t>(t + 8) & 1) != 0; }' % dst)
        elif k in BOXES:
            c.append('  if (!r.Target(%s, &t)) return false;' % at)
            c.append('  if (t != 0) { if (!r.Struct(t, 16)) return false; %s = r.Get<%s>(t + 8); }'
                     % (dst, m.ctype))
        elif k == 'time?':
            c.append('  if (!r.Target(%s, &t)) return false;' % at)
            c.append('  %s.reset();' % dst)
            c.append('  if (t != 0 && !ReadTimeStruct(r, %s, &%s.emplace())) return false;' % (at, dst))
        elif k == 'str16?':
            c.append('  if (!r.Target(%s, &t)) return false;' % at)
            c.append('  %s.reset();' % dst)
            c.append('  if (t != 0 && !r.String16(%s, &%s.emplace())) return false;' % (at, dst))
        elif k == 'value?':
            c.append('  { uint32_t size = 0, tag = 0; if (!UnionHeader(r, %s, &size, &tag)) return false;'
                     ' if (size == 0) %s.reset(); else if (!r.Value(%s, &%s.emplace())) return false; }'
                     % (at, dst, at, dst))
        elif k == 'value':
            c.append('  { uint32_t size = 0, tag = 0; if (!UnionHeader(r, %s, &size, &tag)) return false;'
                     ' if (size != 0 && !r.Value(%s, &%s)) return false; }' % (at, at, dst))
        elif k in ('location', 'location?'):
            c.append('  if (!ReadLocationValue(r, %s, &%s)) return false;' % (at, dst))
        elif k == 'ubytes':
            c.append('  if (!ReadBytesUnion(r, %s, &%s)) return false;' % (at, dst))
        elif k.startswith('imaplist:'):
            ranges = enums.get(m.enum)
            if ranges is None:
                rec.where.fail('member %s names unknown enum %s' % (m.name, m.enum))
            check = ' || '.join('(v >= %d && v <= %d)' % (lo, hi) for lo, hi in ranges) or 'true'
            c.append('  if (!ReadInt32KeyedMap(r, %s, &%s, [](const PayloadReader& r, uint64_t a, '
                     'std::vector<%s>* l) { return ReadRecordPointerArrayAt<NullElement::kKeep>(r, a, l, '
                     'Read%s); })) return false;' % (at, dst, m.target, m.target))
            c.append('  for (const auto& e : %s) { const int32_t v = e.first; if (!(%s)) return false; }'
                     % (dst, check))
        elif k == 'record~':
            c.append('  if (!r.Target(%s, &t)) return false;' % at)
            c.append('  %s = %s{};' % (dst, m.target))
            c.append('  if (t != 0 && !Read%s(r, t, &%s)) return false;' % (m.target, dst))
        elif k.startswith('records:'):
            rule = {'keep': 'kKeep', 'reset': 'kReset', 'empty': 'kEmpty'}[k.split(':')[1]]
            c.append('  if (!ReadRecordPointerArray<NullElement::%s>(r, %s, &%s, Read%s)) '
                     'return false;' % (rule, at, dst, m.target))
        elif k == 'omap':
            reader = ('ReadMapOrigin' if m.target == 'origin'
                      else 'ReadMapRecord<%s, Read%s>' % (m.target, m.target))
            c.append('  if (!ReadOriginKeyedMap(r, %s, &%s, %s)) return false;' % (at, dst, reader))
        elif k == 'smap':
            if m.target == 'i64':
                c.append('  if (!ReadSiteInt64Map(r, %s, &%s)) return false;' % (at, dst))
            else:
                c.append('  if (!ReadSiteValueMap<%s>(r, %s, &%s, Read%s)) return false;'
                         % (m.target, at, dst, m.target))
        elif k == 'imap':
            reader = ('ReadMapString' if m.target == 'str'
                      else 'ReadMapRecord<%s, Read%s>' % (m.target, m.target))
            c.append('  if (!ReadInt32KeyedMap(r, %s, &%s, %s)) return false;' % (at, dst, reader))
        elif k in ('pickled', 'pickled?'):
            fn = 'ReadPickledRecordField' if k == 'pickled' else 'ReadOptionalPickledRecordField'
            c.append('  if (!%s(r, %s, &%s)) return false;' % (fn, at, dst))
        elif k in ('record', 'record?', 'shared'):
            c.append('  if (!r.Target(%s, &t)) return false;' % at)
            if k == 'record':
                c.append('  if (t == 0 || !Read%s(r, t, &%s)) return false;' % (m.target, dst))
            elif k == 'record?':
                c.append('  %s.reset();' % dst)
                c.append('  if (t != 0 && !Read%s(r, t, &%s.emplace())) return false;'
                         % (m.target, dst))
            else:
                c.append('  %s.reset();' % dst)
                c.append('  if (t != 0) { %s = std::make_shared<%s>(); '
                         'if (!Read%s(r, t, %s.get())) return false; }'
                         % (dst, m.target, m.target, dst))
        else:
            reader = {
                'str': 'ReadRequiredString(r, %s, &%s)', 'str?': 'r.OptionalString(%s, &%s)',
                'url': 'ReadTextStruct(r, %s, &%s)', 'url?': 'ReadOptionalTextStruct(r, %s, &%s)',
                'origin': 'ReadTextStruct(r, %s, &%s)',
                'origin?': 'ReadOptionalTextStruct(r, %s, &%s)',
                'token?': 'ReadOptionalToken(r, %s, &%s)', 'token': 'ReadRequiredToken(r, %s, &%s)',
                'time': 'ReadTimeStruct(r, %s, &%s)', 'bytes': 'DeserializeByteArray(r, %s, &%s)',
                'urls': 'ReadTextStructArray(r, %s, &%s)',
                'origins': 'ReadTextStructArray(r, %s, &%s)',
                'strs': 'DeserializeStringArrayOrClear(r, %s, &%s)',
                'headers': 'ReadHeaderPairList(r, %s, &%s)',
                'site': 'ReadSiteStruct(r, %s, &%s)', 'sites?': 'ReadSiteSet(r, %s, &%s)',
                'hand': 'Read' + (m.target or '') + '(r, %s, &%s)',
                'i32s': 'ReadOptionalInt32Array(r, %s, &%s)',
                'i32s?': 'ReadOptionalInt32ArrayField(r, %s, &%s)',
                'strs?': 'ReadOptionalStringArray(r, %s, &%s)',
                'u16s': 'ReadScalarArray(r, %s, &%s)',
            }[k]
            c.append('  if (!%s) return false;' % (reader % (at, dst)))
    if rec.check:
        c.append('  if (!%s(*out)) return false;' % rec.check)
    if rec.finish:
        c.append('  if (!%s(out)) return false;' % rec.finish)
    c.append('  return true;')
    c.append('}')
    c.append('')
    if rec.typemap and rec.direct:
        t, w = rec.typemap, rec.name
        h += ['// %s travels as %s, written and read straight by hand-written converters (%s):' % (
                  t, w, ', '.join(rec.includes) or 'runtime/common_records.cc'),
              '// the reader applies the reading rules and may refuse.',
              'void Serialize%s(const %s& value, PayloadFragment* fragment);' % (t, t),
              'bool Read%s(const PayloadReader& r, uint64_t at, %s* out);' % (t, t),
              '// A method\'s `records` of %s: the array of pointers, then each element\'s block in' % t,
              '// order, as Serialize%s would place them one after another. The reader takes the' % t,
              '// array at `array` whose `count` pointers the caller has checked to lie inside the',
              '// message: `out` is emptied and gets one element a pointer; false at the first null,',
              '// stray or refused element.',
              'void Serialize%sArray(const std::vector<%s>& values, PayloadFragment* fragment);' % (t, t),
              'bool Read%sArray(const PayloadReader& r, uint64_t array, uint32_t count, std::vector<%s>* out);'
              % (t, t), '']
    elif rec.typemap:
        t, w = rec.typemap, rec.name
        h += ['// %s travels as %s. The converters are hand-written (%s):' % (
                  t, w, ', '.join(rec.includes) or 'runtime/common_records.cc'),
              '// FromPayload applies the reading rules and may refuse; ToPayload may end the process',
              '// on a native value that has no wire form.',
              'bool %sFromPayload(const %s& wire, %s* out);' % (t, w, t),
              '%s %sToPayload(const %s& value);' % (w, t, t),
              'void Serialize%s(const %s& value, PayloadFragment* fragment);' % (t, t),
              'bool Read%s(const PayloadReader& r, uint64_t at, %s* out);' % (t, t), '']
        c += ['void Serialize%s(const %s& value, PayloadFragment* fragment) {' % (t, t),
              '  %s wire = %sToPayload(value);' % (w, t),
              '  Serialize%s(wire, fragment);' % w, '}', '',
              'bool Read%s(const PayloadReader& r, uint64_t at, %s* out) {' % (t, t),
              '  %s wire;' % w,
              '  return Read%s(r, at, &wire) && %sFromPayload(wire, out);' % (w, t), '}', '']
    return h, c


def generate(defs, rows, ref_targets, extra_enums=None, finder='FindRecordRoundTrip'):
    out = {'header': [], 'source': [], 'records': [], 'includes': []}
    records = read_records(defs, rows)
    out['records'] = records
    # Headers of the native types the records' typemaps name, in first-named order.
    for rec in records:
        for include in rec.includes:
            if include not in out['includes']:
                out['includes'].append(include)
    if not records:
        return out
    enums = {name: ranges for name, ranges in rows['enum']}
    enums.update(extra_enums or {})
    gen_rows = {r[0]: r for r in rows['struct']}
    for ref, target in ref_targets.items():
        gen_rows['@ref:' + ref] = target
    # Forward declarations let records name each other in any order.
    out['header'].append('// ---- records ----')
    for rec in records:
        out['header'].append('struct %s;' % rec.name)
    out['header'].append('')
    # Native structs in dependency order.
    done, ordered = set(), []
    by_name = {r.name: r for r in records}

    def visit(rec, stack):
        if rec.name in done:
            return
        if rec.name in stack:
            rec.where.fail('record %s holds itself' % rec.name)
        for m in rec.members:
            if (m.kind in ('record', 'record?', 'shared', 'record~', 'imap', 'omap', 'owned')
                    or m.kind == 'smap'
                    or m.kind.startswith('records:') or m.kind.startswith('imaplist:')) \
                    and m.target in by_name:
                visit(by_name[m.target], stack | {rec.name})
        done.add(rec.name)
        ordered.append(rec)

    for rec in records:
        visit(rec, set())
    for rec in ordered:
        h, c = generate_record(rec, enums, gen_rows, by_name)
        out['header'] += h
        out['source'] += c
    # Round trips by validator name, for corpus tests and harnesses (through the native type of a
    # record that has one, so its reading rules apply).
    out['header'] += [
        '// Reads the record of the struct at byte 32 of `in` and writes it again as the payload of',
        '// `out`; false when the reader refuses it.',
        'using RecordRoundTrip = bool (*)(Message* in, Message* out);',
        '// Null for a struct that carries no record.',
        'RecordRoundTrip %s(std::string_view validator);' % finder, '']
    out['source'].append('namespace {')
    for rec in records:
        out['source'] += [
            'bool RoundTrip%s(Message* in, Message* out) {' % rec.name,
            '  PayloadReader r(in);',
            '  %s record;' % (rec.typemap or rec.name),
            '  if (!Read%s(r, kMessageHeaderSize, &record)) return false;' % (rec.typemap or rec.name),
            '  PayloadFragment f{out};',
            '  Serialize%s(record, &f);' % (rec.typemap or rec.name),
            '  return true;',
            '}']
    out['source'] += ['}  // namespace', '',
                      'RecordRoundTrip %s(std::string_view validator) {' % finder]
    for rec in sorted(records, key=lambda r: r.struct):
        out['source'].append('  if (validator == "%s") return RoundTrip%s;' % (rec.struct, rec.name))
    out['source'] += ['  return nullptr;', '}', '']
    return out
