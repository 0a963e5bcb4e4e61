#!/usr/bin/python3
"""Independent peer for object expansion: python-recurring-ical-events.

Usage: recurring_events.py FILE FROM TO  (FROM and TO as YYYYMMDDTHHMMSSZ)
Prints the UTC start of every instance overlapping [FROM, TO) that is not
cancelled, one Unix second count per line, sorted.
"""
import datetime as dt
import sys

import icalendar
import recurring_ical_events

UTC = dt.timezone.utc


def instant(value):
    if isinstance(value, dt.datetime):
        if value.tzinfo is None:
            value = value.replace(tzinfo=UTC)
        return int(value.astimezone(UTC).timestamp())
    return int(dt.datetime(value.year, value.month, value.day, tzinfo=UTC).timestamp())


with open(sys.argv[1], "rb") as f:
    cal = icalendar.Calendar.from_ical(f.read())
start = dt.datetime.strptime(sys.argv[2], "%Y%m%dT%H%M%SZ").replace(tzinfo=UTC)
end = dt.datetime.strptime(sys.argv[3], "%Y%m%dT%H%M%SZ").replace(tzinfo=UTC)
out = []
for ev in recurring_ical_events.of(cal).between(start, end):
    if str(ev.get("STATUS", "")).upper() == "CANCELLED":
        continue
    out.append(instant(ev["DTSTART"].dt))
for t in sorted(out):
    print(t)
