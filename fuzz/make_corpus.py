#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Each seed follows the input layout described above its target's
LLVMFuzzerTestOneInput; the values are the boundary cases of each
operation (block-size edges, NaN, infinities, denormals, capacities, cycle counts).
The output is the same on every run: run it again after changing a layout.
"""
import hashlib
import math
import pathlib
import random
import struct

HERE = pathlib.Path(__file__).resolve().parent
rng = random.Random(20240917)

NAN = float("nan")
INF = float("inf")
EXTREMES = [0.0, -0.0, 1.0, -1.0, NAN, -NAN, INF, -INF, 5e-324, 2.2250738585072009e-308,
           -2.2250738585072014e-308, 1.7976931348623157e308, 1e-300, 123456789.0, -12345678.25]


def doubles(values):
    return struct.pack(f"<{len(values)}d", *values)


def quiet_nan_bits(payload):
    return struct.unpack("<d", struct.pack("<Q", 0x7FF8000000000000 | payload))[0]


def write(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def digest():
    # Two bytes placing the digest, then the message.
    fips_two_block = b"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"
    messages = {"empty": b"", "abc": b"abc", "fips-two-block": fips_two_block}
    for n in (55, 56, 63, 64, 65, 119, 120, 128, 200):
        messages[f"length-{n}"] = bytes(rng.randrange(256) for _ in range(n))
    for name, message in messages.items():
        n = len(message)
        for label, place in (("over-start", 31), ("after-end", n + 31), ("inside", n // 2 + 16)):
            write("digest", f"{name}-{label}", struct.pack("<H", place % 65536) + message)


def trajectory_input(flags, reuse, k, gamma, phase):
    values = k + gamma + phase
    return struct.pack("<BBHH", flags, reuse, len(k), len(gamma)) + doubles(values)


def trajectory():
    write("trajectory", "one-two-three-four", trajectory_input(0, 0, [1.0, 2.0, 3.0, 4.0], [1.0], [3.0]))
    write("trajectory", "empty", trajectory_input(1, 0, [], [], []))
    write("trajectory", "extreme-values", trajectory_input(0, 4, EXTREMES, EXTREMES[::-1], [-1.0]))
    write("trajectory", "nan-payloads", trajectory_input(
        1, 7, [quiet_nan_bits(p) for p in (1, 2, 0xDEAD)], [INF, -INF], [5e-324] * 5))
    wave = [0.5 + 0.3 * math.sin(j * 0.06) for j in range(96)]
    write("trajectory", "three-of-96", trajectory_input(2, 11, wave, [0.1 * math.exp(-j * 0.01) for j in range(96)],
                                                       [math.fmod(j * 0.019, 6.283185307179586) for j in range(96)]))
    write("trajectory", "constant-eight", trajectory_input(0, 2, [1.0] * 8, [], [1e308] * 3))


def allocation():
    # A 64-bit failure mask, three counts, then values.
    values = doubles([0.25, -3.5, 1e10, NAN, 2.0])
    for mask in (0, 1, 2, 4, 8, 16, 32, 0x14, 0xFFFFFFFFFFFFFFFF):
        write("allocation", f"mask-{mask:x}", struct.pack("<QBBB", mask, 4, 4, 4) + values)
    write("allocation", "empty-trajectories", struct.pack("<QBBB", 4, 0, 3, 0) + values)


def container():
    # 49 bytes of caller statistics and DNA length, then the name.
    stats = struct.pack("<QQQQdIB", 7, 8, 9, 10, 3.0, 1, 21)
    names = {
        "empty": b"",
        "test": b"test",
        "byte-one": b"\x01",
        "long-300": bytes((b % 94) + 33 for b in range(300)),
        "interior-nul": b"abc\x00def",
        "high-bytes": bytes(range(128, 256)),
        "utf8": "Ωₙ→×γ".encode(),
    }
    for label, name in names.items():
        write("container", label, stats + name)
    write("container", "odd-stats", struct.pack("<QQQQdIB", 2**64 - 1, 0, 1, 2, NAN, 2**32 - 1, 0) + b"x")


def breathing():
    # Cycles, mode, 36 coefficient reals, 64 target values, seeds, iterations.
    reals = [rng.uniform(-1, 1) for _ in range(36)]
    target = [rng.uniform(0, 1) for _ in range(64)]
    for cycles in (0, -1, 1, 3, 8, -2**31):
        write("breathing", f"cycles-{cycles}", struct.pack("<iB", cycles, 0) + doubles(reals + target))
    write("breathing", "extreme-target", struct.pack("<iB", 2, 0) + doubles((EXTREMES * 3)[:36] + (EXTREMES * 5)[:64]))
    seeds = b"".join(doubles([rng.choice(EXTREMES) for _ in range(64)]) + struct.pack("<Q", s) +
                     doubles([rng.choice(EXTREMES), NAN, 7.0]) for s in range(8))
    write("breathing", "seeds-from-input", struct.pack("<iB", 2, 1) + doubles(reals + target) + seeds +
          struct.pack("<I", 2**32 - 1))


def glyph():
    # Index, time stamp, a pair for phi_modulate, then a glyph record (144 bytes).
    record = bytes(144)
    noisy = b"".join(struct.pack("<d", rng.choice(EXTREMES)) for _ in range(18))
    cases = {
        "zero": (0, 0, 0.0, 0.0, record),
        "2023": (0, 1700000000, 1.0, 0.0, record),
        "largest": (2**32 - 1, 2**64 - 1, -1.0, 1e308, noisy),
        "index-4096": (4096, 1234567890, NAN, INF, noisy),
    }
    for label, (index, stamp, a, b, rec) in cases.items():
        write("glyph", label, struct.pack("<IQdd", index, stamp, a, b) + rec)


def context_bytes(context_id, reals, ids, fitness):
    return struct.pack("<Q", context_id) + doubles(reals) + struct.pack("<8Q", *ids) + doubles(fitness)


def dna():
    # Context id, 12 reals, 8 ids, 8 fitness values, a capacity, then pairs.
    pairs = b"".join(struct.pack("<QId", a, s, x) for a, s, x in
                     ((0, 0, 1.0), (1, 1, 1.0), (0, 2, -0.5), (2**64 - 1, 3, NAN), (5, 2**32 - 1, INF)))
    write("dna", "fresh-context", context_bytes(0, [0.0] * 12, range(8), [0.0] * 8) + struct.pack("<H", 0) + pairs)
    write("dna", "extreme-values", context_bytes(0xDEADBEEFCAFEB800, EXTREMES[:12], [2**64 - 1 - i for i in range(8)],
                                                 EXTREMES[3:11]) + struct.pack("<H", 999))
    write("dna", "large-id", context_bytes(0xFF1000101060FF0A, [127151.99999997391] + [0.0] * 11, range(8),
                                           [1e12] * 8) + struct.pack("<H", 1))


def checkpoint():
    # Mode, then a context and number, then truncation, fill and corruptions.
    busy = context_bytes(0xDEADBEEFCAFEB800, [0.25, -1.5, 3.0, 123456789.0, -12345678.25, 1e-7, 0.0, -4e-7,
                                              2.5, 7.0, -7.0, 0.5], range(8), [rng.uniform(0, 2) for _ in range(8)])
    record = 480
    chain = 8 + 8 + 32 + 256
    write("checkpoint", "fresh", b"\x00" + busy + struct.pack("<QHB", 42, record, 0))
    write("checkpoint", "truncated-in-chain", b"\x01" + busy + struct.pack("<QHB", 0, chain + 40, 0xFF))
    corrupt = b"".join(struct.pack("<HB", offset, 0x01) for offset in (0, chain + 5))
    write("checkpoint", "one-flip-in-chain", b"\x00" + busy + struct.pack("<QHB", 7, record, 0) + corrupt)
    write("checkpoint", "flips-outside", b"\x00" + busy + struct.pack("<QHB", 7, record, 0) +
          b"".join(struct.pack("<HB", offset, 0x80) for offset in (1, 100, chain - 1, chain + 96, 479)))
    write("checkpoint", "extreme-context", b"\x00" + context_bytes(2**64 - 1, EXTREMES[:12], range(8), EXTREMES[:8]) +
          struct.pack("<QHB", 2**64 - 1, 0, 0))
    # A record of bytes whose chain holds: zero digests but a true combined digest.
    zero_chain = bytes(chain) + bytes(64) + hashlib.sha256(bytes(64)).digest() + bytes(64)
    write("checkpoint", "raw-chain-holds", b"\x02" + zero_chain)
    write("checkpoint", "raw-random", b"\x02" + bytes(rng.randrange(256) for _ in range(record)))


# In this order, as the draws from rng run on from one target to the next.
MAKERS = (digest, trajectory, allocation, container, breathing, glyph, dna, checkpoint)
targets = {path.name.removesuffix("_fuzz.cpp") for path in HERE.glob("*_fuzz.cpp")}
if {make.__name__ for make in MAKERS} != targets:
    raise SystemExit(f"make_corpus.py: a seed maker for each of {sorted(targets)}, no other")
for make in MAKERS:
    make()
