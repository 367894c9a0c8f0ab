#!/usr/bin/env python3
"""The include rules' own test: include_rules.py run on small trees of the
host's rooms accepts the includes that follow the host's inner order and
refuses, naming the file, the include and both rooms, one that runs
against it, a private header of a room above, and a folder of host/ that
is not a room.

    include_rules_test.py INCLUDE_RULES_PY"""
import os
import subprocess
import sys
import tempfile


def write(root, rel, text=''):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(text)


def tree(root, extra):
    """A tree whose includes follow the rules, plus `extra` files."""
    write(root, 'include/karvona/records.h')
    write(root, 'host/race/include/karvona/host/race.h', '#include "karvona/records.h"\n')
    write(root, 'host/report/include/karvona/host/report.h', '#include "karvona/host/race.h"\n')
    write(root, 'host/supervise/include/karvona/host/batch.h', '#include "karvona/host/race.h"\n')
    write(root, 'host/drive/drive.h', '#include "karvona/host/race.h"\n')
    write(root, 'host/supervise/supervisor.cpp',
          '#include "karvona/host/batch.h"\n#include "karvona/host/report.h"\n#include "drive/drive.h"\n')
    write(root, 'host/cli/main.cpp', '#include "karvona/host/batch.h"\n')
    for rel, text in extra.items():
        write(root, rel, text)


def run(script, extra):
    with tempfile.TemporaryDirectory() as root:
        tree(root, extra)
        done = subprocess.run([sys.executable, script, root], capture_output=True, text=True)
        return done.returncode, done.stdout


def main():
    script = sys.argv[1]
    cases = [
        ('the host in order', {}, 0, None),
        ('a public header of a room above',
         {'host/report/report.cpp': '#include "karvona/host/batch.h"\n'}, 1,
         'host/report/report.cpp: "karvona/host/batch.h" belongs to host/supervise, which host/report may not include'),
        ('a private header of a room above',
         {'host/race/plan.cpp': '#include "drive/drive.h"\n'}, 1,
         'host/race/plan.cpp: "drive/drive.h" belongs to host/drive, which host/race may not include'),
        ('the command seen from the library',
         {'host/cli/options.h': '', 'host/picture/plot.cpp': '#include "cli/options.h"\n'}, 1,
         'host/picture/plot.cpp: "cli/options.h" belongs to host/cli, which host/picture may not include'),
        ('a folder that is not a room', {'host/extras/x.cpp': ''}, 1,
         'host/extras/x.cpp: host/extras is not a room of the table'),
    ]
    failures = 0
    for name, extra, status, line in cases:
        code, out = run(script, extra)
        if code != status or (line is not None and line not in out):
            failures += 1
            print(f'FAIL {name}: exit {code} (expected {status}), output:\n{out}')
        else:
            print(f'ok   {name}')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
