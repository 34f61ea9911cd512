#!/usr/bin/env python3
"""Sums up the runs of a long soak: every run directory holds the manager's JSON summary
(summary.json) and its transcript (transcript.txt). Prints games, results, forfeits by cause,
the largest move delay against its limit and the engines' peak memory, and writes for every
forfeit the game's part of the transcript (forfeit_gN.txt) and the lines the forfeiting engine
received in that game (forfeit_gN.lines, for tests/tools/replay.py).

    python3 tests/tools/soak_report.py RUN_DIR... [--json report.json]
"""

import argparse
import json
import os
import sys


def game_sections(path):
    """{game number: [transcript lines]}, split at the manager's '# game N' marks."""
    sections = {}
    current = None
    with open(path, errors='replace') as f:
        for line in f:
            parts = line.split(None, 3)
            if len(parts) == 4 and parts[1] == 'manager' and parts[2] == '#':
                current = int(parts[3].split()[1])
                sections[current] = []
            if current is not None:
                sections[current].append(line.rstrip('\n'))
    return sections


def sent_lines(section, label):
    out = []
    for line in section:
        parts = line.split(None, 3)
        if len(parts) >= 3 and parts[1] == label and parts[2] == '>':
            out.append(parts[3] if len(parts) == 4 else '')
    return out


def main():
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('runs', nargs='+')
    p.add_argument('--json', help='write the totals here as JSON')
    args = p.parse_args()
    total = {'runs': 0, 'games': 0, 'wins_black': 0, 'wins_white': 0, 'draws': 0,
             'unfinished': 0, 'forfeits': 0, 'forfeits_by_cause': {}, 'swap2_games': 0,
             'swap2_answers': {}, 'moves': 0, 'over_limit': 0, 'faults': [],
             'largest_delay': None, 'largest_ratio': None, 'peak_rss_kb': None}
    forfeit_lines = []
    for run in args.runs:
        path = os.path.join(run, 'summary.json')
        if not os.path.exists(path) or os.path.getsize(path) == 0:
            print('%s: no summary (still running, or the manager failed)' % run)
            continue
        with open(path) as f:
            s = json.load(f)
        total['runs'] += 1
        total['games'] += s['games']
        total['draws'] += s['draws']
        total['unfinished'] += s['unfinished']
        total['swap2_games'] += s.get('swap2_games', 0)
        for k, v in s.get('swap2_answers', {}).items():
            total['swap2_answers'][k] = total['swap2_answers'].get(k, 0) + v
        for r in s['results']:
            if r['result'] == 'win':
                key = 'wins_black' if r['winner'] == r['black'] else 'wins_white'
                total[key] += 1
        for k, v in s['forfeits_by_cause'].items():
            total['forfeits_by_cause'][k] = total['forfeits_by_cause'].get(k, 0) + v
            total['forfeits'] += v
        for fault in s['faults']:
            total['faults'].append(dict(fault, run=run))
        for label, e in s['engines'].items():
            total['moves'] += e['moves'] + e.get('swap2_answers', 0)
            total['over_limit'] += e['over_limit']
            delay = (e['max_delay_ms'], e['max_delay_limit_ms'], run, label)
            if total['largest_delay'] is None or delay[0] > total['largest_delay'][0]:
                total['largest_delay'] = delay
            ratio = (e['max_delay_ratio'], run, label)
            if total['largest_ratio'] is None or ratio[0] > total['largest_ratio'][0]:
                total['largest_ratio'] = ratio
            rss = (e['peak_rss_kb'], run, label)
            if total['peak_rss_kb'] is None or rss[0] > total['peak_rss_kb'][0]:
                total['peak_rss_kb'] = rss
        sections = None
        for f in s['forfeits']:
            forfeit_lines.append('%s game %d, %s, move %d: %s: %s' % (
                run, f['game'], f['engine'], f['move_no'], f['cause'], f['detail']))
            transcript = os.path.join(run, 'transcript.txt')
            if not os.path.exists(transcript):
                continue
            if sections is None:
                sections = game_sections(transcript)
            section = sections.get(f['game'], [])
            with open(os.path.join(run, 'forfeit_g%d.txt' % f['game']), 'w') as out:
                out.write('\n'.join(section) + '\n')
            with open(os.path.join(run, 'forfeit_g%d.lines' % f['game']), 'w') as out:
                out.write('\n'.join(sent_lines(section, f['engine'])) + '\n')

    t = total
    print('runs %d, games %d: black wins %d, white wins %d, draws %d, unfinished %d, '
          'forfeits %d' % (t['runs'], t['games'], t['wins_black'], t['wins_white'], t['draws'],
                           t['unfinished'], t['forfeits']))
    if t['swap2_games']:
        print('SWAP2 games %d; answers after the three stones: %s' % (
            t['swap2_games'], ', '.join('%s %d' % kv for kv in sorted(t['swap2_answers'].items()))))
    print('forfeits by cause: %s' % (', '.join('%s %d' % kv for kv in
                                               sorted(t['forfeits_by_cause'].items())) or '-'))
    for line in forfeit_lines:
        print('  ' + line)
    if t['largest_delay']:
        d, limit, run, label = t['largest_delay']
        r = t['largest_ratio']
        print('answers %d, %d over their limit; largest delay %.1f ms against a limit of %s ms '
              '(%s, %s); largest delay/limit %.3f (%s, %s)' % (
                  t['moves'], t['over_limit'], d, limit, run, label, r[0], r[1], r[2]))
        print('peak resident memory of an engine: %d kB (%s, %s)' % t['peak_rss_kb'])
    for fault in t['faults']:
        print('fault: %s %s, game %s: %s: %s' % (fault['run'], fault['engine'], fault['game'],
                                                 fault['cause'], fault['detail']))
    if args.json:
        with open(args.json, 'w') as f:
            json.dump(t, f, indent=2)
    return 0


if __name__ == '__main__':
    sys.exit(main())
