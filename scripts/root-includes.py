#!/usr/bin/env python3
"""Rewrites quoted includes of the client code and its tests to paths from the source root.

Usage: /usr/bin/python3 scripts/root-includes.py <source root> [--dry]
A header of the client (core/, platform/, widgets/, res/, app/, Language/, the subsystem folders,
tests/) is included as "core/CClientApp.h", never by its bare name; the libraries' own headers
(net/, mail/, platform/window/ and their tests) keep their names. Run it after merging code
written with short includes; it prints the includes it could not place."""
import os, re, sys
SRC = os.path.abspath(sys.argv[1])
DRY = len(sys.argv) > 2 and sys.argv[2] == '--dry'
CLIENT = ['core', 'platform', 'widgets', 'res', 'app', 'Language', 'monitor', 'users', 'access',
          'attendance', 'tests', 'bench']
# Folders whose headers are a library's own (included by name through the library's folders).
LIBRARY = ['net', 'mail', 'platform/window', 'tests/net', 'tests/mime', 'tests/smtp']
SEARCH = ['', 'core', 'core/ui', 'widgets', 'res', 'tests/common', 'tests/core/client', 'tests/access', 'tests/widgets', 'monitor', 'users',
          'access', 'attendance', 'app', 'platform/window', 'net/include', 'net/common', 'mail/mime/include', 'mail/mime',
          'tests/net']
inc = re.compile(r'^(\s*#\s*include\s*)"([^"]+)"', re.M)

def under(rel, folders):
    return any(rel == f or rel.startswith(f + '/') for f in folders)

def resolve(filedir, name):
    for d in [filedir] + [os.path.join(SRC, s) for s in SEARCH]:
        p = os.path.normpath(os.path.join(d, name))
        if os.path.isfile(p):
            return os.path.relpath(p, SRC)
    return None

changed = 0
unresolved = set()
for top in CLIENT:
    for root, dirs, files in os.walk(os.path.join(SRC, top)):
        if under(os.path.relpath(root, SRC), LIBRARY):
            continue
        for f in files:
            if not f.endswith(('.cpp', '.h', '.hpp', '.inc')):
                continue
            path = os.path.join(root, f)
            text = open(path, encoding='utf-8').read()
            def fix(m):
                global changed
                rel = resolve(root, m.group(2))
                if rel is None:
                    unresolved.add((os.path.relpath(path, SRC), m.group(2)))
                    return m.group(0)
                if under(rel, LIBRARY) or rel == m.group(2):
                    return m.group(0)
                changed += 1
                return '%s"%s"' % (m.group(1), rel)
            new = inc.sub(fix, text)
            if new != text and not DRY:
                open(path, 'w', encoding='utf-8').write(new)
print('rewritten includes:', changed)
for u in sorted(unresolved):
    print('unresolved:', *u)
