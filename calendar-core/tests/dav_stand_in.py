#!/usr/bin/env python3
"""A CalDAV collection on 127.0.0.1 that answers the way odd servers do.

cpp-httplib refuses the WebDAV methods (PROPFIND, REPORT) before any handler
sees them, so this stand-in is written on Python's http.server. It serves one
calendar collection, /cal/, holding a.ics and b.ics, and answers each kind of
request as its option says:

  --sync      ok | 403 | 409 | valid-sync-token | no-token
              (a sync-collection report: answered, refused as an expired
              token in one of three ways, or answered without a token)
  --query     ok | refused     (a calendar-query report; refused is 501)
  --multiget  ok | refused     (a calendar-multiget report; refused is 501)
  --token     the collection's sync token ("" for a server without tokens)
  --ctag      the collection's ctag

GET /_log answers the requests seen since the last /_log, one a line:
"{method} {path} {report or depth}". It prints "ready" once it listens.
"""

import argparse
import http.server
import sys

OBJECTS = {
    "/cal/a.ics": ('"a1"', "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:a\r\n"
                   "DTSTAMP:20260101T000000Z\r\nDTSTART:20260105T090000Z\r\nSUMMARY:A\r\nEND:VEVENT\r\n"
                   "END:VCALENDAR\r\n"),
    "/cal/b.ics": ('"b1"', "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//t//t//EN\r\nBEGIN:VEVENT\r\nUID:b\r\n"
                   "DTSTAMP:20260101T000000Z\r\nDTSTART:20260106T090000Z\r\nSUMMARY:B\r\nEND:VEVENT\r\n"
                   "END:VCALENDAR\r\n"),
}

NS = 'xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav" xmlns:cs="http://calendarserver.org/ns/"'


def member(href, props):
    return (f"<d:response><d:href>{href}</d:href><d:propstat><d:prop>{props}</d:prop>"
            "<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>")


def multistatus(responses, tail=""):
    return f'<?xml version="1.0" encoding="utf-8"?><d:multistatus {NS}>{"".join(responses)}{tail}</d:multistatus>'


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    options = None
    seen = []

    def log_message(self, *args):
        pass

    def answer(self, status, body="", content_type="application/xml; charset=utf-8", headers=()):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length).decode() if length else ""

    def do_GET(self):
        if self.path == "/_log":
            log, Handler.seen = "\n".join(Handler.seen), []
            self.answer(200, log, "text/plain")
            return
        Handler.seen.append(f"GET {self.path} -")
        if self.path in OBJECTS:
            etag, text = OBJECTS[self.path]
            self.answer(200, text, "text/calendar", [("ETag", etag)])
        else:
            self.answer(404)

    def do_PROPFIND(self):
        self.read_body()
        depth = self.headers.get("Depth", "")
        Handler.seen.append(f"PROPFIND {self.path} {depth}")
        o = Handler.options
        if depth == "0":
            props = f"<cs:getctag>{o.ctag}</cs:getctag>"
            if o.token:
                props += f"<d:sync-token>{o.token}</d:sync-token>"
            self.answer(207, multistatus([member("/cal/", props)]))
            return
        responses = [member("/cal/", "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>")]
        for href, (etag, _) in OBJECTS.items():
            responses.append(member(href, f"<d:getetag>{etag}</d:getetag><d:resourcetype/>"))
        self.answer(207, multistatus(responses))

    def do_REPORT(self):
        body = self.read_body()
        o = Handler.options
        if "sync-collection" in body:
            Handler.seen.append(f"REPORT {self.path} sync-collection")
            if o.sync == "403":
                self.answer(403)
            elif o.sync == "409":
                self.answer(409)
            elif o.sync == "valid-sync-token":
                self.answer(400, f'<d:error {NS}><d:valid-sync-token/></d:error>')
            else:
                changed = member("/cal/b.ics", '<d:getetag>"b1"</d:getetag>')
                tail = "" if o.sync == "no-token" else f"<d:sync-token>{o.token}</d:sync-token>"
                self.answer(207, multistatus([changed], tail))
        elif "calendar-query" in body:
            Handler.seen.append(f"REPORT {self.path} calendar-query")
            if o.query == "refused":
                self.answer(501)
                return
            self.answer(207, multistatus(
                [member(href, f"<d:getetag>{etag}</d:getetag>") for href, (etag, _) in OBJECTS.items()]))
        elif "calendar-multiget" in body:
            Handler.seen.append(f"REPORT {self.path} calendar-multiget")
            if o.multiget == "refused":
                self.answer(501)
                return
            responses = []
            for href, (etag, text) in OBJECTS.items():
                if f"<d:href>{href}</d:href>" in body:
                    data = text.replace("\r", "&#13;")
                    responses.append(member(href, f"<d:getetag>{etag}</d:getetag><c:calendar-data>{data}"
                                                  "</c:calendar-data>"))
            self.answer(207, multistatus(responses))
        else:
            Handler.seen.append(f"REPORT {self.path} ?")
            self.answer(400)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--sync", default="ok")
    parser.add_argument("--query", default="ok")
    parser.add_argument("--multiget", default="ok")
    parser.add_argument("--token", default="tok-2")
    parser.add_argument("--ctag", default="ctag-1")
    Handler.options = parser.parse_args()
    server = http.server.HTTPServer(("127.0.0.1", Handler.options.port), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
