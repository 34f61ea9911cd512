#!/usr/bin/env python3
"""A tiny engine for testing the manager: it speaks the protocol and plays the empty cell
nearest the centre. --fault makes it misbehave at its --at'th move request (1 = the first):

  offboard   plays a cell off the board        taken    plays a taken cell
  malformed  answers "7,7,1"                   late     answers --late-ms after the turn time
  crash      exits with status 3               garbage  writes a line that is no protocol line
  silent     never answers                     extra    writes its move twice
  noexit     ignores END                       refuse   answers START with an ERROR line

SWAP2BOARD is answered with the empty cells nearest the centre: three stones to an empty board;
to three stones --swap2-second's choice (swap, one or two stones); to five --swap2-third's (swap
or one). A SWAP2BOARD counts as a move request for --at; malformed then answers one stone too
many, taken repeats a stone.

--log FILE records every line received, raw (line ends included), one repr() per line.

--say LINE writes that line unasked, to --say-to (stdout or stderr), --say-when: at start (before
any command is read), before or after its --at'th move.
"""

import argparse
import os
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--fault', default='')
    p.add_argument('--at', type=int, default=1)
    p.add_argument('--late-ms', type=int, default=300)
    p.add_argument('--log')
    p.add_argument('--swap2-second', choices=('swap', 'one', 'two'), default='one')
    p.add_argument('--swap2-third', choices=('swap', 'one'), default='one')
    p.add_argument('--say')
    p.add_argument('--say-to', choices=('stdout', 'stderr'), default='stdout')
    p.add_argument('--say-when', choices=('start', 'before', 'after'), default='before')
    args = p.parse_args()
    log = open(args.log, 'a') if args.log else None

    width = height = 20
    board = {}
    requests = 0
    turn_ms = 0

    def say(line, stream=sys.stdout):
        stream.write(line + '\n')
        stream.flush()

    def notice(when):
        if args.say is not None and args.say_when == when:
            say(args.say, sys.stderr if args.say_to == 'stderr' else sys.stdout)

    def nearest(n):
        cx, cy = (width - 1) / 2, (height - 1) / 2
        empty = [(x, y) for x in range(width) for y in range(height) if (x, y) not in board]
        return sorted(empty, key=lambda c: ((c[0] - cx) ** 2 + (c[1] - cy) ** 2, c))[:n]

    def swap2(stones):
        nonlocal requests
        requests += 1
        fault = args.fault if requests == args.at else ''
        for s in stones:
            board[s] = 0
        plan = {0: 'three', 3: args.swap2_second, 5: args.swap2_third}.get(len(stones))
        if plan is None:
            return
        if fault == 'late':
            time.sleep((turn_ms + args.late_ms) / 1000.0)
        elif fault == 'crash':
            os._exit(3)
        elif fault == 'garbage':
            say('thinking hard')
            return
        elif fault == 'silent':
            return
        if plan == 'swap':
            say('SWAP')
            return
        cells = nearest({'three': 3, 'one': 1, 'two': 2}[plan] + (fault == 'malformed'))
        if fault == 'offboard':
            cells[0] = (width, 0)
        elif fault == 'taken':
            cells[-1] = stones[0] if stones else cells[0]
        say(' '.join('%d,%d' % c for c in cells))

    def move():
        nonlocal requests
        requests += 1
        fault = args.fault if requests == args.at else ''
        if requests == args.at:
            notice('before')
        x, y = nearest(1)[0]
        if fault == 'offboard':
            x, y = width, 0
        elif fault == 'taken' and board:
            x, y = next(iter(board))
        elif fault == 'malformed':
            say('%d,%d,1' % (x, y))
            return
        elif fault == 'late':
            time.sleep((turn_ms + args.late_ms) / 1000.0)
        elif fault == 'crash':
            os._exit(3)
        elif fault == 'garbage':
            say('thinking hard')
        elif fault == 'silent':
            return
        board[(x, y)] = 1
        say('%d,%d' % (x, y))
        if fault == 'extra':
            say('%d,%d' % (x, y))
        if requests == args.at:
            notice('after')

    stdin = sys.stdin.buffer
    notice('start')

    def read_line():
        """The next line, logged as received, upper-cased and stripped; None at the end."""
        raw = stdin.readline()
        if not raw:
            return None
        if log:
            log.write(repr(raw.decode()) + '\n')
            log.flush()
        return raw.decode().strip().upper()

    def read_block():
        """The comma-separated numbers of each line up to DONE (or the end)."""
        rows = []
        while True:
            line = read_line()
            if line is None or line == 'DONE':
                return rows
            rows.append(tuple(int(v) for v in line.split(',')))

    while True:
        line = read_line()
        if line is None:
            return
        word, _, rest = line.partition(' ')
        if word in ('START', 'RECTSTART'):
            if args.fault == 'refuse':
                say('ERROR size of the board')
                continue
            sizes = [int(v) for v in rest.split(',')]
            width, height = (sizes[0], sizes[0]) if word == 'START' else sizes
            board = {}
            say('OK')
        elif word == 'INFO':
            key, _, value = rest.partition(' ')
            if key == 'TIMEOUT_TURN':
                turn_ms = int(value)
        elif word == 'BEGIN':
            move()
        elif word == 'TURN':
            x, y = (int(v) for v in rest.split(','))
            board[(x, y)] = 2
            move()
        elif word == 'BOARD':
            board = {(x, y): who for x, y, who in read_block()}
            move()
        elif word == 'SWAP2BOARD':
            swap2(read_block())
        elif word == 'ABOUT':
            say('name="fake", version="1"')
        elif word == 'END':
            if args.fault == 'noexit':
                time.sleep(60)
            return
        else:
            say('UNKNOWN ' + line)


if __name__ == '__main__':
    main()
