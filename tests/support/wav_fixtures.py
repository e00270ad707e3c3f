#!/usr/bin/env python3
"""WAV files for the reader's tests, made at test time by Python's wave
module, by sox and byte by byte, and an independent decoder to check the
reader against.

  wav_fixtures.py make DIR        writes every fixture NAME.wav into DIR
  wav_fixtures.py expect FILE CH  prints the sample rate, then the 16-bit
                                  values of channel CH (0 left, 1 right;
                                  files of other channel counts give their
                                  first channel), one a line
  wav_fixtures.py decode FILE     prints the sample rate, then the values of
                                  a 16-bit mono file read by the wave module
  wav_fixtures.py samples FILE    checks the chunk layout of a mono 16- or
                                  24-bit PCM or 32-bit float file (plain or
                                  extensible) and prints "KIND BITS RATE
                                  FRAMES" (KIND pcm or float, FRAMES from the
                                  "fact" chunk or -1), then every sample: an
                                  integer, or the float's exact value

The decoder walks the RIFF chunk list (it does not search for tags), keeps
8-bit values as (byte - 128) * 256 and the top 16 bits of wider ones, and
takes the whole frames the file holds when the data size says more.
"""

import os
import random
import struct
import subprocess
import sys
import wave


def write_wave(path, channels, width, rate, frames):
    """frames: a list of tuples of raw integer values, one per channel."""
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        data = bytearray()
        for frame in frames:
            for v in frame:
                if width == 1:
                    data += bytes([v])
                else:
                    data += v.to_bytes(width, "little", signed=True)
        w.writeframes(bytes(data))


def random_frames(rng, channels, width, count):
    if width == 1:
        return [tuple(rng.randrange(256) for _ in range(channels)) for _ in range(count)]
    top = 1 << (8 * width - 1)
    return [tuple(rng.randrange(-top, top) for _ in range(channels)) for _ in range(count)]


def chunk(tag, payload):
    """A RIFF chunk; odd sizes get their pad byte."""
    body = tag + struct.pack("<I", len(payload)) + payload
    return body + (b"\0" if len(payload) % 2 else b"")


def pcm_fmt(channels, width, rate):
    return struct.pack("<HHIIHH", 1, channels, rate, rate * channels * width, channels * width,
                       8 * width)


def riff(chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def patch_data_size(path, size):
    """Overwrites the size field of the first "data" chunk."""
    with open(path, "r+b") as f:
        content = f.read()
        at = content.index(b"data") + 4
        f.seek(at)
        f.write(struct.pack("<I", size & 0xFFFFFFFF))


def sox(path, *args):
    subprocess.run(["sox", "-D", "-n", *args, path, "synth", "0.05", "sine", "300-900", "vol",
                    "0.9"], check=True)


def make(folder):
    rng = random.Random(20261221)
    j = lambda name: os.path.join(folder, name + ".wav")

    # The 8-bit extremes first: 0, 128, 255.
    write_wave(j("u8_mono"), 1, 1, 11025,
               [(0,), (128,), (255,), (1,), (127,)] + random_frames(rng, 1, 1, 500))
    write_wave(j("s16_mono"), 1, 2, 22050,
               [(-32768,), (32767,), (-1,), (0,), (1,)] + random_frames(rng, 1, 2, 3000))
    write_wave(j("s16_stereo"), 2, 2, 44100, random_frames(rng, 2, 2, 2000))
    write_wave(j("u8_stereo"), 2, 1, 8000, [(0, 255), (255, 0)] + random_frames(rng, 2, 1, 700))
    write_wave(j("u8_quad"), 4, 1, 8000, random_frames(rng, 4, 1, 300))
    write_wave(j("s24_mono"), 1, 3, 48000,
               [(-(1 << 23),), ((1 << 23) - 1,), (-1,), (255,), (256,)] +
               random_frames(rng, 1, 3, 900))
    write_wave(j("s32_mono"), 1, 4, 96000,
               [(-(1 << 31),), ((1 << 31) - 1,), (-1,), (65535,), (65536,)] +
               random_frames(rng, 1, 4, 900))
    write_wave(j("s24_stereo"), 2, 3, 44100, random_frames(rng, 2, 3, 100))

    # Written by sox: 24 and 32 bits in the extensible format, with a "fact"
    # chunk before the data; floating-point samples; plain 16-bit stereo.
    sox(j("s24_mono_extensible"), "-r", "44100", "-b", "24", "-c", "1")
    sox(j("s32_mono_extensible"), "-r", "44100", "-b", "32", "-c", "1")
    sox(j("s16_stereo_sox"), "-r", "32000", "-b", "16", "-c", "2")
    sox(j("float_mono"), "-r", "44100", "-e", "floating-point", "-b", "32", "-c", "1")

    # Chunks of odd sizes before and after "fmt ", all before "data".
    samples = b"".join(struct.pack("<h", v) for (v,) in random_frames(rng, 1, 2, 777))
    with open(j("extra_chunks"), "wb") as f:
        f.write(riff([
            chunk(b"LIST", b"INFOISFT" + struct.pack("<I", 5) + b"tool\0"),  # 17 bytes
            chunk(b"junk", b"x" * 5),
            chunk(b"fmt ", pcm_fmt(1, 2, 16000)),
            chunk(b"LIST", b"INFOICMT" + struct.pack("<I", 3) + b"ab\0"),  # 15 bytes
            chunk(b"data", samples),
        ]))

    write_wave(j("empty_data"), 1, 2, 44100, [])

    # A data size past the end: 300 frames and one more byte in the file.
    write_wave(j("size_past_end"), 1, 2, 44100, random_frames(rng, 1, 2, 301))
    patch_data_size(j("size_past_end"), 100000)
    with open(j("size_past_end"), "r+b") as f:
        f.truncate(os.path.getsize(j("size_past_end")) - 1)

    write_wave(j("size_negative"), 1, 2, 44100, random_frames(rng, 1, 2, 50))
    patch_data_size(j("size_negative"), -2)

    # A header cut off before "data", and no WAV at all.
    with open(j("s16_mono"), "rb") as src, open(j("cut_header"), "wb") as dst:
        dst.write(src.read(30))
    with open(j("not_a_wav"), "wb") as f:
        f.write(b"Just some text, long enough to be searched for tags.\n" * 300)


def walk(path):
    """The format fields and the data bytes the file holds, by the chunk list."""
    with open(path, "rb") as f:
        content = f.read()
    assert content[:4] == b"RIFF" and content[8:12] == b"WAVE", "not a RIFF/WAVE file"
    at = 12
    fmt = None
    while at + 8 <= len(content):
        tag = content[at:at + 4]
        (size,) = struct.unpack("<I", content[at + 4:at + 8])
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", content[at + 8:at + 24])
        elif tag == b"data":
            return fmt, content[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise SystemExit("no data chunk")


def expect(path, channel):
    fmt, data = walk(path)
    _, channels, rate, _, _, bits = fmt
    width = bits // 8
    frame = channels * width
    if channels != 2:
        channel = 0
    print(rate)
    for start in range(0, len(data) - frame + 1, frame):
        value = data[start + channel * width:start + (channel + 1) * width]
        if width == 1:
            print((value[0] - 128) * 256)
        else:
            print(int.from_bytes(value[-2:], "little", signed=True))


def decode(path):
    with wave.open(path, "rb") as w:
        assert w.getnchannels() == 1 and w.getsampwidth() == 2, "not 16-bit mono"
        print(w.getframerate())
        data = w.readframes(w.getnframes())
    for (v,) in struct.iter_unpack("<h", data):
        print(v)


PCM_GUID = bytes.fromhex("0100000000001000800000aa00389b71")
FLOAT_GUID = bytes.fromhex("0300000000001000800000aa00389b71")


def samples(path):
    with open(path, "rb") as f:
        content = f.read()
    assert content[:4] == b"RIFF" and content[8:12] == b"WAVE", "not a RIFF/WAVE file"
    (riff_size,) = struct.unpack("<I", content[4:8])
    assert riff_size == len(content) - 8, "RIFF size %d, file %d" % (riff_size, len(content))
    chunks = {}
    at = 12
    while at < len(content):
        tag = content[at:at + 4]
        (size,) = struct.unpack("<I", content[at + 4:at + 8])
        chunks[tag] = content[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    assert at == len(content), "chunks overrun the file"
    fmt = chunks[b"fmt "]
    tag, channels, rate, byte_rate, align, bits = struct.unpack("<HHIIHH", fmt[:16])
    assert channels == 1, "not mono"
    assert align == bits // 8 and byte_rate == rate * align, "inconsistent rates"
    kind = {1: "pcm", 3: "float"}.get(tag)
    if tag == 0xFFFE:
        (cb_size, valid, mask) = struct.unpack("<HHI", fmt[16:24])
        assert cb_size == 22 and len(fmt) == 40 and valid == bits, "bad extension"
        kind = {PCM_GUID: "pcm", FLOAT_GUID: "float"}.get(fmt[24:40])
    elif len(fmt) > 16:
        (cb_size,) = struct.unpack("<H", fmt[16:18])
        assert len(fmt) == 18 + cb_size, "bad cbSize"
    assert kind is not None, "unknown format"
    frames = struct.unpack("<I", chunks[b"fact"])[0] if b"fact" in chunks else -1
    data = chunks[b"data"]
    width = bits // 8
    assert len(data) % width == 0
    assert frames in (-1, len(data) // width), "fact chunk disagrees with the data"
    if kind == "float":
        assert bits == 32 and frames != -1, "float data without a fact chunk"
        values = [repr(v) for (v,) in struct.iter_unpack("<f", data)]
    else:
        values = [str(int.from_bytes(data[i:i + width], "little", signed=True))
                  for i in range(0, len(data), width)]
    print(kind, bits, rate, frames)
    print("\n".join(values))


if __name__ == "__main__":
    command = sys.argv[1]
    if command == "make":
        make(sys.argv[2])
    elif command == "expect":
        expect(sys.argv[2], int(sys.argv[3]))
    elif command == "decode":
        decode(sys.argv[2])
    elif command == "samples":
        samples(sys.argv[2])
    else:
        raise SystemExit("unknown command " + command)
