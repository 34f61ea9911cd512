#!/usr/bin/env python3
"""A small game manager: plays games between two engine processes over the line protocol.

It starts each engine with its own command line and working directory, sends START (or
RECTSTART), the INFO lines before every move, BEGIN or an empty BOARD/DONE for the first move,
BOARD for a position given by an opening, TURN afterwards, and END. It adjudicates exactly five
in a row (six or more do not win) and a full board as a draw, and records every forfeit with its
cause. Games may open by the SWAP2 rule (SWAP2BOARD); see swap2_opening for the colours.
Each engine's standard output is read by a thread of its own that stamps every line with
the time it arrived, so a move's delay runs from the write of the request to the move's arrival.

In strict mode an engine is read as the long-standing Windows board manager reads it: its
standard error is joined to its standard output, and while an answer is awaited (a move, a
SWAP2 answer, the OK to START) only lines beginning "DEBUG " or "MESSAGE " are skipped. Any
other line is the answer, also one written before the request and not read yet, and an answer
that is not what was asked forfeits the game (cause read_as_move, or start_refused at START).

Exit status: 0 when no game was forfeited and nothing else went wrong, 1 otherwise.

    python3 tests/tools/manager.py --engine1 "build/quoril" --engine2 "build/quoril PONDERING" \
        --games 10 --size 15 --turn 200
"""

import argparse
import json
import os
import queue
import re
import shlex
import statistics
import subprocess
import sys
import threading
import time

# ---------------------------------------------------------------------------------------------
# Rules

DIRECTIONS = ((1, 0), (0, 1), (1, 1), (1, -1))


def run_length(board, width, height, x, y, dx, dy):
    """Length of the unbroken line of the stone at x,y's colour through x,y along (dx, dy)."""
    colour = board.get((x, y))
    if colour is None:
        return 0
    n = 1
    for sign in (1, -1):
        cx, cy = x + sign * dx, y + sign * dy
        while 0 <= cx < width and 0 <= cy < height and board.get((cx, cy)) == colour:
            n += 1
            cx += sign * dx
            cy += sign * dy
    return n


def makes_five(board, width, height, x, y):
    """True when the stone at x,y stands in a line of exactly five of its colour."""
    return any(run_length(board, width, height, x, y, dx, dy) == 5 for dx, dy in DIRECTIONS)


def find_five(board, width, height):
    """The colour that has exactly five in a row anywhere on the board, else None."""
    for (x, y), colour in board.items():
        if makes_five(board, width, height, x, y):
            return colour
    return None


def board_full(board, width, height):
    return len(board) >= width * height


# ---------------------------------------------------------------------------------------------
# Protocol lines

MOVE_RE = re.compile(r'^(-?\d+),(-?\d+)$')
MULTI_MOVE_RE = re.compile(r'^-?\d+,-?\d+( -?\d+,-?\d+){1,2}$')
MOVE_LIKE_RE = re.compile(r'^\s*[-+]?\d')
INFO_PREFIXES = ('ERROR ', 'MESSAGE ', 'DEBUG ', 'FORBID ', 'UNKNOWN ')
# The only lines a strict reader skips while it waits for an answer.
STRICT_SKIPPED = ('DEBUG ', 'MESSAGE ')
SANITIZER_MARKS = ('AddressSanitizer', 'ThreadSanitizer', 'runtime error:')


def classify_line(line):
    """One of: 'move', 'moves' (two or three moves), 'ok', 'swap', 'about', 'info' (a line with
    one of the informational prefixes), 'movelike' (not a protocol line, but an attempt at a
    move) or 'garbage' (not a protocol line)."""
    if MOVE_RE.match(line):
        return 'move'
    if line == 'OK':
        return 'ok'
    if line == 'SWAP':
        return 'swap'
    if line.startswith(INFO_PREFIXES):
        return 'info'
    if line.startswith('name='):
        return 'about'
    if MULTI_MOVE_RE.match(line):
        return 'moves'
    if MOVE_LIKE_RE.match(line):
        return 'movelike'
    return 'garbage'


def parse_stones(text):
    """'7,7 8,8 7,9' -> [(7, 7), (8, 8), (7, 9)]."""
    stones = []
    for token in text.replace(';', ' ').split():
        x, sep, y = token.partition(',')
        if not sep:
            raise ValueError('bad stone %r' % token)
        stones.append((int(x), int(y)))
    return stones


def load_openings(path, width, height):
    openings = []
    with open(path) as f:
        for n, raw in enumerate(f, 1):
            line = raw.split('#', 1)[0].strip()
            if not line:
                continue
            stones = parse_stones(line)
            if len(set(stones)) != len(stones):
                raise ValueError('%s:%d: a cell twice' % (path, n))
            for x, y in stones:
                if not (0 <= x < width and 0 <= y < height):
                    raise ValueError('%s:%d: %d,%d is off the board' % (path, n, x, y))
            board = {s: i % 2 for i, s in enumerate(stones)}
            if find_five(board, width, height) is not None:
                raise ValueError('%s:%d: the opening holds a five' % (path, n))
            openings.append(stones)
    if not openings:
        raise ValueError('%s: no opening' % path)
    return openings


# ---------------------------------------------------------------------------------------------
# Engine processes

class Transcript:
    """Every line written and read, with its time, for diagnosing a fault afterwards."""

    def __init__(self, path):
        self.file = open(path, 'w') if path else None
        self.lock = threading.Lock()
        self.t0 = time.monotonic()

    def write(self, label, arrow, line, t=None):
        if not self.file:
            return
        t = time.monotonic() if t is None else t
        with self.lock:
            self.file.write('%10.3f %s %s %s\n' % ((t - self.t0) * 1000, label, arrow, line))
            self.file.flush()


class EngineProcess:
    """One engine: its command line, working directory and line ends, and the running process.
    A strict engine has its standard error joined to its standard output and is read strictly
    (see the module's text)."""

    STDERR_TAIL = 40

    def __init__(self, label, command, cwd=None, crlf=False, transcript=None, strict=False):
        self.label = label
        self.argv = shlex.split(command) if isinstance(command, str) else list(command)
        if not self.argv:
            raise ValueError('empty command for %s' % label)
        # A relative program path names a file under the manager's directory, whatever the cwd.
        if os.sep in self.argv[0] and os.path.exists(self.argv[0]):
            self.argv[0] = os.path.abspath(self.argv[0])
        self.cwd = cwd
        self.eol = '\r\n' if crlf else '\n'
        self.transcript = transcript or Transcript(None)
        self.strict = strict
        self.proc = None
        self.lines = None
        self.stderr_tail = []
        self.sanitizer_reports = 0
        self.peak_kb = 0
        self.spawns = 0

    # process life
    def spawn(self):
        # One pipe for both streams, as a manager that joins them has.
        stderr = subprocess.STDOUT if self.strict else subprocess.PIPE
        self.proc = subprocess.Popen(self.argv, cwd=self.cwd, stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=stderr, bufsize=0)
        self.spawn_time = time.monotonic()
        self.spawns += 1
        self.lines = queue.Queue()
        self.stderr_tail = []
        threading.Thread(target=self._read_stdout, args=(self.proc.stdout, self.lines),
                         daemon=True).start()
        if not self.strict:
            threading.Thread(target=self._read_stderr, args=(self.proc.stderr,),
                             daemon=True).start()

    def _read_stdout(self, stream, lines):
        for raw in iter(stream.readline, b''):
            t = time.monotonic()
            line = raw.decode('utf-8', 'replace').rstrip('\n')
            if line.endswith('\r'):
                line = line[:-1]
            self.transcript.write(self.label, '<', line, t)
            if self.strict:
                self._note_stderr_line(line)
            lines.put((t, line))
        lines.put((time.monotonic(), None))

    def _read_stderr(self, stream):
        for raw in iter(stream.readline, b''):
            line = raw.decode('utf-8', 'replace').rstrip('\r\n')
            self.transcript.write(self.label, '!', line)
            self._note_stderr_line(line)

    def _note_stderr_line(self, line):
        """Kept for the diagnosis of a crash; joined streams keep every line of the pipe."""
        if any(mark in line for mark in SANITIZER_MARKS):
            self.sanitizer_reports += 1
        self.stderr_tail.append(line)
        del self.stderr_tail[:-self.STDERR_TAIL]

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def send(self, lines):
        """Writes the lines in one write; returns the time taken just before the write, or None
        when the pipe is closed."""
        if isinstance(lines, str):
            lines = [lines]
        data = ''.join(line + self.eol for line in lines).encode()
        for line in lines:
            self.transcript.write(self.label, '>', line)
        t = time.monotonic()
        try:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError, ValueError):
            return None
        return t

    def next_line(self, deadline):
        """(time, line) of the next line, (time, None) at the end of output, None at the deadline."""
        try:
            return self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
        except queue.Empty:
            return None

    def pending_lines(self):
        out = []
        while True:
            try:
                out.append(self.lines.get_nowait())
            except queue.Empty:
                return out

    def read_peak(self):
        """The process's peak resident memory (VmHWM) in kB; kept as the engine's maximum."""
        if not self.running():
            return self.peak_kb
        try:
            with open('/proc/%d/status' % self.proc.pid) as f:
                for line in f:
                    if line.startswith('VmHWM:'):
                        self.peak_kb = max(self.peak_kb, int(line.split()[1]))
        except OSError:
            pass
        return self.peak_kb

    def cpu_waits(self):
        """{thread id: ns spent waiting for a CPU} of every thread of the process (Linux
        schedstat), to tell a starved machine from a slow engine; {} where not available."""
        waits = {}
        if not self.running():
            return waits
        base = '/proc/%d/task' % self.proc.pid
        try:
            for tid in os.listdir(base):
                with open('%s/%s/schedstat' % (base, tid)) as f:
                    waits[tid] = int(f.read().split()[1])
        except (OSError, ValueError, IndexError):
            pass
        return waits

    def exit_code(self, wait_s=0.5):
        try:
            return self.proc.wait(timeout=wait_s)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            if stream is None:  # standard error joined to standard output
                continue
            try:
                stream.close()
            except OSError:
                pass
        self.proc = None

    def end(self, wait_s):
        """Sends END and waits for the process to exit. Returns (exited, exit code, every line
        not read yet, those that came before END included)."""
        self.read_peak()
        self.send('END')
        deadline = time.monotonic() + wait_s
        lines = []
        code = None
        while True:
            item = self.next_line(deadline)
            if item is None:
                break
            if item[1] is None:
                code = self.exit_code(max(0.0, deadline - time.monotonic()))
                break
            lines.append(item[1])
        exited = code is not None
        self.kill()
        return exited, code, lines


# ---------------------------------------------------------------------------------------------
# The match

class Config:
    def __init__(self, **kw):
        self.width = 15
        self.height = 15
        self.rect = False
        self.turn = 200            # timeout_turn in ms; 0 for none
        self.match = 0             # timeout_match in ms; 0 for none
        self.max_memory = 83886080
        self.rule = 1
        self.game_type = 1
        self.first = 'begin'       # 'begin' or 'board'
        self.info = 'every'        # 'every': all INFO keys before every move; 'once': the
                                   # fixed keys before an engine's first move, time_left always
        self.margin = 100          # ms a move may exceed its limit before it is late
        self.hard_timeout = 3000   # ms beyond the limit before the engine counts as not answering
        self.start_timeout = 10000
        self.exit_wait = 2000
        self.process_per_game = False
        self.max_moves = 0         # 0: play to the end
        self.late_forfeits = True  # False: record late moves but let the game go on
        self.openings = []
        self.swap2_every = 0       # N > 0: every Nth pair of games opens by SWAP2
        self.setup = {}            # engine label -> lines sent after its OK to START
        self.__dict__.update(kw)


UNLIMITED_TIME_LEFT = 2147483647


class EngineStats:
    def __init__(self, label):
        self.label = label
        self.wins = 0
        self.losses = 0
        self.draws = 0
        self.forfeits = 0
        self.moves = 0
        self.swap2_answers = 0
        self.max_delay = 0.0
        self.max_delay_limit = None
        self.max_ratio = 0.0
        self.over_limit = 0
        self.start_ok_ms = []
        self.error_lines = 0
        self.first_errors = []

    def as_dict(self, peak_kb):
        d = {k: getattr(self, k) for k in ('wins', 'losses', 'draws', 'forfeits', 'moves',
                                            'swap2_answers', 'over_limit', 'error_lines')}
        d['max_delay_ms'] = round(self.max_delay, 1)
        d['max_delay_limit_ms'] = self.max_delay_limit
        d['max_delay_ratio'] = round(self.max_ratio, 3)
        d['peak_rss_kb'] = peak_kb
        if self.start_ok_ms:
            d['start_ok_ms'] = {'median': round(statistics.median(self.start_ok_ms), 1),
                                'max': round(max(self.start_ok_ms), 1)}
        d['first_errors'] = self.first_errors
        return d


class Outcome:
    def __init__(self, kind, detail='', move=None, delay=None):
        self.kind = kind      # 'move' or a forfeit cause
        self.detail = detail
        self.move = move
        self.delay = delay


class Match:
    def __init__(self, cfg, engines, out=sys.stdout):
        self.cfg = cfg
        self.engines = engines            # one engine (it plays both sides) or two
        self.stats = {e.label: EngineStats(e.label) for e in engines}
        self.results = []
        self.forfeits = []
        self.faults = []                  # problems outside a game's result
        self.moves = []                   # per move: engine, delay, limit, time_left
        self.out = out

    # helpers
    def log(self, text):
        if self.out:
            print(text, file=self.out, flush=True)

    def fault(self, engine, cause, detail, game=None):
        self.faults.append({'engine': engine.label, 'cause': cause, 'detail': detail,
                            'game': game})

    def note_info_line(self, engine, line):
        if line.startswith('ERROR '):
            st = self.stats[engine.label]
            st.error_lines += 1
            if len(st.first_errors) < 5:
                st.first_errors.append(line)

    def limit_for(self, used):
        """The move's time limit in ms (None when there is none) and the time_left to send."""
        cfg = self.cfg
        limit = cfg.turn if cfg.turn > 0 else None
        if cfg.match > 0:
            left = max(0, int(cfg.match - used))
            limit = left if limit is None else min(limit, left)
        else:
            left = UNLIMITED_TIME_LEFT
        return limit, left

    def start_engine(self, engine, game):
        """Spawns when needed and sends START or RECTSTART; an Outcome when it fails."""
        cfg = self.cfg
        if not engine.running():
            if engine.proc is not None:
                engine.kill()
            try:
                engine.spawn()
            except OSError as e:
                return Outcome('crash', 'cannot start: %s' % e)
        for t, line in engine.pending_lines():
            if line is None:
                return Outcome('crash', self.exit_detail(engine))
            if engine.strict and not line.startswith(STRICT_SKIPPED):
                # Not read yet: a strict reader takes it for the answer to START.
                return Outcome('start_refused', 'before START: %s' % line)
            kind = classify_line(line)
            if kind in ('garbage', 'movelike'):
                return Outcome('garbage', line)
            if kind == 'move':
                self.fault(engine, 'unsolicited_move', 'between games: %s' % line, game)
            if kind == 'info':
                self.note_info_line(engine, line)
        cmd = ('RECTSTART %d,%d' % (cfg.width, cfg.height) if cfg.rect
               else 'START %d' % cfg.width)
        t_sent = engine.send(cmd)
        if t_sent is None:
            return Outcome('crash', self.exit_detail(engine))
        deadline = t_sent + cfg.start_timeout / 1000.0
        while True:
            item = engine.next_line(deadline)
            if item is None:
                return Outcome('no_answer', 'no OK to %s' % cmd)
            t, line = item
            if line is None:
                return Outcome('crash', self.exit_detail(engine))
            kind = classify_line(line)
            if engine.strict and kind != 'ok' and not line.startswith(STRICT_SKIPPED):
                self.note_info_line(engine, line)
                return Outcome('start_refused', line)
            if kind == 'ok':
                self.stats[engine.label].start_ok_ms.append((t - t_sent) * 1000)
                for extra in cfg.setup.get(engine.label, []):
                    if engine.send(extra) is None:
                        return Outcome('crash', self.exit_detail(engine))
                return None
            if kind in ('garbage', 'movelike'):
                return Outcome('garbage', line)
            if kind == 'info':
                self.note_info_line(engine, line)
                if line.startswith(('ERROR ', 'UNKNOWN ')):
                    return Outcome('start_refused', line)

    def exit_detail(self, engine):
        code = engine.exit_code(1.0) if engine.proc else None
        tail = ' | '.join(engine.stderr_tail[-3:])
        return 'exit status %s%s' % (code, ('; stderr: ' + tail) if tail else '')

    def request_lines(self, engine, side, history, n_opening, started, board_always=False):
        """The lines that ask the side to move for its move."""
        self_play = len(self.engines) == 1
        if board_always:
            started = {}
            self_play = True
        if not history:
            return ['BEGIN'] if self.cfg.first == 'begin' else ['BOARD', 'DONE']
        if not self_play and started.get(side):
            x, y = history[-1]
            return ['TURN %d,%d' % (x, y)]
        if not self_play and len(history) == 1 and n_opening == 0:
            return ['TURN %d,%d' % history[0]]
        lines = ['BOARD']
        for i, (x, y) in enumerate(history):
            lines.append('%d,%d,%d' % (x, y, 1 if i % 2 == side else 2))
        lines.append('DONE')
        return lines

    def await_move(self, engine, t_sent, limit):
        got = self.await_answer(engine, t_sent, limit, counts=(1,))
        if got.kind == 'move':
            got.move = got.move[0]
        return got

    def await_answer(self, engine, t_sent, limit, counts, swap=False):
        """The answer to a request: Outcome 'move' with the list of stones (as many as one of
        counts allows) or 'SWAP' when swap is allowed, else an Outcome with a forfeit cause."""
        cfg = self.cfg
        hard = (limit if limit is not None else 60000) + cfg.hard_timeout
        deadline = t_sent + hard / 1000.0
        while True:
            item = engine.next_line(deadline)
            if item is None:
                return Outcome('no_answer', 'no move within %d ms' % hard)
            t, line = item
            if line is None:
                return Outcome('crash', self.exit_detail(engine))
            kind = classify_line(line)
            if engine.strict:
                # Whenever it came, the first line not skipped is the answer.
                if line.startswith(STRICT_SKIPPED):
                    continue
                self.note_info_line(engine, line)
            elif kind == 'garbage':
                return Outcome('garbage', line)
            elif kind == 'info' or kind == 'about':
                self.note_info_line(engine, line)
                continue
            if t < t_sent:
                if kind in ('move', 'moves', 'swap'):
                    return Outcome('unsolicited_move', 'before the request: %s' % line)
                if not engine.strict:
                    if kind == 'movelike':
                        return Outcome('garbage', line)
                    continue
            delay = max(0.0, (t - t_sent) * 1000)
            if kind == 'swap' and swap:
                return Outcome('move', line, 'SWAP', delay)
            if kind in ('move', 'moves'):
                stones = parse_stones(line)
                if len(stones) in counts:
                    return Outcome('move', line, stones, delay)
            if engine.strict and kind in ('info', 'about', 'ok', 'garbage'):
                return Outcome('read_as_move', line, delay=delay)
            return Outcome('illegal_malformed', line, delay=delay)

    def close_engine(self, engine, game):
        exited, code, left = engine.end(self.cfg.exit_wait / 1000.0)
        for line in left:
            kind = classify_line(line)
            if kind in ('garbage', 'movelike') and not engine.strict:
                # Joined, standard error may carry what the engine says once the run is over;
                # a manager reads nothing after END.
                self.fault(engine, 'garbage', 'at END: %s' % line, game)
            elif kind == 'move':
                # Nothing was asked of the engine: no search may be running at the end.
                self.fault(engine, 'unsolicited_move', 'at END: %s' % line, game)
            elif kind == 'info':
                self.note_info_line(engine, line)
        if not exited:
            self.fault(engine, 'no_exit', 'still running %d ms after END' % self.cfg.exit_wait,
                       game)
        elif code != 0:
            self.fault(engine, 'exit_status', 'exit status %s after END' % code, game)

    def info_lines(self, key, left, informed):
        """The INFO lines before a request; key names who is asked (fixed keys once per game
        and key under --info once)."""
        cfg = self.cfg
        infos = ['INFO time_left %d' % left]
        if cfg.info == 'every' or key not in informed:
            infos[:0] = ['INFO timeout_turn %d' % cfg.turn,
                         'INFO timeout_match %d' % cfg.match,
                         'INFO max_memory %d' % cfg.max_memory, 'INFO rule %d' % cfg.rule,
                         'INFO game_type %d' % cfg.game_type]
        informed.add(key)
        return infos

    @staticmethod
    def cpu_wait_ms(before, after):
        """The longest time one thread of the engine waited for a CPU between two samples."""
        return max((after[t] - before.get(t, 0) for t in after), default=0) / 1e6

    def note_delay(self, engine, delay, limit):
        st = self.stats[engine.label]
        if limit is not None:
            ratio = delay / limit if limit > 0 else float('inf')
            if delay > limit:
                st.over_limit += 1
        else:
            ratio = 0.0
        if delay > st.max_delay:
            st.max_delay = delay
            st.max_delay_limit = limit
        st.max_ratio = max(st.max_ratio, ratio)

    def check_stones(self, stones, board, detail, delay, limit):
        """A forfeit Outcome when the stones are not all on distinct empty cells or came late."""
        cfg = self.cfg
        seen = set()
        for x, y in stones:
            if not (0 <= x < cfg.width and 0 <= y < cfg.height):
                return Outcome('illegal_off_board', detail)
            if (x, y) in board or (x, y) in seen:
                return Outcome('illegal_taken', detail)
            seen.add((x, y))
        if cfg.late_forfeits and limit is not None and delay > limit + cfg.margin:
            return Outcome('late', '%s after %.0f ms, limit %d ms; a thread waited %.0f ms for a '
                           'CPU' % (detail, delay, limit, self.moves[-1]['cpu_wait_ms']))
        return None

    def swap2_opening(self, game, players, history, used, informed, answers):
        """Plays the SWAP2 opening. players[0] (A) proposes three stones, players[1] (B) answers,
        and A may decide last. Stones alternate black, white, black, ... in the order placed,
        so the side to move after the opening follows from their number, as in any game. Who
        owns which colour follows the answers: three stones are placed as A black, B white;
        "SWAP" means the answering engine takes black (the colour that is not to move) and
        leaves the move to the other; stones played as an answer make their engine white (B's
        one stone: B stays white; B's two stones: A decides as white; A's sixth stone: A is
        white). Every later request is a BOARD with every stone, its owner field telling each
        engine its colour. Returns (black, white, None) or (None, None, (side in players, Outcome))
        for a forfeit; history gets the stones, used the time of each engine by label and
        answers a word for each answer."""
        cfg = self.cfg
        a, b = players
        board = {}

        def ask(engine, counts, swap):
            limit, left = self.limit_for(used[engine.label])
            step = {0: 1, 3: 2, 5: 3}[len(history)]
            request = ['SWAP2BOARD'] + ['%d,%d' % s for s in history] + ['DONE']
            infos = self.info_lines(engine.label, left, informed)
            if engine.send(infos) is None:
                return Outcome('crash', self.exit_detail(engine))
            waits = engine.cpu_waits()
            t_sent = engine.send(request)
            if t_sent is None:
                return Outcome('crash', self.exit_detail(engine))
            got = self.await_answer(engine, t_sent, limit, counts, swap)
            if got.delay is not None:
                self.note_delay(engine, got.delay, limit)
                self.moves.append({'game': game, 'engine': engine.label, 'swap2_step': step,
                                   'move_no': len(history) + 1, 'delay_ms': got.delay,
                                   'limit_ms': limit, 'time_left_ms': left,
                                   'cpu_wait_ms': self.cpu_wait_ms(waits, engine.cpu_waits())})
            if got.kind != 'move':
                got.detail = 'SWAP2 step %d: %s' % (step, got.detail)
                return got
            self.stats[engine.label].swap2_answers += 1
            n = len(got.move)
            answers.append('SWAP' if got.move == 'SWAP' else '%d stone%s' % (n, 's' * (n > 1)))
            if got.move != 'SWAP':
                bad = self.check_stones(got.move, board, 'SWAP2 step %d: %s' % (step, got.detail),
                                        got.delay, limit)
                if bad:
                    return bad
                for st in got.move:
                    board[st] = len(history) % 2
                    history.append(st)
            elif cfg.late_forfeits and limit is not None and got.delay > limit + cfg.margin:
                return Outcome('late', 'SWAP2 step %d: SWAP after %.0f ms, limit %d ms; a thread '
                               'waited %.0f ms for a CPU' % (step, got.delay, limit,
                                                            self.moves[-1]['cpu_wait_ms']))
            used[engine.label] += got.delay
            return got

        got = ask(a, (3,), False)
        if got.kind != 'move':
            return None, None, (0, got)
        got = ask(b, (1, 2), True)
        if got.kind != 'move':
            return None, None, (1, got)
        if got.move == 'SWAP':
            return b, a, None
        if len(got.move) == 1:
            return a, b, None
        got = ask(a, (1,), True)
        if got.kind != 'move':
            return None, None, (0, got)
        return (a, b, None) if got.move == 'SWAP' else (b, a, None)

    def play_game(self, game, players, opening, swap2=False):
        """players[0] moves first (black), players[1] second; both may be one engine. In a SWAP2
        game players[0] proposes the opening (then opening is not used) and the answers decide
        the colours."""
        cfg = self.cfg
        w, h = cfg.width, cfg.height
        board = {}
        history = list(opening)
        for i, s in enumerate(history):
            board[s] = i % 2
        used = [0.0, 0.0]
        started = {}
        informed = set()
        if swap2 and players[0] is players[1]:
            raise ValueError('a SWAP2 opening needs two engines')
        result = {'game': game, 'black': players[0].label, 'white': players[1].label,
                  'opening': ' '.join('%d,%d' % s for s in opening)}

        def finish(kind, side=None, cause=None, detail=''):
            result['result'] = kind
            result['moves'] = len(history)
            if kind in ('win', 'forfeit'):
                winner = players[1 - side] if kind == 'forfeit' else players[side]
                loser = players[side] if kind == 'forfeit' else players[1 - side]
                if kind == 'forfeit':
                    result['winner'] = winner.label if winner is not loser else None
                    result['forfeit_by'] = loser.label
                    result['cause'] = cause
                    result['detail'] = detail
                    self.forfeits.append({'game': game, 'engine': loser.label, 'cause': cause,
                                          'detail': detail, 'move_no': len(history) + 1})
                    self.stats[loser.label].forfeits += 1
                    loser.read_peak()
                    loser.kill()  # a fresh process for the next game
                else:
                    result['winner'] = winner.label
                if winner is not loser:
                    self.stats[winner.label].wins += 1
                    self.stats[loser.label].losses += 1
            elif kind == 'draw':
                for p in set(players):
                    self.stats[p.label].draws += 1
            self.results.append(result)
            return result

        players[0].transcript.write('manager', '#', 'game %d' % game)
        for side, p in enumerate(players):
            if side == 1 and p is players[0]:
                break
            bad = self.start_engine(p, game)
            if bad:
                return finish('forfeit', side, bad.kind, bad.detail)

        n_opening = len(opening)
        if swap2:
            result['swap2'] = {'proposer': players[0].label, 'answers': []}
            used_by = {p.label: 0.0 for p in players}
            black, white, bad = self.swap2_opening(game, players, history, used_by, informed,
                                                   result['swap2']['answers'])
            if bad:
                return finish('forfeit', bad[0], bad[1].kind, bad[1].detail)
            players = (black, white)
            result['black'], result['white'] = black.label, white.label
            result['opening'] = ' '.join('%d,%d' % s for s in history)
            used = [used_by[black.label], used_by[white.label]]
            for i, s in enumerate(history):
                board[s] = i % 2
            n_opening = len(history)

        side = len(history) % 2
        while True:
            if board_full(board, w, h):
                return finish('draw')
            if cfg.max_moves and len(history) - n_opening >= cfg.max_moves:
                return finish('unfinished')
            engine = players[side]
            limit, left = self.limit_for(used[side])
            infos = self.info_lines(engine.label if players[0] is not players[1] else side, left,
                                    informed)
            request = self.request_lines(engine, side, history, n_opening, started, swap2)
            started[side] = True
            if engine.send(infos) is None:
                return finish('forfeit', side, 'crash', self.exit_detail(engine))
            waits = engine.cpu_waits()
            t_sent = engine.send(request)
            if t_sent is None:
                return finish('forfeit', side, 'crash', self.exit_detail(engine))
            got = self.await_move(engine, t_sent, limit)
            if got.kind != 'move':
                return finish('forfeit', side, got.kind, got.detail)
            x, y = got.move
            st = self.stats[engine.label]
            st.moves += 1
            cpu_wait = self.cpu_wait_ms(waits, engine.cpu_waits())
            self.moves.append({'game': game, 'engine': engine.label, 'side': side,
                               'move_no': len(history) + 1, 'delay_ms': got.delay,
                               'limit_ms': limit, 'time_left_ms': left, 'cpu_wait_ms': cpu_wait})
            self.note_delay(engine, got.delay, limit)
            if not (0 <= x < w and 0 <= y < h):
                return finish('forfeit', side, 'illegal_off_board', got.detail)
            if (x, y) in board:
                return finish('forfeit', side, 'illegal_taken', got.detail)
            if cfg.late_forfeits and limit is not None and got.delay > limit + cfg.margin:
                return finish('forfeit', side, 'late',
                              '%s after %.0f ms, limit %d ms; a thread waited %.0f ms for a CPU'
                              % (got.detail, got.delay, limit, cpu_wait))
            used[side] += got.delay
            board[(x, y)] = side
            history.append((x, y))
            if makes_five(board, w, h, x, y):
                result['five_at'] = '%d,%d' % (x, y)
                return finish('win', side)
            side = 1 - side

    def run(self, games):
        for g in range(games):
            opening = self.cfg.openings[(g // 2) % len(self.cfg.openings)] \
                if self.cfg.openings else []
            if len(self.engines) == 1:
                players = (self.engines[0], self.engines[0])
            else:
                a, b = self.engines
                players = (a, b) if g % 2 == 0 else (b, a)
            swap2 = self.cfg.swap2_every > 0 and (g // 2) % self.cfg.swap2_every == 0
            r = self.play_game(g + 1, players, [] if swap2 else opening, swap2)
            for e in self.engines:
                e.read_peak()
            if self.cfg.process_per_game:
                for e in self.engines:
                    if e.running():
                        self.close_engine(e, g + 1)
            self.log(describe_result(r))
        for e in self.engines:
            if e.running():
                self.close_engine(e, None)
            if e.sanitizer_reports:
                self.fault(e, 'sanitizer', '%d report lines on stderr' % e.sanitizer_reports)
        return self.summary()

    def cpu_wait_figures(self, label):
        """How long the slowest answer's engine waited for a CPU, and the largest delay less
        that wait: what the engine itself took."""
        moves = [m for m in self.moves if m['engine'] == label and 'cpu_wait_ms' in m]
        if not moves:
            return {}
        slowest = max(moves, key=lambda m: m['delay_ms'])
        return {'max_delay_cpu_wait_ms': round(slowest['cpu_wait_ms'], 1),
                'max_delay_less_cpu_wait_ms': round(max(m['delay_ms'] - m['cpu_wait_ms']
                                                        for m in moves), 1)}

    def summary(self):
        causes = {}
        for f in self.forfeits:
            causes[f['cause']] = causes.get(f['cause'], 0) + 1
        swap2 = {}
        for r in self.results:
            if 'swap2' in r:
                key = ' / '.join(r['swap2']['answers'][1:]) or '-'
                swap2[key] = swap2.get(key, 0) + 1
        return {
            'games': len(self.results),
            'draws': sum(1 for r in self.results if r['result'] == 'draw'),
            'unfinished': sum(1 for r in self.results if r['result'] == 'unfinished'),
            'swap2_games': sum(1 for r in self.results if 'swap2' in r),
            'swap2_answers': swap2,
            'turn_ms': self.cfg.turn,
            'match_ms': self.cfg.match,
            'margin_ms': self.cfg.margin,
            'engines': {e.label: dict(self.stats[e.label].as_dict(e.peak_kb),
                                      **self.cpu_wait_figures(e.label)) for e in self.engines},
            'forfeits_by_cause': causes,
            'forfeits': self.forfeits,
            'faults': self.faults,
            'results': self.results,
        }


def describe_result(r):
    head = 'game %d: %s (black) vs %s (white)' % (r['game'], r['black'], r['white'])
    if 'swap2' in r:
        head += ' SWAP2 by %s (%s)' % (r['swap2']['proposer'], ', '.join(r['swap2']['answers']))
    if r['opening']:
        head += ' [%s]' % r['opening']
    kind = r['result']
    if kind == 'win':
        tail = '%s wins, five at %s, %d stones' % (r['winner'], r['five_at'], r['moves'])
    elif kind == 'forfeit':
        tail = '%s forfeits (%s: %s) at move %d' % (r['forfeit_by'], r['cause'], r['detail'],
                                                   r['moves'] + 1)
    elif kind == 'draw':
        tail = 'draw, full board'
    else:
        tail = 'stopped after %d stones' % r['moves']
    return head + ': ' + tail


def format_summary(s):
    lines = ['games %d, draws %d, unfinished %d; timeout_turn %d ms, timeout_match %d ms, '
             'margin %d ms' % (s['games'], s['draws'], s['unfinished'], s['turn_ms'],
                               s['match_ms'], s['margin_ms'])]
    if s['swap2_games']:
        lines.append('SWAP2 games %d, answers after the three stones: %s' % (
            s['swap2_games'], ', '.join('%s %d' % kv for kv in sorted(s['swap2_answers'].items()))))
    for label, e in s['engines'].items():
        limit = e['max_delay_limit_ms']
        start = e.get('start_ok_ms')
        lines.append(
            '%s: wins %d, losses %d, draws %d, forfeits %d; %d moves, largest delay %.1f ms '
            '(limit %s ms, largest delay/limit %.3f%s), %d over the limit; peak RSS %d kB%s%s'
            % (label, e['wins'], e['losses'], e['draws'], e['forfeits'], e['moves'],
               e['max_delay_ms'], limit if limit is not None else '-', e['max_delay_ratio'],
               '; waited for a CPU %.0f ms of it; largest delay less the wait %.0f ms' % (
                   e['max_delay_cpu_wait_ms'], e['max_delay_less_cpu_wait_ms'])
               if 'max_delay_cpu_wait_ms' in e else '',
               e['over_limit'], e['peak_rss_kb'],
               '; START->OK median %.1f ms, max %.1f ms' % (start['median'], start['max'])
               if start else '',
               '; %d ERROR lines, first: %s' % (e['error_lines'], e['first_errors'][0])
               if e['error_lines'] else ''))
    if s['forfeits_by_cause']:
        lines.append('forfeits by cause: ' + ', '.join(
            '%s %d' % kv for kv in sorted(s['forfeits_by_cause'].items())))
        for f in s['forfeits']:
            lines.append('  game %d, %s, move %d: %s: %s' % (f['game'], f['engine'],
                                                              f['move_no'], f['cause'],
                                                              f['detail']))
    else:
        lines.append('forfeits: 0')
    for f in s['faults']:
        lines.append('fault: %s, game %s: %s: %s' % (f['engine'], f['game'], f['cause'],
                                                     f['detail']))
    return '\n'.join(lines)


def clean(summary):
    return not summary['forfeits'] and not summary['faults']


# ---------------------------------------------------------------------------------------------
# Command line

def add_common_options(p):
    p.add_argument('--size', type=int, default=15, help='square board side (START n)')
    p.add_argument('--rect', help='W,H: a rectangular board (RECTSTART W,H)')
    p.add_argument('--max-memory', type=int, default=83886080, help='INFO max_memory (bytes)')
    p.add_argument('--rule', type=int, default=1, help='INFO rule')
    p.add_argument('--game-type', type=int, default=1, help='INFO game_type')
    p.add_argument('--first', choices=('begin', 'board'), default='begin',
                   help='first move of a game: BEGIN, or an empty BOARD/DONE')
    p.add_argument('--info', choices=('every', 'once'), default='every',
                   help='INFO keys before every move, or the fixed ones once per game and '
                        'time_left before every move')
    p.add_argument('--margin', type=int, default=100,
                   help='ms a move may exceed its limit before it is late (default 100: '
                        'pipe and scheduling noise on a loaded machine, well under a turn)')
    p.add_argument('--hard-timeout', type=int, default=3000,
                   help='ms beyond the limit before an engine counts as not answering')
    p.add_argument('--start-timeout', type=int, default=10000, help='ms to wait for OK')
    p.add_argument('--exit-wait', type=int, default=2000, help='ms an engine may take to exit '
                                                                'after END')
    p.add_argument('--transcript', help='write every line sent and received to this file')


def config_from(args, **kw):
    width = height = args.size
    rect = False
    if getattr(args, 'rect', None):
        width, height = (int(v) for v in args.rect.split(','))
        rect = True
    return Config(width=width, height=height, rect=rect, max_memory=args.max_memory,
                  rule=args.rule, game_type=args.game_type, first=args.first, info=args.info,
                  margin=args.margin, hard_timeout=args.hard_timeout,
                  start_timeout=args.start_timeout, exit_wait=args.exit_wait, **kw)


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('--engine1', required=True, help='command line of the first engine')
    p.add_argument('--engine2', required=True, help='command line of the second engine')
    p.add_argument('--cwd1', help='working directory of the first engine')
    p.add_argument('--cwd2', help='working directory of the second engine')
    p.add_argument('--name1', default='engine1')
    p.add_argument('--name2', default='engine2')
    p.add_argument('--games', type=int, default=2, help='games (pairs share an opening and '
                                                        'swap colours)')
    p.add_argument('--openings', help='file of openings, one per line: "7,7 8,8 7,9"')
    p.add_argument('--turn', type=int, default=200, help='INFO timeout_turn (ms, 0: none)')
    p.add_argument('--match', type=int, default=0, help='INFO timeout_match (ms, 0: none)')
    p.add_argument('--crlf', choices=('none', '1', '2'), default='none',
                   help='send CRLF line ends to engine 1 or engine 2')
    p.add_argument('--process-per-game', action='store_true',
                   help='a new process per game, ended with END; otherwise START again')
    p.add_argument('--max-moves', type=int, default=0, help='stop a game after this many moves')
    p.add_argument('--swap2-every', type=int, default=0, metavar='N',
                   help='open every Nth pair of games by SWAP2 (1: all); engine 1 proposes in '
                        'the first game of the pair, engine 2 in the second')
    p.add_argument('--json', action='store_true', help='print the summary as JSON')
    p.add_argument('--setup1', action='append', default=[],
                   help='a line sent to the first engine after its OK to START (repeatable), '
                        'e.g. "INFO USEDATABASE 1"')
    p.add_argument('--setup2', action='append', default=[], help='the same for the second engine')
    p.add_argument('--strict', nargs='?', const='both', choices=('1', '2', 'both'),
                   help='read engine 1, engine 2 or both (the default) strictly: standard error '
                        'joined to standard output, and every line but DEBUG and MESSAGE taken '
                        'as the answer')
    add_common_options(p)
    args = p.parse_args(argv)

    cfg = config_from(args, turn=args.turn, match=args.match,
                      process_per_game=args.process_per_game, max_moves=args.max_moves,
                      swap2_every=args.swap2_every,
                      setup={args.name1: args.setup1, args.name2: args.setup2})
    if args.openings:
        cfg.openings = load_openings(args.openings, cfg.width, cfg.height)
    transcript = Transcript(args.transcript)
    engines = [EngineProcess(args.name1, args.engine1, args.cwd1, args.crlf == '1', transcript,
                             strict=args.strict in ('1', 'both')),
               EngineProcess(args.name2, args.engine2, args.cwd2, args.crlf == '2', transcript,
                             strict=args.strict in ('2', 'both'))]
    if engines[0].label == engines[1].label:
        p.error('the two engines need different names')
    match = Match(cfg, engines, out=sys.stderr if args.json else sys.stdout)
    try:
        summary = match.run(args.games)
    finally:
        for e in engines:
            e.kill()
    if args.json:
        print(json.dumps(summary, indent=2))
    else:
        print(format_summary(summary))
    return 0 if clean(summary) else 1


if __name__ == '__main__':
    sys.exit(main())
