#!/usr/bin/env python3
"""Measures how an engine keeps to its time: games of a given number of moves under INFO
timeout_turn T (for each T asked for), then under a game clock (timeout_match L, time_left
sent before every move). It prints, per setting, the largest delay of any move against its
limit: T, or the time the engine had left before the move. A measurement, not a test: it
fails nothing.

One engine plays both sides by default (it gets the whole position as BOARD before every
move); with --engine2 it plays a second engine (TURN after the first move). When a game ends
before the wanted number of moves, another one is played until that many moves are measured.

    python3 tests/tools/time_game.py --engine build/quoril --turns 200,1000 --match-ms 20000
"""

import argparse
import json
import statistics
import sys

import manager


def measure(engines, cfg, moves_wanted, max_games):
    match = manager.Match(cfg, engines, out=None)
    games = 0
    while games < max_games:
        done = len(match.moves)
        if done >= moves_wanted:
            break
        cfg.max_moves = moves_wanted - done
        opening = []
        players = (engines[0], engines[-1]) if games % 2 == 0 else (engines[-1], engines[0])
        match.play_game(games + 1, players, opening)
        games += 1
    for e in engines:
        e.read_peak()
    return match


def report(name, match, cfg, by_time_left, label):
    moves = [m for m in match.moves if m['engine'] == label]
    out = {'setting': name, 'games': len(match.results), 'moves': len(moves),
           'forfeits': match.forfeits}
    if not moves:
        return out
    delays = [m['delay_ms'] for m in moves]
    worst = max(moves, key=lambda m: m['delay_ms'] / m['limit_ms'] if m['limit_ms'] else 0)
    longest = max(moves, key=lambda m: m['delay_ms'])
    out.update({
        'median_delay_ms': round(statistics.median(delays), 1),
        'max_delay_ms': round(longest['delay_ms'], 1),
        'max_delay_limit_ms': longest['limit_ms'],
        'max_delay_move': longest['move_no'],
        'max_ratio': round(worst['delay_ms'] / worst['limit_ms'], 3) if worst['limit_ms'] else None,
        'max_ratio_delay_ms': round(worst['delay_ms'], 1),
        'max_ratio_limit_ms': worst['limit_ms'],
        'over_limit': sum(1 for m in moves if m['limit_ms'] is not None
                          and m['delay_ms'] > m['limit_ms']),
        'over_limit_plus_margin': sum(1 for m in moves if m['limit_ms'] is not None
                                      and m['delay_ms'] > m['limit_ms'] + cfg.margin),
    })
    if by_time_left:
        used = {}
        for m in moves:
            key = (m['game'], m['engine'], m['side'])
            used[key] = used.get(key, 0.0) + m['delay_ms']
        out['most_clock_used_ms'] = round(max(used.values()), 1)
        out['least_time_left_ms'] = min(m['time_left_ms'] for m in moves)
    return out


def format_report(r):
    if not r['moves']:
        return '%s: no move measured; forfeits: %s' % (r['setting'], r['forfeits'])
    text = ('%s: %d moves in %d game(s); median delay %.1f ms; largest delay %.1f ms at move %d '
            '(limit %s ms); largest delay/limit %.3f (%.1f ms against %s ms); over the limit %d, '
            'over limit + margin %d'
            % (r['setting'], r['moves'], r['games'], r['median_delay_ms'], r['max_delay_ms'],
               r['max_delay_move'], r['max_delay_limit_ms'], r['max_ratio'] or 0,
               r['max_ratio_delay_ms'], r['max_ratio_limit_ms'], r['over_limit'],
               r['over_limit_plus_margin']))
    if 'most_clock_used_ms' in r:
        text += ('; most clock used by one side in a game %.1f ms, least time_left sent %d ms'
                 % (r['most_clock_used_ms'], r['least_time_left_ms']))
    if r['forfeits']:
        text += '; FORFEITS: ' + '; '.join('%s %s' % (f['cause'], f['detail'])
                                           for f in r['forfeits'])
    return text


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('--engine', required=True, help='command line of the engine measured')
    p.add_argument('--engine2', help='command line of an opponent (default: the engine plays '
                                     'both sides in one process)')
    p.add_argument('--cwd', help='working directory of the engines')
    p.add_argument('--moves', type=int, default=60, help='moves to measure per setting')
    p.add_argument('--turns', default='200,1000', help='timeout_turn values in ms, comma list')
    p.add_argument('--match-ms', type=int, default=20000,
                   help='timeout_match for the game-clock setting (0: skip it)')
    p.add_argument('--match-turn', type=int, default=5000,
                   help='timeout_turn sent with the game clock')
    p.add_argument('--max-games', type=int, default=10)
    p.add_argument('--json', action='store_true')
    manager.add_common_options(p)
    args = p.parse_args(argv)

    transcript = manager.Transcript(args.transcript)
    engines = [manager.EngineProcess('engine', args.engine, args.cwd, False, transcript)]
    if args.engine2:
        engines.append(manager.EngineProcess('opponent', args.engine2, args.cwd, False,
                                             transcript))
    settings = [('timeout_turn %d ms' % t, t, 0) for t in
                (int(v) for v in args.turns.split(',') if v)]
    if args.match_ms > 0:
        settings.append(('timeout_match %d ms (timeout_turn %d ms)'
                         % (args.match_ms, args.match_turn), args.match_turn, args.match_ms))
    reports = []
    try:
        for name, turn, match_ms in settings:
            cfg = manager.config_from(args, turn=turn, match=match_ms, late_forfeits=False)
            m = measure(engines, cfg, args.moves, args.max_games)
            r = report(name, m, cfg, match_ms > 0, engines[0].label)
            reports.append(r)
            if not args.json:
                print(format_report(r), flush=True)
    finally:
        for e in engines:
            e.kill()
    peak = {e.label: e.peak_kb for e in engines}
    if args.json:
        print(json.dumps({'settings': reports, 'peak_rss_kb': peak}, indent=2))
    else:
        print('peak RSS: ' + ', '.join('%s %d kB' % kv for kv in peak.items()))
    return 0


if __name__ == '__main__':
    sys.exit(main())
