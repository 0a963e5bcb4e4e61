#!/usr/bin/env python3
"""Checks a layered source tree's include graph against the table its
libraries link by: the core's (calendar-core/src) and the desktop
program's (desktop/src).

Usage: check_layers.py SRC [--outside DIR...] [--top-files NAME...]
                       --layers folder=below,below ...

Each folder of SRC is one library that may include its own headers and
those of the folders it links (directly or through them), never a folder
above it or beside it. Headers are named by their folder ("store/store.h"),
so a bare name that is a header of SRC is refused too: it would hide which
layer is reached. A `*_internal.h` may be included only from its own
directory; the code outside SRC (the --outside folders) may not include one
at all. With --top-files, a source file directly in SRC other than those
named is refused, so every part sits in a layer. Prints one line per fault
and exits 1 if there is any.
"""
import argparse
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
SOURCE_ENDINGS = ('.h', '.hpp', '.cpp', '.cc')


def closure(table):
    """Every folder each folder may reach, its own included."""
    reach = {}

    def visit(folder, path):
        if folder in reach:
            return reach[folder]
        if folder in path:
            sys.exit(f'layer table has a cycle: {" -> ".join(path + [folder])}')
        if folder not in table:
            sys.exit(f'layer table names an unknown folder: {folder}')
        found = {folder}
        for lower in table[folder]:
            found |= visit(lower, path + [folder])
        reach[folder] = found
        return found

    for folder in table:
        visit(folder, [])
    return reach


def sources(root):
    for dirpath, _, files in os.walk(root):
        for name in sorted(files):
            if name.endswith(SOURCE_ENDINGS):
                yield os.path.join(dirpath, name)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('src')
    parser.add_argument('--outside', nargs='*', default=[])
    parser.add_argument('--top-files', nargs='*', default=None)
    parser.add_argument('--layers', nargs='+', required=True)
    args = parser.parse_args()

    table = {}
    for entry in args.layers:
        folder, _, below = entry.partition('=')
        table[folder] = [b for b in below.split(',') if b]
    reach = closure(table)

    src = os.path.abspath(args.src)
    core_headers = {os.path.relpath(p, src) for p in sources(src) if p.endswith(('.h', '.hpp'))}
    bare_names = {os.path.basename(h): h for h in core_headers}
    faults = []

    for top in sorted(os.listdir(src)):
        if os.path.isdir(os.path.join(src, top)) and top not in table:
            faults.append(f'{top}/: a folder that is no layer of the table')
        elif (args.top_files is not None and top.endswith(SOURCE_ENDINGS) and top not in args.top_files
              and os.path.isfile(os.path.join(src, top))):
            faults.append(f'{top}: a source file outside every layer; move it into the folder of its part')

    for path in sources(src):
        rel = os.path.relpath(path, src)
        folder = rel.split(os.sep)[0]
        if folder not in table:
            continue
        text = open(path, encoding='utf-8').read()
        for name in INCLUDE.findall(text):
            target = name.split('/')[0]
            if name in core_headers:
                if target not in reach[folder]:
                    where = 'above' if folder in reach.get(target, ()) else 'beside'
                    faults.append(f'{rel}: includes {name}, from {target}/ {where} {folder}/')
                elif name.endswith('_internal.h') and os.path.dirname(name) != os.path.dirname(rel):
                    faults.append(f'{rel}: includes {name}, private to {os.path.dirname(name)}/')
            elif '/' not in name and name in bare_names:
                faults.append(f'{rel}: includes {name} by a bare name; write "{bare_names[name]}"')

    for outside in args.outside:
        for path in sources(outside):
            text = open(path, encoding='utf-8').read()
            for name in INCLUDE.findall(text):
                if name in core_headers and name.endswith('_internal.h'):
                    faults.append(f'{os.path.relpath(path, os.path.dirname(src))}: includes {name}, '
                                  'private to the core')

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
