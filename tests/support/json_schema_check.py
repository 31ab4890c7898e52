#!/usr/bin/env python3
"""Checks what netdetect printed with --json against its schema.

Each non-empty line of the input is one JSON object; every one must match
the schema and come from COMMAND. Prints one line per fault and exits 1 when
there is any (or when there is no object at all), else prints nothing and
exits 0.

Usage: json_schema_check.py SCHEMA COMMAND [FILE]   (no FILE: standard input)
       json_schema_check.py SCHEMA --folder FOLDER
  --folder checks every FOLDER/*.COMMAND.jsonl file, COMMAND taken from the
  file's name; a folder without such files is a fault.
"""
import glob
import json
import os
import sys

import jsonschema


class Checker:
    """The schema, and a validator for each command's own definition: the
    root's oneOf would name only which branch failed, the definition names
    the key."""

    def __init__(self, schema_path):
        with open(schema_path) as f:
            self.schema = json.load(f)
        self.validator_class = jsonschema.validators.validator_for(self.schema)
        self.validator_class.check_schema(self.schema)
        self.by_command = {}

    def validator(self, command):
        if command not in self.by_command:
            schema = {k: v for k, v in self.schema.items() if k != "oneOf"}
            schema["$ref"] = "#/$defs/" + command
            self.by_command[command] = self.validator_class(schema)
        return self.by_command[command]


def explained(error):
    """An error's messages. A watch line matches none of the events'
    definitions: the faults are those of its own event's."""
    if not error.context:
        return ["%s at %s" % (error.message, error.json_path)]
    branches = {}
    for sub in error.context:
        branches.setdefault(sub.schema_path[0], []).append(sub)
    own = [subs for subs in branches.values()
           if not any(list(sub.schema_path)[-3:] == ["properties", "event", "const"] for sub in subs)]
    if len(own) != 1:
        return ["%s at %s" % (error.message, error.json_path)]
    return [line for sub in own[0] for line in explained(sub)]


def faults(checker, text, command, where):
    """One line for each fault of the objects in `text`."""
    found = []
    lines = [(number, line) for number, line in enumerate(text.splitlines(), 1) if line.strip()]
    if not lines:
        return ["%s: no JSON object" % where]
    for number, line in lines:
        place = "%s:%d" % (where, number)
        try:
            value = json.loads(line)
        except json.JSONDecodeError as e:
            found.append("%s: not JSON (%s): %s" % (place, e, line))
            continue
        if not isinstance(value, dict) or value.get("command") != command:
            found.append("%s: not an object of %s: %s" % (place, command, line))
            continue
        for error in checker.validator(command).iter_errors(value):
            found += ["%s: %s: %s" % (place, message, line) for message in explained(error)]
    return found


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    checker = Checker(argv[1])
    found = []
    if argv[2] == "--folder":
        paths = sorted(glob.glob(os.path.join(argv[3], "*.jsonl")))
        if not paths:
            found.append("%s: no *.jsonl files" % argv[3])
        for path in paths:
            command = os.path.basename(path).rsplit(".", 2)[-2]
            with open(path) as f:
                found += faults(checker, f.read(), command, path)
    elif len(argv) == 4:
        with open(argv[3]) as f:
            found = faults(checker, f.read(), argv[2], argv[3])
    else:
        found = faults(checker, sys.stdin.read(), argv[2], "<stdin>")
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
