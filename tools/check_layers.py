#!/usr/bin/env python3
"""Checks that the engine's includes and links follow the layer table.

Usage: tools/check_layers.py [--root DIR] [--table FILE] [--links FILE] [--links-only]

The table (default ROOT/tools/layers.txt) names each layer, its library, its
folders and the layers it may use directly; a layer may also use whatever those
may use. A file belongs to the layer of the longest listed folder that holds
it. Folders named "tests" are not checked, nor are files outside every listed
folder.

Include check: every quoted include whose path starts with a listed folder must
lie in the including file's layer or in a layer it may use. Angle-bracket
includes and quoted includes without a listed folder (a neighbour "Foo.h", the
generated "VantleVersion.h") are not ours to check.

Top-folder check: no two top folders include each other, even where each
include on its own is allowed (two folders that each hold layers of the
other's). The first part of a path is its top folder, so every sub-folder of
ui/ counts as ui. The report names the first include each way.

Member check: a member defined outside its class ("Class::Member(" at the
start of a line of a .cpp, followed by a body) must be defined in the layer of
a file that defines the class ("class Class" or "struct Class" with a body).
Names that no checked file defines as a class (namespaces, outside classes)
are not checked. The parse is a heuristic on clang-format's layout: a
definition outside a class body starts at the first column.

Link check (--links FILE): FILE holds "library: dep;dep;..." lines, the direct
link libraries of our targets. A "vantle_X_tests" executable is held to the
rules of vantle_X. Libraries the table does not name are placed by lines of the
form "library NAME LAYER[,LAYER...]" in the table. A cycle among the linked
libraries is a fault of its own.

Exit status: 0 clean, 1 faults found (all of them reported), 2 the table, the
link file or the command line is unusable.
"""

import argparse
import bisect
import os
import posixpath
import re
import sys

SOURCE_SUFFIXES = (".h", ".cpp", ".hpp", ".cc", ".inc")
# Line-anchored on a byte buffer: horizontal white space only, so that a match
# never starts on an earlier blank line and its line number stays right.
INCLUDE_RE = re.compile(rb'^[ \t\f\v]*#[ \t\f\v]*include[ \t\f\v]*"([^"\n]+)"', re.M)
# A class or struct with a body (not "enum class", not a forward declaration).
# The name is the last word before the body or the base list ("struct
# Outer::Inner {" defines Inner).
CLASS_RE = re.compile(rb'(?<![\w])(?<!enum )(?:class|struct)[ \t]+(?:alignas\([^)]*\)[ \t]+)?'
                      rb'(?:[A-Za-z_]\w*::)*([A-Za-z_]\w*)\s*(?:final\s*)?(?::(?!:)[^;{}()]*)?\{')
# An out-of-class member at the first column: an optional return type, then
# Class::Member( (a template class may carry its arguments: Box<T>::Put).
# The qualifier chain's last name is the class.
MEMBER_RE = re.compile(rb'^(?:[A-Za-z_][^;(){}=#/"\n]*?[ \t*&])?'
                       rb'((?:[A-Za-z_]\w*(?:<[^<>;{}()\n]*>)?::)+)'
                       rb'(~?[A-Za-z_]\w*|operator[ \t]*(?:\(\)|[^ \t(\n]+))[ \t]*\(', re.M)
TEMPLATE_ARGS_RE = re.compile(rb'<[^<>]*>')
LINK_PREFIX = "vantle_"
TESTS_SUFFIX = "_tests"


class TableError(Exception):
    """The table, the link file or the command line cannot be used."""


class Table:
    def __init__(self):
        self.order = []          # layer names, bottom to top as listed
        self.library = {}        # layer -> library name or None
        self.may_use = {}        # layer -> direct may-use layers
        self.folders = {}        # folder (tuple of parts) -> layer
        self.extra_libraries = {}  # library -> layers, from "library" lines
        self.reach = {}          # layer -> every layer it may use, transitively

    def layer_of(self, parts):
        """The layer of the longest listed folder among the leading parts."""
        for n in range(len(parts), 0, -1):
            layer = self.folders.get(tuple(parts[:n]))
            if layer is not None:
                return layer
        return None

    def may_use_layer(self, user, used):
        return user == used or used in self.reach[user]

    def library_layers(self):
        """Library -> its layers in table order (several layers may share one)."""
        result = {}
        for layer in self.order:
            lib = self.library[layer]
            if lib is not None:
                result.setdefault(lib, []).append(layer)
        for lib, layers in self.extra_libraries.items():
            result.setdefault(lib, []).extend(layers)
        return result


def split_list(field):
    return [] if field == "-" else [item for item in field.split(",") if item]


def find_cycles(graph):
    """One cycle through each strongly connected group of nodes (Tarjan).

    Returns lists like [a, b, a]; self-edges are the caller's business."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    groups = []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in graph.get(node, ()):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                group.add(member)
                if member == node:
                    break
            if len(group) > 1:
                groups.append(group)

    for node in sorted(graph):
        if node not in index:
            visit(node)

    cycles = []
    for group in groups:
        # The shortest way round from the group's first node, so the report
        # names a real cycle rather than the whole tangle.
        start = min(group)
        came_from = {start: None}
        queue = [start]
        closing = None
        while queue and closing is None:
            node = queue.pop(0)
            for nxt in sorted(graph.get(node, ())):
                if nxt == start:
                    closing = node
                    break
                if nxt in group and nxt not in came_from:
                    came_from[nxt] = node
                    queue.append(nxt)
        path = [start]
        node = closing
        while node != start:
            path.append(node)
            node = came_from[node]
        path.append(start)
        path.reverse()
        cycles.append(path)
    cycles.sort()
    return cycles


def read_lines(path, what):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()
    except OSError as e:
        raise TableError(f"{path}: cannot read the {what}: {e.strerror}")


def read_table(path):
    lines = read_lines(path, "layer table")

    table = Table()
    errors = []
    folder_line = {}
    uses_line = {}
    library_lines = []
    for number, raw in enumerate(lines, 1):
        text = raw.split("#", 1)[0].strip()
        if not text:
            continue
        fields = text.split()
        where = f"{path}:{number}"
        if fields[0] == "library":
            if len(fields) != 3:
                errors.append(f"{where}: expected \"library NAME LAYER[,LAYER...]\"")
            else:
                library_lines.append((where, fields[1], split_list(fields[2])))
            continue
        if len(fields) != 4:
            errors.append(f"{where}: expected four columns (layer, library, folders, may use), found {len(fields)}")
            continue
        layer, library, folders, uses = fields
        if layer in table.may_use:
            errors.append(f"{where}: layer {layer} is listed twice")
            continue
        table.order.append(layer)
        table.library[layer] = None if library == "-" else library
        table.may_use[layer] = split_list(uses)
        uses_line[layer] = where
        for folder in split_list(folders):
            key = tuple(part for part in folder.strip("/").split("/") if part)
            shown = "/".join(key)
            if key in folder_line:
                errors.append(f"{where}: folder {shown} is listed twice (also at {folder_line[key]})")
                continue
            folder_line[key] = where
            table.folders[key] = layer

    for layer in table.order:
        for used in table.may_use[layer]:
            if used == layer:
                errors.append(f"{uses_line[layer]}: layer {layer} lists itself as a layer it may use")
            elif used not in table.may_use:
                errors.append(f"{uses_line[layer]}: layer {layer} may use unknown layer {used}")

    table_libraries = {lib for lib in table.library.values() if lib is not None}
    for where, lib, layers in library_lines:
        if lib in table_libraries or lib in table.extra_libraries:
            errors.append(f"{where}: library {lib} is already placed")
            continue
        unknown = [layer for layer in layers if layer not in table.may_use]
        if unknown or not layers:
            errors.append(f"{where}: library {lib} is placed in unknown layer {','.join(unknown) or '-'}")
            continue
        table.extra_libraries[lib] = layers

    graph = {layer: [u for u in uses if u in table.may_use and u != layer]
             for layer, uses in table.may_use.items()}
    for cycle in find_cycles(graph):
        errors.append(f"{path}: layers form a cycle: {' -> '.join(cycle)}")

    if errors:
        raise TableError("\n".join(errors))

    for layer in table.order:
        seen = set()
        pending = list(graph[layer])
        while pending:
            used = pending.pop()
            if used not in seen:
                seen.add(used)
                pending.extend(graph[used])
        table.reach[layer] = seen
    return table


def walk_sources(root, table):
    """(relative dir parts, file name) of every source file the check covers."""
    top_folders = {key[0] for key in table.folders}
    for dirpath, dirnames, filenames in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        parts = [] if rel == "." else rel.split(os.sep)
        if parts:
            kept = [d for d in dirnames if not d.startswith(".") and d != "tests"]
        else:
            # Only folders the table lists can hold checked files; build trees
            # and everything else at the top are skipped without a visit.
            kept = [d for d in dirnames
                    if not d.startswith(".") and not d.startswith("build")
                    and d in top_folders]
        dirnames[:] = sorted(kept)
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield parts, name


class Source:
    """One checked file: where it is, its layer and its bytes."""

    def __init__(self, parts, name, layer, data):
        self.parts = parts
        self.name = name
        self.layer = layer
        self.data = data
        self.rel = "/".join(parts + [name])
        self._line_starts = None

    def line_of(self, offset):
        if self._line_starts is None:
            self._line_starts = [0] + [m.end() for m in re.finditer(rb"\n", self.data)]
        return bisect.bisect_right(self._line_starts, offset)


def read_sources(root, table, out):
    """The checked files of the tree, and the count of those that could not be read."""
    sources = []
    unreadable = 0
    for parts, name in walk_sources(root, table):
        layer = table.layer_of(parts)
        if layer is None:
            continue
        rel = "/".join(parts + [name])
        try:
            with open(os.path.join(root, *parts, name), "rb") as f:
                data = f.read()
        except OSError as e:
            print(f"{rel}: cannot read: {e.strerror}", file=out)
            unreadable += 1
            continue
        sources.append(Source(parts, name, layer, data))
    return sources, unreadable


def quoted_includes(source):
    """(offset, written path, path parts from the top) of each quoted include
    that names a folder; relative paths are resolved against the file's folder."""
    for match in INCLUDE_RE.finditer(source.data):
        written = match.group(1).decode("utf-8", "replace")
        included = written
        if included.startswith(("./", "../")):
            # Relative to the including file, as the compiler looks first.
            parts = source.parts
            included = posixpath.normpath(posixpath.join(*parts, included) if parts else included)
            if included.startswith("../"):
                continue
        inc_parts = included.split("/")
        if len(inc_parts) < 2:
            continue
        yield match.start(1), written, inc_parts


def check_includes(sources, table, out):
    faults = 0
    for source in sources:
        layer = source.layer
        for offset, written, inc_parts in quoted_includes(source):
            used = table.layer_of(inc_parts[:-1])
            if used is None or table.may_use_layer(layer, used):
                continue
            direction = "upward" if layer in table.reach[used] else "sideways"
            print(f'{source.rel}:{source.line_of(offset)}: includes "{written}": '
                  f"layer {layer} may not use layer {used} ({direction})", file=out)
            faults += 1
    return faults


def check_top_folders(sources, table, out):
    """One fault for each two top folders that include each other."""
    first = {}  # (from top, to top) -> 'file:line includes "path"' of the first such include
    for source in sources:
        top = source.parts[0]
        for offset, written, inc_parts in quoted_includes(source):
            used_top = inc_parts[0]
            if used_top == top or table.layer_of(inc_parts[:-1]) is None:
                continue
            first.setdefault((top, used_top), f'{source.rel}:{source.line_of(offset)} includes "{written}"')
    faults = 0
    for (a, b), there in sorted(first.items()):
        if a < b and (b, a) in first:
            print(f"top folders {a} and {b} include each other: {there}; {first[(b, a)]}", file=out)
            faults += 1
    return faults


def strip_template_args(name):
    while True:
        shorter = TEMPLATE_ARGS_RE.sub(b"", name)
        if shorter == name:
            return name
        name = shorter


def check_members(sources, out):
    """Members defined in a .cpp of another layer than their class."""
    class_files = {}  # class name -> [(layer, file)] of the files that define it
    for source in sources:
        for match in CLASS_RE.finditer(source.data):
            name = match.group(1).decode("ascii")
            entries = class_files.setdefault(name, [])
            if (source.layer, source.rel) not in entries:
                entries.append((source.layer, source.rel))
    faults = 0
    for source in sources:
        if not source.name.endswith(".cpp"):
            continue
        for match in MEMBER_RE.finditer(source.data):
            if not is_definition(source.data, match.end() - 1):
                continue
            qualifier = strip_template_args(match.group(1)).decode("ascii")
            cls = qualifier.rstrip(":").split("::")[-1]
            member = match.group(2).decode("ascii")
            homes = class_files.get(cls)
            if not homes or any(layer == source.layer for layer, _ in homes):
                continue
            layer, where = homes[0]
            print(f"{source.rel}:{source.line_of(match.start(2))}: defines {cls}::{member} "
                  f"in layer {source.layer}, but class {cls} is in layer {layer} ({where})", file=out)
            faults += 1
    return faults


def is_definition(data, open_paren):
    """True when the parameter list opened at open_paren is followed by a body,
    a constructor's initializers or "= default", not by ";" (a declaration or
    a call)."""
    depth = 0
    close = None
    for i in range(open_paren, len(data)):
        c = data[i]
        if c == ord("("):
            depth += 1
        elif c == ord(")"):
            depth -= 1
            if depth == 0:
                close = i
                break
        elif c == ord(";"):
            return False
    if close is None:
        return False
    # What follows the list: qualifiers (const, noexcept, override, a trailing
    # "-> Type" with its "::"), then the first of "{", ":", "=" or ";".
    rest = re.sub(rb"::", b"  ", data[close + 1:close + 1 + 400])
    found = re.search(rb"[{:=;]", rest)
    return found is not None and found.group(0) != b";"


def read_links(path):
    lines = read_lines(path, "link list")
    links = []
    for number, raw in enumerate(lines, 1):
        text = raw.strip()
        if not text or text.startswith("#"):
            continue
        name, colon, deps = text.partition(":")
        name = name.strip()
        if not colon or not name:
            raise TableError(f"{path}:{number}: expected \"library: dep;dep;...\"")
        ours = []
        for dep in deps.split(";"):
            dep = dep.strip()
            if dep.startswith(LINK_PREFIX) and dep != name and dep not in ours:
                ours.append(dep)
        links.append((name, ours))
    return links


def check_links(table, path, shown_table, out):
    links = read_links(path)
    lib_layers = table.library_layers()
    faults = 0
    unknown = []

    def layers_of(lib):
        if lib in lib_layers:
            return lib_layers[lib]
        if lib not in unknown:
            unknown.append(lib)
        return None

    for name, deps in links:
        subject = name
        if name not in lib_layers and name.endswith(TESTS_SUFFIX):
            subject = name[:-len(TESTS_SUFFIX)]
        user_layers = layers_of(subject)
        for dep in deps:
            dep_layers = layers_of(dep)
            if user_layers is None or dep_layers is None:
                continue
            if any(table.may_use_layer(u, d) for u in user_layers for d in dep_layers):
                continue
            print(f"library {name} links {dep}: layer {','.join(user_layers)} "
                  f"may not use layer {','.join(dep_layers)}", file=out)
            faults += 1

    for lib in unknown:
        print(f"library {lib} is in no layer: give it a \"library {lib} LAYER\" line in {shown_table}",
              file=out)
        faults += 1

    graph = {name: deps for name, deps in links}
    for cycle in find_cycles(graph):
        print(f"link cycle: {' -> '.join(cycle)}", file=out)
        faults += 1
    return faults


def main(argv=None):
    default_root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description="Check includes and links against the layer table.")
    parser.add_argument("--root", default=default_root, help="repository top (default: this script's parent's parent)")
    parser.add_argument("--table", help="layer table (default: ROOT/tools/layers.txt)")
    parser.add_argument("--links", help="file of \"library: dep;dep;...\" lines to check")
    parser.add_argument("--links-only", action="store_true", help="check the links only, not the includes")
    args = parser.parse_args(argv)
    if args.links_only and not args.links:
        parser.error("--links-only needs --links FILE")
    root = os.path.abspath(args.root)
    table_path = args.table or os.path.join(root, "tools", "layers.txt")
    shown_table = os.path.relpath(os.path.abspath(table_path), root)
    if shown_table.startswith(".."):
        shown_table = table_path

    try:
        table = read_table(table_path)
        faults = 0
        if not args.links_only:
            sources, unreadable = read_sources(root, table, sys.stdout)
            faults += unreadable
            faults += check_includes(sources, table, sys.stdout)
            faults += check_top_folders(sources, table, sys.stdout)
            faults += check_members(sources, sys.stdout)
        if args.links:
            faults += check_links(table, args.links, shown_table, sys.stdout)
    except TableError as e:
        print(e, file=sys.stderr)
        return 2
    if faults:
        print(f"{faults} layer fault{'s' if faults != 1 else ''} (see {shown_table})",
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
