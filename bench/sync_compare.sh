#!/bin/sh
# sync_compare.sh ZCBENCH GEN_ICS [EVENTS]: times the CalDAV synchronisation
# of `zcbench sync` beside vdirsyncer's on one Radicale and one Xandikos
# storage of EVENTS generated events (5000 by default), both started here on
# 127.0.0.1. Each tool runs a first sync, a pass with no change and a pass
# after 10 events were changed on the server. Prints one line per pass:
#   SERVER TOOL PASS seconds requests
# (vdirsyncer's requests are counted from Radicale's log; Xandikos logs
# none, so they show as "-"). SERVERS="radicale" or "xandikos" runs one. vdirsyncer is a peer to compare with, not a
# build dependency: without it only zcbench's lines are printed.
set -eu
ZCBENCH=$1
GEN_ICS=$2
EVENTS=${3:-5000}
work=$(mktemp -d)
pids=""
cleanup() {
  for p in $pids; do kill "$p" 2>/dev/null || true; done
  sleep 1
  # Radicale finishes a long request before it heeds TERM.
  for p in $pids; do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

now() { date +%s.%N; }
elapsed() { echo "$1 $2" | awk '{printf "%.3f", $2 - $1}'; }
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 600); do curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0; sleep 0.1; done; return 1; }

# One file per UID, each with the VTIMEZONE blocks its events name.
"$GEN_ICS" "$EVENTS" 1 > "$work/all.ics"
mkdir "$work/items"
python3 - "$work/all.ics" "$work/items" <<'EOF'
import re, sys
lines = open(sys.argv[1], newline='').read().split('\r\n')
zones, events, block, kind = {}, {}, [], None
for line in lines:
    if line in ('BEGIN:VTIMEZONE', 'BEGIN:VEVENT') and kind is None:
        kind, block = line[6:], [line]
        continue
    if kind:
        block.append(line)
        if line == 'END:' + kind:
            text = '\r\n'.join(block) + '\r\n'
            if kind == 'VTIMEZONE':
                zones[re.search(r'^TZID:(.*)$', text, re.M).group(1).strip()] = text
            else:
                uid = re.search(r'^UID:(.*)$', text, re.M).group(1).strip()
                events.setdefault(uid, []).append(text)
            kind = None
for n, (uid, parts) in enumerate(events.items()):
    body = ''.join(parts)
    used = [z for name, z in zones.items() if 'TZID=' + name + ':' in body or 'TZID="' + name + '"' in body]
    with open(f'{sys.argv[2]}/e{n}.ics', 'w', newline='') as f:
        f.write('BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//\r\n' + ''.join(used) + body + 'END:VCALENDAR\r\n')
EOF

# Changes 10 events on the server as another client would.
change_ten() {
  for n in 1 2 3 4 5 6 7 8 9 10; do
    sed "s/^SUMMARY:/SUMMARY:cambiado $2 /" "$work/items/e$n.ics" |
      curl -s -o /dev/null -u ana:s3cret -X PUT -H 'Content-Type: text/calendar' --data-binary @- "$1e$n.ics"
  done
}

requests_in_log() { if [ -n "$1" ]; then grep -c 'request for' "$1" || true; else echo -; fi; }

run_zcbench() {  # SERVER PASS BASE
  out=$("$ZCBENCH" sync "$3/" ana s3cret "$work/zc-$1")
  secs=$(echo "$out" | sed -n 's/.*sync=\([0-9.]*\)s.*/\1/p')
  reqs=$(echo "$out" | sed -n 's/.*requests=\([0-9]*\).*/\1/p')
  echo "$1 zcbench $2 $secs $reqs"
}

run_vdirsyncer() {  # SERVER PASS BASE LOG
  command -v vdirsyncer > /dev/null || return 0
  conf="$work/vds-$1.conf"
  if [ ! -f "$conf" ]; then
    mkdir -p "$work/vds-$1/files"
    cat > "$conf" <<EOF
[general]
status_path = "$work/vds-$1/status/"
[pair bench]
a = "remote"
b = "local"
collections = ["from a"]
conflict_resolution = "a wins"
[storage remote]
type = "caldav"
url = "$3/"
username = "ana"
password = "s3cret"
[storage local]
type = "filesystem"
path = "$work/vds-$1/files/"
fileext = ".ics"
EOF
  fi
  before=$(requests_in_log "$4")
  start=$(now)
  if [ "$2" = first ]; then yes | vdirsyncer -c "$conf" discover bench > /dev/null 2>&1; fi
  vdirsyncer -c "$conf" sync > /dev/null 2>&1
  secs=$(elapsed "$start" "$(now)")
  after=$(requests_in_log "$4")
  if [ "$before" = - ]; then reqs=-; else reqs=$((after - before)); fi
  echo "$1 vdirsyncer $2 $secs $reqs"
}

compare() {  # SERVER BASE COLLECTION_URL LOG
  wait_port "${2##*:}"
  # The server's first look at items written behind its back (parsing and
  # caching each) is its own cost, not either tool's: paid before timing.
  curl -s -o /dev/null -m 600 -u ana:s3cret -X PROPFIND -H 'Depth: 1' "$3"
  curl -s -o /dev/null -m 600 -u ana:s3cret -X REPORT -H 'Depth: 1' -H 'Content-Type: application/xml' \
    --data '<c:calendar-query xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:getetag/></d:prop><c:filter><c:comp-filter name="VCALENDAR"/></c:filter></c:calendar-query>' "$3"
  run_zcbench "$1" first "$2"
  run_vdirsyncer "$1" first "$2" "$4"
  run_zcbench "$1" unchanged "$2"
  run_vdirsyncer "$1" unchanged "$2" "$4"
  change_ten "$3" "$1"
  run_zcbench "$1" "10-changed" "$2"
  run_vdirsyncer "$1" "10-changed" "$2" "$4"
}

# SERVERS chooses which to run ("radicale xandikos" by default).
case " ${SERVERS:-radicale xandikos} " in *" radicale "*)
# Radicale reads items written straight into its storage.
port=$(free_port)
rad="$work/radicale"
mkdir -p "$rad/store/collection-root/ana/bench"
echo '{"tag": "VCALENDAR", "D:displayname": "Bench"}' > "$rad/store/collection-root/ana/bench/.Radicale.props"
cp "$work/items/"*.ics "$rad/store/collection-root/ana/bench/"
echo "ana:s3cret" > "$rad/users"
radicale --server-hosts "127.0.0.1:$port" --storage-filesystem-folder "$rad/store" --auth-type htpasswd \
  --auth-htpasswd-filename "$rad/users" --auth-htpasswd-encryption plain --rights-type owner_only \
  --logging-level info > "$rad/log" 2>&1 &
pids="$pids $!"
compare radicale "http://127.0.0.1:$port" "http://127.0.0.1:$port/ana/bench/" "$rad/log"
;; esac

case " ${SERVERS:-radicale xandikos} " in *" xandikos "*)

# Xandikos keeps a calendar as a git tree: the items go in as one commit.
port=$(free_port)
xan="$work/xandikos"
mkdir -p "$xan"
xandikos --defaults -d "$xan/store" -l 127.0.0.1 -p "$port" > "$xan/log" 2>&1 &
pids="$pids $!"
for _ in $(seq 100); do [ -d "$xan/store/user/calendars/calendar/.git" ] && break; sleep 0.1; done
(cd "$xan/store/user/calendars/calendar" && cp "$work/items/"*.ics . && git add -A . &&
  git -c user.name=bench -c user.email=bench@localhost commit -qm seed)
compare xandikos "http://127.0.0.1:$port" "http://127.0.0.1:$port/user/calendars/calendar/" ""
;; esac
