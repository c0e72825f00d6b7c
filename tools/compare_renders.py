#!/usr/bin/env python3
"""Compares two folders of WAV renders file by file: largest sample difference, and
whether lengths or channel counts differ. Exits 1 when any file differs by more than
the tolerance (default 0: bit for bit).
usage: compare_renders.py before/ after/ [tolerance]"""
import os
import struct
import sys


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    code, channels, rate, _, _, bits = fmt
    if code == 0xFFFE:
        code = struct.unpack("<H", body_of(data, b"fmt ")[24:26])[0]
    if code == 3 and bits == 32:
        values = struct.unpack(f"<{len(samples) // 4}f", samples)
    elif code == 1 and bits == 16:
        values = [v / 32768.0 for v in struct.unpack(f"<{len(samples) // 2}h", samples)]
    elif code == 1 and bits == 24:
        values = [int.from_bytes(samples[i:i + 3], "little", signed=True) / 8388608.0
                  for i in range(0, len(samples) - 2, 3)]
    else:
        raise ValueError(f"{path}: unsupported format {code}/{bits}")
    return channels, rate, values


def body_of(data, wanted):
    pos = 12
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if tag == wanted:
            return data[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    return b""


def main():
    before, after = sys.argv[1], sys.argv[2]
    tolerance = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
    worst, failed = 0.0, 0
    names = sorted(n for n in os.listdir(before) if n.endswith(".wav"))
    for name in names:
        other = os.path.join(after, name)
        if not os.path.exists(other):
            print(f"MISSING {name}")
            failed += 1
            continue
        c1, r1, a = read_wav(os.path.join(before, name))
        c2, r2, b = read_wav(other)
        if (c1, r1, len(a)) != (c2, r2, len(b)):
            print(f"SHAPE   {name}: {c1}ch {r1} Hz {len(a)} vs {c2}ch {r2} Hz {len(b)}")
            failed += 1
            continue
        diff = max((abs(x - y) for x, y in zip(a, b)), default=0.0)
        worst = max(worst, diff)
        if diff > tolerance:
            print(f"DIFFERS {name}: {diff:.3g}")
            failed += 1
    print(f"{len(names)} files, {failed} differ beyond {tolerance:g}; largest difference {worst:.3g}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
