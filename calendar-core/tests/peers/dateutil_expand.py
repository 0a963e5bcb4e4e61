#!/usr/bin/python3
"""Independent peer for the recurrence tests: expands rules with python-dateutil.

Reads lines "id|start|kind|zone|rule" (kind: utc, floating, zoned, date) and
writes "id|t1,t2,..." with the first occurrences as Unix seconds, at most
LIMIT of them and none from END_YEAR on. Wall-clock times that fall into a
daylight-saving gap move forward in 15-minute steps, and a time that occurs
twice takes the earlier instant: the calendar's own rule, so that the two
sides are compared on the rule arithmetic alone.
"""
import datetime as dt
import itertools
import sys
from zoneinfo import ZoneInfo

from dateutil.rrule import rrulestr

UTC = dt.timezone.utc
LIMIT = int(sys.argv[1]) if len(sys.argv) > 1 else 200
END_YEAR = int(sys.argv[2]) if len(sys.argv) > 2 else 2037


def local_to_utc(wall, zone):
    t = wall
    for _ in range(9):
        for fold in (0, 1):
            cand = t.replace(tzinfo=zone, fold=fold)
            u = cand.astimezone(UTC)
            if u.astimezone(zone).replace(tzinfo=None) == t:
                return u
        t = t + dt.timedelta(seconds=900)
    return wall.replace(tzinfo=zone, fold=0).astimezone(UTC)


def parse_value(v):
    v = v.strip()
    if len(v) == 8 and "T" not in v:
        return "date", dt.datetime.strptime(v, "%Y%m%d")
    utc = v.endswith("Z")
    v = v.rstrip("Z")
    if len(v) == 13:
        v += "00"
    return ("utc" if utc else "floating"), dt.datetime.strptime(v, "%Y%m%dT%H%M%S")


def until_limit(value, start_is_date, zone):
    kind, t = parse_value(value)
    if kind == "date":
        if start_is_date:
            return t
        return local_to_utc(t.replace(hour=23, minute=59, second=59), zone)
    if kind == "floating":
        return t if start_is_date else local_to_utc(t, zone)
    if start_is_date:
        return t.replace(hour=0, minute=0, second=0)
    return t.replace(tzinfo=UTC)


def expand(start, kind, zone_name, rule):
    zone = ZoneInfo(zone_name) if kind in ("zoned", "floating") else UTC
    is_date = kind == "date"
    _, wall = parse_value(start)
    parts, until = [], None
    for part in rule.split(";"):
        name, _, value = part.partition("=")
        if name == "UNTIL":
            until = until_limit(value, is_date, zone)
        else:
            parts.append(part)
    first = wall if is_date or kind == "utc" else wall.replace(tzinfo=zone)
    if kind == "utc":
        first = wall.replace(tzinfo=UTC)
    r = rrulestr(";".join(parts), dtstart=first)
    out = []
    for occ in itertools.islice(r, 20000):
        if is_date:
            at = occ.replace(tzinfo=UTC)
        elif kind == "utc":
            at = occ
        else:
            at = local_to_utc(occ.replace(tzinfo=None), zone)
        if until is not None:
            limit = until if until.tzinfo else until.replace(tzinfo=UTC)
            if at > limit:
                break
        if at.year >= END_YEAR or len(out) == LIMIT:
            break
        out.append(int(at.timestamp()))
    return out


for line in sys.stdin:
    line = line.rstrip("\n")
    if not line:
        continue
    ident, start, kind, zone, rule = line.split("|")
    try:
        times = expand(start, kind, zone, rule)
        print(f"{ident}|{','.join(map(str, times))}")
    except Exception as e:  # the peer refusing a rule is a result too
        print(f"{ident}|error:{type(e).__name__}")
