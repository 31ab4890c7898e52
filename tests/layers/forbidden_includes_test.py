#!/usr/bin/env python3
"""The layer check on small planted trees: a tree that keeps the rules
passes, and each planted include that breaks one fails, naming its edge.

    tests/layers/forbidden_includes_test.py SCRIPT     (scripts/check_layers.py)
"""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else None

# A tree as the real one is laid out: each file and what it includes.
CLEAN = {
    'hostapi/hostapi/contract.h': [],
    'platform/include/win32/kernel.h': [],
    'platform/src/linux/kernel_objects.cpp': ['win32/kernel.h'],
    'module/plugin/entry.cpp': ['hostapi/contract.h', 'win32/kernel.h'],
    'host/include/host/host.h': ['hostapi/contract.h'],
    'host/src/host.cpp': ['host/host.h', 'win32/kernel.h'],
    'localfacts/include/localfacts/icmp_check.h': [],
    'localfacts/src/icmp_check.cpp': ['localfacts/icmp_check.h', 'win32/kernel.h'],
    'cli/check.cpp': ['host/host.h', 'localfacts/icmp_check.h'],
    'tests/unit/check_test.cpp': ['localfacts/icmp_check.h', 'host/host.h'],
}

# (file, include added to it, the edge the check names)
PLANTS = [
    ('host/src/host.cpp', 'localfacts/icmp_check.h', 'host -> localfacts'),
    ('module/plugin/entry.cpp', 'localfacts/icmp_check.h', 'module/plugin -> localfacts'),
    ('localfacts/src/icmp_check.cpp', 'host/host.h', 'localfacts -> host'),
    ('cli/check.cpp', 'win32/kernel.h', 'cli -> platform'),
    ('host/src/host.cpp', '../../module/plugin/entry.cpp', 'host -> module/plugin'),
]


def write_tree(root, tree):
    for path, includes in tree.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w', encoding='utf-8') as f:
            f.writelines(f'#include "{name}"\n' for name in includes)


def check(tree):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, tree)
        run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return run.returncode, run.stdout


class LayerCheck(unittest.TestCase):
    def test_the_clean_tree_passes(self):
        code, out = check(CLEAN)
        self.assertEqual(code, 0, out)
        self.assertNotIn('forbidden', out)

    def test_each_plant_fails_and_names_its_edge(self):
        for path, include, edge in PLANTS:
            with self.subTest(plant=f'{path} includes {include}'):
                tree = dict(CLEAN)
                tree[path] = tree[path] + [include]
                code, out = check(tree)
                self.assertEqual(code, 1, out)
                self.assertIn(f'forbidden: {edge}\n', out)
                self.assertIn(f'  {path} -> ', out)


if __name__ == '__main__':
    unittest.main()
