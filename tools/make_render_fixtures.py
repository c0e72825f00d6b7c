#!/usr/bin/env python3
"""Makes the fixture RenderRegressionTests compares against, from impulse
renders made with `velmora-render --impulse --room <name> --rate <rate>` and
named room<index>-<rate>.wav. The fixture holds, per render, its length, its
first 2048 frames and the energy of every 10 ms after them."""
import struct
import sys
from pathlib import Path

HEAD = 2048


def read_float_wav(path):
    data = Path(path).read_bytes()
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", path
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", body)
        elif chunk == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    assert tag in (3, 0xFFFE) and bits == 32 and channels == 2, path
    count = len(samples) // 4
    values = struct.unpack("<%df" % count, samples[:count * 4])
    return rate, values[0::2], values[1::2]


def main(folder, output):
    records = []
    for wav in sorted(Path(folder).glob("room*-*.wav")):
        room, rate = wav.stem[4:].split("-")
        file_rate, left, right = read_float_wav(wav)
        assert file_rate == int(rate)
        frames = len(left)
        head = min(HEAD, frames)
        block = file_rate // 100
        energies = []
        for start in range(head, frames, block):
            end = min(frames, start + block)
            energies.append(sum(v * v for v in left[start:end]))
            energies.append(sum(v * v for v in right[start:end]))
        record = struct.pack("<IIII", int(room), file_rate, frames, head)
        record += struct.pack("<%df" % (2 * head), *[v for pair in zip(left[:head], right[:head]) for v in pair])
        record += struct.pack("<I", len(energies) // 2) + struct.pack("<%df" % len(energies), *energies)
        records.append(record)
    Path(output).write_bytes(struct.pack("<I", len(records)) + b"".join(records))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
