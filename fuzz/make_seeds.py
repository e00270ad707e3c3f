#!/usr/bin/env python3
"""Makes the seed corpora of the fuzz harnesses from real files: a slot
folder saved by the program (with the block files b0, b1 and b10 of 0, 1
and 10 samples beside it), a short WAV file the program wrote, and WAV files
of other kinds made here with Python's wave module and sox:
python3 fuzz/make_seeds.py SLOT_FOLDER PROGRAM_WAV. Writes
fuzz/corpus/<harness>/ and replaces what is there."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

slot = sys.argv[1]
program_wav = sys.argv[2]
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
    'with_settings': info + b'steps 20\r\nsmooth-joins on\r\n',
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


# WAV files: a channel byte (0 left, 1 right), then the file.
def wav_bytes(channels, width, frames, rate=22050):
    with tempfile.NamedTemporaryFile(suffix='.wav') as f:
        w = wave.open(f.name, 'wb')
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        data = bytearray()
        for i in range(frames * channels):
            v = (i * 7919) % (1 << (8 * width))
            data += v.to_bytes(width, 'little')
        w.writeframes(bytes(data))
        w.close()
        return open(f.name, 'rb').read()


def sox_bytes(*args):
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, 'out.wav')
        subprocess.run(['sox', '-n'] + list(args) + [out, 'synth', '0.002', 'sine', '440'], check=True)
        return open(out, 'rb').read()


with open(program_wav, 'rb') as f:
    program = f.read()
corpus('wav_file', {
    'program_mono16': b'\x00' + program,
    'stereo16_right': b'\x01' + wav_bytes(2, 2, 40),
    'mono8': b'\x00' + wav_bytes(1, 1, 60),
    'mono24': b'\x00' + wav_bytes(1, 3, 30),
    'sox_mono32': b'\x00' + sox_bytes('-b', '32', '-e', 'signed-integer', '-r', '8000', '-c', '1'),
    'sox_float': b'\x00' + sox_bytes('-b', '32', '-e', 'floating-point', '-r', '8000', '-c', '1'),
    'sox_extensible_stereo24': b'\x01' + sox_bytes('-b', '24', '-r', '8000', '-c', '2'),
})
