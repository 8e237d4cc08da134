#!/usr/bin/env python3
"""Check that every hand-typed log tag names the function it stands in.

Every Logger call takes a tag "Class::Method" that names its writer. Tags are
typed by hand, so they drift when code moves. This checker reads our C++
sources (no build directories, no tests: their tags are data), finds the tag
of each Logger call and compares it with the function the call sits in:

- a literal tag, or a local `tag`/`kTag` constant, must be "Class::Method" of
  the enclosing function; a lambda counts as the method it is written in; a
  free helper function `f` may carry any class prefix ("Class::f");
- a file-wide constant (`kTag` at namespace scope) serves every function that
  logs with it: it is right when it names the one class those functions
  belong to ("Class"), or the one function if only one uses it;
- a helper named Log... or Warn... writes its caller's lines and may carry
  any tag of its class;
- the few tags that documented log lines fix are kept (see KEEP below).

Usage:
  tools/check-log-tags.py [--fix] [--verbose] [ROOT]

ROOT defaults to the source tree this script sits in. Exit status 0 when every
tag is right, 1 when some are wrong (each is listed as file:line), 2 on a usage
error. With --fix the wrong tags are rewritten in place and the exit status is
0 unless a wrong tag could not be fixed.

Only the Python 3 standard library is used.
"""

import argparse
import os
import re
import sys

LOGGER_CALLS = {
    "LogInformation": 0,
    "LogTrace": 0,
    "LogWarning": 0,
    "LogError": 1,
    "LogException": 1,
    "LogUnknownException": 1,
}

# Tags that documented log lines fix, whatever function writes them:
# (tag, enclosing function) -> why it stays.
KEEP = {
    ("ApplicationMutex::run", "SingleInstanceGuard::Acquire"):
        "the guard's waiting thread is ApplicationMutex's; its trace lines keep that tag",
    ("ApplicationMutex::Stop", "SingleInstanceGuard::Stop"):
        "the guard's stop is ApplicationMutex::Stop; its trace lines keep that tag",
    ("kestrova-fetch", "FetchSession::FetchSession"):
        "the command-line tool signs its lines with its own name",
}

SKIP_DIRS = {"tests", ".git", ".github"}
SOURCE_EXT = (".cpp", ".h", ".hpp", ".cc", ".cxx")

TOKEN_RE = re.compile(
    r"""
    (?P<ws>\s+)
  | (?P<comment>//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s]{0,16})\((?:.|\n)*?\)(?P=delim)")
  | (?P<string>(?:u8|u|U|L)?"(?:\\.|[^"\\\n])*")
  | (?P<char>(?:u8|u|U|L)?'(?:\\.|[^'\\\n])*')
  | (?P<ident>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<number>\.?[0-9](?:[0-9A-Za-z_.']|[eEpP][+-])*)
  | (?P<punct>::|->|==|!=|<=|>=|&&|\|\||\#\#|.)
    """,
    re.VERBOSE | re.DOTALL,
)

CLASS_KEYS = {"class", "struct", "union"}
ACCESS = {"public", "private", "protected", "signals", "slots", "Q_SIGNALS", "Q_SLOTS"}
QT_MACROS = {
    "Q_OBJECT", "Q_GADGET", "Q_PROPERTY", "Q_ENUM", "Q_ENUMS", "Q_FLAG", "Q_INTERFACES",
    "Q_PLUGIN_METADATA", "Q_DISABLE_COPY", "Q_DISABLE_COPY_MOVE", "Q_DECLARE_METATYPE",
    "Q_DECLARE_FLAGS", "Q_DECLARE_INTERFACE", "Q_INVOKABLE", "Q_NAMESPACE",
}
SPECIFIERS = {"const", "override", "final", "noexcept", "mutable", "volatile", "&", "&&"}


class Token:
    __slots__ = ("kind", "text", "start", "end", "line")

    def __init__(self, kind, text, start, end, line):
        self.kind, self.text, self.start, self.end, self.line = kind, text, start, end, line


def strip_preprocessor(text):
    """Blank out preprocessor lines (keeping offsets and line numbers)."""
    out = []
    lines = text.split("\n")
    continued = False
    for line in lines:
        if continued or line.lstrip().startswith("#"):
            continued = line.endswith("\\")
            out.append(" " * len(line))
        else:
            out.append(line)
    return "\n".join(out)


def tokenize(text):
    tokens = []
    line = 1
    pos = 0
    for m in TOKEN_RE.finditer(text):
        kind = m.lastgroup
        if kind == "delim":
            kind = "raw"
        s = m.group(0)
        if kind not in ("ws", "comment"):
            if kind == "raw":
                kind = "string"
            tokens.append(Token(kind, s, m.start(), m.end(), line + text.count("\n", pos, m.start())))
            line = tokens[-1].line
            pos = m.start()
    return tokens


def skip_group(tokens, i, open_, close):
    """tokens[i] is open_; return the index after its matching close."""
    depth = 0
    while i < len(tokens):
        t = tokens[i].text
        if t == open_:
            depth += 1
        elif t == close:
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return i


def top_level(texts):
    """The texts of a head outside any parentheses."""
    out = []
    depth = 0
    for x in texts:
        if x == "(":
            depth += 1
        elif x == ")":
            depth -= 1
        elif depth == 0:
            out.append(x)
    return out


def clean_header(header):
    """Drop template heads, Qt macros and access labels from a declaration head."""
    out = []
    i = 0
    while i < len(header):
        t = header[i]
        if t.text == "template" and i + 1 < len(header) and header[i + 1].text == "<":
            depth = 0
            i += 1
            while i < len(header):
                if header[i].text == "<":
                    depth += 1
                elif header[i].text == ">":
                    depth -= 1
                    if depth == 0:
                        break
                i += 1
            i += 1
            continue
        if t.text in QT_MACROS or (t.kind == "ident" and t.text.endswith("_EXPORT")):
            if i + 1 < len(header) and header[i + 1].text == "(":
                i = skip_group(header, i + 1, "(", ")")
            else:
                i += 1
            continue
        out.append(t)
        i += 1
    # A leading "public:" etc. was already cut at the colon; stray labels go too.
    while out and out[0].text in ACCESS:
        out = out[1:]
    return out


def function_name(header):
    """The qualified name of the function a definition head declares, or None."""
    depth = 0
    for i, t in enumerate(header):
        if t.text in ("(", "[") and depth == 0:
            if t.text == "[":
                return None
            j = i - 1
            if j < 0:
                return None
            parts = []
            if header[j].kind == "ident":
                parts.append(header[j].text)
                j -= 1
                if j >= 0 and header[j].text == "~":
                    parts[-1] = "~" + parts[-1]
                    j -= 1
            else:
                # operator==, operator() and the like
                k = j
                while k >= 0 and header[k].text != "operator":
                    k -= 1
                if k < 0:
                    return None
                parts.append("".join(x.text for x in header[k:i]))
                j = k - 1
            while j >= 1 and header[j].text == "::" and header[j - 1].kind == "ident":
                parts.insert(0, header[j - 1].text)
                j -= 2
            return parts
        if t.text in ("(", "[", "<"):
            depth += 1
        elif t.text in (")", "]", ">"):
            depth -= 1
    return None


def top_level_colon_after_params(header):
    """True when a constructor's member-initializer list has begun."""
    depth = 0
    seen_params = False
    for t in header:
        if t.text == "(":
            depth += 1
        elif t.text == ")":
            depth -= 1
            if depth == 0:
                seen_params = True
        elif t.text == ":" and depth == 0 and seen_params:
            return True
    return False


class Scope:
    __slots__ = ("kind", "name", "func", "reset")

    def __init__(self, kind, name=None, func=None, reset=True):
        self.kind, self.name, self.func, self.reset = kind, name, func, reset


class Call:
    __slots__ = ("token", "func")

    def __init__(self, token, func):
        self.token, self.func = token, func


class Decl:
    __slots__ = ("name", "token", "func", "scope_id")

    def __init__(self, name, token, func, scope_id):
        self.name, self.token, self.func, self.scope_id = name, token, func, scope_id


def class_head(header):
    """The name and the base classes a class head declares."""
    for k, h in enumerate(header):
        if h.text in CLASS_KEYS:
            rest = [x for x in header[k + 1:] if x.text != "final"]
            cut = next((m for m, x in enumerate(rest) if x.text in (":", "<")), len(rest))
            name_tokens = rest[:cut]
            # "A::B" names a nested class; a leading macro is not part of it.
            parts = []
            for x in reversed(name_tokens):
                if x.kind == "ident" and (not parts or parts[0] == "::"):
                    parts.insert(0, x.text)
                elif x.text == "::" and parts and parts[0] != "::":
                    parts.insert(0, "::")
                else:
                    break
            name = "".join(parts).strip(":")
            bases = set()
            if cut < len(rest) and rest[cut].text == ":":
                for x in rest[cut + 1:]:
                    if x.kind == "ident" and x.text not in ("public", "protected", "private", "virtual"):
                        bases.add(x.text)
            return name, bases
    return "", set()


def analyse(text, classes):
    """Return (literal tag uses, identifier tag uses, tag declarations)."""
    tokens = tokenize(strip_preprocessor(text))
    stack = [Scope("ns", name="")]
    stmt_start = 0
    literal_uses = []  # Call(token of the literal, function)
    ident_uses = []  # (name, Call, function-scope id)
    decls = []
    func_ids = {}
    n = len(tokens)
    i = 0

    def current_func():
        for s in reversed(stack):
            if s.kind == "func":
                return s.func
        return None

    def current_func_id():
        for s in reversed(stack):
            if s.kind == "func":
                return id(s)
        return None

    def class_path():
        inner = [s.name for s in stack if s.kind == "class"]
        return inner[-1].split("::") if inner else []

    while i < n:
        t = tokens[i]
        in_func = current_func() is not None
        if t.text == "{":
            if in_func:
                stack.append(Scope("block"))
            else:
                header = clean_header(tokens[stmt_start:i])
                texts = [h.text for h in header]
                if "namespace" in texts:
                    stack.append(Scope("ns"))
                elif texts[:1] == ["extern"] and len(texts) == 2:
                    stack.append(Scope("ns"))
                elif "enum" in texts:
                    stack.append(Scope("enum", reset=False))
                elif "=" in top_level(texts):
                    stack.append(Scope("init", reset=False))
                elif any(x in CLASS_KEYS for x in texts) and "(" not in texts:
                    name, bases = class_head(header)
                    stack.append(Scope("class", name="::".join(class_path() + [name]) if name else ""))
                    if name:
                        classes.setdefault(stack[-1].name, set()).update(bases)
                elif "(" in texts:
                    if (top_level_colon_after_params(header) and header
                            and (header[-1].kind == "ident" or header[-1].text == ">")
                            and header[-1].text not in SPECIFIERS):
                        stack.append(Scope("init", reset=False))
                    else:
                        parts = function_name(header)
                        if parts is None:
                            stack.append(Scope("init", reset=False))
                        else:
                            qualified = class_path() + parts
                            stack.append(Scope("func", func="::".join(qualified)))
                else:
                    stack.append(Scope("init", reset=False))
            i += 1
            if stack[-1].reset:
                stmt_start = i
            continue
        if t.text == "}":
            closed = stack.pop() if len(stack) > 1 else stack[0]
            i += 1
            if closed.reset:
                stmt_start = i
            continue
        if t.text == ";":
            i += 1
            stmt_start = i
            continue
        if (t.text == ":" and not in_func and i > stmt_start
                and tokens[i - 1].text in ACCESS):
            i += 1
            stmt_start = i
            continue
        if (t.kind == "ident" and t.text in LOGGER_CALLS and i + 1 < n and tokens[i + 1].text == "("
                and i >= 2 and tokens[i - 1].text == "::" and tokens[i - 2].text == "Logger"):
            args = split_args(tokens, i + 1)
            index = LOGGER_CALLS[t.text]
            if index < len(args) and len(args[index]) >= 1:
                arg = args[index]
                func = current_func()
                if all(a.kind == "string" for a in arg):
                    if len(arg) == 1:
                        literal_uses.append(Call(arg[0], func))
                elif len(arg) == 1 and arg[0].kind == "ident":
                    ident_uses.append((arg[0].text, Call(arg[0], func), current_func_id()))
            i += 2
            continue
        # const char* [const] NAME = "literal";  /  const char NAME[] = "literal";
        if t.kind == "ident" and i + 2 < n and tokens[i + 1].text == "=" and tokens[i + 2].kind == "string" \
                and i + 3 < n and tokens[i + 3].text in (";", ","):
            head = [x.text for x in tokens[stmt_start:i]]
            if "char" in head:
                decls.append(Decl(t.text, tokens[i + 2], current_func(), current_func_id()))
        elif t.kind == "ident" and i + 4 < n and tokens[i + 1].text == "[" and tokens[i + 2].text == "]" \
                and tokens[i + 3].text == "=" and tokens[i + 4].kind == "string":
            head = [x.text for x in tokens[stmt_start:i]]
            if "char" in head:
                decls.append(Decl(t.text, tokens[i + 4], current_func(), current_func_id()))
        i += 1
    return literal_uses, ident_uses, decls


def split_args(tokens, i):
    """tokens[i] is "("; return the call's arguments as token lists."""
    args = [[]]
    depth = 0
    while i < len(tokens):
        t = tokens[i].text
        if t in ("(", "[", "{"):
            depth += 1
            if depth == 1:
                i += 1
                continue
        elif t in (")", "]", "}"):
            depth -= 1
            if depth == 0:
                break
        elif t == "," and depth == 1:
            args.append([])
            i += 1
            continue
        args[-1].append(tokens[i])
        i += 1
    return args


def literal_value(token):
    m = re.match(r'^(?:u8|u|U|L)?"(.*)"$', token.text, re.DOTALL)
    return m.group(1) if m else None


def acceptable_classes(cls, classes):
    """Names a tag may give the class cls: its own, its owner's for a private
    part ("X::Private"), and those of the classes or interfaces it serves."""
    names = set()
    todo = [cls]
    seen = set()
    while todo:
        c = todo.pop()
        if c in seen:
            continue
        seen.add(c)
        parts = c.split("::")
        names.add(parts[-1])
        if len(parts) >= 2 and parts[-1] in ("Private", "Impl"):
            todo.append("::".join(parts[:-1]))
        for base in classes.get(c, ()):
            if base.startswith("Q") and base not in classes:
                continue
            names.add(base)
            if len(base) > 1 and base[0] == "I" and base[1].isupper():
                names.add(base[1:])
            todo.append(base)
    return names


def display_class(cls):
    parts = cls.split("::")
    if len(parts) >= 2 and parts[-1] in ("Private", "Impl"):
        return parts[-2]
    return parts[-1]


def is_log_helper(name):
    """Log..., Warn...: a helper that only writes its caller's lines."""
    return re.match(r"^(Log|Warn)([A-Z]|$)", name) is not None


def expected_for_function(tag, func, classes):
    """The tag that names func, keeping what can be kept of tag; None if tag is right."""
    if func is None:
        return None
    parts = func.split("::")
    prefix = tag.rsplit("::", 1)[0] if "::" in tag else None
    if len(parts) >= 2:
        cls, method = "::".join(parts[:-1]), parts[-1]
        ok = acceptable_classes(cls, classes)
        if tag in ok or (prefix in ok and (tag.endswith("::" + method) or is_log_helper(method))):
            return None
        return (prefix if prefix in ok else display_class(cls)) + "::" + method
    # A free helper: any class prefix, the helper's own name; a bare name
    # (the program's, the file's) stands for all of it.
    name = parts[0]
    if prefix is None or tag.endswith("::" + name) or is_log_helper(name):
        return None
    known = any(c.split("::")[-1] == prefix for c in classes)
    return prefix + "::" + name if known else name


def expected_for_file_constant(tag, funcs, classes):
    """Judge a namespace-scope tag constant against the functions that log with it."""
    funcs = sorted({f for f in funcs if f})
    if not funcs:
        return None
    if len(funcs) == 1:
        return expected_for_function(tag, funcs[0], classes)
    prefix = tag.rsplit("::", 1)[0] if "::" in tag else None
    methods = [f for f in funcs if "::" in f]
    if not methods:
        return None if prefix is None else prefix
    common = None
    for f in methods:
        ok = acceptable_classes(f.rsplit("::", 1)[0], classes)
        common = ok if common is None else common & ok
    if tag in common:
        return None
    if prefix in common:
        return prefix
    owners = {display_class(f.rsplit("::", 1)[0]) for f in methods}
    if len(owners) == 1:
        return owners.pop()
    return "?"  # several classes: no single right name


class Finding:
    def __init__(self, path, token, tag, want, func, why):
        self.path, self.token, self.tag, self.want, self.func, self.why = path, token, tag, want, func, why


def check_file(path, text, classes):
    literal_uses, ident_uses, decls = analyse(text, classes)
    findings = []
    checked = 0
    decl_by_token = {}
    for call in literal_uses:
        tag = literal_value(call.token)
        if tag is None:
            continue
        checked += 1
        want = expected_for_function(tag, call.func, classes)
        if want and (tag, call.func) not in KEEP:
            findings.append(Finding(path, call.token, tag, want, call.func, "literal"))
    # Resolve identifiers: innermost function-local declaration first, else file-wide.
    users = {}
    for name, call, func_id in ident_uses:
        local = [d for d in decls if d.name == name and d.scope_id is not None and d.scope_id == func_id
                 and d.token.start < call.token.start]
        if local:
            d = local[-1]
        else:
            wide = [d for d in decls if d.name == name and d.func is None]
            if not wide:
                continue
            d = wide[-1]
        users.setdefault(id(d), (d, []))[1].append(call.func)
    for d, funcs in users.values():
        tag = literal_value(d.token)
        if tag is None:
            continue
        checked += 1
        if d.func is not None:
            want = expected_for_function(tag, d.func, classes)
            keys = [(tag, d.func)]
        else:
            want = expected_for_file_constant(tag, funcs, classes)
            keys = [(tag, f) for f in funcs]
        if want and not all(k in KEEP for k in keys):
            findings.append(Finding(path, d.token, tag, want, d.func or ", ".join(sorted(set(f for f in funcs if f))),
                                    "constant " + d.name))
    return checked, findings


def source_files(root):
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        top = rel.split(os.sep)[0]
        dirnames[:] = sorted(d for d in dirnames
                             if not d.startswith(".") and not d.startswith("build")
                             and not (rel == "." and d in SKIP_DIRS)
                             and not os.path.exists(os.path.join(dirpath, d, "CMakeCache.txt")))
        if top in SKIP_DIRS:
            continue
        for f in sorted(filenames):
            if f.endswith(SOURCE_EXT):
                yield os.path.join(dirpath, f)


def main(argv):
    parser = argparse.ArgumentParser(description="Check that log tags name the function they stand in.")
    parser.add_argument("root", nargs="?", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--fix", action="store_true", help="rewrite wrong tags in place")
    parser.add_argument("--verbose", action="store_true", help="also print the counts")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.root):
        print("check-log-tags: no such directory: %s" % args.root, file=sys.stderr)
        return 2
    texts = {}
    for path in source_files(args.root):
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            texts[path] = f.read()
    # First pass: every class and what it derives from, across the tree, so
    # that an implementation may log under the interface it serves.
    classes = {}
    for text in texts.values():
        analyse(text, classes)
    total = 0
    wrong = 0
    unfixable = 0
    for path, text in texts.items():
        if "Logger::" not in text:
            continue
        checked, findings = check_file(path, text, classes)
        total += checked
        rel = os.path.relpath(path, args.root)
        edits = []
        for fd in findings:
            wrong += 1
            if fd.want == "?":
                unfixable += 1
                print('%s:%d: tag "%s" (%s) serves several classes: %s' % (rel, fd.token.line, fd.tag, fd.why, fd.func))
                continue
            print('%s:%d: tag "%s" should be "%s" (%s in %s)' % (rel, fd.token.line, fd.tag, fd.want, fd.why, fd.func))
            edits.append(fd)
        if args.fix and edits:
            for fd in sorted(edits, key=lambda x: x.token.start, reverse=True):
                old = fd.token.text
                new = old[: old.index('"')] + '"' + fd.want + '"'
                text = text[: fd.token.start] + new + text[fd.token.end:]
            with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
                f.write(text)
    if args.verbose or wrong:
        print("check-log-tags: %d tags checked, %d wrong%s" % (total, wrong, ", fixed" if args.fix and wrong else ""))
    if args.fix:
        return 1 if unfixable else 0
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
