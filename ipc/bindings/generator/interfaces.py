"""The interface part of the bindings generator.

An [interface.X] definition gives the interface's text and its methods in ordinal order:

    [interface.TestEcho]
    text = "brontile.test.TestEcho"
    methods = [
      { name = "Ping", id = 0x4001, params = "i32 value; str text", reply = "i32 value" },
      { name = "Wait", id = 0x4002, params = "", reply = "", sync = true, flag8 = true },
    ]

Parameters are `kind name` pairs; kinds: bool i32 u32 i64 u64 f64 status str str? str16 bytes strs
value handle. The parameter and reply structs are laid out in declaration order at natural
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
    'strs': ('std::vector<std::string>', 8, 8, 'arr<str>'),
    'value': ('base::VariantValue', 16, 8, 'union ValidateValueUnion'),
    'handle': ('IpcHandle', 4, 4, 'handle?'),
    # A pending receiver and a remote of another interface, moved into the message.
    'receiver': ('InterfaceEndpoint', 4, 4, 'handle'),
    'remote': ('InterfaceEndpoint', 8, 4, 'iface'),
    # The far ends of associated interfaces on the message's own pipe.
    'arecv': ('PendingAssociated', 4, 4, 'arecv'),
    'aremote': ('PendingAssociated', 8, 4, 'aremote'),
}
NULLABLE = {'str?', 'handle'}
# Kinds the generated writers take by non-const reference: they move endpoints out.
MOVED_OUT = {'receiver', 'remote', 'arecv', 'aremote'}
# The interfaces of the last run, for the layout check after the rows are parsed.
GENERATED = []
# Record names (`record Name`, `record? Name`) -> the struct definition that carries them.
RECORDS = {}


class Param:
    def __init__(self, kind, name, offset, bit, number, record=None):
        self.kind, self.name, self.offset, self.bit, self.number = kind, name, offset, bit, number
        self.record = record
        if kind == 'record':
            self.ctype = record
        elif kind == 'record?':
            self.ctype = 'std::optional<%s>' % record
        else:
            self.ctype = KINDS[kind][0]


def parse_params(text, where):
    params, offset, bit_byte, bit = [], 8, None, 0
    for number, part in enumerate([p.strip() for p in text.split(';') if p.strip()], 1):
        rm = re.fullmatch(r'(record\??)\s+([A-Z][A-Za-z0-9]*)\s+([A-Za-z_][A-Za-z0-9_]*)', part)
        if rm:
            kind, record, name = rm.groups()
            if record not in RECORDS:
                where.fail('parameter %s names unknown record %s' % (name, record))
            offset = (offset + 7) // 8 * 8
            params.append(Param(kind, name, offset, 0, number, record))
            offset += 8
            bit_byte = None
            continue
        m = re.fullmatch(r'(\S+)\s+([A-Za-z_][A-Za-z0-9_]*)', part)
        if not m or m.group(1) not in KINDS:
            where.fail('bad parameter "%s"' % part)
        kind, name = m.groups()
        if kind == 'bool':
            if bit_byte is None or bit == 8:
                bit_byte, bit = offset, 0
                offset += 1
            params.append(Param(kind, name, bit_byte, bit, number))
            bit += 1
            continue
        _, width, align, _ = KINDS[kind]
        offset = (offset + align - 1) // align * align
        params.append(Param(kind, name, offset, 0, number))
        offset += width
        bit_byte = None
    size = max(8, (offset + 7) // 8 * 8)
    return params, size


def fields_cell(params):
    cells = []
    for p in params:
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


class Method:
    def __init__(self, iface, text, ordinal, body, where):
        self.name = body.get('name')
        if not isinstance(self.name, str) or not re.fullmatch(r'[A-Z][A-Za-z0-9]*', self.name):
            where.fail('method %d needs a name' % ordinal)
        self.text = text
        # Ids a definition does not fix come from the interface text and the method name.
        self.id = int(body['id']) if 'id' in body else stable_hash('%s.%s#id' % (text, self.name))
        self.hash = int(body['hash']) if 'hash' in body else stable_hash(
            '%s.%s' % (text, self.name))
        # A struct of the validator tables that the parameters must lay out exactly.
        self.struct = body.get('struct')
        # The proxy's name of the method, where it differs.
        self.proxy = body.get('proxy', self.name)
        self.ordinal = ordinal
        self.sync = bool(body.get('sync', False))
        self.flag8 = bool(body.get('flag8', False))
        self.has_reply = 'reply' in body or self.sync
        self.params, self.size = parse_params(body.get('params', ''), where)
        self.reply, self.reply_size = parse_params(body.get('reply', ''), where)
        self.prefix = '%s_%s' % (iface, self.name)


def read_interfaces(defs):
    interfaces = []
    for name in defs.order:
        kind, body, where, emit = defs.rows[name]
        if kind == 'struct' and 'record' in body:
            RECORDS[body['record']] = name
    for name in defs.order:
        kind, body, where, emit = defs.rows[name]
        if kind != 'interface':
            continue
        text = body.get('text', name)
        methods = [Method(name, text, i, m, where)
                   for i, m in enumerate(body.get('methods', []))]
        ids = [m.id for m in methods]
        if len(set(ids)) != len(ids):
            where.fail('two methods share an id')
        interfaces.append((name, body.get('text', name), methods, where, emit))
        # The parameter and reply structs become definitions like any other.
        for m in methods:
            if m.struct:
                m.validator = m.struct
            else:
                m.validator = 'Validate%s_Params' % m.prefix
                defs.define(m.validator, 'struct',
                            {'size': m.size, 'fields': fields_cell(m.params)}, where, emit)
            if m.has_reply:
                defs.define('Validate%s_ResponseParams' % m.prefix, 'struct',
                            {'size': m.reply_size, 'fields': fields_cell(m.reply)}, where, emit)
    return interfaces


# --- C++ ------------------------------------------------------------------------------------------

BY_VALUE = {'bool', 'i32', 'u32', 'i64', 'u64', 'f64', 'status', 'handle'}


def arg_list(params, by_value=True, proxy=False):
    """Parameters as the implementation takes them (by value), as writers take them, or as a
    proxy takes them (endpoints by value, records by reference: their endpoints move out)."""
    if by_value:
        return ', '.join('%s %s' % (p.ctype, p.name) for p in params)

    def one(p):
        if p.kind in BY_VALUE:
            return '%s %s' % (p.ctype, p.name)
        if p.kind in MOVED_OUT:
            return ('%s %s' if proxy else '%s& %s') % (p.ctype, p.name)
        if p.kind.startswith('record'):
            return '%s& %s' % (p.ctype, p.name)
        return 'const %s& %s' % (p.ctype, p.name)
    return ', '.join(one(p) for p in params)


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
        elif p.kind in ('i32', 'u32', 'i64', 'u64', 'f64'):
            out.append('  std::memcpy(m->data() + %s, &%s, sizeof(%s));' % (at, p.name, p.name))
        elif p.kind == 'handle':
            out.append('  { const uint32_t index = %s ? m->AppendHandle(%s) : kInvalidHandleIndex; '
                       'std::memcpy(m->data() + %s, &index, 4); }' % (p.name, p.name, at))
        elif p.kind == 'value':
            out.append('  { PayloadFragment f{m, %s}; SerializeValueUnion(%s, &f, true); }'
                       % (at, p.name))
        elif p.kind == 'receiver':
            out.append('  { IpcHandle h = %s.release(); WriteHandle(m, %s, &h); }' % (p.name, at))
        elif p.kind == 'remote':
            out.append('  WriteEndpoint(m, %s, &%s);' % (at, p.name))
        elif p.kind in ('arecv', 'aremote'):
            out.append('  { const uint32_t words[2] = {%s.valid() ? m->AppendAssociated(%s.take_id()) '
                       ': kInvalidHandleIndex, 0}; std::memcpy(m->data() + %s, words, %d); }'
                       % (p.name, p.name, at, 4 if p.kind == 'arecv' else 8))
        elif p.kind == 'record':
            out.append('  { PayloadFragment f{m}; Serialize%s(%s, &f); LinkPointer(m, %s, f); }'
                       % (p.record, p.name, at))
        elif p.kind == 'record?':
            out.append('  if (%s) { PayloadFragment f{m}; Serialize%s(*%s, &f); '
                       'LinkPointer(m, %s, f); }' % (p.name, p.record, p.name, at))
        else:
            writer = {'str': 'SerializeStringAsByteArray', 'str?': 'SerializeStringAsByteArray',
                      'str16': 'SerializeString16', 'bytes': 'SerializeByteArray',
                      'strs': 'SerializeStringArray'}[p.kind]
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
        elif p.kind in ('i32', 'u32', 'i64', 'u64', 'f64'):
            out.append('  %s = r.Get<%s>(%s);' % (dst, p.ctype, at))
        elif p.kind == 'receiver':
            out.append('  { IpcHandle h = 0; if (!r.Handle(%s, &h)) return false; '
                       '%s = InterfaceEndpoint(h); }' % (at, dst))
        elif p.kind == 'remote':
            out.append('  if (!ReadEndpoint(r, %s, &%s)) return false;' % (at, dst))
        elif p.kind in ('arecv', 'aremote'):
            out.append('  if (!ReadPendingAssociated(r, %s, &%s)) return false;' % (at, dst))
        elif p.kind == 'record':
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t) || t == 0 || '
                       '!Read%s(r, t, &%s)) return false; }' % (at, p.record, dst))
        elif p.kind == 'record?':
            out.append('  { uint64_t t = 0; if (!r.Target(%s, &t)) return false; %s.reset(); '
                       'if (t != 0 && !Read%s(r, t, &%s.emplace())) return false; }'
                       % (at, dst, p.record, dst))
        else:
            reader = {'str': 'r.String(%s, &%s)', 'str?': 'r.OptionalString(%s, &%s)',
                      'str16': 'r.String16(%s, &%s)',
                      'bytes': 'DeserializeByteArrayOrClear(r, %s, &%s)',
                      'strs': 'DeserializeStringArrayOrClear(r, %s, &%s)',
                      'value': 'r.Value(%s, &%s)', 'handle': 'r.Handle(%s, &%s)'}[p.kind]
            out.append('  if (!%s) return false;' % (reader % (at, dst)))
    out.append('  return true;')


def values_struct(name, params):
    lines = ['struct %s {' % name]
    for p in params:
        init = ' = 0' if p.kind in ('i32', 'u32', 'i64', 'u64', 'status', 'handle') else (
            ' = false' if p.kind == 'bool' else (' = 0.0' if p.kind == 'f64' else ''))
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


def generate_interface(name, text, methods):
    h, c = [], []
    h += ['// ---- interface %s ----' % name, '',
          'inline constexpr char k%sName[] = "%s";' % (name, text)]
    for m in methods:
        h.append('inline constexpr uint32_t k%sId = 0x%x;' % (m.prefix, m.id))
    h += ['', 'const InterfaceInfo* %sInfo();' % name,
          '// The stable-hash function of the message\'s method; null for an id %s lacks.' % name,
          'StableHashFunction %sMethodInfo(const Message& message);' % name]
    for m in methods:
        h.append('uint32_t %s_StableHash();' % m.prefix)
    h.append('')
    # Values and their writers and readers, public so tests and harnesses can use them.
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
    for m in methods:
        args = arg_list(m.params)
        if m.has_reply:
            args = (args + ', ' if args else '') + '%sCallback callback' % m.name
        h.append('  virtual void %s(%s) = 0;' % (m.name, args))
    h += ['};', '']
    # The proxy.
    h += ['class %sProxy {' % name, ' public:',
          '  explicit %sProxy(std::shared_ptr<Endpoint> endpoint) : endpoint_(std::move(endpoint)) {}'
          % name]
    for m in methods:
        args = arg_list(m.params, False, proxy=True)
        if m.sync:
            outs = ', '.join('%s* out_%s' % (p.ctype, p.name) for p in m.reply)
            h.append('  // Waits for the reply; false when the pipe closed first.')
            h.append('  bool %s(%s);' % (m.proxy, ', '.join(a for a in (args, outs) if a)))
        elif m.has_reply:
            h.append('  void %s(%s);' % (m.proxy, ', '.join(
                a for a in (args, '%s::%sCallback callback' % (name, m.name)) if a)))
        else:
            h.append('  void %s(%s);' % (m.proxy, args))
    h += ['  Endpoint* endpoint() const { return endpoint_.get(); }', '', ' private:',
          '  std::shared_ptr<Endpoint> endpoint_;', '};', '']
    # The stub.
    h += ['class %sStub : public MessageReceiver {' % name, ' public:',
          '  explicit %sStub(%s* impl) : impl_(impl) {}' % (name, name),
          '  bool Accept(Message* message) override;',
          '  bool AcceptWithResponder(Message* message, std::shared_ptr<Endpoint> responder) '
          'override;', '', ' private:', '  %s* impl_;' % name, '};', '']

    # ---- source ----
    c += ['// ---- interface %s ----' % name, '', 'namespace {', '']
    c.append('const MethodValidation k%sMethods[] = {' % name)
    for m in methods:
        c.append('    {k%sId, %d, %s, %s},' % (
            m.prefix, m.ordinal, m.validator,
            'Validate%s_ResponseParams' % m.prefix if m.has_reply else 'nullptr'))
    c += ['};', '']
    for m in methods:
        if m.has_reply and not m.sync:
            c += ['class %s_Forwarder : public MessageResponder {' % m.prefix, ' public:',
                  '  explicit %s_Forwarder(%s::%sCallback callback) : callback_(std::move(callback)) {}'
                  % (m.prefix, name, m.name),
                  '  bool Accept(Message* message) override {',
                  '    PayloadReader r(message);',
                  '    %s_ResponseParams values;' % m.prefix,
                  '    if (!Read%s_ResponseParams(r, &values)) {' % m.prefix,
                  '      ReportDeserializationError(message, 17, k%sName, %d, true);'
                  % (name, m.ordinal),
                  '      return false;', '    }',
                  '    if (callback_) std::move(callback_).Run(%s);' % moved(m.reply, 'values.'),
                  '    return true;', '  }', '', ' private:',
                  '  %s::%sCallback callback_;' % (name, m.name), '};', '']
        if m.sync:
            c += ['class %s_SyncResponder : public MessageResponder {' % m.prefix, ' public:',
                  '  %s_SyncResponder(bool* received%s)' % (m.prefix, ''.join(
                      ', %s* out_%s' % (p.ctype, p.name) for p in m.reply)),
                  '      : received_(received)%s {}' % ''.join(
                      ', out_%s_(out_%s)' % (p.name, p.name) for p in m.reply),
                  '  bool Accept(Message* message) override {',
                  '    PayloadReader r(message);',
                  '    %s_ResponseParams values;' % m.prefix,
                  '    if (!Read%s_ResponseParams(r, &values)) {' % m.prefix,
                  '      ReportDeserializationError(message, 17, k%sName, %d, true);'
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
    c += ['}  // namespace', '']
    c += ['const InterfaceInfo* %sInfo() {' % name,
          '  static const InterfaceInfo info = {k%sName, %d, k%sMethods};' % (
              name, len(methods), name),
          '  return &info;', '}', '']
    for m in methods:
        c += ['uint32_t %s_StableHash() {' % m.prefix,
              '  uint32_t value = 0x%08xu;' % m.hash,
              '  KeepValueAlive(&value);', '  return value;', '}']
    c += ['', 'StableHashFunction %sMethodInfo(const Message& message) {' % name,
          '  switch (message.method_id()) {']
    for m in methods:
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
    # Proxy methods.
    for m in methods:
        args = arg_list(m.params, False, proxy=True)
        names = ', '.join(p.name for p in m.params)
        flags = 0 if not m.has_reply else (1 if not m.sync else (13 if m.flag8 else 5))
        if m.sync:
            outs = ', '.join('%s* out_%s' % (p.ctype, p.name) for p in m.reply)
            c.append('bool %sProxy::%s(%s) {' % (name, m.proxy, ', '.join(
                a for a in (args, outs) if a)))
        elif m.has_reply:
            c.append('void %sProxy::%s(%s) {' % (name, m.proxy, ', '.join(
                a for a in (args, '%s::%sCallback callback' % (name, m.name)) if a)))
        else:
            c.append('void %sProxy::%s(%s) {' % (name, m.proxy, args))
        c.append('  Message message(k%sId, %d);' % (m.prefix, flags))
        c.append('  Serialize%s_Params(&message%s);' % (m.prefix, ''.join(
            ', ' + n for n in [names] if n)))
        if m.sync:
            c.append('  bool received = false;')
            c.append('  endpoint_->SendWithResponder(std::move(message), '
                     'std::make_unique<%s_SyncResponder>(&received%s));' % (
                         m.prefix, ''.join(', out_%s' % p.name for p in m.reply)))
            c.append('  return received;')
        elif m.has_reply:
            c.append('  endpoint_->SendWithResponder(std::move(message), '
                     'std::make_unique<%s_Forwarder>(std::move(callback)));' % m.prefix)
        else:
            c.append('  endpoint_->Send(std::move(message));')
        c.append('}')
        c.append('')
    # Stub dispatch.
    for with_responder in (False, True):
        if with_responder:
            c.append('bool %sStub::AcceptWithResponder(Message* message, '
                     'std::shared_ptr<Endpoint> responder) {' % name)
        else:
            c.append('bool %sStub::Accept(Message* message) {' % name)
        c.append('  if (impl_ == nullptr) return false;')
        c.append('  switch (message->method_id()) {')
        for m in methods:
            if m.has_reply != with_responder:
                continue
            c.append('    case k%sId: {' % m.prefix)
            c.append('      PayloadReader r(message);')
            c.append('      %s_Params values;' % m.prefix)
            c.append('      if (!Read%s_Params(r, &values)) {' % m.prefix)
            c.append('        ReportDeserializationError(message, 17, k%sName, %d, false);'
                     % (name, m.ordinal))
            c.append('        return false;')
            c.append('      }')
            args = moved(m.params, 'values.')
            if with_responder:
                c.append('      auto state = std::make_unique<ResponderState>(message->request_id(), '
                         'message->trace_id(), message->is_sync(), std::move(responder));')
                lambda_args = ', '.join('%s %s' % (p.ctype, p.name) for p in m.reply)
                c.append('      %s::%sCallback callback = base::BindOnce(' % (name, m.name))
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
    return h, c


def check_layouts(interfaces, gen, rows):
    """A method that names a struct of the tables must lay its parameters out exactly so."""
    structs = {r[0]: r for r in rows['struct']}
    for name, text, methods, where, emit in interfaces:
        for m in methods:
            if not m.struct or not emit:
                continue
            if m.struct not in structs:
                where.fail('method %s names %s, which is no struct' % (m.name, m.struct))
            _, size, _, fields = structs[m.struct]
            mine_size, _, mine = gen.parse_struct(
                '%s.%s' % (name, m.name), {'size': m.size, 'fields': fields_cell(m.params)}, where)

            def shape(fs):
                return sorted((f.offset, f.kind, f.nullable, f.target) for f in fs)
            if mine_size != size or shape(mine) != shape(fields):
                where.fail('the parameters of %s do not lay out as %s' % (m.name, m.struct))


def generate(defs, gen):
    interfaces = read_interfaces(defs)
    GENERATED.clear()
    GENERATED.extend(interfaces)
    out = {'header_includes': [], 'source_includes': [], 'source_prologue': [], 'header': [],
           'source': []}
    emitted = [i for i in interfaces if i[4]]
    if not emitted:
        return out
    out['header_includes'] = ['#include <memory>', '#include <optional>', '#include <string>',
                              '#include <vector>', '',
                              '#include "base/functional/callback.h"',
                              '#include "ipc/bindings/runtime/endpoint.h"',
                              '#include "ipc/bindings/runtime/records_support.h"',
                              '#include "ipc/bindings/runtime/message.h"',
                              '#include "ipc/bindings/runtime/values.h"']
    # Records of the definition files in defs/ live in records.h.
    if any(p.kind.startswith('record') for i in emitted for m in i[2]
           for p in m.params + (m.reply or [])):
        out['header_includes'].append('#include "ipc/bindings/records.h"')
    out['source_prologue'] = ['// GCC 12 sees a variant moved into a bound reply callback as maybe',
                              '// uninitialized; it is not.',
                              '#if defined(__GNUC__) && !defined(__clang__)',
                              '#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"',
                              '#endif']
    out['source_includes'] = ['#include <cstring>', '#include <utility>',
                              '#include "ipc/bindings/validation/initializers.h"']
    for name, text, methods, where, emit in emitted:
        h, c = generate_interface(name, text, methods)
        out['header'] += h
        out['source'] += c
    return out
