#!/usr/bin/env python3
"""Makes the reference recordings the preset report renders through every preset, from Debian
packages (tools/install-deps.sh installs them); nothing here is committed as audio.

  speech.wav      four of the spoken words that alsa-utils installs, one after another with short pauses
                  (48 kHz mono)
  speech-2.wav    the other four words, with longer pauses
  band.wav        a four-bar band phrase at 120 bpm (drums, finger bass, electric piano, jazz guitar lead)
  band-92.wav     a four-bar phrase at 92 bpm in another arrangement (drums with sixteenth hi-hats and a
                  tom fill, synth bass, string pad, nylon guitar arpeggios, alto sax lead)
  band-piano.wav  a four-bar phrase at 120 bpm in a third arrangement, one that sustains (acoustic piano
                  holding whole- and half-note chords, picked bass holding roots and octaves, a light groove
                  on the ride cymbal with a pushed kick and a side stick)
The band phrases are written here as MIDI files and rendered by fluidsynth with the TimGM6mb General
MIDI soundfont (48 kHz stereo). materials.txt lists the recordings with the tempo the report's transport
plays at for each (the phrase's own; 120 bpm for the words).

Run:  python3 tools/make_reference_material.py [output folder]   (default: build/reference)
"""

import struct
import subprocess
import sys
import wave
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
# file name: (words, pause between them in seconds)
SPEECH = {
    "speech": (["Front_Center", "Front_Left", "Rear_Right", "Side_Left"], 0.35),
    "speech-2": (["Front_Right", "Rear_Center", "Rear_Left", "Side_Right"], 0.7),
}
WORDS_FOLDER = Path("/usr/share/sounds/alsa")
SOUNDFONT = Path("/usr/share/sounds/sf2/TimGM6mb.sf2")
RATE = 48000
SPEECH_TEMPO_BPM = 120
TICKS_PER_BEAT = 480
FADE_SECONDS = 0.25


def make_speech(path, words, pause_seconds):
    frames = bytearray()
    for word in words:
        with wave.open(str(WORDS_FOLDER / f"{word}.wav")) as w:
            if (w.getframerate(), w.getnchannels(), w.getsampwidth()) != (RATE, 1, 2):
                sys.exit(f"unexpected format in {word}.wav")
            frames += w.readframes(w.getnframes())
        frames += bytes(2 * int(pause_seconds * RATE))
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


def tempo_track(bpm):
    return track([(0, b"\xFF\x51\x03" + (60_000_000 // bpm).to_bytes(3, "big"))])


def midi_file(bpm, tracks):
    chunks = [tempo_track(bpm)] + [track(events) for events in tracks]
    header = b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), TICKS_PER_BEAT)
    return header + b"".join(chunks)


def band_phrase(bpm):
    """Drums, finger bass, electric piano, jazz guitar lead."""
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
    return midi_file(bpm, [drums, bass, keys, lead])


def band_phrase_slow(bpm):
    """D minor, for a slower tempo: drums with a syncopated kick, sixteenth hi-hats, an open hat, a crash and a tom
    fill; synth bass, a sustained string pad, nylon guitar arpeggios in eighths and an alto sax lead."""
    drums, bass, pad, guitar, lead = [], [], [], [], []
    for channel, program, events in ((1, 38, bass), (2, 48, pad), (3, 24, guitar), (4, 65, lead)):
        events.append((0, bytes([0xC0 | channel, program])))
    chords = [(38, [62, 65, 69, 72]), (34, [62, 65, 69, 70]), (31, [62, 65, 67, 70]), (33, [61, 64, 67, 69])]
    bass_line = [(0, 0, 1.0), (1.5, 0, 0.5), (2.5, 12, 0.5), (3, 7, 0.75)]  # beat, interval, length
    arpeggio = [0, 1, 2, 3, 2, 1, 2, 3]
    melody = [(0.5, 69, 0.5), (1, 72, 1), (2, 74, 0.5), (2.5, 72, 0.5), (3, 69, 1.5),
              (5, 70, 0.5), (5.5, 69, 0.5), (6, 65, 1.5), (7.5, 67, 0.5),
              (8, 70, 1), (9, 74, 0.5), (9.5, 72, 0.5), (10, 70, 1), (11, 67, 1),
              (12, 69, 1.5), (13.5, 73, 0.5), (14, 76, 1), (15, 74, 1)]
    for bar, (root, chord) in enumerate(chords):
        base = bar * 4
        for beat in (0, 0.75, 2.5):
            note(drums, 9, base + beat, 0.25, 36, 104)
        for beat in (1, 3):
            note(drums, 9, base + beat, 0.25, 38, 100)
        note(drums, 9, base + 2.75, 0.25, 38, 40)
        for step in range(16):
            if bar == 3 and step >= 12:
                note(drums, 9, base + step / 4, 0.25, (50, 48, 47, 45)[step - 12], 92)
            elif step != 14:
                note(drums, 9, base + step / 4, 0.25, 42, 78 if step % 2 == 0 else 48)
        if bar < 3:
            note(drums, 9, base + 3.5, 0.5, 46, 64)
        if bar == 0:
            note(drums, 9, base, 1.0, 49, 96)
        for beat, interval, length in bass_line:
            note(bass, 1, base + beat, length * 0.9, root + interval, 100)
        for pitch in chord:
            note(pad, 2, base, 3.9, pitch, 38)
        for i, index in enumerate(arpeggio):
            note(guitar, 3, base + i / 2, 0.45, chord[index] - 12, 92)
    for start, pitch, length in melody:
        note(lead, 4, start, length * 0.95, pitch, 88)
    return midi_file(bpm, [drums, bass, pad, guitar, lead])


def band_phrase_piano(bpm):
    """E flat major, for material that sustains: an acoustic piano holding whole- and half-note chords, a picked
    bass holding roots and octaves with a fifth between them, and a light groove on the ride cymbal with a pushed
    kick and a side stick."""
    drums, bass, piano = [], [], []
    for channel, program, events in ((1, 34, bass), (2, 0, piano)):
        events.append((0, bytes([0xC0 | channel, program])))
    # bar: (chord, beats it holds) pairs; each chord is (bass root, piano voicing)
    bars = [[((39, [55, 58, 63, 67]), 4)],
            [((36, [55, 60, 63, 67]), 4)],
            [((44, [56, 60, 63, 68]), 2), ((46, [58, 62, 65, 70]), 2)],
            [((39, [55, 58, 63, 67, 70]), 4)]]
    bass_line = [(0, 0, 1.5), (1.5, 7, 0.5), (2, 12, 1.5), (3.5, 7, 0.5)]  # beat, interval, length
    for bar, chords in enumerate(bars):
        base = bar * 4
        for beat in (0, 1.5, 2):
            note(drums, 9, base + beat, 0.25, 36, 80)
        for beat in (1, 3):
            note(drums, 9, base + beat, 0.25, 37, 70)
        for eighth in range(8):
            note(drums, 9, base + eighth / 2, 0.5, 51, 64 if eighth % 2 == 0 else 44)
        note(drums, 9, base + 3.5, 0.5, 44, 60)
        start = 0
        for (root, voicing), beats in chords:
            for pitch in voicing:
                note(piano, 2, base + start, beats, pitch, 100)
            for beat, interval, length in bass_line:
                if start <= beat < start + beats:
                    note(bass, 1, base + beat, length * 0.9, root + interval, 98)
            start += beats
    return midi_file(bpm, [drums, bass, piano])


def render_band(folder, name, midi_bytes, seconds):
    """Renders the MIDI file with fluidsynth and keeps `seconds` of it, ending in a short fade."""
    midi = folder / f"{name}.mid"
    midi.write_bytes(midi_bytes)
    raw = folder / f"{name}-full.wav"
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(RATE), "-F", str(raw), str(SOUNDFONT),
                    str(midi)], check=True, stdout=subprocess.DEVNULL)
    # fluidsynth renders the instruments' release too; keep the bars and a short fade.
    with wave.open(str(raw)) as w:
        channels, width = w.getnchannels(), w.getsampwidth()
        frames = w.readframes(min(w.getnframes(), int(seconds * RATE)))
    samples = list(struct.unpack(f"<{len(frames) // 2}h", frames))
    fade = int(FADE_SECONDS * RATE) * channels
    for i in range(fade):
        samples[-fade + i] = int(samples[-fade + i] * (1.0 - i / fade))
    with wave.open(str(folder / f"{name}.wav"), "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(width)
        out.setframerate(RATE)
        out.writeframes(struct.pack(f"<{len(samples)}h", *samples))
    raw.unlink()


# file name: (tempo in bpm, the phrase's MIDI file at that tempo); each is four bars long
BANDS = {
    "band": (120, band_phrase),
    "band-92": (92, band_phrase_slow),
    "band-piano": (120, band_phrase_piano),
}


def main(argv):
    folder = Path(argv[1]) if len(argv) > 1 else ROOT / "build" / "reference"
    folder.mkdir(parents=True, exist_ok=True)
    words = [w for word_list, _ in SPEECH.values() for w in word_list]
    for needed in [WORDS_FOLDER / f"{w}.wav" for w in words] + [SOUNDFONT]:
        if not needed.exists():
            sys.exit(f"missing {needed}: run tools/install-deps.sh --reference")
    listing = ["# recording | tempo of the transport it plays with, bpm"]
    for name, (bpm, phrase) in BANDS.items():
        render_band(folder, name, phrase(bpm), 16 * 60 / bpm + FADE_SECONDS)
        listing.append(f"{name}.wav | {bpm}")
    for name, (word_list, pause_seconds) in SPEECH.items():
        make_speech(folder / f"{name}.wav", word_list, pause_seconds)
        listing.append(f"{name}.wav | {SPEECH_TEMPO_BPM}")
    (folder / "materials.txt").write_text("\n".join(listing) + "\n")
    print(f"reference material in {folder}")


if __name__ == "__main__":
    main(sys.argv)
