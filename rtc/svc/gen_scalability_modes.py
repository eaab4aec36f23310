#!/usr/bin/env python3
"""Reads scalability_modes.def and writes the mode table (a header with the mode enumeration and
a source with the rows). Refuses a definition whose counts disagree: a pattern of the wrong
length, a chain diff per chain missing, one pattern name with two texts."""
import re
import sys

KINDS = {"full": "kFullSvc", "key": "kKeySvc", "shift": "kKeyShift",
         "simulcast": "kSimulcast", "single": "kSingleLayer"}
INDICATIONS = set("-DSR")


def fail(line_no, message):
    source = sys.argv[1] if len(sys.argv) > 1 else "scalability_modes.def"
    sys.exit(f"{source}:{line_no}:1: error: {message}")


def numbers(text, line_no):
    if text == "":
        return []
    try:
        return [int(v) for v in text.split(",")]
    except ValueError:
        fail(line_no, f"not a list of numbers: {text!r}")


def enum_name(mode):
    parts = mode.split("_")
    return "k" + parts[0] + "".join(p.capitalize() for p in parts[1:])


def read(path):
    patterns, modes = {}, []
    for line_no, raw in enumerate(open(path), 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        if words[0] == "pattern" and len(words) == 3:
            name, text = words[1], words[2]
            if name in patterns:
                fail(line_no, f"pattern {name} given twice")
            if set(text) - INDICATIONS:
                fail(line_no, f"pattern {name} holds a character other than - D S R")
            m = re.fullmatch(r"(\d+)[A-Z]", name)
            if not m or int(m.group(1)) != len(text):
                fail(line_no, f"pattern {name} must hold {name[:-1]} indications")
            patterns[name] = text
        elif words[0] == "mode" and len(words) == 5:
            name, kind = words[1], words[2]
            if kind not in KINDS:
                fail(line_no, f"unknown kind {kind}")
            s, t = int(words[3]), int(words[4])
            if not (1 <= s <= 3 and 1 <= t <= 3):
                fail(line_no, "a mode has one to three spatial and temporal layers")
            modes.append({"name": name, "kind": kind, "s": s, "t": t,
                          "chains": s if s >= 2 else 1, "protected": None, "templates": [],
                          "line": line_no})
        elif words[0] == "protected" and modes:
            modes[-1]["protected"] = [int(v) for v in words[1:]]
        elif words[0] == "template" and modes and len(words) == 5:
            m = re.fullmatch(r"(\d)/(\d)", words[1])
            if not m or not words[2].startswith("fd=") or not words[3].startswith("cd="):
                fail(line_no, "a template reads: template s/t fd=... cd=... PATTERN")
            modes[-1]["templates"].append({
                "s": int(m.group(1)), "t": int(m.group(2)),
                "fd": numbers(words[2][3:], line_no), "cd": numbers(words[3][3:], line_no),
                "pattern": words[4], "line": line_no})
        else:
            fail(line_no, f"cannot read {line!r}")
    for mode in modes:
        targets = mode["s"] * mode["t"]
        if mode["protected"] is None or len(mode["protected"]) != targets:
            fail(mode["line"], f"{mode['name']} needs {targets} protected-by-chain entries")
        if any(not 0 <= c < mode["chains"] for c in mode["protected"]):
            fail(mode["line"], f"{mode['name']} names a chain it does not have")
        if not mode["templates"]:
            fail(mode["line"], f"{mode['name']} has no templates")
        for tpl in mode["templates"]:
            if tpl["s"] >= mode["s"] or tpl["t"] >= mode["t"]:
                fail(tpl["line"], "a template's layer lies outside its mode")
            if len(tpl["cd"]) != mode["chains"]:
                fail(tpl["line"], f"a template of {mode['name']} needs {mode['chains']} chain diffs")
            if len(tpl["fd"]) > 4 or any(v <= 0 or v > 127 for v in tpl["fd"]):
                fail(tpl["line"], "frame diffs are one to four values from 1 to 127")
            if any(v < 0 or v > 127 for v in tpl["cd"]):
                fail(tpl["line"], "chain diffs lie from 0 to 127")
            if tpl["pattern"].startswith("value="):
                text = tpl["pattern"][6:]
                if len(text) != 1 or targets != 1 or set(text) - INDICATIONS:
                    fail(tpl["line"], "a value indication is one character of a one-target mode")
                tpl["text"], tpl["by_value"] = text, True
            else:
                if tpl["pattern"] not in patterns:
                    fail(tpl["line"], f"unknown pattern {tpl['pattern']}")
                tpl["text"], tpl["by_value"] = patterns[tpl["pattern"]], False
                if len(tpl["text"]) != targets:
                    fail(tpl["line"], f"pattern {tpl['pattern']} does not fit {mode['name']}")
    return modes


def write(modes, header_path, source_path, include):
    guard = "BRONTILE_GEN_RTC_SVC_SCALABILITY_MODES_H_"
    with open(header_path, "w") as h:
        h.write(f"// Generated by rtc/svc/gen_scalability_modes.py from scalability_modes.def.\n"
                f"#ifndef {guard}\n#define {guard}\n\n#include <cstdint>\n\nnamespace rtc::svc {{\n\n"
                f"enum class ScalabilityMode : int32_t {{\n")
        for i, mode in enumerate(modes):
            h.write(f"  {enum_name(mode['name'])} = {i},\n")
        h.write(f"}};\n\ninline constexpr int32_t kScalabilityModeCount = {len(modes)};\n\n"
                f"}}  // namespace rtc::svc\n\n#endif  // {guard}\n")
    with open(source_path, "w") as c:
        c.write("// Generated by rtc/svc/gen_scalability_modes.py from scalability_modes.def.\n"
                f'#include "{include}"\n\nnamespace rtc::svc {{\nnamespace {{\n\n')
        for i, mode in enumerate(modes):
            c.write(f"constexpr ModeTemplateRow kTemplates{i}[] = {{\n")
            for tpl in mode["templates"]:
                fd = ", ".join(map(str, tpl["fd"] + [0] * (4 - len(tpl["fd"]))))
                cd = ", ".join(map(str, tpl["cd"] + [0] * (4 - len(tpl["cd"]))))
                c.write(f'    {{{tpl["s"]}, {tpl["t"]}, {len(tpl["fd"])}, {{{fd}}}, {len(tpl["cd"])}, '
                        f'{{{cd}}}, "{tpl["text"]}", {"true" if tpl["by_value"] else "false"}}},\n')
            c.write("};\n")
        c.write("\n}  // namespace\n\nconst ModeRow kModeRows[] = {\n")
        for i, mode in enumerate(modes):
            prot = ", ".join(map(str, mode["protected"] + [0] * (9 - len(mode["protected"]))))
            c.write(f'    {{"{mode["name"]}", SchemeKind::{KINDS[mode["kind"]]}, {mode["s"]}, {mode["t"]}, '
                    f'{mode["chains"]}, {{{prot}}}, kTemplates{i}, {len(mode["templates"])}}},\n')
        c.write(f"}};\nconst int32_t kModeRowCount = {len(modes)};\n\n}}  // namespace rtc::svc\n")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: gen_scalability_modes.py DEF HEADER SOURCE INCLUDE")
    write(read(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4])
