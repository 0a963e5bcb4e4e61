#!/usr/bin/env python3
"""Runs webview_floor / gtk_floor and prints medians and ranges.

    taskset -c 6,7 xvfb-run -a python3 bench/floor/run_floor.py BIN_DIR [RUNS=7] [start|memory|inpage ...]

BIN_DIR holds webview_floor and gtk_floor (see README.md). Raw results go to
BIN_DIR/floor-results-PARTS.json.
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))

# name -> (extra arguments, extra environment)
CONFIGS = {
    'default': ([], {}),
    'hw=never': (['--hw=never'], {}),
    'DISABLE_COMPOSITING_MODE=1': ([], {'WEBKIT_DISABLE_COMPOSITING_MODE': '1'}),
    'DISABLE_DMABUF_RENDERER=1': ([], {'WEBKIT_DISABLE_DMABUF_RENDERER': '1'}),
}


def load():
    with open('/proc/loadavg') as f:
        return ' '.join(f.read().split()[:3])


def stats(xs):
    xs = [x for x in xs if x is not None]
    if not xs:
        return None
    return {'median': round(statistics.median(xs), 1), 'min': round(min(xs), 1), 'max': round(max(xs), 1), 'n': len(xs)}


def fmt(s):
    return '-' if s is None else f"{s['median']:.1f} [{s['min']:.1f}–{s['max']:.1f}]"


def base_env(extra):
    env = dict(os.environ)
    for k in ('WEBKIT_DISABLE_COMPOSITING_MODE', 'WEBKIT_DISABLE_DMABUF_RENDERER'):
        env.pop(k, None)
    env.update({'NO_AT_BRIDGE': '1'})
    env.update(extra)
    return env


def start(cmd, env):
    """Starts cmd; yields (process, line iterator); env gets ZF_T0_NS."""
    env = dict(env)
    env['ZF_T0_NS'] = str(time.monotonic_ns())
    return subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


def read_marks(p, until=None, timeout=30):
    marks, msgs = {}, []
    end = time.monotonic() + timeout
    for line in p.stdout:
        parts = line.rstrip('\n').split(' ', 2)
        if parts[0] == 't':
            marks[parts[1]] = float(parts[2])
            if parts[1] == until:
                break
        elif parts[0] == 'msg':
            msgs.append(line[4:].rstrip('\n'))
        if time.monotonic() > end:
            break
    return marks, msgs


def descendants(pid):
    out = []
    try:
        for tid in os.listdir(f'/proc/{pid}/task'):
            with open(f'/proc/{pid}/task/{tid}/children') as f:
                for c in f.read().split():
                    out.append(int(c))
                    out.extend(descendants(int(c)))
    except OSError:
        pass
    return out


def rollup(pid):
    r = {}
    with open(f'/proc/{pid}/smaps_rollup') as f:
        for line in f:
            k, _, v = line.partition(':')
            if k in ('Rss', 'Pss'):
                r[k] = int(v.split()[0]) / 1024
    return r


def mappings(pid, top=8):
    by = {}
    name = None
    with open(f'/proc/{pid}/smaps') as f:
        for line in f:
            first = line.split()
            if '-' in first[0] and not first[0].endswith(':'):
                name = first[5] if len(first) > 5 else '[anon]'
                name = os.path.basename(name) if name.startswith('/') else name
            elif first[0] == 'Rss:':
                by[name] = by.get(name, 0) + int(first[1]) / 1024
    return [(n, round(v, 1)) for n, v in sorted(by.items(), key=lambda kv: -kv[1])[:top]]


def comm(pid):
    with open(f'/proc/{pid}/comm') as f:
        return f.read().strip()


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    PARTS = sys.argv[3:] or ['start', 'memory', 'inpage']
    WEBVIEW = os.path.join(bin_dir, 'webview_floor')
    GTK = os.path.join(bin_dir, 'gtk_floor')
    results = {'nproc': os.cpu_count(), 'affinity': sorted(os.sched_getaffinity(0))}
    print(f"nproc {os.cpu_count()}, affinity {sorted(os.sched_getaffinity(0))}, runs {RUNS}")

    if 'start' in PARTS:
        res = results['start'] = {}
        print(f"\n== start-up (ms from exec), median [min–max] over {RUNS} runs; load {load()}")
        rows = []
        marks = [read_marks(start([GTK], base_env({})))[0] for _ in range(RUNS)]
        res['gtk only'] = {k: stats([m.get(k) for m in marks]) for k in ('main', 'mapped', 'draw')}
        print(f"{'gtk only (no webkit)':40} main {fmt(res['gtk only']['main'])}  mapped {fmt(res['gtk only']['mapped'])}  first draw {fmt(res['gtk only']['draw'])}")
        for page in ('empty.html', 'blocks300.html'):
            for name, (args, extra) in CONFIGS.items():
                ms = []
                for _ in range(RUNS):
                    p = start([WEBVIEW, '--hold=0', *args, os.path.join(HERE, page)], base_env(extra))
                    m, _ = read_marks(p)
                    p.wait(timeout=30)
                    ms.append(m)
                key = f'{page} {name}'
                res[key] = {k: stats([m.get(k) for m in ms]) for k in ('main', 'mapped', 'committed', 'loaded', 'draw', 'painted')}
                r = res[key]
                print(f"{key:40} main {fmt(r['main'])}  mapped {fmt(r['mapped'])}  loaded {fmt(r['loaded'])}  painted {fmt(r['painted'])}  (first view draw {fmt(r['draw'])})")
        print(f"load after: {load()}")

    if 'memory' in PARTS:
        res = results['memory'] = {}
        print(f"\n== memory 2 s after the empty page painted, MB, median [min–max] over {RUNS} runs; load {load()}")
        mem_configs = {
            'default': ([], {}),
            'cache=document-viewer': (['--cache=docviewer'], {}),
            'hw=never': (['--hw=never'], {}),
            'hw=never + document-viewer': (['--hw=never', '--cache=docviewer'], {}),
            'DISABLE_COMPOSITING_MODE=1': ([], {'WEBKIT_DISABLE_COMPOSITING_MODE': '1'}),
            'DISABLE_DMABUF_RENDERER=1': ([], {'WEBKIT_DISABLE_DMABUF_RENDERER': '1'}),
            'hw=never + GALLIUM_DRIVER=softpipe': (['--hw=never'], {'GALLIUM_DRIVER': 'softpipe'}),
        }
        for name, (args, extra) in mem_configs.items():
            samples = []
            for _ in range(RUNS):
                p = start([WEBVIEW, '--hold=-1', *args, os.path.join(HERE, 'empty.html')], base_env(extra))
                read_marks(p, until='painted')
                time.sleep(2)
                procs = {}
                for pid in [p.pid] + descendants(p.pid):
                    try:
                        procs[pid] = {'comm': comm(pid), **rollup(pid), 'top': mappings(pid)}
                    except OSError:
                        pass
                p.send_signal(signal.SIGTERM)
                p.wait(timeout=30)
                samples.append(procs)
            per = {}
            for s in samples:
                for pid, v in s.items():
                    c = v['comm']
                    per.setdefault(c, {'Rss': [], 'Pss': []})
                    per[c]['Rss'].append(v['Rss'])
                    per[c]['Pss'].append(v['Pss'])
            tot_rss = [sum(v['Rss'] for v in s.values()) for s in samples]
            tot_pss = [sum(v['Pss'] for v in s.values()) for s in samples]
            res[name] = {'total_rss': stats(tot_rss), 'total_pss': stats(tot_pss),
                         'per_process': {c: {'Rss': stats(v['Rss']), 'Pss': stats(v['Pss'])} for c, v in per.items()},
                         'top_mappings_last_run': {f"{v['comm']}": v['top'] for v in samples[-1].values()}}
            print(f"{name}: total RSS {fmt(res[name]['total_rss'])}  total PSS {fmt(res[name]['total_pss'])}")
            for c, v in res[name]['per_process'].items():
                print(f"    {c:24} RSS {fmt(v['Rss'])}  PSS {fmt(v['Pss'])}")
            for c, top in res[name]['top_mappings_last_run'].items():
                print(f"    top RSS mappings in {c}: " + ', '.join(f'{n} {m}' for n, m in top))
        print(f"load after: {load()}")

    if 'inpage' in PARTS:
        res = results['inpage'] = {}
        print(f"\n== in one page (ms; fps), median [min–max]: first insertion of each process (cold) over {RUNS} runs, "
              f"and the 7 later ones (warm) of every run; load {load()}")
        for name in ('default', 'hw=never', 'DISABLE_COMPOSITING_MODE=1'):
            args, extra = CONFIGS[name]
            runs = []
            for _ in range(RUNS):
                p = start([WEBVIEW, *args, os.path.join(HERE, 'inpage.html')], base_env(extra))
                _, msgs = read_marks(p, timeout=120)
                p.wait(timeout=30)
                runs.append(json.loads(msgs[0]))
            r = res[name] = {}
            for kind in ('blocks', 'month'):
                for field in ('total', 'gap', 'sync', 'total_forced'):
                    r[f'{kind} {field} cold'] = stats([x[kind][0][field] for x in runs])
                    r[f'{kind} {field} warm'] = stats([y[field] for x in runs for y in x[kind][1:]])
            for phase in ('idle', 'move', 'move300'):
                r[f'{phase} fps'] = stats([x[phase]['fps'] for x in runs])
                r[f'{phase} longest'] = stats([x[phase]['longest'] for x in runs])
            print(f"{name}:")
            for k, v in r.items():
                print(f"    {k:28} {fmt(v)}")
        print(f"load after: {load()}")

    with open(os.path.join(bin_dir, f"floor-results-{'-'.join(PARTS)}.json"), 'w') as f:
        json.dump(results, f, indent=1)


if __name__ == '__main__':
    main()
