#!/usr/bin/env python3
"""Makes the reference recordings the preset report renders through every preset, from Debian
packages (tools/install-deps.sh installs them); nothing here is committed as audio.

  speech.wav  spoken words that alsa-utils installs, one after another with short pauses (48 kHz mono)
  band.wav    a four-bar band phrase at 120 bpm (drums, bass, electric piano, lead), written here as a
              MIDI file and rendered by fluidsynth with the TimGM6mb General MIDI soundfont (48 kHz stereo)

Run:  python3 tools/make_reference_material.py [output folder]   (default: build/reference)
"""

import struct
import subprocess
import sys
import wave
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
WORDS = ["Front_Center", "Front_Left", "Rear_Right", "Side_Left"]
WORDS_FOLDER = Path("/usr/share/sounds/alsa")
SOUNDFONT = Path("/usr/share/sounds/sf2/TimGM6mb.sf2")
RATE = 48000
PAUSE_SECONDS = 0.35
TICKS_PER_BEAT = 480
BPM = 120


def make_speech(path):
    frames = bytearray()
    for word in WORDS:
        with wave.open(str(WORDS_FOLDER / f"{word}.wav")) as w:
            if (w.getframerate(), w.getnchannels(), w.getsampwidth()) != (RATE, 1, 2):
                sys.exit(f"unexpected format in {word}.wav")
            frames += w.readframes(w.getnframes())
        frames += bytes(2 * int(PAUSE_SECONDS * RATE))
    with wave.open(str(path), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames))


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, (value & 0x7F) | 0x80)
        value >>= 7
    return bytes(out)


def track(events):
    """events: (tick, bytes) pairs; returns an MTrk chunk."""
    data, last = bytearray(), 0
    for tick, message in sorted(events, key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80)):
        data += variable_length(tick - last) + message
        last = tick
    data += variable_length(0) + b"\xFF\x2F\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def note(events, channel, start_beat, length_beats, pitch, velocity):
    on = int(start_beat * TICKS_PER_BEAT)
    off = int((start_beat + length_beats) * TICKS_PER_BEAT) - 1
    events.append((on, bytes([0x90 | channel, pitch, velocity])))
    events.append((off, bytes([0x80 | channel, pitch, 0])))


def band_phrase():
    tempo = [(0, b"\xFF\x51\x03" + (60_000_000 // BPM).to_bytes(3, "big"))]
    drums, bass, keys, lead = [], [], [], []
    for channel, program, events in ((1, 33, bass), (2, 4, keys), (3, 26, lead)):
        events.append((0, bytes([0xC0 | channel, program])))
    chords = [(45, [57, 60, 64, 67]), (41, [53, 57, 60, 64]), (43, [55, 59, 62, 67]), (40, [52, 55, 59, 64])]
    melody = [(0, 76, 1.5), (1.5, 74, 0.5), (2, 72, 1), (3, 71, 1), (4, 72, 2), (6, 69, 2),
              (8, 71, 1.5), (9.5, 72, 0.5), (10, 74, 1), (11, 76, 1), (12, 71, 3)]
    for bar, (root, chord) in enumerate(chords):
        base = bar * 4
        for beat in range(4):
            note(drums, 9, base + beat, 0.25, 36 if beat % 2 == 0 else 38, 100)
            for half in (0.0, 0.5):
                note(drums, 9, base + beat + half, 0.25, 42, 70)
            note(bass, 1, base + beat, 0.45, root - 12 + (7 if beat == 3 else 0), 96)
        for pitch in chord:
            note(keys, 2, base, 1.8, pitch, 72)
            note(keys, 2, base + 2, 1.8, pitch, 64)
    for start, pitch, length in melody:
        note(lead, 3, start, length * 0.95, pitch, 90)
    chunks = [track(tempo), track(drums), track(bass), track(keys), track(lead)]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), TICKS_PER_BEAT)
    return header + b"".join(chunks)


def make_band(folder):
    midi = folder / "band.mid"
    midi.write_bytes(band_phrase())
    raw = folder / "band-full.wav"
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(RATE), "-F", str(raw), str(SOUNDFONT),
                    str(midi)], check=True, stdout=subprocess.DEVNULL)
    # fluidsynth renders the instruments' release too; keep the four bars and a short fade.
    with wave.open(str(raw)) as w:
        channels, width = w.getnchannels(), w.getsampwidth()
        frames = w.readframes(min(w.getnframes(), int(8.25 * RATE)))
    samples = list(struct.unpack(f"<{len(frames) // 2}h", frames))
    fade = int(0.25 * RATE) * channels
    for i in range(fade):
        samples[-fade + i] = int(samples[-fade + i] * (1.0 - i / fade))
    with wave.open(str(folder / "band.wav"), "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(width)
        out.setframerate(RATE)
        out.writeframes(struct.pack(f"<{len(samples)}h", *samples))
    raw.unlink()


def main(argv):
    folder = Path(argv[1]) if len(argv) > 1 else ROOT / "build" / "reference"
    folder.mkdir(parents=True, exist_ok=True)
    for needed in [WORDS_FOLDER / f"{w}.wav" for w in WORDS] + [SOUNDFONT]:
        if not needed.exists():
            sys.exit(f"missing {needed}: run tools/install-deps.sh")
    make_speech(folder / "speech.wav")
    make_band(folder)
    print(f"reference material in {folder}")


if __name__ == "__main__":
    main(sys.argv)
