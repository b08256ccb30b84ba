#!/usr/bin/env python3
"""Helpers of the whole-job benchmark, on the tables in the current directory.

  tables.py empty DIR      DIR gets m206.dbf (a hard link) and a qvt_precos.dbf
                           without records: the same run then times the build.
  tables.py half DIR       DIR gets m206.dbf (a hard link) and a copy of
                           qvt_precos.dbf with every second description changed
                           so that it is not found.
  tables.py sqlite FILE    FILE gets an SQLite database of both tables, the
                           keys as the check makes them, with an index on C030.
"""
import os
import sqlite3
import struct
import sys

from reference_check import column, fields_of


def link_items(target):
    os.makedirs(target, exist_ok=True)
    path = os.path.join(target, "m206.dbf")
    if os.path.exists(path):
        os.remove(path)
    os.link("m206.dbf", path)


def empty(target):
    link_items(target)
    with open("qvt_precos.dbf", "rb") as f:
        header = f.read(32)
        header_length = struct.unpack_from("<H", header, 8)[0]
        f.seek(0)
        data = f.read(header_length)
    with open(os.path.join(target, "qvt_precos.dbf"), "wb") as f:
        f.write(data)


def half(target):
    link_items(target)
    with open("qvt_precos.dbf", "rb") as f:
        data = bytearray(f.read())
    header_length, record_length, count, fields = fields_of(data)
    offset, _ = fields["DESCRICAO"]
    for i in range(0, count, 2):
        # A byte no generated description holds: never found.
        data[header_length + i * record_length + offset] = 0x7E
    with open(os.path.join(target, "qvt_precos.dbf"), "wb") as f:
        f.write(data)


def to_sqlite(path):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("PRAGMA synchronous=OFF")
    db.execute("CREATE TABLE it(c030 BLOB, del INTEGER)")
    db.execute("CREATE TABLE pr(d BLOB)")

    def items():
        with open("m206.dbf", "rb") as f:
            data = f.read()
        header_length, record_length, count, fields = fields_of(data)
        offset, length = fields["C030"]
        for i in range(count):
            start = header_length + i * record_length
            value = data[start + offset:start + offset + length][:40].ljust(40, b" ")
            yield value, 1 if data[start] == 0x2A else 0

    db.executemany("INSERT INTO it VALUES(?, ?)", items())
    db.executemany("INSERT INTO pr VALUES(?)", ((d,) for d in column("qvt_precos.dbf", "DESCRICAO", 40)))
    db.execute("CREATE INDEX ix ON it(c030)")
    db.commit()
    db.close()


if __name__ == "__main__":
    {"empty": empty, "half": half, "sqlite": to_sqlite}[sys.argv[1]](sys.argv[2])
