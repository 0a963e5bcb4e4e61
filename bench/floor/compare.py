#!/usr/bin/env python3
"""The front end's costs as ratios to bare WebKitGTK, measured in one run.

    xvfb-run -a python3 bench/floor/compare.py BUILD_DIR [ROUNDS=5] [EVENTS=10000] [--only=start,views]

BUILD_DIR is a Release build (make bench, or cmake -DCMAKE_BUILD_TYPE=Release)
holding desktop/zumbrelcalendar, ui/dist, bench/gen_ics and bench/zcbench.
webview_floor is compiled into BUILD_DIR/floor/ when it is missing or older
than its source. Each round measures ours and the floor one after the other,
the order alternating from round to round, so that both see the same load:

  start-up   spawn -> our window shown with the week painted (a store of
             EVENTS generated events; bench/startup.js), against spawn -> the
             bare program's empty page painted, in the mode the program uses
             (--hw=never, document-viewer cache); each on a session bus of
             its own, started before the clock;
  memory     RSS of the three processes (UI, web, network) 2 s after that,
             against the floor's 2 s after its page painted; the goal is a
             difference, not a ratio;
  month      week -> month on 2,730 occurrences in the 42 days, the first
             switch of a process (bench/views.js), against the floor
             painting the month markup captured from our window, cold, both
             in automation mode;
  grid       the first paint of the week's 300 blocks (bench/grid.js)
             against the captured week, cold, in automation mode.

--only=start measures start-up and memory alone, --only=views the month and
the grid alone (the other pair's store, captures and runs are then skipped).

With the start-up it also starts the floor into our week's captured markup
(bench/grid.js's 300 blocks, the window's stylesheets and faces, none of our
script) and prints our start-up against that too: a floor for a page like
ours, with no goal of its own.

It prints each measure on a line of its own: our median and range, the
floor's, and the ratio (the median of the rounds' ratios, with their range),
beside its goal, and the load average before and after.
"""
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from run_floor import base_env, descendants, read_marks, rollup, start  # noqa: E402
from run_ours import run as run_page  # noqa: E402

# What the program itself asks of WebKit outside automation.
FLOOR_MODE = ['--hw=never', '--cache=docviewer']
GOALS = {'start-up': ('ratio', 1.05), 'memory': ('plus', 50.0), 'month': ('ratio', 1.25), 'grid': ('ratio', 1.1)}


def load():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def floor_binary(build):
    out = os.path.join(build, 'floor')
    binary = os.path.join(out, 'webview_floor')
    source = os.path.join(HERE, 'webview_floor.c')
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        os.makedirs(out, exist_ok=True)
        flags = subprocess.run(['pkg-config', '--cflags', '--libs', 'webkit2gtk-4.1', 'gtk+-3.0'],
                               check=True, capture_output=True, text=True).stdout.split()
        subprocess.run(['gcc', '-O2', source, '-o', binary, *flags], check=True)
    return binary


def node(script, *args, env=None):
    r = subprocess.run(['node', os.path.join(ROOT, script), *args], capture_output=True, text=True,
                       env=env, timeout=600)
    if r.returncode != 0:
        raise RuntimeError(f'{script} {" ".join(args)} failed:\n{r.stdout}\n{r.stderr}')
    return r.stdout


def seed_store(build, events, work):
    ics = os.path.join(work, 'events.ics')
    with open(ics, 'wb') as f:
        subprocess.run([os.path.join(build, 'bench/gen_ics'), str(events)], check=True, stdout=f)
    data = os.path.join(work, 'store')
    subprocess.run([os.path.join(build, 'bench/zcbench'), 'import', ics, data], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(data, 'calendar.db')


def ours_start(build, db):
    out = node('bench/startup.js', build, '0', '1', f'--seed={db}', '--json')
    r = json.loads(out.strip().splitlines()[-1])
    return r['shown'][0], r['rss'][0]


def private_bus():
    """A session bus of its own, as bench/startup.js gives our program: (address, pid)."""
    out = subprocess.run(['dbus-daemon', '--session', '--print-address=1', '--print-pid=1', '--fork'],
                         check=True, capture_output=True, text=True).stdout.split()
    return out[0], int(out[1])


def floor_start(binary, page=os.path.join(HERE, 'empty.html')):
    address, bus = private_bus()
    p = start([binary, '--hold=-1', *FLOOR_MODE, page],
              base_env({'DBUS_SESSION_BUS_ADDRESS': address}))
    try:
        marks, _ = read_marks(p, until='painted')
        if 'painted' not in marks:
            raise RuntimeError('the floor never painted')
        time.sleep(2)
        rss = 0.0
        for pid in [p.pid] + descendants(p.pid):
            try:
                rss += rollup(pid)['Rss']
            except OSError:
                pass
    finally:
        p.send_signal(signal.SIGTERM)
        p.wait(timeout=30)
        os.kill(bus, signal.SIGTERM)
    return marks['painted'], rss


def week_start_page(work):
    """Our captured week (bench/grid.js's 300 blocks: DOM, stylesheets and
    faces, none of our script) put in at once and reported painted two
    frames later: what WebKit alone needs to start into a page like ours."""
    with open(os.path.join(work, 'our_week_body.html')) as f:
        text = f.read()
    show = ("<script>addEventListener('DOMContentLoaded', () => {"
            "document.body.appendChild(document.importNode(document.getElementById('floor-body').content, true));"
            "requestAnimationFrame(() => requestAnimationFrame(() => "
            "webkit.messageHandlers.floor.postMessage('painted')));});</script>")
    page = os.path.join(work, 'floor_week_start.html')
    with open(page, 'w') as f:
        f.write(re.sub(r'<script>.*?</script>', lambda _: show, text, count=1, flags=re.S))
    return page


def ours_view(script, pattern, *args, env):
    out = node(script, '1', *args, env=env)
    m = re.search(pattern + r'\s+median ([\d.]+) ms', out)
    if not m:
        raise RuntimeError(f'{script}: no "{pattern}" line in\n{out}')
    return float(m.group(1))


def floor_view(binary, page):
    return run_page(binary, page, ['--automation'])['runs'][0]['total']


def summary(name, ours, floor, unit):
    def rng(xs):
        return f'{statistics.median(xs):.0f} [{min(xs):.0f}–{max(xs):.0f}] {unit}'
    kind, goal = GOALS[name]
    if kind == 'ratio':
        per = [o / f for o, f in zip(ours, floor)]
        value, spread = statistics.median(per), f'[{min(per):.2f}–{max(per):.2f}]'
        verdict = 'met' if value <= goal else 'not met'
        return (f'{name:9} ratio {value:.2f} {spread}  goal ≤ {goal:.2f}: {verdict}   '
                f'(ours {rng(ours)}, floor {rng(floor)})')
    per = [o - f for o, f in zip(ours, floor)]
    value, spread = statistics.median(per), f'[{min(per):+.0f}–{max(per):+.0f}]'
    verdict = 'met' if value <= goal else 'not met'
    return (f'{name:9} floor {value:+.0f} MB {spread}  goal ≤ floor + {goal:.0f} MB: {verdict}   '
            f'(ours {rng(ours)}, floor {rng(floor)})')


def main():
    if len(sys.argv) < 2 or not os.environ.get('DISPLAY'):
        sys.exit(__doc__.split('\n\n')[1] + '\n(under xvfb-run -a)')
    only = {'start', 'views'}
    args = []
    for a in sys.argv[1:]:
        if a.startswith('--only='):
            only = set(a[len('--only='):].split(','))
            if not only <= {'start', 'views'}:
                sys.exit('--only takes start, views or both')
        else:
            args.append(a)
    build = os.path.abspath(args[0])
    rounds = int(args[1]) if len(args) > 1 else 5
    events = int(args[2]) if len(args) > 2 else 10000
    measures = [n for n, part in (('start-up', 'start'), ('memory', 'start'), ('month', 'views'), ('grid', 'views'))
                if part in only]
    program = os.path.join(build, 'desktop/zumbrelcalendar')
    env = dict(os.environ, ZENTCAL_PROGRAM=program)
    binary = floor_binary(build)
    before = load()
    with tempfile.TemporaryDirectory(prefix='zc-compare-') as work:
        if 'start' in only:
            db = seed_store(build, events, work)
            # One of each first, unmeasured: the files and the shader cache warm.
            ours_start(build, db)
            floor_start(binary)
        node('bench/floor/capture_views.js', work, env=env)
        month_page, week_page = os.path.join(work, 'our_month.html'), os.path.join(work, 'our_week.html')
        week_start = week_start_page(work)
        got = {name: ([], []) for name in measures}
        week_floor = []
        for r in range(rounds):
            steps = [
                ('ours', lambda: ours_start(build, db)),
                ('floor', lambda: floor_start(binary)),
                ('week floor', lambda: floor_start(binary, week_start)),
            ]
            views = [
                ('ours', lambda: (ours_view('bench/views.js', 'week → month', env=env),
                                  ours_view('bench/grid.js', 'first paint', 'paint', env=env))),
                ('floor', lambda: (floor_view(binary, month_page), floor_view(binary, week_page))),
            ]
            if r % 2:
                steps.reverse()
                views.reverse()
            if 'start' not in only:
                steps = []
            if 'views' not in only:
                views = []
            for side, step in steps:
                shown, rss = step()
                if side == 'week floor':
                    week_floor.append(shown)
                    continue
                i = 0 if side == 'ours' else 1
                got['start-up'][i].append(shown)
                got['memory'][i].append(rss)
            for side, step in views:
                month, grid = step()
                i = 0 if side == 'ours' else 1
                got['month'][i].append(month)
                got['grid'][i].append(grid)
            print(f'round {r + 1}/{rounds}: ' + ', '.join(
                f'{n} {v[0][-1]:.0f}/{v[1][-1]:.0f}' for n, v in got.items()) + f'; load {load()}', flush=True)
    print(f'\n{rounds} rounds, {events} events, affinity {sorted(os.sched_getaffinity(0))}; '
          f'load before {before}, after {load()}')
    for name, (ours, floor) in got.items():
        print(summary(name, ours, floor, 'MB' if name == 'memory' else 'ms'))
    if week_floor:
        # No goal of its own: the floor of a start into a page like ours
        # rather than an empty one.
        per = [o / f for o, f in zip(got['start-up'][0], week_floor)]
        print(f"start-up against the floor starting into our week's markup (300 blocks, no script): "
              f"ratio {statistics.median(per):.2f} [{min(per):.2f}–{max(per):.2f}] "
              f"(floor {statistics.median(week_floor):.0f} [{min(week_floor):.0f}–{max(week_floor):.0f}] ms)")


if __name__ == '__main__':
    main()
