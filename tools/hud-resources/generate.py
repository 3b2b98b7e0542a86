#!/usr/bin/env python3
"""Writes the HUD's own resources: the four cue sounds (Resources/Sounds) and the colour
logo of the processing strip (Resources/Images/VocariLogoColor.png).

Run from the repository root: python3 tools/hud-resources/generate.py
The output is deterministic, so the committed files only change with this script."""

import math
import os
import struct
import wave
import zlib

RATE = 44100
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "Resources")


def tone(partials, seconds, attack=0.008, release=0.02, decay=None, peak=0.7):
    """16-bit mono PCM of summed sine partials [(start Hz, end Hz, weight)], with short
    fades (or an exponential decay) so the cue has no clicks."""
    frames = int(seconds * RATE)
    out = bytearray()
    phases = [0.0] * len(partials)
    for n in range(frames):
        t = n / RATE
        progress = n / max(frames - 1, 1)
        sample = 0.0
        for i, (start, end, weight) in enumerate(partials):
            frequency = start + (end - start) * progress
            phases[i] += 2 * math.pi * frequency / RATE
            sample += weight * math.sin(phases[i])
        envelope = min(1.0, t / attack, (seconds - t) / release)
        if decay:
            envelope *= math.exp(-t / decay)
        value = max(-1.0, min(1.0, peak * envelope * sample))
        out += struct.pack("<h", int(round(value * 32767)))
    return bytes(out)


def write_wav(name, pcm):
    folder = os.path.join(ROOT, "Sounds")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, name)
    with wave.open(path, "wb") as file:
        file.setnchannels(1)
        file.setsampwidth(2)
        file.setframerate(RATE)
        file.writeframes(pcm)
    os.chmod(path, 0o600)


def png(width, height, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def logo_pixel(size):
    """A round smiling face: a blue-to-violet disc, white eyes and smile, soft edges."""
    centre = (size - 1) / 2
    radius = size * 0.47

    def coverage(distance, edge):
        return max(0.0, min(1.0, edge - distance + 0.5))

    def pixel(x, y):
        dx, dy = x - centre, y - centre
        distance = math.hypot(dx, dy)
        alpha = coverage(distance, radius)
        if alpha == 0:
            return (0, 0, 0, 0)
        mix = (x + y) / (2 * size)
        r = int(40 + 110 * mix)
        g = int(140 - 60 * mix)
        b = int(250 - 20 * mix)
        white = 0.0
        for ex in (-0.17, 0.17):
            white = max(white, coverage(math.hypot(dx - ex * size, dy + 0.1 * size), size * 0.06))
        smile = abs(math.hypot(dx, dy + 0.02 * size) - size * 0.24)
        if dy > 0.04 * size:
            white = max(white, coverage(smile, size * 0.035))
        r = int(r + (255 - r) * white)
        g = int(g + (255 - g) * white)
        b = int(b + (255 - b) * white)
        return (r, g, b, int(255 * alpha))

    return pixel


def main():
    # Start: a short rising two-note chirp; stop: the same falling.
    write_wav("VoiceStart.wav", tone([(740, 1110, 0.8), (1480, 2220, 0.2)], 0.14))
    write_wav("VoiceStop.wav", tone([(1110, 740, 0.8), (2220, 1480, 0.2)], 0.12))
    # The classic set: a bell-like ping to start, a small tink to stop.
    write_wav("ClassicStart.wav", tone([(1320, 1320, 0.7), (2640, 2640, 0.2), (3960, 3960, 0.1)], 0.45, decay=0.16))
    write_wav("ClassicStop.wav", tone([(2350, 2350, 0.8), (4700, 4700, 0.2)], 0.16, decay=0.05))

    folder = os.path.join(ROOT, "Images")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, "VocariLogoColor.png")
    with open(path, "wb") as file:
        file.write(png(64, 64, logo_pixel(64)))
    os.chmod(path, 0o600)


if __name__ == "__main__":
    main()
