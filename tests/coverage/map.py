#!/usr/bin/env python3
"""map.py SOURCE GCOVR_JSON DECODER_JSON LIST [--write] - the map of what the release suite never ran,
function by function, compared with LIST (tests/coverage/unreached.txt).

Each entry of LIST is one line, FILE | FUNCTION | N lines, M branches | REASON, for a function with
lines or branches no test reached; a source file that no Linux build compiles at all is
FILE | (whole file) | not built | REASON. The run's map must be LIST's entries, no more and no fewer,
with the same figures: new code that nobody runs, or a test that now reaches a listed line, shows as
a difference, and the run fails; entries whose reason is "wall time: ..." are left out of that
comparison, since the host's speed decides them. With --write, LIST is written anew from the run, keeping each
reason still there (new entries get "REASON?", to be filled in by hand)."""
import ast
import collections
import json
import os
import sys

FOLDERS = ('src', 'sim', 'tools', 'flavours', 'decoders', 'examples')
SOURCES = ('.c', '.cpp', '.py')


def short(name):
    '''A function's name without its arguments: a lambda's lines count to the function around it.'''
    name = name.replace('(anonymous namespace)::', '').replace('[abi:cxx11]', '')
    name = name.replace('std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >', 'std::string')
    name = name.split('(')[0] or name
    depth, cut = 0, 0
    for i, c in enumerate(name):  # a template's return type before its name
        depth += (c == '<') - (c == '>')
        if c == ' ' and depth == 0:
            cut = i + 1
    return name[cut:]


def c_map(report, source):
    '''{(file, function): [unreached lines, unreached branches, [line numbers]]} and per-file figures'''
    found, figures = {}, {}
    for f in report['files']:
        name = f['file']
        if os.path.isabs(name):
            name = os.path.relpath(name, source)
        if not name.startswith(FOLDERS):
            continue
        functions = sorted((fn['lineno'], fn['name']) for fn in f.get('functions', []))
        lines = branches = reached_lines = reached_branches = 0

        def function_at(n):
            best = '(outside any function)'
            for start, fname in functions:
                if start <= n:
                    best = short(fname)
            return best

        for line in f['lines']:
            if line.get('gcovr/noncode'):
                continue
            n = line['line_number']
            where = (name, function_at(n))
            lines += 1
            if line['count'] == 0:
                entry = found.setdefault(where, [0, 0, []])
                entry[0] += 1
                entry[2].append(n)
            else:
                reached_lines += 1
            for b in line.get('branches', []):
                branches += 1
                if b['count'] == 0:
                    entry = found.setdefault(where, [0, 0, []])
                    entry[1] += 1
                    if n not in entry[2]:
                        entry[2].append(n)
                else:
                    reached_branches += 1
        figures[name] = (reached_lines, lines, reached_branches, branches)
    return found, figures


def python_map(report, source):
    found, figures = {}, {}
    for name, f in report['files'].items():
        path = name if os.path.isabs(name) else os.path.join(source, name)
        name = os.path.relpath(os.path.realpath(path), source)
        tree = ast.parse(open(path).read())
        spans = []
        for node in ast.walk(tree):
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
                spans.append((node.lineno, node.end_lineno, node.name))
        spans.sort()

        def function_at(n):
            best = '(module)'
            for start, end, fname in spans:
                if start <= n <= end:
                    best = fname  # the innermost, since they are sorted by start
            return best

        for n in f['missing_lines']:
            entry = found.setdefault((name, function_at(n)), [0, 0, []])
            entry[0] += 1
            entry[2].append(n)
        for origin, _ in f.get('missing_branches', []):
            entry = found.setdefault((name, function_at(origin)), [0, 0, []])
            entry[1] += 1
            if origin not in entry[2]:
                entry[2].append(origin)
        s = f['summary']
        figures[name] = (s['covered_lines'], s['num_statements'], s.get('covered_branches', 0),
                         s.get('num_branches', 0))
    return found, figures


def main():
    source, gcovr_json, decoder_json, listing = sys.argv[1:5]
    write = '--write' in sys.argv[5:]
    show = '--show' in sys.argv[5:]
    found, figures = c_map(json.load(open(gcovr_json)), source)
    more, more_figures = python_map(json.load(open(decoder_json)), source)
    found.update(more)
    figures.update(more_figures)

    entries = {}
    for (name, function), (lines, branches, numbers) in found.items():
        entries[(name, function)] = '%d lines, %d branches' % (lines, branches)
    # A source file no Linux build compiled: nothing of it ran here.
    for folder in FOLDERS:
        for root, _, files in os.walk(os.path.join(source, folder)):
            for f in files:
                name = os.path.relpath(os.path.join(root, f), source)
                if f.endswith(SOURCES) and name not in figures:
                    entries[(name, '(whole file)')] = 'not built'

    listed, reasons = {}, {}
    if os.path.exists(listing):
        for row in open(listing):
            if row.startswith('#') or not row.strip():
                continue
            parts = [p.strip() for p in row.rstrip('\n').split(' | ')]
            if len(parts) != 4:
                sys.exit('%s: not FILE | FUNCTION | FIGURES | REASON: %s' % (listing, row.rstrip()))
            listed[(parts[0], parts[1])] = parts[2]
            reasons[(parts[0], parts[1])] = parts[3]

    # The figures, folder by folder.
    folders = collections.defaultdict(lambda: [0, 0, 0, 0])
    for name, values in figures.items():
        folder = name.split('/')[0] + '/'
        for i, v in enumerate(values):
            folders[folder][i] += v
    print('%-12s %17s %17s' % ('folder', 'lines reached', 'branches reached'))
    for folder in sorted(folders):
        rl, l, rb, b = folders[folder]
        print('%-12s %8d of %6d %8d of %6d' % (folder, rl, l, rb, b))
    by_reason = collections.Counter(reasons.get(k, 'REASON?').split(':')[0] for k in entries)
    print('unreached: %d entries; by reason:' % len(entries))
    for reason, n in by_reason.most_common():
        print('  %4d  %s' % (n, reason))

    if show:  # each entry's unreached lines, with their text, for the one who gives the reasons
        for k in sorted(found):
            text = open(os.path.join(source, k[0])).read().splitlines()
            print('== %s | %s | %s' % (k[0], k[1], entries[k]))
            for n in sorted(found[k][2]):
                print('  %5d  %s' % (n, text[n - 1].strip()))
    if write:
        with open(listing, 'w') as out:
            out.write('# unreached.txt - what the release suite never runs, function by function, and why: FILE |\n'
                      '# FUNCTION | its unreached lines and branches | REASON. tests/coverage/run.sh fails where the\n'
                      '# run finds other figures; after a change, run.sh --write and read the diff.\n')
            for k in sorted(entries):
                out.write('%s | %s | %s | %s\n' % (k[0], k[1], entries[k], reasons.get(k, 'REASON?')))
        print('wrote %s' % listing)
        return 0
    differ = 0
    for k in sorted(set(entries) | set(listed)):
        # What a thread or a second on the host's clock decides comes and goes with the host's speed.
        if reasons.get(k, '').startswith('wall time:'):
            continue
        if entries.get(k) != listed.get(k):
            differ += 1
            lines = ', '.join(str(n) for n in sorted(found[k][2])) if k in found else ''
            print('DIFFERS: %s | %s: the run finds %s, the list says %s%s' % (
                k[0], k[1], entries.get(k, 'nothing unreached'), listed.get(k, 'nothing'),
                ' (lines %s)' % lines if lines else ''))
    unexplained = [k for k in entries if reasons.get(k, 'REASON?') == 'REASON?']
    for k in sorted(unexplained):
        print('NO REASON: %s | %s' % k)
    if differ or unexplained:
        print('FAILED: %d entries differ from %s, %d have no reason; after an intended change:' % (
            differ, listing, len(unexplained)))
        print('  tests/coverage/run.sh --write, then give each new entry its reason')
        return 1
    print('the map is the list: %d entries' % len(entries))
    return 0


sys.exit(main())
