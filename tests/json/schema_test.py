#!/usr/bin/env python3
"""The schema of netdetect's --json output, by itself: a valid schema of its
draft that accepts an object of each shape the command prints (wait's
included, which no test here runs) and refuses each of them with a stray
key, a missing key, another version or another command.

Usage: schema_test.py SCHEMA
"""
import copy
import json
import sys
import unittest

import jsonschema

SCHEMA_PATH = ""

ATTEMPT_REFUSED = {
    "url": "http://127.0.0.1:1/", "target": "http://127.0.0.1:1/", "endpoint": "127.0.0.1:1",
    "via_proxy": False, "address": "127.0.0.1", "probe": "connect", "answered_by": None, "result": "refused",
    "error": 10061, "ms": 2, "icmp_unanswered": False, "connectivity": "local", "http_status": None,
    "reply": None, "portal": None,
}
ATTEMPT_ANSWERED = {
    "url": "http://192.0.2.1/", "target": "http://192.0.2.1/", "endpoint": "192.0.2.1:80", "via_proxy": False,
    "address": "192.0.2.1", "probe": "http", "answered_by": "http", "result": "answered", "error": 0,
    "ms": 15, "icmp_unanswered": True, "connectivity": "full", "http_status": 404, "reply": "HTTP/1.1 404 Not Found",
    "portal": None,
}
ATTEMPT_PORTAL = {
    "url": "http://192.0.2.2/", "target": "http://192.0.2.2/", "endpoint": "192.0.2.2:80", "via_proxy": False,
    "address": "192.0.2.2", "probe": "http", "answered_by": "http", "result": "answered", "error": 0,
    "ms": 15, "icmp_unanswered": False, "connectivity": "portal", "http_status": 302, "reply": "HTTP/1.1 302 Found",
    "portal": "http://portal.test/login",
}
ATTEMPT_SILENT = {
    "url": "http://192.0.2.3/", "target": "http://192.0.2.3/", "endpoint": "192.0.2.3:80", "via_proxy": False,
    "address": "192.0.2.3", "probe": "http", "answered_by": "connect", "result": "no_reply", "error": 0,
    "ms": 9950, "icmp_unanswered": False, "connectivity": "limited", "http_status": None, "reply": None,
    "portal": None,
}
ATTEMPT_NOT_RESOLVED = {
    "url": "http://nowhere.test/", "target": "http://nowhere.test/", "endpoint": "nowhere.test:80",
    "via_proxy": False, "probe": None, "answered_by": None, "result": "not_resolved", "error": 11001, "ms": 3001,
    "icmp_unanswered": False, "connectivity": "local", "http_status": None, "reply": None, "portal": None,
}

CHECK_REACHABLE = {
    "version": 2, "command": "check", "connectivity": "full", "accept": "full",
    "network": {"state": "on", "connection": ["LAN", "dial-up installed", "configured"], "flags": 0x52},
    "internet": {"reachable": True, "module_available": True, "code": "0x00000000", "reason": None,
                 "answered": ATTEMPT_ANSWERED, "evidence": ATTEMPT_ANSWERED, "portal": None,
                 "attempts": [ATTEMPT_REFUSED, ATTEMPT_SILENT, ATTEMPT_ANSWERED]},
    "addresses": {"code": "0x00000000", "last_change": "2025-03-01T12:00:00.250+01:00",
                  "last_change_unix": 1740826800},
    "servers": ["http://127.0.0.1:1/", "http://192.0.2.1/"], "probes": "TCP connect + HTTP request",
    "duration_ms": 17,
}
CHECK_PORTAL = {
    "version": 2, "command": "check", "connectivity": "portal", "accept": "limited",
    "network": {"state": "on", "connection": ["LAN"], "flags": 0x02},
    "internet": {"reachable": False, "module_available": True, "code": "0x00000000",
                 "reason": "portal: http://192.0.2.2/ redirected to http://portal.test/login", "answered": ATTEMPT_PORTAL,
                 "evidence": ATTEMPT_PORTAL, "portal": "http://portal.test/login", "attempts": [ATTEMPT_PORTAL]},
    "addresses": {"code": "0x00000000"},
    "servers": ["http://192.0.2.2/"], "probes": "TCP connect + HTTP request", "duration_ms": 16,
}
CHECK_NOT_REACHABLE = {
    "version": 2, "command": "check", "connectivity": "none", "accept": "full",
    "network": {"state": "off", "connection": [], "flags": 0},
    "internet": {"reachable": False, "module_available": False, "code": "0x8000004C", "reason": "no IPv4 network",
                 "answered": None, "evidence": ATTEMPT_NOT_RESOLVED, "portal": None,
                 "attempts": [ATTEMPT_NOT_RESOLVED], "icmp_unusable": "this user may not send ICMP echo requests",
                 "ipv6_only": True},
    "addresses": {"code": "0x00000000"},
    "servers": ["http://nowhere.test/"], "probes": "ICMP echo", "duration_ms": 3002,
}

TIME = "2025-03-01T12:00:00.250-05:30"
WATCH_LINES = [
    {"version": 2, "command": "watch", "time": TIME, "event": "network_available", "connection": ["LAN"]},
    {"version": 2, "command": "watch", "time": TIME, "event": "network_unavailable"},
    {"version": 2, "command": "watch", "time": TIME, "event": "internet_available",
     "server": "http://192.0.2.1/", "probe": "icmp", "connectivity": "full", "evidence": ATTEMPT_ANSWERED,
     "portal": None},
    {"version": 2, "command": "watch", "time": TIME, "event": "internet_available", "server": None, "probe": None,
     "connectivity": "local", "evidence": None, "portal": None},
    {"version": 2, "command": "watch", "time": TIME, "event": "internet_unavailable", "reason": "no network",
     "connectivity": "none"},
    {"version": 2, "command": "watch", "time": TIME, "event": "connectivity_changed", "connectivity": "portal",
     "evidence": ATTEMPT_PORTAL, "portal": "http://portal.test/login"},
    {"version": 2, "command": "watch", "time": TIME, "event": "addresses_changed", "last_change_unix": 1740826800},
    {"version": 2, "command": "watch", "time": TIME, "event": "poll_notice"},
]

WAITS = [
    {"version": 2, "command": "wait", "until": "internet", "result": "available", "waited_ms": 1200,
     "server": "http://192.0.2.1/", "probe": "connect", "connection": ["LAN"], "connectivity": "full",
     "accept": "full", "evidence": ATTEMPT_ANSWERED, "portal": None, "reason": None},
    {"version": 2, "command": "wait", "until": "network", "result": "timed_out", "waited_ms": 60000,
     "server": None, "probe": None, "connection": [], "connectivity": None, "accept": None, "evidence": None,
     "portal": None, "reason": "no network"},
    {"version": 2, "command": "wait", "until": "internet", "result": "interrupted", "waited_ms": 0,
     "server": None, "probe": None, "connection": ["modem"], "connectivity": "limited", "accept": "portal",
     "evidence": ATTEMPT_SILENT, "portal": None, "reason": "limited: http://192.0.2.3/ connected"},
]

GOOD = [("check reachable", CHECK_REACHABLE), ("check portal", CHECK_PORTAL),
        ("check not reachable", CHECK_NOT_REACHABLE)] + \
       [("watch " + line["event"], line) for line in WATCH_LINES] + \
       [("wait " + w["result"], w) for w in WAITS]


def closed_objects(value, path=()):
    """The path of every object in `value`: each is a closed shape."""
    if isinstance(value, dict):
        yield path
        for key, inner in value.items():
            yield from closed_objects(inner, path + (key,))
    elif isinstance(value, list):
        for index, inner in enumerate(value):
            yield from closed_objects(inner, path + (index,))


def at(value, path):
    for step in path:
        value = value[step]
    return value


class SchemaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(SCHEMA_PATH) as f:
            cls.schema = json.load(f)
        cls.validator_class = jsonschema.validators.validator_for(cls.schema)
        cls.validator = cls.validator_class(cls.schema)

    def assertRefused(self, value, why):
        self.assertFalse(self.validator.is_valid(value), why)

    def test_is_a_schema_of_its_draft(self):
        self.validator_class.check_schema(self.schema)

    def test_accepts_each_shape_the_command_prints(self):
        for name, value in GOOD:
            with self.subTest(name):
                errors = [e.message for e in self.validator.iter_errors(value)]
                self.assertEqual(errors, [])

    def test_refuses_a_stray_key_in_every_object(self):
        for name, value in GOOD:
            for path in closed_objects(value):
                with self.subTest(name, at=path):
                    bad = copy.deepcopy(value)
                    at(bad, path)["stray"] = 1
                    self.assertRefused(bad, "a stray key at %s" % (path,))

    def test_refuses_each_missing_key_that_is_always_printed(self):
        optional = {"address", "icmp_unusable", "ipv6_only", "last_change", "last_change_unix"}
        for name, value in GOOD:
            for path in closed_objects(value):
                for key in at(value, path):
                    if key in optional:
                        continue
                    with self.subTest(name, at=path, key=key):
                        bad = copy.deepcopy(value)
                        del at(bad, path)[key]
                        self.assertRefused(bad, "without %s at %s" % (key, path))

    def test_refuses_another_version_command_or_name(self):
        changes = [("version", 1), ("version", "2"), ("command", "status")]
        for name, value in GOOD:
            for key, changed in changes:
                with self.subTest(name, key=key, value=changed):
                    self.assertRefused(dict(value, **{key: changed}), "%s %r" % (key, changed))
        for field, changed in [("event", "network_flapped"), ("time", "2025-03-01 12:00:00")]:
            with self.subTest("watch", key=field):
                self.assertRefused(dict(WATCH_LINES[1], **{field: changed}), field)
        for field, changed in [("until", "dns"), ("result", "failed"), ("probe", "none"), ("waited_ms", 1.5)]:
            with self.subTest("wait", key=field):
                self.assertRefused(dict(WAITS[0], **{field: changed}), field)

    def test_refuses_attempt_values_outside_their_names(self):
        for field, changed in [("result", "ok"), ("probe", "tcp"), ("error", -1), ("ms", 2.5),
                               ("connectivity", "partial"), ("http_status", "404"), ("http_status", 42)]:
            with self.subTest(field=field):
                bad = copy.deepcopy(CHECK_NOT_REACHABLE)
                bad["internet"]["attempts"][0][field] = changed
                self.assertRefused(bad, field)


if __name__ == "__main__":
    SCHEMA_PATH = sys.argv[1]
    unittest.main(argv=[sys.argv[0], "-v"])
