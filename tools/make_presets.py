#!/usr/bin/env python3
"""Generates the 160 shipped factory presets from the one table below.

Writes:
  resources/presets/<Folder>/<Name>.qor      one preset file per row
  resources/FactoryPresetFiles.cmake         the preset files in table order (embedding order)
  state/EmbeddedResourcesPresetTable.h       factoryPresetTable: resource name and relative path per row

Preset files the table no longer names are removed. Every row is checked against the parameter
ranges, and the whole set against the facts the shipped set must hold (counts, ranges, file form).
Any failure stops the script with a message and writes nothing. Run from anywhere:
    python3 tools/make_presets.py [--check | --allowances]
(--check compares the committed files with what would be written, writes nothing and fails naming
each file that differs; --allowances prints the presets allowed a wider loudness range, for
tools/preset_report.sh.)
"""

import re
import sys
from decimal import Decimal
from pathlib import Path

from generated_file import ROOT, argument_parser, write_or_check

PRESET_DIR = Path("resources/presets")

# ------------------------------------------------------------------------------------------------
# The presets. One row per preset; a [Folder] line starts a folder. Columns:
#   type   delay mode       Clean Digital Slap Analog Tape OldTape RichMod Phasey BBD LoFi Diffused Quartz
#   sync   on = note value, off = time in ms          note   1Bar 1/2D 1/2 1/2T 1/4D 1/4 1/4T 1/8D 1/8
#   time   ms (kept for Time mode when synced)               1/8T 1/16D 1/16 1/16T 1/32 2Bars
#   fb     feedback %       mix  wet %                style  N, PPL (ping pong left), PPR (right)
#   tone   % (50 neutral)   wid  stereo width %       drv    drive %
#   mod    modulation depth %      mm  C chorus / V vibrato     duck  ducking %
#   hpf    wet high-pass Hz or off  lpf  wet low-pass Hz or off  sprd  stereo spread ms
#   rate   modulation rate Hz      send reverb send %  decay  reverb decay s   damp  reverb damping %
#   tube   tube stage %            in / out  input and output gain dB
# Every preset but Default uses the "VYR" reverb style; bypass off, limiter SAFE and detune 0 always.
PRESET_TABLE = """
# name                       | type     | sync | note  | time | fb  | mix | style | tone | wid | drv | mod | mm | duck | hpf | lpf   | sprd | rate | send | decay | damp | tube | in    | out
[Factory]
Default                      | Tape     | on   | 1/4   | 250  | 50  | 25  | N     | 50   | 100 | 0   | 10  | C  | 0    | off | off   | 10   | 0.25 | 0    | 4     | 50   | 0    | 0     | 0
Tape Quarter                 | Tape     | on   | 1/4   | 500  | 45  | 30  | N     | 45   | 100 | 12  | 12  | C  | 0    | off | 8500  | 10   | 0.35 | 6    | 2.2   | 45   | 0    | 0     | 0
Dotted Eighth Digital        | Digital  | on   | 1/8D  | 375  | 42  | 32  | N     | 55   | 120 | 0   | 6   | C  | 10   | 120 | off   | 14   | 0.3  | 8    | 2.5   | 40   | 0    | 0     | 0
Clean Eighths                | Clean    | on   | 1/8   | 250  | 35  | 26  | N     | 50   | 100 | 0   | 0   | C  | 0    | off | off   | 0    | 0.25 | 0    | 1.5   | 50   | 0    | 0     | 0
Analog Warmth                | Analog   | on   | 1/4   | 500  | 48  | 20  | N     | 38   | 110 | 18  | 14  | C  | 0    | 80  | 5200  | 12   | 0.4  | 5    | 2     | 55   | 10   | 0     | 0
Wide Ping Pong               | Digital  | on   | 1/8   | 250  | 50  | 26  | PPL   | 52   | 160 | 0   | 8   | C  | 0    | 150 | off   | 0    | 0.25 | 6    | 2     | 45   | 0    | 0     | 0
Slapback                     | Slap     | off  | 1/16  | 110  | 10  | 28  | N     | 48   | 0   | 8   | 0   | C  | 0    | 90  | 7000  | 0    | 0.25 | 0    | 1     | 50   | 0    | 0     | 0
Dark Repeats                 | OldTape  | on   | 1/4D  | 750  | 55  | 20  | N     | 25   | 100 | 15  | 18  | C  | 0    | off | 3200  | 10   | 0.45 | 10   | 3     | 60   | 0    | 0     | 0
Bucket Brigade               | BBD      | on   | 1/8D  | 375  | 50  | 30  | N     | 40   | 120 | 10  | 22  | C  | 0    | off | 4800  | 12   | 0.6  | 6    | 2.4   | 55   | 0    | 0     | 0
Lo-Fi Echo                   | LoFi     | on   | 1/4   | 500  | 45  | 28  | N     | 35   | 90  | 25  | 15  | C  | 0    | 250 | 4200  | 8    | 0.8  | 4    | 1.8   | 50   | 0    | 0     | 0
Diffuse Wash                 | Diffused | on   | 1/2   | 600  | 55  | 19  | N     | 45   | 150 | 0   | 20  | C  | 0    | 180 | 7500  | 20   | 0.2  | 30   | 6     | 55   | 0    | 0     | 0
Quartz Clock                 | Quartz   | on   | 1/8   | 250  | 40  | 28  | N     | 60   | 100 | 0   | 0   | C  | 0    | 200 | off   | 6    | 0.25 | 4    | 1.6   | 40   | 0    | 0     | 0
Rich Chorus Echo             | RichMod  | on   | 1/4   | 500  | 42  | 24  | N     | 52   | 140 | 0   | 40  | C  | 0    | 120 | 9500  | 16   | 0.7  | 10   | 2.8   | 45   | 0    | 0     | 0
Phase Drift                  | Phasey   | on   | 1/8D  | 375  | 48  | 30  | N     | 50   | 130 | 0   | 35  | C  | 0    | 140 | 8000  | 12   | 0.18 | 8    | 2.5   | 50   | 0    | 0     | 0
Ducked Quarter               | Digital  | on   | 1/4   | 500  | 40  | 20  | N     | 50   | 110 | 0   | 5   | C  | 60   | 150 | 9000  | 10   | 0.25 | 6    | 2     | 45   | 0    | 0     | 0
Long Ambience                | Diffused | on   | 1/2D  | 780  | 60  | 16  | N     | 42   | 170 | 0   | 18  | C  | 20   | 200 | 6500  | 25   | 0.15 | 20   | 7.5   | 60   | 0    | 0     | 0
Tape Triplets                | Tape     | on   | 1/8T  | 167  | 40  | 28  | N     | 46   | 100 | 10  | 10  | C  | 0    | 90  | 8200  | 10   | 0.3  | 4    | 1.8   | 45   | 0    | 0     | 0
Mono Echo                    | Clean    | off  | 1/4   | 380  | 38  | 25  | N     | 50   | 0   | 0   | 10  | C  | 0    | off | off   | 0    | 0.25 | 0    | 1.2   | 50   | 0    | 0     | 0
Spacious Stereo              | Digital  | on   | 1/4D  | 750  | 45  | 30  | N     | 52   | 200 | 0   | 10  | C  | 0    | 160 | off   | 35   | 0.22 | 14   | 3.5   | 45   | 0    | 0     | 0
Tight Double                 | Clean    | off  | 1/32  | 45   | 8   | 30  | N     | 55   | 180 | 0   | 12  | C  | 0    | 110 | off   | 18   | 0.5  | 0    | 1     | 50   | 0    | 0     | 0
[Classics]
01-Studio Tape Echo          | Tape     | on   | 1/4   | 250  | 62  | 55  | N     | 48   | 110 | 14  | 12  | C  | 0    | 20  | 9200  | 10   | 0.3  | 4    | 2     | 40   | 0    | 0     | 0
02-Rockabilly Slap           | Slap     | off  | 1/16  | 95   | 8   | 40  | N     | 55   | 0   | 10  | 0   | C  | 0    | 120 | 6500  | 0    | 0.25 | 0    | 1     | 50   | 10   | 0     | 0
03-Triple Head Space         | OldTape  | on   | 1/8D  | 375  | 55  | 38  | N     | 42   | 120 | 16  | 20  | C  | 0    | 90  | 5200  | 12   | 0.55 | 12   | 3     | 55   | 0    | 0     | 0
04-Analog Box                | Analog   | on   | 1/4   | 500  | 45  | 22  | N     | 40   | 100 | 15  | 12  | C  | 0    | off | 4600  | 10   | 0.45 | 0    | 1.5   | 50   | 0    | 0     | 0
05-Dub Siren Echo            | Tape     | on   | 1/4D  | 750  | 72  | 17  | N     | 38   | 130 | 22  | 15  | C  | 0    | 200 | 3500  | 14   | 0.35 | 12   | 3.5   | 60   | 10   | 0     | 0
06-Eighties Digital          | Digital  | on   | 1/8   | 250  | 45  | 30  | PPL   | 58   | 150 | 0   | 25  | C  | 0    | 180 | off   | 0    | 0.8  | 10   | 2.5   | 35   | 0    | 0     | 0
07-Bucket Chorus Echo        | BBD      | on   | 1/4   | 500  | 40  | 30  | N     | 42   | 140 | 8   | 45  | C  | 0    | off | 4400  | 15   | 0.9  | 6    | 2     | 55   | 0    | 0     | 0
08-Stadium Dotted            | Digital  | on   | 1/8D  | 375  | 50  | 25  | N     | 55   | 180 | 0   | 8   | C  | 15   | 220 | off   | 20   | 0.3  | 18   | 3.8   | 40   | 0    | 0     | 0
09-Wobbly Cassette           | OldTape  | off  | 1/4   | 420  | 40  | 24  | N     | 35   | 90  | 18  | 35  | V  | 0    | 150 | 3800  | 8    | 0.9  | 4    | 1.6   | 60   | 15   | 0     | 0
10-Double Track              | Clean    | off  | 1/32  | 38   | 5   | 45  | N     | 50   | 150 | 0   | 8   | C  | 0    | 90  | off   | 22   | 0.45 | 0    | 1     | 50   | 0    | 0     | 0
[Style Tour]
Clean Reference              | Clean    | on   | 1/4   | 500  | 40  | 30  | N     | 50   | 100 | 0   | 0   | C  | 0    | off | off   | 10   | 0.25 | 0    | 2     | 50   | 0    | 0     | 0
Digital Precision            | Digital  | on   | 1/8D  | 375  | 45  | 30  | N     | 55   | 120 | 0   | 5   | C  | 0    | 100 | off   | 12   | 0.25 | 6    | 2     | 45   | 0    | 0     | 0
Slap Room                    | Slap     | off  | 1/16  | 120  | 15  | 30  | N     | 50   | 60  | 5   | 0   | C  | 0    | 100 | 8000  | 6    | 0.25 | 10   | 0.8   | 55   | 0    | 0     | 0
Analog Glow                  | Analog   | on   | 1/4   | 500  | 50  | 20  | N     | 40   | 110 | 20  | 12  | C  | 0    | off | 5500  | 10   | 0.4  | 6    | 2.2   | 50   | 15   | 0     | 0
Tape Saturation              | Tape     | on   | 1/4   | 500  | 52  | 20  | N     | 44   | 100 | 35  | 14  | C  | 0    | 80  | 7000  | 10   | 0.35 | 6    | 2     | 50   | 25   | 0     | 0
Old Tape Wow                 | OldTape  | on   | 1/4D  | 750  | 50  | 20  | N     | 35   | 100 | 20  | 40  | C  | 0    | 80  | 4000  | 10   | 0.6  | 8    | 2.5   | 60   | 10   | 0     | 0
Rich Mod Shimmer             | RichMod  | on   | 1/8D  | 375  | 45  | 32  | N     | 58   | 150 | 0   | 55  | C  | 0    | 150 | off   | 18   | 1.1  | 15   | 4     | 40   | 0    | 0     | 0
Phasey Sweep                 | Phasey   | on   | 1/4   | 500  | 55  | 20  | N     | 52   | 130 | 0   | 50  | C  | 0    | 120 | 9000  | 12   | 0.12 | 22   | 3     | 45   | 0    | 0     | 0
BBD Murk                     | BBD      | off  | 1/4   | 350  | 55  | 32  | N     | 30   | 110 | 15  | 25  | C  | 0    | 90  | 3000  | 10   | 0.7  | 6    | 2.2   | 65   | 0    | 0     | 0
Lo-Fi Crunch                 | LoFi     | on   | 1/8   | 250  | 45  | 26  | N     | 40   | 100 | 45  | 15  | C  | 0    | 300 | 3600  | 8    | 1.2  | 4    | 1.5   | 55   | 20   | -0.5  | 0
[Vocal]
Vocal Slap                   | Slap     | off  | 1/16  | 90   | 10  | 18  | N     | 52   | 40  | 0   | 0   | C  | 20   | 200 | 7500  | 6    | 0.25 | 6    | 1     | 50   | 0    | 0     | 0
Vocal Quarter Throw          | Digital  | on   | 1/4   | 500  | 40  | 20  | N     | 50   | 120 | 0   | 6   | C  | 55   | 300 | 8000  | 12   | 0.3  | 12   | 2.5   | 50   | 0    | 0     | 0
Ballad Echo                  | Tape     | on   | 1/4D  | 750  | 45  | 24  | N     | 45   | 130 | 6   | 12  | C  | 45   | 250 | 7000  | 15   | 0.3  | 18   | 3.5   | 55   | 0    | 0     | 0
Pop Eighths                  | Digital  | on   | 1/8   | 250  | 30  | 20  | N     | 55   | 140 | 0   | 8   | C  | 50   | 350 | 9500  | 14   | 0.4  | 10   | 2     | 45   | 0    | 0     | 0
Ducked Lead Echo             | Analog   | on   | 1/8D  | 375  | 42  | 26  | N     | 46   | 120 | 8   | 12  | C  | 70   | 280 | 6200  | 12   | 0.35 | 10   | 2.2   | 50   | 0    | 0     | 0
Airy Vocal Space             | Diffused | on   | 1/4   | 500  | 35  | 22  | N     | 55   | 160 | 0   | 15  | C  | 40   | 400 | 10000 | 20   | 0.2  | 30   | 4.5   | 40   | 0    | 0     | 0
Ad-lib Throw                 | Tape     | on   | 1/2   | 700  | 50  | 35  | PPL   | 45   | 150 | 10  | 10  | C  | 30   | 450 | 6000  | 0    | 0.3  | 15   | 3     | 55   | 0    | 0     | 0
Soft Doubler                 | Clean    | off  | 1/32  | 42   | 6   | 24  | N     | 52   | 170 | 0   | 15  | C  | 0    | 150 | off   | 24   | 0.6  | 0    | 1     | 50   | 0    | 0     | 0
Choir Space                  | Diffused | on   | 1/2D  | 800  | 55  | 17  | N     | 44   | 180 | 0   | 20  | C  | 25   | 250 | 7000  | 30   | 0.15 | 25   | 8     | 55   | 0    | 0     | 0
Intimate Room Echo           | Slap     | off  | 1/16  | 140  | 20  | 16  | N     | 50   | 80  | 0   | 0   | C  | 15   | 180 | 8500  | 8    | 0.25 | 12   | 1.2   | 50   | 0    | 0     | 0
[Chorus & Modulation]
Lush Stereo Chorus           | RichMod  | off  | 1/32  | 34   | 12  | 45  | N     | 55   | 180 | 0   | 60  | C  | 0    | off | off   | 20   | 0.8  | 6    | 1.5   | 40   | 0    | 0     | 0
Vibrato Warble               | Analog   | off  | 1/32  | 36   | 5   | 96  | N     | 50   | 60  | 0   | 55  | V  | 0    | off | off   | 0    | 4.5  | 35   | 1     | 50   | 0    | 0     | 0
Slow Ensemble                | RichMod  | on   | 1/16  | 125  | 20  | 40  | N     | 50   | 170 | 0   | 70  | C  | 0    | 120 | 10000 | 25   | 0.12 | 10   | 2     | 45   | 0    | 0     | 0
Tape Flutter                 | OldTape  | on   | 1/8   | 250  | 35  | 30  | N     | 42   | 110 | 12  | 50  | V  | 0    | off | 5000  | 10   | 2.5  | 4    | 1.5   | 55   | 0    | 0     | 0
Seasick Wobble               | OldTape  | on   | 1/4   | 500  | 45  | 40  | N     | 38   | 120 | 10  | 85  | V  | 0    | 90  | 4500  | 10   | 0.6  | 25   | 2     | 60   | 0    | 0     | 0
Gentle Shimmer               | RichMod  | on   | 1/8D  | 375  | 40  | 28  | N     | 60   | 160 | 0   | 35  | C  | 0    | 200 | off   | 18   | 0.35 | 20   | 4     | 35   | 0    | 0     | 0
Phaser Echo                  | Phasey   | on   | 1/8   | 250  | 50  | 35  | N     | 50   | 140 | 0   | 65  | C  | 0    | 150 | 8500  | 15   | 0.2  | 8    | 2.5   | 45   | 0    | 0     | 0
BBD Chorus                   | BBD      | off  | 1/32  | 40   | 10  | 50  | N     | 45   | 160 | 0   | 50  | C  | 0    | off | 6000  | 16   | 0.7  | 4    | 1.5   | 50   | 0    | 0     | 0
Wide Modulated Repeats       | Digital  | on   | 1/4   | 500  | 45  | 24  | PPR   | 52   | 170 | 0   | 45  | C  | 0    | 140 | 10000 | 0    | 0.5  | 10   | 3     | 45   | 0    | 0     | 0
Dreamy Vibrato               | Tape     | off  | 1/8   | 260  | 30  | 35  | N     | 45   | 120 | 5   | 40  | V  | 0    | off | 7000  | 12   | 1.4  | 15   | 3     | 50   | 0    | 0     | 0
[Reverbs & Spaces]
Small Room Echo              | Slap     | off  | 1/16  | 130  | 25  | 25  | N     | 48   | 120 | 0   | 5   | C  | 0    | 120 | 8000  | 10   | 0.25 | 25   | 1.2   | 55   | 0    | 0     | 0
Hall Repeats                 | Digital  | on   | 1/4   | 500  | 40  | 32  | N     | 48   | 150 | 0   | 10  | C  | 0    | 150 | 9000  | 20   | 0.25 | 40   | 4.5   | 50   | 0    | 0     | 0
Cathedral Echo               | Diffused | on   | 1/2   | 700  | 50  | 37  | N     | 42   | 170 | 0   | 15  | C  | 0    | 180 | 6500  | 30   | 0.15 | 75   | 12    | 55   | 0    | 0     | 0
Ambient Cloud                | Diffused | on   | 1/4D  | 750  | 60  | 36  | N     | 45   | 190 | 0   | 30  | C  | 0    | 160 | 7000  | 0    | 0.1  | 70   | 9     | 50   | 0    | 0     | -0.8
Plate Slapback               | Slap     | off  | 1/16  | 100  | 12  | 30  | N     | 55   | 100 | 0   | 0   | C  | 0    | 200 | 10000 | 8    | 0.25 | 35   | 2     | 35   | 0    | 0     | 0
Endless Space                | Quartz   | on   | 1/2D  | 820  | 60  | 34  | N     | 40   | 200 | 0   | 20  | C  | 0    | 190 | 6000  | 0    | 0.08 | 80   | 16    | 80   | 0    | 0     | -1.0
Tight Booth                  | Clean    | off  | 1/32  | 55   | 15  | 20  | N     | 50   | 100 | 0   | 0   | C  | 0    | 150 | 9000  | 6    | 0.25 | 20   | 0.5   | 60   | 0    | 0     | 0
Diffused Hall                | Diffused | on   | 1/4   | 500  | 45  | 38  | N     | 48   | 160 | 0   | 12  | C  | 0    | 160 | 8000  | 22   | 0.2  | 50   | 6     | 50   | 0    | 0     | 0
Night Sky                    | Quartz   | on   | 1/8D  | 375  | 55  | 42  | PPL   | 55   | 180 | 0   | 25  | C  | 0    | 160 | 9500  | 0    | 0.18 | 70   | 9     | 40   | 0    | 0     | 0
Canyon                       | Clean    | off  | 1/2   | 650  | 35  | 30  | N     | 40   | 150 | 0   | 0   | C  | 0    | off | 5000  | 45   | 0.25 | 30   | 5     | 65   | 0    | 0     | 0
[Guitar]
Lead Guitar Echo             | Tape     | on   | 1/8D  | 375  | 42  | 30  | N     | 48   | 130 | 8   | 10  | C  | 35   | 150 | 7500  | 14   | 0.3  | 10   | 2.5   | 50   | 0    | 0     | 0
Ghost Trails                 | Diffused | on   | 1/4D  | 750  | 60  | 18  | N     | 42   | 180 | 0   | 25  | C  | 20   | 200 | 6000  | 30   | 0.2  | 45   | 8     | 55   | 0    | 0     | 0
Clean Strum Ambience         | Clean    | on   | 1/4   | 500  | 35  | 25  | N     | 52   | 160 | 0   | 10  | C  | 0    | 180 | 10000 | 20   | 0.3  | 25   | 3     | 45   | 0    | 0     | 0
Funk Slap                    | Slap     | off  | 1/16  | 75   | 10  | 30  | N     | 55   | 80  | 5   | 0   | C  | 0    | 250 | 8000  | 6    | 0.25 | 0    | 1     | 50   | 0    | 0     | 0
Country Slapback             | Slap     | off  | 1/16  | 115  | 12  | 38  | N     | 52   | 20  | 12  | 0   | C  | 0    | 150 | 7000  | 0    | 0.25 | 0    | 1     | 50   | 10   | 0     | 0
Ambient Swells               | RichMod  | on   | 1/2   | 700  | 60  | 50  | N     | 45   | 190 | 0   | 40  | C  | 0    | 190 | 7500  | 35   | 0.25 | 55   | 10    | 50   | 0    | 0     | -1
Crunch Rhythm Echo           | Analog   | on   | 1/8   | 250  | 30  | 24  | N     | 42   | 110 | 20  | 8   | C  | 40   | 200 | 5000  | 10   | 0.4  | 0    | 1.5   | 50   | 0    | 0     | 0
Surf Tape Drip               | Tape     | off  | 1/8   | 280  | 40  | 35  | N     | 50   | 100 | 15  | 18  | C  | 0    | 120 | 6500  | 10   | 0.5  | 30   | 2.5   | 40   | 10   | 0     | 0
Post-Rock Wall               | Digital  | on   | 1/8D  | 375  | 70  | 18  | PPL   | 50   | 200 | 10  | 20  | C  | 0    | 200 | 8500  | 0    | 0.3  | 50   | 7     | 45   | 0    | 0     | 0
Blues Quarter                | Analog   | on   | 1/4   | 500  | 38  | 22  | N     | 40   | 100 | 15  | 10  | C  | 25   | off | 4800  | 10   | 0.4  | 8    | 2     | 55   | 10   | 0     | 0
[Bass]
Dub Bass Echo                | Tape     | on   | 1/4D  | 750  | 55  | 27  | N     | 35   | 100 | 15  | 10  | C  | 20   | 400 | 3000  | 10   | 0.3  | 8    | 2.5   | 60   | 10   | 0     | 0
Subtle Bass Space            | Clean    | on   | 1/8   | 250  | 20  | 18  | N     | 45   | 100 | 0   | 0   | C  | 30   | 350 | 5000  | 10   | 0.25 | 10   | 1.5   | 55   | 0    | 0     | 0
Synth Bass Eighths           | Digital  | on   | 1/8   | 250  | 35  | 30  | PPL   | 50   | 140 | 0   | 5   | C  | 30   | 450 | 8000  | 0    | 0.25 | 0    | 2     | 50   | 0    | 0     | 0
Fretless Chorus Echo         | RichMod  | on   | 1/4   | 500  | 30  | 22  | N     | 45   | 150 | 0   | 45  | C  | 20   | 300 | 6000  | 18   | 0.5  | 12   | 2.5   | 50   | 0    | 0     | 0
Bass Slap Tight              | Slap     | off  | 1/16  | 60   | 8   | 22  | N     | 50   | 60  | 5   | 0   | C  | 0    | 500 | 7000  | 6    | 0.25 | 0    | 1     | 50   | 0    | 0     | 0
Low End Safe Echo            | Analog   | on   | 1/4   | 500  | 40  | 26  | N     | 42   | 100 | 10  | 8   | C  | 40   | 650 | 4500  | 10   | 0.35 | 6    | 1.8   | 55   | 0    | 0     | 0
Reggae Bass Throws           | OldTape  | on   | 1/8D  | 375  | 60  | 33  | N     | 32   | 110 | 18  | 15  | C  | 15   | 500 | 2600  | 12   | 0.4  | 10   | 2.5   | 65   | 10   | 0     | 0
Funky Bass Doubler           | Clean    | off  | 1/32  | 48   | 6   | 30  | N     | 50   | 160 | 0   | 10  | C  | 0    | 300 | off   | 20   | 0.5  | 0    | 1     | 50   | 0    | 0     | 0
Driven Bass Repeats          | BBD      | on   | 1/8   | 250  | 45  | 24  | N     | 38   | 100 | 35  | 12  | C  | 25   | 400 | 3400  | 10   | 0.6  | 0    | 1.5   | 50   | 20   | -0.5  | 0
Sub Friendly Ping Pong       | Quartz   | on   | 1/4   | 500  | 40  | 28  | PPR   | 50   | 130 | 0   | 0   | C  | 20   | 600 | 9000  | 0    | 0.25 | 8    | 2     | 45   | 0    | 0     | 0
[Drums]
Snare Slap                   | Slap     | off  | 1/16  | 85   | 10  | 25  | N     | 55   | 100 | 8   | 0   | C  | 0    | 250 | 9000  | 8    | 0.25 | 15   | 1     | 45   | 0    | 0     | 0
Drum Room Echo               | Clean    | on   | 1/16  | 125  | 25  | 22  | N     | 48   | 140 | 0   | 0   | C  | 0    | 200 | 8000  | 12   | 0.25 | 30   | 1.5   | 55   | 0    | 0     | 0
Hi-Hat Sixteenths            | Digital  | on   | 1/16  | 125  | 35  | 30  | PPL   | 60   | 170 | 0   | 0   | C  | 0    | 600 | 13000 | 0    | 0.25 | 0    | 1.5   | 40   | 0    | 0     | 0
Trashy Kit Echo              | LoFi     | on   | 1/8   | 250  | 40  | 27  | N     | 40   | 110 | 50  | 10  | C  | 0    | 300 | 4000  | 10   | 1    | 10   | 1.5   | 55   | 25   | -0.5  | 0
Tom Trails                   | Tape     | on   | 1/4   | 500  | 45  | 30  | N     | 40   | 150 | 12  | 10  | C  | 20   | 120 | 5500  | 18   | 0.3  | 30   | 2.5   | 55   | 0    | 0     | 0
Clap Ping Pong               | Digital  | on   | 1/8D  | 375  | 45  | 28  | PPR   | 55   | 180 | 0   | 0   | C  | 0    | 400 | off   | 0    | 0.25 | 20   | 2.5   | 45   | 0    | 0     | 0
Lo-Fi Loop Echo              | LoFi     | on   | 1/8D  | 375  | 40  | 26  | N     | 35   | 100 | 30  | 18  | C  | 0    | 200 | 3500  | 10   | 0.9  | 6    | 1.5   | 55   | 15   | -0.5  | 0
Breakbeat Dotted             | Analog   | on   | 1/16D | 188  | 38  | 28  | N     | 45   | 130 | 15  | 8   | C  | 0    | 180 | 6000  | 12   | 0.4  | 8    | 1.5   | 50   | 10   | 0     | -0.5
Percussion Spread            | Quartz   | off  | 1/16  | 60   | 20  | 30  | N     | 55   | 200 | 0   | 5   | C  | 0    | 250 | 12000 | 40   | 0.25 | 12   | 1.5   | 45   | 0    | 0     | 0
Snare Throw Dub              | OldTape  | on   | 1/4D  | 750  | 65  | 25  | N     | 35   | 130 | 20  | 15  | C  | 0    | 350 | 3200  | 15   | 0.4  | 20   | 3.5   | 60   | 10   | 0     | 0
[Solo]
Sax Echo Hall                | Tape     | on   | 1/4   | 500  | 38  | 26  | N     | 46   | 140 | 5   | 10  | C  | 35   | 200 | 7500  | 16   | 0.3  | 30   | 3.5   | 50   | 0    | 0     | 0
Synth Lead Dotted            | Digital  | on   | 1/8D  | 375  | 50  | 24  | PPL   | 55   | 170 | 0   | 12  | C  | 30   | 250 | 11000 | 0    | 0.4  | 18   | 3     | 40   | 0    | 0     | 0
Trumpet Space                | Analog   | on   | 1/4D  | 750  | 35  | 24  | N     | 42   | 130 | 5   | 8   | C  | 40   | 250 | 6000  | 14   | 0.3  | 25   | 3.5   | 55   | 0    | 0     | 0
Flute Shimmer                | RichMod  | on   | 1/8   | 250  | 40  | 28  | N     | 58   | 160 | 0   | 35  | C  | 30   | 350 | off   | 20   | 0.6  | 30   | 4     | 35   | 0    | 0     | 0
Piano Ambience               | Diffused | on   | 1/4   | 500  | 35  | 18  | N     | 45   | 150 | 0   | 10  | C  | 20   | 120 | 8000  | 20   | 0.2  | 20   | 5     | 50   | 0    | 0     | 0
Violin Long Tail             | Quartz   | on   | 1/2   | 680  | 55  | 32  | N     | 48   | 170 | 0   | 15  | C  | 35   | 150 | 8500  | 28   | 0.18 | 55   | 7     | 50   | 0    | 0     | 0
Harmonica Slap               | Slap     | off  | 1/16  | 105  | 15  | 30  | N     | 45   | 60  | 15  | 0   | C  | 0    | 300 | 5500  | 6    | 0.25 | 8    | 1     | 55   | 15   | 0     | 0
Lead Synth Ping Pong         | Digital  | on   | 1/8   | 250  | 55  | 27  | PPR   | 52   | 190 | 0   | 10  | C  | 25   | 300 | off   | 0    | 0.3  | 15   | 2.5   | 45   | 0    | 0     | 0
Organ Tape Echo              | Tape     | off  | 1/8D  | 360  | 40  | 26  | N     | 42   | 120 | 15  | 20  | C  | 15   | 150 | 6000  | 12   | 0.5  | 10   | 2     | 55   | 10   | 0     | 0
Soaring Lead                 | Diffused | on   | 1/4D  | 750  | 60  | 18  | N     | 50   | 180 | 5   | 20  | C  | 45   | 250 | 9000  | 25   | 0.25 | 35   | 6     | 45   | 0    | 0     | 0
[Rhythmic]
Sixteenth Pulse              | Digital  | on   | 1/16  | 125  | 45  | 32  | N     | 55   | 130 | 0   | 0   | C  | 20   | 250 | off   | 10   | 0.25 | 0    | 1.5   | 45   | 0    | 0     | 0
Triplet Bounce               | Analog   | on   | 1/8T  | 167  | 45  | 32  | N     | 48   | 120 | 10  | 8   | C  | 0    | 150 | 7000  | 12   | 0.3  | 6    | 1.5   | 50   | 0    | 0     | 0
Dotted Gallop                | Tape     | on   | 1/16D | 188  | 50  | 30  | N     | 50   | 110 | 10  | 8   | C  | 0    | 120 | 8000  | 10   | 0.3  | 4    | 1.5   | 50   | 0    | 0     | 0
Ping & Pong                  | Digital  | on   | 1/8D  | 375  | 50  | 27  | PPL   | 52   | 200 | 0   | 0   | C  | 0    | 200 | off   | 0    | 0.25 | 8    | 2     | 45   | 0    | 0     | 0
Half-Time Echo               | Tape     | on   | 1/2   | 700  | 40  | 18  | N     | 45   | 120 | 10  | 10  | C  | 20   | 150 | 7000  | 12   | 0.3  | 10   | 2.5   | 50   | 0    | 0     | 0
Quarter Triplet Swing        | Clean    | on   | 1/4T  | 333  | 40  | 30  | N     | 50   | 120 | 0   | 0   | C  | 0    | off | 9500  | 10   | 0.25 | 6    | 1.8   | 50   | 0    | 0     | 0
Thirty-Second Stutter        | Quartz   | on   | 1/32  | 63   | 60  | 35  | N     | 55   | 100 | 0   | 0   | C  | 0    | 300 | 10000 | 6    | 0.25 | 0    | 1     | 45   | 0    | 0     | 0
Two Bar Loop                 | Clean    | on   | 2Bars | 800  | 20  | 16  | N     | 48   | 100 | 0   | 0   | C  | 0    | 300 | off   | 10   | 0.25 | 0    | 2     | 50   | 0    | 0     | 0
One Bar Repeat               | Digital  | on   | 1Bar  | 800  | 45  | 16  | N     | 50   | 110 | 0   | 5   | C  | 0    | 100 | off   | 10   | 0.25 | 6    | 2.5   | 50   | 0    | 0     | 0
Polyrhythm Drift             | Phasey   | on   | 1/8T  | 167  | 55  | 35  | PPR   | 50   | 160 | 0   | 30  | C  | 0    | 200 | 9000  | 0    | 0.15 | 8    | 2.5   | 45   | 0    | 0     | 0
[Vocal FX]
Telephone Echo               | LoFi     | on   | 1/8D  | 375  | 45  | 28  | N     | 60   | 60  | 30  | 5   | C  | 0    | 650 | 2600  | 6    | 0.5  | 6    | 1.5   | 50   | 20   | 0     | -0.3
Ghost Trails                 | OldTape  | on   | 1/2   | 700  | 65  | 26  | PPL   | 38   | 180 | 10  | 45  | V  | 30   | 390 | 4500  | 0    | 0.4  | 50   | 9     | 60   | 0    | 0     | 0
Robot Flutter                | Quartz   | off  | 1/32  | 40   | 75  | 33  | N     | 60   | 100 | 20  | 70  | V  | 0    | 400 | 8000  | 4    | 4.8  | 0    | 1     | 50   | 0    | 0     | -1
Radio Dub                    | LoFi     | on   | 1/4D  | 750  | 70  | 29  | N     | 55   | 90  | 35  | 20  | C  | 20   | 600 | 2100  | 10   | 0.6  | 15   | 3     | 55   | 15   | 0     | 0
Whisper Cloud                | Diffused | on   | 1/4   | 500  | 55  | 25  | N     | 56   | 200 | 0   | 35  | C  | 0    | 150 | off   | 45   | 0.2  | 65   | 7     | 45   | 0    | 0     | 0
Haunted Tape                 | OldTape  | off  | 1/4   | 460  | 60  | 20  | N     | 30   | 140 | 20  | 55  | V  | 0    | 250 | 3200  | 14   | 0.3  | 35   | 6     | 65   | 10   | 0     | 0
Megaphone Slap               | Slap     | off  | 1/16  | 80   | 20  | 28  | N     | 65   | 40  | 45  | 0   | C  | 0    | 600 | 3000  | 4    | 0.25 | 0    | 1     | 50   | 30   | -0.5  | 0
Alien Transmission           | Phasey   | on   | 1/16T | 83   | 70  | 34  | PPR   | 55   | 170 | 15  | 75  | V  | 0    | 350 | 6500  | 0    | 3.5  | 20   | 4     | 45   | 0    | 0     | 0
Distant Memory               | BBD      | on   | 1/2D  | 790  | 60  | 45  | N     | 28   | 150 | 0   | 30  | C  | 20   | 110 | 2800  | 25   | 0.25 | 40   | 8     | 85   | 0    | 0     | -1.0
Vocal Stack Doubler          | RichMod  | off  | 1/32  | 50   | 10  | 35  | N     | 52   | 190 | 0   | 40  | C  | 0    | 200 | off   | 30   | 0.7  | 10   | 1.5   | 45   | 0    | 0     | 0
[Sound Design]
Metallic Comb                | Clean    | off  | 1/32  | 35   | 80  | 60  | N     | 65   | 100 | 0   | 0   | C  | 0    | 200 | off   | 0    | 0.25 | 0    | 1     | 50   | 0    | 0     | -1.5
Infinite Drone               | Diffused | on   | 2Bars | 800  | 104 | 80  | N     | 40   | 180 | 0   | 8   | C  | 0    | 250 | 5000  | 35   | 0.1  | 60   | 18    | 55   | 0    | 0     | -1.5
Sci-Fi Sweep                 | Phasey   | off  | 1/8   | 230  | 80  | 36  | N     | 55   | 160 | 10  | 90  | C  | 0    | 220 | 9000  | 20   | 0.07 | 28   | 4     | 45   | 0    | 0     | 0
Broken Machine               | LoFi     | off  | 1/16  | 140  | 70  | 32  | PPR   | 45   | 150 | 60  | 50  | V  | 0    | 250 | 4000  | 0    | 3    | 10   | 2     | 50   | 30   | 0     | 0
Glitch Grains                | Quartz   | on   | 1/16T | 83   | 75  | 35  | PPL   | 60   | 190 | 20  | 60  | V  | 0    | 300 | 12000 | 0    | 5    | 15   | 2.5   | 40   | 0    | 0     | 0
Underwater                   | BBD      | on   | 1/4   | 500  | 55  | 60  | N     | 15   | 130 | 10  | 80  | V  | 0    | off | 2200  | 20   | 0.35 | 40   | 6     | 80   | 0    | -1.5  | -1
Tape Meltdown                | OldTape  | off  | 1/4   | 600  | 102 | 70  | N     | 30   | 120 | 50  | 95  | V  | 0    | 200 | 3000  | 15   | 0.2  | 25   | 5     | 65   | 25   | 0     | -1.5
Resonant Space               | Clean    | off  | 1/32  | 50   | 72  | 48  | PPL   | 55   | 200 | 0   | 15  | C  | 0    | 90  | 7000  | 0    | 0.1  | 50   | 7     | 40   | 0    | 0     | 0
Ghost Signal                 | RichMod  | off  | 1/8   | 310  | 70  | 90  | N     | 45   | 170 | 0   | 100 | C  | 0    | 160 | 6500  | 0    | 0.03 | 30   | 14    | 50   | 0    | 0     | -1.5
Dark Matter                  | Diffused | on   | 1Bar  | 820  | 45  | 75  | N     | 10   | 190 | 0   | 40  | C  | 0    | off | 2400  | 25   | 0.04 | 70   | 12    | 90   | 10   | 0     | -0.8
[Feedbackers]
Runaway Tape                 | Tape     | on   | 1/4   | 500  | 132 | 70  | N     | 40   | 120 | 30  | 20  | C  | 0    | 250 | 5000  | 12   | 0.4  | 10   | 3     | 55   | 0    | -1.5  | -1.5
Self-Oscillation             | Analog   | on   | 1/8D  | 375  | 120 | 65  | N     | 45   | 110 | 25  | 15  | C  | 0    | 300 | 4500  | 10   | 0.5  | 8    | 2.5   | 55   | 10   | -1.5  | -1.5
Rich Mod Storm               | RichMod  | on   | 1/4D  | 750  | 128 | 82  | N     | 48   | 170 | 10  | 60  | C  | 0    | 250 | 7000  | 20   | 0.5  | 14   | 5     | 50   | 0    | -1.5  | -1.5
Howling Analog               | Analog   | off  | 1/4   | 280  | 115 | 60  | PPL   | 42   | 160 | 35  | 20  | C  | 0    | 350 | 4000  | 0    | 0.3  | 12   | 3.5   | 55   | 10   | -1.5  | -1.5
Infinite BBD                 | BBD      | on   | 1/8   | 250  | 110 | 60  | N     | 35   | 130 | 20  | 30  | C  | 0    | 300 | 3500  | 12   | 0.6  | 15   | 4     | 60   | 0    | -1    | -1.5
Feedback Bloom               | Diffused | on   | 1/2   | 700  | 108 | 70  | N     | 45   | 190 | 0   | 30  | C  | 0    | 350 | 6000  | 30   | 0.2  | 35   | 8     | 55   | 0    | -1    | -1.5
Dub Spiral                   | OldTape  | on   | 1/4D  | 750  | 112 | 65  | PPR   | 32   | 150 | 25  | 25  | C  | 0    | 450 | 2800  | 0    | 0.4  | 20   | 5     | 65   | 15   | -1.5  | -1.5
Lo-Fi Runaway                | LoFi     | off  | 1/8   | 300  | 118 | 60  | N     | 40   | 110 | 45  | 20  | C  | 0    | 500 | 3000  | 10   | 1.5  | 10   | 3     | 55   | 20   | 0     | -1.5
Controlled Chaos             | Phasey   | off  | 1/8T  | 190  | 78  | 30  | PPL   | 50   | 180 | 20  | 45  | C  | 35   | 300 | 8000  | 0    | 0.25 | 15   | 4     | 50   | 0    | 0     | 0
Ducked Feedback Swirl        | Quartz   | on   | 1/8D  | 375  | 75  | 50  | N     | 52   | 160 | 10  | 35  | C  | 80   | 160 | 8000  | 20   | 0.3  | 20   | 4     | 50   | 0    | 0     | 0
[Creative]
Slow Motion Echo             | Tape     | on   | 1/2D  | 800  | 55  | 16  | N     | 40   | 160 | 10  | 25  | V  | 0    | 150 | 5000  | 25   | 0.15 | 15   | 6     | 55   | 0    | 0     | 0
Dream Sequence               | RichMod  | on   | 1/4D  | 750  | 65  | 17  | PPL   | 50   | 190 | 0   | 55  | C  | 0    | 200 | 9000  | 0    | 0.3  | 45   | 9     | 45   | 0    | 0     | 0
Crushed Bits                 | LoFi     | on   | 1/8   | 250  | 50  | 33  | N     | 38   | 100 | 60  | 25  | C  | 0    | 300 | 3300  | 10   | 0.8  | 10   | 2     | 55   | 30   | 0     | 0
Halo                         | Quartz   | on   | 1/4   | 500  | 55  | 23  | N     | 65   | 200 | 0   | 30  | C  | 0    | 270 | 13000 | 35   | 0.25 | 60   | 7     | 50   | 0    | 0     | 0
Cosmic Ping Pong             | Phasey   | on   | 1/8D  | 375  | 65  | 23  | PPR   | 55   | 200 | 0   | 55  | C  | 0    | 250 | 10000 | 0    | 0.1  | 35   | 7     | 45   | 0    | 0     | 0
Rubber Band                  | Analog   | off  | 1/8   | 220  | 50  | 30  | N     | 45   | 120 | 15  | 90  | V  | 0    | 200 | 6000  | 10   | 1.8  | 10   | 2     | 50   | 0    | 0     | 0
Vintage Radio                | LoFi     | off  | 1/4   | 400  | 45  | 34  | N     | 55   | 40  | 40  | 15  | C  | 0    | 550 | 2300  | 4    | 0.7  | 15   | 2     | 55   | 25   | 0     | 0
Floating Islands             | Diffused | on   | 1/2   | 700  | 60  | 28  | N     | 48   | 200 | 0   | 40  | C  | 0    | 200 | 8000  | 20   | 0.12 | 70   | 7     | 45   | 0    | 0     | 0
Grit & Grain                 | BBD      | off  | 1/8D  | 340  | 101 | 50  | N     | 36   | 140 | 30  | 35  | C  | 0    | 250 | 4000  | 14   | 0.5  | 20   | 4     | 60   | 15   | 0     | -1.5
Kaleidoscope                 | RichMod  | on   | 1/16D | 188  | 60  | 27  | PPL   | 58   | 200 | 0   | 65  | C  | 0    | 300 | off   | 0    | 2.2  | 30   | 5     | 40   | 0    | 0     | 0
"""

# ------------------------------------------------------------------------------------------------
# Fixed form of the shipped set.
FOLDER_COUNTS = [
    ("Factory", 20), ("Classics", 10), ("Style Tour", 10), ("Vocal", 10),
    ("Chorus & Modulation", 10), ("Reverbs & Spaces", 10), ("Guitar", 10), ("Bass", 10),
    ("Drums", 10), ("Solo", 10), ("Rhythmic", 10), ("Vocal FX", 10), ("Sound Design", 10),
    ("Feedbackers", 10), ("Creative", 10),
]

DELAY_TYPES = ["Clean", "Digital", "Slap", "Analog", "Tape", "OldTape", "RichMod", "Phasey",
               "BBD", "LoFi", "Diffused", "Quartz"]
NOTES = ["1Bar", "1/2D", "1/2", "1/2T", "1/4D", "1/4", "1/4T", "1/8D", "1/8", "1/8T", "1/16D",
         "1/16", "1/16T", "1/32", "2Bars"]
STYLES = ["N", "PPL", "PPR"]
REVERB_STYLE_SMOOTH = 0
REVERB_STYLE_VYR = 4
LPF_OFF_HZ = 20001
HPF_OFF_HZ = 0

# Parameter order inside a shipped file; Default places detune after drive (see below).
FILE_ORDER = ["bypassOn", "inputGain", "outputGain", "clipMode", "tubeMix", "vyrDelayTimeMs",
              "vyrDelaySyncOn", "vyrDelayNote", "vyrDelayFeedback", "vyrDelayMix", "vyrDelayType",
              "vyrDelayStyle", "vyrDelayTone", "vyrDelayWidth", "vyrDelayDrive", "vyrDelayMod",
              "vyrDelayModMode", "vyrDelayDuck", "vyrDelayWetHpf", "vyrDelayWetLpf",
              "vyrDelaySpreadMs", "vyrDelayRateHz", "vyrDelayReverbMode", "vyrDelayReverbSend",
              "vyrDelayReverbDecay", "vyrDelayReverbDamp", "vyrDelayDetune"]

# The first three lines of every shipped file: declaration, empty line, root tag with its attributes.
HEAD_LINES = ['<?xml version="1.0" encoding="UTF-8"?>', "",
              '<VYRParamsV2 filterOffSentinelsVersion="1" vyrDampDirectionVersion="1">']

# Legal real values: (low, high, step) of every parameter as the processor snaps them.
PARAM_RANGES = {
    "bypassOn": (0, 1, 1), "inputGain": (-24, 24, None), "outputGain": (-24, 24, None),
    "clipMode": (0, 2, 1), "tubeMix": (0, 100, 1), "vyrDelayTimeMs": (1, 8000, 1),
    "vyrDelaySyncOn": (0, 1, 1), "vyrDelayNote": (0, 14, 1), "vyrDelayFeedback": (0, 150, 1),
    "vyrDelayMix": (0, 100, 1), "vyrDelayType": (0, 11, 1), "vyrDelayStyle": (0, 2, 1),
    "vyrDelayTone": (0, 100, 1), "vyrDelayWidth": (0, 200, 1), "vyrDelayDrive": (0, 100, 1),
    "vyrDelayDetune": (0, 100, 1), "vyrDelayMod": (0, 100, 1), "vyrDelayModMode": (0, 1, 1),
    "vyrDelayDuck": (0, 100, 1), "vyrDelayWetHpf": (0, 20000, 1), "vyrDelayWetLpf": (10, 20001, 1),
    "vyrDelaySpreadMs": (-100, 100, 1), "vyrDelayRateHz": (Decimal("0.01"), 5, Decimal("0.01")),
    "vyrDelayReverbMode": (0, 4, 1), "vyrDelayReverbSend": (0, 100, 1),
    "vyrDelayReverbDecay": (Decimal("0.3"), 20, Decimal("0.01")), "vyrDelayReverbDamp": (0, 100, 1),
}

DEFAULT_KEY = "Factory/Default"


class TableError(Exception):
    pass


def fail(message):
    raise TableError(message)


# ------------------------------------------------------------------------------------------------
def parse_table(text):
    presets = []
    folder = None
    header = None
    for line_number, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        if not line:
            continue
        if line.startswith("#"):
            if header is None:
                header = [c.strip() for c in line[1:].split("|")]
            continue
        if line.startswith("[") and line.endswith("]"):
            folder = line[1:-1]
            continue
        line, _, comment = line.partition(" #")
        cells = [c.strip() for c in line.split("|")]
        if folder is None or len(cells) != len(header):
            fail("table line %d: expected %d cells in a folder" % (line_number, len(header)))
        preset = make_preset(folder, dict(zip(header, cells)), line_number)
        preset["comment"] = comment.strip()
        presets.append(preset)
    return presets


# ------------------------------------------------------------------------------------------------
# What a name promises. A word in a preset's name that names a delay type, a note value or a stereo
# style must match the preset's values; the modulation words must match the modulation mode.
NAME_RULES = [
    (r"\bClean\b", "type Clean", lambda v: v["vyrDelayType"] == DELAY_TYPES.index("Clean")),
    (r"\bDigital\b", "type Digital", lambda v: v["vyrDelayType"] == DELAY_TYPES.index("Digital")),
    (r"\bSlap(back)?\b", "type Slap", lambda v: v["vyrDelayType"] == DELAY_TYPES.index("Slap")),
    (r"\bAnalog\b", "type Analog", lambda v: v["vyrDelayType"] == DELAY_TYPES.index("Analog")),
    (r"\b(Tape|Cassette)\b", "type Tape or OldTape",
     lambda v: v["vyrDelayType"] in (DELAY_TYPES.index("Tape"), DELAY_TYPES.index("OldTape"))),
    (r"\bRich Mod\b", "type RichMod", lambda v: v["vyrDelayType"] == DELAY_TYPES.index("RichMod")),
    (r"\bPhase[ry]?\b", "type Phasey", lambda v: v["vyrDelayType"] == DELAY_TYPES.index("Phasey")),
    (r"\b(BBD|Bucket)\b", "type BBD", lambda v: v["vyrDelayType"] == DELAY_TYPES.index("BBD")),
    (r"\bLo-Fi\b", "type LoFi", lambda v: v["vyrDelayType"] == DELAY_TYPES.index("LoFi")),
    (r"\bDiffuse[d]?\b", "type Diffused", lambda v: v["vyrDelayType"] == DELAY_TYPES.index("Diffused")),
    (r"\bQuartz\b", "type Quartz", lambda v: v["vyrDelayType"] == DELAY_TYPES.index("Quartz")),
    (r"\bQuarter\b", "a synced quarter note", lambda v: synced_note(v).startswith("1/4")),
    (r"\bEighths?\b", "a synced eighth note", lambda v: synced_note(v).startswith("1/8")),
    (r"\bSixteenths?\b", "a synced sixteenth note", lambda v: synced_note(v).startswith("1/16")),
    (r"\bThirty-Second\b", "a synced 1/32 note", lambda v: synced_note(v) == "1/32"),
    (r"\bHalf\b", "a synced half note", lambda v: synced_note(v).startswith("1/2")),
    (r"\bTriplets?\b", "a synced triplet note", lambda v: synced_note(v).endswith("T")),
    (r"\bDotted\b", "a synced dotted note", lambda v: synced_note(v).endswith("D")),
    (r"\bOne Bar\b", "a synced bar", lambda v: synced_note(v) == "1Bar"),
    (r"\bTwo Bars?\b", "two synced bars", lambda v: synced_note(v) == "2Bars"),
    (r"\bPing (&|and )?Pong\b", "a ping-pong style", lambda v: v["vyrDelayStyle"] != STYLES.index("N")),
    (r"\bVibrato\b", "vibrato modulation", lambda v: v["vyrDelayModMode"] == 1 and v["vyrDelayMod"] > 0),
    (r"\bChorus\b", "chorus modulation", lambda v: v["vyrDelayModMode"] == 0 and v["vyrDelayMod"] > 0),
]


def synced_note(values):
    return NOTES[int(values["vyrDelayNote"])] if values["vyrDelaySyncOn"] == 1 else ""


def check_names(presets):
    for p in presets:
        for pattern, promise, holds in NAME_RULES:
            if re.search(pattern, p["name"]) and not holds(p["values"]):
                fail("%s: its name promises %s" % (p["key"], promise))


# A preset whose name promises level (a swell, a drone) may sit further from its input's loudness
# than the rest of the set; its row's comment says so as "level +-N: reason".
def loudness_allowances(presets):
    lines = []
    for p in presets:
        match = re.match(r"level \+-(\d+(\.\d+)?): *(.+)", p["comment"])
        if match:
            lines.append("%s | %s | %s" % (p["key"], match.group(1), match.group(3)))
    return lines


def number(text, where):
    try:
        return Decimal(text)
    except Exception:
        fail("%s: '%s' is not a number" % (where, text))


def pick(choices, text, where):
    if text not in choices:
        fail("%s: '%s' is not one of %s" % (where, text, ", ".join(choices)))
    return Decimal(choices.index(text))


def make_preset(folder, row, line_number):
    name = row["name"]
    where = "line %d (%s/%s)" % (line_number, folder, name)
    key = folder + "/" + name
    on_off = {"on": 1, "off": 0}
    if row["sync"] not in on_off or row["mm"] not in ("C", "V"):
        fail(where + ": sync must be on/off and mm C/V")
    values = {
        "bypassOn": Decimal(0),
        "inputGain": number(row["in"], where),
        "outputGain": number(row["out"], where),
        "clipMode": Decimal(1),
        "tubeMix": number(row["tube"], where),
        "vyrDelayTimeMs": number(row["time"], where),
        "vyrDelaySyncOn": Decimal(on_off[row["sync"]]),
        "vyrDelayNote": pick(NOTES, row["note"], where),
        "vyrDelayFeedback": number(row["fb"], where),
        "vyrDelayMix": number(row["mix"], where),
        "vyrDelayType": pick(DELAY_TYPES, row["type"], where),
        "vyrDelayStyle": pick(STYLES, row["style"], where),
        "vyrDelayTone": number(row["tone"], where),
        "vyrDelayWidth": number(row["wid"], where),
        "vyrDelayDrive": number(row["drv"], where),
        "vyrDelayDetune": Decimal(0),
        "vyrDelayMod": number(row["mod"], where),
        "vyrDelayModMode": Decimal(1 if row["mm"] == "V" else 0),
        "vyrDelayDuck": number(row["duck"], where),
        "vyrDelayWetHpf": Decimal(HPF_OFF_HZ) if row["hpf"] == "off" else number(row["hpf"], where),
        "vyrDelayWetLpf": Decimal(LPF_OFF_HZ) if row["lpf"] == "off" else number(row["lpf"], where),
        "vyrDelaySpreadMs": number(row["sprd"], where),
        "vyrDelayRateHz": number(row["rate"], where),
        "vyrDelayReverbMode": Decimal(REVERB_STYLE_SMOOTH if key == DEFAULT_KEY else REVERB_STYLE_VYR),
        "vyrDelayReverbSend": number(row["send"], where),
        "vyrDelayReverbDecay": number(row["decay"], where),
        "vyrDelayReverbDamp": number(row["damp"], where),
    }
    for param, value in values.items():
        low, high, step = PARAM_RANGES[param]
        if not (Decimal(low) <= value <= Decimal(high)):
            fail("%s: %s = %s is outside %s .. %s" % (where, param, value, low, high))
        if step is not None and (value - Decimal(low)) % Decimal(step) != 0:
            fail("%s: %s = %s is not on its %s step" % (where, param, value, step))
    hpf, lpf = values["vyrDelayWetHpf"], values["vyrDelayWetLpf"]
    if 0 < hpf < 10:
        fail(where + ": a high-pass below 10 Hz reads as off; write off")
    if hpf > 0 and lpf <= 20000 and lpf < hpf + 500:
        fail(where + ": the low-pass must sit at least 500 Hz above the high-pass")
    return {"folder": folder, "name": name, "key": key, "values": values}


# ------------------------------------------------------------------------------------------------
def value_text(value):
    """One decimal where that is exact ("250.0", "-1.5"), otherwise two ("0.25")."""
    if value == value.quantize(Decimal("0.1")):
        return "%.1f" % value
    if value == value.quantize(Decimal("0.01")):
        return "%.2f" % value
    fail("value %s needs more than two decimals" % value)


def preset_text(preset):
    values = preset["values"]
    is_default = preset["key"] == DEFAULT_KEY
    order = list(FILE_ORDER)
    if is_default:
        # Default keeps the order in which the processor's own state lists detune: after drive.
        order.remove("vyrDelayDetune")
        order.insert(order.index("vyrDelayDrive") + 1, "vyrDelayDetune")
    lines = list(HEAD_LINES)
    for param in order:
        text = value_text(values[param])
        if param == "vyrDelayDetune" and not is_default:
            text = "0"
        lines.append('  <PARAM id="%s" value="%s"/>' % (param, text))
    lines.append("</VYRParamsV2>")
    return ("\n".join(lines) + "\n").encode("utf-8")


def resource_name(file_name):
    """The name the binary-data tool gives a file (without the suffix for repeated names)."""
    out = []
    for ch in file_name:
        if ch in " .":
            out.append("_")
        elif ch.isascii() and (ch.isalnum() or ch == "_"):
            out.append(ch)
    name = "".join(out)
    return "_" + name if name[:1].isdigit() else name


def assign_resource_names(file_names):
    names = []
    for file_name in file_names:
        name = resource_name(file_name)
        if name in names:
            name += "2"
        if name in names:
            fail("resource name %s is used three times" % name)
        names.append(name)
    return names


# ------------------------------------------------------------------------------------------------
# Facts the shipped set must hold as a whole. Each entry: description, check(presets, texts).
def count(presets, predicate):
    return sum(1 for p in presets if predicate(p["values"]))


def values_of(presets, param):
    return [p["values"][param] for p in presets]


def others(presets):
    return [p for p in presets if p["key"] != DEFAULT_KEY]


DEFAULT_VALUES = {
    "bypassOn": 0, "inputGain": 0, "outputGain": 0, "clipMode": 1, "tubeMix": 0,
    "vyrDelayTimeMs": 250, "vyrDelaySyncOn": 1, "vyrDelayNote": 5, "vyrDelayFeedback": 50,
    "vyrDelayMix": 25, "vyrDelayType": 4, "vyrDelayStyle": 0, "vyrDelayTone": 50,
    "vyrDelayWidth": 100, "vyrDelayDrive": 0, "vyrDelayDetune": 0, "vyrDelayMod": 10,
    "vyrDelayModMode": 0, "vyrDelayDuck": 0, "vyrDelayWetHpf": 0, "vyrDelayWetLpf": 20001,
    "vyrDelaySpreadMs": 10, "vyrDelayRateHz": Decimal("0.25"), "vyrDelayReverbMode": 0,
    "vyrDelayReverbSend": 0, "vyrDelayReverbDecay": 4, "vyrDelayReverbDamp": 50,
}

CLASSICS_FIRST = {
    "vyrDelayType": 4, "vyrDelayTimeMs": 250, "vyrDelaySyncOn": 1, "vyrDelayNote": 5,
    "vyrDelayFeedback": 62, "vyrDelayMix": 55, "vyrDelayWidth": 110, "vyrDelayDrive": 14,
    "vyrDelayWetHpf": 20, "vyrDelayWetLpf": 9200, "vyrDelayReverbSend": 4,
    "vyrDelayReverbDecay": 2, "vyrDelayReverbDamp": 40,
}

FEEDBACKER_EXAMPLE = {
    "vyrDelayFeedback": 128, "vyrDelayMix": 82, "vyrDelayWidth": 170, "vyrDelayMod": 60,
    "vyrDelayType": 6, "vyrDelayReverbSend": 14, "vyrDelayReverbDecay": 5,
}


def matches(values, expected):
    return all(values[k] == Decimal(str(v)) for k, v in expected.items())


def min_max(presets, param):
    vs = values_of(presets, param)
    return (min(vs), max(vs))


def shared_names(presets):
    folders_by_name = {}
    for p in presets:
        folders_by_name.setdefault(p["name"], set()).add(p["folder"])
    return {n: f for n, f in folders_by_name.items() if len(f) > 1}


FACTS = [
    ("160 presets in the fixed folders and counts",
     lambda ps, ts: [(f, sum(1 for p in ps if p["folder"] == f)) for f, _ in FOLDER_COUNTS] == FOLDER_COUNTS
     and [p["folder"] for p in ps] == sorted((p["folder"] for p in ps), key=[f for f, _ in FOLDER_COUNTS].index)),
    ("Factory/Default holds the start-up values",
     lambda ps, ts: any(p["key"] == DEFAULT_KEY and matches(p["values"], DEFAULT_VALUES) for p in ps)),
    ("Factory/Default is 1,280 bytes",
     lambda ps, ts: [len(t) for p, t in zip(ps, ts) if p["key"] == DEFAULT_KEY] == [1280]),
    ("files are 1,275 to 1,283 bytes, both ends used",
     lambda ps, ts: min(len(t) for t in ts) == 1275 and max(len(t) for t in ts) == 1283),
    ("bypass off, limiter SAFE and detune 0 everywhere",
     lambda ps, ts: count(ps, lambda v: v["bypassOn"] == 0 and v["clipMode"] == 1 and v["vyrDelayDetune"] == 0) == 160),
    ("reverb style VYR everywhere but Default (SMOOTH)",
     lambda ps, ts: count(others(ps), lambda v: v["vyrDelayReverbMode"] == 4) == 159
     and count(ps, lambda v: v["vyrDelayReverbMode"] == 0) == 1),
    ("tempo sync on in 116",
     lambda ps, ts: count(ps, lambda v: v["vyrDelaySyncOn"] == 1) == 116),
    ("low-pass off in 30, otherwise 2100 .. 13000 Hz",
     lambda ps, ts: count(ps, lambda v: v["vyrDelayWetLpf"] == LPF_OFF_HZ) == 30
     and count(ps, lambda v: 2100 <= v["vyrDelayWetLpf"] <= 13000) == 130),
    ("high-pass off in 20, otherwise at most 650 Hz",
     lambda ps, ts: count(ps, lambda v: v["vyrDelayWetHpf"] == HPF_OFF_HZ) == 20
     and count(ps, lambda v: 10 <= v["vyrDelayWetHpf"] <= 650) == 140),
    ("feedback 5 .. 132, above 100 in 11",
     lambda ps, ts: min_max(ps, "vyrDelayFeedback") == (5, 132)
     and count(ps, lambda v: v["vyrDelayFeedback"] > 100) == 11),
    ("width 0 .. 200", lambda ps, ts: min_max(ps, "vyrDelayWidth") == (0, 200)),
    ("mix 16 .. 96", lambda ps, ts: min_max(ps, "vyrDelayMix") == (16, 96)),
    ("time 34 .. 820 ms", lambda ps, ts: min_max(ps, "vyrDelayTimeMs") == (34, 820)),
    ("input and output gain -1.5 .. 0 dB",
     lambda ps, ts: all(Decimal("-1.5") <= v <= 0 for v in values_of(ps, "inputGain") + values_of(ps, "outputGain"))),
    ("first Classics preset is the tape echo example",
     lambda ps, ts: matches([p for p in ps if p["folder"] == "Classics"][0]["values"], CLASSICS_FIRST)),
    ("a Feedbackers preset is the rich-mod example",
     lambda ps, ts: any(p["folder"] == "Feedbackers" and matches(p["values"], FEEDBACKER_EXAMPLE) for p in ps)),
    ("Classics names numbered 01 to 10 with a hyphen",
     lambda ps, ts: [p["name"][:3] for p in ps if p["folder"] == "Classics"] == ["%02d-" % i for i in range(1, 11)]),
    ("exactly one display name in two folders: Guitar and Vocal FX",
     lambda ps, ts: list(shared_names(ps).values()) == [{"Guitar", "Vocal FX"}]),
    ("no other display name repeats within a folder",
     lambda ps, ts: len({p["key"] for p in ps}) == 160),
]


def check_facts(presets, texts):
    failed = [description for description, check in FACTS if not check(presets, texts)]
    if failed:
        fail("the preset set breaks these facts:\n  " + "\n  ".join(failed))


def check_form(presets, texts):
    line = re.compile(r'^  <PARAM id="(\w+)" value="(-?\d+(\.\d{1,2})?)"/>$')
    for p, t in zip(presets, texts):
        lines = t.decode("utf-8").split("\n")
        if lines[-1] != "" or len(lines) != 32 or b"\r" in t:
            fail(p["key"] + ": wrong line structure")
        if lines[:3] != HEAD_LINES or lines[30] != "</VYRParamsV2>":
            fail(p["key"] + ": wrong declaration, root tag or closing tag")
        found = [line.match(l) for l in lines[3:30]]
        if not all(found):
            fail(p["key"] + ": a PARAM line is not in the shipped form")
        ids = [m.group(1) for m in found]
        if sorted(ids) != sorted(FILE_ORDER):
            fail(p["key"] + ": wrong parameter set")


# ------------------------------------------------------------------------------------------------
def cmake_text(paths):
    lines = ["# Generated by tools/make_presets.py: the shipped presets in embedding order.",
             "set(VYR_FACTORY_PRESET_FILES"]
    lines += ['    "presets/%s"' % path for path in paths]
    lines.append(")")
    return "\n".join(lines) + "\n"


def table_header_text(rows):
    out = ["// Generated by tools/make_presets.py; edit the table there, not this file.",
           "#pragma once",
           "",
           "// The shipped presets: row i names embedded resource i and the file it is installed as,",
           "// relative to the preset root.",
           "namespace EmbeddedResources",
           "{",
           "struct FactoryPresetRow",
           "{",
           "    const char* resourceName;",
           "    const char* relativePath;",
           "};",
           "",
           "constexpr int factoryPresetCount = %d;" % len(rows),
           "",
           "constexpr FactoryPresetRow factoryPresetTable[factoryPresetCount] = {"]
    for name, path in rows:
        out.append('    { "%s", "%s" },' % (name, path))
    out += ["};", "} // namespace EmbeddedResources", ""]
    return "\n".join(out)


def parse_arguments():
    parser = argument_parser(__doc__)
    parser.add_argument("--allowances", action="store_true",
                        help="print the presets allowed a wider loudness range and write nothing")
    return parser.parse_args()


def stale_presets(outputs):
    """The preset files on disk that the table no longer names."""
    return sorted(f.relative_to(ROOT) for f in (ROOT / PRESET_DIR).rglob("*.qor")
                  if f.relative_to(ROOT) not in outputs)


def main():
    args = parse_arguments()
    presets = parse_table(PRESET_TABLE)
    texts = [preset_text(p) for p in presets]
    check_form(presets, texts)
    check_facts(presets, texts)
    check_names(presets)
    if args.allowances:
        print("\n".join(["# preset | loudness limit LU | reason"] + loudness_allowances(presets)))
        return 0

    rel_paths = [p["key"] + ".qor" for p in presets]
    file_names = [p["name"] + ".qor" for p in presets]
    names = assign_resource_names(file_names)

    outputs = {PRESET_DIR / path: text for path, text in zip(rel_paths, texts)}
    outputs[Path("resources/FactoryPresetFiles.cmake")] = cmake_text(rel_paths)
    outputs[Path("state/EmbeddedResourcesPresetTable.h")] = table_header_text(list(zip(names, rel_paths)))
    return write_or_check(outputs, args.check, stale_presets(outputs))


if __name__ == "__main__":
    try:
        sys.exit(main())
    except TableError as error:
        sys.exit("make_presets: " + str(error))
