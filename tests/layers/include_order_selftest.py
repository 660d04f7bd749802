#!/usr/bin/python3
"""include_order.py on small trees: it must name every include that goes up or sideways, by the
way the compiler finds the file (next to the includer, or in a CMake include directory), and
leave downward includes alone."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tree_run  # noqa: E402

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "include_order.py")

# path -> text; the comment after an include says whether the check must name that line.
TREE = {
    "core/contracts/Lookups.h": '#pragma once\n#include "platform/Bytes.h"\n',
    "core/Store.cpp": '#include "core/contracts/Lookups.h"\n#include "users/UserFile.h"  // up\n',
    "users/UserFile.h": "#pragma once\n",
    "users/ui/Editor.cpp": (
        '#include "core/contracts/Lookups.h"\n'
        '#include "../UserFile.h"\n'
        '#include "../../access/DoorSet.h"  // up, found next to the includer\n'
        '#include "ui_Editor.h"\n'  # generated: not in the tree
        "#include <QString>\n"
    ),
    "access/DoorSet.h": (
        '#pragma once\n#include "users/UserFile.h"\n#include "monitor/ui/Dialogs.h"  // up\n'
        '#include "core/CoreState.h"  // the core alone\n'
    ),
    "core/CoreState.h": "#pragma once\n",
    "core/ui/Frame.cpp": '#include "core/CoreState.h"\n',
    "monitor/ui/Dialogs.h": '#pragma once\n#include "attendance/Report.h"\n',
    "attendance/Report.h": "#pragma once\n",
    "widgets/Tabs.cpp": '#include "core/SettingsKeys.h"  // up\n#include "net/include/NetTypes.h"  // sideways\n',
    "core/SettingsKeys.h": '#pragma once\n#include "widgets/Tabs.h"\n#include "tests/common/Helper.h"  // outside\n',
    "widgets/Tabs.h": "#pragma once\n",
    "tests/common/Helper.h": "#pragma once\n",
    "mail/Smtp.cpp": '#include "NetTypes.h"\n',  # mail may use net
    "net/include/NetTypes.h": "#pragma once\n",
    "net/CMakeLists.txt": "target_include_directories(net PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)\n",
    "platform/Bytes.h": '#pragma once\n#include "NetTypes.h"  // up, through the include directory\n',
    "res/Texts.h": "#pragma once\n",
    "app/main.cpp": '#include "monitor/ui/Dialogs.h"\n#include "res/Texts.h"\n',
}


def expected(tree):
    lines = set()
    for path, text in tree.items():
        for number, line in enumerate(text.splitlines(), 1):
            if line.startswith("#include") and "//" in line:
                lines.add(f"{path}:{number}")
    return lines


def run(tree):
    return tree_run.run(SCRIPT, tree)


def main():
    failures = []
    code, out = run(TREE)
    named = {line.split()[0] for line in out.splitlines() if line.startswith("  ")}
    if code != 1:
        failures.append(f"exit code {code} for a tree with upward includes")
    if named != expected(TREE):
        failures.append(f"named {sorted(named)}, expected {sorted(expected(TREE))}")
    for line in out.splitlines():
        if line.startswith("  core/Store.cpp:2") and "users/UserFile.h" not in line:
            failures.append(f"the line does not name the included file: {line}")

    clean = {path: "\n".join(l for l in text.splitlines() if "//" not in l) + "\n" for path, text in TREE.items()}
    code, out_clean = run(clean)
    if code != 0:
        failures.append(f"exit code {code} for a tree without upward includes:\n{out_clean}")

    if failures:
        print(out)
        print("\n".join(failures))
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
