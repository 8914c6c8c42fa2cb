#!/usr/bin/env python3
"""Lists the chunks of a RIFF, RF64, AIFF or CAF file, walked here apart from
sonatil's own code, one line each, so that a test can tell which chunks an
edit kept byte for byte:

  chunk ID MD5 ZEROS          a chunk that holds no texts, in file order (ZEROS:
                              1 when its body is all zero bytes, as a filler's is,
                              or zero bytes after sonatil's mark "sonatil\0", as
                              the fillers its editor places are; RF64's ds64
                              without the container's own size)
  text HOLDER/ENTRY MD5       an entry of a chunk that holds texts: a LIST
                              chunk's entries, AIFF's text chunks, CAF's info
                              entries (MD5 of its bytes; CAF: of its value)

Usage: chunk_list.py FILE
"""
import hashlib
import struct
import sys

AIFF_TEXTS = {b"NAME", b"AUTH", b"(c) ", b"ANNO", b"APPL"}


def md5(data):
    return hashlib.md5(data).hexdigest()


def show(cid):
    return cid.decode("latin-1").replace(" ", "_")


SONATIL_FILLER = b"sonatil\0"


def chunk_line(cid, body):
    blank = body[len(SONATIL_FILLER):] if body.startswith(SONATIL_FILLER) else body
    print("chunk %s %s %d" % (show(cid), md5(body), int(not any(blank))))


def riff(data, big, rf64):
    order = ">" if big else "<"
    end = len(data) if rf64 else min(len(data), 8 + struct.unpack(order + "I", data[4:8])[0])
    sizes = {}
    at = 12
    while at + 8 <= end:
        cid = data[at:at + 4]
        size = struct.unpack(order + "I", data[at + 4:at + 8])[0]
        if cid == b"ds64":
            sizes[b"data"] = struct.unpack("<Q", data[at + 16:at + 24])[0]
        if rf64 and size == 0xffffffff:
            size = sizes.get(cid, size)
        body = data[at + 8:at + 8 + size]
        if cid == b"ds64":
            body = body[8:]  # after the RIFF size, which is the container's own, not the chunk's
        if cid == b"LIST":
            form = body[:4]
            entry = 4
            while entry + 8 <= len(body):
                eid = body[entry:entry + 4]
                esize = struct.unpack(order + "I", body[entry + 4:entry + 8])[0]
                whole = body[entry:entry + 8 + esize + (esize & 1)]
                print("text %s/%s %s" % (show(form), show(eid), md5(whole)))
                entry += 8 + esize + (esize & 1)
        else:
            chunk_line(cid, body)
        at += 8 + size + (size & 1)


def aiff(data):
    end = min(len(data), 8 + struct.unpack(">I", data[4:8])[0])
    at = 12
    while at + 8 <= end:
        cid = data[at:at + 4]
        size = struct.unpack(">I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if cid in AIFF_TEXTS:
            # An APPL chunk is named with its program's signature.
            name = show(cid) + (":" + show(body[:4]) if cid == b"APPL" else "")
            print("text AIFF/%s %s" % (name, md5(data[at:at + 8 + size + (size & 1)])))
        else:
            chunk_line(cid, body)
        at += 8 + size + (size & 1)


def caf(data):
    at = 8
    while at + 12 <= len(data):
        cid = data[at:at + 4]
        size = struct.unpack(">q", data[at + 4:at + 12])[0]
        if size < 0:
            size = len(data) - at - 12
        body = data[at + 12:at + 12 + size]
        if cid == b"info":
            parts = body[4:].split(b"\0")
            for key, value in zip(parts[0::2], parts[1::2]):
                print("text info/%s %s" % (key.decode("latin-1").replace(" ", "_"), md5(value)))
        else:
            chunk_line(cid, body)
        at += 12 + size


def main():
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    magic = data[:4]
    if magic in (b"RIFF", b"RIFX", b"RF64"):
        riff(data, magic == b"RIFX", magic == b"RF64")
    elif magic == b"FORM":
        aiff(data)
    elif magic == b"caff":
        caf(data)
    else:
        sys.exit("not a RIFF, RF64, AIFF or CAF file")


main()
