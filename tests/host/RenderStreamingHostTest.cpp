// Renders that stream: the loudness measured as blocks pass, a recording read block by block (cut
// off, or failing part-way), the output written through a temporary file, the progress of a long
// render, and the render tool on long, cut-off and interrupted recordings.
#include "host/HostFixture.h"
#include "host/RenderToolRun.h"
#include "tools/host/AudioMeasures.h"
#include "tools/host/OfflineRender.h"
#include "tools/host/PendingWavFile.h"
#include "tools/host/RecordingReader.h"
#include "tools/host/RenderMeasures.h"
#include "tools/host/RenderProgress.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <limits>
#include <optional>
#include <sstream>

using vyrtest::ScratchFolder;
using vyrtest::writeLongTone;

namespace
{
/** Noise whose level steps between loud, soft and near silence every 700 ms, so that both gates of
    the loudness measure drop blocks. */
vyrhost::Channels steppedNoise (int channels, int length, double sampleRate)
{
    // A fixed seed, so each call with the same arguments gives the same noise.
    juce::Random random (11);
    const float levels[] = { 0.5f, 0.05f, 0.0005f, 0.2f };
    vyrhost::Channels audio (static_cast<size_t> (channels), std::vector<float> (static_cast<size_t> (length)));
    for (auto& channel : audio)
        for (int i = 0; i < length; ++i)
            channel[static_cast<size_t> (i)] =
                levels[static_cast<int> (i / (0.7 * sampleRate)) % 4] * (2.0f * random.nextFloat() - 1.0f);
    return audio;
}

/** A WAV file of `length` frames of noise, written by the framework's own writer at `bits` bits. */
bool writeNoiseWav (const juce::File& file, int channels, int bits, int length)
{
    juce::WavAudioFormat wav;
    // Always 48 kHz, whatever the test.
    return vyrtest::writeRecording (wav, file, steppedNoise (channels, length, 48000.0), 48000.0, bits);
}

/** Cuts `file` to `keptBytes` bytes. */
bool truncateFile (const juce::File& file, juce::int64 keptBytes)
{
    juce::MemoryBlock bytes;
    // A length past the file's end returns false and leaves the file; otherwise the first
    // keptBytes bytes replace the file.
    return file.loadFileAsData (bytes) && keptBytes <= static_cast<juce::int64> (bytes.getSize()) &&
           file.replaceWithData (bytes.getData(), static_cast<size_t> (keptBytes));
}

/** A recording in memory whose reads bring nothing from `failAt` bytes on, though more follows: as a
    failing disk or a dropped network share behaves. */
class FailingStream : public juce::MemoryInputStream
{
public:
    // The true argument makes the stream keep its own copy of the recording, so the block passed
    // in need not outlive it.
    FailingStream (const juce::MemoryBlock& recording, juce::int64 failAtByte) :
        juce::MemoryInputStream (recording, true), failAt (failAtByte)
    {
    }

    int read (void* destination, int bytes) override
    {
        // Lets a read through only up to failAt: with failAt 1000 and the position at 900, a
        // request for 512 bytes brings 100; at 1000 or beyond every read brings 0.
        const auto allowed = std::min<juce::int64> (bytes, std::max<juce::int64> (0, failAt - getPosition()));
        return allowed > 0 ? juce::MemoryInputStream::read (destination, static_cast<int> (allowed)) : 0;
    }

private:
    juce::int64 failAt;
};
} // namespace

TEST (LoudnessMeterTest, GivesTheSameFigureHoweverTheAudioIsCutIntoRuns)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const int channels : { 1, 2 })
        {
            const int length = static_cast<int> (7.3 * rate);
            const auto audio = steppedNoise (channels, length, rate);
            const double whole = vyrhost::integratedLoudness (audio, rate, 0, length);
            ASSERT_TRUE (std::isfinite (whole));
            // From one frame at a time to runs of 100000 frames, about 2.1 s at 48 kHz.
            for (const int run : { 1, 7, 512, 4410, 100000 })
            {
                vyrhost::LoudnessMeter meter (rate, channels);
                for (int start = 0; start < length; start += run)
                {
                    std::vector<const float*> pointers;
                    for (const auto& channel : audio)
                        pointers.push_back (channel.data() + start);
                    // The last run takes what remains: 7.3 s at 48 kHz is 350400 frames, so with
                    // runs of 100000 the fourth run is 50400.
                    meter.add (pointers.data(), std::min (run, length - start));
                }
                // Compared exactly, not within a tolerance, so the figure must not depend on where
                // the runs break.
                EXPECT_EQ (meter.integrated(), whole) << rate << " Hz, " << channels << " channels, runs of " << run;
            }
        }
}

TEST (RecordingReaderTest, ReadsACutOffFileUpToWhereItEndsAndNoFurther)
{
    struct Case
    {
        const char* name;
        int channels, bits;
        int framesKept, extraBytes; // the cut: whole frames kept, then part of the next
    };
    // The 16-bit stereo case keeps 3000 frames of 4 bytes, then 3 bytes of the next frame, which
    // the reader must leave out.
    const Case cases[] = {
        { "16-bit stereo, cut inside a frame", 2, 16, 3000, 3 },
        { "24-bit mono, cut inside a frame", 1, 24, 4999, 2 },
        { "32-bit float stereo, cut on a block boundary", 2, 32, 1024, 0 },
        { "16-bit mono, cut where the samples begin", 1, 16, 0, 1 },
        { "24-bit stereo, whole", 2, 24, 10000, 0 },
    };
    constexpr int length = 10000;
    const ScratchFolder scratch ("recording-reader");
    for (const auto& c : cases)
    {
        const auto intact = scratch / "intact.wav", cut = scratch / "cut.wav";
        ASSERT_TRUE (writeNoiseWav (intact, c.channels, c.bits, length)) << c.name;
        ASSERT_TRUE (intact.copyFileTo (cut));
        // The header's size by difference: 16-bit stereo takes 4 bytes a frame, so the header is
        // the file's size less 40000, and the cut keeps that header plus 12000 + 3 bytes.
        const int bytesPerFrame = c.channels * c.bits / 8;
        const auto headerBytes = intact.getSize() - static_cast<juce::int64> (length) * bytesPerFrame;
        ASSERT_TRUE (
            truncateFile (cut, headerBytes + static_cast<juce::int64> (c.framesKept) * bytesPerFrame + c.extraBytes))
            << c.name;

        vyrhost::RecordingReader whole (intact), reader (cut);
        ASSERT_TRUE (whole.isOpen() && reader.isOpen()) << c.name;
        // The header still gives all 10000 frames; only the bytes are missing.
        EXPECT_EQ (reader.getHeaderLength(), length) << c.name;
        // The intact file is read in larger blocks than the cut one, so the comparison also shows
        // the block size does not change the samples.
        const auto expected = whole.readToEnd (4096);
        const auto got = reader.readToEnd (512);
        ASSERT_EQ (got.size(), static_cast<size_t> (c.channels)) << c.name;
        // Frames are counted whole; the bytes of a part frame add none.
        EXPECT_EQ (reader.getSamplesRead(), c.framesKept) << c.name;
        // Only the whole case, whose framesKept equals length, is not cut off.
        EXPECT_EQ (reader.isCutOff(), c.framesKept < length) << c.name;
        // Running out of bytes is a cut, not a failed read.
        EXPECT_FALSE (reader.readFailed()) << c.name;
        for (size_t ch = 0; ch < got.size(); ++ch)
            EXPECT_TRUE (std::equal (got[ch].begin(), got[ch].end(), expected[ch].begin(),
                                     expected[ch].begin() + c.framesKept) &&
                         got[ch].size() == static_cast<size_t> (c.framesKept))
                << c.name << ", channel " << ch;
    }
}

TEST (RecordingReaderTest, AReadThatFailsBeforeTheEndOfTheFileStopsTheReading)
{
    const ScratchFolder scratch ("recording-failure");
    const auto file = scratch / "in.wav";
    ASSERT_TRUE (writeNoiseWav (file, 2, 24, 48000));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    // Half the file's bytes, header included, so the failure falls a little before the middle
    // frame.
    const auto failAt = static_cast<juce::int64> (bytes.getSize()) / 2;

    vyrhost::RecordingReader reader (std::make_unique<FailingStream> (bytes, failAt));
    ASSERT_TRUE (reader.isOpen());
    const auto got = reader.readToEnd (512);
    EXPECT_TRUE (reader.readFailed());
    // A stream that stops giving bytes is a failed read, not a cut-off file.
    EXPECT_FALSE (reader.isCutOff());
    // At most 24000 frames, since the failure comes before the middle; the lower bound leaves room
    // for the header's share of the half and for one 512-frame block.
    EXPECT_LT (reader.getSamplesRead(), 48000 / 2 + 1);
    EXPECT_GT (reader.getSamplesRead(), 48000 / 2 - 512);
    // The returned channel holds exactly the frames counted.
    EXPECT_EQ (got[0].size(), static_cast<size_t> (reader.getSamplesRead()));

    vyrhost::Channels audio;
    double rate = 0.0;
    // The same bytes read from disk succeed, so the failure came from the stream alone.
    EXPECT_TRUE (vyrhost::readWav (file, audio, rate)) << "the intact file reads";

    ASSERT_TRUE ((scratch / "notes.txt").replaceWithText ("not a recording"));
    vyrhost::RecordingReader notAudio (scratch / "notes.txt");
    juce::AudioBuffer<float> block (2, 512);
    EXPECT_FALSE (notAudio.isOpen());
    // A reader that did not open returns 0 frames from read.
    EXPECT_EQ (notAudio.read (block, 512), 0) << "a reader of no audio reads nothing";
}

namespace
{
/** The offset of the size field of `file`'s chunk `id` ("RIFF", "data"), or -1. */
juce::int64 sizeFieldOffset (const juce::MemoryBlock& file, const char* id)
{
    const auto* bytes = static_cast<const char*> (file.getData());
    // Scans byte by byte for the four-character id and returns the offset just after it, where its
    // 32-bit size begins; at + 8 keeps that size inside the file. The first match wins.
    for (size_t at = 0; at + 8 <= file.getSize(); ++at)
        if (std::memcmp (bytes + at, id, 4) == 0)
            return static_cast<juce::int64> (at) + 4;
    return -1;
}

/** `file` with the sizes its header gives for the whole file and for the data chunk replaced;
    nullopt leaves one as it is. */
bool rewriteHeaderSizes (const juce::File& file, std::optional<juce::uint32> riffSize,
                         std::optional<juce::uint32> dataSize)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData (bytes))
        return false;
    // A null id marks a size given as nullopt, so only the sizes given are rewritten, RIFF first,
    // then data.
    for (const auto& [id, size] :
         { std::pair (riffSize ? "RIFF" : nullptr, riffSize), std::pair (dataSize ? "data" : nullptr, dataSize) })
    {
        if (id == nullptr)
            continue;
        const auto offset = sizeFieldOffset (bytes, id);
        if (offset < 0)
            return false;
        // WAV sizes are little-endian, so the value is swapped only on a big-endian machine.
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (*size);
        bytes.copyFrom (&littleEndian, static_cast<int> (offset), 4);
    }
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** Clears the bits below the top `bits` of every `slotBytes`-byte sample of a PCM WAV file: the same
    audio at `bits` bits, left-aligned in its slots as the format keeps it, still labelled as the
    slot's width. */
bool keepTopBits (const juce::File& file, int slotBytes, int bits)
{
    juce::MemoryBlock bytes;
    const auto data = file.loadFileAsData (bytes) ? sizeFieldOffset (bytes, "data") + 4 : -1;
    // A missing data chunk gives -1 + 4 = 3 and a failed load -1, both below 4, so either returns
    // false before anything is written.
    if (data < 4)
        return false;
    // The bits to clear are 8 * slotBytes - bits: 20-bit samples in 3-byte slots clear 4, a mask
    // of 0xf0, and 24 bits in 3 bytes clear none. Only the lowest byte is masked, which is enough
    // for each row of kSlotLayouts.
    const auto mask = static_cast<juce::uint8> (0xff << (8 * slotBytes - bits));
    auto* samples = static_cast<juce::uint8*> (bytes.getData());
    // Steps one slot at a time from the first sample to the file's end, over all channels in turn.
    for (auto at = static_cast<size_t> (data); at < bytes.getSize(); at += static_cast<size_t> (slotBytes))
        samples[at] &= mask; // the lowest byte of a little-endian sample holds the cleared bits
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** Labels a WAV file as plain PCM (format 1) whose format chunk gives `frameBytes` per frame and
    `bits` per sample, its samples left as they are. */
bool relabelLayout (const juce::File& file, int frameBytes, int bits)
{
    juce::MemoryBlock bytes;
    const auto format = file.loadFileAsData (bytes) ? sizeFieldOffset (bytes, "fmt ") + 4 : -1;
    // As in keepTopBits, a missing format chunk or a failed load gives an offset below 4.
    if (format < 4)
        return false;
    const auto field = [&] (int offset, int value)
    {
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian (static_cast<juce::uint16> (value));
        bytes.copyFrom (&littleEndian, static_cast<int> (format) + offset, 2);
    };
    field (0, 1); // WAVE_FORMAT_PCM
    // Offset 12 of the format chunk's body is the block align, the bytes of one frame; offset 14
    // is the bits per sample.
    field (12, frameBytes);
    field (14, bits);
    return file.replaceWithData (bytes.getData(), bytes.getSize());
}

/** A plain PCM WAV file of `bits`-bit samples in `slotBytes`-byte slots, whose header gives
    `frameBytes` per frame, and the same audio labelled at the slot's width as `reference`. */
bool writeSlottedWav (const juce::File& file, const juce::File& reference, int channels, int slotBytes, int bits,
                      int frameBytes, int length)
{
    // The reference is written at the slot's width, its low bits cleared so it holds only bits of
    // audio, and relabelled as plain PCM; the file is its byte copy relabelled with frameBytes and
    // bits, so the two differ only in those fields.
    return writeNoiseWav (reference, channels, 8 * slotBytes, length) && keepTopBits (reference, slotBytes, bits) &&
           relabelLayout (reference, channels * slotBytes, 8 * slotBytes) && reference.copyFileTo (file) &&
           relabelLayout (file, frameBytes, bits);
}

/** Rows of recordings whose samples sit in slots wider than their bits, and of frames out of step. */
struct SlotLayout
{
    const char* name;
    int channels, slotBytes, bits, frameBytes;
    const char* refusal; // "" when the file is read at the slot's width
};
// The first two rows give frames that match their slots and must read as the reference does; the
// last two give 5- and 8-byte frames where two 3-byte slots take 6, and must be refused.
const SlotLayout kSlotLayouts[] = {
    { "20-bit samples in 3-byte slots, stereo", 2, 3, 20, 6, "" },
    { "12-bit samples in 2-byte slots, mono", 1, 2, 12, 2, "" },
    { "frames of 5 bytes for two 20-bit samples", 2, 3, 20, 5,
      "lays out its samples in a way the tool cannot read: each frame takes 5 bytes, where 2 channels of "
      "20-bit samples take 6" },
    { "frames of 8 bytes for two 24-bit samples", 2, 3, 24, 8,
      "lays out its samples in a way the tool cannot read: each frame takes 8 bytes, where 2 channels of "
      "24-bit samples take 6" },
};

/** A stereo 48 kHz WAV file labelled as holding `bits`-bit floating-point samples, through format tag
    3 or as WAVE_FORMAT_EXTENSIBLE with `subFormat` (3, floating-point; 1, PCM), its frames of
    2 * bits / 8 bytes holding a sine's bytes: the layout other programs write. */
bool writeFloatLabelledWav (const juce::File& file, bool extensible, int subFormat, int bits, int frames)
{
    // Two channels of bits / 8 bytes each: 4 bytes a frame at 16 bits, 6 at 24, 2 at 8, 8 at 32.
    // An extensible format chunk is 40 bytes, a plain one 16.
    const int blockAlign = 2 * bits / 8, formatBytes = extensible ? 40 : 16, dataBytes = frames * blockAlign;
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts everything after itself: the WAVE id (4), the fmt chunk's header (8)
    // and body, and the data chunk's header (8) and body.
    out.writeInt (4 + 8 + formatBytes + 8 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (formatBytes);
    // 0xfffe marks WAVE_FORMAT_EXTENSIBLE, whose sub-format below says what the samples are; 3
    // marks floating-point directly.
    out.writeShort (static_cast<short> (extensible ? 0xfffe : 3));
    out.writeShort (2);
    out.writeInt (48000);
    // The byte rate: 48000 frames a second times the bytes of a frame.
    out.writeInt (48000 * blockAlign);
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (static_cast<short> (bits));
    if (extensible)
    {
        // The extension's size, 22, then the valid bits, the channel mask and the sub-format code.
        out.writeShort (22);
        out.writeShort (static_cast<short> (bits));
        out.writeInt (3); // front left and right
        out.writeShort (static_cast<short> (subFormat));
        out.write ("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 14);
    }
    out.write ("data", 4);
    out.writeInt (dataBytes);
    // Writes 32-bit floats of a sine whatever width the header gives; the last turn writes only
    // the bytes left, none when dataBytes is a multiple of 4, as with 4800 frames at each width
    // here.
    for (int i = 0; i < dataBytes / 4 + 1; ++i)
    {
        const auto sample = static_cast<float> (0.5 * std::sin (0.05 * i));
        out.write (&sample, static_cast<size_t> (std::min (4, dataBytes - 4 * i)));
    }
    return file.replaceWithData (out.getData(), out.getDataSize());
}

/** Rows of recordings labelled as floating-point samples of each width. */
struct FloatLayout
{
    const char* name;
    bool extensible;
    int subFormat, bits;
    const char* refusal; // "" when the file is read
};
// Refused whenever floating-point samples are not 32 bits wide, through format 3 or the extensible
// sub-format; 32-bit floats and extensible 16-bit integers are read. Only the first row checks the
// whole of the message's advice.
const FloatLayout kFloatLayouts[] = {
    { "16-bit floating-point, format 3", false, 3, 16,
      "holds 16-bit floating-point samples, which the tool cannot read: it reads floating-point samples only 32 "
      "bits wide; save the recording with 32-bit floating-point or 24-bit samples" },
    { "24-bit floating-point, format 3", false, 3, 24,
      "holds 24-bit floating-point samples, which the tool cannot read" },
    { "8-bit floating-point, format 3", false, 3, 8, "holds 8-bit floating-point samples, which the tool cannot read" },
    { "16-bit floating-point, extensible", true, 3, 16,
      "holds 16-bit floating-point samples, which the tool cannot read" },
    { "24-bit floating-point, extensible", true, 3, 24,
      "holds 24-bit floating-point samples, which the tool cannot read" },
    { "32-bit floating-point, format 3", false, 3, 32, "" },
    { "32-bit floating-point, extensible", true, 3, 32, "" },
    { "16-bit integer, extensible", true, 1, 16, "" },
};
} // namespace

TEST (RecordingReaderTest, AWavFileWhoseHeaderGivesNoSizeIsReadAsLongAsItIs)
{
    // The size a writer leaves when it cannot know the length.
    constexpr juce::uint32 kNoSize = 0xffffffff;
    struct Case
    {
        const char* name;
        std::optional<juce::uint32> riffSize, dataSize;
        bool lengthUnknown;
    };
    // With the data size 0 or kNoSize the length counts as unknown; where only the RIFF size is 0,
    // the data size still gives it.
    const Case cases[] = {
        { "both sizes 0, as a recorder stopped mid-take leaves them", 0u, 0u, true },
        { "both sizes 0xFFFFFFFF, as a program writing to a stream leaves them", kNoSize, kNoSize, true },
        { "the data size 0", std::nullopt, 0u, true },
        { "the file's size 0, the data size given", 0u, std::nullopt, false },
    };
    constexpr int length = 20000;
    const ScratchFolder scratch ("recording-sizes");
    const auto intact = scratch / "intact.wav", file = scratch / "sizes.wav";
    ASSERT_TRUE (writeNoiseWav (intact, 2, 16, length));
    vyrhost::RecordingReader whole (intact);
    const auto expected = whole.readToEnd (4096);
    EXPECT_FALSE (whole.isLengthUnknown());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (intact.copyFileTo (file) && rewriteHeaderSizes (file, c.riffSize, c.dataSize));
        vyrhost::RecordingReader reader (file);
        ASSERT_TRUE (reader.isOpen());
        // With the sizes gone the reader still gives the 20000 frames the file holds.
        EXPECT_EQ (reader.getHeaderLength(), length);
        // The same samples as the intact file.
        EXPECT_EQ (reader.readToEnd (512), expected);
        EXPECT_EQ (reader.isLengthUnknown(), c.lengthUnknown);
        EXPECT_FALSE (reader.isCutOff() || reader.readFailed());
    }

    ASSERT_TRUE (writeNoiseWav (file, 2, 16, 0));
    vyrhost::RecordingReader empty (file);
    EXPECT_FALSE (empty.isOpen());
    // Not open, but known to hold no samples, unlike a file that holds no audio at all.
    EXPECT_TRUE (empty.holdsNoSamples()) << "audio of no samples";
    ASSERT_TRUE (file.replaceWithText ("not a recording"));
    vyrhost::RecordingReader text (file);
    EXPECT_FALSE (text.isOpen() || text.holdsNoSamples()) << "no audio at all";
}

TEST (RecordingReaderTest, SamplesInWiderSlotsAreReadAtTheSlotsWidthAndFramesOutOfStepAreRefused)
{
    constexpr int length = 20000;
    const ScratchFolder scratch ("recording-slots");
    const auto file = scratch / "slotted.wav", reference = scratch / "reference.wav";
    for (const auto& c : kSlotLayouts)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (writeSlottedWav (file, reference, c.channels, c.slotBytes, c.bits, c.frameBytes, length));
        vyrhost::RecordingReader reader (file), expected (reference);
        ASSERT_TRUE (expected.isOpen());
        EXPECT_EQ (reader.getLayoutProblem(), juce::String (c.refusal));
        // A non-empty refusal marks a layout the reader must refuse.
        if (*c.refusal != 0)
        {
            // Refused for its layout: neither open nor taken for a file of no samples.
            EXPECT_FALSE (reader.isOpen() || reader.holdsNoSamples());
            continue;
        }
        ASSERT_TRUE (reader.isOpen());
        EXPECT_EQ (reader.getHeaderLength(), length);
        // The file read at its labelled bits gives the same floats as the reference read at the
        // slot's width.
        EXPECT_EQ (reader.readToEnd (512), expected.readToEnd (512)) << "the same samples as at the slot's width";
        EXPECT_FALSE (reader.isCutOff() || reader.readFailed());
    }
}

TEST (SignalMeasuresTest, SaysMinusInfinityOnlyOfSilenceAndOtherwiseWhyThereIsNoFigure)
{
    constexpr double rate = 48000.0;
    const auto noise = steppedNoise (2, static_cast<int> (2.0 * rate), rate);
    auto withNaN = noise;
    // Two non-finite samples, one per channel, which the loudness message counts; the expected
    // peak is that of the noise before they were set, so neither is taken as the peak.
    withNaN[0][100] = std::numeric_limits<float>::quiet_NaN();
    withNaN[1][200] = -std::numeric_limits<float>::infinity();
    // A gain of 1.0e-4 is 80 dB down, below the -70 LUFS the message names.
    auto quiet = noise;
    for (auto& channel : quiet)
        for (auto& sample : channel)
            sample *= 1.0e-4f;
    struct Case
    {
        const char* name;
        vyrhost::Channels audio;
        juce::String loudness, peak;
    };
    // The figures for noise are the whole-buffer functions' at two decimals, so the block-by-block
    // measures must match them. The 0.2 s case is 9600 frames at 48 kHz, under the 0.4 s its
    // message names.
    const Case cases[] = {
        { "noise", noise, juce::String (vyrhost::integratedLoudness (noise, rate, 0, 96000), 2) + " LUFS",
          juce::String (juce::Decibels::gainToDecibels (vyrhost::samplePeak (noise)), 2) + " dBFS" },
        { "digital silence", vyrhost::Channels (2, std::vector<float> (96000)), "-inf LUFS", "-inf dBFS" },
        { "0.2 s of noise",
          vyrhost::Channels (2, std::vector<float> (noise[0].begin(), noise[0].begin() + 9600)),
          "too short to measure: under 0.4 s",
          {} },
        { "noise 80 dB down", quiet, "too quiet to measure: below -70 LUFS", {} },
        { "noise with a NaN and an infinity", withNaN, "not measured: it holds 2 samples that are not finite numbers",
          juce::String (juce::Decibels::gainToDecibels (vyrhost::samplePeak (noise)), 2) + " dBFS" },
    };
    for (const auto& c : cases)
    {
        const int length = static_cast<int> (c.audio[0].size());
        juce::AudioBuffer<float> block (2, 512);
        vyrhost::SignalMeasures measures (rate, 2);
        // Fed in blocks of 512 frames, the last shorter, as a render passes them.
        for (int start = 0; start < length; start += 512)
        {
            const int n = std::min (512, length - start);
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, c.audio[static_cast<size_t> (ch)].data() + start, n);
            measures.add (block, n);
        }
        EXPECT_EQ (measures.loudnessText(), c.loudness) << c.name;
        // Cases that leave the peak empty do not check it.
        if (c.peak.isNotEmpty())
        {
            EXPECT_EQ (measures.peakText(), c.peak) << c.name;
        }
        // The length counts frames, whatever the loudness text says.
        EXPECT_EQ (measures.getLength(), length) << c.name;
    }
}

TEST (PendingWavFileTest, ReplacesItsTargetOnlyWhenCommitted)
{
    const ScratchFolder scratch ("pending-wav");
    const auto target = scratch / "out.wav";
    ASSERT_TRUE (target.replaceWithText ("the render of yesterday"));
    const std::vector<float> samples (4800, 0.25f);
    const float* channels[] = { samples.data(), samples.data() };
    {
        vyrhost::PendingWavFile abandoned (target, 48000.0, 2);
        ASSERT_TRUE (abandoned.isOpen());
        // 4800 frames at 48 kHz, a tenth of a second, in both channels.
        ASSERT_TRUE (abandoned.write (channels, 4800));
        // Beside the target, without a name where the file system makes such files.
        const bool named = abandoned.getTemporaryFile() != juce::File();
        // A named temporary file and the target make 2; an unnamed one leaves only the target to
        // count.
        EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), named ? 2 : 1);
        EXPECT_TRUE (!named || abandoned.getTemporaryFile().getParentDirectory() == scratch.folder);
    }
    // The writer was destroyed without commit, so the target still holds the old text.
    EXPECT_EQ (target.loadFileAsString(), "the render of yesterday");
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file left";

    {
        vyrhost::PendingWavFile finished (target, 48000.0, 2);
        // Two writes before commit: 4800 + 100 = 4900 frames.
        ASSERT_TRUE (finished.write (channels, 4800) && finished.write (channels, 100));
        EXPECT_TRUE (finished.commit());
    }
    vyrhost::Channels audio;
    double rate = 0.0;
    ASSERT_TRUE (vyrhost::readWav (target, audio, rate));
    EXPECT_EQ (audio.size(), 2u);
    EXPECT_EQ (audio[0].size(), 4900u);
    // The last frame of the second write, within a float tolerance of 0.25.
    EXPECT_NEAR (audio[1][4899], 0.25f, 1.0e-6f);
    // After commit only the target remains.
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 1);
}

// The peak the render tool prints is that of the file as written: each sample as the file stores it,
// read back, and clipped where it lies beyond full scale.
TEST (PendingWavFileTest, GivesEachSampleAsTheFileStoresItAndSaysWhichItClips)
{
    const ScratchFolder scratch ("pending-wav-stored");
    const auto target = scratch / "out.wav";
    struct Case
    {
        const char* name;
        float sample;
        bool clipped;
    };
    // From values inside full scale, through exactly ±1.0, to the floats just past it; only the
    // three past full scale clip.
    const Case cases[] = {
        { "a quiet sample", 0.123456789f, false },
        { "a sample below one step", 1.0e-9f, false },
        { "a negative one below one step", -1.0e-9f, false },
        { "half scale, negative", -0.5f, false },
        { "the float below full scale", 0.99999994f, false },
        { "full scale", 1.0f, false },
        { "full scale, negative", -1.0f, false },
        { "a sample beyond full scale", 1.5f, true },
        { "one far beyond, negative", -7.0f, true },
        { "the float above full scale", 1.00000012f, true },
    };
    std::vector<float> samples;
    for (const auto& c : cases)
        samples.push_back (c.sample);
    const float* channels[] = { samples.data() };
    {
        vyrhost::PendingWavFile file (target, 48000.0, 1);
        // One mono file, one sample for each case, in the order of cases.
        ASSERT_TRUE (file.write (channels, static_cast<int> (samples.size())) && file.commit());
    }
    vyrhost::Channels audio;
    double rate = 0.0;
    ASSERT_TRUE (vyrhost::readWav (target, audio, rate));
    ASSERT_EQ (audio[0].size(), samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
    {
        SCOPED_TRACE (cases[i].name);
        // storedValue must give exactly the float the file gives back.
        EXPECT_EQ (vyrhost::PendingWavFile::storedValue (cases[i].sample), audio[0][i]) << "as the file holds it";
        EXPECT_EQ (vyrhost::PendingWavFile::clips (cases[i].sample), cases[i].clipped);
    }

    // Measured as a render's blocks pass: the file's peak, and the samples clipped on every channel.
    juce::AudioBuffer<float> block (2, static_cast<int> (samples.size()));
    for (int c = 0; c < 2; ++c)
        block.copyFrom (c, 0, samples.data(), static_cast<int> (samples.size()));
    vyrhost::StoredMeasures stored (2);
    stored.add (block, block.getNumSamples());
    // Three clipped samples per channel on two channels give 6; ten samples on two channels give
    // 20.
    EXPECT_EQ (stored.getClipped(), 6);
    EXPECT_EQ (stored.getSamples(), 20);
    // 0.00 dBFS is full scale, not the level of -7.0 or 1.5: the measure takes the samples as the
    // file holds them.
    EXPECT_EQ (stored.peakText(), "0.00 dBFS") << "negative full scale, which the file holds";
}

TEST (RenderProgressTest, ShowsOnlyALongRenderAsOneRedrawnLineOrALineEveryFewSeconds)
{
    // 60 s of input rendered at six times real time, so the tail begins after 10 s of waiting.
    double now = 0.0;
    // The reporters read the time from this clock, which the loop sets, so the test does no real
    // waiting.
    const auto clock = [&now] { return now; };
    std::ostringstream terminal, log;
    // Two reporters on one clock and 60 s of input; as the checks below show, true draws one line
    // redrawn in place and false writes a line at a time.
    vyrhost::RenderProgress onTerminal (terminal, true, 60.0, clock), inLog (log, false, 60.0, clock);
    std::vector<std::string> drawn; // the terminal's text after each update
    // Quarter-second steps from 0 to 12 s; each update is given six times the time waited, so at
    // 12 s it gets 72 s, 12 s of them tail.
    for (int step = 0; step <= 48; now = 0.25 * ++step)
    {
        onTerminal.update (6.0 * now);
        inLog.update (6.0 * now);
        drawn.push_back (terminal.str());
        if (now < vyrhost::RenderProgress::kQuietSeconds)
        {
            // Nothing is shown before kQuietSeconds have passed.
            ASSERT_TRUE (terminal.str().empty() && log.str().empty()) << "nothing shown before " << now << " s";
        }
    }
    // Lines at 2 s (12 of 60, 20 %), 7 s (42 of 60, 70 %) and 12 s, once the input is done with 12
    // s of tail: 5 s apart.
    EXPECT_EQ (log.str(), "Rendering: 12.0 of 60.0 s (20 %)\n"
                          "Rendering: 42.0 of 60.0 s (70 %)\n"
                          "Rendering: the 60.0 s of input done, 12.0 s of tail\n");

    // On the terminal: every quarter second one line drawn over the last, each at least as wide as the
    // one before it, so nothing of a longer line is left.
    const auto shown = juce::StringArray::fromTokens (juce::String (terminal.str()), "\r", "");
    EXPECT_EQ (terminal.str().find ('\n'), std::string::npos);
    // The first line shown is 12.0 of 60 s, at 2 s of waiting, and one is drawn at each step from
    // there to 12 s: 41 in all.
    ASSERT_EQ (shown.size(), 42) << terminal.str(); // an empty text before the first '\r', then 41 lines
    // From 2, because shown[0] is the empty text before the first '\r'.
    for (int i = 2; i < shown.size(); ++i)
        EXPECT_GE (shown[i].length(), shown[i - 1].length()) << shown[i];
    EXPECT_TRUE (shown[1].startsWith ("Rendering: 12.0 of 60.0 s (20 %)"));
    EXPECT_TRUE (shown[shown.size() - 1].startsWith ("Rendering: the 60.0 s of input done, 12.0 s of tail"));

    const auto beforeFinish = terminal.str().size();
    onTerminal.finish();
    const auto cleared = terminal.str().substr (beforeFinish);
    // finish clears the line: a return, as many spaces as the last line is long, and a return
    // again.
    EXPECT_EQ (cleared, "\r" + std::string (static_cast<size_t> (shown[shown.size() - 1].length()), ' ') + "\r");
}

TEST (RenderToolStreamingTest, ACutOffRecordingRendersWhatItHoldsAndSaysSo)
{
    const ScratchFolder scratch ("render-cut");
    const auto full = scratch / "full.wav", cut = scratch / "cut.wav", half = scratch / "half.wav";
    // A stereo sine of the given length at 48 kHz, the same in both channels.
    const auto tone = [] (double seconds)
    {
        vyrhost::Channels audio (2, std::vector<float> (static_cast<size_t> (seconds * 48000.0)));
        for (size_t i = 0; i < audio[0].size(); ++i)
            audio[0][i] = audio[1][i] = static_cast<float> (0.4 * std::sin (0.03 * static_cast<double> (i)));
        return audio;
    };
    ASSERT_TRUE (vyrhost::writeWav (full, tone (2.0), 48000.0));
    ASSERT_TRUE (vyrhost::writeWav (half, tone (1.0), 48000.0));
    ASSERT_TRUE (full.copyFileTo (cut));
    ASSERT_TRUE (truncateFile (cut, half.getSize() + 4)); // the same header, one second and part of a frame
    // One byte short: the lengths, the same to a hundredth of a second, are said in sample frames.
    const auto byteShort = scratch / "byte-short.wav";
    ASSERT_TRUE (full.copyFileTo (byteShort) && truncateFile (byteShort, full.getSize() - 1));
    const auto fromByteShort =
        vyrtest::runRenderTool ({ "--vst3", VYR_VST3_PATH, "--input", byteShort.getFullPathName(), "--tail", "0",
                                  "--output", (scratch / "byte-short-out.wav").getFullPathName() });
    EXPECT_EQ (fromByteShort.exitCode, 0u) << fromByteShort.printed;
    // 2 s at 48 kHz is 96000 frames; one byte short leaves 95999 whole frames, and both round to
    // 2.00 s.
    EXPECT_TRUE (fromByteShort.printed.contains (
        "is cut off: its header gives 96000 sample frames (2.00 s), the file holds 95999; rendered what it holds"))
        << fromByteShort.printed;

    juce::StringArray outputs;
    for (const auto& input : { cut, half })
    {
        const auto output = scratch.folder.getChildFile (input.getFileNameWithoutExtension() + "-out.wav");
        const auto run = vyrtest::runRenderTool ({ "--vst3", VYR_VST3_PATH, "--input", input.getFullPathName(),
                                                   "--tail", "0", "--output", output.getFullPathName() });
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, 0u) << run.printed;
        // Only the cut file gets the message; its 2.00 s and 1.00 s differ in seconds, so seconds
        // suffice.
        EXPECT_EQ (run.printed.contains ("is cut off: its header gives 2.00 s, the file holds 1.00 s"), input == cut)
            << run.printed;
        outputs.add (output.getFullPathName());
    }
    vyrhost::Channels rendered;
    double rate = 0.0;
    ASSERT_TRUE (vyrhost::readWav (juce::File (outputs[0]), rendered, rate));
    // With --tail 0, 48000 frames, one second: nothing is added for the part the header gives but
    // the file lacks.
    EXPECT_EQ (rendered[0].size(), 48000u) << "the second the file holds, no silence for the rest";
    juce::MemoryBlock fromCut, fromHalf;
    ASSERT_TRUE (juce::File (outputs[0]).loadFileAsData (fromCut) && juce::File (outputs[1]).loadFileAsData (fromHalf));
    // Byte for byte the output of rendering the one-second file.
    EXPECT_TRUE (fromCut == fromHalf) << "the cut file renders as the second it holds";
}

TEST (RenderToolStreamingTest, ARecordingWhoseHeaderGivesNoLengthRendersWhatItHoldsAndOneOfNoSamplesIsSaidSo)
{
    const ScratchFolder scratch ("render-no-length");
    const auto intact = scratch / "intact.wav", zero = scratch / "zero.wav", empty = scratch / "empty.wav";
    ASSERT_TRUE (writeNoiseWav (intact, 2, 24, 96000));
    // A copy whose header gives 0 for both sizes.
    ASSERT_TRUE (intact.copyFileTo (zero) && rewriteHeaderSizes (zero, 0u, 0u));
    ASSERT_TRUE (writeNoiseWav (empty, 2, 24, 0));

    const auto render = [&scratch] (const juce::File& input, const char* output)
    {
        // One second of tail on each, so both renders add the same length after the input.
        return vyrtest::runRenderTool ({ "--vst3", VYR_VST3_PATH, "--input", input.getFullPathName(), "--tail", "1",
                                         "--output", (scratch / output).getFullPathName() });
    };
    const auto fromIntact = render (intact, "intact-out.wav"), fromZero = render (zero, "zero-out.wav");
    ASSERT_EQ (fromIntact.exitCode, 0u) << fromIntact.printed;
    EXPECT_EQ (fromZero.exitCode, 0u) << fromZero.printed;
    // Rendered with exit code 0 but with a warning; 96000 frames at 48 kHz is the 2.00 s it names.
    EXPECT_TRUE (fromZero.printed.contains ("--input: " + zero.getFullPathName() + " gives no length in its header"))
        << fromZero.printed;
    EXPECT_TRUE (fromZero.printed.contains ("rendered the 2.00 s it holds")) << fromZero.printed;
    juce::MemoryBlock a, b;
    ASSERT_TRUE ((scratch / "intact-out.wav").loadFileAsData (a) && (scratch / "zero-out.wav").loadFileAsData (b));
    EXPECT_TRUE (a == b) << "the file renders as the intact one";

    const auto fromEmpty = render (empty, "empty-out.wav");
    // A recording of no samples ends with exit code 1 and no output file.
    EXPECT_EQ (fromEmpty.exitCode, 1u) << fromEmpty.printed;
    EXPECT_TRUE (fromEmpty.printed.contains ("--input: " + empty.getFullPathName() + " holds no audio"))
        << fromEmpty.printed;
    // The message must say the file holds no audio, not that it is no audio file.
    EXPECT_FALSE (fromEmpty.printed.contains ("not an audio file")) << fromEmpty.printed;
    EXPECT_FALSE ((scratch / "empty-out.wav").exists());
}

TEST (RenderToolStreamingTest, ARecordingOfSamplesInWiderSlotsRendersAsTheSameAudioOrIsRefusedNamingItsLayout)
{
    const ScratchFolder scratch ("render-slots");
    const auto file = scratch / "slotted.wav", reference = scratch / "reference.wav";
    const auto render = [&scratch] (const juce::File& input)
    {
        return vyrtest::runRenderTool ({ "--vst3", VYR_VST3_PATH, "--input", input.getFullPathName(), "--tail", "0",
                                         "--output", (scratch / "out.wav").getFullPathName() });
    };
    for (const auto& c : kSlotLayouts)
    {
        SCOPED_TRACE (c.name);
        // 48000 frames, so each render is 1.00 s with --tail 0.
        ASSERT_TRUE (writeSlottedWav (file, reference, c.channels, c.slotBytes, c.bits, c.frameBytes, 48000));
        const auto run = render (file);
        ASSERT_TRUE (run.finished);
        if (*c.refusal != 0)
        {
            EXPECT_EQ (run.exitCode, 1u) << run.printed;
            // "--input: ", the path, a space, then the same layout text the reader gives.
            EXPECT_TRUE (run.printed.contains ("--input: " + file.getFullPathName() + " " + c.refusal)) << run.printed;
            continue;
        }
        // The reference holds the same audio at the slot's width; its loudness is what the file's
        // must match.
        const auto expected = render (reference);
        EXPECT_EQ (run.exitCode, 0u) << run.printed;
        EXPECT_TRUE (run.printed.contains ("Rendered 1.00 s")) << run.printed;
        // Everything from "Loudness:" to the end of the output must match.
        EXPECT_EQ (run.printed.fromFirstOccurrenceOf ("Loudness:", true, false),
                   expected.printed.fromFirstOccurrenceOf ("Loudness:", true, false))
            << "the loudness of the same audio at the slot's width";
    }
}

// Other widths of floating-point samples than 32 bits would be read as integers: noise, or near
// silence, rendered as if it were the recording.
TEST (RenderToolStreamingTest, AFloatingPointRecordingOfAnotherWidthThan32BitsIsRefusedNamingItsLayout)
{
    const ScratchFolder scratch ("render-float-widths");
    const auto file = scratch / "float.wav", output = scratch / "out.wav";
    for (const auto& c : kFloatLayouts)
    {
        SCOPED_TRACE (c.name);
        // 4800 frames, a tenth of a second at 48 kHz.
        ASSERT_TRUE (writeFloatLabelledWav (file, c.extensible, c.subFormat, c.bits, 4800));
        const bool refused = *c.refusal != 0;
        const vyrhost::RecordingReader reader (file);
        // startsWith on an empty refusal always holds, so rows that are read check only that the
        // reader opens.
        EXPECT_TRUE (reader.getLayoutProblem().startsWith (c.refusal)) << reader.getLayoutProblem();
        EXPECT_EQ (reader.isOpen(), !refused);
        const auto run = vyrtest::runRenderTool ({ "--vst3", VYR_VST3_PATH, "--input", file.getFullPathName(), "--tail",
                                                   "0", "--output", output.getFullPathName() });
        ASSERT_TRUE (run.finished);
        EXPECT_EQ (run.exitCode, refused ? 1u : 0u) << run.printed;
        EXPECT_EQ (run.printed.contains ("--input: " + file.getFullPathName() + " " + c.refusal), refused)
            << run.printed;
        // The output is deleted after each row, so its presence shows this row's render wrote it.
        EXPECT_EQ (output.existsAsFile(), !refused) << "written only when read";
        output.deleteFile();
    }
}

// Another program cuts the recording short while the tool reads it: what was read is no longer what
// the file holds, so nothing is written, and the tool says why rather than calling the file cut off.
TEST (RenderToolStreamingTest, ARecordingShortenedWhileItIsReadIsSaidSoAndNothingIsWritten)
{
    const ScratchFolder scratch ("render-shortened"), logs ("render-shortened-logs");
    const auto input = scratch / "in.wav", output = scratch / "out.wav";
    // 180 s, so the render is still running when the file is cut.
    ASSERT_TRUE (writeLongTone (input, 180.0));
    vyrtest::SpawnedRenderTool tool (
        { "--vst3", VYR_VST3_PATH, "--input", input.getFullPathName(), "--output", output.getFullPathName() },
        logs.folder);
    ASSERT_TRUE (tool.isRunning());
    // Stopped once the render runs (its temporary file grows), the tool has read a few seconds at most
    // when the file is cut to one second.
    ASSERT_TRUE (vyrtest::pumpMessagesUntil (
        [&]
        {
            const auto temporary = vyrtest::openFileIn (tool.getPid(), scratch.folder);
            // Over 100000 bytes in the temporary file shows the render has begun writing.
            return temporary && temporary->st_size > 100000;
        }));
    // SIGSTOP freezes the tool, so the cut happens while it reads nothing; SIGCONT lets it go on.
    tool.sendSignal (SIGSTOP);
    // The file is now shorter than the part the tool has already read, so what it read is no
    // longer what the file holds.
    ASSERT_EQ (truncate (input.getFullPathName().toRawUTF8(), 48000 * 4 + 44), 0);
    tool.sendSignal (SIGCONT);
    ASSERT_TRUE (tool.waitToEnd());
    EXPECT_EQ (tool.exitCode, 1) << tool.printedErr();
    EXPECT_TRUE (
        tool.printedErr().contains ("--input: " + input.getFullPathName() + " was shortened while it was read, after "))
        << tool.printedErr();
    // 180.00 s is the length the header gave; the text before it says how far the tool had read.
    EXPECT_TRUE (tool.printedErr().contains (" of its 180.00 s; nothing was written")) << tool.printedErr();
    EXPECT_FALSE (output.exists());
    // Only in.wav: no output and no temporary file.
    EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary file left";
}

TEST (RenderToolStreamingTest, ALongRecordingTakesNoMoreMemoryThanAShortOne)
{
    const ScratchFolder scratch ("render-memory");
    // The peak resident memory of each run, in KiB.
    long peakKiB[2] = {};
    const double lengths[] = { 10.0, 180.0 };
    for (int i = 0; i < 2; ++i)
    {
        const auto input = scratch / "in.wav";
        ASSERT_TRUE (writeLongTone (input, lengths[i]));
        vyrtest::SpawnedRenderTool tool ({ "--vst3", VYR_VST3_PATH, "--input", input.getFullPathName(), "--tail", "1",
                                           "--output", (scratch / "out.wav").getFullPathName() },
                                         scratch.folder);
        ASSERT_TRUE (tool.isRunning());
        ASSERT_TRUE (tool.waitToEnd());
        ASSERT_EQ (tool.exitCode, 0) << tool.printedErr();
        // --tail 1 adds a second: 11.00 s for the short recording, 181.00 s for the long.
        ASSERT_TRUE (tool.printedOut().contains ("Rendered " + juce::String (lengths[i] + 1.0, 2) + " s"))
            << tool.printedOut();
        peakKiB[i] = tool.peakResidentKiB;
    }
    // Held whole, 180 s would add about 100 MB of samples to the short render's peak.
    EXPECT_LT (static_cast<double> (peakKiB[1]), 1.3 * static_cast<double> (peakKiB[0]))
        << "peak resident memory: " << peakKiB[0] << " KiB for 10 s, " << peakKiB[1] << " KiB for 180 s";
}

TEST (RenderToolStreamingTest, AnInterruptedRenderLeavesTheOutputAsItWasAndNothingBesideIt)
{
    const ScratchFolder scratch ("render-interrupted"), logs ("render-interrupted-logs");
    const auto input = scratch / "in.wav", output = scratch / "out.wav";
    ASSERT_TRUE (writeLongTone (input, 180.0));
    // The output of an earlier run, which each interruption must leave untouched.
    ASSERT_TRUE (output.replaceWithText ("the render of yesterday"));

    struct Case
    {
        const char* name;
        int signal, exitCode; // as a shell reports a program the signal ended; -1: the signal ends it
    };
    // 128 plus the signal's number: SIGINT 2, SIGHUP 1, SIGQUIT 3.
    const Case cases[] = {
        { "Ctrl-C", SIGINT, 130 },
        { "a closed terminal or a dropped connection", SIGHUP, 129 },
        { "a quit from the keyboard", SIGQUIT, 131 },
        { "killed, as the out-of-memory killer does", SIGKILL, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        vyrtest::SpawnedRenderTool tool (
            { "--vst3", VYR_VST3_PATH, "--input", input.getFullPathName(), "--output", output.getFullPathName() },
            logs.folder);
        ASSERT_TRUE (tool.isRunning());
        // The temporary file is made before the plug-in loads and grows once the render runs; the
        // render of 180 s takes far longer than this wait's turn, so the signal comes while it runs.
        std::optional<struct stat> temporary;
        ASSERT_TRUE (vyrtest::pumpMessagesUntil (
            [&]
            {
                temporary = vyrtest::openFileIn (tool.getPid(), scratch.folder);
                return temporary && temporary->st_size > 100000;
            }));
        // 0600: read and write for the owner, nothing for group or others.
        EXPECT_EQ (temporary->st_mode & 0777, 0600u) << "readable by the user alone while the render runs";
        tool.sendSignal (c.signal);
        ASSERT_TRUE (tool.waitToEnd());
        EXPECT_EQ (tool.exitCode, c.exitCode) << tool.printedErr();
        // SIGKILL gives no exit code and no message; the signal that ended the process is checked.
        if (c.exitCode < 0)
            EXPECT_EQ (tool.endingSignal, c.signal);
        else
            EXPECT_TRUE (tool.printedErr().contains ("Stopped before the end; nothing was written"))
                << tool.printedErr();
        EXPECT_EQ (output.loadFileAsString(), "the render of yesterday");
        // in.wav and out.wav; a third would be the temporary file.
        EXPECT_EQ (scratch.folder.getNumberOfChildFiles (juce::File::findFiles), 2) << "no temporary file left";
    }
}
