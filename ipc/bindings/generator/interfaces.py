"""The interface part of the bindings generator.

An [interface.X] definition gives the interface's text and its methods in ordinal order:

    [interface.TestEcho]
    text = "brontile.test.TestEcho"
    methods = [
      { name = "Ping", params = "i32 value; str text", reply = "i32 value" },
      { name = "Wait", params = "", reply = "", sync = true, flag8 = true },
    ]

Method ids and stable hashes are never written in a definition: both come from the first four
bytes of the SHA-256 of "<text>.<method>#id" and "<text>.<method>" (or, with
`numbering = "ordinal"`, the id is the method's ordinal), and the ids within an interface must be
distinct.

Parameters are `kind name` pairs; kinds: bool i32 u32 i64 u64 f64 status str str? str16 bytes strs
value handle, arrays of scalars (i32s ...), strmap, region region? file file?, and the typed kinds
(`record Name` ..., a record's native type from its `typemap` included). With
`numbering = "ordinal"` each method gives its `ordinal`, which is its id; the validation table has
an entry per ordinal, gaps without validators. The parameter and reply structs are laid out in declaration order at natural
alignment (bools share bytes, bit 0 first) and get validator rows like any definition
(Validate<Interface>_<Method>_Params and _ResponseParams). From each interface come the
implementation class, the proxy, the stub, the reply forwarders and senders, the method-info and
stable-hash functions and the validation table.
"""

import hashlib
import re

KINDS = {
    # kind: (C++ type, width, align, validator notation or None, is pointer-like)
    'bool': ('bool', 0, 1, None),
    'i8': ('int8_t', 1, 1, None),
    'u8': ('uint8_t', 1, 1, None),
    'i16': ('int16_t', 2, 2, None),
    'u16': ('uint16_t', 2, 2, None),
    'f32': ('float', 4, 4, None),
    'i32': ('int32_t', 4, 4, None),
    'u32': ('uint32_t', 4, 4, None),
    'i64': ('int64_t', 8, 8, None),
    'u64': ('uint64_t', 8, 8, None),
    'f64': ('double', 8, 8, None),
    'status': ('int32_t', 4, 4, None),
    'str': ('std::string', 8, 8, 'str'),
    'str?': ('std::optional<std::string>', 8, 8, 'str?'),
    'str16': ('std::u16string', 8, 8, 'pointer ValidateString16Struct'),
    'bytes': ('std::vector<uint8_t>', 8, 8, 'bytes'),
    # A nullable byte array: null reads as an empty vector.
    'bytes?': ('std::vector<uint8_t>', 8, 8, 'bytes?'),
    'strs': ('std::vector<std::string>', 8, 8, 'arr<str>'),
    'value': ('base::VariantValue', 16, 8, 'union ValidateValueUnion'),
    'handle': ('IpcHandle', 4, 4, 'handle?'),
    # A pending receiver and a remote of another interface, moved into the message.
    'receiver': ('InterfaceEndpoint', 4, 4, 'handle'),
    'remote': ('InterfaceEndpoint', 8, 4, 'iface'),
    # The far ends of associated interfaces on the message's own pipe.
    'arecv': ('PendingAssociated', 4, 4, 'arecv'),
    'aremote': ('PendingAssociated', 8, 4, 'aremote'),
    # An associated receiver in a box of its own: a required pointer to {16, 0; +8 associated
    # receiver}, natively an owning pointer (a null one writes an empty receiver).
    'abox': ('std::unique_ptr<PendingAssociated>', 8, 8, 'pointer ValidateStruct16KM'),
}
# Scalars that may travel boxed as optional values: a 16-byte struct {header, the value at 8}.
SCALARS = ('bool', 'i8', 'u8', 'i16', 'u16', 'f32', 'i32', 'u32', 'i64', 'u64', 'f64')
for _k in SCALARS:
    KINDS[_k + '?'] = ('std::optional<%s>' % KINDS[_k][0], 8, 8, 'pointer? ValidateBoxedStruct16')
# The runtime's pending holders (ipc/bindings/runtime/pending_endpoints.h): a pending remote
# {u32 index, u32 version}, a pending receiver (u32 index) and an associated endpoint (u32 index
# into the message's endpoint list). The required forms fail the read for an empty field
# themselves; the `?` forms read it as an empty holder.
KINDS['pending_remote'] = ('UnboundRemote', 8, 4, 'iface')
KINDS['pending_remote?'] = ('UnboundRemote', 8, 4, 'iface?')
KINDS['pending_receiver'] = ('UnboundReceiver', 4, 4, 'handle')
KINDS['pending_receiver?'] = ('UnboundReceiver', 4, 4, 'handle?')
KINDS['endpoint_value'] = ('EndpointHandleValue', 4, 4, 'arecv')
KINDS['endpoint_value?'] = ('EndpointHandleValue', 4, 4, 'arecv?')
# An associated remote with the interface version it speaks: {u32 index, u32 version}, natively an
# UnboundAssociatedRemote (an empty one writes {0xFFFFFFFF, 0}; the required form fails the read
# for an empty field). `aremote` writes version 0 and drops the word on read.
KINDS['versioned_aremote'] = ('UnboundAssociatedRemote', 8, 4, 'aremote')
KINDS['versioned_aremote?'] = ('UnboundAssociatedRemote', 8, 4, 'aremote?')
# An array of pending remotes: a nullable pointer to an array of interface entries {u32 index,
# u32 version}, read by ReadRemoteArray (null reads as empty, an unset entry as an empty remote)
# and written by SerializeRemoteArray, which moves the remotes into the message.
KINDS['remotes'] = ('std::vector<UnboundRemote>', 8, 8, 'arr<iface>?')
PENDING_HOLDERS = {'pending_remote', 'pending_remote?', 'pending_receiver', 'pending_receiver?',
                   'endpoint_value', 'endpoint_value?', 'versioned_aremote', 'versioned_aremote?'}
# A token: a pointer to its 24-byte struct {header, high, low}; {0, 0} fails the read. Nullable,
# an absent one reads as a freshly generated token. `token?@Holder`: a nullable pointer to a
# 16-byte holder struct (validated by Holder) whose pointer at 8 leads to the token.
KINDS['token'] = ('Token', 8, 8, 'pointer ValidateOutsideStructC')
KINDS['token?'] = ('Token', 8, 8, 'pointer? ValidateOutsideStructC')
# A header-pair list struct (null reads as an empty list) and an optional URL struct.
KINDS['headers'] = ('std::vector<HeaderPair>', 8, 8, 'pointer ValidateHeaderPairList')
KINDS['url?'] = ('std::optional<std::string>', 8, 8, 'pointer? ValidateOutsideStructE (ext)')
# A URL, an origin and a time that are always written; a null one reads as empty (time 0). An
# optional token that is std::nullopt when absent; an optional string list; an array of origin
# structs (null reads as empty).
KINDS['url'] = ('std::string', 8, 8, 'pointer? ValidateOutsideStructE (ext)')
KINDS['origin'] = ('std::string', 8, 8, 'pointer? ValidateOutsideStructD (ext)')
KINDS['time'] = ('int64_t', 8, 8, 'pointer? ValidateOutsideStructB (ext)')
KINDS['time?'] = ('std::optional<int64_t>', 8, 8, 'pointer? ValidateOutsideStructB (ext)')
KINDS['otoken'] = ('std::optional<Token>', 8, 8, 'pointer? ValidateOutsideStructC')
KINDS['strs?'] = ('std::optional<std::vector<std::string>>', 8, 8, 'arr<str>?')
KINDS['origins'] = ('std::vector<std::string>', 8, 8, 'arr<ValidateOutsideStructD (ext)>?')
# The same for URL structs.
KINDS['urls'] = ('std::vector<std::string>', 8, 8, 'arr<ValidateOutsideStructE (ext)>?')
# A dictionary value behind its 16-byte struct {+8 map}, always written.
KINDS['dict'] = ('base::VariantValue::Dict', 8, 8, 'pointer ValidateValueMapStruct')
# An optional 32-bit value held natively as -1 when absent: a nullable 16-byte box {+8 i32},
# written only for another value.
KINDS['opt32'] = ('int32_t', 8, 8, 'pointer? ValidateBoxedStruct16')
# Arrays of scalars (null reads as an empty vector; an empty vector is written as an empty array).
for _k in ('i8', 'u8', 'i16', 'u16', 'i32', 'u32', 'i64', 'u64', 'f32', 'f64'):
    KINDS[_k + 's'] = ('std::vector<%s>' % KINDS[_k][0], 8, 8, 'arr<%s>' % _k)
# A map of strings to strings.
KINDS['strmap'] = ('std::map<std::string, std::string>', 8, 8, 'map ValidateStringToStringMap')
# A shared memory region (a pointer to {24, 0; +8 handle, +16 size}) and a platform file (a handle
# field holding a wrapped descriptor), required or nullable; both move out of the parameters.
KINDS['region'] = ('SharedRegion', 8, 8, 'pointer ValidateSharedRegionPayload')
KINDS['region?'] = ('SharedRegion', 8, 8, 'pointer? ValidateSharedRegionPayload')
KINDS['file'] = ('PlatformFile', 4, 4, 'handle')
KINDS['file?'] = ('PlatformFile', 4, 4, 'handle?')
# Nullable endpoints: an empty one travels as 0xFFFFFFFF and reads as an empty endpoint.
KINDS['remote?'] = ('InterfaceEndpoint', 8, 4, 'iface?')
KINDS['aremote?'] = ('PendingAssociated', 8, 4, 'aremote?')
# A text that may travel as null, which reads as an empty text; always written.
KINDS['str='] = ('std::string', 8, 8, 'str?')
# A pending receiver in a box of its own: a nullable pointer to {16, 0; +8 handle, required},
# natively an owning pointer (null when absent; an empty receiver is written as null).
KINDS['rbox?'] = ('std::unique_ptr<InterfaceEndpoint>', 8, 8, 'pointer? ValidateHandleStruct16C')
# A token behind a required holder (`token@Holder`): a pointer to a 16-byte struct validated by
# Holder whose required pointer at 8 leads to the token; {0, 0} fails the read. `token~@Holder`:
# the same pointer, required by the validator, whose reader takes a null one as a fresh token.
NULLABLE = ({'str?', 'handle', 'bytes?', 'token?', 'url?', 'region?', 'file?', 'url', 'origin',
             'time', 'time?', 'otoken', 'strs?', 'origins', 'urls', 'opt32', 'remote?', 'aremote?',
             'str=', 'rbox?', 'pending_remote?', 'pending_receiver?', 'endpoint_value?', 'remotes',
             'versioned_aremote?'}
            | {k + '?' for k in SCALARS})
# `pickled Type`: a pointer to a pickled record struct {16, 0; +8 byte array} that Type writes
# and reads itself (WritePickle / ReadPickle). `record~ Name`: a record pointer the table wants
# set, whose reader takes a null one as Name's defaults. `record= Name`: a nullable record pointer
# held by value, a null one read as Name's defaults (always written). `penum Enum`: a native
# enumeration as the 4-byte payload of a pickle, refused outside [enum.Enum].
# `records= Name`: an array of record pointers whose null reads as an empty vector. `records~
# Name`: the same array as the table wants it (required, its null elements read as Name's
# defaults). `pickled? Type`:
# a nullable pickled record struct, std::nullopt when null. `pickleds= Type`: an array of
# pointers to pickled record structs, natively std::vector<Type>; always written (an empty vector
# as an array of count 0), a null array read as an empty vector; hand-written
# `WritePickledList(vector, fragment)` and `ReadPickledList(r, array at, vector*)`.
# `conv Name` (or `conv Name<lo..hi>`): a 32-bit value whose wire form the hand-written
# `NameToWire(int32_t) -> uint32_t` and `bool NameFromWire(uint32_t, int32_t*)` convert (a wire
# value the converter refuses fails the read); with a range the validator also checks the wire
# value (error 16).
TYPED = ('record', 'record?', 'record~', 'record=', 'records', 'records?', 'records=', 'records~',
         'enum', 'union', 'union?', 'pickled', 'pickled?', 'pickleds=', 'penum', 'conv')
# `custom`: a value of a hand-written type, the one kind for every such parameter:
#
#     custom[?|=] [serialize|readfield] [owned|optional] [const] ns::Type@Row name [at O]
#
# Row checks what the field leads to: a struct row (the field is a pointer to it), a union row (the
# inline union itself), a map row, an array row, or `Element[]` / `Element?[]` (a pointer to an
# array of Element: a scalar kind, `str` or a struct validator; `?`: null elements allowed). `custom`
# is required on the wire; `custom?` may be null; `custom=` may be null and a null reads as the
# default value. The words name the hand-written converter pair and how the value is held:
# - (no word) ns::WriteType(value, Message*, uint32_t at of the field) and ns::ReadType(reader, at
#   of the field, Type*): both take the field itself, and what a null field means is the reader's.
# - `serialize`: ns::SerializeType(value, fragment) writes what the pointer leads to (for a union
#   ns::SerializeType(value, Message*, at of the union)) and ns::ReadType(reader, target, Type*)
#   reads it; the generated code follows the pointer: a null one fails the read (`custom`), leaves
#   an empty holder (`custom?`: `owned` or `optional` only) or the default value (`custom=`).
# - `readfield`: ns::SerializeType(value, fragment) as with `serialize` and
#   ns::ReadTypeField(reader, at of the field, Type*), which takes the field itself.
# - `owned`: held as std::unique_ptr<ns::Type> (`serialize` only; a null owner is written as null);
#   `optional`: as std::optional<ns::Type> (`serialize` with `custom?`, written only when engaged);
#   else held by value.
# - `const`: the writers take the value by const reference (nothing of it moves into the message);
#   a reader that takes the field (no word) is then called only for a field inside the struct.
# - `adopts` (`custom serialize owned`, a method's last parameter): nothing reads the message after
#   the value, so its reader is called as ns::ReadType(reader, target, Type*, kLastValueOfMessage)
#   and may keep the message's bytes (Message::TakeBytesFrom) instead of copying what it keeps.
# The interface names the type's header in `includes`. Each form is read onto one of the forms
# below (CUSTOM_FORMS); a combination that has none is refused with the ones there are.
#
# The forms of hand-written values, by what the generated code does with them:
# native native? native= (serialize owned), held held? held= (serialize [optional] const: the form of
# its row), nunion nvalue nvalues (const on the field), hval hval? harr? (the field), hand hand?
# handunion handunion? handarr handarr? (readfield).
HAND = ('hand', 'hand?', 'handunion', 'handunion?', 'handarr', 'handarr?')
HELD = ('held', 'held?', 'held=')
HAND_VALUES = ('hval', 'hval?', 'harr?')
CUSTOM_KINDS = ('custom', 'custom?', 'custom=')
CUSTOM_WORDS = ('serialize', 'readfield', 'owned', 'optional', 'const', 'adopts')
# (kind, converter pair, holder, const, what Row is) -> the form. Row: 'pointer' (a struct or any
# row but these), 'union', 'map', 'array' (an array row), 'elements' (`Element[]`) and 'elements?'
# (`Element?[]`, and `str[]`: an array of texts, which the moving form takes too).
CUSTOM_FORMS = {}
for _row in ('pointer', 'map', 'union'):
    CUSTOM_FORMS.update({('custom', 'serialize', 'value', True, _row): 'held',
                         ('custom=', 'serialize', 'value', True, _row): 'held='})
CUSTOM_FORMS.update({
    ('custom', 'serialize', 'owned', False, 'pointer'): 'native',
    ('custom?', 'serialize', 'owned', False, 'pointer'): 'native?',
    ('custom=', 'serialize', 'owned', False, 'pointer'): 'native=',
    ('custom?', 'serialize', 'optional', True, 'pointer'): 'held?',
    ('custom?', 'serialize', 'optional', True, 'map'): 'held?',
    ('custom', 'write', 'value', False, 'pointer'): 'hval',
    ('custom?', 'write', 'value', False, 'pointer'): 'hval?',
    ('custom?', 'write', 'value', False, 'elements?'): 'harr?',
    ('custom?', 'write', 'value', True, 'pointer'): 'nvalue',
    ('custom?', 'write', 'value', True, 'union'): 'nunion',
    ('custom?', 'write', 'value', True, 'elements'): 'nvalues',
    ('custom?', 'write', 'value', True, 'elements?'): 'nvalues',
    ('custom', 'readfield', 'value', False, 'pointer'): 'hand',
    ('custom?', 'readfield', 'value', False, 'pointer'): 'hand?',
    ('custom', 'readfield', 'value', False, 'union'): 'handunion',
    ('custom?', 'readfield', 'value', False, 'union'): 'handunion?',
    ('custom', 'readfield', 'value', False, 'array'): 'handarr',
    ('custom?', 'readfield', 'value', False, 'array'): 'handarr?',
})
# Kinds the generated writers take by non-const reference: they move endpoints out.
MOVED_OUT = {'receiver', 'remote', 'arecv', 'aremote', 'region', 'region?', 'file', 'file?', 'native',
             'abox', 'remote?', 'aremote?', 'rbox?', 'native?', 'native=', 'remotes'} | PENDING_HOLDERS | set(HAND) | \
    set(HAND_VALUES)
# The interfaces of the last run, for the layout check after the rows are parsed.
GENERATED = []
# Record names (`record Name`, `record? Name`) -> the struct definition that carries them.
RECORDS = {}
# Native types of `direct = true` typemaps: written and read straight by hand-written converters
# that take the value by const reference.
DIRECT_TYPES = set()
# Headers of hand-written records (`native`) the emitted interfaces name.
INCLUDES = []
# Unions of the definitions: name -> Union (only those parameters name are checked and emitted).
UNIONS = {}
# The kind of every row of the definitions (extern ones too), for the forms of `held` values.
ROW_KINDS = {}


def held_form(p):
    """'union' for an inline union, 'map' for a map pointer, 'pointer' for a struct pointer."""
    kind = ROW_KINDS.get(p.record.partition('@')[2])
    return {'union': 'union', 'map': 'map'}.get(kind, 'pointer')


class Union:
    """An inline union as a parameter: natively a std::variant, one alternative per tag in tag
    order. Alternatives parameters carry: plain (the 64-bit data word), str, bytes and
    `pointer Struct` where Struct carries a record."""

    def __init__(self, name, body):
        self.name = name
        self.text = str(body.get('alternatives', ''))
        self.alternatives = None

    def check(self, where):
        if self.alternatives is not None:
            return
        alternatives = []
        for part in [p.strip() for p in self.text.split(';') if p.strip()]:
            m = re.fullmatch(r'(\d+)\s*:\s*(.+?)(?:\s+#\d+)?', part)
            if not m:
                where.fail('union %s: bad alternative "%s"' % (self.name, part))
            tag, rest = int(m.group(1)), m.group(2).strip()
            pm = re.fullmatch(r'pointer\s+([A-Za-z0-9_]+)', rest)
            rm = re.fullmatch(r'pointer\s+\(([A-Za-z0-9_]+)\)', rest)
            if rm and REF_TARGETS.get(rm.group(1)) in STRUCT_RECORDS:
                # A pointer-field validator of a struct that carries a record.
                pm = re.fullmatch(r'pointer\s+([A-Za-z0-9_]+)', 'pointer ' + REF_TARGETS[rm.group(1)])
            if rest == 'plain':
                alternatives.append((tag, 'plain', 'uint64_t'))
            elif rest == 'str':
                alternatives.append((tag, 'str', 'std::string'))
            elif rest == 'bytes':
                alternatives.append((tag, 'bytes', 'std::vector<uint8_t>'))
            elif pm and pm.group(1) in STRUCT_RECORDS:
                alternatives.append((tag, 'record', STRUCT_RECORDS[pm.group(1)]))
            else:
                where.fail('union %s: alternative %d (%s) has no native form' % (
                    self.name, tag, rest))
        if not alternatives:
            where.fail('union %s has no alternatives' % self.name)
        self.alternatives = sorted(alternatives)


# Struct definitions that carry a record: struct -> record.
STRUCT_RECORDS = {}
# Pointer-field validators: ref -> the struct they check.
REF_TARGETS = {}
# Interfaces whose proxy class is not <Interface>Proxy: name -> class.
PROXY_CLASSES = {}
# Interfaces with `defaults = true`: they also get <Interface>Defaults, an implementation that
# drops every one-way call and answers every other with default values.
DEFAULTS = {}
# Interfaces numbered by ordinal: name -> True.
ORDINAL_NUMBERED = {}
# Enums named by parameters: name -> Enum.
ENUMS = {}
# Methods of every interface read (emitted or not): name -> [Method].
INTERFACE_METHODS = {}
# Test peers of this output: (peer, interface, where). A peer declares the sides its interface's
# definition leaves out: <Peer>Proxy with the proxy methods it lacks, <Peer>Stub with the
# dispatch it lacks, so a test drives a one-sided interface from its other end.
PEERS = []


class Enum:
    """An [enum.X] as parameters use it. With `default` it is extensible: a value outside its set
    reads as the default; without, it is closed and such a value fails the read. Writing a value
    outside the set reports it (base::ReportNotReached) and writes `write_fallback` (by default the
    default, or the lowest value of a closed enum)."""

    def __init__(self, name, body, where, gen):
        self.name = name
        ranges = gen.enum_ranges(str(body.get('values', '')), where)
        self.values = sorted({v for lo, hi in ranges for v in range(lo, hi + 1)})
        self.ranges = ranges
        self.default = body.get('default')
        if self.default is not None:
            self.default = int(self.default)
            if self.default not in self.values:
                where.fail('default %d lies outside the enumeration' % self.default)
        fallback = body.get('write_fallback')
        if fallback is None:
            fallback = self.default if self.default is not None else self.values[0]
        fallback = int(fallback)
        if fallback not in self.values:
            where.fail('write_fallback %d lies outside the enumeration' % fallback)
        self.fallback = fallback
        # `fatal_write = true`: writing a value outside the set is a broken invariant of the
        # sender and ends its process instead of being reported and replaced.
        self.fatal_write = bool(body.get('fatal_write', False))

    def test(self, v):
        return ' || '.join(('%s == %d' % (v, lo)) if lo == hi else
                           '(%s >= %d && %s <= %d)' % (v, lo, v, hi) for lo, hi in self.ranges)


class Param:
    def __init__(self, kind, name, offset, bit, number, record=None):
        self.kind, self.name, self.offset, self.bit, self.number = kind, name, offset, bit, number
        self.record = record
        self.adopts = False
        if kind in ('record', 'record~', 'record=', 'pickled'):
            self.ctype = record
        elif kind == 'record?':
            self.ctype = 'std::optional<%s>' % record
        elif kind in ('native', 'native?', 'native='):
            self.ctype = 'std::unique_ptr<%s>' % record.partition('@')[0]
        elif kind in ('nunion', 'nvalue', 'nvalues', 'held', 'held=') + HAND + HAND_VALUES:
            self.ctype = record.partition('@')[0]
        elif kind == 'held?':
            self.ctype = 'std::optional<%s>' % record.partition('@')[0]
        elif kind == 'conv':
            self.ctype = 'int32_t'
        elif kind in ('records', 'records=', 'records~'):
            self.ctype = 'std::vector<%s>' % record
        elif kind == 'pickled?':
            self.ctype = 'std::optional<%s>' % record
        elif kind == 'pickleds=':
            self.ctype = 'std::vector<%s>' % record
        elif kind == 'records?':
            self.ctype = 'std::optional<std::vector<%s>>' % record
        elif kind in ('enum', 'penum'):
            self.ctype = 'int32_t'
        elif kind in ('htoken?', 'htoken', 'htoken~'):
            self.ctype = 'Token'
        elif kind == 'union':
            self.ctype = '%sVariant' % record
        elif kind == 'union?':
            self.ctype = 'std::optional<%sVariant>' % record
        else:
            self.ctype = KINDS[kind][0]

    @property
    def width(self):
        if self.kind in ('union', 'union?', 'nunion', 'handunion', 'handunion?'):
            return 16
        if self.kind in HAND:
            return 8
        if self.kind in HELD:
            return 16 if held_form(self) == 'union' else 8
        if self.kind in ('record', 'record?', 'record~', 'record=', 'records', 'records?', 'records=',
                         'records~',
                         'htoken?', 'htoken', 'htoken~', 'pickled', 'pickled?', 'pickleds=', 'native',
                         'native?', 'native=', 'nvalue', 'nvalues') + HAND_VALUES:
            return 8
        if self.kind in ('enum', 'penum', 'conv'):
            return 4
        return KINDS[self.kind][1]

    @property
    def align(self):
        if self.kind in HAND or self.kind in HELD:
            return 8
        if self.kind in ('record', 'record?', 'record~', 'record=', 'records', 'records?', 'records=',
                         'records~',
                         'htoken?', 'htoken', 'htoken~', 'union', 'union?', 'pickled', 'pickled?',
                         'pickleds=', 'native', 'native?', 'native=', 'nunion', 'nvalue', 'nvalues') + HAND_VALUES:
            return 8
        if self.kind in ('enum', 'penum', 'conv'):
            return 4
        return KINDS[self.kind][2]


# The forms a definition no longer spells, with the `custom` words that give each.
CUSTOM_INTERNAL = {
    'native': 'custom serialize owned', 'native?': 'custom? serialize owned',
    'native=': 'custom= serialize owned', 'held': 'custom serialize const',
    'held?': 'custom? serialize optional const', 'held=': 'custom= serialize const',
    'nunion': 'custom? const, a union row', 'nvalue': 'custom? const',
    'nvalues': 'custom? const ns::Type@Element[]', 'hval': 'custom', 'hval?': 'custom?',
    'harr?': 'custom? ns::Type@Element?[]', 'hand': 'custom readfield', 'hand?': 'custom? readfield',
    'handunion': 'custom readfield, a union row', 'handunion?': 'custom? readfield, a union row',
    'handarr': 'custom readfield, an array row', 'handarr?': 'custom? readfield, an array row'}


def custom_form(words, part, where):
    """A `custom` parameter's words -> (form, `ns::Type@Row` as the form takes it, the rest)."""
    kind, i, options = words[0], 1, []
    while i < len(words) and words[i] in CUSTOM_WORDS:
        if words[i] in options:
            where.fail('parameter "%s" says %s twice' % (part, words[i]))
        options.append(words[i])
        i += 1
    target, rest = (words[i] if i < len(words) else ''), words[i + 1:]
    name = rest[0] if rest else '?'
    m = re.fullmatch(r'((?:[a-z_]+::)*[A-Z][A-Za-z0-9]*)@([A-Za-z0-9_]+)(\??)(\[\])?', target)
    if not m or (m.group(3) and not m.group(4)):
        where.fail('custom parameter %s names ns::Type@Row (or ns::Type@Element[]), not %s'
                   % (name, target or 'nothing'))
    type_name, row, nullable_elements, elements = m.groups()
    if 'serialize' in options and 'readfield' in options:
        where.fail('custom parameter %s: serialize or readfield, not both' % name)
    if 'owned' in options and 'optional' in options:
        where.fail('custom parameter %s: owned or optional, not both' % name)
    pair = 'serialize' if 'serialize' in options else 'readfield' if 'readfield' in options else 'write'
    holder = 'owned' if 'owned' in options else 'optional' if 'optional' in options else 'value'
    if elements:
        shape = 'elements?' if nullable_elements or row == 'str' else 'elements'
    else:
        shape = {'union': 'union', 'map': 'map', 'array': 'array'}.get(ROW_KINDS.get(row), 'pointer')
    form = CUSTOM_FORMS.get((kind, pair, holder, 'const' in options, shape))
    if form is None:
        there = sorted({' '.join([k] + [w for w in (p, h, 'const' if c else '') if w not in
                                        ('write', 'value', '')])
                        for k, p, h, c, s in CUSTOM_FORMS if s == shape})
        where.fail('custom parameter %s: no form "%s" for %s; there are: %s'
                   % (name, ' '.join([kind] + options), {
                       'pointer': 'a struct row', 'map': 'a map row', 'union': 'a union row',
                       'array': 'an array row', 'elements': 'an array of elements',
                       'elements?': 'an array of nullable elements'}[shape], ', '.join(there)))
    if form == 'nvalues' and nullable_elements:
        row += '?'
    if 'adopts' in options and form != 'native':
        where.fail('custom parameter %s: adopts goes with custom serialize owned only' % name)
    return form, '%s@%s' % (type_name, row), rest, 'adopts' in options


def parse_params(text, where, size=None):
    """Parameters in declaration order. Without `at` each goes to the next place at its natural
    alignment (bools share bytes, bit 0 first); `at O` (`at O.B` for a bool) puts it where a
    table puts it, and the place is checked: alignment, overlap, a bit inside its byte."""
    params, offset, bit_byte, bit = [], 8, None, 0
    for number, part in enumerate([p.strip() for p in text.split(';') if p.strip()], 1):
        words = part.split()
        target = None
        adopts = False
        spelled = words[0] if words else ''
        if words and words[0] in CUSTOM_KINDS:
            kind, target, rest, adopts = custom_form(words, part, where)
        elif words and words[0] in CUSTOM_INTERNAL:
            where.fail('parameter "%s": a hand-written value is a `custom` parameter (%s)'
                       % (part, CUSTOM_INTERNAL[words[0]]))
        elif words and words[0] in TYPED and len(words) >= 2:
            kind, target, rest = words[0], words[1], words[2:]
        elif words and words[0].startswith('token?@'):
            kind, target, rest = 'htoken?', words[0][len('token?@'):], words[1:]
        elif words and words[0].startswith('token~@'):
            kind, target, rest = 'htoken~', words[0][len('token~@'):], words[1:]
        elif words and words[0].startswith('token@'):
            kind, target, rest = 'htoken', words[0][len('token@'):], words[1:]
        else:
            kind, rest = (words[0] if words else ''), words[1:]
        at = None
        if len(rest) == 3 and rest[1] == 'at' and re.fullmatch(r'\d+(\.\d+)?', rest[2]):
            at = rest[2]
            rest = rest[:1]
        if len(rest) != 1 or not re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', rest[0]):
            where.fail('bad parameter "%s"' % part)
        name = rest[0]
        if kind in ('pickled', 'pickled?', 'pickleds='):
            if not re.fullmatch(r'([a-z_]+::)*[A-Z][A-Za-z0-9]*', target or ''):
                where.fail('bad parameter "%s"' % part)
        elif kind in ('record', 'record?', 'record~', 'record=', 'records', 'records?', 'records=',
                      'records~'):
            if target not in RECORDS:
                where.fail('parameter %s names unknown record %s' % (name, target))
        elif kind in ('enum', 'penum'):
            if target not in ENUMS:
                where.fail('parameter %s names unknown enum %s' % (name, target))
        elif kind in ('union', 'union?'):
            if target not in UNIONS:
                where.fail('parameter %s names unknown union %s' % (name, target))
            UNIONS[target].check(where)
        elif kind in ('htoken?', 'htoken', 'htoken~'):
            if not target:
                where.fail('bad parameter "%s"' % part)
        elif kind == 'conv':
            if not re.fullmatch(r'[A-Z][A-Za-z0-9]*(<\d+\.\.\d+>)?', target):
                where.fail('conv parameter %s names Name or Name<lo..hi>, not %s' % (name, target))
        elif kind == 'harr?' and re.fullmatch(r'([a-z_]+::)*[A-Z][A-Za-z0-9]*@str', target or ''):
            pass  # an array of texts
        elif kind in ('native', 'native?', 'native=', 'nunion', 'nvalue', 'nvalues') + HAND + HAND_VALUES:
            if not re.fullmatch(r'([a-z_]+::)*[A-Z][A-Za-z0-9]*@%s' % (
                    r'[A-Za-z0-9_]+\??' if kind == 'nvalues' else r'Validate[A-Za-z0-9_]+'), target):
                where.fail('%s parameter %s names ns::Type@Validator, not %s' % (spelled, name, target))
        elif kind in HELD:
            if not re.fullmatch(r'([a-z_]+::)*[A-Z][A-Za-z0-9]*@Validate[A-Za-z0-9_]+', target):
                where.fail('%s parameter %s names ns::Type@Row, not %s' % (spelled, name, target))
            row = target.partition('@')[2]
            if ROW_KINDS.get(row) not in ('struct', 'map', 'union'):
                where.fail('%s serialize parameter %s names %s, which is no struct, map or union'
                           % (spelled, name, row))
        elif kind not in KINDS:
            where.fail('bad parameter "%s"' % part)
        p = Param(kind, name, 0, 0, number, target)
        p.adopts = adopts
        if at is not None:
            at, _, bit_text = at.partition('.')
            at = int(at)
            if bit_text:
                if kind != 'bool':
                    where.fail('parameter %s: only a bool takes a bit' % name)
                p.bit = int(bit_text)
                if p.bit > 7:
                    where.fail('parameter %s: bit %d lies outside its byte' % (name, p.bit))
            elif kind == 'bool':
                p.bit = 0
            if at < 8:
                where.fail('parameter %s at %d lies in the struct header' % (name, at))
            if at % p.align:
                where.fail('parameter %s at %d is misaligned (%d-byte alignment)'
                           % (name, at, p.align))
            p.offset = at
            offset = at + max(1, p.width)
            bit_byte, bit = (at, p.bit + 1) if kind == 'bool' else (None, 0)
        elif kind == 'bool':
            if bit_byte is None or bit == 8:
                bit_byte, bit = offset, 0
                offset += 1
            p.offset, p.bit = bit_byte, bit
            bit += 1
        else:
            offset = (offset + p.align - 1) // p.align * p.align
            p.offset = offset
            offset += p.width
            bit_byte = None
        params.append(p)
    # A value that may keep the message's bytes is the last the reader reads.
    for p in params[:-1]:
        if p.adopts:
            where.fail('parameter %s adopts the message\'s bytes but is not the last parameter' % p.name)
    # No two parameters share a byte, but bools in different bits of one.
    taken = {}
    for p in params:
        for b in range(p.offset, p.offset + max(1, p.width)):
            other = taken.get(b)
            if other is not None and not (other.kind == 'bool' and p.kind == 'bool'
                                          and other.bit != p.bit):
                where.fail('parameters %s and %s overlap at byte %d' % (other.name, p.name, b))
            taken[b] = p
    end = max([p.offset + max(1, p.width) for p in params] + [8])
    natural = (end + 7) // 8 * 8
    if size is None:
        size = natural
    elif size % 8 or size < natural:
        where.fail('size %d does not hold the parameters (%d bytes)' % (size, natural))
    return params, size


def fields_cell(params, check_enums=False):
    """The validator row of `params`. With `check_enums` the validator also checks the wire
    values of closed enums (error 16) before the reader sees them."""
    cells = []
    for p in params:
        if p.kind == 'records':
            cells.append('#%s at %d arr<%s>' % (p.number, p.offset, RECORDS[p.record]))
            continue
        if p.kind == 'records?':
            cells.append('#- at %d arr<%s?>?' % (p.offset, RECORDS[p.record]))
            continue
        if p.kind == 'records=':
            cells.append('#- at %d arr<%s>?' % (p.offset, RECORDS[p.record]))
            continue
        if p.kind == 'records~':
            cells.append('#%s at %d arr<%s?>' % (p.number, p.offset, RECORDS[p.record]))
            continue
        if p.kind == 'pickled?':
            cells.append('#- at %d pointer? ValidateOutsideStructA (ext)' % p.offset)
            continue
        if p.kind == 'pickleds=':
            cells.append('#- at %d arr<ValidateOutsideStructA (ext)>?' % p.offset)
            continue
        if p.kind == 'htoken?':
            cells.append('#- at %d pointer? %s' % (p.offset, p.record))
            continue
        if p.kind in ('htoken', 'htoken~'):
            cells.append('#%s at %d pointer %s' % (p.number, p.offset, p.record))
            continue
        if p.kind == 'conv':
            m = re.search(r'<(\d+)\.\.(\d+)>', p.record)
            if m:
                cells.append('#- at %d enum <%s..%s>' % (p.offset, m.group(1), m.group(2)))
            continue
        if p.kind == 'enum' and check_enums and ENUMS[p.record].default is None:
            ranges = ENUMS[p.record].ranges
            if len(ranges) == 1:
                cells.append('#- at %d enum <%d..%d>' % ((p.offset,) + tuple(ranges[0])))
            else:  # a set with gaps
                cells.append('#- at %d enum {%s}' % (p.offset, ', '.join(
                    '%d..%d' % (lo, hi) for lo, hi in ranges)))
            continue
        if p.kind in ('union', 'union?'):
            cells.append('#%s at %d %s %s' % ('-' if p.kind == 'union?' else p.number, p.offset,
                                              p.kind, p.record))
            continue
        if p.kind in ('enum', 'penum'):
            # Checked by the reader: closed ones fail the read (17), extensible ones default.
            continue
        if p.kind == 'pickled':
            cells.append('#%s at %d pointer ValidateOutsideStructA (ext)' % (p.number, p.offset))
            continue
        if p.kind == 'native':
            cells.append('#%s at %d pointer %s' % (p.number, p.offset, p.record.partition('@')[2]))
            continue
        if p.kind in ('native?', 'native='):
            cells.append('#- at %d pointer? %s' % (p.offset, p.record.partition('@')[2]))
            continue
        if p.kind == 'nunion':
            cells.append('#- at %d union? %s' % (p.offset, p.record.partition('@')[2]))
            continue
        if p.kind == 'nvalue':
            cells.append('#- at %d pointer? %s' % (p.offset, p.record.partition('@')[2]))
            continue
        if p.kind == 'nvalues':
            cells.append('#- at %d arr<%s>?' % (p.offset, p.record.partition('@')[2]))
            continue
        if p.kind in HAND:
            form = {'hand': 'pointer %s', 'hand?': 'pointer? %s', 'handunion': 'union %s',
                    'handunion?': 'union? %s', 'handarr': 'arr (%s)', 'handarr?': 'arr? (%s)'}[p.kind]
            cells.append('#%s at %d %s' % ('-' if p.kind.endswith('?') else p.number, p.offset,
                                           form % p.record.partition('@')[2]))
            continue
        if p.kind in HAND_VALUES:
            target = p.record.partition('@')[2]
            cells.append({'hval': '#%s at %d pointer %s' % (p.number, p.offset, target),
                          'hval?': '#- at %d pointer? %s' % (p.offset, target),
                          'harr?': ('#- at %d arr<str>?' % p.offset) if target == 'str' else
                                   '#- at %d arr<%s?>?' % (p.offset, target)}[p.kind])
            continue
        if p.kind in HELD:
            form = held_form(p)
            cells.append('#%s at %d %s%s %s' % ('-' if p.kind != 'held' else p.number, p.offset, form,
                                                '' if p.kind == 'held' else '?',
                                                p.record.partition('@')[2]))
            continue
        if p.kind == 'record~':
            cells.append('#%s at %d pointer %s' % (p.number, p.offset, RECORDS[p.record]))
            continue
        if p.kind == 'record=':
            cells.append('#- at %d pointer? %s' % (p.offset, RECORDS[p.record]))
            continue
        if p.kind.startswith('record'):
            cells.append('#%s at %d pointer%s %s' % (
                '-' if p.kind == 'record?' else p.number, p.offset,
                '?' if p.kind == 'record?' else '', RECORDS[p.record]))
            continue
        notation = KINDS[p.kind][3]
        if notation is None:
            continue
        number = '-' if p.kind in NULLABLE else str(p.number)
        cells.append('#%s at %d %s' % (number, p.offset, notation))
    return '; '.join(cells)


def stable_hash(text):
    return int.from_bytes(hashlib.sha256(text.encode()).digest()[:4], 'little')


SIDES = ('both', 'proxy', 'stub')


class Method:
    def __init__(self, iface, text, ordinal, body, where, by_ordinal=False):
        self.name = body.get('name')
        if not isinstance(self.name, str) or not re.fullmatch(r'[A-Z][A-Za-z0-9]*', self.name):
            where.fail('method %d needs a name' % ordinal)
        self.text = text
        # Both ends of every interface are ours: ids and hashes come from our own texts, never a
        # number copied into a definition.
        for key in ('id', 'hash'):
            if key in body and not (by_ordinal and key == 'id'):
                value = body[key]
                where.fail('method %s writes its %s (%s): ids and stable hashes are generated from '
                           'the interface text and the method name' % (
                               self.name, key, '0x%x' % value if isinstance(value, int) else repr(value)))
        if by_ordinal:
            # An ordinal-numbered interface: the id is the ordinal the definition gives.
            if not isinstance(body.get('ordinal'), int) or 'id' in body:
                where.fail('method %s of an ordinal-numbered interface needs an ordinal and no id'
                           % self.name)
            ordinal = body['ordinal']
            if ordinal < 0 or ordinal > 0xFFFF:
                where.fail('method %s: ordinal %d out of range' % (self.name, ordinal))
            body = dict(body, id=ordinal)
        elif 'ordinal' in body:
            # An interface numbered by ids may leave ordinals out: the method gives its own.
            if not isinstance(body['ordinal'], int) or body['ordinal'] < ordinal:
                where.fail('method %s: ordinal %r lies below its place in the list (%d)'
                           % (self.name, body['ordinal'], ordinal))
            ordinal = body['ordinal']
        # Ids a definition does not fix come from the interface text and the method name.
        self.id = int(body['id']) if by_ordinal else stable_hash('%s.%s#id' % (text, self.name))
        self.hash = stable_hash('%s.%s' % (text, self.name))
        # A struct of the validator tables that the parameters (and the reply) must lay out exactly.
        self.struct = body.get('struct')
        self.reply_struct = body.get('reply_struct')
        # The proxy's name of the method, where it differs.
        self.proxy = body.get('proxy', self.name)
        self.ordinal = ordinal
        self.sync = bool(body.get('sync', False))
        self.flag8 = bool(body.get('flag8', False))
        # A synchronous method whose proxy also offers the reply-callback form (flags 1).
        self.callback_form = bool(body.get('callback_form', False))
        if self.callback_form and not body.get('sync', False):
            where.fail('method %s: callback_form is for synchronous methods' % self.name)
        self.check_enums = bool(body.get('check_enums', False))
        self.has_reply = 'reply' in body or self.sync
        # Sides whose generated readers make the validator's checks in their own pass (their
        # claims in its visit order: a table test of broken messages holds each to it), so the
        # endpoint leaves the validator to the read: "params", "reply" or both.
        checked = body.get('checked_on_read', [])
        if (not isinstance(checked, list) or any(c not in ('params', 'reply') for c in checked)
                or len(set(checked)) != len(checked)):
            where.fail('method %s: checked_on_read lists "params" and/or "reply"' % self.name)
        if 'reply' in checked and not self.has_reply:
            where.fail('method %s: checked_on_read names a reply the method does not have'
                       % self.name)
        self.checked_on_read = (1 if 'params' in checked else 0) | (2 if 'reply' in checked else 0)
        # `reply_by_reference = true`: the implementation answers through <Method>Reply, whose
        # values it lends (by const reference) for the reply to be written from them, so a
        # value it keeps is not copied first; the proxy's callback still takes them by value.
        self.reply_by_reference = body.get('reply_by_reference', False)
        if not isinstance(self.reply_by_reference, bool) or (
                self.reply_by_reference and (not self.has_reply or self.sync)):
            where.fail('method %s: reply_by_reference is true or false, and only for a reply that '
                       'is not synchronous' % self.name)
        # A method whose parameters a later definition brings: its id, hash and table entry are
        # here, but every message of it is refused (error 2) and no side declares it yet.
        self.pending = body.get('pending')
        if self.pending is not None and (not isinstance(self.pending, str) or body.get('params')
                                         or body.get('reply')):
            where.fail('method %s: pending is a text, and a pending method has no parameters'
                       % self.name)
        self.params, self.size = parse_params(body.get('params', ''), where, body.get('size'))
        self.reply, self.reply_size = parse_params(body.get('reply', ''), where,
                                                   body.get('reply_size'))
        if any(p.adopts for p in self.reply):
            where.fail('method %s: adopts is for a request\'s parameter, not a reply\'s' % self.name)
        if self.reply_by_reference and any(
                p.kind not in BY_VALUE and not (p.kind == 'records' and p.record in DIRECT_TYPES)
                for p in self.reply):
            where.fail('method %s: reply_by_reference needs a reply of plain values and records '
                       'of direct typemaps' % self.name)
        self.prefix = '%s_%s' % (iface, self.name)
        # Which sides this block declares: the proxy's method, the stub's dispatch, or both.
        sides = body.get('sides', 'both')
        if sides not in SIDES:
            where.fail('method %s: sides is one of %s' % (self.name, ', '.join(SIDES)))
        self.has_proxy = sides in ('both', 'proxy') and self.pending is None
        self.has_stub = sides in ('both', 'stub') and self.pending is None


def read_interfaces(defs, gen):
    interfaces = []
    ENUMS.clear()
    UNIONS.clear()
    STRUCT_RECORDS.clear()
    DIRECT_TYPES.clear()
    ROW_KINDS.clear()
    for name in defs.order:
        kind, body, where, emit = defs.rows[name]
        ROW_KINDS[name] = kind
        for alias in body.get('names', []) if isinstance(body, dict) else []:
            ROW_KINDS.setdefault(alias, kind)
        if kind == 'struct' and 'record' in body:
            RECORDS[body['record']] = name
            # A native type the record converts to travels as the same struct.
            if 'typemap' in body:
                RECORDS[body['typemap']] = name
                if body.get('direct', False):
                    DIRECT_TYPES.add(body['typemap'])
        if kind == 'struct' and 'record' in body:
            STRUCT_RECORDS[name] = body['record']
            for alias in body.get('names', []):
                STRUCT_RECORDS[alias] = body['record']
        if kind == 'ref':
            REF_TARGETS[name] = body.get('target')
        if kind == 'enum':
            ENUMS[name] = Enum(name, body, where, gen)
        if kind == 'union':
            UNIONS[name] = Union(name, body)
    for name in defs.order:
        kind, body, where, emit = defs.rows[name]
        if kind != 'interface':
            continue
        text = body.get('text', name)
        numbering = body.get('numbering', 'ids')
        if numbering not in ('ids', 'ordinal'):
            where.fail('numbering is "ids" or "ordinal"')
        methods = []
        for m in body.get('methods', []):
            place = methods[-1].ordinal + 1 if methods else 0
            methods.append(Method(name, text, place, m, where, numbering == 'ordinal'))
        sides = body.get('sides', 'both')
        if sides not in SIDES:
            where.fail('sides is one of %s' % ', '.join(SIDES))
        for m in methods:
            m.has_proxy = m.has_proxy and sides in ('both', 'proxy')
            m.has_stub = m.has_stub and sides in ('both', 'stub')
        ids = [m.id for m in methods]
        if len(set(ids)) != len(ids):
            twice = sorted({m.name for m in methods if ids.count(m.id) > 1})
            where.fail('two methods share an id (%s)' % ', '.join(twice))
        if numbering == 'ordinal' and ids != sorted(ids):
            where.fail('methods of an ordinal-numbered interface are listed in ordinal order')
        ORDINAL_NUMBERED[name] = numbering == 'ordinal'
        INTERFACE_METHODS[name] = methods
        interfaces.append((name, body.get('text', name), methods, where, emit))
        PROXY_CLASSES[name] = body.get('proxy_class')
        if emit:
            INCLUDES.extend(i for i in body.get('includes', []) if i not in INCLUDES)
        DEFAULTS[name] = bool(body.get('defaults', False))
        # The parameter and reply structs become definitions like any other.
        for m in methods:
            if m.pending is not None:
                m.validator = 'Pending%s_Params' % m.prefix
                continue
            if m.struct:
                m.validator = m.struct
            else:
                m.validator = 'Validate%s_Params' % m.prefix
                defs.define(m.validator, 'struct',
                            {'size': m.size, 'fields': fields_cell(m.params, m.check_enums)}, where,
                            emit)
            if m.has_reply and m.reply_struct:
                m.reply_validator = m.reply_struct
            elif m.has_reply:
                m.reply_validator = 'Validate%s_ResponseParams' % m.prefix
                defs.define(m.reply_validator, 'struct',
                            {'size': m.reply_size, 'fields': fields_cell(m.reply)}, where, emit)
    PEERS.clear()
    for name in defs.order:
        kind, body, where, emit = defs.rows[name]
        if kind != 'peer':
            continue
        target = body.get('interface')
        if target not in INTERFACE_METHODS:
            where.fail('peer %s names unknown interface %s' % (name, target))
        if emit:
            PEERS.append((name, target, where))
    return interfaces


# --- C++ ------------------------------------------------------------------------------------------

BY_VALUE = {'bool', 'i8', 'u8', 'i16', 'u16', 'f32', 'i32', 'u32', 'i64', 'u64', 'f64', 'status',
            'handle', 'enum', 'penum', 'opt32', 'conv'}


def arg_list(params, by_value=True, proxy=False):
    """Parameters as the implementation takes them (by value), as writers take them, or as a
    proxy takes them (endpoints by value, records by reference: their endpoints move out)."""
    if by_value:
        return ', '.join(('const Token& %s' if p.ctype == 'Token' else p.ctype + ' %s') % p.name
                         for p in params)

    def one(p):
        if p.kind in BY_VALUE:
            return '%s %s' % (p.ctype, p.name)
        if p.kind in MOVED_OUT:
            return ('%s %s' if proxy else '%s& %s') % (p.ctype, p.name)
        if p.kind == 'records' and p.record in DIRECT_TYPES:
            return 'const %s& %s' % (p.ctype, p.name)
        if p.kind.startswith('record') or p.kind.startswith('union'):
            return '%s& %s' % (p.ctype, p.name)
        return 'const %s& %s' % (p.ctype, p.name)
    return ', '.join(one(p) for p in params)


def native_function(p, verb):
    """ns::Type -> ns::<verb>Type."""
    ns, _, type_name = p.record.partition('@')[0].rpartition('::')
    return '%s%s%s' % (ns + '::' if ns else '', verb, type_name)


def write_params(params, size, out):
    out.append('  const uint32_t s = m->Allocate(%d);' % size)
    out.append('  InitStructHeader<%d>(m->data() + s);' % size)
    for p in params:
        at = 's + %d' % p.offset
        if p.kind == 'bool':
            out.append('  m->data()[%s] = static_cast<uint8_t>((m->data()[%s] & ~%du) | '
                       '(%s ? %du : 0u));' % (at, at, 1 << p.bit, p.name, 1 << p.bit))
        elif p.kind == 'status':
            out.append('  { const int32_t w = StatusCodeToWire(%s); '
                       'std::memcpy(m->data() + %s, &w, 4); }' % (p.name, at))
        elif p.kind in SCALARS:
            out.append('  std::memcpy(m->data() + %s, &%s, sizeof(%s));' % (at, p.name, p.name))
        elif p.kind.endswith('?') and p.kind[:-1] in SCALARS:
            value = ('static_cast<uint8_t>(*%s ? 1 : 0)' if p.kind == 'bool?' else '*%s') % p.name
            out.append('  if (%s) { const uint32_t b = m->Allocate(16); InitStructHeader<16>(m->data() '
                       '+ b); const auto v = %s; std::memcpy(m->data() + b + 8, &v, sizeof(v)); '
                       'LinkPointer(m, %s, PayloadFragment{m, b}); }' % (p.name, value, at))
        elif p.kind in ('token', 'token?'):
            out.append('  { PayloadFragment f{m}; SerializeToken(%s, &f); LinkPointer(m, %s, f); }'
                       % (p.name, at))
        elif p.kind in ('htoken?', 'htoken', 'htoken~'):
            out.append('  { const uint32_t b = m->Allocate(16); InitStructHeader<16>(m->data() + b); '
                       'PayloadFragment f{m}; SerializeToken(%s, &f); LinkPointer(m, b + 8, f); '
                       'LinkPointer(m, %s, PayloadFragment{m, b}); }' % (p.name, at))
        elif p.kind == 'enum':
            out.append('  { const int32_t w = EnumToWire_%s(%s); '
                       'std::memcpy(m->data() + %s, &w, 4); }' % (p.record, p.name, at))
        elif p.kind == 'conv':
            out.append('  { const uint32_t w = %sToWire(%s); std::memcpy(m->data() + %s, &w, 4); }'
                       % (p.record.partition('<')[0], p.name, at))
        elif p.kind == 'rbox?':
            out.append('  if (%s && %s->valid()) { const uint32_t b = m->Allocate(16); '
                       'InitStructHeader<16>(m->data() + b); IpcHandle h = %s->release(); '
                       'WriteHandle(m, b + 8, &h); LinkPointer(m, %s, PayloadFragment{m, b}); }'
                       % (p.name, p.name, p.name, at))
        elif p.kind in ('union', 'union?'):
            u = UNIONS[p.record]
            value = ('*' if p.kind == 'union?' else '') + p.name
            out.append('  %s{' % ('if (%s) ' % p.name if p.kind == 'union?' else ''))
            out.append('    auto& u = %s;' % value)
            out.append('    uint32_t words[2] = {16, 0};')
            out.append('    switch (u.index()) {')
            for i, (tag, akind, ctype) in enumerate(u.alternatives):
                out.append('      case %d: {' % i)
                out.append('        words[1] = %d;' % tag)
                out.append('        std::memcpy(m->data() + %s, words, 8);' % at)
                if akind == 'plain':
                    out.append('        std::memcpy(m->data() + %s + 8, &std::get<%d>(u), 8);'
                               % (at, i))
                else:
                    writer = {'str': 'SerializeStringAsByteArray', 'bytes': 'SerializeByteArray',
                              'record': 'Serialize' + ctype}[akind]
                    out.append('        PayloadFragment f{m};')
                    out.append('        %s(std::get<%d>(u), &f);' % (writer, i))
                    out.append('        LinkPointer(m, %s + 8, f);' % at)
                out.append('        break;')
                out.append('      }')
            out.append('    }')
            out.append('  }')
        elif p.kind == 'records?':
            out.append('  if (%s) { PayloadFragment f{m}; SerializeRecordPointerArray(*%s, &f, [](%s& e, '
                       'PayloadFragment* ef) { Serialize%s(e, ef); }); LinkPointer(m, %s, f); }'
                       % (p.name, p.name, p.record, p.record, at))
        elif p.kind == 'records' and p.record in DIRECT_TYPES:
            out.append('  { PayloadFragment f{m}; Serialize%sArray(%s, &f); LinkPointer(m, %s, f); }'
                       % (p.record, p.name, at))
        elif p.kind in ('records', 'records=', 'records~'):
            out.append('  { PayloadFragment f{m}; SerializeRecordPointerArray(%s, &f, [](%s& e, '
                       'PayloadFragment* ef) { Serialize%s(e, ef); }); LinkPointer(m, %s, f); }'
                       % (p.name, p.record, p.record, at))
        elif p.kind == 'handle':
            out.append('  { const uint32_t index = %s ? m->AppendHandle(%s) : kInvalidHandleIndex; '
                       'std::memcpy(m->data() + %s, &index, 4); }' % (p.name, p.name, at))
        elif p.kind == 'value':
            out.append('  { PayloadFragment f{m, %s}; SerializeValueUnion(%s, &f, true); }'
                       % (at, p.name))
        elif p.kind in ('region', 'region?'):
            out.append('  { PayloadFragment f{m}; SerializeSharedRegion(%s, &f); LinkPointer(m, %s, f); }'
                       % (p.name, at))
        elif p.kind in ('file', 'file?'):
            out.append('  SerializePlatformHandle(&%s, m, %s);' % (p.name, at))
        elif p.kind == 'strmap':
            out.append('  { PayloadFragment f{m}; SerializeStringMap(%s, &f); LinkPointer(m, %s, f); }'
                       % (p.name, at))
        elif p.kind.endswith('s') and p.kind[:-1] in SCALARS:
            out.append('  { PayloadFragment f{m}; SerializeScalarArray(%s, &f); LinkPointer(m, %s, f); }'
                       % (p.name, at))
        elif p.kind == 'receiver':
            out.append('  { IpcHandle h = %s.release(); WriteHandle(m, %s, &h); }' % (p.name, at))
        elif p.kind in ('pending_remote', 'pending_remote?'):
            out.append('  SerializeRemoteWithVersion(&%s, m, %s);' % (p.name, at))
        elif p.kind == 'remotes':
            out.append('  { PayloadFragment f{m}; SerializeRemoteArray(&%s, &f); LinkPointer(m, %s, f); }'
                       % (p.name, at))
        elif p.kind in ('pending_receiver', 'pending_receiver?'):
            out.append('  SerializeReceiver(&%s, m, %s);' % (p.name, at))
        elif p.kind in ('endpoint_value', 'endpoint_value?'):
            out.append('  SerializeAssociatedEndpoint(&%s, m, %s);' % (p.name, at))
        elif p.kind in ('versioned_aremote', 'versioned_aremote?'):
            out.append('  SerializeAssociatedRemoteWithVersion(&%s, m, %s);' % (p.name, at))
        elif p.kind in ('remote', 'remote?'):
            out.append('  WriteEndpoint(m, %s, &%s);' % (at, p.name))
        elif p.kind in ('arecv', 'aremote', 'aremote?'):
            out.append('  { const uint32_t words[2] = {%s.valid() ? m->AppendAssociated(%s.take_id()) '
                       ': kInvalidHandleIndex, 0}; std::memcpy(m->data() + %s, words, %d); }'
                       % (p.name, p.name, at, 4 if p.kind == 'arecv' else 8))
        elif p.kind == 'str=':
            out.append('  { PayloadFragment f{m}; SerializeStringAsByteArray(%s, &f); '
                       'LinkPointer(m, %s, f); }' % (p.name, at))
        elif p.kind == 'record':
            out.append('  { PayloadFragment f{m}; Serialize%s(%s, &f); LinkPointer(m, %s, f); }'
                       % (p.record, p.name, at))
        elif p.kind == 'record?':
            out.append('  if (%s) { PayloadFragment f{m}; Serialize%s(*%s, &f); '
                       'LinkPointer(m, %s, f); }' % (p.name, p.record, p.name, at))
        elif p.kind in ('record~', 'record='):
            out.append('  { PayloadFragment f{m}; Serialize%s(%s, &f); LinkPointer(m, %s, f); }'
                       % (p.record, p.name, at))
        elif p.kind == 'penum':
            out.append('  WriteNativeEnumField(%s, m, %s);' % (p.name, at))
        elif p.kind == 'abox':
            out.append('  { const uint32_t b = m->Allocate(16); InitStructHeader<16>(m->data() + b); '
                       'const uint32_t index = %s && %s->valid() ? m->AppendAssociated(%s->take_id()) '
                       ': kInvalidHandleIndex; std::memcpy(m->data() + b + 8, &index, 4); '
                       'LinkPointer(m, %s, PayloadFragment{m, b}); }' % (p.name, p.name, p.name, at))
        elif p.kind in ('native', 'native?', 'native='):
            out.append('  if (%s) { PayloadFragment f{m}; %s(*%s, &f); LinkPointer(m, %s, f); }'
                       % (p.name, native_function(p, 'Serialize'), p.name, at))
        elif p.kind in ('nunion', 'nvalue', 'nvalues'):
            out.append('  %s(%s, m, %s);' % (native_function(p, 'Write'), p.name, at))
        elif p.kind in ('handunion', 'handunion?'):
            out.append('  %s(%s, m, %s);' % (native_function(p, 'Serialize'), p.name, at))
        elif p.kind in HAND:
            out.append('  { PayloadFragment f{m}; %s(%s, &f); LinkPointer(m, %s, f); }'
                       % (native_function(p, 'Serialize'), p.name, at))
        elif p.kind in HAND_VALUES:
            out.append('  %s(%s, m, %s);' % (native_function(p, 'Write'), p.name, at))
        elif p.kind in HELD and held_form(p) == 'union':
            out.append('  %s(%s, m, %s);' % (native_function(p, 'Serialize'), p.name, at))
        elif p.kind in HELD:
            value = '*' + p.name if p.kind == 'held?' else p.name
            line = '{ PayloadFragment f{m}; %s(%s, &f); LinkPointer(m, %s, f); }' % (
                native_function(p, 'Serialize'), value, at)
            out.append('  if (%s) %s' % (p.name, line) if p.kind == 'held?' else '  ' + line)
        elif p.kind == 'opt32':
            out.append('  if (%s != -1) { const uint32_t b = m->Allocate(16); InitStructHeader<16>(m->data() '
                       '+ b); std::memcpy(m->data() + b + 8, &%s, 4); LinkPointer(m, %s, '
                       'PayloadFragment{m, b}); }' % (p.name, p.name, at))
        elif p.kind == 'pickled':
            out.append('  { PayloadFragment f{m}; SerializePickledRecord(%s, &f); '
                       'LinkPointer(m, %s, f); }' % (p.name, at))
        elif p.kind == 'pickled?':
            out.append('  if (%s) { PayloadFragment f{m}; SerializePickledRecord(*%s, &f); '
                       'LinkPointer(m, %s, f); }' % (p.name, p.name, at))
        elif p.kind == 'pickleds=':
            out.append('  { PayloadFragment f{m}; WritePickledList(%s, &f); LinkPointer(m, %s, f); }'
                       % (p.name, at))
        elif p.kind == 'headers':
            out.append('  { PayloadFragment f{m}; SerializeHeaderPairList(%s, &f); '
                       'LinkPointer(m, %s, f); }' % (p.name, at))
        elif p.kind == 'url?':
            out.append('  if (%s) { PayloadFragment f{m}; SerializeTextStruct(*%s, &f); '
                       'LinkPointer(m, %s, f); }' % (p.name, p.name, at))
        elif p.kind in ('url', 'origin'):
            out.append('  { PayloadFragment f{m}; SerializeTextStruct(%s, &f); LinkPointer(m, %s, f); }'
                       % (p.name, at))
        elif p.kind == 'time':
            out.append('  { PayloadFragment f{m}; SerializeTimeStruct(%s, &f); LinkPointer(m, %s, f); }'
                       % (p.name, at))
        elif p.kind == 'time?':
            out.append('  if (%s) { PayloadFragment f{m}; SerializeTimeStruct(*%s, &f); '
                       'LinkPointer(m, %s, f); }' % (p.name, p.name, at))
        elif p.kind == 'otoken':
            out.append('  if (%s) { PayloadFragment f{m}; SerializeToken(*%s, &f); '
                       'LinkPointer(m, %s, f); }' % (p.name, p.name, at))
        elif p.kind == 'strs?':
            out.append('  if (%s) { PayloadFragment f{m}; SerializeStringArray(*%s, &f); '
                       'LinkPointer(m, %s, f); }' % (p.name, p.name, at))
        elif p.kind in ('origins', 'urls'):
            out.append('  { PayloadFragment f{m}; SerializeTextStructArray(%s, &f); LinkPointer(m, %s, f); }'
                       % (p.name, at))
        elif p.kind == 'dict':
            out.append('  { PayloadFragment f{m}; SerializeValueDictionaryStruct(%s, &f); '
                       'LinkPointer(m, %s, f); }' % (p.name, at))
        else:
            writer = {'str': 'SerializeStringAsByteArray', 'str?': 'SerializeStringAsByteArray',
                      'str16': 'SerializeString16', 'bytes': 'SerializeByteArray',
                      'bytes?': 'SerializeByteArray', 'strs': 'SerializeStringArray'}[p.kind]
            value = '*' + p.name if p.kind == 'str?' else p.name
            line = '{ PayloadFragment f{m}; %s(%s, &f); LinkPointer(m, %s, f); }' % (
                writer, value, at)
            out.append('  if (%s) %s' % (p.name, line) if p.kind == 'str?' else '  ' + line)
    out.append('  return s;')


def read_params(params, size, target, out):
    """Reads into `target`.<name>; a failure jumps to the caller's report."""
    out.append('  const uint64_t s = kMessageHeaderSize;')
    out.append('  if (!r.Struct(s, %d)) return false;' % size)
    for p in params:
        at = 's + %d' % p.offset
        dst = '%s%s' % (target, p.name)
        if p.kind == 'bool':
            out.append('  %s = ((r.Get<uint8_t>(%s) >> %d) & 1) != 0;' % (dst, at, p.bit))
        elif p.kind == 'status':
            out.append('  if (!StatusCodeFromWire(r.Get<int32_t>(%s), &%s)) return false;'
                       % (at, dst))
        elif p.kind in SCALARS:
            out.append('  %s = r.Get<%s>(%s);' % (dst, p.ctype, at))
        elif p.kind.endswith('?') and p.kind[:-1] in SCALARS:
            value = ('(r.Get<uint8_t>(t + 8) & 1) != 0' if p.kind == 'bool?'
                     else 'r.Get<%s>(t + 8)' % KINDS[p.kind[:-1]][0])
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; %s.reset(); '
                       'if (t != 0) { if (!r.Struct(t, 16)) return false; %s = %s; } }'
                       % (at, dst, dst, value))
        elif p.kind == 'token':
            out.append('  if (!ReadRequiredToken(r, %s, &%s) || IsZeroToken(%s)) return false;'
                       % (at, dst, dst))
        elif p.kind == 'token?':
            out.append('  { std::optional<Token> t; if (!ReadOptionalToken(r, %s, &t)) return false; '
                       'if (t) { if (IsZeroToken(*t)) return false; %s = *t; } }' % (at, dst))
        elif p.kind in ('htoken?', 'htoken~'):
            out.append('  { uint64_t b = 0; if (!r.Target(%s, &b)) return false; if (b != 0 && '
                       '(!r.Struct(b, 16) || !ReadRequiredToken(r, b + 8, &%s) || IsZeroToken(%s))) '
                       'return false; }' % (at, dst, dst))
        elif p.kind == 'enum':
            out.append('  if (!EnumFromWire_%s(r.Get<int32_t>(%s), &%s)) return false;'
                       % (p.record, at, dst))
        elif p.kind == 'conv':
            out.append('  if (!%sFromWire(r.Get<uint32_t>(%s), &%s)) return false;'
                       % (p.record.partition('<')[0], at, dst))
        elif p.kind == 'htoken':
            out.append('  { uint64_t b = 0; if (!r.Target(%s, &b) || b == 0 || !r.Struct(b, 16) || '
                       '!ReadRequiredToken(r, b + 8, &%s) || IsZeroToken(%s)) return false; }'
                       % (at, dst, dst))
        elif p.kind == 'rbox?':
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; %s.reset(); '
                       'if (t != 0) { IpcHandle h = 0; if (!r.Struct(t, 16) || !r.Handle(t + 8, &h) || '
                       'h == 0) return false; %s = std::make_unique<InterfaceEndpoint>(h); } }'
                       % (at, dst, dst))
        elif p.kind == 'str=':
            out.append('  { std::optional<std::string> t; if (!r.OptionalString(%s, &t)) return false; '
                       '%s = t ? std::move(*t) : std::string(); }' % (at, dst))
        elif p.kind in ('union', 'union?'):
            u = UNIONS[p.record]
            out.append('  if (!r.Has(%s, 16)) return false;' % at)
            if p.kind == 'union?':
                out.append('  %s.reset();' % dst)
            out.append('  if (r.Get<uint32_t>(%s) != 0) {' % at)
            out.append('    switch (r.Get<uint32_t>(%s + 4)) {' % at)
            for i, (tag, akind, ctype) in enumerate(u.alternatives):
                out.append('      case %d: {' % tag)
                if p.kind == 'union?':
                    out.append('        auto& v = std::get<%d>(%s.emplace(std::in_place_index<%d>));'
                               % (i, dst, i))
                else:
                    out.append('        auto& v = %s.emplace<%d>();' % (dst, i))
                if akind == 'plain':
                    out.append('        v = r.Get<uint64_t>(%s + 8);' % at)
                elif akind == 'str':
                    out.append('        if (!r.String(%s + 8, &v)) return false;' % at)
                elif akind == 'bytes':
                    out.append('        if (!DeserializeByteArrayOrClear(r, %s + 8, &v)) return false;'
                               % at)
                else:
                    out.append('        uint64_t t = 0;')
                    out.append('        if (!r.Target(%s + 8, &t) || t == 0 || !Read%s(r, t, &v)) '
                               'return false;' % (at, ctype))
                out.append('        break;')
                out.append('      }')
            out.append('      default:')
            out.append('        return false;')
            out.append('    }')
            if p.kind == 'union':
                out.append('  } else {')
                out.append('    return false;')
            out.append('  }')
        elif p.kind == 'records?':
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; %s.reset(); '
                       'if (t != 0 && !ReadRecordPointerArray<NullElement::kReset>(r, %s, &%s.emplace(), '
                       'Read%s)) return false; }' % (at, dst, at, dst, p.record))
        elif p.kind == 'records' and p.record in DIRECT_TYPES:
            # Read straight into elements made one by one by the type's own array reader.
            out.append('  { uint64_t t = 0; uint32_t n = 0; if (!r.Target(%s, &t) || t == 0 || '
                       '!r.Array(t, 8, &n) || !Read%sArray(r, t, n, &%s)) return false; }'
                       % (at, p.record, dst))
        elif p.kind == 'records':
            out.append('  { uint64_t t = 0; uint32_t n = 0; if (!r.Target(%s, &t) || t == 0 || '
                       '!r.Array(t, 8, &n)) return false; %s.clear(); %s.resize(n); '
                       'for (uint32_t i = 0; i < n; ++i) { uint64_t e = 0; if (!r.Target(t + 8 + '
                       'uint64_t{i} * 8, &e) || e == 0 || !Read%s(r, e, &%s[i])) return false; } }'
                       % (at, dst, dst, p.record, dst))
        elif p.kind in ('region', 'region?'):
            out.append('  if (!ReadSharedRegion(r, %s, %s, &%s)) return false;'
                       % (at, 'true' if p.kind == 'region' else 'false', dst))
        elif p.kind in ('file', 'file?'):
            out.append('  if (!ReadPlatformHandle(r, %s, &%s)%s) return false;'
                       % (at, dst, ' || !%s.valid()' % dst if p.kind == 'file' else ''))
        elif p.kind == 'strmap':
            out.append('  if (!ReadStringMap(r, %s, &%s)) return false;' % (at, dst))
        elif p.kind.endswith('s') and p.kind[:-1] in SCALARS:
            out.append('  if (!ReadScalarArray(r, %s, &%s)) return false;' % (at, dst))
        elif p.kind == 'receiver':
            out.append('  { IpcHandle h = 0; if (!r.Handle(%s, &h)) return false; '
                       '%s = InterfaceEndpoint(h); }' % (at, dst))
        elif p.kind in ('remote', 'remote?'):
            out.append('  if (!ReadEndpoint(r, %s, &%s)) return false;' % (at, dst))
        elif p.kind == 'remotes':
            out.append('  if (!ReadRemoteArray(r, %s, &%s)) return false;' % (at, dst))
        elif p.kind in PENDING_HOLDERS:
            reader = {'pending_remote': 'ReadRemoteWithVersion', 'pending_receiver': 'TakeReceiverFromMessage',
                      'endpoint_value': 'ReadAssociatedEndpoint',
                      'versioned_aremote': 'ReadAssociatedRemoteWithVersion'}[p.kind.rstrip('?')]
            out.append('  if (!%s(r, %s, &%s, %s)) return false;'
                       % (reader, at, dst, 'false' if p.kind.endswith('?') else 'true'))
        elif p.kind in ('arecv', 'aremote', 'aremote?'):
            out.append('  if (!ReadPendingAssociated(r, %s, &%s)) return false;' % (at, dst))
        elif p.kind == 'record':
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t) || t == 0 || '
                       '!Read%s(r, t, &%s)) return false; }' % (at, p.record, dst))
        elif p.kind == 'record?':
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; %s.reset(); '
                       'if (t != 0 && !Read%s(r, t, &%s.emplace())) return false; }'
                       % (at, dst, p.record, dst))
        elif p.kind == 'abox':
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t) || t == 0 || !r.Struct(t, 16)) '
                       'return false; %s = std::make_unique<PendingAssociated>(); '
                       'if (!ReadPendingAssociated(r, t + 8, %s.get())) return false; }'
                       % (at, dst, dst))
        elif p.kind in HELD and held_form(p) == 'union':
            out.append('  if (!%s(r, %s, &%s)) return false;' % (native_function(p, 'Read'), at, dst))
        elif p.kind in ('native', 'held'):
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t) || t == 0 || '
                       '!%s(r, t, &%s%s)) return false; }' % (
                           at, native_function(p, 'Read'), dst, ', kLastValueOfMessage' if p.adopts else ''))
        elif p.kind == 'native=':
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; '
                       '%s = std::make_unique<%s>(); if (t != 0 && !%s(r, t, &%s)) return false; }'
                       % (at, dst, p.record.partition('@')[0], native_function(p, 'Read'), dst))
        elif p.kind == 'nunion':
            out.append('  if (!r.Has(%s, 16) || !%s(r, %s, &%s)) return false;'
                       % (at, native_function(p, 'Read'), at, dst))
        elif p.kind in HAND:
            out.append('  if (!%sField(r, %s, &%s)) return false;'
                       % (native_function(p, 'Read'), at, dst))
        elif p.kind in HAND_VALUES:
            out.append('  if (!%s(r, %s, &%s)) return false;' % (native_function(p, 'Read'), at, dst))
        elif p.kind in ('nvalue', 'nvalues'):
            out.append('  if (!r.Has(%s, 8) || !%s(r, %s, &%s)) return false;'
                       % (at, native_function(p, 'Read'), at, dst))
        elif p.kind in ('held?', 'held='):
            # held? starts disengaged and engages for a present value; held= keeps its default.
            engaged = p.kind == 'held?'
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false;%s '
                       'if (t != 0 && !%s(r, t, &%s%s)) return false; }'
                       % (at, ' %s.reset();' % dst if engaged else '', native_function(p, 'Read'), dst,
                          '.emplace()' if engaged else ''))
        elif p.kind == 'native?':
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; %s.reset(); '
                       'if (t != 0 && !%s(r, t, &%s)) return false; }'
                       % (at, dst, native_function(p, 'Read'), dst))
        elif p.kind == 'penum':
            out.append('  { int32_t v = 0; if (!ReadNativeEnumField(r, %s, &v) || !(%s)) return false; '
                       '%s = v; }' % (at, ENUMS[p.record].test('v'), dst))
        elif p.kind == 'opt32':
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; %s = -1; '
                       'if (t != 0) { if (!r.Struct(t, 16)) return false; %s = r.Get<int32_t>(t + 8); } }'
                       % (at, dst, dst))
        elif p.kind in ('record~', 'record='):
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; %s = %s{}; '
                       'if (t != 0 && !Read%s(r, t, &%s)) return false; }'
                       % (at, dst, p.record, p.record, dst))
        elif p.kind == 'pickled':
            out.append('  if (!ReadPickledRecordField(r, %s, &%s)) return false;' % (at, dst))
        elif p.kind == 'pickled?':
            out.append('  if (!ReadOptionalPickledRecordField(r, %s, &%s)) return false;' % (at, dst))
        elif p.kind == 'pickleds=':
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; if (t == 0) %s.clear(); '
                       'else if (!ReadPickledList(r, t, &%s)) return false; }' % (at, dst, dst))
        elif p.kind in ('records=', 'records~'):
            out.append('  if (!ReadRecordPointerArray<NullElement::kReset>(r, %s, &%s, Read%s)) '
                       'return false;' % (at, dst, p.record))
        elif p.kind == 'headers':
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; %s.clear(); '
                       'if (t != 0 && !ReadHeaderPairList(r, %s, &%s)) return false; }'
                       % (at, dst, at, dst))
        elif p.kind == 'url?':
            out.append('  if (!ReadOptionalTextStruct(r, %s, &%s)) return false;' % (at, dst))
        elif p.kind in ('url', 'origin'):
            out.append('  { std::optional<std::string> t; if (!ReadOptionalTextStruct(r, %s, &t)) '
                       'return false; %s = t ? std::move(*t) : std::string(); }' % (at, dst))
        elif p.kind in ('time', 'time?'):
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; if (t != 0) { '
                       'if (!r.Struct(t, 16)) return false; %s = r.Get<int64_t>(t + 8); } }'
                       % (at, dst))
        elif p.kind == 'otoken':
            out.append('  if (!ReadOptionalToken(r, %s, &%s)) return false;' % (at, dst))
        elif p.kind == 'strs?':
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; %s.reset(); '
                       'if (t != 0 && !DeserializeStringArray(r, %s, &%s.emplace())) return false; }'
                       % (at, dst, at, dst))
        elif p.kind in ('origins', 'urls'):
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; %s.clear(); '
                       'if (t != 0 && !ReadTextStructArray(r, %s, &%s)) return false; }'
                       % (at, dst, at, dst))
        elif p.kind == 'dict':
            out.append('  { uint64_t t = 0, map = 0; if (!r.Target(%s, &t) || t == 0 || !r.Struct(t, 16) || '
                       '!r.Target(t + 8, &map) || map == 0 || !r.Dictionary(map, &%s, 1)) return false; }'
                       % (at, dst))
        else:
            reader = {'str': 'r.String(%s, &%s)', 'str?': 'r.OptionalString(%s, &%s)',
                      'str16': 'r.String16(%s, &%s)',
                      'bytes': 'DeserializeByteArrayOrClear(r, %s, &%s)',
                      'bytes?': 'DeserializeByteArrayOrClear(r, %s, &%s)',
                      'strs': 'DeserializeStringArrayOrClear(r, %s, &%s)',
                      'value': 'r.Value(%s, &%s)', 'handle': 'r.Handle(%s, &%s)'}[p.kind]
            out.append('  if (!%s) return false;' % (reader % (at, dst)))
    out.append('  return true;')


def values_struct(name, params):
    lines = ['struct %s {' % name]
    for p in params:
        # A null time reads as 0, an absent optional 32-bit value as -1.
        init = ' = 0' if p.kind in ('i8', 'u8', 'i16', 'u16', 'i32', 'u32', 'i64', 'u64', 'status',
                                    'handle', 'f32', 'f64', 'time') else (' = false' if p.kind == 'bool' else '')
        if p.kind == 'opt32':
            init = ' = -1'
        if p.kind in ('enum', 'penum'):
            init = ' = %d' % ENUMS[p.record].fallback
        if p.kind == 'conv':
            init = ' = 0'
        if p.kind in ('token?', 'htoken?', 'htoken~'):
            # An absent token reads as a fresh one.
            init = ' = GenerateRandomToken()'
        lines.append('  %s %s%s;' % (p.ctype, p.name, init))
    handles = [p.name for p in params if p.kind == 'handle']
    if handles:
        lines.append('  // Handles not moved out are closed.')
        lines.append('  ~%s() {' % name)
        for h in handles:
            lines.append('    if (%s) core::Close(%s);' % (h, h))
        lines.append('  }')
        lines.append('  %s() = default;' % name)
        lines.append('  %s(const %s&) = delete;' % (name, name))
    lines.append('};')
    return lines


def moved(params, prefix):
    return ', '.join(('std::exchange(%s%s, 0)' % (prefix, p.name)) if p.kind == 'handle'
                     else 'std::move(%s%s)' % (prefix, p.name) for p in params)


def proxy_header(name, methods, proxy_class):
    """The proxy class of `methods` (those whose proxy side this output declares)."""
    h = []
    h += ['class %s {' % proxy_class, ' public:',
          '  explicit %s(std::shared_ptr<Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}'
          % proxy_class]
    for m in methods:
        args = arg_list(m.params, False, proxy=True)
        if m.sync:
            outs = ', '.join('%s* out_%s' % (p.ctype, p.name) for p in m.reply)
            h.append('  // Waits for the reply; false when the pipe closed first.')
            h.append('  bool %s(%s);' % (m.proxy, ', '.join(a for a in (args, outs) if a)))
        if m.sync and m.callback_form:
            h.append('  // Returns at once; the reply runs `callback`.')
        if m.has_reply and (not m.sync or m.callback_form):
            h.append('  void %s(%s);' % (m.proxy, ', '.join(
                a for a in (args, '%s::%sCallback callback' % (name, m.name)) if a)))
        elif not m.has_reply:
            h.append('  void %s(%s);' % (m.proxy, args))
    h += ['  Endpoint* endpoint() const { return endpoint_.get(); }', '', ' private:',
          '  std::shared_ptr<Endpoint> endpoint_;', '};', '']
    return h


def stub_header(name, stub_class):
    h = []
    h += ['class %s : public MessageReceiver {' % stub_class, ' public:',
          '  explicit %s(%s* impl) : impl_(impl) {}' % (stub_class, name),
          '  bool Accept(Message* message) override;',
          '  bool AcceptWithResponder(Message* message, std::shared_ptr<Endpoint> responder) '
          'override;', '', ' private:', '  %s* impl_;' % name, '};', '']

    return h


def proxy_responders(name, methods, tag=''):
    """The reply forwarders and synchronous responders of the proxy methods (named with `tag`)."""
    c = []
    for m in methods:
        if m.has_reply and (not m.sync or m.callback_form):
            c += ['class %s%s_Forwarder : public MessageResponder {' % (m.prefix, tag), ' public:',
                  '  explicit %s%s_Forwarder(%s::%sCallback callback) : callback_(std::move(callback)) {}'
                  % (m.prefix, tag, name, m.name),
                  '  bool Accept(Message* message) override {',
                  '    PayloadReader r(message);',
                  '    %s_ResponseParams values;' % m.prefix,
                  '    if (!Read%s_ResponseParams(r, &values)) {' % m.prefix,
                  '      ReportUnreadMessage(message, k%sName, %d, true);'
                  % (name, m.ordinal),
                  '      return false;', '    }',
                  '    if (callback_) std::move(callback_).Run(%s);' % moved(m.reply, 'values.'),
                  '    return true;', '  }', '', ' private:',
                  '  %s::%sCallback callback_;' % (name, m.name), '};', '']
        if m.sync:
            c += ['class %s%s_SyncResponder : public MessageResponder {' % (m.prefix, tag), ' public:',
                  '  %s%s_SyncResponder(bool* received%s)' % (m.prefix, tag, ''.join(
                      ', %s* out_%s' % (p.ctype, p.name) for p in m.reply)),
                  '      : received_(received)%s {}' % ''.join(
                      ', out_%s_(out_%s)' % (p.name, p.name) for p in m.reply),
                  '  bool Accept(Message* message) override {',
                  '    PayloadReader r(message);',
                  '    %s_ResponseParams values;' % m.prefix,
                  '    if (!Read%s_ResponseParams(r, &values)) {' % m.prefix,
                  '      ReportUnreadMessage(message, k%sName, %d, true);'
                  % (name, m.ordinal),
                  '      return false;', '    }']
            for p in m.reply:
                value = ('std::exchange(values.%s, 0)' if p.kind == 'handle'
                         else 'std::move(values.%s)') % p.name
                c.append('    if (out_%s_) *out_%s_ = %s;' % (p.name, p.name, value))
            c += ['    *received_ = true;', '    return true;', '  }', '', ' private:',
                  '  bool* received_;']
            c += ['  %s* out_%s_;' % (p.ctype, p.name) for p in m.reply]
            c += ['};', '']
    return c


def proxy_methods(name, methods, proxy_class, tag=''):
    c = []
    for m in methods:
        args = arg_list(m.params, False, proxy=True)
        names = ', '.join(p.name for p in m.params)
        flags = 0 if not m.has_reply else (1 if not m.sync else (13 if m.flag8 else 5))
        if m.sync:
            outs = ', '.join('%s* out_%s' % (p.ctype, p.name) for p in m.reply)
            c.append('bool %s::%s(%s) {' % (proxy_class, m.proxy, ', '.join(
                a for a in (args, outs) if a)))
        elif m.has_reply:
            c.append('void %s::%s(%s) {' % (proxy_class, m.proxy, ', '.join(
                a for a in (args, '%s::%sCallback callback' % (name, m.name)) if a)))
        else:
            c.append('void %s::%s(%s) {' % (proxy_class, m.proxy, args))
        if m.sync:
            # Recorded while the bindings' trace category is on: the whole call, wait included.
            c.append('  ::ipc::bindings::ScopedSyncCallTrace trace("%s.%s");' % (m.text, m.name))
        c.append('  Message message(k%sId, %d);' % (m.prefix, flags))
        c.append('  Serialize%s_Params(&message%s);' % (m.prefix, ''.join(
            ', ' + n for n in [names] if n)))
        if m.sync:
            c.append('  bool received = false;')
            c.append('  endpoint_->SendWithResponder(std::move(message), '
                     'std::make_unique<%s%s_SyncResponder>(&received%s));' % (
                         m.prefix, tag, ''.join(', out_%s' % p.name for p in m.reply)))
            c.append('  return received;')
        elif m.has_reply:
            c.append('  endpoint_->SendWithResponder(std::move(message), '
                     'std::make_unique<%s%s_Forwarder>(std::move(callback)));' % (m.prefix, tag))
        else:
            c.append('  endpoint_->Send(std::move(message));')
        c.append('}')
        c.append('')
        if m.sync and m.callback_form:
            c.append('void %s::%s(%s) {' % (proxy_class, m.proxy, ', '.join(
                a for a in (args, '%s::%sCallback callback' % (name, m.name)) if a)))
            c.append('  Message message(k%sId, 1);' % m.prefix)
            c.append('  Serialize%s_Params(&message%s);' % (m.prefix, ''.join(
                ', ' + n for n in [names] if n)))
            c.append('  endpoint_->SendWithResponder(std::move(message), '
                     'std::make_unique<%s%s_Forwarder>(std::move(callback)));' % (m.prefix, tag))
            c.append('}')
            c.append('')
    return c


def stub_dispatch(name, methods, stub_class):
    c = []
    for with_responder in (False, True):
        if with_responder:
            c.append('bool %s::AcceptWithResponder(Message* message, '
                     'std::shared_ptr<Endpoint> responder) {' % stub_class)
        else:
            c.append('bool %s::Accept(Message* message) {' % stub_class)
        c.append('  if (impl_ == nullptr) return false;')
        c.append('  switch (message->method_id()) {')
        for m in methods:
            if m.has_reply != with_responder:
                continue
            c.append('    case k%sId: {' % m.prefix)
            c.append('      PayloadReader r(message);')
            c.append('      %s_Params values;' % m.prefix)
            c.append('      if (!Read%s_Params(r, &values)) {' % m.prefix)
            c.append('        ReportUnreadMessage(message, k%sName, %d, false);'
                     % (name, m.ordinal))
            c.append('        return false;')
            c.append('      }')
            args = moved(m.params, 'values.')
            if with_responder:
                c.append('      auto state = std::make_unique<ResponderState>(message->request_id(), '
                         'message->trace_id(), message->is_sync(), std::move(responder));')
                if m.reply_by_reference:
                    lambda_args = ', '.join(('%s %s' if p.kind in BY_VALUE else 'const %s& %s')
                                            % (p.ctype, p.name) for p in m.reply)
                else:
                    lambda_args = ', '.join('%s %s' % (p.ctype, p.name) for p in m.reply)
                c.append('      %s::%s%s callback = base::BindOnce(' % (
                    name, m.name, 'Reply' if m.reply_by_reference else 'Callback'))
                c.append('          [](std::unique_ptr<ResponderState> state%s) {' % (
                    ', ' + lambda_args if lambda_args else ''))
                c.append('            Message reply(k%sId, kMessageIsResponse);' % m.prefix)
                c.append('            Serialize%s_ResponseParams(&reply%s);' % (
                    m.prefix, ''.join(', ' + p.name for p in m.reply)))
                c.append('            state->SendReply(std::move(reply));')
                c.append('          },')
                c.append('          std::move(state));')
                args = (args + ', ' if args else '') + 'std::move(callback)'
            c.append('      impl_->%s(%s);' % (m.name, args))
            c.append('      return true;')
            c.append('    }')
        c.append('  }')
        c.append('  return false;')
        c.append('}')
        c.append('')
    return c


def generate_interface(name, text, methods, proxy_class=None):
    proxy_class = proxy_class or name + 'Proxy'
    h, c = [], []
    h += ['// ---- interface %s ----' % name, '',
          'inline constexpr char k%sName[] = "%s";' % (name, text)]
    for m in methods:
        h.append('inline constexpr uint32_t k%sId = 0x%x;' % (m.prefix, m.id))
        if m.pending is not None:
            h.append('inline constexpr uint32_t k%sOrdinal = %d;  // pending' % (m.prefix, m.ordinal))
    h += ['', 'const InterfaceInfo* %sInfo();' % name,
          '// Validation of a received request (and reply): refuses ids that match no method.',
          'bool %sMessageValidator(Message* message);' % name]
    if any(m.has_reply for m in methods):
        h.append('bool %sReplyValidator(Message* message);' % name)
    h += [
          '// The stable-hash function of the message\'s method; null for an id %s lacks.' % name,
          'StableHashFunction %sMethodInfo(const Message& message);' % name]
    for m in methods:
        h.append('uint32_t %s_StableHash();' % m.prefix)
    h.append('')
    # Values and their writers and readers, public so tests and harnesses can use them.
    pending = [m for m in methods if m.pending is not None]
    all_methods, methods = methods, [m for m in methods if m.pending is None]
    for m in methods:
        h += values_struct('%s_Params' % m.prefix, m.params)
        h.append('uint32_t Serialize%s_Params(Message* m%s);' % (
            m.prefix, ''.join(', ' + a for a in [arg_list(m.params, False)] if a)))
        h.append('bool Read%s_Params(PayloadReader& r, %s_Params* out);' % (m.prefix, m.prefix))
        if m.has_reply:
            h += values_struct('%s_ResponseParams' % m.prefix, m.reply)
            h.append('uint32_t Serialize%s_ResponseParams(Message* m%s);' % (
                m.prefix, ''.join(', ' + a for a in [arg_list(m.reply, False)] if a)))
            h.append('bool Read%s_ResponseParams(PayloadReader& r, %s_ResponseParams* out);'
                     % (m.prefix, m.prefix))
        h.append('')
    # The implementation interface.
    h += ['class %s {' % name, ' public:', '  virtual ~%s() = default;' % name]
    for m in methods:
        if m.has_reply:
            h.append('  using %sCallback = base::BoundCallback<void(%s)>;' % (
                m.name, ', '.join(p.ctype for p in m.reply)))
        if m.reply_by_reference:
            h.append('  using %sReply = base::BoundCallback<void(%s)>;' % (
                m.name, ', '.join(p.ctype if p.kind in BY_VALUE else 'const %s&' % p.ctype
                                  for p in m.reply)))
    for m in methods:
        args = arg_list(m.params)
        if m.reply_by_reference:
            args = (args + ', ' if args else '') + '%sReply reply' % m.name
        elif m.has_reply:
            args = (args + ', ' if args else '') + '%sCallback callback' % m.name
        h.append('  virtual void %s(%s) = 0;' % (m.name, args))
        if m.sync:
            # The blocking form takes the slot after the reply-callback form; by default it runs
            # that form and reports whether it answered before returning.
            outs = ', '.join('%s* out_%s' % (p.ctype, p.name) for p in m.reply)
            h.append('  virtual bool %sSync(%s) {' % (m.name, ', '.join(
                a for a in (arg_list(m.params), outs) if a)))
            h.append('    bool answered = false;')
            cb_args = ', '.join('%s %s' % (p.ctype, p.name) for p in m.reply)
            h.append('    %s(%sbase::BindOnce([](bool* answered%s%s) {' % (
                m.name, ''.join('%s, ' % a for a in [moved(m.params, '')] if a),
                ''.join(', %s* out_%s' % (p.ctype, p.name) for p in m.reply),
                ', ' + cb_args if cb_args else ''))
            for p in m.reply:
                h.append('      if (out_%s) *out_%s = std::move(%s);' % (p.name, p.name, p.name))
            h.append('      *answered = true;')
            h.append('    }, &answered%s));' % ''.join(', out_%s' % p.name for p in m.reply))
            h.append('    return answered;')
            h.append('  }')
    h += ['};', '']
    if DEFAULTS.get(name):
        h += ['// Drops every one-way call and answers every other with default values (after',
              '// OnDefault with the method\'s ordinal); an implementation overrides what it serves.',
              'class %sDefaults : public %s {' % (name, name), ' public:',
              '  virtual void OnDefault(uint32_t ordinal) {}']
        for m in methods:
            args = arg_list(m.params)
            if m.has_reply:
                reply = 'reply' if m.reply_by_reference else 'callback'
                args = (args + ', ' if args else '') + '%s%s %s' % (
                    m.name, 'Reply' if m.reply_by_reference else 'Callback', reply)
                h.append('  void %s(%s) override { OnDefault(%d); std::move(%s).Run(%s); }' % (
                    m.name, args, m.ordinal, reply, ', '.join('%s{}' % p.ctype for p in m.reply)))
            else:
                h.append('  void %s(%s) override { OnDefault(%d); }' % (m.name, args, m.ordinal))
        h += ['};', '']
    proxied = [m for m in methods if m.has_proxy]
    served = [m for m in methods if m.has_stub]
    if proxied:
        h += proxy_header(name, proxied, proxy_class)
    if served:
        h += stub_header(name, name + 'Stub')

    # ---- source ----
    c += ['// ---- interface %s ----' % name, '', 'namespace {', '']
    for m in pending:
        c += ['// %s is pending (%s): every message of it is refused.' % (m.name, m.pending),
              'bool %s(const void*, ValidationContext* context) {' % m.validator,
              '  ReportValidationError(context, kErrorIllegalRange, "%s.%s is pending: %s");'
              % (name, m.name, m.pending.replace('"', "'")),
              '  return false;', '}', '']
    by_ordinal = ORDINAL_NUMBERED.get(name, False)
    entries = all_methods
    if by_ordinal:
        # One entry per ordinal up to the highest; a gap has no validators and matches nothing.
        known = {m.id: m for m in methods}
        entries = [known.get(i) or i for i in range(max(known) + 1 if known else 0)]
    c.append('const MethodValidation k%sMethods[] = {' % name)
    for m in entries:
        if isinstance(m, int):
            c.append('    {%du, %d, nullptr, nullptr},  // gap' % (m, m))
            continue
        response = 'nullptr'
        if m.has_reply:
            response = m.validator if m.pending is not None else m.reply_validator
        checked = ', %d' % m.checked_on_read if m.checked_on_read and m.pending is None else ''
        c.append('    {k%sId, %d, %s, %s%s},' % (
            m.prefix, m.ordinal if not by_ordinal else m.id, m.validator, response, checked))
    c += ['};', '']
    c += proxy_responders(name, proxied)
    c += ['}  // namespace', '']
    c += ['const InterfaceInfo* %sInfo() {' % name,
          '  static const InterfaceInfo info = {k%sName, %d, k%sMethods};' % (
              name, len(entries), name),
          '  return &info;', '}', '',
          'bool %sMessageValidator(Message* message) {' % name,
          '  return ValidateMessageForInterface(message, %sInfo());' % name, '}', '']
    if any(m.has_reply for m in all_methods):
        c += ['bool %sReplyValidator(Message* message) {' % name,
              '  return ValidateResponseForInterface(message, %sInfo());' % name, '}', '']
    for m in all_methods:
        c += ['uint32_t %s_StableHash() {' % m.prefix,
              '  uint32_t value = 0x%08xu;' % m.hash,
              '  KeepValueAlive(&value);', '  return value;', '}']
    c += ['', 'StableHashFunction %sMethodInfo(const Message& message) {' % name,
          '  switch (message.method_id()) {']
    for m in all_methods:
        c.append('    case k%sId: return %s_StableHash;' % (m.prefix, m.prefix))
    c += ['  }', '  return nullptr;', '}', '']
    for m in methods:
        for suffix, params, size in (('Params', m.params, m.size),
                                     ('ResponseParams', m.reply, m.reply_size)):
            if suffix == 'ResponseParams' and not m.has_reply:
                continue
            c.append('uint32_t Serialize%s_%s(Message* m%s) {' % (
                m.prefix, suffix, ''.join(', ' + a for a in [arg_list(params, False)] if a)))
            write_params(params, size, c)
            c.append('}')
            c.append('bool Read%s_%s(PayloadReader& r, %s_%s* out) {' % (
                m.prefix, suffix, m.prefix, suffix))
            read_params(params, size, 'out->', c)
            c.append('}')
            c.append('')
    c += proxy_methods(name, proxied, proxy_class)
    if served:
        c += stub_dispatch(name, served, name + 'Stub')
    return h, c




def check_layouts(interfaces, gen, rows):
    """A method that names a struct of the tables must lay its parameters out exactly so."""
    structs = {r[0]: r for r in rows['struct']}
    for name, text, methods, where, emit in interfaces:
        for m, struct, params, psize, tag in [
                (m, s, p, z, t) for m in methods
                for s, p, z, t in ((m.struct, m.params, m.size, ''),
                                   (m.reply_struct, m.reply, m.reply_size, ' reply'))]:
            if not struct or not emit:
                continue
            if struct not in structs:
                where.fail('method %s names %s, which is no struct' % (m.name, struct))
            _, size, _, fields = structs[struct]
            # Parsed as a row of this output, so an array row it names is not taken for another
            # output's (which would leave it out of this one).
            gen.emitting = True
            mine_size, _, mine = gen.parse_struct(
                '%s.%s%s' % (name, m.name, tag.strip()),
                {'size': psize, 'fields': fields_cell(params, m.check_enums)}, where)

            def shape(fs):
                # An inline enum range is a row named after its owner: compare its values.
                enums = dict(gen.extern_enums, **gen.synth_enums)
                return sorted((f.offset, f.kind, f.nullable, str(enums.get(f.target, f.target)))
                              for f in fs)
            if mine_size != size or shape(mine) != shape(fields):
                where.fail('the%s parameters of %s do not lay out as %s' % (tag, m.name, struct))


def recorded_methods(emitted, table):
    """`<table>()`: every method of the emitted interfaces as corpus tests drive it (see
    ipc/bindings/runtime/recorded_dispatch.h), with a recording implementation per interface."""
    h = ['// Every method of this output with its recording stub and forwarder.',
         'std::span<const RecordedMethod> %s();' % table, '']
    c = ['namespace {', '']
    rows = []
    for name, text, methods, where, emit in emitted:
        live = [m for m in methods if m.pending is None]
        served = [m for m in live if m.has_stub]
        if served:
            c += ['class %sRecorder : public %s {' % (name, name), ' public:',
                  '  int calls = 0;', '  std::function<void(Message*)> rewrite;']
            for m in live:
                args = arg_list(m.params)
                if m.has_reply:
                    args = (args + ', ' if args else '') + '%sCallback' % m.name
                c.append('  void %s(%s) override {' % (m.name, args))
                c.append('    ++calls;')
                c.append('    auto v = std::make_shared<%s_Params>();' % m.prefix)
                for p in m.params:
                    c.append('    v->%s = std::move(%s);' % (p.name, p.name))
                c.append('    rewrite = [v](Message* m) { Serialize%s_Params(m%s); };' % (
                    m.prefix, ''.join(', v->%s' % p.name for p in m.params)))
                c.append('  }')
            c += ['};', '']
        for m in methods:
            request = reply = 'nullptr'
            if m.has_stub:
                request = 'RecordedRequest_%s' % m.prefix
                c += ['bool %s(Message* request, int* calls, Message* rewritten) {' % request,
                      '  %sRecorder impl;' % name, '  %sStub stub(&impl);' % name,
                      '  const bool ok = %s;' % ('stub.AcceptWithResponder(request, nullptr)'
                                                 if m.has_reply else 'stub.Accept(request)'),
                      '  *calls = impl.calls;', '  if (impl.rewrite) impl.rewrite(rewritten);',
                      '  return ok;', '}', '']
            if m.has_proxy and m.has_reply:
                reply = 'RecordedReply_%s' % m.prefix
                c.append('bool %s(Message* reply, int* calls, Message* rewritten) {' % reply)
                if m.sync:
                    c.append('  bool received = false;')
                    if m.reply:  # a reply without values fills no record
                        c.append('  %s_ResponseParams v;' % m.prefix)
                    c += ['  %s_SyncResponder responder(&received%s);' % (
                              m.prefix, ''.join(', &v.%s' % p.name for p in m.reply)),
                          '  const bool ok = responder.Accept(reply);',
                          '  if (received) {', '    ++*calls;',
                          '    Serialize%s_ResponseParams(rewritten%s);' % (
                              m.prefix, ''.join(', v.%s' % p.name for p in m.reply)),
                          '  }', '  return ok;', '}', '']
                else:
                    lambda_args = ''.join(', %s %s' % (p.ctype, p.name) for p in m.reply)
                    c += ['  %s_Forwarder forwarder(base::BindOnce(' % m.prefix,
                          '      [](int* calls, Message* out%s) {' % lambda_args,
                          '        ++*calls;',
                          '        Serialize%s_ResponseParams(out%s);' % (
                              m.prefix, ''.join(', ' + p.name for p in m.reply)),
                          '      },', '      calls, rewritten));',
                          '  return forwarder.Accept(reply);', '}', '']
            rows.append('    {"%s", %d, k%sId, %s, %s, %s, %sInfo, %s, %s},' % (
                name, m.ordinal, m.prefix, 'true' if m.has_reply else 'false',
                'true' if m.sync else 'false', 'true' if m.pending is not None else 'false',
                name, request, reply))
    c += ['const RecordedMethod kRecordedMethods[] = {'] + rows + ['};', '', '}  // namespace', '',
          'std::span<const RecordedMethod> %s() { return kRecordedMethods; }' % table, '']
    return h, c


def generate(defs, gen, params_finder=None, recorded=None):
    """`params_finder`: the name of the parameter round-trip finder of a records output; without
    one only the methods laid out as table structs get round trips (FindParamsRoundTrip)."""
    interfaces = read_interfaces(defs, gen)
    GENERATED.clear()
    GENERATED.extend(interfaces)
    includes = list(INCLUDES)
    INCLUDES.clear()
    out = {'header_includes': [], 'source_includes': [], 'source_prologue': [], 'header': [],
           'source': []}
    emitted = [i for i in interfaces if i[4]]
    if not emitted and not PEERS:
        return out
    out['header_includes'] = ['#include <map>', '#include <memory>', '#include <optional>',
                              '#include <string>',
                              '#include <vector>', '',
                              '#include "base/functional/callback.h"',
                              '#include "ipc/bindings/runtime/common_records.h"',
                              '#include "ipc/bindings/runtime/endpoint.h"',
                              '#include "ipc/bindings/runtime/pending_endpoints.h"',
                              '#include "ipc/bindings/runtime/records_support.h"',
                              '#include "ipc/bindings/runtime/response_records.h"',
                              '#include "ipc/bindings/runtime/message.h"',
                              '#include "ipc/bindings/runtime/values.h"']
    out['header_includes'] += ['#include "%s"' % i for i in includes]
    # Records of the definition files in defs/ live in records.h.
    if PEERS or any(p.kind.startswith(('record', 'union', 'pickled')) for i in emitted for m in i[2]
                    for p in m.params + (m.reply or [])):
        out['header_includes'].append('#include "ipc/bindings/records.h"')
    out['source_prologue'] = ['// GCC 12 sees a variant moved into a bound reply callback as maybe',
                              '// uninitialized; it is not.',
                              '#if defined(__GNUC__) && !defined(__clang__)',
                              '#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"',
                              '#endif']
    out['source_includes'] = ['#include <cstring>', '#include <utility>',
                              '#include "base/logging.h"',
                              '#include "ipc/bindings/runtime/sync_call_trace.h"',
                              '#include "ipc/bindings/validation/initializers.h"']
    # The native forms of the unions the emitted interfaces carry, once each.
    unions = sorted({p.record for i in emitted for m in i[2] for p in m.params + m.reply
                     if p.kind in ('union', 'union?')})
    if unions:
        out['header_includes'].insert(0, '#include <variant>')
    for uname in unions:
        u = UNIONS[uname]
        out['header'] += ['// %s: alternative i of the variant is tag %s.' % (
            uname, ', '.join(str(t) for t, _, _ in u.alternatives)),
            'using %sVariant = std::variant<%s>;' % (
                uname, ', '.join(c for _, _, c in u.alternatives)), '']
    # The converters of the enums the emitted interfaces carry, once each.
    used = sorted({p.record for i in emitted for m in i[2] for p in m.params + m.reply
                   if p.kind == 'enum'})
    if used:
        out['source'] += ['namespace {', '']
    for ename in used:
        e = ENUMS[ename]
        if e.fatal_write:
            out['source'] += [
                '// %s: a value outside its set ends the process before anything is sent.' % ename,
                'int32_t EnumToWire_%s(int32_t value) {' % ename,
                '  CHECK(%s) << "%s: " << value << " is not a value of the enumeration";'
                % (e.test('value'), ename), '  return value;', '}', '']
        else:
            out['source'] += [
                '// %s: a value outside its set is reported and written as %d.' % (ename, e.fallback),
                'int32_t EnumToWire_%s(int32_t value) {' % ename,
                '  if (%s) return value;' % e.test('value'),
                '  base::ReportNotReached();', '  return %d;' % e.fallback, '}', '']
        if e.default is None:
            out['source'] += ['// Closed: a wire value outside its set fails the read.',
                              'bool EnumFromWire_%s(int32_t wire, int32_t* out) {' % ename,
                              '  if (!(%s)) return false;' % e.test('wire'),
                              '  *out = wire;', '  return true;', '}', '']
        else:
            out['source'] += ['// Extensible: any wire value outside its set reads as %d.'
                              % e.default,
                              'bool EnumFromWire_%s(int32_t wire, int32_t* out) {' % ename,
                              '  *out = (%s) ? wire : %d;' % (e.test('wire'), e.default),
                              '  return true;', '}', '']
    if used:
        out['source'] += ['}  // namespace', '']
    for name, text, methods, where, emit in emitted:
        h, c = generate_interface(name, text, methods, PROXY_CLASSES.get(name))
        out['header'] += h
        out['source'] += c
    if recorded:
        out['header_includes'] += ['#include <functional>', '#include <span>',
                                   '#include "ipc/bindings/runtime/recorded_dispatch.h"']
        rh, rc = recorded_methods(emitted, recorded)
        out['header'] += rh
        out['source'] += rc
    for peer, target, where in PEERS:
        methods = INTERFACE_METHODS[target]
        proxied = [m for m in methods if not m.has_proxy]
        served = [m for m in methods if not m.has_stub]
        if not proxied and not served:
            where.fail('peer %s: interface %s declares both sides already' % (peer, target))
        out['header'] += ['// ---- test peer %s: the sides %s leaves out ----' % (peer, target), '']
        out['source'] += ['// ---- test peer %s ----' % peer, '']
        if proxied:
            out['header'] += proxy_header(target, proxied, peer + 'Proxy')
            out['source'] += ['namespace {', ''] + proxy_responders(target, proxied, '_' + peer) + [
                '}  // namespace', '']
            out['source'] += proxy_methods(target, proxied, peer + 'Proxy', '_' + peer)
        if served:
            out['header'] += stub_header(target, peer + 'Stub')
            out['source'] += stub_dispatch(target, served, peer + 'Stub')
    # Round trips of the parameter structs (those that carry no endpoints or handles), by their
    # validators' names, for corpus tests and harnesses.
    plain = [m for i in emitted for m in i[2] if m.pending is None and (params_finder or m.struct) and not any(
        p.kind in MOVED_OUT or p.kind == 'handle' for p in m.params)]
    finder = params_finder or 'FindParamsRoundTrip'
    if not plain:
        return out
    out['header'] += ['// Reads the parameters of the method whose struct `validator` checks at byte 32 of',
                      '// `in` and writes them again as the payload of `out`; null for a struct no method',
                      '// lays out (or one that carries endpoints or handles).',
                      '// (The same alias as the records output gives, for an output without records.)',
                      'using RecordRoundTrip = bool (*)(Message* in, Message* out);',
                      'RecordRoundTrip %s(std::string_view validator);' % finder, '']
    out['source'].append('namespace {')
    for m in plain:
        out['source'] += [
            'bool ParamsRoundTrip%s(Message* in, Message* out) {' % m.prefix,
            '  PayloadReader r(in);',
            '  %s_Params values;' % m.prefix,
            '  if (!Read%s_Params(r, &values)) return false;' % m.prefix,
            '  Serialize%s_Params(out%s);' % (m.prefix, ''.join(
                ', values.%s' % p.name for p in m.params)),
            '  return true;', '}']
    out['source'] += ['}  // namespace', '',
                      'RecordRoundTrip %s(std::string_view validator) {' % finder]
    for m in sorted(plain, key=lambda m: m.validator):
        out['source'].append('  if (validator == "%s") return ParamsRoundTrip%s;'
                             % (m.validator, m.prefix))
    out['source'] += ['  return nullptr;', '}', '']
    return out
