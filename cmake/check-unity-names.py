#!/usr/bin/env python3
"""Checks the rule the unity build relies on (see cmake/KestroveUnity.cmake).

Files of one folder of a target may be compiled as one translation unit, so a name a .cpp file keeps
to itself (declared in an anonymous namespace, declared static, or a const variable at namespace
scope) must not be declared by another file of that folder: in one unit the two would clash, or,
worse, quietly become overloads of each other. Likewise a macro a file leaves defined must not be a
name another file of the folder uses. This finds such names in every folder at once,
whichever files the batches put together, so a clash shows up as soon as it is written.

Usage: check-unity-names.py <list> [<stamp>]
<list> has one line per source that joins batches: "<folder key>\t<absolute path>".
Exits with 1 and names every clash when there is one; otherwise writes <stamp>, if given.
"""

import bisect
import collections
import json
import os
import re
import sys

TOKEN = re.compile(r"""
    \s*(?:
    (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<pp>\#(?:\\\n|[^\n])*)
  | (?P<raw>R"(?P<delim>[^(\s]*)\(.*?\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<char>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*')
  | (?P<ident>[A-Za-z_]\w*)
  | (?P<number>\.?\d(?:[\w.']|[eEpP][+-])*)
  | (?P<scope>::)
  | (?P<punct>\S)
  )
""", re.VERBOSE | re.DOTALL)

LEADING_WORDS = {"static", "inline", "constexpr", "constinit", "consteval", "const", "volatile", "extern",
              "thread_local", "mutable", "typename", "unsigned", "signed"}
CLASS_KEYS = {"class", "struct", "union", "enum"}


def tokens(text):
    """(kind, text, line) for each token; comments are dropped, a directive is one "pp" token."""
    newlines = [m.start() for m in re.finditer("\n", text)]
    for m in TOKEN.finditer(text):
        kind = m.lastgroup
        if kind == "comment" or kind is None:
            continue
        if kind in ("delim", "raw", "string", "char"):
            kind = "literal"
        start = m.start(kind if kind != "literal" else m.lastgroup)
        yield kind, m.group(m.lastgroup if kind == "literal" else kind), bisect.bisect_right(newlines, start - 1) + 1


def closing(items, start, opening, close):
    """The index of the token that closes the group opened at items[start] (nested groups of
    the same kind included), or len(items) when it is not closed."""
    depth = 0
    for j in range(start, len(items)):
        if items[j][1] == opening:
            depth += 1
        elif items[j][1] == close:
            depth -= 1
            if depth == 0:
                return j
    return len(items)


def strip_prefixes(head):
    """Drops what comes before a declaration proper: template heads, attributes and the
    invocations of all-capital macros written without a semicolon."""
    changed = True
    while changed and head:
        changed = False
        kind, value, _ = head[0]
        if value == "template" and len(head) > 1 and head[1][1] == "<":
            head, changed = head[closing(head, 1, "<", ">") + 1:], True
        elif value == "[" and len(head) > 1 and head[1][1] == "[":
            i = 2
            while i + 1 < len(head) and not (head[i][1] == "]" and head[i + 1][1] == "]"):
                i += 1
            head, changed = head[i + 2:], True
        elif kind == "ident" and re.fullmatch(r"[A-Z][A-Z0-9_]+", value) and len(head) > 1 \
                and head[1][1] == "(":
            i = closing(head, 1, "(", ")")
            if i + 1 >= len(head):
                return []  # a macro invocation on its own (TEST_F(...) {, Q_DECLARE_...(...);)
            head, changed = head[i + 1:], True
    return head


def declared_name(head, file_local_scope):
    """The name a namespace-scope declaration introduces and whether it stays in its file:
    (name, line) or None."""
    head = strip_prefixes(head)
    if not head:
        return None
    values = [v for _, v, _ in head]
    if values[0] in ("namespace", "static_assert", "friend", "asm"):
        return None
    if values[0] == "extern" and not file_local_scope:
        return None  # refers to a definition elsewhere
    if values[0] == "using":
        if len(values) > 2 and values[2] == "=" and file_local_scope:
            return values[1], head[1][2]
        return None  # using-directives and using-declarations bring names, they define none
    if values[0] == "typedef":
        idents = [(v, l) for k, v, l in head if k == "ident"]
        return idents[-1] if idents and file_local_scope else None

    # Class, struct, union and enum definitions or declarations.
    i = 0
    while i < len(values) and values[i] in LEADING_WORDS:
        i += 1
    if i < len(values) and values[i] in CLASS_KEYS and "(" not in values and "=" not in values:
        j = i + 1
        while j < len(values) and values[j] in ("class", "struct"):
            j += 1
        if j < len(values) and head[j][0] == "ident" and values[j] not in ("final",):
            return (values[j], head[j][2]) if file_local_scope else None
        return None

    # The first top-level "(" or "=" ends the declarator's name.
    depth = 0
    stop = None
    for n, v in enumerate(values):
        if v == "<":
            depth += 1
        elif v == ">" and depth > 0:
            depth -= 1
        elif depth == 0 and v in ("(", "=", "{", "["):
            stop = n
            break
    if stop is None:
        stop = len(values)
    if stop == 0 or head[stop - 1][0] != "ident":
        return None
    name, line = values[stop - 1], head[stop - 1][2]
    if name == "operator" or (stop >= 2 and values[stop - 2] in ("operator", "::", "~", ".")):
        return None  # operators and members defined out of their class
    before = set(values[:stop - 1])
    is_function = stop < len(values) and values[stop] == "("
    if file_local_scope:
        return name, line
    if "static" in before:
        return name, line
    if not is_function and ("const" in before or "constexpr" in before) and \
            not ({"extern", "inline"} & before):
        return name, line
    return None


def runs_to_semicolon(head):
    """Whether the braces after this head are a class body or an initialiser, not a function body."""
    head = strip_prefixes(head)
    if not head:
        return False
    values = [v for _, v, _ in head]
    i = 0
    while i < len(values) and values[i] in LEADING_WORDS:
        i += 1
    if i < len(values) and values[i] in CLASS_KEYS and "(" not in values:
        return True
    if "=" in values and ("(" not in values or values.index("=") < values.index("(")):
        return True
    return "(" not in values


DEFINE = re.compile(r"#\s*(define|undef)\s+(\w+)")


def macros(toks):
    """The macros a file defines and leaves defined, {name: line}, and every identifier it
    mentions, in code or in directives."""
    defined = {}
    mentioned = set()
    for kind, value, line in toks:
        if kind == "pp":
            m = DEFINE.match(value)
            if m and m.group(1) == "define":
                defined[m.group(2)] = line
            elif m:
                defined.pop(m.group(2), None)
            mentioned.update(re.findall(r"[A-Za-z_]\w*", value))
        elif kind == "ident":
            mentioned.add(value)
    return defined, mentioned


def read_tokens(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return list(tokens(f.read()))


def file_local_names(toks):
    """Every name the file keeps to itself at namespace scope: {name: first line}."""
    toks = [t for t in toks if t[0] != "pp"]
    names = {}
    scopes = []          # "anon" or "named" for each namespace the position is in
    head = []
    i = 0
    while i < len(toks):
        kind, value, line = toks[i]
        if value == ";":
            if head:
                found = declared_name(head, "anon" in scopes)
                if found and found[0] not in names:
                    names[found[0]] = found[1]
            head = []
        elif value == "}":
            if scopes:
                scopes.pop()
            head = []
        elif value in ("(", "["):
            # Keep a parenthesised or bracketed group whole (it may hold braces).
            j = closing(toks, i, value, ")" if value == "(" else "]")
            head.extend(toks[i:j + 1])
            i = j
        elif value == "{":
            values = [v for _, v, _ in strip_prefixes(head)]
            if values == ["namespace"] or values == ["inline", "namespace"]:
                scopes.append("anon")
            elif values[:1] == ["namespace"] or values[:2] == ["inline", "namespace"] or \
                    values[:1] == ["extern"] and len(values) == 2 and values[1].startswith('"'):
                scopes.append("named")
            else:
                found = declared_name(head, "anon" in scopes)
                if found and found[0] not in names:
                    names[found[0]] = found[1]
                # Skip the body or the braced initialiser; an unscoped enumeration's enumerators
                # are names of the enclosing namespace.
                stripped = [v for _, v, _ in strip_prefixes(head)]
                unscoped_enum = stripped[:1] == ["enum"] and stripped[1:2] not in (["class"], ["struct"])
                depth, j = 0, i
                while j < len(toks):
                    if toks[j][1] == "{":
                        depth += 1
                    elif toks[j][1] == "}":
                        depth -= 1
                        if depth == 0:
                            break
                    elif unscoped_enum and depth == 1 and toks[j][0] == "ident" and \
                            toks[j - 1][1] in ("{", ",") and "anon" in scopes:
                        names.setdefault(toks[j][1], toks[j][2])
                    j += 1
                i = j
                # A class body or an initialiser runs on to its semicolon; a function body (or a
                # macro's, as TEST_F's) ends here.
                if runs_to_semicolon(head):
                    while i + 1 < len(toks) and toks[i + 1][1] != ";":
                        i += 1
                    i += 1
            head = []
        else:
            head.append(toks[i])
        i += 1
    return names


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--names":
        for path in sys.argv[2:]:
            toks = read_tokens(path)
            for name, line in sorted(file_local_names(toks).items(), key=lambda item: item[1]):
                print(f"{path}:{line}: {name}")
            for name, line in sorted(macros(toks)[0].items(), key=lambda item: item[1]):
                print(f"{path}:{line}: {name} (macro)")
        return 0
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    folders = collections.defaultdict(list)
    with open(sys.argv[1], encoding="utf-8") as f:
        for row in f:
            row = row.rstrip("\n")
            if row:
                key, path = row.split("\t", 1)
                if path not in folders[key]:
                    folders[key].append(path)

    # What each file declares, kept beside the stamp so that a rebuild reads only changed files.
    cache_path = (sys.argv[2] if len(sys.argv) > 2 else sys.argv[1]) + ".cache.json"
    me = os.stat(__file__)
    checker = [me.st_mtime_ns, me.st_size]
    try:
        with open(cache_path, encoding="utf-8") as f:
            saved = json.load(f)
        cache = saved["files"] if saved.get("checker") == checker else {}
    except (OSError, ValueError, KeyError, AttributeError):
        cache = {}
    fresh = {}

    def scan(path):
        st = os.stat(path)
        entry = cache.get(path)
        if not entry or entry["stamp"] != [st.st_mtime_ns, st.st_size]:
            toks = read_tokens(path)
            defined, mentioned = macros(toks)
            entry = {"stamp": [st.st_mtime_ns, st.st_size], "names": file_local_names(toks),
                     "defined": defined, "mentioned": sorted(mentioned)}
        fresh[path] = entry
        return entry

    clashes = []
    for key, paths in sorted(folders.items()):
        seen = collections.defaultdict(list)
        leaked = {}
        mentions = {}
        for path in paths:
            entry = scan(path)
            for name, line in entry["names"].items():
                seen[name].append((path, line))
            leaked[path] = entry["defined"]
            mentions[path] = set(entry["mentioned"])
        for name, places in sorted(seen.items()):
            if len(places) > 1:
                where = ", ".join(f"{p}:{l}" for p, l in places)
                clashes.append(f"  {name}: {where}")
        # A macro left defined reaches the files after it in the batch.
        for path, defined in leaked.items():
            for name, line in sorted(defined.items()):
                others = [p for p in paths if p != path and name in mentions[p]]
                if others:
                    clashes.append(f"  {name} (a macro, not #undef'd): {path}:{line}, also in " + ", ".join(others))

    try:
        with open(cache_path, "w", encoding="utf-8") as f:
            json.dump({"checker": checker, "files": fresh}, f)
    except OSError:
        pass
    if clashes:
        print("unity build: more than one file of a folder keeps these names to itself (anonymous\n"
              "namespace, static, const at namespace scope, or a macro left defined); compiled in one\n"
              "batch they would clash or quietly overload each other. Rename the helper in one of the\n"
              "files (#undef a macro at the end of its file), or compile one file on its own, in the\n"
              "CMakeLists.txt that adds it:\n"
              "  set_source_files_properties(<file> TARGET_DIRECTORY <target> PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)\n"
              "(see cmake/KestroveUnity.cmake)", file=sys.stderr)
        print("\n".join(clashes), file=sys.stderr)
        return 1
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w", encoding="utf-8") as f:
            f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
