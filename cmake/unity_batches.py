#!/usr/bin/env python3
"""Writes the unity batches of every target (see cmake/unity.cmake).

    unity_batches.py <batch size> <output folder> <targets file>

The targets file holds one line per target: its name, a tab, and its sources (absolute paths) separated by ';'.
Each target's sources are put, in sorted order, into the first batch that has room and holds no source that
declares one of the same names with internal linkage (in an unnamed namespace, static or inline at namespace
scope): two such sources in one translation unit would redefine each other's helpers, or make calls ambiguous.
A using-declaration or alias in an unnamed namespace may be repeated word for word by another source of the
batch (using testing_support::TempDir;); no other source of the batch may declare its name otherwise, nor, for
a function or variable, mention it (a local variable of the same name would shadow it).
A batch file is rewritten only when its text changes. Prints one line per target: its name, a tab, its batch
files separated by '|'.
"""

import os
import re
import sys

IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
KEYWORDS = {
    "const", "constexpr", "consteval", "constinit", "static", "inline", "extern", "thread_local", "volatile",
    "mutable", "unsigned", "signed", "long", "short", "int", "char", "bool", "float", "double", "void", "auto",
    "struct", "class", "union", "enum", "typename", "template", "operator", "noexcept", "override", "final",
    "decltype", "return", "using", "namespace", "friend", "virtual", "explicit", "std",
}


def strip_comments_and_strings(text):
    """The text with comments, string and character literals blanked (newlines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren]
            j = text.find(")" + delimiter + '"', open_paren)
            j = n if j < 0 else j + len(delimiter) + 2
            out.append('""' + "\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator: 1'000
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        elif c == "#":  # preprocessor lines: skipped whole, with their continuations
            j = i
            while True:
                k = text.find("\n", j)
                if k < 0:
                    j = n
                    break
                if text[k - 1] == "\\":
                    j = k + 1
                    continue
                j = k
                break
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching_brace(text, start):
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i
    return len(text)


def top_level_statements(text):
    """The heads of the statements at depth 0 of a namespace body: the text before a body or up to ';'."""
    heads = []
    head_start = 0
    depth = 0
    paren = 0
    i = 0
    while i < len(text):
        c = text[i]
        if c == "(":
            paren += 1
        elif c == ")":
            paren -= 1
        elif c == "{" and paren == 0:
            end = matching_brace(text, i)
            heads.append(text[head_start:i])
            i = end + 1
            # a variable's braced initialiser or a class body ends at its ';'
            rest = re.match(r"\s*;", text[i:])
            if rest:
                i += rest.end()
            head_start = i
            continue
        elif c == ";" and paren == 0 and depth == 0:
            heads.append(text[head_start:i])
            head_start = i + 1
        i += 1
    return heads


def declared_name(head):
    head = re.sub(r"\btemplate\s*<[^;{]*?>\s*(?=[A-Za-z_])", "", head.strip())
    head = re.sub(r"^(?:\[\[[^\]]*\]\]\s*)+", "", head)  # [[noreturn]], [[maybe_unused]]
    if not head or head.startswith("using namespace"):
        return None
    m = re.match(r"namespace\s+(\w+)\s*(=)?", head)
    if m:  # a namespace of the file's own; an alias (namespace fs = std::filesystem) may be repeated
        return None if m.group(2) else m.group(1)
    m = re.match(r"using\s+(\w+)\s*=", head) or re.match(r"using\s+[\w:]*::(\w+)$", head)
    if m:
        return m.group(1)
    m = re.match(r"(?:\[\[[^\]]*\]\]\s*)?(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)", head)
    if m:
        return m.group(1)
    # operators overload; macros (TEST, INSTANTIATE_TEST_SUITE_P) declare no name of the file's own
    if "operator" in head or re.match(r"[A-Z][A-Z0-9_]+\s*\(", head):
        return None
    # A function: the name before its first parenthesis; a variable: the last name before '=', '[' or the end
    # (outside template arguments).
    cut = len(head)
    angle = 0
    for k, c in enumerate(head):
        if c == "<":
            angle += 1
        elif c == ">":
            angle -= 1
        elif c in "(=[" and angle <= 0:
            cut = k
            break
    names = [n for n in IDENTIFIER.findall(head[:cut]) if n not in KEYWORDS]
    if not names:
        return None
    # a qualified name (Class::member) is not a new name of this file
    if head[:cut].rstrip().endswith("::") or re.search(r"::\s*" + names[-1] + r"\s*$", head[:cut]):
        return None
    return names[-1]


def is_variable(head):
    """Whether a declaration's head (not a type's) declares a variable: no parameter list before its
    initialiser."""
    if re.match(r"\s*(?:\[\[[^\]]*\]\]\s*)*(?:struct|class|union|enum|using|namespace)\b", head):
        return False
    angle = 0
    for c in head:
        if c == "<":
            angle += 1
        elif c == ">":
            angle -= 1
        elif c in "(=" and angle <= 0:
            return c == "="
    return True


def internal_names(text):
    """The names the file declares with internal linkage, those of them that are variables, and apart from them
    its using-declarations and aliases in an unnamed namespace: name -> the declaration's text."""
    names = set()
    variables = set()
    usings = {}
    for m in re.finditer(r"\bnamespace\s*\{", text):
        start = m.end() - 1
        body = text[start + 1:matching_brace(text, start)]
        for head in top_level_statements(body):
            name = declared_name(head)
            if name and re.match(r"\s*using\b", head) and name not in names:
                usings.setdefault(name, set()).add(" ".join(head.split()))
            elif name:
                names.add(name)
                if is_variable(head):
                    variables.add(name)
    # static and inline definitions at namespace scope (written at the start of a line)
    for m in re.finditer(r"^(?:static|inline)\s+[^;{}]*", text, re.M):
        head = re.sub(r"^(?:static|inline)\s+", "", m.group(0))
        name = declared_name(head)
        if name:
            names.add(name)
            if is_variable(head):
                variables.add(name)
    # a name both declared and brought in by a using-declaration is the file's own
    for name in names & usings.keys():
        del usings[name]
    return names, variables, usings


def type_names(text):
    """Types and aliases the file declares at any depth: a local one would shadow another source's."""
    names = set(re.findall(r"\b(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(\w+)\s*(?:final\s*)?[:{]", text))
    names.update(re.findall(r"\busing\s+(\w+)\s*=", text))
    return names


X11_INCLUDE = re.compile(r'^\s*#\s*include\s*<X11/', re.M)
QT_INCLUDE = re.compile(r'^\s*#\s*include\s*<Q', re.M)
PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def includes(path, root, pattern, seen):
    """Whether the source includes a header that `pattern` finds, directly or through a header of ours."""
    key = (path, pattern.pattern)
    if key in seen:
        return seen[key]
    seen[key] = False
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        return False
    result = bool(pattern.search(text))
    if not result:
        for include in PROJECT_INCLUDE.findall(text):
            header = os.path.join(root, include)
            if os.path.exists(header) and includes(header, root, pattern, seen):
                result = True
                break
    seen[key] = result
    return result


def kind(path, root, seen):
    """Xlib's macros (None, Status, Bool, CursorShape) break the sources after it in a batch: a source that
    includes Xlib shares a batch only with others that do, and none at all if it includes Qt too, whose headers
    (in the source itself or the next) the macros break."""
    if not includes(path, root, X11_INCLUDE, seen):
        return ""
    return "x11+qt" if includes(path, root, QT_INCLUDE, seen) else "x11"


class Source:
    def __init__(self, path, root, seen):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = strip_comments_and_strings(f.read())
        self.path = path
        self.internal, self.variables, self.usings = internal_names(text)
        self.types = type_names(text)
        self.identifiers = set(IDENTIFIER.findall(text))
        self.kind = kind(path, root, seen)

    def clashes_with(self, other):
        return (self.kind != other.kind or self.kind == "x11+qt"
                or self.internal & (other.internal | other.types) or other.internal & self.types
                or self.shadows(other) or other.shadows(self) or self.usings_clash(other) or other.usings_clash(self))

    def shadows(self, other):
        """Whether a variable of the file's own would be shadowed by a local of the other (-Wshadow)."""
        return any(name in other.identifiers for name in self.variables)

    def usings_clash(self, other):
        for name, text in self.usings.items():
            if name in other.usings:
                if other.usings[name] != text:
                    return True
            elif name in other.internal or name in other.types or (name[0].islower() and name in other.identifiers):
                return True
        return False


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    size = int(sys.argv[1])
    output = sys.argv[2]
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    seen = {}
    with open(sys.argv[3], encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    for line in lines:
        target, sources = line.split("\t")
        batches = []  # lists of Source
        for path in sorted(sources.split(";")):
            source = Source(path, root, seen)
            for batch in batches:
                if len(batch) < size and not any(source.clashes_with(member) for member in batch):
                    batch.append(source)
                    break
            else:
                batches.append([source])
        files = []
        folder = os.path.join(output, target)
        for index, members in enumerate(batches):
            path = os.path.join(folder, "batch_%d.cpp" % index)
            write_if_changed(path, "".join('#include "%s"\n' % os.path.relpath(m.path, folder) for m in members))
            files.append(path)
        # batches of an earlier configuration that are no longer used
        for name in os.listdir(folder):
            if name.startswith("batch_") and os.path.join(folder, name) not in files:
                os.remove(os.path.join(folder, name))
        print(target + "\t" + "|".join(files))


if __name__ == "__main__":
    main()
