#!/usr/bin/env python3
"""Runs the pages capture_views.js wrote in webview_floor and prints medians
and [min–max] in ms: the first insertion of each process (cold) and the 7
later ones of every process (warm).

    taskset -c 6,7 xvfb-run -a python3 bench/floor/run_ours.py /tmp/floor/webview_floor [RUNS=5] [PAGE.html ...]

Pages default to /tmp/floor/our_{month,week}{,_body}.html; the window gets
the viewport the capture recorded (our_NAME.json). Modes: default,
--automation, --hw=never. Raw results go to /tmp/floor/ours-results.json.
"""
import json
import os
import statistics
import subprocess
import sys
import time

DIR = '/tmp/floor'
MODES = {'default': [], 'automation': ['--automation'], 'hw=never': ['--hw=never']}
FIELDS = ('total', 'first', 'gap', 'sync', 'total_forced')


def load():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def stats(xs):
    return {'median': statistics.median(xs), 'min': min(xs), 'max': max(xs), 'n': len(xs)}


def fmt(s):
    return f"{s['median']:.0f} [{s['min']:.0f}–{s['max']:.0f}]"


def env():
    e = dict(os.environ)
    for k in ('WEBKIT_DISABLE_COMPOSITING_MODE', 'WEBKIT_DISABLE_DMABUF_RENDERER'):
        e.pop(k, None)
    e['NO_AT_BRIDGE'] = '1'
    return e


def run(bin_path, page, args):
    """One process of webview_floor on PAGE; returns the page's result message."""
    name = os.path.basename(page).replace('_body', '').replace('.html', '.json')
    vp = json.load(open(os.path.join(os.path.dirname(page), name)))['viewport']
    e = env()
    e['ZF_T0_NS'] = str(time.monotonic_ns())
    p = subprocess.Popen([bin_path, f"--size={vp['w']}x{vp['h']}", *args, page], env=e,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    msg = None
    for line in p.stdout:
        if line.startswith('msg '):
            msg = json.loads(line[4:])
    p.wait(timeout=60)
    return msg


def main():
    BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else '/tmp/floor/webview_floor')
    RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    PAGES = sys.argv[3:] or [os.path.join(DIR, f'our_{v}{s}.html') for v in ('month', 'week') for s in ('', '_body')]
    results = {}
    print(f"affinity {sorted(os.sched_getaffinity(0))}, {RUNS} processes per page and mode; load {load()}")
    for page in PAGES:
        for mode, args in MODES.items():
            runs = [run(BIN, page, args) for _ in range(RUNS)]
            key = f'{os.path.basename(page)} {mode}'
            r = results[key] = {'info': runs[0]['info'], 'raw': runs}
            for f in FIELDS:
                r[f'{f} cold'] = stats([x['runs'][0][f] for x in runs])
                r[f'{f} warm'] = stats([y[f] for x in runs for y in x['runs'][1:]])
            i = runs[0]['info']
            print(f"{key:34} total cold {fmt(r['total cold'])} warm {fmt(r['total warm'])} | "
                  f"first cold {fmt(r['first cold'])} warm {fmt(r['first warm'])} | gap warm {fmt(r['gap warm'])} | "
                  f"sync cold {fmt(r['sync cold'])} warm {fmt(r['sync warm'])} | total_forced warm {fmt(r['total_forced warm'])} "
                  f"(elements {i['elements']}, items {i['items']}, blocks {i['blocks']}, faces {','.join(i['faces'])}) load {load()}",
                  flush=True)
    with open(os.path.join(DIR, 'ours-results.json'), 'w') as f:
        json.dump(results, f, indent=1)


if __name__ == '__main__':
    main()
