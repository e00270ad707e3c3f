#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks a spectrogram PNG against the samples it was drawn from, sharing no
code with Corvane: the PNG is decoded here (zlib and the five row filters),
and every window's spectrum is computed by a plain DFT.

Usage: check_spectrogram_png.py SAMPLES.blow PICTURE.png
SAMPLES.blow is a block file: a 32-byte header, then little-endian doubles.
Exit status 0 when every pixel has the expected grey level; a pixel whose
exact value lies within 1e-6 of a truncation step may take either level.
"""
import math
import operator
import struct
import sys
import zlib

N = 512
HALF = N // 2


def read_samples(path):
    data = open(path, "rb").read()
    if data[:4] != b"BLOW":
        sys.exit(f"{path}: not a block file")
    body = data[32:]
    return list(struct.unpack(f"<{len(body) // 8}d", body[: len(body) // 8 * 8]))


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        chunk = data[pos + 8 : pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 0, 0):
        sys.exit(f"{path}: not 8-bit grey without interlace: {header}")
    raw = zlib.decompress(idat)
    rows, prev = [], [0] * width
    for y in range(height):
        line = raw[y * (width + 1) : (y + 1) * (width + 1)]
        kind, cur = line[0], list(line[1:])
        for x in range(width):
            a = cur[x - 1] if x > 0 else 0
            b = prev[x]
            c = prev[x - 1] if x > 0 else 0
            if kind == 1:
                cur[x] = (cur[x] + a) & 255
            elif kind == 2:
                cur[x] = (cur[x] + b) & 255
            elif kind == 3:
                cur[x] = (cur[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                cur[x] = (cur[x] + pred) & 255
        rows.append(cur)
        prev = cur
    return width, height, rows


COS = [[math.cos(2 * math.pi * ((k * n) % N) / N) for n in range(N)] for k in range(HALF + 1)]
SIN = [[math.sin(2 * math.pi * ((k * n) % N) / N) for n in range(N)] for k in range(HALF + 1)]


def window_decibels(x):
    mean = math.fsum(x) / N
    x = [v - mean for v in x]
    scale = 2 / math.sqrt(N)
    re = [0.0] * HALF
    im = [0.0] * HALF  # im[0] holds the Nyquist value
    for k in range(HALF + 1):
        r = math.fsum(map(operator.mul, x, COS[k])) * scale
        i = -math.fsum(map(operator.mul, x, SIN[k])) * scale
        if k == HALF:
            im[0] = r
        else:
            re[k] = r
            if k > 0:
                im[k] = i

    def hann(v):
        return [0.5 * v[k] - 0.25 * ((v[k - 1] if k > 0 else 0.0) + (v[k + 1] if k + 1 < HALF else 0.0))
                for k in range(HALF)]

    hr, hi = hann(re), hann(im)
    power = [a * a + b * b for a, b in zip(hr, hi)]
    positive = [p for p in power if p > 0]
    if not positive:
        return [0.0] * HALF
    floor = min(positive)
    return [10 * math.log10(p if p > 0 else floor) for p in power]


def level(v):
    return 0 if v <= 0 else 255 if v >= 255 else int(v)


def main():
    samples = read_samples(sys.argv[1])
    width, height, rows = read_png(sys.argv[2])
    windows = len(samples) // N * 2 - 1
    if (width, height) != (windows, HALF):
        sys.exit(f"picture is {width} x {height}, expected {windows} x {HALF}")
    spectra = [window_decibels(samples[c * HALF : c * HALF + N]) for c in range(windows)]
    silent = [max(s) == 0.0 for s in spectra]
    maximum = max(max(s) for s, q in zip(spectra, silent) if not q)
    wrong, near = 0, 0
    for c in range(windows):
        for j in range(HALF):
            pixel = rows[HALF - 1 - j][c]
            v = -1.0 if silent[c] else (spectra[c][j] + 60.0 - maximum) * 4.25
            choices = {level(v), level(v - 1e-6), level(v + 1e-6)}
            near += len(choices) > 1
            if pixel not in choices:
                wrong += 1
                if wrong <= 5:
                    print(f"column {c} bin {j}: grey {pixel}, exact value {v}")
    print(f"{windows} x {HALF} pixels checked, {wrong} wrong, {near} within 1e-6 of a step")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
