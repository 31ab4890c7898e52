#!/usr/bin/env python3
"""scripts/check_layers.py on small trees made for each case: a class whose
members are defined in another folder ties the folders as an include does,
and with the defining file's own include of the class's header that closes a
cycle that no #include shows.

Usage: member_definitions_test.py CHECK_LAYERS_PY
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = ""

SWEEP_H = 'module/detect/sweeper.h'
SWEEP_H_TEXT = '#pragma once\n\nclass Sweeper {\n public:\n  bool Run();\n};\n'
OWNER_CPP = 'module/detect/owner.cpp'
OWNER_CPP_TEXT = '#include "detect/sweeper.h"\n\nbool Owns(Sweeper& s) { return s.Run(); }\n'

# (name, files, exit status, texts the output holds, texts it must not hold)
CASES = [
    ("MembersDefinedInAFolderThatIncludesTheClassCloseACycle",
     {SWEEP_H: SWEEP_H_TEXT, OWNER_CPP: OWNER_CPP_TEXT,
      'module/inet/sweep.cpp': '#include "detect/sweeper.h"\n\nbool Sweeper::Run() { return true; }\n'},
     1,
     ['cycle: module/detect, module/inet',
      'module/detect/sweeper.h -> module/inet/sweep.cpp (defines Sweeper::Run)',
      'module/inet/sweep.cpp -> module/detect/sweeper.h'],
     ['layers, each before']),
    ("MembersDefinedAtHomeAreNoEdge",
     {SWEEP_H: SWEEP_H_TEXT, OWNER_CPP: OWNER_CPP_TEXT,
      'module/detect/sweep.cpp': '#include "sweeper.h"\n\nbool Sweeper::Run() { return true; }\n'},
     0, ['layers, each before'], ['module/detect -> ', 'cycle']),
    # A namespace's function, a call inside a body and a forward-declared
    # class are no member definitions.
    ("NamespacesCallsAndForwardDeclarationsAreNoMembers",
     {'platform/include/win32/kernel.h':
          '#pragma once\nnamespace win32 {\nbool Sleep(int ms);\nstruct Handle { int h; };\n}\n',
      'module/detect/uses.h': '#pragma once\nclass Sweeper;\nstruct Run { int n; };\n',
      'module/inet/probe.cpp':
          '#include <win32/kernel.h>\n#include "detect/uses.h"\n\n'
          'bool win32::Sleep(int) { return true; }\n'
          'void Probe() {\n  Run::n(0);\n  win32::Handle::h(1);\n}\n'},
     0, ['module/inet -> module/detect (1)', 'module/inet -> platform (1)'],
     ['defines', 'module/detect -> module/inet', 'platform -> module/inet']),
    # Two folders name a class alike: the one whose header the defining file
    # includes is the class defined.
    ("TheIncludedHeaderTellsAlikeNamedClassesApart",
     {'cli/options.h': '#pragma once\nstruct Options {\n  Options();\n};\n',
      'tests/support/options.h': '#pragma once\nstruct Options {\n  Options();\n};\n',
      'tests/support/peer.h': '#pragma once\n#include "support/options.h"\n',
      'module/inet/peer.cpp': '#include "support/peer.h"\n\nOptions::Options() {}\n'},
     1, ['cycle: module/inet, tests',
         'tests/support/options.h -> module/inet/peer.cpp (defines Options::Options)'],
     ['cli']),
]


class CheckLayers(unittest.TestCase):
    def test_cases(self):
        for name, files, status, present, absent in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tree:
                for path, text in files.items():
                    os.makedirs(os.path.dirname(os.path.join(tree, path)), exist_ok=True)
                    with open(os.path.join(tree, path), 'w', encoding='utf-8') as f:
                        f.write(text)
                run = subprocess.run([sys.executable, CHECKER, tree], capture_output=True,
                                     text=True, check=False)
                self.assertEqual(run.returncode, status, run.stdout + run.stderr)
                for text in present:
                    self.assertIn(text, run.stdout)
                for text in absent:
                    self.assertNotIn(text, run.stdout)


if __name__ == '__main__':
    CHECKER = sys.argv.pop(1)
    unittest.main()
