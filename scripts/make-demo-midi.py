#!/usr/bin/env python3
"""Writes patches/poly-demo.mid, the polyphonic demo's song: a Standard MIDI File of format 1
with a conductor track (tempo 120, then 150 BPM from bar 3), four-note chords and a melody
above them, so that up to five notes sound at once. Note offs use running status with
velocity 0."""
import struct
import sys

TPQ = 480


def vlq(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def track(events):
    """events: (tick, bytes) in any order; written with delta times and running status."""
    body = b""
    now = 0
    running = None
    for tick, data in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 == 0x90 and e[1][2] > 0)):
        body += vlq(tick - now)
        now = tick
        if data[0] < 0xF0 and data[0] == running:
            body += data[1:]
        else:
            body += data
            running = data[0] if data[0] < 0xF0 else None
    body += vlq(0) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def notes(channel, items):
    ev = []
    for start, length, note, velocity in items:
        ev.append((start, bytes([0x90 | channel, note, velocity])))
        ev.append((start + length, bytes([0x90 | channel, note, 0])))
    return ev


beat = TPQ
conductor = [(0, b"\xFF\x51\x03" + (500000).to_bytes(3, "big")),
             (0, b"\xFF\x58\x04\x04\x02\x18\x08"),
             (8 * beat, b"\xFF\x51\x03" + (400000).to_bytes(3, "big"))]
chords = [[48, 52, 55, 59], [45, 48, 52, 55], [50, 53, 57, 60], [43, 47, 50, 53]]
chord_notes = []
for bar in range(4):
    for k, note in enumerate(chords[bar]):
        chord_notes.append((bar * 4 * beat + k * 20, 4 * beat - 60, note, 70 + 8 * k))
melody = [(0, 76), (2, 74), (3, 72), (4, 72), (6, 71), (8, 74), (10, 77), (11, 76), (12, 74),
          (14, 71)]
melody_notes = [(b * beat, 2 * beat - 40 if i + 1 == len(melody) or melody[i + 1][0] - b >= 2
                 else beat - 40, n, 100) for i, (b, n) in enumerate(melody)]
song = b"MThd" + struct.pack(">IHHH", 6, 1, 3, TPQ)
song += track(conductor) + track(notes(0, chord_notes)) + track(notes(1, melody_notes))
path = sys.argv[1] if len(sys.argv) > 1 else "patches/poly-demo.mid"
with open(path, "wb") as f:
    f.write(song)
