#!/usr/bin/python3
"""Independent peer for the rule expander: generated rules and python-dateutil's answers.

Usage: dateutil_rules.py COUNT OUT [LIMIT END_YEAR SEED]

Makes COUNT rules (a fixed seed, so every run makes the same ones) over every
FREQ and every BY part, each with a floating DTSTART, and writes one line per
rule, "id|dtstart|rule|answer": the answer is the first LIMIT starts that
dateutil gives before END_YEAR as "YYYYMMDDTHHMMSS" joined by ",", or "error:"
and a reason when dateutil refuses the rule or takes too long on it. UNTIL is
always a floating date-time, compared on the wall clock by both sides.
Without dateutil OUT is left empty, and the test that reads it skips.
"""
import datetime
import itertools
import multiprocessing
import os
import random
import signal
import sys

COUNT = int(sys.argv[1])
OUT = sys.argv[2]
LIMIT = int(sys.argv[3]) if len(sys.argv) > 3 else 200
END_YEAR = int(sys.argv[4]) if len(sys.argv) > 4 else 2100
SEED = int(sys.argv[5]) if len(sys.argv) > 5 else 3310

try:
    from dateutil.rrule import rrulestr
except ImportError:
    open(OUT, "w").close()
    sys.exit(0)

FREQS = ["SECONDLY", "MINUTELY", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "YEARLY"]
DAYS = ["MO", "TU", "WE", "TH", "FR", "SA", "SU"]


def some(rng, values, most):
    return rng.sample(values, rng.randint(1, min(most, len(values))))


def signed(rng, top, negative_share=0.3):
    n = rng.randint(1, top)
    return -n if rng.random() < negative_share else n


def make_rule(rng):
    freq = rng.choice(FREQS)
    sub_daily = FREQS.index(freq) < 3
    y, mo, d = rng.randint(1990, 2030), rng.randint(1, 12), rng.randint(1, 28)
    hh, mm, ss = rng.randint(0, 23), rng.choice([0, 0, 15, 30, 45, rng.randint(0, 59)]), rng.choice([0, 0, 0, 30])
    start = f"{y:04}{mo:02}{d:02}T{hh:02}{mm:02}{ss:02}"
    parts = [f"FREQ={freq}"]
    if rng.random() < 0.5:
        parts.append(f"INTERVAL={rng.randint(2, 5 if not sub_daily else 40)}")
    end = rng.random()
    if end < 0.35:
        parts.append(f"COUNT={rng.randint(1, 300)}")
    elif end < 0.65:
        span = rng.choice([1, 3, 30, 400]) if sub_daily else rng.randint(1, 8) * 365
        uy = min(2099, y + span // 365)
        um, ud = (mo, d) if span >= 365 else (mo, min(28, d + span // 7 + 1))
        parts.append(f"UNTIL={uy:04}{um:02}{ud:02}T{rng.randint(0, 23):02}0000")
    # Up to three BY parts, every part under every frequency, leaving out
    # pairs of date parts that seldom meet (a year day and a month day), so
    # that most rules reach the limit soon.
    names = ["BYMONTH", "BYYEARDAY", "BYMONTHDAY", "BYDAY", "BYDAY", "BYHOUR", "BYMINUTE", "BYSECOND"]
    if freq == "YEARLY":
        names.append("BYWEEKNO")
    exclusive = {"BYYEARDAY", "BYMONTHDAY", "BYWEEKNO"}
    chosen = []
    for name in rng.sample(names, rng.choice([0, 1, 1, 2, 2, 3])):
        if name in chosen or (name in exclusive and exclusive & set(chosen)):
            continue
        if "BYWEEKNO" in (name, *chosen) and "BYMONTH" in (name, *chosen):
            continue
        chosen.append(name)
    for name in chosen:
        if name == "BYMONTH":
            parts.append("BYMONTH=" + ",".join(map(str, some(rng, list(range(1, 13)), 4))))
        elif name == "BYWEEKNO":
            parts.append("BYWEEKNO=" + ",".join(str(signed(rng, 53, 0.25)) for _ in range(rng.randint(1, 3))))
        elif name == "BYYEARDAY":
            parts.append("BYYEARDAY=" + ",".join(str(signed(rng, 366)) for _ in range(rng.randint(1, 4))))
        elif name == "BYMONTHDAY":
            parts.append("BYMONTHDAY=" + ",".join(str(signed(rng, 31)) for _ in range(rng.randint(1, 4))))
        elif name == "BYDAY":
            # Ordinals only within a month or a year, and then on every item
            # of the list (see the reviewed differences for mixed lists).
            ordinal = freq in ("MONTHLY", "YEARLY") and "BYWEEKNO" not in chosen and rng.random() < 0.4
            top = 4 if freq == "MONTHLY" or "BYMONTH" in chosen else 52
            items = [f"{signed(rng, top, 0.4)}{day}" if ordinal else day for day in some(rng, DAYS, 4)]
            parts.append("BYDAY=" + ",".join(items))
        elif name == "BYHOUR":
            parts.append("BYHOUR=" + ",".join(map(str, some(rng, list(range(24)), 6))))
        elif name == "BYMINUTE":
            parts.append("BYMINUTE=" + ",".join(map(str, some(rng, list(range(60)), 6))))
        elif name == "BYSECOND":
            parts.append("BYSECOND=" + ",".join(map(str, some(rng, list(range(60)), 6))))
    # BYSETPOS where a period holds more than one start.
    times = ["BYHOUR", "BYMINUTE", "BYSECOND"]
    spreading = {"SECONDLY": [], "MINUTELY": ["BYSECOND"], "HOURLY": ["BYMINUTE", "BYSECOND"], "DAILY": times,
                 "WEEKLY": ["BYDAY", "BYMONTHDAY", "BYYEARDAY"] + times,
                 "MONTHLY": ["BYDAY", "BYMONTHDAY", "BYYEARDAY"] + times, "YEARLY": names}
    many = any(n in chosen for n in spreading[freq])
    if chosen and many and rng.random() < 0.35:
        parts.append("BYSETPOS=" + ",".join(str(signed(rng, 3, 0.5)) for _ in range(rng.randint(1, 2))))
    if rng.random() < 0.35:
        parts.append(f"WKST={rng.choice(DAYS)}")
    body = parts[1:]
    rng.shuffle(body)
    return start, ";".join([parts[0]] + body)


class TooLong(Exception):
    pass


def on_alarm(signum, frame):
    raise TooLong()


def answer(start, rule):
    r = rrulestr(rule, dtstart=datetime.datetime.strptime(start, "%Y%m%dT%H%M%S"))
    out = []
    for occ in itertools.islice(r, LIMIT):
        if occ.year >= END_YEAR:
            break
        out.append(occ.strftime("%Y%m%dT%H%M%S"))
    return ",".join(out)


def answer_line(job):
    ident, start, rule = job
    # CPU time, not wall time: a loaded machine must not turn rules the
    # peer answers quickly into "slow" ones. The alarm is disarmed inside
    # the outer try, so one that fires just as the answer is done is still
    # caught here and never ends the whole run.
    signal.signal(signal.SIGVTALRM, on_alarm)
    try:
        try:
            signal.setitimer(signal.ITIMER_VIRTUAL, 0.1)
            result = answer(start, rule)
        finally:
            signal.setitimer(signal.ITIMER_VIRTUAL, 0)
    except TooLong:
        result = "error:slow"
    except ValueError as e:
        # dateutil refuses a rule whose step never meets its BY parts: it has no starts.
        result = "" if "empty set" in str(e) else f"error:{type(e).__name__}"
    except Exception as e:  # the peer refusing a rule is a result too
        result = f"error:{type(e).__name__}"
    return f"{ident}|{start}|{rule}|{result}"


def main():
    rng = random.Random(SEED)
    jobs = [(ident, *make_rule(rng)) for ident in range(COUNT)]
    with multiprocessing.Pool(3) as pool:
        lines = pool.map(answer_line, jobs, chunksize=200)
    with open(OUT + ".tmp", "w") as out:
        out.write("\n".join(lines) + "\n")
    os.replace(OUT + ".tmp", OUT)


if __name__ == "__main__":
    main()
