#!/usr/bin/env python3
"""Checks that dependencies run one way: each room of the source tree
includes only the rooms below it (README, "Architecture"), and each room of
the host only the host's rooms below it (host/README.md).

    include_rules.py SOURCE_DIR

A quoted include of "karvona/<room>/..." names that room ("karvona/x.h" is
the contract; "karvona/host/x.h" is the host's room whose include/ holds
it); any other quoted include must be a file of the including room itself,
except that benchmarks may use testing/ and a room of the host may name a
private header of a room below it as "<room>/<header>". Prints every
include that breaks the rules and exits 1 if there is one."""
import os
import re
import sys

# The host's rooms, lowest first: each may include the rooms before it.
HOST_ROOMS = ['car', 'track', 'input', 'race', 'report', 'drive', 'isolation', 'supervise', 'campaign', 'replay',
              'picture', 'cli']
# Room -> the rooms its files may include (besides itself and the contract);
# 'host' stands for every room of the host library (all but its command).
ALLOWED = {
    'include': set(),
    'platform': set(),
    'samples/common': {'platform'},
    'samples/*': {'platform', 'samples/common'},
    'loader': set(),
    'testing': set(),
    'fuzz': {'loader', 'host'},
    'bench': {'loader', 'host', 'testing'},
}
for _index, _room in enumerate(HOST_ROOMS):
    ALLOWED['host/' + _room] = {'loader'} | {'host/' + below for below in HOST_ROOMS[:_index]}
HOST_LIBRARY = {'host/' + room for room in HOST_ROOMS if room != 'cli'}
KARVONA_ROOMS = {'platform': 'platform', 'samples': 'samples/common', 'loader': 'loader'}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def room_of(rel):
    parts = rel.split('/')
    if parts[0] == 'host':
        return 'host/' + parts[1] if len(parts) > 2 else 'host'
    if parts[0] == 'samples':
        return 'samples/common' if parts[1] == 'common' else 'samples/' + parts[1]
    return parts[0]


def rule_of(room):
    return 'samples/*' if room.startswith('samples/') and room != 'samples/common' else room


def included_room(source, rel, name):
    """The room an include names, or None when it cannot be found."""
    parts = name.split('/')
    if parts[0] == 'karvona':
        if len(parts) == 2:
            return 'include'
        if parts[1] == 'host':
            for room in HOST_ROOMS:
                if os.path.isfile(os.path.join(source, 'host', room, 'include', name)):
                    return 'host/' + room
            return None
        return KARVONA_ROOMS.get(parts[1])
    here = os.path.dirname(os.path.join(source, rel))
    room = room_of(rel)
    bases = [here, os.path.join(source, room), os.path.join(source, 'testing')]
    if room.startswith('host/'):
        bases.append(os.path.join(source, 'host'))
    for base in bases:
        target = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(target):
            return room_of(os.path.relpath(target, source))
    return None


def main():
    source = os.path.abspath(sys.argv[1])
    faults = []
    checked = 0
    for top in ('include', 'platform', 'samples', 'loader', 'host', 'testing', 'fuzz', 'bench'):
        for folder, _, files in os.walk(os.path.join(source, top)):
            for f in sorted(files):
                if not f.endswith(('.c', '.cpp', '.h')):
                    continue
                rel = os.path.relpath(os.path.join(folder, f), source)
                room = room_of(rel)
                if rule_of(room) not in ALLOWED:
                    faults.append(f'{rel}: {room} is not a room of the table (HOST_ROOMS lists the host\'s)')
                    continue
                allowed = ALLOWED[rule_of(room)] | {room, 'include'}
                if 'host' in allowed:
                    allowed |= HOST_LIBRARY
                with open(os.path.join(folder, f), encoding='utf-8') as text:
                    for name in INCLUDE.findall(text.read()):
                        checked += 1
                        target = included_room(source, rel, name)
                        if target is None:
                            faults.append(f'{rel}: "{name}" is not a file of {room} nor a karvona/ header')
                        elif target not in allowed:
                            faults.append(f'{rel}: "{name}" belongs to {target}, which {room} may not include')
    for fault in faults:
        print(fault)
    print(f'{checked} includes checked, {len(faults)} against the rules')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
