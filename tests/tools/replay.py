#!/usr/bin/env python3
"""Sends a file of protocol lines to a fresh engine as a manager would, waiting for the answer
to every request (START, BEGIN, TURN, the DONE of BOARD or SWAP2BOARD), and prints how long
each answer took, with the search's own time (tm) when the engine reported one. Used to replay
what an engine received in a game before a forfeit, to tell a fault of the engine from a
starved machine.

    python3 tests/tools/replay.py --engine "build/quoril DATABASE soak.db" --cwd /tmp/r \
        --lines forfeit_g4.lines [--repeat 5] [--last] [--pause 120]
"""

import argparse
import queue
import re
import shlex
import subprocess
import sys
import threading
import time

ANSWER_RE = re.compile(r'^(-?\d+,-?\d+( -?\d+,-?\d+){0,2}|SWAP|OK)$')
TM_RE = re.compile(r'^MESSAGE depth .* tm (\d+)')


def replay(argv, cwd, lines, wait_s, pause_s=0.0):
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, text=True, bufsize=1)
    out = queue.Queue()

    def read():
        for line in proc.stdout:
            out.put((time.monotonic(), line.rstrip('\r\n')))
        out.put((time.monotonic(), None))
    threading.Thread(target=read, daemon=True).start()
    results = []
    multi = False
    try:
        answered = False
        for line in lines:
            word = line.split(' ', 1)[0].upper()
            if answered and pause_s:
                # The opponent's thinking time: a pondering engine ponders meanwhile.
                time.sleep(pause_s)
            answered = False
            if word in ('BOARD', 'SWAP2BOARD'):
                multi = True
            request = (word in ('START', 'RECTSTART', 'BEGIN', 'TURN') and not multi) or \
                (multi and word == 'DONE')
            if word == 'DONE':
                multi = False
            t0 = time.monotonic()
            proc.stdin.write(line + '\n')
            proc.stdin.flush()
            if not request:
                continue
            tm = None
            while True:
                try:
                    t, got = out.get(timeout=wait_s)
                except queue.Empty:
                    results.append((line, None, None, 'no answer'))
                    return results
                if got is None:
                    results.append((line, None, None, 'exit %s' % proc.wait()))
                    return results
                m = TM_RE.match(got)
                if m:
                    tm = int(m.group(1))
                if ANSWER_RE.match(got) and t >= t0:
                    results.append((line, (t - t0) * 1000, tm, got))
                    answered = word not in ('START', 'RECTSTART')
                    break
    finally:
        try:
            proc.stdin.write('END\n')
            proc.stdin.flush()
            proc.wait(timeout=5)
        except (OSError, subprocess.TimeoutExpired):
            proc.kill()
            proc.wait()
    return results


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('--engine', required=True)
    p.add_argument('--cwd')
    p.add_argument('--lines', required=True, help='file of lines to send, one per line')
    p.add_argument('--repeat', type=int, default=1)
    p.add_argument('--last', action='store_true', help='print only the last request of a run')
    p.add_argument('--wait', type=float, default=10.0, help='s to wait for an answer')
    p.add_argument('--pause', type=float, default=0.0,
                   help='ms to wait after an answer before the next request (the opponent)')
    args = p.parse_args()
    with open(args.lines) as f:
        lines = [l.rstrip('\r\n') for l in f if l.strip()]
    for run in range(args.repeat):
        results = replay(shlex.split(args.engine), args.cwd, lines, args.wait, args.pause / 1000.0)
        shown = results[-1:] if args.last else results
        for line, delay, tm, got in shown:
            print('run %d: %-16s -> %-12s %s ms (tm %s)' % (
                run + 1, line[:16], got, '-' if delay is None else '%.0f' % delay, tm))
        worst = max((r for r in results if r[1] is not None and not r[0].startswith('START')),
                    key=lambda r: r[1], default=None)
        if worst:
            print('run %d: slowest answer %.0f ms (tm %s) to %s' % (run + 1, worst[1], worst[2],
                                                                    worst[0]))
        sys.stdout.flush()


if __name__ == '__main__':
    main()
