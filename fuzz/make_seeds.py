#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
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
    'with_options': info + b'smooth-joins true\r\nband-limited true\r\nsteps 4\r\n',
})


# The slot name: a control byte (bit 0 pads "info" to the size limit), then "info".
corpus('slot_name', {
    'saved': b'\x00' + info,
    'carriage_return_inside': b'\x00' + b'left\rright\r\n' + info.split(b'\n', 1)[1],
    'no_line_end': b'\x00' + b'only a name',
    'empty_first_line': b'\x00' + b'\r\n' + info.split(b'\n', 1)[1],
    'utf8_and_nul': b'\x00' + 'Fl\u00f6te \u2028 \U0001F3B5'.encode() + b'\x00tail\r\n',
    'at_the_size_limit': b'\x01' + b'long name',
    'over_the_size_limit': b'\x03' + b'long name',
})

# The empty-slot check: the slot's kind, its permission bits, then a kind for
# each of the 19 file names and two others (see fuzz_slot_check.cpp).
corpus('slot_check', {
    'saved_folder': bytes([1, 7]) + bytes([1] * 19) + bytes([0, 0]),
    'empty_folder_with_notes': bytes([1, 7]) + bytes([0] * 19) + bytes([1, 2]),
    'unreadable_folder': bytes([1, 0]) + bytes([1] * 19) + bytes([0, 0]),
    'search_only_folder': bytes([1, 1]) + bytes([1] * 19) + bytes([0, 0]),
    'odd_files': bytes([1, 7]) + bytes([3, 2, 4, 5] + [0] * 15) + bytes([0, 0]),
    'link_to_folder': bytes([4, 7]) + bytes([1] * 19) + bytes([0, 0]),
    'regular_file': bytes([2, 7]),
    'fifo': bytes([3, 7]),
    'link_to_nothing': bytes([5, 7]),
    'link_loop': bytes([6, 7]),
    'link_to_file': bytes([7, 7]),
    'missing': bytes([0, 7]),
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



# One frame alone (fuzz_frame.cpp): the frame, the selected frame and the
# steps, then per frame a duration byte, a Bass byte and three curves, each a
# point count byte and points (a control byte; even: a value byte v for
# (v - 128) * 2.5; odd: a double).
def frame_curve(values):
    out = bytes([len(values) - 1])
    for v in values:
        out += b'\x01' + struct.pack('<d', v) if isinstance(v, float) else bytes([0, v])
    return out


def frame_bytes(frame, selected, steps, frames):
    out = bytes([frame, selected, steps])
    for duration, bass, a, f, d in frames:
        out += (bytes([duration]) if isinstance(duration, int) else b'\xff' + struct.pack('<d', duration))
        out += bytes([bass]) + frame_curve(a) + frame_curve(f) + frame_curve(d)
    return out


usual = (25, 0, [-0.5, -0.25, -1.0], [2.5, 2.75, 3.0, 2.6], [0.1, 0.5])
corpus('frame', {
    'usual': frame_bytes(2, 2, 3, [usual] * 6),
    'bass_selected_other': frame_bytes(1, 4, 1, [usual, (40, 1, [-0.3], [1.5, 1.8], [0.9]), usual, usual, usual, usual]),
    'loud_near_overflow': frame_bytes(0, 0, 2, [(10, 0, [300.0, 307.5], [2.0], [1e6]), usual, usual, usual, usual, usual]),
    'byte_values': frame_bytes(3, 0, 0, [(5, 0, [250], [129, 130], [128])] * 6),
    'long_frame': frame_bytes(5, 5, 9, [usual] * 5 + [(10.0, 0, [-0.2], [3.0], [0.3])]),
})


# Spectrograms (fuzz_spectrogram.cpp): a window byte (2^(b % 9 + 2)), a stop
# byte, a kind byte (0 doubles, 1 16-bit values, 2 a scaled pattern), samples.
def sine(n, period, scale=1.0):
    import math
    return [scale * math.sin(2 * math.pi * i / period) for i in range(n)]


def doubles(values):
    return b''.join(struct.pack('<d', v) for v in values)


corpus('spectrogram', {
    'sine_doubles': bytes([7, 0, 0]) + doubles(sine(1024, 37.5)),
    'sixteen_bit': bytes([7, 0, 1]) + b''.join(struct.pack('<h', int(v)) for v in sine(2048, 10.1, 20000)),
    'stopped': bytes([3, 5, 0]) + doubles(sine(512, 6.3)),
    'huge_pattern': bytes([7, 0, 2]) + struct.pack('<H', 4096) + bytes([200, 255]) + doubles(sine(16, 5.3)),
    'tiny_pattern': bytes([7, 0, 2]) + struct.pack('<H', 4096) + bytes([0, 0]) + doubles(sine(16, 5.3)),
    'silence': bytes([2, 0, 2]) + struct.pack('<H', 300) + bytes([128, 128]) + doubles([0.25]),
    'too_short': bytes([8, 0, 0]) + doubles(sine(100, 9.0)),
})



# Output files (fuzz_output_file.cpp): per entry a kind byte (0 none, 1 a
# file, 2 a folder, 3 a relative link, 4 an absolute link, 5 a link to
# /dev/null, 6 a dangling link) and a name byte (200 and above: that many
# bytes); the written name's choice and entry, the second name's, then
# anonymous, commit and the bytes.
def output_bytes(entries, first, second, anonymous, commit, data=b'RIFF....WAVE'):
    return bytes(sum(([k, n] for k, n in entries), []) + list(first) + list(second) + [anonymous, commit]) + data


plain = [(1, 0), (1, 0), (2, 0), (3, 0), (4, 0), (6, 0)]
corpus('output_file', {
    'replace_file': output_bytes(plain, (0, 1), (2, 1), 1, 1),
    'replace_file_named': output_bytes(plain, (0, 1), (3, 1), 0, 1),
    'through_links': output_bytes(plain, (0, 3), (0, 4), 1, 1),
    'dangling_link': output_bytes(plain, (0, 5), (1, 6), 1, 1),
    'longest_names': output_bytes([(1, 255), (1, 250), (2, 0), (3, 248), (0, 0), (6, 0)], (0, 0), (1, 252), 0, 1),
    'abandoned': output_bytes(plain, (1, 7), (0, 0), 1, 0),
    'descriptor_appending': output_bytes(plain, (4, 0), (0, 0), 1, 1),
    'descriptor_writing': output_bytes(plain, (4, 1), (0, 1), 0, 1),
    'pipe': output_bytes(plain, (5, 0), (5, 0), 1, 1),
    'device': output_bytes([(5, 0)] * 6, (0, 2), (0, 3), 1, 1),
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


def riff(*chunks):
    """A RIFF/WAVE file of the given (tag, payload) chunks, odd ones padded."""
    body = b'WAVE'
    for tag, payload in chunks:
        body += tag + struct.pack('<I', len(payload)) + payload + b'\0' * (len(payload) % 2)
    return b'RIFF' + struct.pack('<I', len(body)) + body


FLOAT_GUID = bytes.fromhex('0300000000001000800000aa00389b71')


def float_wav(bits, values, channels=1, extensible=False):
    width = bits // 8
    rate = 8000
    fmt = struct.pack('<HHIIHH', 0xFFFE if extensible else 3, channels, rate,
                      rate * channels * width, channels * width, bits)
    if extensible:
        fmt += struct.pack('<HHI', 22, bits, 4) + FLOAT_GUID
    code = '<f' if bits == 32 else '<d'
    data = b''.join(struct.pack(code, v) for v in values)
    return riff((b'fmt ', fmt), (b'fact', struct.pack('<I', len(values) // channels)),
                (b'data', data))


with open(program_wav, 'rb') as f:
    program = f.read()
ramp = [i / 20.0 - 1.0 for i in range(41)] + [1.5, -2.0, 1e-30]
corpus('wav_file', {
    'program_mono16': b'\x00' + program,
    'stereo16_right': b'\x01' + wav_bytes(2, 2, 40),
    'mono8': b'\x00' + wav_bytes(1, 1, 60),
    'mono24': b'\x00' + wav_bytes(1, 3, 30),
    'sox_mono32': b'\x00' + sox_bytes('-b', '32', '-e', 'signed-integer', '-r', '8000', '-c', '1'),
    'sox_float': b'\x00' + sox_bytes('-b', '32', '-e', 'floating-point', '-r', '8000', '-c', '1'),
    'sox_extensible_stereo24': b'\x01' + sox_bytes('-b', '24', '-r', '8000', '-c', '2'),
    'float32': b'\x00' + float_wav(32, ramp),
    'float64': b'\x00' + float_wav(64, ramp),
    'float32_extensible_stereo': b'\x01' + float_wav(32, ramp + [0.5], 2, True),
    'float64_extensible': b'\x00' + float_wav(64, ramp, 1, True),
    'sox_float64': b'\x00' + sox_bytes('-b', '64', '-e', 'floating-point', '-r', '8000', '-c', '1'),
})
