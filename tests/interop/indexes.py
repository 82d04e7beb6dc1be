#!/usr/bin/env python3
"""The index of vexal serve, in SQLite and in PostgreSQL.

usage: indexes.py VEXAL [PART...]
The same queries with both engines against a plain model over random objects; several servers on one index that are killed and
whose database is stopped: what was acknowledged is there once. VEXAL_SEED repeats a run. Without PostgreSQL, SQLite alone.
"""
import collections
import contextlib
import json
import os
import random
import re
import struct
import sys
import threading
import time

from checks import VEXAL, Vexal, check, free_port, run, run_parts, vexal, write
from made import element, meta
from postgres import Postgres
from wire import CT, data_set, store_status, uid

# ---- A plain model ----

# Keyword, tag, VR, level.
KEPT = (("StudyDate", 0x00080020, "DA", 1), ("SeriesDate", 0x00080021, "DA", 2), ("AccessionNumber", 0x00080050, "SH", 1),
        ("Modality", 0x00080060, "CS", 2), ("StudyDescription", 0x00081030, "LO", 1), ("PatientName", 0x00100010, "PN", 1),
        ("PatientID", 0x00100020, "LO", 1), ("PatientBirthDate", 0x00100030, "DA", 1), ("StudyInstanceUID", 0x0020000D, "UI", 1),
        ("SeriesInstanceUID", 0x0020000E, "UI", 2), ("SeriesNumber", 0x00200011, "IS", 2), ("InstanceNumber", 0x00200013, "IS", 3),
        ("SOPInstanceUID", 0x00080018, "UI", 3), ("ImageComments", 0x00204000, "LT", 3))  # the last is in no index
VR = {row[0]: row[2] for row in KEPT}
LEVELS = {"patient": "PatientID", "study": "StudyInstanceUID", "series": "SeriesInstanceUID", "image": "SOPInstanceUID"}
DEPTH = {"patient": 1, "study": 1, "series": 2, "image": 3}
CHARSETS = {"": "ascii", "ISO_IR 100": "latin-1", "ISO_IR 144": "iso8859-5", "ISO_IR 192": "utf-8"}
NAMES = {"": ("Doe^John", "DOE^JANE", "Doe^John^^", "Roe^Jan_", "doe", ""), "ISO_IR 100": ("D\xf6e^J\xe9r\xf4me", "D\xf6rr"),
         "ISO_IR 144": ("\u041b\u044e\u043a^X", "\u043b\u044e"), "ISO_IR 192": ("Yamada^Tarou=\u5c71\u7530^\u592a\u90ce", "D\xf6e^J")}
VALUES = {"StudyDate": ("20240101", "20240115", "20240131", "20240201", "19991231", "2024", ""), "SeriesDate": ("20240102", ""),
          "AccessionNumber": ("A1", "A2", "a1", "A10", "A%", "A_1", ""), "Modality": ("CT", "MR", "US", "SR"),
          "StudyDescription": ("Head", "HEAD 1", "Head*", "it's a 'test'", "Head\\Neck", ""),
          "PatientID": ("P1", "P2", "P10", "P*1", "p1", ""), "PatientBirthDate": ("19700101", "19801231", ""),
          "SeriesNumber": ("1", "01", "12", ""), "InstanceNumber": ("1", "2", "003", "+4"), "ImageComments": ("note one", "note two", "Note", "")}
KEYS = {"StudyDate": ("20240101", "20240101-20240131", "-20240115", "20240115-", "2024*", "202401-202402"),
        "AccessionNumber": ("A1", "A*", "A?", "*1", "A1\\A2", "A%", "A_*"), "Modality": ("CT", "CT\\MR", "?R"),
        "StudyDescription": ("Head", "Head*", "HEAD*", "it's*", "Neck", "*a*"), "SeriesDate": ("20240102", "-20240103"),
        "PatientName": ("doe^john", "Doe*", "D\xf6*", "*\u5c71*", "\u041b\u044e?^x", "roe^jan_", "doe*\\roe*", "??e"),
        "PatientID": ("P1", "P*", "P1\\P2", "p1", "P?", "P*1"), "PatientBirthDate": ("19700101-19800101", "19801231"),
        "SeriesNumber": ("1", "12"), "InstanceNumber": ("1", "3", "4"),
        "ImageComments": ("note one", "note*", "*o?e", "")}


def patterned(value, key):
    pattern = "".join(".*" if c == "*" else "." if c == "?" else re.escape(c) for c in key)
    return re.fullmatch(pattern, value, re.DOTALL) is not None


def matches_one(vr, value, key):
    if vr == "DA" and "-" in key:
        low, high = key.split("-")
        return bool(value) and value[:len(low)] >= low[:len(value)] and value[:len(high)] <= (high[:len(value)] or value)
    if vr == "UI":
        return value == key
    if vr == "IS" and value and key.isdigit() and int(value) == int(key):
        return True
    if vr == "PN":
        value, key = (re.sub("[A-Z]+", lambda m: m.group().lower(), text) for text in (value, key))
        return patterned(value.rstrip("^="), key) or patterned(value, key)
    return patterned(value, key)


def matches(vr, value, key):
    return key in ("", "*") or any(matches_one(vr, one, wanted) for wanted in key.split("\\") for one in value.split("\\"))


class Model:
    """The first object of a study, and of a series, tells what is known of these."""

    def __init__(self):
        self.first = {}, {}
        self.rows = []

    def add(self, instance):
        study = instance["StudyInstanceUID"] or "none of " + instance["SOPInstanceUID"]
        series = study, instance["SeriesInstanceUID"] or "none of " + instance["SOPInstanceUID"]
        row = dict(instance)
        for level, entity in ((1, study), (2, series)):
            known = self.first[level - 1].setdefault(entity, instance)
            row |= {name: known[name] for name, _, _, own in KEPT if own == level}
        self.rows.append((row, study, series))

    def find(self, level, keys):
        """The values of the keys that are not below the level, of each entity, in no order."""
        found, order = {}, [list(entities) for entities in self.first]
        for row, study, series in sorted(self.rows, key=lambda at: (order[0].index(at[1]), order[1].index(at[2]))):
            entity = {"patient": row["PatientID"], "study": study, "series": series, "image": row["SOPInstanceUID"]}[level]
            if row[LEVELS[level]] and entity not in found and all(matches(VR[name], row[name], key) for name, key in keys.items()):
                shown = [name for name in keys if next(own for kept, _, _, own in KEPT if kept == name) <= DEPTH[level]]
                counts = [other for other, a, b in self.rows if (a if level == "study" else b) == entity]
                modalities = sorted({other["Modality"] for other in counts} - {""}) if level == "study" else None
                found[entity] = [row[name] for name in shown], len(counts), modalities
        return found.values()


def random_objects(folder):
    """Files, some of which tell other things of their study than the first one did."""
    model = Model()
    for n in range(220):
        study = random.choice((1, 2, 3, 5, 8, 13, 21, n))
        charset = random.choice(list(CHARSETS))
        instance = {name: random.choice(values) for name, values in VALUES.items()}
        instance |= {"PatientName": random.choice(NAMES[charset]), "SOPInstanceUID": uid(n),
                     "StudyInstanceUID": random.choice(["1.2.%d" % study] * 20 + [""]),
                     "SeriesInstanceUID": random.choice(["1.2.%d.%d" % (study, n % 3)] * 15 + ["1.2.77", ""])}
        rows = [(0x00080005, "CS", charset), (0x00080016, "UI", CT)]
        rows += [(tag, vr, instance[name].encode(CHARSETS[charset])) for name, tag, vr, _ in KEPT]
        body = b"".join(element(*row) for row in sorted(rows, key=lambda row: row[0]) if row[2])
        write(os.path.join(folder, "%03d.dcm" % n), meta(CT, instance["SOPInstanceUID"]) + body)
        model.add(instance)
    return model


def random_query():
    level = random.choice(list(LEVELS))
    keys = {LEVELS[level]: ""}
    for name in random.sample(list(KEYS) if level == "image" else [name for name in KEYS if name != "ImageComments"], random.randrange(4)):
        keys[name] = random.choice(KEYS[name] + ("",))
    if random.random() < 0.2:
        keys["StudyInstanceUID"] = random.choice(("1.2.1", "1.2.3\\1.2.5\\1.2.999"))
    return level, keys


def compare(title, port, model, level, keys):
    """Answers in no order, as what is below the level need not come back."""
    words = [word for name, key in keys.items() for word in ("-k", name + ("=" + key if key else ""))]
    extra = {"study": ["NumberOfStudyRelatedInstances", "ModalitiesInStudy"], "series": ["NumberOfSeriesRelatedInstances"]}.get(level, [])
    root = ["--model", "patient"] if level == "patient" else []
    result = vexal("find", "127.0.0.1", port, "--level", level, *root, *words, *[w for name in extra for w in ("-k", name)], "--json")
    shown = [name for name in keys if next(own for kept, _, _, own in KEPT if kept == name) <= DEPTH[level]]
    told, wanted = [], []
    for line in result.stdout.decode().splitlines():
        answer = json.loads(line)
        count = int(answer[extra[0]]) if extra else None
        listed = sorted(filter(None, text(answer, "ModalitiesInStudy").split("\\"))) if level == "study" else None
        told.append(([text(answer, name) for name in shown], count, listed))
    for values, count, modalities in model.find(level, keys):
        wanted.append(([value.rstrip() for value in values], count if extra else None, modalities))
    told, wanted = sorted(map(repr, told)), sorted(map(repr, wanted))
    missing = collections.Counter(wanted) - collections.Counter(told)
    more = collections.Counter(told) - collections.Counter(wanted)
    check(told == wanted, "%s, %s, %s: missing %s, not wanted %s" % (title, level, keys, list(missing)[:3], list(more)[:3]))
    return len(told)


def text(answer, name):
    value = answer.get(name)
    value = "" if value is None else value
    return "\\".join(map(str, value)) if isinstance(value, list) else str(value)


def queries(folder):
    sources = os.path.join(folder, "in")
    os.mkdir(sources)
    model = random_objects(sources)
    asked = [random_query() for _ in range(60)]
    for title, options in engines():
        with Vexal("serve", os.path.join(folder, title), *options) as server:
            vexal("store", "127.0.0.1", server.port, "--quiet", "--associations", 1, sources)
            answers = sum(compare(title, server.port, model, *query) for query in asked)
            check(answers > 200, "%s: %d answers in all" % (title, answers))
            print("  %s: %d queries, %d answers" % (title, len(asked), answers))


# ---- Several servers on one index ----


class Sender(threading.Thread):
    """Sends objects to whichever of the servers takes them, each until it is acknowledged or the time is over."""

    def __init__(self, ports, instances, end):
        super().__init__()
        self.ports, self.instances, self.end, self.acknowledged, self.refused = ports, instances, end, set(), 0

    def run(self):
        for instance in self.instances:
            while time.monotonic() < self.end and instance not in self.acknowledged:
                with contextlib.suppress(OSError, AssertionError, struct.error, IndexError, TypeError):
                    if store_status(random.choice(self.ports), instance, data_set(instance)) == 0:
                        self.acknowledged.add(instance)
                        break
                self.refused += 1
                time.sleep(0.02)


def listed(port):
    """Instances of all rows, and the paths of all objects."""
    result = vexal("find", "127.0.0.1", port, "--level", "image", "-k", "SOPInstanceUID", "--json")
    return [json.loads(line)["SOPInstanceUID"] for line in result.stdout.splitlines()]


def killed_servers(folder):
    for title, options in engines():
        out, ports = os.path.join(folder, title), [free_port() for _ in range(3)]
        os.mkdir(out)

        def start(port):
            return Vexal("serve", out, *options, port=port).__enter__()

        servers = [start(port) for port in ports]
        made = [uid(n) for n in range(3000)]
        end = time.monotonic() + 12
        # Each object by two senders at once.
        senders = [Sender(ports, random.sample(made[part::2], 1500), end) for part in (0, 1, 0, 1)]
        for sender in senders:
            sender.start()
        kills = 0
        while any(sender.is_alive() for sender in senders) and time.monotonic() < end:
            time.sleep(random.uniform(0.3, 0.7))
            victim = random.randrange(3)
            servers[victim].kill()
            servers[victim].log.close()
            kills += 1
            if title == "postgres" and kills == 2:
                POSTGRES[0].stop()
                time.sleep(0.2)
                POSTGRES[0].start()
            servers[victim] = start(ports[victim])
        for sender in senders:
            sender.join()
        acknowledged = set().union(*(sender.acknowledged for sender in senders))
        rows = [listed(port) for port in ports]
        for found in rows:
            lost = acknowledged - set(found)
            check(not lost, "%s: %d of %d acknowledged objects are lost: %s" % (title, len(lost), len(acknowledged), sorted(lost)[:3]))
            check(len(found) == len(set(found)), "%s: %d rows of %d instances" % (title, len(found), len(set(found))))
        whole = 0
        for server in servers:
            server.__exit__()
        for _, _, names in os.walk(out):
            whole += sum(name.endswith(".dcm") for name in names)
        check(whole >= len(acknowledged), "%s: %d files of %d objects" % (title, whole, len(acknowledged)))
        check(kills > 2 and len(acknowledged) > 100, "%s: %d kills, %d objects" % (title, kills, len(acknowledged)))
        print("  %s: %d kills, %d objects acknowledged, %d attempts failed" %
              (title, kills, len(acknowledged), sum(sender.refused for sender in senders)))


def stopped_database(folder):
    """A database that is away: nothing is taken nor answered, and all goes on when it is back."""
    if not POSTGRES:
        return
    with Vexal("serve", os.path.join(folder, "out"), "--index", POSTGRES[0].fresh()) as server:
        check(store_status(server.port, uid(1)) == 0, "postgres: an object")
        POSTGRES[0].stop()
        begin = time.monotonic()
        check(store_status(server.port, uid(2)) != 0, "postgres, stopped: an object is taken")
        check(time.monotonic() - begin < 20, "postgres, stopped: an answer after %.0f s" % (time.monotonic() - begin))
        result = run(VEXAL, "find", "127.0.0.1", server.port, "--level", "image", "-k", "SOPInstanceUID")
        check(result.returncode != 0, "postgres, stopped: a query is answered")
        POSTGRES[0].start()
        check(store_status(server.port, uid(2)) == 0, "postgres, started again: an object is not taken")
        check(sorted(listed(server.port)) == [uid(1), uid(2)], "postgres, started again: other objects")


def addresses(folder):
    """Addresses that are refused, and what is said of them."""
    for address, says in (("postgresql://me:secret@127.0.0.1/x", "a password has no place"), ("mysql://x", "--index"),
                          ("postgresql://me@127.0.0.1:1/x", "refused")):
        result = vexal("serve", free_port(), "--dir", os.path.join(folder, "out"), "--index", address, status=2, says=says)
        check(b"secret" not in result.stderr, "serve shows a password")
    if POSTGRES:
        address = POSTGRES[0].fresh()
        with Vexal("serve", os.path.join(folder, "out"), "--index", address):
            pass
        POSTGRES[0].ask(address, "UPDATE vexal_layout SET version = version + 1")
        vexal("serve", free_port(), "--dir", os.path.join(folder, "out"), "--index", address, status=2, says="use the newer program")


POSTGRES = []


def engines():
    yield "sqlite", ()
    if POSTGRES:
        yield "postgres", ("--index", POSTGRES[0].fresh())


def main():
    with contextlib.ExitStack() as stack:
        server = Postgres()
        if server.there():
            POSTGRES.append(stack.enter_context(server))
        return run_parts(queries, killed_servers, stopped_database, addresses, chosen=sys.argv[2:])


if __name__ == "__main__":
    sys.exit(main())
