#!/usr/bin/env python3
"""Two start-up and speed figures of the engine, printed, never judged:

1. launch to "OK": spawn the program, write START 15, wait for OK (repeated, median and max);
2. the built-in benchmark with THREADS 1, 2, 4 and 8: nodes per second from its result line on
   standard error ("Time (ms) T Nodes N nps S") and the ratio to THREADS 1.

    python3 tests/tools/launch_bench.py --engine build/quoril
"""

import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import manager

RESULT_RE = re.compile(r'^Time \(ms\) (\d+) Nodes (\d+) nps (\d+)$')


def launch_times(command, cwd, runs, timeout_s):
    times = []
    for _ in range(runs):
        engine = manager.EngineProcess('engine', command, cwd)
        t0 = time.monotonic()
        engine.spawn()
        engine.send('START 15')
        got = None
        while True:
            item = engine.next_line(t0 + timeout_s)
            if item is None or item[1] is None:
                break
            if item[1] == 'OK':
                got = (item[0] - t0) * 1000
                break
        exited, code, _ = engine.end(5)
        if got is None:
            raise RuntimeError('no OK after START 15 (exit status %s)' % code)
        times.append(got)
    return times


def bench(argv, cwd, threads, timeout_s):
    t0 = time.monotonic()
    run = subprocess.run(argv + ['BENCH', 'THREADS', str(threads)], cwd=cwd,
                         stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         timeout=timeout_s)
    wall = time.monotonic() - t0
    lines = run.stderr.splitlines()
    result = [m for m in (RESULT_RE.match(l) for l in lines) if m]
    positions = sum(1 for l in lines if l.startswith('Position: '))
    if run.returncode != 0 or len(result) != 1:
        raise RuntimeError('BENCH THREADS %d: exit status %d, stderr ends %r'
                           % (threads, run.returncode, lines[-3:]))
    t, nodes, nps = (int(v) for v in result[0].groups())
    return {'threads': threads, 'time_ms': t, 'nodes': nodes, 'nps': nps, 'wall_s': round(wall, 2),
            'position_lines': positions, 'stdout_bytes': len(run.stdout)}


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    p.add_argument('--engine', required=True, help='command line of the program')
    p.add_argument('--cwd', help='working directory (default: a fresh temporary directory)')
    p.add_argument('--runs', type=int, default=20, help='launches to time')
    p.add_argument('--threads', default='1,2,4,8', help='THREADS values for BENCH')
    p.add_argument('--repeat', type=int, default=1,
                   help='BENCH runs per thread count; the fastest counts (a shared machine '
                        'only ever slows a run down)')
    p.add_argument('--bench-timeout', type=int, default=1200, help='s per BENCH run')
    p.add_argument('--json', action='store_true')
    args = p.parse_args(argv)

    engine = manager.EngineProcess('engine', args.engine)  # resolves a relative program path
    with tempfile.TemporaryDirectory() as tmp:
        cwd = args.cwd or tmp
        times = launch_times(engine.argv, cwd, args.runs, 30)
        out = {'launch_ok_ms': {'runs': len(times), 'median': round(statistics.median(times), 1),
                                'max': round(max(times), 1), 'min': round(min(times), 1)},
               'bench': []}
        if not args.json:
            print('launch to OK after START 15: %d runs, median %.1f ms, max %.1f ms, '
                  'min %.1f ms' % (len(times), out['launch_ok_ms']['median'],
                                   out['launch_ok_ms']['max'], out['launch_ok_ms']['min']),
                  flush=True)
        base = None
        for n in (int(v) for v in args.threads.split(',') if v):
            runs = [bench(engine.argv, cwd, n, args.bench_timeout) for _ in range(args.repeat)]
            r = max(runs, key=lambda x: x['nps'])
            r['runs_nps'] = [x['nps'] for x in runs]
            base = base or r['nps']
            r['ratio'] = round(r['nps'] / base, 2)
            r['ratio_per_thread'] = round(r['nps'] / base / n, 2)
            out['bench'].append(r)
            if not args.json:
                print('BENCH THREADS %d: %d nodes in %d ms, %d nodes/s, ratio to THREADS 1 %.2f '
                      '(%.2f per thread); %d progress lines, %d bytes on stdout%s'
                      % (n, r['nodes'], r['time_ms'], r['nps'], r['ratio'],
                         r['ratio_per_thread'], r['position_lines'], r['stdout_bytes'],
                         '; nodes/s of the runs: %s' % r['runs_nps'] if args.repeat > 1 else ''),
                      flush=True)
    out['cpus'] = os.cpu_count()
    try:
        out['load_average'] = os.getloadavg()
    except OSError:
        pass
    if args.json:
        print(json.dumps(out, indent=2))
    else:
        print('cpus %d, load average %s' % (out['cpus'], out.get('load_average')))
    return 0


if __name__ == '__main__':
    sys.exit(main())
