#!/usr/bin/env python3
"""The reference for the whole-job benchmark: the check's counts with the
Python standard library and a hash set.

Reads m206.dbf (C030) and qvt_precos.dbf (DESCRICAO) from the current
directory, brings each visible price description to 40 bytes and counts how
many of them an item record that is not deleted carries in C030.
"""
import struct


def fields_of(data):
    header_length, record_length = struct.unpack_from("<HH", data, 8)
    fields, offset, pos = {}, 1, 32
    while pos + 32 <= header_length and data[pos] != 0x0D:
        name = data[pos:pos + 11].split(b"\0", 1)[0].strip().upper().decode("latin-1")
        length = data[pos + 16]
        if data[pos + 11:pos + 12] == b"C":
            length |= data[pos + 17] << 8
        fields.setdefault(name, (offset, length))
        offset += length
        pos += 32
    count = (len(data) - header_length) // record_length
    return header_length, record_length, count, fields


def column(path, name, width):
    with open(path, "rb") as f:
        data = f.read()
    header_length, record_length, count, fields = fields_of(data)
    offset, length = fields[name]
    for i in range(count):
        start = header_length + i * record_length
        if data[start] == 0x2A:  # "*": deleted
            continue
        value = data[start + offset:start + offset + length]
        yield value[:width].ljust(width, b" ")


def main():
    items = set(column("m206.dbf", "C030", 40))
    found = missed = 0
    for description in column("qvt_precos.dbf", "DESCRICAO", 40):
        if description in items:
            found += 1
        else:
            missed += 1
    print("Final ...   Achou.: %6d  Nao Achou.: %6d" % (found, missed))


if __name__ == "__main__":
    main()
