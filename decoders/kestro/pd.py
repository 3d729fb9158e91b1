##
## pd.py - the Kestro decoder: bytes by their role in the frames, each wait with its length, notes
## on legal but surprising frames, and the exchange's result code over the whole exchange.
##

import sys

import sigrokdecode as srd

# libsigrokdecode 0.5.3 under Python 3.11 hands out each wait's pins and matches without owning
# references to True and False, so every tuple freed takes references it never had; after some
# thousands the interpreter frees a bool and aborts ("Fatal Python error: bool_dealloc"). The
# references are paid once, ahead, by raising the two counts by PAID in place: no object is held,
# so the decoder's memory does not grow with the dump. At a few dozen references a wait, PAID
# lasts some 10^10 waits, years of a night's soak. From Python 3.12 on the bools are immortal and
# nothing is owed.
PAID = 1 << 40


def pay_bool_references():
    """Raises the reference counts of True and False by PAID; False where it could not be done."""
    if sys.version_info >= (3, 12):
        return True
    try:
        import ctypes
    except ImportError:
        return False
    for b in (True, False):
        # The count is the object's first field, where id() points in CPython; it is written only
        # where sys.getrefcount, which counts its own argument too, agrees that it is the count.
        count = ctypes.c_ssize_t.from_address(id(b))
        if count.value != sys.getrefcount(b) - 1:
            return False
        count.value += PAID
    return True


BOOLS_PAID = pay_bool_references()

# The library's result codes, as its header and README give them.
RESULTS = {
    0: 'reply received, checksum agrees',
    1: 'device not ready for the first length byte',
    2: 'device not ready for the second length byte',
    3: 'device not ready for a request byte',
    4: 'device not ready for the checksum byte',
    5: 'device not ready again after the checksum',
    6: 'a reply length byte did not come',
    7: 'a reply byte did not come',
    8: 'the reply checksum byte did not come',
}
BAD_SUM = 'the reply checksum is wrong'

# Where the library stamps a dated request: the request index of the stamp (command code at 0).
STAMPED = {0x22: 2, 0x70: 2, 0x71: 2, 0x72: 1}

# Without the status_read channel (an older dump), a wait this many times as long as the shortest of
# the capture stands out in its label. With it (a pulse a read, five at most), a wait stands out
# where the device needed more status reads than the quick answer's two: the host's clock has no say.
SLOW = 4
QUICK_READS = 2
MOST_PULSES = 5  # status_read pulses a wait shows at most

(A_LENGTH, A_CODE, A_PARAM, A_STAMP, A_SUM_OK, A_SUM_BAD, A_REPLY_LENGTH, A_REPLY_BYTE, A_REPLY_SUM_OK,
 A_REPLY_SUM_BAD, A_RESULT, A_WARNING, A_WAIT, A_SLOW_WAIT, A_TIMEOUT, A_NOTE) = range(16)

# Channel indices: strobe, d0..d7, the direction and the frame mark, then the optional status bits,
# the wait mark, the status reads, the call mark and the call's number.
STROBE = 0
DIRECTION, FRAME_START, WRITE_READY, READ_READY, WAITING, STATUS_READ, CALL, CALL_NUMBER = range(9, 17)


def kept(l2):
    '''How many reply bytes the host keeps for the length byte L2.'''
    return 100 if l2 + 1 > 120 else l2 + 1


def stamp_text(s):
    if s[2] == 0:
        return 'stamp: no date (the library could not read the clock)'
    return 'stamp %04d-%02d-%02d %02d:%02d' % (s[4] | s[5] << 8, s[3], s[2], s[1], s[0])


SHORTEST_TIMEOUT = 5e-3  # seconds: a time-out is 5,152 status reads, each a microsecond or more


def length_text(samples, rate):
    if not rate:
        return '%d samples' % samples
    t = samples / rate
    for unit, scale in (('s', 1), ('ms', 1e-3), ('µs', 1e-6)):
        if t >= scale or unit == 'µs':
            return '%.3g %s' % (t / scale, unit)


class Wait:
    '''One wait of the host: from its first status read to its last.'''
    def __init__(self, ss):
        self.ss, self.es = ss, ss
        self.what = ''            # the byte it waits to send or to receive
        self.timed_out = False    # it ended without its bit
        self.count = 1            # host waits in it: in an older dump the two after a checksum run into one
        self.reads = 0            # status reads in it, where the dump shows each
        self.after_sum = False    # it began once the request frame was whole
        self.write = None         # status bit 7 at its end


class Decoder(srd.Decoder):
    api_version = 3
    id = 'kestro'
    name = 'Kestro'
    longname = 'Kestro device protocol'
    desc = 'Request and reply frames of the Kestro device at I/O port 0x278.'
    license = 'mit'
    inputs = ['logic']
    outputs = []
    tags = ['Embedded/industrial']
    channels = (({'id': 'strobe', 'name': 'strobe', 'desc': 'One pulse per data byte'},) +
                tuple({'id': 'd%d' % i, 'name': 'd%d' % i, 'desc': 'Data bit %d' % i} for i in range(8)) +
                ({'id': 'host_to_device', 'name': 'host_to_device', 'desc': 'High while the host writes'},
                 {'id': 'frame_start', 'name': 'frame_start', 'desc': 'High on the first byte of a frame'}))
    optional_channels = (
        {'id': 'status7_write_ready', 'name': 'status7', 'desc': 'Status bit 7: the device takes a byte'},
        {'id': 'status5_read_ready', 'name': 'status5', 'desc': 'Status bit 5: the device holds a byte'},
        {'id': 'waiting', 'name': 'waiting', 'desc': 'High from the first to the last status read of a wait'},
        {'id': 'status_read', 'name': 'status_read', 'desc': 'A pulse per status read, five at most a wait'},
        {'id': 'call', 'name': 'call', 'desc': 'A pulse where each call begins'},
        {'id': 'call_number', 'name': 'call_number',
         'desc': "Before a call's mark, a pulse for each byte of its number in the run, the byte on d0..d7"},
    )
    annotations = (
        ('length', 'Length byte'),
        ('code', 'Command code'),
        ('param', 'Parameter byte'),
        ('stamp', 'Date stamp'),
        ('sum-ok', 'Request checksum agrees'),
        ('sum-bad', 'Request checksum wrong'),
        ('reply-length', 'Reply length byte'),
        ('reply-byte', 'Reply byte'),
        ('reply-sum-ok', 'Reply checksum agrees'),
        ('reply-sum-bad', 'Reply checksum wrong'),
        ('result', 'Result'),
        ('warning', 'Warning'),
        ('wait', 'Wait'),
        ('slow-wait', 'Wait that stands out'),
        ('timeout', 'Wait that timed out'),
        ('note', 'Note'),
    )
    annotation_rows = (
        ('request', 'Request', (A_LENGTH, A_CODE, A_PARAM, A_STAMP, A_SUM_OK, A_SUM_BAD)),
        ('reply', 'Reply', (A_REPLY_LENGTH, A_REPLY_BYTE, A_REPLY_SUM_OK, A_REPLY_SUM_BAD)),
        ('waits', 'Waits', (A_WAIT, A_SLOW_WAIT, A_TIMEOUT)),
        ('exchange', 'Exchange', (A_RESULT,)),
        ('notes', 'Notes', (A_NOTE,)),
        ('warnings', 'Warnings', (A_WARNING,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.request = []  # (ss, es, byte) of the request frame so far
        self.reply = []    # the same for the reply frame
        self.waits = []    # this exchange's waits, ended
        self.open_wait = None  # the wait under way
        self.shortest = None
        self.pending = None
        self.last_direction = None
        self.samplerate = None
        self.held = []
        self.in_call = False  # with the call mark: a call has begun and not been told
        self.number = None    # the call's number in the run, where the dump marks it
        self.next_number = None  # the next call's, as its bytes come
        self.numbers_false = False  # call_number is not this dump's: it has no such wire
        self.last_number = None  # the number of the last call told
        self.told_to = None   # where the last exchange told ended

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def put_ann(self, ss, es, cls, texts):
        self.put(ss, es, self.out_ann, [cls, texts])

    def decode(self):
        waits = self.has_channel(WAITING)
        self.counted = waits and self.has_channel(STATUS_READ)
        # sigrok-cli may hand an older dump's other channel to status_read: reads are counted only
        # once a pulse has shown that the dump carries them (every wait of a newer dump has one).
        self.reads_seen = False
        # With the call mark each call is told, one that sent nothing too; without it (an older
        # dump) an exchange ends where the next request frame starts. As with status_read, the mark
        # counts once a pulse has shown it: a newer dump's first call marks its first access.
        self.marked = False
        conditions = [{STROBE: 'r'}] + ([{WAITING: 'e'}] if waits else []) + ([{STATUS_READ: 'r'}] if self.counted else [])
        conditions += [{CALL: 'r'}] if self.has_channel(CALL) else []
        marked_at = len(conditions) - 1 if self.has_channel(CALL) else None
        # A dump of chosen calls of a run (the failing calls) numbers each, a byte a pulse.
        conditions += [{CALL_NUMBER: 'r'}] if marked_at is not None and self.has_channel(CALL_NUMBER) else []
        numbered_at = len(conditions) - 1 if marked_at is not None and self.has_channel(CALL_NUMBER) else None
        while True:
            pins = self.wait(conditions)
            if not BOOLS_PAID:
                # No way to pay ahead (not CPython?): each wait's pins are paid as they come, a
                # reference to each bool for each pin, held to the end.
                self.held.extend((True, False) * len(pins))
            at = self.samplenum
            if numbered_at is not None and self.matched[numbered_at] and not self.numbers_false:
                self.next_number = ((self.next_number or 0) << 8) | sum(pins[1 + i] << i for i in range(8))
            if marked_at is not None and self.matched[marked_at]:
                self.marked = True
                self.take_pending(at)
                if self.in_call:
                    self.finish(at, self.bit(pins, WRITE_READY))
                self.in_call = True
                self.number, self.next_number = self.next_number, None
                self.note_gap(at)
            if waits and self.matched[1] and pins[WAITING]:
                self.take_pending(at)
                self.open_wait = Wait(at)
            # A read at the sample its wait begins or ends belongs to that wait.
            if self.counted and self.matched[2]:
                self.reads_seen = True
                if self.open_wait is not None:
                    self.open_wait.reads += 1
            if waits and self.matched[1] and not pins[WAITING] and self.open_wait is not None:
                self.end_wait(at, pins)
            if not self.matched[0]:
                continue
            if self.next_number is not None:
                # A number's bytes come between a call's last byte and the next call's mark. Before
                # a byte, they are sigrok-cli's reading of an older dump's channel past its last
                # (the next sample's strobe, by libsigrokdecode's default map): numbers are not read.
                self.next_number, self.numbers_false = None, True
            value = sum(pins[1 + i] << i for i in range(8))
            direction, start = pins[DIRECTION], pins[FRAME_START]
            write_ready = pins[WRITE_READY] if self.has_channel(WRITE_READY) else None
            self.take_pending(at)
            # The closing pulse: frame_start with no turn of direction, or before any byte.
            if start and direction == (self.last_direction if self.last_direction is not None else 0):
                if self.in_call or not self.marked:
                    self.finish(at, write_ready)
                self.in_call = False
                self.last_direction = None
                continue
            # A request frame that starts after another exchange's bytes ends that exchange.
            if not self.marked and direction and start and (self.request or self.reply):
                self.finish(at, write_ready)
            self.pending = (at, value, direction)
            self.last_direction = direction

    # Calls of the run left out before this one, by the numbers of the calls on either side.
    def note_gap(self, at):
        first = 1 if self.last_number is None else self.last_number + 1
        if self.number is None or self.number <= first:
            return
        last = self.number - 1
        which = 'call %d is' % first if first == last else 'calls %d to %d are' % (first, last)
        self.put_ann(self.told_to if self.told_to is not None else at, at, A_NOTE,
                     ['%s not kept here' % which, 'not kept'])

    def take_pending(self, es):
        if self.pending is not None:
            ss, byte, to_device = self.pending
            self.pending = None
            self.take(ss, es, byte, to_device)

    def bit(self, pins, channel):
        return pins[channel] if self.has_channel(channel) else None

    # A wait has ended: what it waited for, by where the frames stand, and whether it got its bit.
    def end_wait(self, at, pins):
        w, self.open_wait = self.open_wait, None
        w.es = at
        write, read = self.bit(pins, WRITE_READY), self.bit(pins, READ_READY)
        n = (self.request[0][2] + 1) & 0xFF if self.request else None
        if n is None or len(self.request) < n + 3:
            k = len(self.request)  # the frame byte it waits to send, from 0
            w.what = 'send ' + ('L' if k < 2 else 'the command' if k == 2 else
                                'byte %d' % (k - 2) if k < n + 2 else 'the checksum')
            w.timed_out = write == 0
        elif not self.reply:
            # After the checksum the host waits once more to send, then for L1, with no data access
            # between. A newer dump parts the two (`waiting` falls where the first ends); in an older
            # one they are one run of status reads, and which bit it lacked at the end tells which
            # timed out. A second wait here is L1's, and makes the first the one after the checksum.
            before = [v for v in self.waits if v.after_sum and v.ss >= self.request[-1][0]]
            w.after_sum = True
            if before:
                first = before[-1]
                first.what, first.count, first.timed_out = 'after the checksum', 1, first.write == 0
                self.note_length(first)
                w.what, w.timed_out = 'receive L1', read == 0
            else:
                w.what, w.count = 'after the checksum, then L1', 2
                w.timed_out = write == 0 or read == 0
                if write == 0:
                    w.what, w.count = 'after the checksum', 1
        else:
            j = len(self.reply)
            m = kept(self.reply[1][2]) if j > 1 else None
            w.what = 'receive ' + ('L2' if j == 1 else 'the checksum' if j == m + 2 else 'reply byte %d' % (j - 2))
            w.timed_out = read == 0
        w.write = write
        self.waits.append(w)
        self.note_length(w)

    def note_length(self, w):
        length = w.es - w.ss
        if not w.timed_out and w.count == 1 and (self.shortest is None or length < self.shortest):
            self.shortest = length

    def put_waits(self, waits):
        for w in waits:
            length = w.es - w.ss
            text = length_text(length, self.samplerate)
            if w.timed_out and self.samplerate and length / self.samplerate < SHORTEST_TIMEOUT:
                # No host gives up this soon (5,152 reads of a microsecond at least): the reader
                # shortened the idle stretch (sigrok-cli's -I vcd:compress), so its length is not told.
                self.put_ann(w.ss, w.es, A_TIMEOUT, ['%s: time-out (its length shortened in reading)' % w.what,
                                                     'time-out', 'T'])
            elif w.timed_out:
                self.put_ann(w.ss, w.es, A_TIMEOUT, ['%s: time-out after %s' % (w.what, text), 'time-out', 'T'])
            elif self.reads_seen:  # set only where counted
                quick = QUICK_READS * w.count
                if w.reads > quick:
                    # The dump shows a pulse a read up to MOST_PULSES: past that, only "or more".
                    reads = 'slow: %d status reads%s, where the quick answer%s %d' % (
                        w.reads, ' or more' if w.reads >= MOST_PULSES else '',
                        's take' if w.count > 1 else ' takes', quick)
                    self.put_ann(w.ss, w.es, A_SLOW_WAIT, ['%s: %s, %s' % (w.what, text, reads), text, 'W'])
                else:
                    self.put_ann(w.ss, w.es, A_WAIT, ['%s: %s' % (w.what, text), text, 'W'])
            elif self.shortest and length >= SLOW * w.count * self.shortest:
                times = '%d × the shortest' % (length // (w.count * self.shortest))
                self.put_ann(w.ss, w.es, A_SLOW_WAIT, ['%s: %s, %s' % (w.what, text, times), text, 'W'])
            else:
                self.put_ann(w.ss, w.es, A_WAIT, ['%s: %s' % (w.what, text), text, 'W'])

    # One byte, by its place in its frame.
    def take(self, ss, es, byte, to_device):
        if to_device:
            self.request.append((ss, es, byte))
            self.request_byte(len(self.request) - 1)
        elif not self.request:
            self.put_ann(ss, es, A_WARNING, ['a reply byte %02X with no request before it' % byte, 'no request'])
        else:
            self.reply.append((ss, es, byte))
            self.reply_byte(len(self.reply) - 1)

    def request_byte(self, i):
        ss, es, byte = self.request[i]
        length = self.request[0][2]
        n = (length + 1) & 0xFF
        if i == 0:
            self.put_ann(ss, es, A_LENGTH, ['L %02X: N = %d' % (byte, n), 'L %02X' % byte, 'L'])
        elif i == 1:
            same = '' if byte == length else ', not the first length byte %02X' % length
            self.put_ann(ss, es, A_LENGTH, ['L %02X%s' % (byte, same), 'L %02X' % byte, 'L'])
        elif i < n + 2:
            k = i - 2  # the request index, command code at 0
            code = self.request[2][2]
            at = STAMPED.get(code)
            if k == 0:
                self.put_ann(ss, es, A_CODE, ['command %02X' % byte, '%02X' % byte])
            elif at is not None and at <= k < at + 6:
                if k == at + 5:
                    stamp = [b for (_, _, b) in self.request[2 + at:2 + at + 6]]
                    self.put_ann(self.request[2 + at][0], es, A_STAMP, [stamp_text(stamp), 'stamp'])
            else:
                self.put_ann(ss, es, A_PARAM, ['byte %d: %02X' % (k, byte), '%02X' % byte])
        elif i == n + 2:
            self.put_sum(self.request, A_SUM_OK, A_SUM_BAD)
        else:
            self.put_ann(ss, es, A_NOTE, ['byte %02X after the request checksum' % byte, 'extra'])

    def put_sum(self, frame, ok, wrong):
        '''The frame's last byte, its checksum: the sum of all bytes before it, modulo 256.'''
        ss, es, byte = frame[-1]
        total = sum(b for (_, _, b) in frame[:-1]) & 0xFF
        if byte == total:
            self.put_ann(ss, es, ok, ['checksum %02X agrees' % byte, 'sum ok', 'S'])
        else:
            self.put_ann(ss, es, wrong, ['checksum %02X wrong: the bytes sum to %02X' % (byte, total), 'sum wrong', 'S!'])

    def reply_byte(self, j):
        ss, es, byte = self.reply[j]
        if j == 0:
            self.put_ann(ss, es, A_REPLY_LENGTH, ['L1 %02X' % byte, 'L1'])
            return
        l2 = self.reply[1][2]
        m = kept(l2)
        if j == 1:
            cut = ', cut to 100' if l2 + 1 > 120 else ''
            self.put_ann(ss, es, A_REPLY_LENGTH, ['L2 %02X: M = %d%s' % (byte, l2 + 1, cut), 'L2 %02X' % byte, 'L2'])
            l1 = self.reply[0][2]
            if l1 != l2:
                self.put_ann(self.reply[0][0], es, A_NOTE,
                             ['L1 %02X differs from L2 %02X: accepted, it enters only the checksum' % (l1, l2),
                              'L1 differs'])
            if l2 + 1 > 120:
                self.put_ann(ss, es, A_NOTE, ['the reply declares %d bytes, over 120: the host keeps 100, then '
                                              'reads a checksum' % (l2 + 1), 'cut to 100'])
        elif j < m + 2:
            self.put_ann(ss, es, A_REPLY_BYTE, ['reply byte %d: %02X' % (j - 2, byte), '%02X' % byte])
        elif j == m + 2:
            self.put_sum(self.reply, A_REPLY_SUM_OK, A_REPLY_SUM_BAD)
        else:
            self.put_ann(ss, es, A_NOTE, ['byte %02X after the reply checksum' % byte, 'extra'])

    # The exchange is over: where its frames stopped tells the result. Its summary spans it, from
    # its first wait (or byte) to the end of its last wait or byte.
    def finish(self, end, write_ready):
        sent = [b for (_, _, b) in self.request]
        got = [b for (_, _, b) in self.reply]
        n = (sent[0] + 1) & 0xFF if sent else 0
        done = len(got) >= 2 and len(got) >= kept(got[1]) + 3
        # Waits after the last byte: a failed exchange owns the one that timed out; any others are
        # the next request's, which has begun.
        ends = [es for (_, es, _) in self.request + self.reply]
        trailing = [] if self.marked else [w for w in self.waits if not ends or w.ss >= max(ends)]
        owned = self.waits[:len(self.waits) - len(trailing)] + (trailing[:1] if not done else [])
        self.waits = [w for w in self.waits if w not in owned]
        self.put_waits(owned)
        if not sent and not got and not owned:
            return  # nothing crossed: a capture of no call
        ss = min([w.ss for w in owned] + [s for (s, _, _) in self.request + self.reply])
        es = max([w.es for w in owned] + [e for (_, e, _) in self.request + self.reply])
        if got and len(got) >= 3 and all(b == 0xFF for b in got):
            self.put_ann(self.reply[0][0], self.reply[-1][1], A_NOTE,
                         ['every byte read FF: no device on the port, or an unpowered one', 'all FF'])
        if sent and n > 0 and len(sent) <= 2:
            what = 'request (none of its %d byte%s sent)' % (n, '' if n == 1 else 's')
        elif sent:
            what = 'request ' + (' '.join('%02X' % b for b in sent[2:2 + min(n, 8)]) or '(empty)')
            if min(n, len(sent) - 2) > 8:
                what += ' ...'
            if len(sent) < n + 2:
                what += ' (%d of %d byte%s sent)' % (len(sent) - 2, n, '' if n == 1 else 's')
        else:
            what = 'request (none sent)'
        result, why = self.result(sent, got, n, owned[-1] if owned else None, write_ready)
        if self.number is not None:
            what = 'call %d: %s' % (self.number, what)
            self.last_number = self.number
        self.told_to = es
        self.put_ann(ss, es, A_RESULT, ['%s: result %s: %s' % (what, result, why), 'result %s' % result])
        self.request = []
        self.reply = []

    def result(self, sent, got, n, last_wait, write_ready):
        if len(sent) < n + 3 or not sent:
            k = len(sent)
            code = 1 if k == 0 else 2 if k == 1 else 3 if k < n + 2 else 4
            return code, RESULTS[code]
        if not got:
            # The last wait tells which of the two after the checksum timed out; else the status
            # bit 7 the host last read; a dump with neither cannot tell.
            if last_wait is not None and last_wait.timed_out:
                code = 5 if last_wait.what == 'after the checksum' else 6
            elif write_ready is None:
                return '5 or 6', 'no reply byte came (the dump has no status bits to tell which wait timed out)'
            else:
                code = 5 if write_ready == 0 else 6
            return code, RESULTS[code]
        if len(got) < 2:
            return 6, RESULTS[6]
        m = kept(got[1])
        if len(got) < m + 2:
            return 7, RESULTS[7]
        if len(got) == m + 2:
            return '8 (status 2)', RESULTS[8]
        if got[m + 2] != sum(got[:m + 2]) & 0xFF:
            return '8 (status 4)', BAD_SUM
        return 0, RESULTS[0]
