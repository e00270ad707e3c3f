#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz harnesses from a real slot folder (one
saved by the program, with the block files b0, b1 and b10 of 0, 1 and 10
samples beside it): python3 fuzz/make_seeds.py SLOT_FOLDER. Writes
fuzz/corpus/<harness>/ and replaces what is there."""
import os
import shutil
import struct
import sys

slot = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))


def read(name):
    with open(os.path.join(slot, name), 'rb') as f:
        return f.read()


def corpus(name, seeds):
    folder = os.path.join(here, 'corpus', name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for seed_name, data in seeds.items():
        with open(os.path.join(folder, seed_name), 'wb') as f:
            f.write(data)


# Block files: a range selector byte (0: the whole file), then the file.
corpus('block_file', {
    'empty_block': b'\x00' + read('b0'),
    'one_sample': b'\x00' + read('b1'),
    'ten_samples_power': b'\x00' + read('b10'),
    'ten_samples_part': b'\x03' + read('b10'),
    'curve': b'\x00' + read('a0'),
    'curve_truncated': b'\x00' + read('f3')[:1000],
})

info = read('info')
corpus('info', {
    'saved': info,
    'name_only': info.split(b'\n')[0] + b'\n',
    'line_feeds_only': info.replace(b'\r\n', b'\n'),
    'odd_words': b'x\r\nuntrue 5\r\n\r\n  true   1e-3\r\nfalse -2\r\nfalse nan\r\ntrue 1e300\r\n',
})


def raw(data):
    return bytes([1]) + struct.pack('<H', len(data)) + data


def curve(name):
    # The first 16 points of the real curve, repeated over its 8192 points.
    return bytes([2, 15]) + read(name)[32:32 + 16 * 8]


names = [k + str(i) for k in 'afd' for i in range(6)]
whole = raw(info) + b''.join(curve(n) for n in names) + bytes([0, 3])
damaged = (raw(info) + b''.join(raw(read(n)[:200]) if n in ('a2', 'f4') else (b'\x00' if n == 'd1' else curve(n))
                                for n in names) + bytes([4, 1]))
corpus('slot_folder', {
    'saved': whole,
    'damaged_and_missing': damaged,
    'empty_folder': b'',
})
