#!/usr/bin/env python3
"""Lists the #includes between the folders of the tree and fails on a cycle.

A folder is a subsystem of the module (module/plugin, module/detect, ...) or a
top-level folder (hostapi, platform, host, cli, tests, ...). An include names
a file of the tree when it resolves beside the including file or below one of
the tree's include roots; anything else (the standard library, the system) is
left out. Prints each edge with how many includes make it, then the folders
in layer order (each before the folders it includes), or the folders of each
cycle and the includes that close it. Some edges may not exist at all,
whether or not they close a cycle (FORBIDDEN, ONLY_FROM): those fail too.

A class whose members are defined in another folder ties its own folder to
that one as an include would: whoever calls the class calls code of the other
folder. So a member defined outside its class's folder counts as an include
of the defining file by the header that declares the class. A class is one
declared with a body in a header of the tree; a member definition is a line
at column 0 that names `Class::member(` (or `Class<...>::member(`), the
return type on that same line; the class is the one whose header the
defining file includes, directly or through other headers. That include
and the member make a cycle: members are defined in their class's folder.

    scripts/check_layers.py [TREE]     (default: the tree this script is in)
"""
import os
import re
import sys

SOURCE_SUFFIXES = ('.h', '.cpp')
SKIPPED_DIRS = {'.git', 'build'}
# (from, to): `to` may be a folder or a prefix of folders ending in '/'.
FORBIDDEN = [
    ('cli', 'platform'),  # the command reaches the layer through localfacts only
    ('host', 'module/'),  # host and module meet only through hostapi and the file
    ('module/', 'host'),
    ('localfacts', 'host'),  # reads the machine as the module does, beside the host
]
# Folders that only the listed folders may include.
ONLY_FROM = {
    'localfacts': {'cli', 'tests'},  # the command's own facts, never the host's
}
# A bare name in angle brackets (<windows.h>, <iphlpapi.h>) is the system's;
# the project's own headers are included by a path (<win32/iphlpapi.h>) or in
# quotes.
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:<([^>"]*/[^>"]+)>|"([^"]+)")', re.M)
# `class Name {`, `struct Name final : public Base {`: a declaration with a
# body (a forward declaration or `enum class` is none).
CLASS = re.compile(r'^[ \t]*(?:template\s*<[^<>]*>\s*)?(?:class|struct)\s+(\w+)'
                   r'(?:\s+final)?\s*(?::[^;{]*)?\{', re.M)
# `State Detector::PingServers() {`, `Foo<N>::~Foo()`, `Foo::operator=(`: a
# definition at namespace scope, which this tree writes at column 0.
MEMBER = re.compile(r'^(?![ \t#/*])[^;{}()=\n]*?\b(\w+)(?:<[^<>;{}()\n]*>)?::'
                    r'(~?\w+|operator[^\s(]*)\s*\(', re.M)


def folder_of(path):
    parts = path.split('/')
    if parts[0] == 'module' and len(parts) > 2:
        return 'module/' + parts[1]
    return parts[0]


def source_files(tree):
    for root, dirs, files in os.walk(tree):
        dirs[:] = sorted(d for d in dirs if d not in SKIPPED_DIRS)
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(root, name), tree).replace(os.sep, '/')


def resolver(files):
    """Finds the file of the tree that an include names from a given file."""
    by_suffix = {}
    for path in files:
        parts = path.split('/')
        for i in range(len(parts)):
            by_suffix.setdefault('/'.join(parts[i:]), []).append(path)

    def resolve(including, name):
        beside = os.path.normpath(os.path.join(os.path.dirname(including), name))
        if beside in files:
            return beside
        candidates = by_suffix.get(name, [])
        same_folder = [c for c in candidates if folder_of(c) == folder_of(including)]
        if same_folder:
            return same_folder[0]
        return candidates[0] if candidates else None

    return resolve


def read_tree(tree):
    """Each file of the tree with its text."""
    texts = {}
    for path in source_files(tree):
        with open(os.path.join(tree, path), encoding='utf-8', errors='replace') as f:
            texts[path] = f.read()
    return texts


def includes_of(texts):
    """The files of the tree that each file includes directly."""
    resolve = resolver(set(texts))
    included = {}
    for path, text in sorted(texts.items()):
        targets = (resolve(path, angled or quoted) for angled, quoted in INCLUDE.findall(text))
        included[path] = [t for t in targets if t is not None]
    return included


def reachable(included, path):
    """The files that `path` includes, directly or through other files."""
    seen, pending = set(), list(included[path])
    while pending:
        target = pending.pop()
        if target not in seen:
            seen.add(target)
            pending.extend(included[target])
    return seen


def member_edges(texts, included):
    """(header, defining file) -> the members of the header's classes that a
    file of another folder defines."""
    declared = {}  # class name -> the headers that declare it
    for path, text in texts.items():
        if path.endswith('.h'):
            for name in CLASS.findall(text):
                declared.setdefault(name, set()).add(path)
    defined = {}
    for path, text in sorted(texts.items()):
        visible = None
        for name, member in MEMBER.findall(text):
            headers = declared.get(name, set())
            if not headers or any(folder_of(h) == folder_of(path) for h in headers):
                continue  # not a class of the tree, or defined at home
            if visible is None:
                visible = reachable(included, path)
            for header in sorted(headers & visible):
                members = defined.setdefault((header, path), [])
                if f'{name}::{member}' not in members:
                    members.append(f'{name}::{member}')
    return defined


def include_edges(tree):
    texts = read_tree(tree)
    included = includes_of(texts)
    edges = {}
    for path in sorted(texts):
        for target in included[path]:
            if folder_of(target) != folder_of(path):
                edges.setdefault((folder_of(path), folder_of(target)), []).append(
                    f'{path} -> {target}')
    for (header, path), members in sorted(member_edges(texts, included).items()):
        edges.setdefault((folder_of(header), folder_of(path)), []).append(
            f'{header} -> {path} (defines {", ".join(members)})')
    return edges


def cycles(nodes, edges):
    """Strongly connected components of more than one folder (Tarjan)."""
    successors = {n: sorted(b for (a, b) in edges if a == n) for n in nodes}
    index, low, on_stack, stack, found = {}, {}, set(), [], []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for succ in successors[node]:
            if succ not in index:
                visit(succ)
                low[node] = min(low[node], low[succ])
            elif succ in on_stack:
                low[node] = min(low[node], index[succ])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                found.append(sorted(component))

    for node in nodes:
        if node not in index:
            visit(node)
    return found


def layer_order(nodes, edges):
    """Folders ordered so that each stands before every folder it includes."""
    order = []
    remaining = set(nodes)
    while remaining:
        # A folder goes next once nothing still unplaced includes it.
        ready = sorted(n for n in remaining
                       if not any(a in remaining and b == n for (a, b) in edges))
        order.extend(ready)
        remaining.difference_update(ready)
    return order


def matches(folder, pattern):
    return folder.startswith(pattern) if pattern.endswith('/') else folder == pattern


def is_forbidden(source, target):
    if any(matches(source, a) and matches(target, b) for a, b in FORBIDDEN):
        return True
    return target in ONLY_FROM and source not in ONLY_FROM[target]


def forbidden_edges(edges):
    return {edge: includes for edge, includes in sorted(edges.items())
            if is_forbidden(*edge)}


def main():
    tree = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    edges = include_edges(tree)
    nodes = sorted({n for edge in edges for n in edge})
    for (a, b), includes in sorted(edges.items()):
        print(f'{a} -> {b} ({len(includes)})')
    found = cycles(nodes, edges)
    forbidden = forbidden_edges(edges)
    for (a, b), includes in forbidden.items():
        print(f'forbidden: {a} -> {b}')
        for include in includes:
            print(f'  {include}')
    if not found:
        print('layers, each before those it includes: ' + ', '.join(layer_order(nodes, edges)))
        return 1 if forbidden else 0
    for component in found:
        print('cycle: ' + ', '.join(component))
        for (a, b), includes in sorted(edges.items()):
            if a in component and b in component:
                for include in includes:
                    print(f'  {include}')
    return 1


if __name__ == '__main__':
    sys.exit(main())
