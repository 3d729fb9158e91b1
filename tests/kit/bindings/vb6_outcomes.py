#!/usr/bin/env python3
"""vb6_outcomes.py KESTRO_BAS TABLE [LOW] - runs Kestro.bas's KestroCall, as its lines stand, on each request
of outcomes.table and prints each outcome as the C# and Pascal drivers do. No VB6 runs here: the
function's lines are carried over to Python one by one (the subset of VB6 it is written in: Dim,
ReDim, If blocks and one-line Ifs, For loops, Exit Function), and fm_kestro leaves each buffer as the
table's row says. A line outside that subset fails the run, so the module cannot drift from it. Each
request is a VB6 array from index LOW (0 unless given): a VB6 caller may declare Dim r(1 To 2), and an
index outside an array's bounds is VB6's run-time error 9."""
import re
import sys


class VBArray:
    '''A VB6 array with its lower bound.'''
    def __init__(self, low, high):
        self.low, self.items = low, [0] * (high - low + 1)

    def at(self, i):
        if not self.low <= i < self.low + len(self.items):
            raise IndexError('subscript %d out of range %d to %d' % (i, self.low, self.low + len(self.items) - 1))
        return i - self.low  # VB6's run-time error 9 above, never Python's index from the end

    def __getitem__(self, i):
        return self.items[self.at(i)]

    def __setitem__(self, i, value):
        i = self.at(i) + self.low
        if not 0 <= value <= 255:
            raise OverflowError('a Byte holds 0 to 255, not %d' % value)  # VB6's run-time error 6
        self.items[i - self.low] = value


class Outcome:
    def __init__(self):
        self.Result = self.Status = self.Phase = 0
        self.Data = self.Kept = None  # a dynamic array never given bounds
        self.KeptKnown = False
        self.Raw = None


ARRAYS = ('buffer', 'request', 'out.Raw', 'out.Data', 'out.Kept')


def expression(text, condition=False):
    text = re.sub(r'&H([0-9A-Fa-f]+)', r'0x\1', text)
    text = re.sub(r'\bfrom\b', 'from_', text)
    text = text.replace('<>', '!=')
    if condition:
        text = re.sub(r'(?<![<>!=])=(?!=)', '==', text)
        text = re.sub(r'\bAnd\b', 'and', text)
        text = re.sub(r'\bOr\b', 'or', text)
    else:
        text = re.sub(r'\bAnd\b', '&', text)
        text = re.sub(r'\bOr\b', '|', text)
    text = re.sub(r'fm_kestro\((\w+)\(0\)\)', r'fm_kestro(\1)', text)  # ByRef its first element: the array
    for name in ARRAYS:  # an array's element, not a call
        text = re.sub(r'(?<![\w.])' + re.escape(name) + r'\(([^()]*(?:\([^()]*\)[^()]*)*)\)', name + r'[\1]', text)
    return text


def statement(text):
    m = re.match(r'ReDim (\S+)\((.+) To (.+)\)$', text)
    if m:
        return '%s = VBArray(%s, %s)' % (m[1], expression(m[2]), expression(m[3]))
    if text == 'Exit Function':
        return 'return out'
    m = re.match(r'Err\.Raise (\d+), "[^"]*", (".*")$', text)
    if m:
        return 'raise ValueError(%s)' % m[2]
    m = re.match(r'([\w.]+(?:\([^=]*\))?) = (.+)$', text)
    if m:
        return '%s = %s' % (expression(m[1]), expression(m[2]))
    raise SyntaxError('not in the subset this test carries over: ' + text)


def translate(bas):
    '''Kestro.bas's enums, constants and KestroCall as Python source.'''
    lines = [l.split("'")[0].rstrip() if '"' not in l else l.rstrip() for l in bas.splitlines()]
    out, enum = [], False
    for line in lines:
        s = line.strip()
        if re.match(r'Public Enum \w+', s):
            enum = True
        elif s == 'End Enum':
            enum = False
        elif enum and s:
            out.append(expression(s))
        m = re.match(r'Public Const (\w+) As \w+ = (.+)$', s)
        if m:
            out.append('%s = %s' % (m[1], expression(m[2])))
    start = next(i for i, l in enumerate(lines) if l.startswith('Public Function KestroCall('))
    end = next(i for i in range(start, len(lines)) if lines[i].strip() == 'End Function')
    out.append('def KestroCall(request):')
    out.append('    out = Outcome()')
    depth = 1
    for line in lines[start + 1:end]:
        s = re.sub(r'\bKestroCall\.', 'out.', line.strip())
        if not s:
            continue
        pad = '    ' * depth
        if s.startswith('Dim '):
            m = re.match(r'Dim (\w+)\((.+) To (.+)\) As \w+$', s)
            if m:
                out.append(pad + '%s = VBArray(%s, %s)' % (m[1], expression(m[2]), expression(m[3])))
            else:
                for name in re.findall(r'(\w+) As \w+', s[4:]):
                    out.append(pad + expression(name) + ' = 0')
        elif re.match(r'If .* Then$', s):
            out.append(pad + 'if %s:' % expression(s[3:-5], True))
            depth += 1
        elif re.match(r'If .* Then .+', s):
            cond, then = re.match(r'If (.*?) Then (.+)$', s).groups()
            out.append(pad + 'if %s: %s' % (expression(cond, True), statement(then)))
        elif re.match(r'ElseIf .* Then$', s):
            out.append('    ' * (depth - 1) + 'elif %s:' % expression(s[7:-5], True))
        elif s == 'Else':
            out.append('    ' * (depth - 1) + 'else:')
        elif s == 'End If':
            depth -= 1
        elif re.match(r'For \w+ = .+ To .+$', s):
            var, low, high = re.match(r'For (\w+) = (.+) To (.+)$', s).groups()
            out.append(pad + 'for %s in range(%s, (%s) + 1):' % (var, expression(low), expression(high)))
            depth += 1
        elif re.match(r'Next \w+$', s):
            depth -= 1
        else:
            out.append(pad + statement(s))
    out.append('    return out')
    return '\n'.join(out)


def hex_of(items):
    return ' '.join('%02X' % b for b in items) if items else '-'


def main():
    bas, table = open(sys.argv[1]).read(), [l for l in open(sys.argv[2]) if l.strip() and not l.startswith('#')]
    rows = iter(table)

    def fm_kestro(buffer):
        _, result, after, _ = next(rows).split('|')
        for i, byte in enumerate(after.split()):
            buffer[i] = int(byte, 16)
        return int(result)

    scope = {'VBArray': VBArray, 'Outcome': Outcome, 'fm_kestro': fm_kestro,
             'UBound': lambda a: a.low + len(a.items) - 1, 'LBound': lambda a: a.low}
    low = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    exec(translate(bas), scope)
    for row in table:
        request = [int(b, 16) for b in row.split('|')[0].split()]
        array = VBArray(low, low + len(request) - 1)
        array.items = request
        o = scope['KestroCall'](array)
        data = o.Data.items if o.Data else []
        kept = o.Kept.items if o.Kept else []
        print('result %d status %d phase %d data %s kept %s known %d raw %s' % (
            o.Result, o.Status, o.Phase, hex_of(data), hex_of(kept), 1 if o.KeptKnown else 0, hex_of(o.Raw.items[:12])))


main()
