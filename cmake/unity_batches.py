#!/usr/bin/env python3
"""The unity batches of every target (see cmake/unity.cmake): written when the build is configured, checked
again whenever one of their sources or headers changes.

    unity_batches.py write <batch size> <output folder> <batch descriptions file>
    unity_batches.py check <target's batch folder> <stamp> <depfile> <stale marker>

`write` reads one line per target (its name, a tab, its sources as absolute paths separated by ';'), puts each
target's sources into batches of at most <batch size> none of whose members conflict, writes the batch files
(only those whose text changes) and prints one line per target: its name, a tab, its batch files separated by
'|'. What it read of each file is kept in <output folder>/facts.cache for the next run.

`check` reads the batch files of one target and fails, naming each pair of members that now conflict, when an
edit made two sources of one batch conflict; it then touches the stale marker, which the configuration
depends on, so that the next build batches the sources anew. Its depfile names every source and header it
read, so that the build runs it again whenever one of them changes.

A batch must never change which declaration a name or call of its sources reaches, nor define anything twice.
Two sources of a target conflict when:
- one declares a name at namespace scope, in its own text or in a header of ours that the other does not
  include, and the other mentions that name, in its own text or in a header of ours that only it includes,
  where the declaration could be found:
  - a function: called without a qualifier anywhere (argument-dependent lookup finds it from any namespace),
    or named inside its namespace by a source that knows a function of that name too;
  - a using-declaration (at any namespace scope, the global one too), which may bring functions: called
    without a qualifier anywhere, its overloads joining those the call finds (argument-dependent lookup finds
    one of an unnamed namespace only for an argument of a type declared there, which only a source with code
    in that namespace has), or named inside its namespace, but not where the other source has the same
    using-declaration in a namespace within it, which the name finds first;
  - an operator: wherever the type of one of its operands is named;
  - a type, variable or alias: named inside the namespace that declares it, unless that is the global one
    (nothing outside it to hide);
  - anything: named with its namespace as the qualifier, or anywhere in a source with a using-directive.
  It is no conflict when the other source sees the same declaration anyway: a type, variable, function or
  operator of a named namespace declared in a header of ours that the other includes (a function with the
  same parameter types), an alias that the other has word for word, or a using-declaration that it has word
  for word in the same namespace. The test runs both ways, since a template's dependent calls are looked up
  again where the translation unit ends;
- both declare the same name in the same namespace (a redefinition), an alias or using-declaration repeated
  word for word and a namespace opened again aside (a namespace and another declaration of its name clash);
- only one of them includes Xlib, whose macros (None, Status, Bool) break the sources after it, or one of them
  includes both Xlib and Qt, whose headers those macros break.
What a file may hold that changes how the code after it reads is listed once, in FOLLOWING, with where a
source holding it goes. A using-declaration is a declaration as above. A using-directive (other than of the
literal-suffix namespaces such as std::chrono_literals), a using-enum-declaration, #define, #undef, #line and
#pragma GCC diagnostic reach only the text after them: their source goes last in its batch, and two such
sources never share one. Any other #pragma (`#pragma weak f` changes an f defined before it), a
using-declaration of an operator (found through its operands' types, which are not known) and an explicit or
partial specialization or a deduction guide make their source go alone: the templates that the sources before
it use are instantiated where the translation unit ends, where a specialization or guide declared after that
use still decides, silently (the rule that it must come first needs no diagnostic). A specialization or
deduction guide for a type or template that its own file declares is none of these: another source could reach
it only by naming that type or template, which the declaration rules see. A source that has from a header of
ours a kind that goes last or alone is batched alone.
A mention is a name's use: member accesses (`.name`, `->name`) and the names a declaration introduces are
not. Headers outside this repository (the standard library, Qt, nlohmann/json) are taken to mean the same
whatever precedes them, as a precompiled header would, and a header of ours that both sources include is read
before either of them.
"""

import hashlib
import os
import pathlib
import pickle
import re
import sys
from dataclasses import dataclass, field

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
with open(os.path.abspath(__file__), "rb") as _self:  # what this file finds in a source changes with its text
    VERSION = hashlib.sha256(_self.read()).hexdigest()
UNNAMED = "{unnamed}"
LITERAL_NAMESPACES = {
    "std::literals", "std::chrono_literals", "std::string_literals", "std::string_view_literals",
    "std::complex_literals", "std::literals::chrono_literals", "std::literals::string_literals",
    "std::literals::string_view_literals", "std::literals::complex_literals",
}
# Everything a file may hold that changes how the code after it reads, and where a source holding one goes:
# "apart" from each source whose names it could reach, as a declaration; "last" in its batch, one such source a
# batch, when nothing of it is looked up after its own text; "alone" when the end of the translation unit, where
# the templates of the sources before it are instantiated, still sees it.
FOLLOWING = {
    "using-declaration": "apart",  # see reaches()
    "using-enum-declaration": "last",  # enumerators: no argument-dependent lookup finds them
    "using-directive": "last",  # argument-dependent lookup ignores it
    "#define": "last",
    "#undef": "last",
    "#line": "last",
    "#pragma GCC diagnostic": "last",  # a diagnostic's place decides, also in a template instantiated later
    "#pragma": "alone",  # `#pragma weak f` makes an f defined before it weak
    "using-declaration of an operator": "alone",  # found through its operands, whose types are not known
    # the rule that one must precede every use that instantiates its template has no diagnostic: one that a
    # template instantiated where the unit ends uses decides silently
    "specialization": "alone",
    "deduction guide": "alone",  # the same, for a class template's argument deduction in such a template
}
KEYWORDS = {
    "const", "constexpr", "consteval", "constinit", "static", "inline", "extern", "thread_local", "volatile",
    "mutable", "unsigned", "signed", "long", "short", "int", "char", "bool", "float", "double", "void", "auto",
    "struct", "class", "union", "enum", "typename", "template", "operator", "noexcept", "override", "final",
    "decltype", "return", "using", "namespace", "friend", "virtual", "explicit", "std", "requires", "typedef",
    "static_assert", "alignas",
}
IDENTIFIER = re.compile(r"[A-Za-z_]\w*")
# An identifier with what stands before it: a member access or `::`.
MENTION = re.compile(r"(?:(\.|->)|(::))?\s*\b([A-Za-z_]\w*)(\s*[(<])?")
WORD_BEFORE = re.compile(r"\b(\w+)\s*$")
CALL_KEYWORDS = {"return", "co_return", "co_await", "co_yield", "throw", "case", "else", "do", "new", "delete",
                 "sizeof", "not", "and", "or", "xor", "bitand", "bitor"}
TYPE_HEAD = re.compile(r"(?:template\s*<[^{;]*>\s*)?(?:struct|class|union|enum)\b")
PROJECT_INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
X11_INCLUDE = re.compile(r"^\s*#\s*include\s*<X11/", re.M)
QT_INCLUDE = re.compile(r"^\s*#\s*include\s*<Q", re.M)
PREPROCESSOR = re.compile(r"\s*#\s*(\w*)\s*(\w*)\s*(\w*)")
NAME_PART = re.compile(r"\s*(?:::\s*)?(?:template\s+)?(\w+)\s*")  # a part of a qualified name
# A deduction guide: [template <...>] [explicit] Name(parameters) -> Name<arguments>
GUIDE = re.compile(r"(?:template\s*<.*>\s*)?(?:explicit\b(?:\s*\(.*?\))?\s*)?(\w+)\s*\(.*\)\s*->\s*(\w+)\s*<.*>")


# ---- Reading one file -----------------------------------------------------------------------------------------


def strip_comments_and_strings(text):
    """The text with comments and string and character literals blanked and preprocessor lines removed
    (newlines kept), and the preprocessor lines apart."""
    out = []
    directives = []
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
        elif c == "#" and text[text.rfind("\n", 0, i) + 1:i].strip() == "":
            j = i  # a preprocessor line, with its continuations
            while True:
                k = text.find("\n", j)
                if k < 0:
                    k = n
                    break
                if text[k - 1] != "\\":
                    break
                j = k + 1
            directives.append(text[i:k])
            i = k
        else:
            out.append(c)
            i += 1
    return "".join(out), directives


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


def statements(text):
    """The statements at depth 0 of a namespace's body: (head, body) with the text before a brace and what the
    braces hold, or (head, None) for one that ends at ';'."""
    result = []
    head_start = 0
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
            result.append((text[head_start:i], text[i + 1:end]))
            i = end + 1
            rest = re.match(r"\s*;", text[i:])  # a class body or a braced initialiser ends at its ';'
            if rest:
                i += rest.end()
            head_start = i
            continue
        elif c == ";" and paren == 0:
            result.append((text[head_start:i], None))
            head_start = i + 1
        i += 1
    return result


def split_top_level(text, separator):
    """The parts of a declaration between separators that stand outside brackets of any kind."""
    parts, depth, start = [], 0, 0
    for k, c in enumerate(text):
        if c in "<([{":
            depth += 1
        elif c in ">)]}":
            depth -= 1
        elif c == separator and depth == 0:
            parts.append(text[start:k])
            start = k + 1
    parts.append(text[start:])
    return parts


def position_of(text, characters):
    """Where the first of the characters outside template arguments is, or the text's length."""
    angle = 0
    for k, c in enumerate(text):
        if c == "<":
            angle += 1
        elif c == ">":
            angle -= 1
        elif c in characters and angle <= 0:
            return k
    return len(text)


def declarator_name(text):
    """The name a declarator introduces: the last name before its parameters, initialiser or array bounds
    (outside template arguments); None when it is qualified (Class::member defines what a header declared)."""
    head = text[:position_of(text, "(=[{")].rstrip()
    names = [name for name in IDENTIFIER.findall(head) if name not in KEYWORDS]
    if not names or re.search(r"::\s*(?:template\s+)?" + names[-1] + r"$", head):
        return None
    return names[-1]


def parameter_types(head):
    """A function's parameter types, without their names and default arguments, in one spelling: the same text
    in a header and in the source that defines the function."""
    start = head.find("(", len(re.match(r"[^(<]*(?:<.*?>)?[^(]*", head).group(0)) - 1)
    depth, end = 0, len(head)
    for k in range(start, len(head)):
        depth += {"(": 1, ")": -1}.get(head[k], 0)
        if depth == 0:
            end = k
            break
    types = []
    for parameter in split_top_level(head[start + 1:end], ","):
        parameter = split_top_level(parameter, "=")[0]
        tokens = re.findall(r"\w+|::|\S", parameter)
        if len(tokens) > 1 and IDENTIFIER.fullmatch(tokens[-1]) and tokens[-1] not in KEYWORDS and tokens[-2] != "::":
            tokens.pop()  # the parameter's name
        types.append(" ".join(tokens))
    return ",".join(types)


def after_template_heads(head):
    """The declaration after its `template <...>` heads and whether one of them is empty (`template <>`), or None
    for a declaration that has none."""
    rest, explicit, found = head, False, False
    while True:
        m = re.match(r"template\s*<", rest)
        if not m:
            return (rest, explicit) if found else None
        depth, k = 1, m.end()
        while k < len(rest) and depth:
            depth += {"<": 1, ">": -1}.get(rest[k], 0)
            k += 1
        explicit = explicit or not rest[m.end():k - 1].strip()
        rest, found = rest[k:].lstrip(), True


def qualified_name(text):
    """The qualified name, with its template arguments, that the text starts with, its last part's name, and
    whether that part has template arguments."""
    k, last, arguments = 0, None, False
    while True:
        m = NAME_PART.match(text, k)
        if not m:
            return text[:k], last, arguments
        k, last, arguments = m.end(), m.group(1), False
        if text.startswith("<", k):
            depth = 0
            for k in range(k, len(text)):
                depth += {"<": 1, ">": -1}.get(text[k], 0)
                if depth == 0:
                    break
            k, arguments = k + 1, True
        if not re.match(r"\s*::", text[k:]):
            return text[:k], last, arguments


def specialization(head):
    """For an explicit or partial specialization, the name of its template and the names its arguments are
    spelled with (the parameters' of a function whose arguments are deduced); otherwise None."""
    after = after_template_heads(head)
    if not after:
        return None
    rest, explicit = after
    parameters = ""
    keyword = re.match(r"(?:struct|class|union)\s+(?:\[\[[^\]]*\]\]\s*)?", rest)
    if keyword:
        name, template, arguments = qualified_name(rest[keyword.end():])
    elif rest.startswith(("using ", "concept ", "friend ")):
        return None
    else:
        end = position_of(rest, "(={;")
        name, template, arguments = qualified_name(split_top_level(rest[:end].strip(), " ")[-1].lstrip("*&"))
        if not arguments:
            parameters = rest[end:]
    if not template or not (explicit or arguments):
        return None
    names = [n for n in IDENTIFIER.findall(name + " " + parameters) if n not in KEYWORDS and n != template]
    return template, tuple(names)


@dataclass(frozen=True)
class Declaration:
    name: str
    scope: tuple  # the namespaces that hold it, outermost first; UNNAMED for an unnamed one
    kind: str  # "function", "operator" (named after an operand's type), "type", "variable", "alias" or "using"
    internal: bool  # in an unnamed namespace or static: the file's own
    text: str = ""  # an alias or using-declaration word for word, or a function's or operator's parameter types


def declarations_of(head, body, scope):
    """The names a statement at namespace scope declares."""
    head = " ".join(head.split())
    head = re.sub(r"^(?:\[\[[^\]]*\]\]\s*)+", "", head)  # [[nodiscard]], [[maybe_unused]]
    internal = UNNAMED in scope or head.startswith("static ")
    if not head or head.startswith(("friend ", "extern template", "template class", "template struct")):
        return []
    if re.match(r"namespace\s+\w+\s*=", head):  # an alias of a namespace names no declaration of the file
        return []
    m = re.match(r"using\s+(\w+)\s*=", head)
    if m:
        return [Declaration(m.group(1), scope, "alias", internal, head)]
    if head.startswith("using "):  # using a::x, b::y;
        found = []
        for part in split_top_level(head[len("using "):], ","):
            m = re.fullmatch(r"\s*(?:typename\s+)?[\w:]*::\s*(\w+)\s*", part)
            if m:
                found.append(Declaration(m.group(1), scope, "using", internal, "using " + part.strip()))
        return found
    if TYPE_HEAD.match(head):
        m = re.match(TYPE_HEAD.pattern + r"\s*(?:class\s+|struct\s+)?(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(::)?", head)
        if not m or m.group(2):  # a definition of a type declared elsewhere (X::Inner)
            return []
        found = [Declaration(m.group(1), scope, "type", internal)]
        if body is not None and re.match(r"(?:typedef\s+)?enum\s+(?!class\b|struct\b)", head):
            for enumerator in split_top_level(body, ","):  # an unscoped enumeration's enumerators
                name = re.match(r"\s*(\w+)", enumerator)
                if name:
                    found.append(Declaration(name.group(1), scope, "variable", internal))
        return found
    head = re.sub(r"^template\s*<.*?>\s*(?=[A-Za-z_])", "", head)
    if re.match(r"[A-Z][A-Z0-9_]+\s*\(", head):  # a macro (TEST, INSTANTIATE_TEST_SUITE_P): no name of ours
        return []
    if re.search(r"\boperator\b\s*(?:[^\w\s]|\"\")", head):
        # an operator is found through its operands: it is filed under the names of their types (those of the
        # standard library only when there is no other)
        operands = parameter_types(head)
        ours = set(re.findall(r"(?<!std :: )\b([A-Za-z_]\w*)", operands)) - KEYWORDS
        names = ours or set(IDENTIFIER.findall(operands)) - KEYWORDS
        return [Declaration(name, scope, "operator", internal, operands) for name in sorted(names)]
    if head[position_of(head, "(="):].startswith("("):
        name = declarator_name(head)
        return [Declaration(name, scope, "function", internal, parameter_types(head))] if name else []
    found = []
    for declarator in split_top_level(head, ","):  # int a = 1, b = 2;
        name = declarator_name(declarator)
        if name:
            found.append(Declaration(name, scope, "variable", internal))
    return found


@dataclass
class Facts:
    """What a file declares at namespace scope and which names it mentions, with where they stand."""
    declarations: list = field(default_factory=list)
    namespaces: list = field(default_factory=list)  # (name, scope) of each named namespace it opens
    mentions: dict = field(default_factory=dict)  # name -> the scopes where it stands alone
    qualified: dict = field(default_factory=dict)  # name -> the qualifiers it stands after ("" for ::name)
    calls: set = field(default_factory=set)  # names called unqualified: name(...) or name<...>
    directives: list = field(default_factory=list)  # using-directives at namespace scope
    following: list = field(default_factory=list)  # (kind, text): what changes how the code after it reads
    includes: list = field(default_factory=list)  # headers of ours, as absolute paths
    x11: bool = False
    qt: bool = False
    declared: frozenset = frozenset()  # the names of the declarations
    mentioned: frozenset = frozenset()  # the names mentioned, qualified or not

    def mention(self, text, scope):
        previous_end, previous = -1, None
        for m in MENTION.finditer(text):
            member, qualified, name, paren = m.groups()
            before = m.start()  # where the token before this one ends
            while before > 0 and text[before - 1].isspace():
                before -= 1
            if member:
                pass
            elif qualified:
                if previous is not None and before == previous_end:
                    self.qualified.setdefault(name, set()).add(previous)  # namespace::name or Class::name
                elif before > 0 and text[before - 1] in ">)]":
                    self.mentions.setdefault(name, set()).add(scope)  # Template<T>::name: taken as unqualified
                else:
                    self.qualified.setdefault(name, set()).add("")  # ::name
            else:
                self.mentions.setdefault(name, set()).add(scope)
                word = WORD_BEFORE.search(text, max(0, before - 64), before)
                if paren and not (word and word.group(1) not in CALL_KEYWORDS):
                    self.calls.add(name)  # not `Type name(`, a declaration: a call
            previous_end, previous = m.end(3), name


def without_declarators(head, declarations):
    """The head without the names it declares: declaring a name looks nothing up."""
    for declaration in declarations:
        if declaration.kind == "using":
            continue  # a using-declaration names what it brings in
        occurrences = [m for m in re.finditer(r"(?<![\w:.>])" + declaration.name + r"\b", head)]
        if not occurrences:
            continue
        if declaration.kind in ("type", "alias"):
            chosen = occurrences[0]
        else:  # the last before the parameters or the initialiser
            cut = position_of(head, "(=[{")
            before = [m for m in occurrences if m.start() < cut]
            if not before:
                continue
            chosen = before[-1]
        head = head[:chosen.start()] + " " * len(declaration.name) + head[chosen.end():]
    return head


def walk(text, scope, facts, templates):
    """Reads a namespace's body; `templates` receives its specializations and deduction guides, as (kind, text,
    the template's name, the other names of its arguments)."""
    for head, body in statements(text):
        words = " ".join(head.split())
        namespace = re.fullmatch(r"(?:inline\s+)?namespace\s*([\w:]*)\s*(?:\[\[[^\]]*\]\])?", words)
        if body is not None and (namespace or re.fullmatch(r'extern\s*""', words)):
            inner = scope
            if namespace:
                inner = scope + (tuple(namespace.group(1).split("::")) if namespace.group(1) else (UNNAMED,))
                for depth in range(len(scope), len(inner)):
                    if inner[depth] != UNNAMED:
                        facts.namespaces.append((inner[depth], inner[:depth]))
            walk(body, inner, facts, templates)
            continue
        if words.startswith("using namespace "):
            target = words[len("using namespace "):].lstrip(":")
            if target not in LITERAL_NAMESPACES:
                facts.directives.append(words)
                facts.following.append(("using-directive", words))
            continue
        guide = GUIDE.fullmatch(words) if body is None else None
        specialized = specialization(words)
        if re.match(r"using\s+enum\b", words):  # these declare no name
            facts.following.append(("using-enum-declaration", words))
        elif re.match(r"using\s+[^=]*\boperator\b", words):
            facts.following.append(("using-declaration of an operator", words))
        elif guide and guide.group(1) == guide.group(2):
            templates.append(("deduction guide", words, guide.group(1), ()))
        elif specialized:
            templates.append(("specialization", words) + specialized)
        else:
            declared = declarations_of(head, body, scope)
            facts.declarations.extend(declared)
            head = without_declarators(head, declared)
        facts.mention(head, scope)
        if body is not None:
            facts.mention(body, scope)


def read_facts(path, root):
    with open(path, encoding="utf-8", errors="replace") as f:
        raw = f.read()
    text, preprocessor = strip_comments_and_strings(raw)
    facts = Facts()
    templates = []
    walk(text, (), facts, templates)
    # A specialization or deduction guide for a type or template of the file's own can be reached only by naming
    # that type or template: the declaration rules see it.
    types = {d.name for d in facts.declarations if d.kind == "type"}
    own = types | {d.name for d in facts.declarations if d.kind in ("function", "variable")}
    for kind, words, template, names in templates:
        if template not in own and types.isdisjoint(names):
            facts.following.append((kind, words))
    if re.search(r"\b_Pragma\s*\(", text):
        facts.following.append(("#pragma", "_Pragma"))
    for line in preprocessor:
        directive, first, second = PREPROCESSOR.match(line).groups()
        words = " ".join(line.split("\n")[0].split())
        if directive == "include":
            continue
        if directive == "pragma":
            if first != "once":  # which keeps its file from being read twice, and no more
                facts.following.append(("#pragma GCC diagnostic" if (first, second) == ("GCC", "diagnostic")
                                         else "#pragma", words))
            continue
        if directive in ("define", "undef", "line") or directive.isdigit():
            facts.following.append(("#" + ("line" if directive.isdigit() else directive), words))
        facts.mention(line, ())
    for include in PROJECT_INCLUDE.findall(raw):
        header = os.path.join(root, include)
        if os.path.isfile(header):
            facts.includes.append(header)
    facts.x11 = bool(X11_INCLUDE.search(raw))
    facts.qt = bool(QT_INCLUDE.search(raw))
    facts.declared = frozenset(d.name for d in facts.declarations)
    facts.mentioned = frozenset(facts.mentions) | frozenset(facts.qualified)
    return facts


class Library:
    """The facts of every file read, each file read once; a cache file keeps them between runs, by path,
    modification time and size."""

    def __init__(self, root, cache_path=None):
        self.root = root  # where the includes of ours are found
        self.cache_path = cache_path
        self.files = {}
        self.cached = {}
        if cache_path:
            try:
                with open(cache_path, "rb") as f:
                    version, cached = pickle.load(f)
                if version == VERSION:
                    self.cached = cached
            except (OSError, EOFError, ValueError, pickle.PickleError, AttributeError):
                pass
        self.closures = {}
        self.mentioners = {}  # name -> the files read so far that mention it
        self.links = {}

    def linked(self, path):
        """The files read that mention a name that the file declares."""
        if path not in self.links:
            self.links[path] = frozenset().union(*(self.mentioners.get(n, ()) for n in self.facts(path).declared))
        return self.links[path]

    def facts(self, path):
        if path not in self.files:
            stat = os.stat(path)
            key = (stat.st_mtime_ns, stat.st_size)
            entry = self.cached.get(path)
            if entry and entry[0] == key:
                self.files[path] = entry
            else:
                self.files[path] = (key, read_facts(path, self.root))
            for name in self.files[path][1].mentioned:
                self.mentioners.setdefault(name, set()).add(path)
            self.links.clear()
        return self.files[path][1]

    def headers(self, path):
        """The headers of ours that a file includes, directly or through others."""
        if path not in self.closures:
            # Walked afresh rather than from the headers' own results, which a cycle of includes would leave
            # short while it is being walked; only whole results are kept.
            found = set()
            waiting = list(self.facts(path).includes)
            while waiting:
                header = waiting.pop()
                if header in found:
                    continue
                found.add(header)
                if header in self.closures:
                    found |= self.closures[header]
                else:
                    waiting.extend(self.facts(header).includes)
            self.closures[path] = frozenset(found)
        return self.closures[path]

    def save(self):
        if self.cache_path:
            temporary = self.cache_path + ".%d" % os.getpid()
            with open(temporary, "wb") as f:
                pickle.dump((VERSION, self.files), f)
            os.replace(temporary, self.cache_path)


# ---- Conflicts ------------------------------------------------------------------------------------------------


def visible(scope):
    """The scope an unqualified lookup sees a declaration from: an unnamed namespace's names are its parent's."""
    return tuple(part for part in scope if part != UNNAMED)


class Source:
    def __init__(self, path, library):
        self.path = path
        self.name = os.path.relpath(path, library.root)
        self.own = library.facts(path)
        self.headers = library.headers(path)
        self.header_facts = {h: library.facts(h) for h in self.headers}
        headers = [(os.path.relpath(h, library.root), self.header_facts[h]) for h in sorted(self.headers)]
        files = [self.own] + [facts for _, facts in headers]
        self.x11 = any(f.x11 for f in files)
        self.qt = any(f.qt for f in files)
        # What changes how the code after it reads (FOLLOWING), in a header of ours, would reach the sources
        # after the first that includes it.
        self.last = following(self.name, self.own, ("last",))
        self.alone = following(self.name, self.own, ("alone",)) or next(
            (why for why in (following(name, facts, ("last", "alone")) for name, facts in headers) if why), None)
        # What the source sees declared anyway: a declaration made again is no news to it. Types, variables
        # and functions count from its headers only, since a second definition of one (in two sources) is no
        # declaration made again but a redefinition; an alias may be repeated anywhere, word for word, and a
        # using-declaration in the same namespace.
        self.entities = set()  # (name, scope) of types and variables
        self.aliases = set()  # (name, text)
        self.usings = set()  # (name, namespace, text)
        self.signatures = set()  # (name, scope, parameter types) of functions
        self.functions = set()  # names of functions, the source's own too
        self.namespaces = set()  # the namespaces its code is in
        for facts in files:
            self.namespaces.update(*facts.mentions.values())
            self.namespaces.update(d.scope for d in facts.declarations)
            for d in facts.declarations:
                if d.kind == "alias":
                    self.aliases.add((d.name, d.text))
                elif d.kind == "using":  # it may bring functions
                    self.usings.add((d.name, visible(d.scope), d.text))
                    self.functions.add(d.name)
                elif d.kind in ("function", "operator"):
                    if d.kind == "function":
                        self.functions.add(d.name)
                    if not d.internal and facts is not self.own:
                        self.signatures.add((d.name, d.scope, d.text))
                elif not d.internal and facts is not self.own:
                    self.entities.add((d.name, d.scope))


def following(name, facts, places):
    """Why a file goes to one of the places (FOLLOWING), or None."""
    for kind, text in facts.following:
        if FOLLOWING[kind] in places:
            return "%s has a %s (%s)" % (name, kind, text)
    return None


def reaches(declaration, facts, other):
    """Whether a declaration could be found where a file of the other source mentions its name."""
    for qualifier in facts.qualified.get(declaration.name, ()):
        if qualifier in declaration.scope or (qualifier == "" and not visible(declaration.scope)):
            return True
    scopes = facts.mentions.get(declaration.name, set())
    home = visible(declaration.scope)
    if declaration.kind == "using":  # where the other has the same using-declaration, a mention finds that first
        found_first = [scope for name, scope, text in other.usings
                       if (name, text) == (declaration.name, declaration.text) and scope[:len(home)] == home]
        scopes = {scope for scope in scopes
                  if not any(visible(scope)[:len(within)] == within for within in found_first)}
    if declaration.kind == "operator":
        return bool(scopes) or declaration.name in facts.qualified  # wherever its operands' type is named
    if not scopes:
        return False
    if declaration.kind in ("function", "using"):
        # argument-dependent lookup looks in the namespaces of the arguments, wherever it is; an unnamed one inside
        # a namespace of ours holds the types of the sources with code in it only
        looked_in = UNNAMED not in declaration.scope[1:] or declaration.scope in other.namespaces
        if declaration.name in facts.calls and (declaration.kind == "function" or looked_in):
            return True
        if declaration.kind == "function" and declaration.name not in other.functions:
            return False  # named, not called, where no function of that name is known: not a function's use
    if facts.directives:
        return True  # the directive may bring the declaration's namespace into any scope
    if not home and declaration.kind != "function":
        return False  # no scope outside the global one to hide: the same entity, a redefinition, or nothing
    return any(visible(scope)[:len(home)] == home for scope in scopes)


def harmless(declaration, other):
    """Whether the other source sees the same declaration anyway."""
    if declaration.kind == "alias":  # repeated word for word, even in an unnamed namespace
        return (declaration.name, declaration.text) in other.aliases
    if declaration.kind == "using":  # in the same namespace: elsewhere its functions would join other calls'
        return (declaration.name, visible(declaration.scope), declaration.text) in other.usings
    if declaration.internal:
        return False
    if declaration.kind in ("function", "operator"):  # defined here, declared in a header the other includes
        return (declaration.name, declaration.scope, declaration.text) in other.signatures
    return (declaration.name, declaration.scope) in other.entities


def may_reach(first, second, mine, theirs, library):
    """Whether a name declared on the first source's side is mentioned on the second's at all: a quick test
    before the exact one."""
    if first.own.declared & second.own.mentioned:
        return True
    theirs = theirs | {second.path}
    if any(library.linked(path) & theirs for path in mine):
        return True
    return any(not library.mentioners.get(name, set()).isdisjoint(theirs) for name in first.own.declared)


def declared_for(first, second, mine, theirs, library):
    """Why a declaration of the first source (its own, or from `mine`, the headers of ours the second does not
    include) could change what a name of the second source (or of `theirs`, the headers of ours that only it
    includes) reaches, or None."""
    mine = [(first.path, first.own)] + [(path, first.header_facts[path]) for path in mine]
    theirs = [(second.path, second.own)] + [(path, second.header_facts[path]) for path in theirs]
    declared = frozenset().union(*(facts.declared for _, facts in mine))
    common = declared.intersection(frozenset().union(*(facts.mentioned for _, facts in theirs)))
    if not common:
        return None
    for path, facts in sorted(mine):
        for declaration in facts.declarations:
            if declaration.name not in common or harmless(declaration, second):
                continue
            for where, their in sorted(theirs):
                if declaration.name in their.mentioned and reaches(declaration, their, second):
                    return "%s names %s, which %s declares (%s %s)" % (
                        os.path.relpath(where, library.root), declaration.name, os.path.relpath(path, library.root),
                        declaration.kind, "::".join(declaration.scope) or "::")
    return None


def both_declare(a, b):
    """Why two sources would define something twice: a name both declare in the same namespace (only an alias
    or a using-declaration may be repeated, word for word)."""
    theirs = {(d.name, visible(d.scope)): d for d in b.own.declarations}
    for d in a.own.declarations:
        other = theirs.get((d.name, visible(d.scope)))
        if other and not (d.kind == other.kind and d.kind in ("alias", "using") and d.text == other.text):
            return "both declare %s in %s" % (d.name, "::".join(visible(d.scope)) or "::")
    # A namespace may be opened again by any source, but no other declaration may take its name.
    for first, second in ((a, b), (b, a)):
        spaces = {(name, visible(scope)) for name, scope in first.own.namespaces}
        for d in second.own.declarations:
            if (d.name, visible(d.scope)) in spaces:
                return "both declare %s in %s" % (d.name, "::".join(visible(d.scope)) or "::")
    return None


def conflict(a, b, library):
    """Why two sources of one target may not share a batch, or None."""
    for source in (a, b):
        if source.alone:
            return source.alone
    if a.last and b.last:
        return "both must come last in their batch: " + a.last + "; " + b.last
    if a.x11 != b.x11 or (a.x11 and (a.qt or b.qt)):
        return "Xlib's macros would reach the other source"
    only_a, only_b = a.headers - b.headers, b.headers - a.headers
    for first, second, mine, theirs in ((a, b, only_a, only_b), (b, a, only_b, only_a)):
        if may_reach(first, second, mine, theirs, library):
            why = declared_for(first, second, mine, theirs, library)
            if why:
                return why
    return both_declare(a, b)


def batches_of(paths, size, library):
    """The target's sources in batches: the sources that conflict with most others find their batch first, each
    in the first one that has room and holds none it conflicts with."""
    sources = [Source(path, library) for path in sorted(paths)]
    apart = {source.path: set() for source in sources}
    for i, first in enumerate(sources):
        for second in sources[i + 1:]:
            if conflict(first, second, library):
                apart[first.path].add(second.path)
                apart[second.path].add(first.path)
    batches = []
    for source in sorted(sources, key=lambda s: -len(apart[s.path])):
        for batch in batches:
            if len(batch) < size and not any(member.path in apart[source.path] for member in batch):
                batch.append(source)
                break
        else:
            batches.append([source])
    # in path order, with a source that changes how what follows it reads last
    ordered = [sorted(batch, key=lambda s: (s.last is not None, s.path)) for batch in batches]
    return sorted(ordered, key=lambda batch: batch[0].path)


# ---- Commands -------------------------------------------------------------------------------------------------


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


def write(size, output, descriptions, root=ROOT):
    library = Library(root, os.path.join(output, "facts.cache"))
    with open(descriptions, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    for line in lines:
        target, sources = line.split("\t")
        folder = os.path.join(output, target)
        files = []
        for index, members in enumerate(batches_of(sources.split(";"), size, library)):
            path = os.path.join(folder, "batch_%d.cpp" % index)
            write_if_changed(path, "".join('#include "%s"\n' % os.path.relpath(m.path, folder) for m in members))
            files.append(path)
        for name in os.listdir(folder):  # batches of an earlier configuration that are no longer used
            if name.startswith("batch_") and os.path.join(folder, name) not in files:
                os.remove(os.path.join(folder, name))
        print(target + "\t" + "|".join(files))
    library.save()


def check(folder, stamp, depfile, stale, root=ROOT):
    library = Library(root, os.path.join(os.path.dirname(folder), "facts.cache"))
    problems = []
    read = set()
    for name in sorted(os.listdir(folder)):
        if not re.fullmatch(r"batch_\d+\.cpp", name):
            continue
        batch = os.path.join(folder, name)
        with open(batch, encoding="utf-8") as f:
            paths = [os.path.normpath(os.path.join(folder, p)) for p in re.findall(r'#include "([^"]+)"', f.read())]
        members = [Source(p, library) for p in paths if os.path.isfile(p)]
        for member in members:
            read.add(member.path)
            read.update(member.headers)
        for member in members[:-1]:
            if member.last:
                problems.append("%s: %s must come last in its batch: %s" % (name, member.name, member.last))
        for i, first in enumerate(members):
            for second in members[i + 1:]:
                why = conflict(first, second, library)
                if why:
                    problems.append("%s: %s and %s may not share a batch: %s" % (name, first.name, second.name, why))
    with open(depfile, "w", encoding="utf-8") as f:
        f.write(stamp.replace(" ", "\\ ") + ": " + " ".join(p.replace(" ", "\\ ") for p in sorted(read)) + "\n")
    if problems:
        pathlib.Path(stale).touch()
        for problem in problems:
            print("unity batches of %s: %s" % (os.path.basename(folder), problem), file=sys.stderr)
        print("The next build puts them into batches anew (or rename the name that both use).", file=sys.stderr)
        return 1
    with open(stamp, "w", encoding="utf-8"):
        pass
    return 0


def main(argv):
    if len(argv) == 5 and argv[1] == "write":
        write(int(argv[2]), argv[3], argv[4])
        return 0
    if len(argv) == 6 and argv[1] == "check":
        return check(*argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    # as the module unity_batches, so that the facts in the cache file name their classes the same way
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import unity_batches

    sys.exit(unity_batches.main(sys.argv))
