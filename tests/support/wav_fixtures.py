#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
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

The decoder walks the RIFF chunk list (it does not search for tags): the
first "fmt " chunk, the first "data" chunk holding a whole frame. Each
channel's value takes its bits in whole bytes, or for widths that are not
whole bytes the block alignment's share of the frame when that holds them
(at most 4 bytes); it keeps 8-bit values as
(byte - 128) * 256, the top 16 bits of wider ones, and floats clipped to
-1..1 times 32767, truncated; it takes the whole frames the file holds when
the data size says more.
"""

import os
import random
import struct
import subprocess
import sys
import wave


PCM_GUID = bytes.fromhex("0100000000001000800000aa00389b71")
FLOAT_GUID = bytes.fromhex("0300000000001000800000aa00389b71")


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


def pcm_fmt(channels, width, rate, bits=None):
    return struct.pack("<HHIIHH", 1, channels, rate, rate * channels * width & 0xFFFFFFFF,
                       channels * width, bits or 8 * width)


def write_riff(path, chunks):
    with open(path, "wb") as f:
        f.write(riff(chunks))


def write_float(path, bits, channels, rate, values):
    """IEEE float samples, extensible when the name says so, with a "fact" chunk."""
    width = bits // 8
    extensible = "extensible" in path
    fmt = struct.pack("<HHIIHH", 0xFFFE if extensible else 3, channels, rate,
                      rate * channels * width, channels * width, bits)
    if extensible:
        fmt += struct.pack("<HHI", 22, bits, 3 if channels == 2 else 4) + FLOAT_GUID
    else:
        fmt += struct.pack("<H", 0)
    data = b"".join(struct.pack("<f" if bits == 32 else "<d", v) for v in values)
    write_riff(path, [chunk(b"fmt ", fmt), chunk(b"fact", struct.pack("<I", len(values) // channels)),
                      chunk(b"data", data)])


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

    # What a reader that searched for the tags instead of walking the chunks
    # misread: a comment that says "metadata", a list holding "fmt ", text
    # holding both words, a long chunk before the data, an empty data chunk
    # before the real one.
    fifty = b"".join(struct.pack("<h", v) for (v,) in random_frames(rng, 1, 2, 50))
    comment = b"INFOICMT" + struct.pack("<I", 9) + b"metadata\0"
    write_riff(j("metadata_comment"), [chunk(b"fmt ", pcm_fmt(1, 2, 8000)),
                                       chunk(b"LIST", comment), chunk(b"data", fifty)])
    holding = b"INFOICMT" + struct.pack("<I", 20) + b"fmt " + pcm_fmt(2, 1, 1000)
    write_riff(j("list_holding_fmt"), [chunk(b"LIST", holding), chunk(b"fmt ", pcm_fmt(1, 2, 8000)),
                                       chunk(b"data", fifty)])
    with open(j("text_with_tags"), "wb") as f:
        f.write(b"A text that names the fmt and data chunks but is no WAV file.\n" * 20)
    write_riff(j("bext_before_data"), [chunk(b"fmt ", pcm_fmt(1, 2, 8000)),
                                       chunk(b"bext", bytes(range(256)) * 35 + b"x" * 40),
                                       chunk(b"data", fifty)])
    write_riff(j("empty_data_first"), [chunk(b"fmt ", pcm_fmt(1, 2, 8000)), chunk(b"data", b""),
                                       chunk(b"data", b"\x01"), chunk(b"data", fifty)])
    write_riff(j("data_before_fmt"), [chunk(b"data", fifty), chunk(b"fmt ", pcm_fmt(1, 2, 8000))])

    # Sample sizes from the block alignment: 12 bits in 2-byte frames (the
    # values in the top bits), 20 bits in 4-byte frames.
    twelve = [(v << 4,) for v in [-2048, 2047, -1, 0, 1] + [rng.randrange(-2048, 2048)
                                                           for _ in range(200)]]
    write_riff(j("s12_mono"), [chunk(b"fmt ", pcm_fmt(1, 2, 16000, bits=12)),
                               chunk(b"data", b"".join(struct.pack("<h", v) for (v,) in twelve))])
    twenty = [rng.randrange(-(1 << 19), 1 << 19) << 12 for _ in range(2 * 150)]
    write_riff(j("s20_stereo_in_32"), [chunk(b"fmt ", pcm_fmt(2, 4, 44100, bits=20)),
                                       chunk(b"data", b"".join(struct.pack("<i", v) for v in twenty))])

    # IEEE float, plain and extensible, with values past full scale.
    values = [0.0, 1.0, -1.0, 0.5, -0.5, 1.5, -2.0, 1e-9, 0.99999, -0.99999] + [
        rng.uniform(-1.2, 1.2) for _ in range(400)]
    write_float(j("f32_mono"), 32, 1, 48000, values)
    write_float(j("f64_mono"), 64, 1, 22050, values)
    write_float(j("f32_stereo_extensible"), 32, 2, 44100, values)
    write_float(j("f64_mono_extensible"), 64, 1, 8000, values)
    write_float(j("f32_nan"), 32, 1, 8000, values[:20] + [float("nan")] + values[20:40])
    write_float(j("f64_infinity"), 64, 1, 8000, values[:20] + [float("-inf")])
    # Two channels of 16-bit float: not a kind that is read.
    write_riff(j("f16_stereo"), [chunk(b"fmt ", struct.pack("<HHIIHH", 3, 2, 8000, 32000, 4, 16)),
                                 chunk(b"data", bytes(64))])

    # Rates a WAV header cannot carry, and one too low to play.
    write_riff(j("rate_zero"), [chunk(b"fmt ", pcm_fmt(1, 2, 0)), chunk(b"data", fifty)])
    write_riff(j("rate_too_high"), [chunk(b"fmt ", pcm_fmt(1, 2, 4000000000)),
                                    chunk(b"data", fifty)])
    write_riff(j("rate_highest"), [chunk(b"fmt ", pcm_fmt(1, 2, 2147483647)),
                                   chunk(b"data", fifty)])
    write_riff(j("rate_20"), [chunk(b"fmt ", pcm_fmt(1, 2, 20)), chunk(b"data", fifty)])

    # Chunks missing or short, and a compressed kind of samples.
    write_riff(j("no_fmt"), [chunk(b"data", fifty)])
    write_riff(j("no_data"), [chunk(b"fmt ", pcm_fmt(1, 2, 8000)), chunk(b"LIST", comment)])
    write_riff(j("fmt_short"), [chunk(b"fmt ", pcm_fmt(1, 2, 8000)[:14]), chunk(b"data", fifty)])
    write_riff(j("adpcm"), [chunk(b"fmt ", struct.pack("<HHIIHHHH", 0x11, 1, 8000, 4055, 256, 4, 2,
                                                          505)), chunk(b"data", bytes(512))])


def walk(path):
    """The format fields, the sample kind, the bytes of one channel's value
    and the data bytes the file holds, by the chunk list."""
    with open(path, "rb") as f:
        content = f.read()
    assert content[:4] == b"RIFF" and content[8:12] == b"WAVE", "not a RIFF/WAVE file"
    chunks = []
    at = 12
    while at + 8 <= len(content):
        (size,) = struct.unpack("<I", content[at + 4:at + 8])
        chunks.append((content[at:at + 4], content[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    fmt = next(body for tag, body in chunks if tag == b"fmt ")
    tag, channels, rate, _, align, bits = struct.unpack("<HHIIHH", fmt[:16])
    kind = tag
    if tag == 0xFFFE and len(fmt) >= 40:
        kind = struct.unpack("<H", fmt[24:26])[0]
    least = (bits + 7) // 8
    share = align // channels
    width = share if bits % 8 and align % channels == 0 and least <= share <= 4 else least
    frame = channels * width
    data = next(body for tag, body in chunks if tag == b"data" and len(body) >= frame)
    return (kind, channels, rate, bits), width, data


def expect(path, channel):
    (kind, channels, rate, bits), width, data = walk(path)
    frame = channels * width
    if channels != 2:
        channel = 0
    print(rate)
    for start in range(0, len(data) - frame + 1, frame):
        value = data[start + channel * width:start + (channel + 1) * width]
        if kind == 3:
            (v,) = struct.unpack("<f" if width == 4 else "<d", value)
            print(int(max(-1.0, min(1.0, v)) * 32767))
        elif width == 1:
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
