"""The manager against the fake engine: games, colours, openings, line ends and forfeits."""

import ast
import json
import os
import subprocess
import sys
import tempfile
import unittest
from concurrent.futures import ThreadPoolExecutor

from manager import Config, EngineProcess, Match, clean

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = [sys.executable, os.path.join(HERE, 'fake_engine.py')]


def fake(*args):
    return FAKE + [str(a) for a in args]


def play(cmd1, cmd2, games=1, crlf=(False, False), strict=(False, False), **cfg):
    cfg.setdefault('width', 9)
    cfg.setdefault('height', 9)
    cfg.setdefault('turn', 100)
    cfg.setdefault('hard_timeout', 400)
    cfg.setdefault('exit_wait', 1000)
    engines = [EngineProcess('good', cmd1, crlf=crlf[0], strict=strict[0]),
               EngineProcess('b', cmd2, crlf=crlf[1], strict=strict[1])]
    match = Match(Config(**cfg), engines, out=None)
    try:
        return match.run(games), engines
    finally:
        for e in engines:
            e.kill()


class Games(unittest.TestCase):
    def test_paired_games_swap_colours_and_adjudicate_the_five(self):
        s, engines = play(FAKE, FAKE, games=2)
        self.assertTrue(clean(s), s)
        self.assertEqual([(r['black'], r['white']) for r in s['results']],
                         [('good', 'b'), ('b', 'good')])
        # Both fakes play the same way, so black makes the five both times.
        for r in s['results']:
            self.assertEqual((r['result'], r['winner']), ('win', r['black']))
        self.assertEqual((s['engines']['good']['wins'], s['engines']['b']['wins']), (1, 1))
        self.assertEqual([e.spawns for e in engines], [1, 1])  # START again, same process
        self.assertGreater(s['engines']['b']['peak_rss_kb'], 0)

    def test_full_board_is_a_draw_square_and_rectangular(self):
        # Nearest-the-centre play fills these boards without a five.
        for size in ({'width': 5, 'height': 5}, {'width': 7, 'height': 5, 'rect': True}):
            with self.subTest(size=size):
                s, _ = play(FAKE, FAKE, **size)
                self.assertTrue(clean(s), s)
                r = s['results'][0]
                self.assertEqual((r['result'], r['moves']), ('draw', size['width'] * size['height']))

    def test_a_process_per_game_ends_with_END(self):
        s, engines = play(FAKE, FAKE, games=2, process_per_game=True)
        self.assertTrue(clean(s), s)
        self.assertEqual([e.spawns for e in engines], [2, 2])

    def test_what_the_engines_receive(self):
        with tempfile.TemporaryDirectory() as tmp:
            logs = [os.path.join(tmp, 'a.log'), os.path.join(tmp, 'b.log')]
            s, _ = play(fake('--log', logs[0]), fake('--log', logs[1]), games=2,
                        crlf=(True, False), openings=[[(4, 4), (5, 5), (4, 6)]], match=5000,
                        max_moves=4)
            self.assertTrue(clean(s), s)
            received = []
            for path in logs:
                with open(path) as f:
                    received.append([ast.literal_eval(l) for l in f])
        a, b = received
        self.assertTrue(all(l.endswith('\r\n') for l in a))
        self.assertTrue(all(l.endswith('\n') and not l.endswith('\r\n') for l in b))
        a = [l.strip() for l in a]
        b = [l.strip() for l in b]
        self.assertEqual(a[0], 'START 9')
        # Game 1: a is black, the opening leaves white (b) to move: b gets the three stones as
        # BOARD, a gets them with b's reply, and TURN afterwards.
        i = b.index('BOARD')
        self.assertEqual(b[i + 1:i + 5], ['4,4,2', '5,5,1', '4,6,2', 'DONE'])
        i = a.index('BOARD')
        self.assertEqual(a[i + 1:i + 4], ['4,4,1', '5,5,2', '4,6,1'])
        self.assertRegex(a[i + 4], r'^\d+,\d+,2$')
        self.assertEqual(a[i + 5], 'DONE')
        self.assertTrue(b[b.index('DONE') + 7].startswith('TURN '))
        # Every request follows the INFO lines, and time_left only falls within a game.
        for lines in (a, b):
            games = []
            for k, l in enumerate(lines):
                if l.startswith('START'):
                    games.append([])
                if l in ('BOARD', 'BEGIN') or l.startswith('TURN'):
                    self.assertEqual([x.split()[1] for x in lines[k - 6:k]],
                                     ['timeout_turn', 'timeout_match', 'max_memory', 'rule',
                                      'game_type', 'time_left'])
                    games[-1].append(int(lines[k - 1].split()[2]))
            self.assertEqual(len(games), 2)
            for lefts in games:
                self.assertEqual(lefts[0], 5000)
                self.assertEqual(lefts, sorted(lefts, reverse=True))

    def test_first_move_by_empty_board(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, 'a.log')
            s, _ = play(fake('--log', log), FAKE, first='board', max_moves=2)
            self.assertTrue(clean(s), s)
            lines = received(log)
        i = lines.index('BOARD')
        self.assertEqual(lines[i + 1], 'DONE')
        self.assertNotIn('BEGIN', lines)

    def test_fixed_info_keys_once_per_game(self):
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, 'a.log')
            s, _ = play(fake('--log', log), FAKE, info='once', max_moves=4)
            self.assertTrue(clean(s), s)
            lines = received(log)
        requests = [k for k, l in enumerate(lines) if l == 'BEGIN' or l.startswith('TURN')]
        self.assertEqual(len(requests), 2)
        self.assertEqual(len([l for l in lines[:requests[0]] if l.startswith('INFO')]), 6)
        between = lines[requests[0] + 1:requests[1]]
        self.assertEqual([l.split()[1] for l in between], ['time_left'])


class Forfeits(unittest.TestCase):
    # (fault, at, causes accepted)
    CASES = [
        ('offboard', 1, {'illegal_off_board'}),
        ('taken', 2, {'illegal_taken'}),
        ('malformed', 1, {'illegal_malformed'}),
        ('late', 2, {'late'}),
        ('crash', 2, {'crash'}),
        ('garbage', 1, {'garbage'}),
        ('silent', 1, {'no_answer'}),
        # The second copy normally arrives before the next request; if it is slower it is
        # read as the next move, on a taken cell.
        ('extra', 1, {'unsolicited_move', 'illegal_taken'}),
        ('refuse', 1, {'start_refused'}),
    ]

    def test_each_fault_forfeits_the_game_of_the_faulty_engine(self):
        # The matches are independent: run them side by side to keep the test short.
        with ThreadPoolExecutor(len(self.CASES)) as pool:
            runs = list(pool.map(lambda c: play(FAKE, fake('--fault', c[0], '--at', c[1])),
                                 self.CASES))
        for (fault, at, causes), (s, _) in zip(self.CASES, runs):
            with self.subTest(fault=fault):
                self.assertFalse(clean(s))
                self.assertEqual(len(s['forfeits']), 1, s['forfeits'])
                f = s['forfeits'][0]
                self.assertEqual(f['engine'], 'b')
                self.assertIn(f['cause'], causes)
                r = s['results'][0]
                self.assertEqual((r['result'], r['winner']), ('forfeit', 'good'))

    def test_late_within_the_margin_is_counted_but_not_forfeited(self):
        s, _ = play(FAKE, fake('--fault', 'late', '--late-ms', 30), margin=150)
        self.assertTrue(clean(s), s)
        b = s['engines']['b']
        self.assertEqual(b['over_limit'], 1)
        self.assertGreater(b['max_delay_ratio'], 1.0)

    def test_time_left_is_the_limit_under_a_match_clock(self):
        s, _ = play(FAKE, fake('--fault', 'late', '--at', 2, '--late-ms', 250), turn=0,
                    match=200, margin=50)
        self.assertEqual([f['cause'] for f in s['forfeits']], ['late'])

    def test_engine_that_stays_after_END(self):
        s, _ = play(FAKE, fake('--fault', 'noexit'), process_per_game=True, exit_wait=300)
        self.assertEqual(s['forfeits'], [])
        self.assertEqual([(f['engine'], f['cause']) for f in s['faults']], [('b', 'no_exit')])

    def test_a_new_process_after_a_forfeit(self):
        # The fault comes at each process's first move: the second game's START was answered
        # by a fresh process, which crashes in its turn.
        s, engines = play(FAKE, fake('--fault', 'crash', '--at', 1), games=2)
        self.assertEqual([f['cause'] for f in s['forfeits']], ['crash', 'crash'])
        self.assertEqual(engines[1].spawns, 2)


class Strict(unittest.TestCase):
    # (line b writes unasked, its stream, when (around b's first move), the cause a strict reader
    # forfeits b for and at which move; None: the game goes on)
    CASES = [
        ('MESSAGE a notice', 'stdout', 'before', None),
        ('DEBUG a notice', 'stdout', 'before', None),
        ('ERROR a notice', 'stdout', 'before', ('read_as_move', 2)),
        ('a notice', 'stderr', 'before', ('read_as_move', 2)),
        # Written after the move, it waits in the pipe and is read at b's next request.
        ('ERROR a notice', 'stdout', 'after', ('read_as_move', 4)),
        ('MESSAGE a notice', 'stderr', 'after', None),
        ('a notice', 'stderr', 'start', ('start_refused', 1)),
        ('MESSAGE a notice', 'stdout', 'start', None),
    ]

    def test_only_DEBUG_and_MESSAGE_lines_are_skipped_and_standard_error_is_joined(self):
        def run(case):
            line, to, when, _ = case
            b = fake('--say', line, '--say-to', to, '--say-when', when)
            return (play(FAKE, b, max_moves=6), play(FAKE, b, max_moves=6, strict=(True, True)))
        with ThreadPoolExecutor(len(self.CASES)) as pool:
            runs = list(pool.map(run, self.CASES))
        for (line, to, when, forfeit), ((lenient, _), (strict, _)) in zip(self.CASES, runs):
            with self.subTest(line=line, to=to, when=when):
                # Read leniently, no such line costs a game.
                self.assertTrue(clean(lenient), lenient)
                if forfeit is None:
                    self.assertTrue(clean(strict), strict)
                    self.assertEqual(strict['results'][0]['result'], 'unfinished')
                    continue
                self.assertEqual([(f['engine'], f['cause'], f['move_no'])
                                  for f in strict['forfeits']], [('b',) + forfeit])
                self.assertIn('a notice', strict['forfeits'][0]['detail'])


def received(path):
    with open(path) as f:
        return [ast.literal_eval(l).strip() for l in f]


def blocks(lines, word):
    """The bodies of every multi-line command `word` ... DONE, in order."""
    out = []
    for k, l in enumerate(lines):
        if l == word:
            end = lines.index('DONE', k)
            out.append(lines[k + 1:end])
    return out


class Swap2(unittest.TestCase):
    # (B's answer to three stones, A's answer to five, answers recorded, black, white)
    # A ('good') proposes; colours alternate black, white, ... in the order the stones fall.
    CASES = [
        ('one', 'one', ['3 stones', '1 stone'], 'good', 'b'),
        ('swap', 'one', ['3 stones', 'SWAP'], 'b', 'good'),
        ('two', 'swap', ['3 stones', '2 stones', 'SWAP'], 'good', 'b'),
        ('two', 'one', ['3 stones', '2 stones', '1 stone'], 'b', 'good'),
    ]

    def test_colours_and_the_side_to_move_follow_the_answers(self):
        for second, third, answers, black, white in self.CASES:
            with self.subTest(second=second, third=third), tempfile.TemporaryDirectory() as tmp:
                logs = {'good': os.path.join(tmp, 'a.log'), 'b': os.path.join(tmp, 'b.log')}
                plan = ('--swap2-second', second, '--swap2-third', third)
                s, _ = play(fake('--log', logs['good'], *plan), fake('--log', logs['b'], *plan),
                            swap2_every=1, max_moves=2)
                self.assertTrue(clean(s), s)
                r = s['results'][0]
                self.assertEqual(r['swap2'], {'proposer': 'good', 'answers': answers})
                self.assertEqual((r['black'], r['white'], r['result']), (black, white,
                                                                        'unfinished'))
                stones = [tuple(int(v) for v in t.split(',')) for t in r['opening'].split()]
                n = len(stones)
                self.assertEqual((n, r['moves']), ({2: 3, 3: 5}[len(answers)] +
                                                   (answers[-1] != 'SWAP'), n + 2))
                got = {k: received(v) for k, v in logs.items()}
                # What each engine was shown of the opening.
                a_boards = blocks(got['good'], 'SWAP2BOARD')
                self.assertEqual(a_boards[0], [])
                self.assertEqual(blocks(got['b'], 'SWAP2BOARD'),
                                 [['%d,%d' % st for st in stones[:3]]])
                self.assertEqual(a_boards[1:], [['%d,%d' % st for st in stones[:5]]]
                                 if len(answers) == 3 else [])
                # Afterwards every request is a BOARD with every stone; the owner field gives
                # each engine its colour, and the side to move opens with the n stones.
                colour = {black: 0, white: 1}
                to_move = black if n % 2 == 0 else white
                for label, lines in got.items():
                    boards = blocks(lines, 'BOARD')
                    self.assertEqual(len(boards), 1)
                    self.assertNotIn('TURN', ' '.join(lines))
                    size = n if label == to_move else n + 1
                    self.assertEqual([tuple(int(v) for v in l.split(',')[:2])
                                      for l in boards[0][:n]], stones)
                    self.assertEqual(len(boards[0]), size)
                    self.assertEqual([int(l.split(',')[2]) for l in boards[0]],
                                     [1 if i % 2 == colour[label] else 2 for i in range(size)])

    # (faulty engine: 0 proposes, 1 answers; its options; cause; the step in the detail)
    FAULTS = [
        (0, ('--fault', 'malformed'), 'illegal_malformed', 1),      # four stones
        (0, ('--fault', 'taken'), 'illegal_taken', 1),              # a stone twice
        (0, ('--fault', 'silent'), 'no_answer', 1),
        (1, ('--fault', 'malformed', '--swap2-second', 'two'), 'illegal_malformed', 2),
        (1, ('--fault', 'offboard'), 'illegal_off_board', 2),
        (1, ('--fault', 'taken', '--swap2-second', 'two'), 'illegal_taken', 2),
        (1, ('--fault', 'late', '--swap2-second', 'swap'), 'late', 2),
        (1, ('--fault', 'garbage'), 'garbage', 2),
        (0, ('--fault', 'late', '--at', 2), 'late', 3),
        (0, ('--fault', 'offboard', '--at', 2), 'illegal_off_board', 3),
    ]

    def test_every_answer_is_checked_and_a_bad_one_forfeits(self):
        def run(case):
            who, opts, _, _ = case
            cmds = [fake('--swap2-second', 'two'), fake('--swap2-second', 'two')]
            cmds[who] = fake(*(('--swap2-second', 'two') + opts))
            return play(*cmds, swap2_every=1)
        with ThreadPoolExecutor(len(self.FAULTS)) as pool:
            runs = list(pool.map(run, self.FAULTS))
        for (who, opts, cause, step), (s, _) in zip(self.FAULTS, runs):
            with self.subTest(opts=opts):
                self.assertEqual(len(s['forfeits']), 1, s['forfeits'])
                f = s['forfeits'][0]
                self.assertEqual((f['engine'], f['cause']), (('good', 'b')[who], cause))
                self.assertTrue(f['detail'].startswith('SWAP2 step %d: ' % step), f)
                self.assertEqual(s['results'][0]['winner'], ('b', 'good')[who])

    def test_every_nth_pair_opens_by_swap2_and_the_proposer_alternates(self):
        s, _ = play(FAKE, FAKE, games=4, swap2_every=2, openings=[[(4, 4), (5, 5), (4, 6)]],
                    max_moves=1)
        self.assertTrue(clean(s), s)
        self.assertEqual([r.get('swap2', {}).get('proposer') for r in s['results']],
                         ['good', 'b', None, None])
        self.assertEqual(s['results'][2]['opening'], '4,4 5,5 4,6')
        self.assertEqual((s['swap2_games'], s['swap2_answers']), (2, {'1 stone': 2}))
        self.assertEqual([s['engines'][k]['swap2_answers'] for k in ('good', 'b')], [2, 2])


class CommandLine(unittest.TestCase):
    def test_exit_status_and_json(self):
        base = [sys.executable, os.path.join(HERE, 'manager.py'), '--size', '9', '--turn', '100',
                '--games', '1', '--json', '--engine1', ' '.join(FAKE)]
        ok = subprocess.run(base + ['--engine2', ' '.join(FAKE)], capture_output=True, text=True)
        self.assertEqual(ok.returncode, 0, ok.stderr)
        self.assertEqual(json.loads(ok.stdout)['games'], 1)
        bad = subprocess.run(base + ['--engine2', ' '.join(FAKE + ['--fault', 'garbage'])],
                             capture_output=True, text=True)
        self.assertEqual(bad.returncode, 1, bad.stderr)
        self.assertEqual(json.loads(bad.stdout)['forfeits_by_cause'], {'garbage': 1})


if __name__ == '__main__':
    unittest.main()
