#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora under corpus/: small LZMA streams made by liblzma
(through Python's lzma module) and print formats with their argument words."""
import lzma
import os
import random
import struct

here = os.path.dirname(os.path.abspath(__file__))


def write(harness, name, data):
    folder = os.path.join(here, "corpus", harness)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def raw_lzma1(data, lc, lp, pb, preset=1):
    """Range-coded data with the end marker, as the raw LZMA1 encoder writes it."""
    flt = {"id": lzma.FILTER_LZMA1, "preset": preset, "dict_size": 1 << 16, "lc": lc, "lp": lp, "pb": pb}
    return lzma.compress(data, format=lzma.FORMAT_RAW, filters=[flt])


def stream(data, lc, lp, pb, size=None):
    """The 13-byte header (properties, dictionary size, 64-bit size) and the coded data."""
    props = (pb * 5 + lp) * 9 + lc
    size = len(data) if size is None else size
    return struct.pack("<BIQ", props, 1 << 16, size) + raw_lzma1(data, lc, lp, pb)


rng = random.Random(1)
text = b"Brisvel decodes the kernel straight into memory.\n" * 12
samples = {
    "text": text,
    "zeros": bytes(600),
    "random": bytes(rng.randrange(256) for _ in range(300)),
    "mixed": bytes(rng.randrange(4) for _ in range(400)) + text[:200],
    "one": b"A",
}

# The decoder's own corpus: streams of each kind, several property sets, one whose
# header claims more than the end marker delivers (liblzma allows lc + lp <= 4 only).
for (name, data), (lc, lp, pb) in zip(samples.items(), [(3, 0, 2), (0, 0, 0), (1, 2, 2), (4, 0, 4), (0, 4, 1)]):
    write("lzma_decode", f"{name}-lc{lc}lp{lp}pb{pb}", stream(data, lc, lp, pb))
write("lzma_decode", "end-marker-early", stream(text[:100], 3, 0, 2, size=4000))

# The round trip's corpus: two control bytes, then the data.
for index, (name, data) in enumerate(samples.items()):
    control = bytes([(index * 37) % 125, (index * 53) & 0xFF])
    write("lzma_round_trip", name, control + data[:1024])


def words(*values):
    return b"".join(struct.pack("<Q", v & 0xFFFFFFFFFFFFFFFF) for v in values)


# The print engine's corpus: format, NUL, argument words ('s' words pick a pool string
# by their low byte).
formats = [
    (b"Starting kernel at %08x...\n\n", words(0x80001000)),
    (b"[%d][%5d][%-5d][%05d][%005d][%-05d][%0-5d]", words(-42, -42, -42, -42, 42, 42)),
    (b"[%u][%x][%X][%08X][%-08x][%o][%O][%b][%3b]", words(-1, 0xABC, 0xDEF, 0x1F, 0x1F, 8, 0x1FF, 5, 1)),
    (b"[%ld][%lx][%l-5d][%lld][%-ld][%5.2d][%..d]", words(42, 42, 3, 42)),
    (b"[%%][%5%][%k][%i] abc%", b""),
    (b"[%c][%5c][%-5c][%05c]a%cb[%3c]", words(0x141, 0x41, 0x41, 0x41, 0, 0)),
    (b"[%5s][%-5s][%05s][%2s][%.2s][%3s][%s]", words(2, 2, 2, 2, 2, 0, 0)),
    (b"[%256d][%256c][%-256c][%256s]", words(1, 0x41, 0x41, 1)),
    (b"[%257d]", words(1)),
    (b"[%s]", words(6)),
    (b"[%4294967296d][%2147483648d][%4294967295s][%4294967295c][%4294967297c]", words(42, 42, 1, 0x41, 0x41)),
    (b"x" * 256 + b"%d", words(1)),
    (b"ab%d" + b"y" * 257, words(5)),
]
for index, (fmt, args) in enumerate(formats):
    write("lp_print", f"format-{index:02d}", fmt + b"\0" + args)
