#!/usr/bin/env python3
"""Tests of cmake/unity_batches.py: which sources may share a unity batch, and the build's check of batches that
an edit made unsafe. Run by CTest (UnityBatches.*) or with `python3 -m unittest cmake/unity_batches_test.py`."""

import io
import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import unity_batches  # noqa: E402

# Two sources that compile to different programs in one translation unit: b means its own scale(double) and
# gets 30 alone, but a's internal scale(int) is the better match for scale(3) once both are in one unit: 6.
PAIR = {
    "a.cpp": """
        namespace corvenna {
        namespace {
        int scale(int value) { return value * 2; }
        } // namespace
        int aUses() { return scale(3); }
        } // namespace corvenna
        """,
    "b.cpp": """
        namespace corvenna {
        double scale(double value); // b's own, declared in its header
        double scale(double value) { return value * 10; }
        int bUses() { return static_cast<int>(scale(3)); } // b means its scale(double): 30
        } // namespace corvenna
        """,
}


class Tree:
    """Sources and headers in a fresh folder, as the batcher reads them."""

    def __init__(self, test, files):
        folder = tempfile.TemporaryDirectory()
        test.addCleanup(folder.cleanup)
        self.root = folder.name
        for name, text in files.items():
            self.write(name, text)

    def write(self, name, text):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(textwrap.dedent(text))
        stat = os.stat(path)  # a rewrite within the same tick must still look changed
        os.utime(path, ns=(stat.st_atime_ns, stat.st_mtime_ns + 1_000_000))

    def path(self, name):
        return os.path.join(self.root, name)

    def batches(self, names=None, size=16):
        """The batches, as lists of source names in the order of their batch files."""
        names = names or sorted(n for n in os.listdir(self.root) if n.endswith(".cpp"))
        library = unity_batches.Library(self.root)
        found = unity_batches.batches_of([self.path(n) for n in names], size, library)
        return [[os.path.relpath(s.path, self.root) for s in batch] for batch in found]

    def conflict(self, a, b):
        library = unity_batches.Library(self.root)
        return unity_batches.conflict(unity_batches.Source(self.path(a), library),
                                      unity_batches.Source(self.path(b), library), library)


class Rules(unittest.TestCase):
    def test_the_internal_helper_that_a_batch_mate_would_call_keeps_the_pair_apart(self):
        tree = Tree(self, PAIR)
        self.assertEqual(tree.batches(), [["a.cpp"], ["b.cpp"]])
        self.assertEqual(tree.conflict("a.cpp", "b.cpp"),
                         "b.cpp names scale, which a.cpp declares (function corvenna::{unnamed})")

    def test_which_declarations_keep_two_sources_apart(self):
        # Each case: a.cpp, b.cpp (and headers) and whether they may share a batch.
        cases = {
            "unrelated internal helpers": (True, {
                "a.cpp": "namespace n { namespace { int twice(int v) { return 2 * v; } } int a() { return twice(1); } }",
                "b.cpp": "namespace n { namespace { int thrice(int v) { return 3 * v; } } int b() { return thrice(1); } }",
            }),
            "a function called from another namespace (argument-dependent lookup)": (False, {
                "a.cpp": "namespace n { void describe(int) {} }",
                "b.cpp": "namespace m { void f(int v) { describe(v); } }",
            }),
            "a function named by its namespace": (False, {
                "a.cpp": "namespace n { namespace { int helper() { return 1; } } }",
                "b.cpp": "int f() { return n::helper(); }",
            }),
            "a member of the same name is no mention": (True, {
                "a.cpp": "namespace n { namespace { int scale(int v) { return v; } } int a() { return scale(1); } }",
                "b.cpp": """namespace n {
                    struct S { int scale(int v) const { return v; } };
                    int b(const S& s, const S* p) { return s.scale(1) + p->scale(2); }
                    }""",
            }),
            "a variable that a local of the other would shadow": (False, {
                "a.cpp": "namespace n { namespace { constexpr int kFrame = 160; } int a() { return kFrame; } }",
                "b.cpp": "namespace n { int b() { const int kFrame = 3; return kFrame; } }",
            }),
            "a namespace and a function of one name in one namespace": (False, {
                "a.cpp": "namespace n { namespace { namespace cloud { struct R {}; } int a() { return sizeof(cloud::R); } } }",
                "b.cpp": "namespace n { namespace { int cloud() { return 1; } } int b() { return cloud(); } }",
            }),
            "a namespace opened by both": (True, {
                "a.cpp": "namespace n { namespace wire { int a() { return 1; } } }",
                "b.cpp": "namespace n { namespace wire { int b() { return 2; } } }",
            }),
            "a type named in another namespace": (True, {
                "a.cpp": "namespace n { namespace { struct Case { int v; }; } int a() { return Case{1}.v; } }",
                "b.cpp": "namespace m { struct Case { int w; }; int b() { return Case{2}.w; } }",
            }),
            "a type named inside its namespace": (False, {
                "a.cpp": "namespace n { namespace { struct Case { int v; }; } int a() { return Case{1}.v; } }",
                "b.cpp": "namespace n { int b() { struct Case { int w; }; return Case{2}.w; } }",
            }),
            "a type that the other's using-directive brings into its scope": (False, {
                "a.cpp": "namespace n { namespace { struct Case { int v; }; } int a() { return Case{1}.v; } }",
                "b.cpp": "namespace n { int b(); }\nusing namespace n;\nstruct Case { int w; };\nint c() { return Case{2}.w; }",
            }),
            "a using-declaration repeated word for word": (True, {
                "t.h": "namespace t { inline int readFile() { return 1; } }",
                "a.cpp": '#include "t.h"\nnamespace n { namespace { using t::readFile; } int a() { return readFile(); } }',
                "b.cpp": '#include "t.h"\nnamespace n { namespace { using t::readFile; } int b() { return readFile(); } }',
            }),
            "a function defined by one source and declared in a header the other includes": (True, {
                "d.h": "namespace n { const char* describe(int code); }",
                "a.cpp": '#include "d.h"\nnamespace n { const char* describe(int code) { return code ? "x" : ""; } }',
                "b.cpp": '#include "d.h"\nnamespace n { const char* b() { return describe(1); } }',
            }),
            "the same function defined by both sources": (False, {
                "a.cpp": "namespace n { inline void PrintTo(int, int*) {} }",
                "b.cpp": "namespace n { inline void PrintTo(int, int*) {} }",
            }),
            "an overload in a header of ours that only one source includes": (False, {
                "s.h": "namespace corvenna { int scale(int value); }",
                "a.cpp": '#include "s.h"\nnamespace corvenna { int aUses() { return 6; } }',
                "b.cpp": PAIR["b.cpp"],
            }),
            "an operator for a type that the other uses": (False, {
                "e.h": "namespace n { struct Event { int v; }; }",
                "a.cpp": '#include "e.h"\nnamespace n { namespace { bool operator==(Event, Event) { return true; } } }',
                "b.cpp": '#include "e.h"\nnamespace n { bool b(Event x) { return x.v == 1; } }',
            }),
            "an overload that both reach through a cycle of headers": (True, {
                "h1.h": '#pragma once\n#include "h2.h"\n#include "s.h"',
                "h2.h": '#pragma once\n#include "h1.h"',
                "s.h": "namespace corvenna { int scale(int value); }",
                "a.cpp": '#include "h1.h"\nnamespace corvenna { int aUses() { return 6; } }',
                "b.cpp": '#include "h2.h"\n' + PAIR["b.cpp"],
            }),
            "a call in a header of ours that only the other includes": (False, {
                "u.h": "namespace corvenna { double scale(double v); }",
                "a.cpp": '#include "u.h"\n' + PAIR["a.cpp"],
                "t.h": '#include "u.h"\nnamespace corvenna { inline int twice() { return static_cast<int>(scale(3)); } }',
                "b.cpp": '#include "t.h"\nnamespace corvenna { int b() { return twice(); } }',
            }),
            # b alone finds ::abs(int) only, 2; with std::abs(double) too, 2.5
            "a using-declaration at global scope, whose overloads join a call from any namespace": (False, {
                "a.cpp": "#include <cstdlib>\nusing std::abs;",
                "b.cpp": "#include <cstdlib>\nnamespace app { double fromB() { return abs(-2.5); } }",
            }),
            "a using-declaration that the other repeats in a namespace inside its own": (True, {
                "t.h": "namespace t { inline int readFile() { return 1; } }",
                "a.cpp": '#include "t.h"\nnamespace n { namespace { using t::readFile; } int a() { return readFile(); } }',
                "b.cpp": '#include "t.h"\n'
                         "namespace n::m { namespace { using t::readFile; } int b() { return readFile(); } }",
            }),
            "a using-declaration of an unnamed namespace, called where no argument can be of its types": (True, {
                "t.h": "namespace t { int readFile(int); }",
                "a.cpp": '#include "t.h"\nnamespace n { namespace { using t::readFile; } }',
                "b.cpp": '#include "t.h"\nnamespace m { int readFile(long); int b() { return readFile(1); } }',
            }),
            # b alone calls m::readFile(long); with a, argument-dependent lookup finds t::readFile(int), a better match
            "a using-declaration of an unnamed namespace, called with an argument of its types": (False, {
                "t.h": "namespace t { int readFile(int); }",
                "a.cpp": '#include "t.h"\nnamespace n { namespace { using t::readFile; } }',
                "b.cpp": '#include "t.h"\nnamespace n { namespace { struct Path { operator int() const; }; } }\n'
                         "namespace m { int readFile(long); int b() { return readFile(n::Path{}); } }",
            }),
            "a using-declaration of an operator": (False, {
                "a.cpp": "namespace t { struct P {}; bool operator==(P, P); }\nnamespace n { using t::operator==; }",
                "b.cpp": "namespace n { bool b(int x) { return x == 1; } }",
            }),
            # b's Box holds a std::string (32 bytes) instead of a const char* (8)
            "a deduction guide for a class template of a shared header": (False, {
                "box.h": "#include <string>\ntemplate <class T> struct Box { Box(T v) : value(v) {} T value; };",
                "a.cpp": '#include "box.h"\nBox(const char*) -> Box<std::string>;',
                "b.cpp": '#include "box.h"\nauto fromB() { Box b("hello"); return sizeof(b.value); }',
            }),
            # b's Limit<long>::value is 100 instead of 1, also where a template instantiated at the end reads it
            "a specialization of a template of a shared header": (False, {
                "limit.h": "template <class T> struct Limit { static constexpr int value = 1; };",
                "a.cpp": '#include "limit.h"\ntemplate <> struct Limit<long> { static constexpr int value = 100; };',
                "b.cpp": '#include "limit.h"\nint fromB() { return Limit<long>::value; }',
            }),
            "a specialization for a type of its own file, in a header that only one includes": (True, {
                "names.h": "template <class E> struct Names;",
                "mode.h": '#include "names.h"\nnamespace n { enum class Mode { on }; }\n'
                          "template <> struct Names<n::Mode> { static constexpr int count = 1; };",
                "a.cpp": '#include "mode.h"\nint a() { return Names<n::Mode>::count; }',
                "b.cpp": '#include "names.h"\nint b() { return 2; }',
            }),
            # b's struct loses its padding: 5 bytes instead of 8
            "a #pragma left open": (False, {
                "a.cpp": "#pragma pack(push, 1)\nstruct A { char c; int i; };",
                "b.cpp": "struct B { char c; int i; };\nint fromB() { return sizeof(B); }",
            }),
            "a _Pragma": (False, {
                "a.cpp": '_Pragma("pack(push, 1)")\nstruct A { char c; int i; };',
                "b.cpp": "struct B { char c; int i; };\nint fromB() { return sizeof(B); }",
            }),
        }
        for name, (together, files) in cases.items():
            with self.subTest(name):
                tree = Tree(self, files)
                self.assertEqual(tree.batches(["a.cpp", "b.cpp"]) == [["a.cpp", "b.cpp"]], together,
                                 tree.conflict("a.cpp", "b.cpp"))

    def test_what_changes_how_the_code_after_it_reads_goes_last_in_its_batch(self):
        tree = Tree(self, {
            "a.cpp": "namespace n { int fa() { return 1; } }",
            "b.cpp": "#define B_FAST 1\nnamespace n { int fb() { return B_FAST; } }",
            "c.cpp": "namespace m { int fc() { return 3; } }\nusing namespace m;\nint gc() { return fc(); }",
            "d.cpp": "#include <chrono>\nusing namespace std::chrono_literals;\nauto fd() { return 5ms; }",
            "e.cpp": "namespace n { int fe() { return 5; } }",
            "f.cpp": "#undef NDEBUG\nint ff() { return 6; }",
            # a diagnostic's state is that of its place, even in a template instantiated where the unit ends
            "g.cpp": '#pragma GCC diagnostic ignored "-Wshadow"\nint fg() { return 7; }',
            "h.cpp": "namespace p { enum class Colour { red }; }\nusing enum p::Colour;\nauto fh() { return red; }",
            "i.cpp": '#line 1 "elsewhere.cpp"\nint fi() { return 9; }',
        })
        # each goes last in a batch of its own, which others may share; the literal suffixes bring no name
        self.assertEqual(tree.batches(),
                         [["a.cpp", "d.cpp", "e.cpp", "b.cpp"], ["c.cpp"], ["f.cpp"], ["g.cpp"], ["h.cpp"], ["i.cpp"]])
        for name in ("b.cpp", "c.cpp", "f.cpp", "g.cpp", "h.cpp", "i.cpp"):
            self.assertIsNone(tree.conflict("a.cpp", name))
        self.assertIn("using namespace m", tree.conflict("b.cpp", "c.cpp"))

    def test_a_header_of_ours_that_changes_how_the_code_after_it_reads_keeps_its_sources_alone(self):
        headers = {
            "a using-directive": "namespace m { inline int c() { return 3; } }\nusing namespace m;",
            "an #undef": "#undef NDEBUG",
            "a #pragma": "#pragma pack(push, 1)",
            "a specialization of another header's template": '#include "limit.h"\ntemplate <> struct Limit<long> {};',
        }
        for name, header in headers.items():
            with self.subTest(name):
                tree = Tree(self, {
                    "limit.h": "template <class T> struct Limit {};",
                    "u.h": header,
                    "a.cpp": '#include "u.h"\nint a() { return 3; }',
                    "b.cpp": "namespace n { int b() { return 1; } }",
                })
                self.assertEqual(tree.batches(), [["a.cpp"], ["b.cpp"]])

    def test_xlib_stays_among_xlib_and_never_with_qt(self):
        tree = Tree(self, {
            "a.cpp": "#include <X11/Xlib.h>\nint a() { return 1; }",
            "b.cpp": "#include <X11/Xlib.h>\nint b() { return 2; }",
            "c.cpp": "int c() { return 3; }",
            "d.cpp": "#include <X11/Xlib.h>\n#include <QWidget>\nint d() { return 4; }",
        })
        self.assertEqual(tree.batches(), [["a.cpp", "b.cpp"], ["c.cpp"], ["d.cpp"]])

    def test_a_full_batch_starts_another(self):
        tree = Tree(self, {"%s.cpp" % name: "int %s() { return 0; }" % name for name in "abcde"})
        self.assertEqual(tree.batches(size=2), [["a.cpp", "b.cpp"], ["c.cpp", "d.cpp"], ["e.cpp"]])


class Check(unittest.TestCase):
    """The build's check of batches written earlier, after an edit."""

    def setUp(self):
        self.tree = Tree(self, {
            "a.cpp": "namespace corvenna { int aUses() { return 6; } }",
            "b.cpp": PAIR["b.cpp"],
            "s.h": "namespace corvenna { int helper(); }",
        })
        self.unity = os.path.join(self.tree.root, "build", "unity")
        self.folder = os.path.join(self.unity, "target")
        descriptions = os.path.join(self.unity, "targets.txt")
        os.makedirs(self.unity)
        with open(descriptions, "w", encoding="utf-8") as f:
            f.write("target\t%s;%s\n" % (self.tree.path("a.cpp"), self.tree.path("b.cpp")))
        with open(os.devnull, "w") as quiet:
            stdout, sys.stdout = sys.stdout, quiet
            try:
                unity_batches.write(16, self.unity, descriptions, self.tree.root)
            finally:
                sys.stdout = stdout
        self.stale = os.path.join(self.unity, "stale")
        with open(self.stale, "w"):
            pass
        os.utime(self.stale, ns=(0, 0))

    def check(self):
        """The check's status; its message and depfile are kept in self.message and self.depends."""
        stamp = os.path.join(self.unity, "target.checked")
        captured = io.StringIO()
        stderr, sys.stderr = sys.stderr, captured
        try:
            status = unity_batches.check(self.folder, stamp, stamp + ".d", self.stale, self.tree.root)
        finally:
            sys.stderr = stderr
        self.message = captured.getvalue()
        with open(stamp + ".d", encoding="utf-8") as f:
            self.depends = f.read()
        return status

    def test_batches_that_are_still_safe_pass_and_list_what_they_read(self):
        self.tree.write("a.cpp", '#include "s.h"\nnamespace corvenna { int aUses() { return helper(); } }')
        self.assertEqual(self.check(), 0, self.message)
        self.assertEqual(os.stat(self.stale).st_mtime_ns, 0)
        for name in ("a.cpp", "b.cpp", "s.h"):
            self.assertIn(self.tree.path(name), self.depends)

    def test_an_edit_that_adds_a_clashing_helper_fails_names_both_and_asks_for_new_batches(self):
        self.tree.write("a.cpp", PAIR["a.cpp"])
        self.assertEqual(self.check(), 1)
        self.assertIn("batch_0.cpp: a.cpp and b.cpp may not share a batch: b.cpp names scale, which a.cpp declares",
                      self.message)
        self.assertGreater(os.stat(self.stale).st_mtime_ns, 0)


if __name__ == "__main__":
    unittest.main()
