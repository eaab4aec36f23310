#!/usr/bin/python3
"""Generates an overload table from a definition file (see builtins.def for the format).

    gen_overloads.py DEFINITIONS OUT_HEADER OUT_SOURCE NAMESPACE INCLUDE_PATH

Writes the builtin-function enumeration with its name parser, the parameter usages with their
names, the constructor/conversion kinds, the matcher functions (thin calls of the helpers in
overload/matchers.h) and the OverloadTable itself, in definition order. Standard library only.
"""
import re
import sys

# The type patterns the helpers know: name -> (helper call, arguments as "T" type / "N" number).
# Scalars take no arguments.
SCALARS = {
    "bool": "kBool", "i32": "kI32", "u32": "kU32", "f32": "kF32", "f16": "kF16",
    "ia": "kAbstractInt", "fa": "kAbstractFloat",
}
PATTERNS = {
    "vec2": ("Vec", "2", "T"), "vec3": ("Vec", "3", "T"), "vec4": ("Vec", "4", "T"),
    "vec": ("Vec", "0", "NT"),
    "mat": ("Mat", "0, 0", "NNT"),
    "ptr": ("Ptr", "", "NTN"),
    "atomic": ("Atomic", "", "T"),
    "array": ("RuntimeArray", "", "T"),
    "packed_vec3": ("PackedVec3", "", "T"),
    "sampler": ("Sampler", "SamplerKind::kSampler", ""),
    "sampler_comparison": ("Sampler", "SamplerKind::kComparisonSampler", ""),
    "texture_external": ("ExternalTexture", "", ""),
    "texture_depth_multisampled_2d": ("DepthMultisampledTexture", "", ""),
    "texture_multisampled_2d": ("MultisampledTexture", "", "T"),
    "__modf_result": ("ModfResult", "false", "T"),
    "__modf_result_vec": ("ModfResult", "true", "NT"),
    "__frexp_result": ("FrexpResult", "false", "T"),
    "__frexp_result_vec": ("FrexpResult", "true", "NT"),
    "__atomic_compare_exchange_result": ("AtomicCompareExchangeResult", "", "T"),
}
for c in (2, 3, 4):
    for r in (2, 3, 4):
        PATTERNS[f"mat{c}x{r}"] = ("Mat", f"{c}, {r}", "T")
DIMENSIONS = {"1d": "k1d", "2d": "k2d", "2d_array": "k2dArray", "3d": "k3d", "cube": "kCube",
              "cube_array": "kCubeArray"}
for d, code in DIMENSIONS.items():
    PATTERNS[f"texture_{d}"] = ("SampledTexture", f"TextureDimension::{code}", "T")
    if d in ("2d", "2d_array", "cube", "cube_array"):
        PATTERNS[f"texture_depth_{d}"] = ("DepthTexture", f"TextureDimension::{code}", "")
    if d in ("1d", "2d", "2d_array", "3d"):
        PATTERNS[f"texture_storage_{d}"] = ("StorageTexture", f"TextureDimension::{code}", "NN")

FLAG_BITS = {"builtin": 0, "operator": 1, "ctor": 2, "conv": 3, "must_use": 4, "deprecated": 5,
             "side_effects": 6, "vertex": 7, "fragment": 8, "compute": 9, "ranged_args": 11}
# The uniformity group of a builtin, in flag bits 12 to 14 (0: no group).
UNIFORMITY_GROUPS = {"barrier": 1, "derivative": 2, "nonuniform": 3, "subgroup": 4}
UNIFORMITY_SHIFT = 12
STAGE_FLAGS = ("vertex", "fragment", "compute")
BINARY_OPS = ["&", "|", "^", "&&", "||", "==", "!=", "<", ">", "<=", ">=", "<<", ">>", "+", "-", "*", "/", "%"]
UNARY_OPS = ["!", "~", "-"]  # logical not, complement, negation
# In the order of the compiler's Extension codes, with the names enable directives use.
EXTENSIONS = ["clip_distances", "dual_source_blending", "f16", "framebuffer_fetch", "pixel_local",
              "primitive_index", "push_constant", "subgroups", "subgroups_f16", "multi_draw_indirect"]
NONE8, NONE16 = 0xFF, 0xFFFF


class DefinitionError(Exception):
    pass


def camel(name):
    return "k" + "".join(part[:1].upper() + part[1:] for part in re.split(r"[_\s]+", name.strip("_")) if part)


def split_top(text, sep=","):
    """Splits at `sep` outside angle brackets and parentheses."""
    out, depth, cur = [], 0, ""
    for ch in text:
        if ch in "<(":
            depth += 1
        elif ch in ">)":
            depth -= 1
        if ch == sep and depth == 0:
            out.append(cur.strip())
            cur = ""
        else:
            cur += ch
    if cur.strip():
        out.append(cur.strip())
    return out


def parse_type(text):
    """`name` or `name<arg, ...>` -> (name, [args])."""
    text = text.strip()
    m = re.fullmatch(r"([A-Za-z_][A-Za-z0-9_]*)\s*(?:<(.*)>)?", text)
    if not m:
        raise DefinitionError(f"cannot read the type '{text}'")
    return m.group(1), [parse_type(a) for a in split_top(m.group(2))] if m.group(2) else []


class Table:
    def __init__(self):
        self.enums = {}            # enum name -> [values]
        self.type_unions = {}      # union name -> [scalar names]
        self.number_unions = {}    # name -> [(enum, value)]
        self.overloads = []        # dicts, in definition order
        self.type_matchers = []    # (kind, payload): ("template", i), ("pattern", name), ("union", name)
        self.number_matchers = []  # ("template", i), ("union", name)
        self.type_index = {}
        self.number_index = {}
        self.type_seq = []         # flat byte lists
        self.number_seq = []
        self.seq_cache = {}
        self.usages = []
        self.const_fns = []
        self.template_types = []   # (name, constraint type seq start)
        self.template_numbers = []
        self.parameters = []       # (usage index, type seq, number seq)
        for i in range(4):
            self.add_type_matcher(("template", i))
        for i in range(3):
            self.add_number_matcher(("template", i))

    def add_type_matcher(self, key):
        if key not in self.type_index:
            self.type_index[key] = len(self.type_matchers)
            self.type_matchers.append(key)
        return self.type_index[key]

    def add_number_matcher(self, key):
        if key not in self.number_index:
            self.number_index[key] = len(self.number_matchers)
            self.number_matchers.append(key)
        return self.number_index[key]

    def sequence(self, which, items):
        key = (which, tuple(items))
        if key not in self.seq_cache:
            flat = self.type_seq if which == "type" else self.number_seq
            self.seq_cache[key] = len(flat)
            flat.extend(items)
        return self.seq_cache[key]


def encode(table, ttype, template_types, template_numbers, types, numbers):
    """Appends the matcher indices of one type expression to `types` and `numbers`."""
    name, args = ttype
    if name in template_types:
        if args:
            raise DefinitionError(f"template type {name} takes no arguments")
        types.append(table.add_type_matcher(("template", template_types[name])))
        return
    if name in SCALARS:
        types.append(table.add_type_matcher(("pattern", name)))
        return
    if name in table.type_unions:
        types.append(table.add_type_matcher(("union", name)))
        return
    if name not in PATTERNS:
        raise DefinitionError(f"unknown type pattern '{name}'")
    kinds = PATTERNS[name][2]
    if len(args) != len(kinds):
        raise DefinitionError(f"'{name}' takes {len(kinds)} arguments, given {len(args)}")
    types.append(table.add_type_matcher(("pattern", name)))
    for kind, arg in zip(kinds, args):
        if kind == "T":
            encode(table, arg, template_types, template_numbers, types, numbers)
        else:
            numbers.append(number_matcher(table, arg[0], template_numbers))


def number_matcher(table, name, template_numbers):
    if name in template_numbers:
        return table.add_number_matcher(("template", template_numbers[name]))
    if name in table.number_unions:
        return table.add_number_matcher(("union", name))
    for enum, values in table.enums.items():
        if name in values:
            # A single enumerant is a union of one.
            union = f"{enum}_{name}"
            table.number_unions.setdefault(union, [(enum, name)])
            return table.add_number_matcher(("union", union))
    raise DefinitionError(f"unknown number '{name}'")


def parse_definitions(path):
    table = Table()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    # Join continuation lines: a line that starts with whitespace continues the previous one.
    logical = []
    for number, raw in enumerate(text.splitlines(), 1):
        line = raw.split("#", 1)[0].rstrip()
        if not line.strip():
            continue
        if raw[:1].isspace() and logical:
            logical[-1] = (logical[-1][0], logical[-1][1] + " " + line.strip())
        else:
            logical.append((number, line.strip()))
    for number, line in logical:
        try:
            parse_line(table, line)
        except DefinitionError as error:
            raise DefinitionError(f"{path}:{number}:1: error: {error}") from None
    return table


def parse_line(table, line):
    m = re.fullmatch(r"enum\s+(\w+)\s*:\s*(.*)", line)
    if m:
        table.enums[m.group(1)] = m.group(2).split()
        return
    m = re.fullmatch(r"union\s+(\w+)\s*:\s*(.*)", line)
    if m:
        members = m.group(2).split()
        for member in members:
            if member not in SCALARS:
                raise DefinitionError(f"union member '{member}' is not a scalar type")
        table.type_unions[m.group(1)] = members
        return
    m = re.fullmatch(r"numbers\s+(\w+)\s*:\s*(.*)", line)
    if m:
        members = []
        for member in m.group(2).split():
            enum, _, value = member.partition(".")
            if enum not in table.enums or value not in table.enums[enum]:
                raise DefinitionError(f"unknown enumerant '{member}'")
            members.append((enum, value))
        table.number_unions[m.group(1)] = members
        return
    parse_overload(table, line)


def parse_overload(table, line):
    attributes = re.findall(r"@(\w+)(?:=([\w,]+))?", line)
    line = re.sub(r"@\w+(?:=[\w,]+)?", "", line).strip()
    # An operator's symbol is followed by blank space, so `op < <T: ...>` is less-than with a template.
    head = r"op\s+(\S+)\s+" if line.startswith("op ") else r"(?:fn|ctor|conv)\s+(\w+)\s*"
    m = re.fullmatch(r"(fn|op|ctor|conv)\s+.*", line) and re.fullmatch(
        head + r"(?:<(.*?)>)?\s*\((.*)\)\s*(?:->\s*(.+))?", line)
    if not m:
        raise DefinitionError(f"cannot read '{line}'")
    kind = line.split()[0]
    name, template_text, params_text, return_text = m.groups()
    template_types, template_numbers = {}, {}
    type_params, number_params = [], []
    for param in split_top(template_text or ""):
        pname, _, constraint = param.partition(":")
        pname, constraint = pname.strip(), constraint.strip()
        is_number = constraint == "num" or constraint in table.number_unions or any(
            constraint in values for values in table.enums.values())
        if is_number:
            template_numbers[pname] = len(template_numbers)
            number_params.append((pname, constraint))
        else:
            template_types[pname] = len(template_types)
            type_params.append((pname, constraint))
    if len(template_types) > 4 or len(template_numbers) > 3:
        raise DefinitionError("at most 4 template types and 3 template numbers")
    overload = {"kind": kind, "name": name, "flags": 0, "const": NONE8, "extension": NONE8}
    flags = 1 << FLAG_BITS["operator" if kind == "op" else kind if kind in ("ctor", "conv") else "builtin"]
    stages = []
    for attr, value in attributes:
        if attr == "const":
            fn = value or ("".join(p[:1].upper() + p[1:] for p in name.split("_")))
            if fn not in table.const_fns:
                table.const_fns.append(fn)
            overload["const"] = table.const_fns.index(fn)
        elif attr in ("must_use", "deprecated", "side_effects", "ranged_args"):
            flags |= 1 << FLAG_BITS[attr]
        elif attr == "uniformity":
            if value not in UNIFORMITY_GROUPS or kind != "fn":
                raise DefinitionError(f"unknown uniformity group '{value}'")
            flags |= UNIFORMITY_GROUPS[value] << UNIFORMITY_SHIFT
        elif attr == "stage":
            stages = value.split(",")
            for stage in stages:
                if stage not in STAGE_FLAGS:
                    raise DefinitionError(f"unknown stage '{stage}'")
        elif attr == "ext":
            if value not in EXTENSIONS:
                raise DefinitionError(f"unknown extension '{value}'")
            overload["extension"] = EXTENSIONS.index(value)
        else:
            raise DefinitionError(f"unknown attribute '@{attr}'")
    for stage in stages or STAGE_FLAGS:
        flags |= 1 << FLAG_BITS[stage]
    overload["flags"] = flags
    # Template parameters with their constraint sequences.
    overload["first_template_type"] = len(table.template_types)
    for pname, constraint in type_params:
        seq = NONE16
        if constraint:
            types, numbers = [], []
            encode(table, parse_type(constraint), {}, {}, types, numbers)
            if numbers:
                raise DefinitionError("a type constraint takes no numbers")
            seq = table.sequence("type", types)
        table.template_types.append((pname, seq))
    overload["first_template_number"] = len(table.template_numbers)
    for pname, constraint in number_params:
        seq = NONE16
        if constraint != "num":
            seq = table.sequence("number", [number_matcher(table, constraint, {})])
        table.template_numbers.append((pname, seq))
    overload["template_types"] = len(type_params)
    overload["template_numbers"] = len(number_params)
    # Parameters.
    overload["first_parameter"] = len(table.parameters)
    params = split_top(params_text)
    for param in params:
        usage, _, ptype = param.rpartition(":") if re.match(r"^\w+\s*:", param) else ("", "", param)
        usage = usage.strip()
        if usage and usage not in table.usages:
            table.usages.append(usage)
        types, numbers = [], []
        encode(table, parse_type(ptype), template_types, template_numbers, types, numbers)
        table.parameters.append((table.usages.index(usage) if usage else None, table.sequence("type", types),
                                 table.sequence("number", numbers) if numbers else NONE16))
    overload["parameters"] = len(params)
    overload["return_type"], overload["return_number"] = NONE16, NONE16
    if return_text:
        types, numbers = [], []
        encode(table, parse_type(return_text), template_types, template_numbers, types, numbers)
        overload["return_type"] = table.sequence("type", types)
        overload["return_number"] = table.sequence("number", numbers) if numbers else NONE16
    if kind == "op" and name not in (BINARY_OPS if len(params) == 2 else UNARY_OPS):
        raise DefinitionError(f"'{name}' is not a {'binary' if len(params) == 2 else 'unary'} operator")
    table.overloads.append(overload)


def check_widths(table):
    limits = [("type matchers", len(table.type_matchers), 0xFF), ("number matchers", len(table.number_matchers), 0xFF),
              ("type-matcher index list", len(table.type_seq), NONE16),
              ("number-matcher index list", len(table.number_seq), NONE16),
              ("template types", len(table.template_types), NONE16),
              ("template numbers", len(table.template_numbers), NONE16),
              ("parameters", len(table.parameters), NONE16 + 1), ("overloads", len(table.overloads), NONE16 + 1),
              ("constant-evaluation functions", len(table.const_fns), NONE8),
              ("parameter usages", len(table.usages), NONE8)]
    for what, count, limit in limits:
        if count >= limit:
            raise DefinitionError(f"{count} {what} do not fit their field (limit {limit - 1})")


def groups(table):
    """Group key -> (first overload, count); overloads of one key must be consecutive."""
    out, order = {}, []
    for i, o in enumerate(table.overloads):
        key = ("op", o["name"], o["parameters"]) if o["kind"] == "op" else \
              ("ctor", o["name"]) if o["kind"] in ("ctor", "conv") else ("fn", o["name"])
        if key in out:
            first, count = out[key]
            if first + count != i:
                raise DefinitionError(f"the overloads of '{o['name']}' are not consecutive")
            if count + 1 > 0xFF:
                raise DefinitionError(f"'{o['name']}' has more than 255 overloads")
            out[key] = (first, count + 1)
        else:
            out[key] = (i, 1)
            order.append(key)
    return out, order


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def emit(table, header_path, source_path, namespace, include):
    group_map, order = groups(table)
    builtins = [k[1] for k in order if k[0] == "fn"]
    ctor_kinds = [k[1] for k in order if k[0] == "ctor"]
    guard = re.sub(r"[^A-Z0-9]", "_", include.upper()) + "_"
    h = []
    h.append(f"// Generated by gen_overloads.py from its definition file; do not edit.\n#ifndef {guard}\n#define {guard}\n")
    h.append('#include <cstdint>\n#include <optional>\n#include <string_view>\n\n#include "shader_compiler/overload/table.h"\n')
    h.append(f"namespace {namespace} {{\n")
    h.append("// The builtin functions, in definition order.\nenum class BuiltinFn : uint8_t {")
    h += [f"  {camel(b)}," for b in builtins]
    h.append("};")
    h.append(f"inline constexpr uint32_t kBuiltinFnCount = {len(builtins)};")
    h.append("std::optional<BuiltinFn> ParseBuiltinFn(std::string_view name);\nstd::string_view BuiltinFnName(BuiltinFn fn);\n")
    h.append("// The kinds of value constructor and conversion, by the name of the type they make.")
    h.append("enum class CtorConvKind : uint8_t {")
    h += [f"  {camel(k)}," for k in ctor_kinds]
    h.append("};")
    h.append(f"inline constexpr uint32_t kCtorConvKindCount = {len(ctor_kinds)};")
    h.append("std::optional<CtorConvKind> ParseCtorConvKind(std::string_view name);\n")
    h.append("// The parameter names of the table; kNone marks an unnamed parameter.")
    h.append("enum class ParameterUsage : uint8_t {")
    h += [f"  {camel(u)}," for u in table.usages]
    h.append("  kNone,\n};")
    h.append("std::string_view ParameterUsageName(ParameterUsage usage);\n")
    h.append("const OverloadTable& Table();\n")
    h.append(f"}}  // namespace {namespace}\n\n#endif  // {guard}")

    c = []
    c.append(f'// Generated by gen_overloads.py from its definition file; do not edit.\n#include "{include}"\n')
    c.append('#include <array>\n#include <string>\n\n#include "shader_compiler/const_eval/evaluator.h"\n#include "shader_compiler/overload/matchers.h"\n')
    c.append(f"namespace {namespace} {{\nnamespace {{\n")
    # Matcher functions.
    for i, (kind, payload) in enumerate(table.type_matchers):
        if kind == "template":
            c.append(f"const ShaderType* MatchType{i}(MatcherState& s, const ShaderType* t) {{ return MatchTemplateType(s, t, {payload}); }}")
            c.append(f"std::string PrintType{i}(MatcherState& s) {{ return PrintTemplateType(s, {payload}); }}")
        elif kind == "union":
            members = ", ".join(f"ScalarKind::{SCALARS[m]}" for m in table.type_unions[payload])
            c.append(f"constexpr std::array<ScalarKind, {len(table.type_unions[payload])}> kUnion{i} = {{{members}}};  // {payload}")
            c.append(f"const ShaderType* MatchType{i}(MatcherState& s, const ShaderType* t) {{ return MatchUnion(s, t, kUnion{i}); }}")
            c.append(f"std::string PrintType{i}(MatcherState&) {{ return PrintUnion(kUnion{i}); }}")
        elif payload in SCALARS:
            c.append(f"const ShaderType* MatchType{i}(MatcherState& s, const ShaderType* t) {{ return MatchScalar(s, t, ScalarKind::{SCALARS[payload]}); }}")
            c.append(f"std::string PrintType{i}(MatcherState&) {{ return PrintScalar(ScalarKind::{SCALARS[payload]}); }}")
        else:
            helper, args, _ = PATTERNS[payload]
            extra = f", {args}" if args else ""
            c.append(f"const ShaderType* MatchType{i}(MatcherState& s, const ShaderType* t) {{ return Match{helper}(s, t{extra}); }}  // {payload}")
            c.append(f"std::string PrintType{i}(MatcherState& s) {{ return Print{helper}(s{extra}); }}")
    for i, (kind, payload) in enumerate(table.number_matchers):
        if kind == "template":
            c.append(f"MatcherNumber MatchNumber{i}(MatcherState& s, MatcherNumber n) {{ return MatchTemplateNumber(s, n, {payload}); }}")
            c.append(f"std::string PrintNumber{i}(MatcherState& s) {{ return PrintTemplateNumber(s, {payload}); }}")
        else:
            members = table.number_unions[payload]
            values = ", ".join(f"NumberName{{{enum_value(e, v)}, {c_string(v)}}}" for e, v in members)
            c.append(f"constexpr std::array<NumberName, {len(members)}> kNumbers{i} = {{{values}}};  // {payload}")
            c.append(f"MatcherNumber MatchNumber{i}(MatcherState& s, MatcherNumber n) {{ return MatchNumberUnion(s, n, kNumbers{i}); }}")
            c.append(f"std::string PrintNumber{i}(MatcherState&) {{ return PrintNumberUnion(kNumbers{i}); }}")
    c.append("")
    c.append("constexpr TypeMatcherEntry kTypeMatchers[] = {")
    c += [f"    {{&MatchType{i}, &PrintType{i}}}," for i in range(len(table.type_matchers))]
    c.append("};\nconstexpr NumberMatcherEntry kNumberMatchers[] = {")
    c += [f"    {{&MatchNumber{i}, &PrintNumber{i}}}," for i in range(len(table.number_matchers))]
    c.append("};")
    c.append("constexpr uint8_t kTypeSequence[] = {" + ", ".join(map(str, table.type_seq or [0])) + "};")
    c.append("constexpr uint8_t kNumberSequence[] = {" + ", ".join(map(str, table.number_seq or [0])) + "};")
    c.append("constexpr TemplateParameterEntry kTemplateTypes[] = {")
    c += [f"    {{{c_string(n)}, {s}}}," for n, s in table.template_types] or ['    {"", 0},']
    c.append("};\nconstexpr TemplateParameterEntry kTemplateNumbers[] = {")
    c += [f"    {{{c_string(n)}, {s}}}," for n, s in table.template_numbers] or ['    {"", 0},']
    c.append("};\nconstexpr OverloadParameterEntry kParameters[] = {")
    none_usage = len(table.usages)
    c += [f"    {{{none_usage if u is None else u}, {t}, {n}}}," for u, t, n in table.parameters] or ["    {0, 0, 0},"]
    c.append("};\nconstexpr OverloadEntry kOverloads[] = {")
    for o in table.overloads:
        c.append(f"    {{0x{o['flags']:x}, {o['parameters']}, {o['template_types']}, {o['template_numbers']}, "
                 f"{o['first_template_type']}, {o['first_template_number']}, {o['first_parameter']}, "
                 f"{o['return_type']}, {o['return_number']}, {o['const']}, {o['extension']}}},  // {o['name']}")
    c.append("};")
    c.append("constexpr ConstEvalFn kConstEval[] = {")
    c += [f"    &ConstantEvaluator::{fn}," for fn in table.const_fns] or ["    nullptr,"]
    c.append("};")

    def group(key):
        first, count = group_map.get(key, (0, 0))
        return f"{{{count}, {first}}}"

    c.append("constexpr OverloadGroup kCtorGroups[] = {" + ", ".join(group(("ctor", k)) for k in ctor_kinds) + (
        "" if ctor_kinds else "{0, 0}") + "};")
    c.append("constexpr OverloadGroup kBuiltinGroups[] = {" + ", ".join(group(("fn", b)) for b in builtins) + (
        "" if builtins else "{0, 0}") + "};")
    c.append("constexpr OverloadGroup kBinaryGroups[] = {" + ", ".join(group(("op", op, 2)) for op in BINARY_OPS) + "};")
    c.append("constexpr OverloadGroup kUnaryGroups[] = {" + ", ".join(group(("op", op, 1)) for op in UNARY_OPS) + "};")
    c.append("constexpr std::string_view kBuiltinNames[] = {" + ", ".join(c_string(b) for b in builtins) + (
        "" if builtins else '""') + "};")
    c.append("constexpr std::string_view kCtorNames[] = {" + ", ".join(c_string(k) for k in ctor_kinds) + (
        "" if ctor_kinds else '""') + "};")
    c.append("constexpr std::string_view kUsageNames[] = {" + ", ".join(c_string(u) for u in table.usages) + (
        ", " if table.usages else "") + '""};')
    c.append("\n}  // namespace\n")
    c.append(f"""std::optional<BuiltinFn> ParseBuiltinFn(std::string_view name) {{
  for (uint32_t i = 0; i < kBuiltinFnCount; ++i) {{
    if (kBuiltinNames[i] == name) return static_cast<BuiltinFn>(i);
  }}
  return std::nullopt;
}}

std::string_view BuiltinFnName(BuiltinFn fn) {{
  const uint32_t i = static_cast<uint32_t>(fn);
  return i < kBuiltinFnCount ? kBuiltinNames[i] : std::string_view();
}}

std::optional<CtorConvKind> ParseCtorConvKind(std::string_view name) {{
  for (uint32_t i = 0; i < kCtorConvKindCount; ++i) {{
    if (kCtorNames[i] == name) return static_cast<CtorConvKind>(i);
  }}
  return std::nullopt;
}}

std::string_view ParameterUsageName(ParameterUsage usage) {{
  const uint32_t i = static_cast<uint32_t>(usage);
  return i < std::size(kUsageNames) ? kUsageNames[i] : std::string_view();
}}

const OverloadTable& Table() {{
  static constexpr OverloadTable table = {{
      {{kTemplateTypes, {len(table.template_types)}}},
      {{kTemplateNumbers, {len(table.template_numbers)}}},
      {{kTypeSequence, {len(table.type_seq)}}},
      {{kNumberSequence, {len(table.number_seq)}}},
      {{kTypeMatchers, std::size(kTypeMatchers)}},
      {{kNumberMatchers, std::size(kNumberMatchers)}},
      {{kParameters, {len(table.parameters)}}},
      {{kOverloads, std::size(kOverloads)}},
      {{kConstEval, {len(table.const_fns)}}},
      {{kCtorGroups, kCtorConvKindCount}},
      {{kBuiltinGroups, kBuiltinFnCount}},
      {{{", ".join(f"&kBinaryGroups[{i}]" for i in range(len(BINARY_OPS)))}}},
      {{&kUnaryGroups[0], &kUnaryGroups[1], &kUnaryGroups[2]}},
      {none_usage},
      &ParameterUsageNameText,
  }};
  return table;
}}
""")
    c.append(f"}}  // namespace {namespace}")
    # The usage-name function the table points at, before Table().
    usage_fn = ("std::string_view ParameterUsageNameText(uint8_t usage) {\n"
                "  return usage < std::size(kUsageNames) ? kUsageNames[usage] : std::string_view();\n}\n")
    idx = c.index("\n}  // namespace\n")
    c.insert(idx, usage_fn)
    with open(header_path, "w", encoding="utf-8") as f:
        f.write("\n".join(h) + "\n")
    with open(source_path, "w", encoding="utf-8") as f:
        f.write("\n".join(c) + "\n")


def enum_value(enum, value):
    if enum == "access":
        return f"static_cast<uint32_t>(Access::{camel(value)})"
    if enum == "address_space":
        return f"static_cast<uint32_t>(AddressSpace::{camel(value)})"
    if enum == "texel_format":
        m = re.fullmatch(r"([a-z]+\d+)(float|sint|uint|unorm|snorm)", value)
        if not m:
            raise DefinitionError(f"unknown texel format '{value}'")
        return f"static_cast<uint32_t>(TexelFormat::{camel(m.group(1)) + m.group(2).capitalize()})"
    raise DefinitionError(f"no C++ enumeration for '{enum}'")


def main(argv):
    if len(argv) != 6:
        sys.stderr.write(__doc__)
        return 2
    try:
        table = parse_definitions(argv[1])
        check_widths(table)
        emit(table, argv[2], argv[3], argv[4], argv[5])
    except DefinitionError as error:
        text = str(error)
        # A definition's error names its place already; the others name the program.
        sys.stderr.write(f"{text}\n" if ": error: " in text else f"gen_overloads.py: error: {text}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
