"""Runs tools/check_layers.py against the fixture tree in layers/tree.

That tree's table: base <- core <- mid <- top <- ui-low <- ui-high, with side
on core; mid/top belongs to top, and vantle_extra is placed in core by a
"library" line.
"""

import functools
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(os.path.dirname(HERE), "check_layers.py")
TREE = os.path.join(HERE, "layers", "tree")


def run(*args):
    done = subprocess.run([sys.executable, SCRIPT, "--root", TREE, *args],
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.splitlines(), done.stderr


# Where an include sits in the tree, and the fault reported for it (None: none).
INCLUDE_CASES = [
    ("two layers down, through mid", "top/Top.cpp:2", None),
    ("a neighbour without a folder", "top/Top.cpp:3", None),
    ("a folder no layer lists", "top/Top.cpp:4", None),
    ("one layer down", "core/Core.cpp:1", None),
    ("an angle-bracket include of a higher layer", "core/Core.cpp:2", None),
    ("upward, through two layers", "core/Core.cpp:3",
     'includes "top/Top.h": layer core may not use layer top (upward)'),
    ("upward, written relative to the including file", "core/Core.cpp:4",
     'includes "../top/Top.h": layer core may not use layer top (upward)'),
    ("sideways: neither layer uses the other", "mid/Mid.h:2",
     'includes "side/Side.h": layer mid may not use layer side (sideways)'),
    ("into a sub-folder a higher layer claims", "mid/Mid.h:3",
     'includes "mid/top/Claimed.h": layer mid may not use layer top (upward)'),
    ("from a sub-folder a higher layer claims", "mid/top/Claimed.cpp:1", None),
    ("from an unlisted sub-folder whose name starts like a listed one",
     "mid/topping/Topping.cpp:1",
     'includes "top/Top.h": layer mid may not use layer top (upward)'),
    ("inside a tests folder", "core/sub/tests/SubTest.cpp:1", None),
    ("one layer down, back into a top folder that includes this one", "top/Top.cpp:5", None),
]

# Every report of two top folders that include each other, in order. Not
# reported: base and core (only base's tests include core), mid and side (one
# way only), mid and mid/top (one top folder, though two layers).
TOP_FOLDER_PAIRS = [
    # One of the two includes is a layer fault of its own.
    'top folders core and top include each other: core/Core.cpp:3 includes "top/Top.h"; '
    'top/Top.cpp:2 includes "core/Core.h"',
    # Each include is allowed (mid/top is layer top), the two folders are not.
    'top folders mid and top include each other: mid/top/Claimed.cpp:1 includes "top/Top.h"; '
    'top/Top.cpp:5 includes "mid/Mid.h"',
]

# Where a member is defined outside its class, and the fault (None: none).
MEMBER_CASES = [
    ("in the class's own layer", "core/Widget.cpp:3", None),
    ("a member in another layer", "top/WidgetPaint.cpp:4",
     "defines Widget::Paint in layer top, but class Widget is in layer core (core/Widget.h)"),
    ("a call at the start of a body's line is no definition", "top/WidgetPaint.cpp:6", None),
    ("a constructor with initializers in another layer", "top/WidgetPaint.cpp:9",
     "defines Widget::Widget in layer top, but class Widget is in layer core (core/Widget.h)"),
    ("a member of a class template in another layer", "top/WidgetPaint.cpp:12",
     "defines Box::Put in layer top, but class Box is in layer core (core/Widget.h)"),
    ("a function of a namespace, which is no class", "top/WidgetPaint.cpp:19", None),
    ("a statement at the first column is no definition", "top/WidgetPaint.cpp:21", None),
    ("in the class's layer, from another top folder", "top/Gadget.cpp:2", None),
    ("a class of the file's own, named like one of another layer", "mid/Local.cpp:7", None),
]

# A link list, the exit status and the exact report.
LINK_CASES = [
    ("allowed: downward, within a layer through a placed library, from a "
     "shared library, a test executable on its own library; links to itself "
     "and to outside libraries ignored",
     "vantle_top: vantle_base;vantle_top;Threads::Threads\n"
     "vantle_core: vantle_extra\n"
     "vantle_mid: vantle_core\n"
     "vantle_ui: vantle_top;vantle_mid\n"
     "vantle_mid_tests: vantle_mid;vantle_core;GTest::gtest_main\n",
     0, []),
    ("upward",
     "vantle_core: vantle_base;vantle_mid\n",
     1, ["library vantle_core links vantle_mid: layer core may not use layer mid"]),
    ("a test executable linking above its library",
     "vantle_mid_tests: vantle_mid;vantle_top\n",
     1, ["library vantle_mid_tests links vantle_top: layer mid may not use layer top"]),
    ("upward into a library several layers share",
     "vantle_top: vantle_ui\n",
     1, ["library vantle_top links vantle_ui: layer top may not use layer ui-low,ui-high"]),
    ("a cycle",
     "vantle_base: vantle_core\nvantle_core: vantle_base\n",
     1, ["library vantle_base links vantle_core: layer base may not use layer core",
         "link cycle: vantle_base -> vantle_core -> vantle_base"]),
    ("a library the table does not place",
     "vantle_mid: vantle_nzb\n",
     1, ['library vantle_nzb is in no layer: give it a "library vantle_nzb LAYER" line in tools/layers.txt']),
]

# A table the checker must refuse, and the complaint it must give.
BAD_TABLES = [
    ("a cycle among layers",
     "low vantle_low low top\nmid vantle_mid mid low\ntop vantle_top top mid\n",
     "layers form a cycle: low -> top -> mid -> low"),
    ("an unknown layer in a may-use list",
     "low vantle_low low -\nmid vantle_mid mid low,lower\n",
     "layer mid may use unknown layer lower"),
    ("a folder listed twice",
     "low vantle_low low -\nmid vantle_mid mid,low/ low\n",
     "folder low is listed twice"),
]


@functools.lru_cache(maxsize=None)
def tree_report():
    """The checker's report on the tree: exit status, the include faults and
    the member faults by "file:line", the top-folder pairs, and stderr."""
    code, lines, stderr = run()
    includes, members, pairs = {}, {}, []
    for line in lines:
        if line.startswith("top folders "):
            pairs.append(line)
            continue
        where, _, message = line.partition(": ")
        (members if message.startswith("defines ") else includes)[where] = message
    return code, includes, members, pairs, stderr


class IncludeCheck(unittest.TestCase):
    def test_includes(self):
        code, reported, _, _, stderr = tree_report()
        self.assertEqual(code, 1, stderr)
        for what, where, fault in INCLUDE_CASES:
            with self.subTest(what):
                self.assertEqual(reported.get(where), fault)
        self.assertLessEqual(set(reported), {where for _, where, _ in INCLUDE_CASES},
                             "faults reported at lines no case covers")


class TopFolderCheck(unittest.TestCase):
    def test_pairs(self):
        code, _, _, pairs, stderr = tree_report()
        self.assertEqual(code, 1, stderr)
        self.assertEqual(pairs, TOP_FOLDER_PAIRS)


class MemberCheck(unittest.TestCase):
    def test_members(self):
        code, _, reported, _, stderr = tree_report()
        self.assertEqual(code, 1, stderr)
        for what, where, fault in MEMBER_CASES:
            with self.subTest(what):
                self.assertEqual(reported.get(where), fault)
        self.assertLessEqual(set(reported), {where for _, where, _ in MEMBER_CASES},
                             "faults reported at lines no case covers")

    def test_count(self):
        # Every fault counts: the include faults, the pairs and the members.
        code, includes, members, pairs, stderr = tree_report()
        self.assertIn(f"{len(includes) + len(pairs) + len(members)} layer faults", stderr)


class LinkCheck(unittest.TestCase):
    def test_links(self):
        with tempfile.TemporaryDirectory() as tmp:
            for number, (what, links, code, report) in enumerate(LINK_CASES):
                with self.subTest(what):
                    path = os.path.join(tmp, f"links{number}.txt")
                    with open(path, "w") as f:
                        f.write(links)
                    got_code, got_lines, stderr = run("--links", path, "--links-only")
                    self.assertEqual((got_code, got_lines), (code, report), stderr)


class TableCheck(unittest.TestCase):
    def test_bad_tables(self):
        with tempfile.TemporaryDirectory() as tmp:
            for number, (what, text, complaint) in enumerate(BAD_TABLES):
                with self.subTest(what):
                    path = os.path.join(tmp, f"layers{number}.txt")
                    with open(path, "w") as f:
                        f.write(text)
                    code, lines, stderr = run("--table", path)
                    self.assertEqual(code, 2)
                    self.assertEqual(lines, [])
                    self.assertIn(complaint, stderr)


if __name__ == "__main__":
    unittest.main()
