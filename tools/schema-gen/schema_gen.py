#!/usr/bin/env python3
"""Generates the scene schema of the runtime: one `...Base` header per type,
default class headers for types without hand-written behaviour, and the
CoreSchema tables and switches.

Inputs: the published key table (rive-runtime/schema/published-keys.tsv), our table of
fixes to it, our additions, and the list of hand-written classes.
Run at build time by rive-runtime/CMakeLists.txt."""

import argparse
import os
import re
import sys

KEYWORDS = {"default", "operator", "delete", "new", "class", "union", "struct",
            "template", "this", "int", "float", "bool", "char", "do", "for",
            "if", "else", "switch", "case", "return", "private", "public"}


class Type:
    def __init__(self, key, name, parent, abstract, origin):
        self.key, self.name, self.parent = key, name, parent
        self.abstract, self.origin = abstract, origin
        self.props = []
        self.reads = None  # inherited keys its records are read with; None: all


class Prop:
    def __init__(self, key, name, owner, ftype, width, default, hook, flags,
                 origin):
        self.key, self.name, self.owner, self.ftype = key, name, owner, ftype
        self.width, self.default, self.hook = width, default, hook
        self.flags, self.origin = flags, origin
        self.accessor = None
        self.block = None  # name of the block that holds it, or None


def read_rows(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            yield line.split("\t")


def class_name(raw, key):
    return "Type%d" % key if raw.startswith("?") else raw


def prop_name(raw, key):
    name = "property%d" % key if raw.startswith("?") else raw
    return name + "Value" if name in KEYWORDS else name


def published_prop(cols, origin):
    key, name, owner, ftype, default = (int(cols[1]), cols[2], int(cols[3]),
                                        cols[4], cols[5] if len(cols) > 5 else "")
    hook = ftype != "none"
    flags = set()
    if ftype == "uint" and re.search(r"Id$", name):
        flags.add("id")
    return Prop(key, prop_name(name, key), owner, ftype, 32, default, hook,
                flags, origin)


def load(published, fixes, additions):
    types, props = {}, {}
    for path, origin in ((published, "published"), (fixes, "fix")):
        for cols in read_rows(path):
            if cols[0] == "type":
                key = int(cols[1])
                types[key] = Type(key, class_name(cols[2], key), int(cols[3]),
                                  cols[4] == "yes", origin)
            elif cols[0] == "prop":
                p = published_prop(cols, origin)
                props[p.key] = p
            elif cols[0] == "drop-prop":
                props.pop(int(cols[1]), None)
    for order, cols in enumerate(read_rows(additions)):
        if cols[0] == "type":
            key = int(cols[1])
            types[key] = Type(key, cols[2], int(cols[3]), cols[4] == "yes",
                              "added")
        elif cols[0] == "channel":
            key = int(cols[1])
            props[key] = Prop(key, cols[2], 0, "uint", 8, "0", False, set(),
                              "added")
        elif cols[0] == "parent":
            types[int(cols[1])].parent = int(cols[2])
        elif cols[0] == "reads":
            types[int(cols[1])].reads = [int(c) for c in cols[2:]]
        elif cols[0] == "prop":
            key = int(cols[1])
            width = int(cols[5]) if cols[5] != "-" else 32
            default = "" if cols[6] == "-" else cols[6]
            flags = set() if cols[8] == "-" else set(cols[8].split(","))
            props[key] = Prop(key, cols[2], int(cols[3]), cols[4], width,
                              default, cols[7] == "yes", flags, "added")
            props[key].order = order
    # Blocks are read last, so that they may name published and added keys.
    blocks = {}
    for cols in read_rows(additions):
        if cols[0] == "width":
            for k in (int(c) for c in cols[2:]):
                if k not in props or props[k].ftype != "uint":
                    sys.exit("schema-gen: width row names key %d, not a uint" % k)
                props[k].width = int(cols[1])
            continue
        if cols[0] != "block":
            continue
        name, keys = cols[1], [int(k) for k in cols[2:]]
        owners = {props[k].owner for k in keys if k in props}
        if len(owners) != 1 or any(k not in props for k in keys):
            sys.exit("schema-gen: block %s needs keys of one owner" % name)
        for position, k in enumerate(keys):
            if props[k].block is not None or props[k].ftype in ("none", "computed", "bytes"):
                sys.exit("schema-gen: key %d cannot join block %s" % (k, name))
            props[k].block = name
            props[k].order = position
        blocks.setdefault(owners.pop(), []).append(name)
    for p in props.values():
        if p.owner and p.owner in types:
            types[p.owner].props.append(p)
    for t in types.values():
        t.props.sort(key=lambda p: p.key)
        t.blocks = blocks.get(t.key, [])
    return types, props


def chain(types, t):
    seen = []
    while t is not None and t.key not in [s.key for s in seen]:
        seen.append(t)
        t = types.get(t.parent) if t.parent else None
    return seen


def assign_accessors(types):
    # A name already used higher in the chain gets the class name appended.
    order = topo(types)
    used = {}
    for t in order:
        inherited = set(used.get(t.parent, set())) if t.parent else set()
        for p in t.props:
            name = p.name
            if name in inherited:
                name = name + t.name
            p.accessor = name
            inherited.add(name)
        used[t.key] = inherited


def topo(types):
    out, state = [], {}

    def visit(t):
        if state.get(t.key) == 2:
            return
        if state.get(t.key) == 1:
            sys.exit("schema-gen: parent cycle at type %d" % t.key)
        state[t.key] = 1
        if t.parent:
            if t.parent not in types:
                sys.exit("schema-gen: type %d names unknown parent %d" %
                         (t.key, t.parent))
            visit(types[t.parent])
        state[t.key] = 2
        out.append(t)

    for k in sorted(types):
        visit(types[k])
    return out


def snake(name):
    s = re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", name)
    s = re.sub(r"(?<=[A-Z])([A-Z][a-z])", r"_\1", s)
    return s.lower()


def cxx_type(p):
    if p.ftype == "uint":
        return {8: "uint8_t", 16: "uint16_t", 32: "uint32_t"}[p.width]
    if p.ftype == "int":
        return {16: "int16_t", 32: "int32_t"}[p.width]
    return {"double": "float", "computed": "float", "color": "uint32_t",
            "bool": "bool", "string": "std::string",
            "bytes": "std::vector<uint8_t>"}[p.ftype]


def cxx_default(p):
    d = p.default.strip()
    if p.ftype in ("string",):
        return '"%s"' % d.replace("\\", "\\\\").replace('"', '\\"') if d else None
    if p.ftype == "bytes":
        return None
    if p.ftype == "bool":
        return "true" if d == "true" else "false"
    if p.ftype in ("double", "computed"):
        if not d:
            return "0.0f"
        v = float(d)
        return repr(v) + "f" if "." in repr(v) or "e" in repr(v) else repr(v) + ".0f"
    if not d:
        return "0"
    if p.ftype in ("uint", "color"):
        v = int(d, 0)
        if v < 0:
            v &= (1 << p.width) - 1
        v &= (1 << (32 if p.ftype == "color" else p.width)) - 1
        return "0x%X" % v
    return str(int(d, 0))


def reader_expr(p):
    return {"uint": "CoreUintType::deserialize(reader)",
            "int": "reader.readZigZagInt()",
            "double": "CoreDoubleType::deserialize(reader)",
            "color": "CoreColorType::deserialize(reader)",
            "bool": "CoreBoolType::deserialize(reader)",
            "string": "CoreStringType::deserialize(reader)",
            "bytes": "CoreBytesType::deserialize(reader)"}[p.ftype]


def has_storage(p):
    return p.ftype not in ("none", "computed")


def cap(s):
    return s[0].upper() + s[1:]


def load_classes(path):
    handwritten = {}
    interfaces = {}
    for cols in read_rows(path):
        name, header = cols[0], cols[1]
        if header != "-":
            handwritten[name] = header
        if len(cols) > 2 and cols[2] != "-":
            interfaces[name] = [i for i in cols[2].split(",") if i]
    return handwritten, interfaces


def proper_header(t, handwritten):
    return handwritten.get(t.name, "rive/generated/%s.hpp" % snake(t.name))


def write_if_changed(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def gen_base(t, types, handwritten):
    parent = types.get(t.parent) if t.parent else None
    base_of = parent.name if parent else "Core"
    inc = proper_header(parent, handwritten) if parent else "rive/core.hpp"
    # Each block keeps the field order of its row in the additions table.
    blocks = [(name, sorted([p for p in t.props if p.block == name],
                            key=lambda p: p.order)) for name in t.blocks]
    L = []
    L.append("// Generated by tools/schema-gen; do not edit.")
    L.append("#pragma once")
    L.append('#include "%s"' % inc)
    L.append('#include "rive/core/field_types.hpp"')
    L.append("#include <cstdint>")
    L.append("#include <memory>")
    L.append("#include <string>")
    L.append("#include <vector>")
    L.append("")
    L.append("namespace rive {")
    L.append("class %sBase : public %s {" % (t.name, base_of))
    L.append("protected:")
    L.append("    typedef %s Super;" % base_of)
    L.append("")
    L.append("public:")
    L.append("    static constexpr uint16_t TypeKey = %d;" % t.key)
    L.append("    uint16_t typeKey() const override { return TypeKey; }")
    for p in t.props:
        L.append("    static constexpr uint16_t %sPropertyKey = %d;" % (p.accessor, p.key))
    for name, members in blocks:
        lower = name[0].lower() + name[1:]
        L.append("")
        L.append("    // Rarely set properties, allocated on first use; absent, they")
        L.append("    // read as their defaults.")
        L.append("    struct %sBlock {" % name)
        for p in members:
            d = cxx_default(p)
            L.append("        %s %s%s;" % (cxx_type(p), p.accessor, (" = " + d) if d is not None else ""))
        L.append("    };")
        L.append("    %sBlock* %sBlock() {" % (name, lower))
        L.append("        if (!m_%sBlock) m_%sBlock = std::make_unique<%sBlock>();" % (lower, lower, name))
        L.append("        return m_%sBlock.get();" % lower)
        L.append("    }")
        L.append("    bool has%sBlock() const { return m_%sBlock != nullptr; }" % (name, lower))
    L.append("")
    for p in t.props:
        if p.ftype == "none":
            continue
        ct = cxx_type(p)
        a = p.accessor
        m = "m_" + cap(a)
        if p.ftype == "computed":
            L.append("    // Computed: no storage; the class answers it.")
            L.append("    virtual float %s() const { return 0.0f; }" % a)
            L.append("    virtual void write%s(float) {}" % cap(a))
            continue
        ref = "const %s&" % ct if p.ftype in ("string", "bytes") else ct
        if p.block:
            lower = p.block[0].lower() + p.block[1:]
            absent = "CoreStringType::empty()" if p.ftype == "string" else cxx_default(p)
            L.append("    %s %s() const { return m_%sBlock ? m_%sBlock->%s : %s; }" % (ref, a, lower, lower, a, absent))
            if p.ftype == "string":
                L.append("    void %s(std::string value) {" % a)
                L.append("        if (%s() == value) return;" % a)
                L.append("        %sBlock()->%s = std::move(value);" % (lower, a))
            else:
                L.append("    void %s(%s value) {" % (a, ct))
                L.append("        if (%s() == value) return;" % a)
                L.append("        %sBlock()->%s = value;" % (lower, a))
        else:
            L.append("    %s %s() const { return %s; }" % (ref, a, m))
            if p.ftype == "string":
                L.append("    void %s(std::string value) {" % a)
                L.append("        if (%s == value) return;" % m)
                L.append("        %s = std::move(value);" % m)
            elif p.ftype == "bytes":
                L.append("    void %s(std::vector<uint8_t> value) {" % a)
                L.append("        if (%s == value) return;" % m)
                L.append("        %s = std::move(value);" % m)
            else:
                L.append("    void %s(%s value) {" % (a, ct))
                L.append("        if (%s == value) return;" % m)
                L.append("        %s = value;" % m)
        if p.hook:
            L.append("        %sChanged();" % a)
        L.append("        notifyDataBinds(%sPropertyKey);" % a)
        L.append("    }")
    L.append("")
    if t.key in CREATABLE_SET:
        L.append("    Core* clone() const override;")
    L.append("    void copy(const %sBase& object) {" % t.name)
    L.append("        (void)object;")
    for p in t.props:
        if not has_storage(p) or p.block:
            continue
        L.append("        m_%s = object.m_%s;" % (cap(p.accessor), cap(p.accessor)))
    for name, _ in blocks:
        lower = name[0].lower() + name[1:]
        L.append("        m_%sBlock = object.m_%sBlock ? std::make_unique<%sBlock>(*object.m_%sBlock) : nullptr;" % (lower, lower, name, lower))
    if parent:
        L.append("        %sBase::copy(object);" % parent.name)
    L.append("    }")
    L.append("")
    L.append("    bool deserialize(uint16_t propertyKey, BinaryReader& reader) override {")
    readable = [p for p in t.props if has_storage(p)]
    if readable:
        L.append("        switch (propertyKey) {")
        for p in readable:
            L.append("            case %sPropertyKey:" % p.accessor)
            if p.block:
                L.append("                %sBlock()->%s = static_cast<%s>(%s);" % (p.block[0].lower() + p.block[1:], p.accessor, cxx_type(p), reader_expr(p)))
            else:
                L.append("                m_%s = static_cast<%s>(%s);" % (cap(p.accessor), cxx_type(p), reader_expr(p)))
            L.append("                return true;")
        L.append("        }")
    if parent and t.reads is not None:
        # Only the listed keys of its bases are read; any other is skipped.
        L.append("        switch (propertyKey) {")
        for k in t.reads:
            L.append("            case %d:" % k)
        L.append("                return %s::deserialize(propertyKey, reader);" % base_of)
        L.append("        }")
        L.append("        return false;")
    elif parent:
        L.append("        return %s::deserialize(propertyKey, reader);" % base_of)
    else:
        L.append("        (void)propertyKey;")
        L.append("        (void)reader;")
        L.append("        return false;")
    L.append("    }")
    L.append("")
    L.append("protected:")
    for p in t.props:
        if p.hook and p.ftype not in ("none", "computed"):
            L.append("    virtual void %sChanged() {}" % p.accessor)
    for p in t.props:
        if not has_storage(p) or p.block:
            continue
        d = cxx_default(p)
        L.append("    %s m_%s%s;" % (cxx_type(p), cap(p.accessor), (" = " + d) if d is not None else ""))
    for name, _ in blocks:
        L.append("    std::unique_ptr<%sBlock> m_%sBlock;" % (name, name[0].lower() + name[1:]))
    L.append("};")
    L.append("} // namespace rive")
    return "\n".join(L) + "\n"


def gen_default_class(t, interfaces):
    ifs = interfaces.get(t.name, [])
    L = ["// Generated by tools/schema-gen; do not edit. The type's behaviour comes later;",
         "// until then it is data only.",
         "#pragma once",
         '#include "rive/generated/%s_base.hpp"' % snake(t.name)]
    for i in ifs:
        L.append('#include "rive/interfaces/%s.hpp"' % snake(i))
    L.append("")
    L.append("namespace rive {")
    bases = ["public %sBase" % t.name] + ["public %s" % i for i in ifs]
    L.append("class %s : %s {};" % (t.name, ", ".join(bases)))
    L.append("} // namespace rive")
    return "\n".join(L) + "\n"


CREATABLE_SET = set()


def kind_of(p):
    if p.ftype in ("uint",):
        return "uint"
    if p.ftype == "int":
        return "int"
    if p.ftype in ("double", "computed"):
        return "double"
    return p.ftype


def gen_registry(types, props, handwritten):
    order = topo(types)
    L = ["// Generated by tools/schema-gen; do not edit.",
         '#include "rive/core_schema.hpp"',
         '#include "rive/generated/all_types.hpp"',
         "",
         "namespace rive {",
         ""]
    # Field-type table.
    lo, hi = 4, max(props)
    L.append("const uint8_t CoreSchema::fieldTypeTable[%d] = {" % (hi - lo + 1))
    row = []
    for k in range(lo, hi + 1):
        p = props.get(k)
        v = 0xFF
        if p is not None:
            v = {"uint": 0, "int": 0, "string": 1, "bytes": 1, "double": 2,
                 "computed": 2, "color": 3, "bool": 4}.get(p.ftype, 0xFF)
        row.append(str(v))
        if len(row) == 32:
            L.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        L.append("    " + ", ".join(row) + ",")
    L.append("};")
    L.append("const int CoreSchema::fieldTypeTableLast = %d;" % hi)
    L.append("")
    # Owner table.
    L.append("uint16_t CoreSchema::propertyOwnerType(int propertyKey) {")
    L.append("    switch (propertyKey) {")
    for k in sorted(props):
        p = props[k]
        if p.ftype == "bytes" or not p.owner or p.owner not in types:
            continue
        L.append("        case %d: return %d;" % (k, p.owner))
    L.append("    }")
    L.append("    return 0;")
    L.append("}")
    L.append("")
    # Parent table.
    maxtype = max(types)
    L.append("const uint16_t CoreSchema::typeParentTable[%d] = {" % (maxtype + 1))
    row = []
    for k in range(0, maxtype + 1):
        t = types.get(k)
        row.append(str(t.parent if t else 0))
        if len(row) == 32:
            L.append("    " + ", ".join(row) + ",")
            row = []
    if row:
        L.append("    " + ", ".join(row) + ",")
    L.append("};")
    L.append("const int CoreSchema::typeCount = %d;" % (maxtype + 1))
    L.append("")
    # Factory.
    L.append("Core* CoreSchema::createObject(int typeKey) {")
    L.append("    switch (typeKey) {")
    for t in order:
        if t.key in CREATABLE_SET:
            L.append("        case %d: return new %s();" % (t.key, t.name))
    L.append("    }")
    L.append("    return nullptr;")
    L.append("}")
    L.append("")
    L.append("const char* CoreSchema::typeName(int typeKey) {")
    L.append("    switch (typeKey) {")
    for t in order:
        L.append('        case %d: return "%s";' % (t.key, t.name))
    L.append("    }")
    L.append("    return nullptr;")
    L.append("}")
    L.append("")
    for t in order:
        if t.key in CREATABLE_SET:
            L.append("Core* %sBase::clone() const {" % t.name)
            L.append("    auto* cloned = new %s();" % t.name)
            L.append("    cloned->copy(*this);")
            L.append("    return cloned;")
            L.append("}")
    L.append("")

    def owned(kind, idonly=False):
        out = []
        for k in sorted(props):
            p = props[k]
            if not p.owner or p.owner not in types or kind_of(p) != kind:
                continue
            if idonly and "id" not in p.flags:
                continue
            out.append(p)
        return out

    def setter(fn, kind, ctype, idonly=False, move=False):
        L.append("void CoreSchema::%s(Core* object, int propertyKey, %s value) {" % (fn, ctype))
        L.append("    switch (propertyKey) {")
        for p in owned(kind, idonly):
            cls = types[p.owner].name + "Base"
            if p.ftype == "computed":
                L.append("        case %d: {" % p.key)
                L.append("            auto* o = static_cast<%s*>(object);" % cls)
                L.append("            if (o->%s() == value) return;" % p.accessor)
                L.append("            o->write%s(value);" % cap(p.accessor))
                L.append("            object->notifyDataBinds(%d);" % p.key)
                L.append("            return;")
                L.append("        }")
                continue
            arg = "std::move(value)" if move else ("static_cast<%s>(value)" % cxx_type(p))
            L.append("        case %d: static_cast<%s*>(object)->%s(%s); return;" % (p.key, cls, p.accessor, arg))
        L.append("    }")
        if kind in ("uint",) and not idonly:
            L.append("    setColorChannel(object, propertyKey, value);")
        else:
            L.append("    (void)object;")
            L.append("    (void)value;")
        L.append("}")
        L.append("")

    def getter(fn, kind, ctype, neutral):
        L.append("%s CoreSchema::%s(const Core* object, int propertyKey) {" % (ctype, fn))
        L.append("    switch (propertyKey) {")
        for p in owned(kind):
            cls = types[p.owner].name + "Base"
            L.append("        case %d: return static_cast<const %s*>(object)->%s();" % (p.key, cls, p.accessor))
        L.append("    }")
        if kind == "uint":
            L.append("    return colorChannel(object, propertyKey);")
        else:
            L.append("    (void)object;")
            L.append("    return %s;" % neutral)
        L.append("}")
        L.append("")

    setter("setBoolProperty", "bool", "bool")
    setter("setDoubleProperty", "double", "float")
    setter("setUintProperty", "uint", "uint32_t")
    setter("setIdProperty", "uint", "uint32_t", idonly=True)
    setter("setIntProperty", "int", "int32_t")
    setter("setStringProperty", "string", "std::string", move=True)
    setter("setColorProperty", "color", "uint32_t")
    getter("getBoolProperty", "bool", "bool", "false")
    getter("getDoubleProperty", "double", "float", "0.0f")
    getter("getUintProperty", "uint", "uint32_t", "0")
    getter("getStringProperty", "string", "std::string", "std::string()")
    getter("getColorProperty", "color", "uint32_t", "0")

    L.append("bool CoreSchema::isSignedProperty(int propertyKey) {")
    L.append("    switch (propertyKey) {")
    for p in owned("int"):
        L.append("        case %d:" % p.key)
    L.append("            return true;")
    L.append("    }")
    L.append("    return false;")
    L.append("}")
    L.append("")
    L.append("bool CoreSchema::isIdProperty(int propertyKey) {")
    L.append("    switch (propertyKey) {")
    for p in owned("uint", True):
        L.append("        case %d:" % p.key)
    L.append("            return true;")
    L.append("    }")
    L.append("    return false;")
    L.append("}")
    L.append("} // namespace rive")
    return "\n".join(L) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--published", required=True)
    ap.add_argument("--fixes", required=True)
    ap.add_argument("--additions", required=True)
    ap.add_argument("--classes", required=True)
    ap.add_argument("--out", required=True, help="output folder of generated sources")
    args = ap.parse_args()
    types, props = load(args.published, args.fixes, args.additions)
    for t in types.values():
        if not t.abstract:
            CREATABLE_SET.add(t.key)
    assign_accessors(types)
    handwritten, interfaces = load_classes(args.classes)
    inc = os.path.join(args.out, "include", "rive", "generated")
    headers = {"all_types.hpp"}
    for t in types.values():
        headers.add("%s_base.hpp" % snake(t.name))
        write_if_changed(os.path.join(inc, "%s_base.hpp" % snake(t.name)),
                         gen_base(t, types, handwritten))
        if t.name not in handwritten:
            headers.add("%s.hpp" % snake(t.name))
            write_if_changed(os.path.join(inc, "%s.hpp" % snake(t.name)),
                             gen_default_class(t, interfaces))
    # A header left from an earlier schema (a type now hand-written or renamed)
    # would let an include compile here that fails on a clean build.
    for name in os.listdir(inc):
        if name.endswith(".hpp") and name not in headers:
            os.remove(os.path.join(inc, name))
    all_inc = ["// Generated by tools/schema-gen; do not edit.", "#pragma once"]
    for t in topo(types):
        all_inc.append('#include "%s"' % proper_header(t, handwritten))
    write_if_changed(os.path.join(inc, "all_types.hpp"), "\n".join(all_inc) + "\n")
    write_if_changed(os.path.join(args.out, "src", "core_registry.cpp"),
                     gen_registry(types, props, handwritten))


if __name__ == "__main__":
    main()
