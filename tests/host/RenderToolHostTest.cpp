// The render tool and the preset report's measurements: a preset applied as a host restore, the
// command a musician runs on their own audio, and the loudness, decay and distance figures.
#include "host/HostFixture.h"
#include "tools/host/AudioMeasures.h"
#include "tools/host/OfflineRender.h"
#include "tools/host/PresetState.h"
#include "state/ParameterTable.h"

namespace
{
vyrhost::Channels sine (double hz, double amplitude, double seconds, int channels, double rate = 48000.0)
{
    std::vector<float> wave (static_cast<size_t> (seconds * rate));
    for (size_t i = 0; i < wave.size(); ++i)
        wave[i] = static_cast<float> (
            amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * static_cast<double> (i) / rate));
    vyrhost::Channels out (2, std::vector<float> (wave.size(), 0.0f));
    out[0] = wave;
    if (channels == 2)
        out[1] = wave;
    return out;
}
} // namespace

TEST (AudioMeasuresTest, LoudnessFollowsTheStandardsReferencePoints)
{
    struct Case
    {
        const char* name;
        double amplitude;
        int channels;
        double expectedLufs;
    };
    const Case cases[] = {
        { "0 dBFS 1 kHz sine on one channel", 1.0, 1, -3.01 },
        { "0 dBFS 1 kHz sine on both channels", 1.0, 2, 0.0 },
        { "-20 dBFS 1 kHz sine on both channels", 0.1, 2, -20.0 },
    };
    for (const auto& c : cases)
    {
        const auto audio = sine (1000.0, c.amplitude, 3.0, c.channels);
        EXPECT_NEAR (vyrhost::integratedLoudness (audio, 48000.0, 0, static_cast<int> (audio[0].size())),
                     c.expectedLufs, 0.05)
            << c.name;
    }
    const vyrhost::Channels silence (2, std::vector<float> (48000 * 2, 0.0f));
    EXPECT_TRUE (std::isinf (vyrhost::integratedLoudness (silence, 48000.0, 0, 96000)));
}

TEST (AudioMeasuresTest, FallAndSilenceTimesAreCountedFromTheEndOfTheInput)
{
    // One second of tone, then a tail that decays 20 dB per second for 4 s, then digital silence.
    constexpr double rate = 48000.0;
    auto audio = sine (500.0, 0.5, 8.0, 2);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 48000; i < audio[static_cast<size_t> (c)].size(); ++i)
        {
            const double t = static_cast<double> (i - 48000) / rate;
            audio[static_cast<size_t> (c)][i] =
                t < 4.0 ? static_cast<float> (audio[static_cast<size_t> (c)][i] * std::pow (10.0, -t)) : 0.0f;
        }
    EXPECT_NEAR (vyrhost::fallSeconds (audio, rate, 0, 48000, 48000), 3.0, 0.1);
    EXPECT_NEAR (vyrhost::silenceSeconds (audio, rate, 48000, 2.0), 4.0, 0.01);
    EXPECT_LT (vyrhost::silenceSeconds (audio, rate, 48000, 5.0), 0.0) << "no 5 s of silence within the audio";
}

TEST (AudioMeasuresTest, SpectralDistanceIsTheRmsOfTheBandDifferences)
{
    juce::Random random (7);
    vyrhost::Channels a (2, std::vector<float> (48000));
    for (auto& channel : a)
        for (auto& s : channel)
            s = random.nextFloat() - 0.5f;
    auto b = a;
    for (auto& channel : b)
        for (auto& s : channel)
            s *= 0.5f; // 6.02 dB lower in every band
    const auto bandsA = vyrhost::thirdOctaveFrames (a, 48000.0, 0, 48000);
    const auto bandsB = vyrhost::thirdOctaveFrames (b, 48000.0, 0, 48000);
    ASSERT_EQ (bandsA.size(), static_cast<size_t> (48000 / 1024));
    vyrhost::SpectralDistance same, lower;
    same.add (bandsA, bandsA);
    lower.add (bandsA, bandsB);
    EXPECT_DOUBLE_EQ (same.value(), 0.0);
    EXPECT_NEAR (lower.value(), 6.02, 0.05);
}

TEST_F (HostTest, APresetAppliedAsAHostRestoreSetsItsValuesAndKey)
{
    vyrhost::RenderSettings settings;
    juce::String error;
    auto plugin = vyrhost::openPreparedInstance (juce::File (VYR_VST3_PATH), settings, error);
    ASSERT_NE (plugin, nullptr) << error;

    const juce::String key = "Classics/01-Studio Tape Echo";
    const auto file = vyrhost::resolvePreset (key);
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (vyrhost::presetKeyFor (file), key);
    ASSERT_TRUE (vyrhost::applyPreset (*plugin, file, key, error)) << error;

    auto* mix = vyrhost::findParameter (*plugin, parameterId (rawDelayMix));
    auto* feedback = vyrhost::findParameter (*plugin, parameterId (rawDelayFeedback));
    EXPECT_NEAR (mix->getValue(), mix->getValueForText ("55"), 1.0e-4f);
    EXPECT_NEAR (feedback->getValue(), feedback->getValueForText ("62"), 1.0e-4f);
    const auto state = vyrhost::componentState (*plugin);
    const auto document = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    ASSERT_NE (document, nullptr);
    EXPECT_EQ (document->getChildByName ("UI")->getStringAttribute ("presetAPath"), key) << document->toString();

    for (const auto* escaping : { "../../outside", "/etc/passwd", "~/x" })
        EXPECT_FALSE (vyrhost::resolvePreset (escaping).existsAsFile()) << escaping;
}

TEST (RenderToolTest, RendersAWavFileThroughAPreset)
{
    const auto folder = juce::File::createTempFile ("render-tool");
    ASSERT_TRUE (folder.createDirectory());
    const auto input = folder.getChildFile ("in.wav");
    const auto output = folder.getChildFile ("out.wav");
    const auto burst = sine (330.0, 0.5, 0.5, 1, 44100.0);
    ASSERT_TRUE (vyrhost::writeWav (input, { burst[0] }, 44100.0));

    juce::ChildProcess tool;
    ASSERT_TRUE (tool.start (juce::StringArray{ VYR_RENDER_PATH, "--vst3", VYR_VST3_PATH, "--input",
                                                input.getFullPathName(), "--preset", "Rhythmic/Ping & Pong", "--tail",
                                                "1.5", "--output", output.getFullPathName() }));
    const auto printed = tool.readAllProcessOutput();
    ASSERT_TRUE (tool.waitForProcessToFinish (60000));
    EXPECT_EQ (tool.getExitCode(), 0u) << printed;
    EXPECT_TRUE (printed.contains ("Rhythmic/Ping & Pong")) << printed;

    vyrhost::Channels rendered;
    double rate = 0.0;
    ASSERT_TRUE (vyrhost::readWav (output, rendered, rate));
    EXPECT_EQ (rate, 44100.0);
    ASSERT_EQ (rendered.size(), 2u);
    EXPECT_GE (rendered[0].size(), burst[0].size());
    EXPECT_LE (rendered[0].size(), burst[0].size() + static_cast<size_t> (1.5 * 44100) + 512);
    const auto echoStart = static_cast<int> (burst[0].size()) + 4410;
    double echoEnergy = 0.0;
    for (size_t i = static_cast<size_t> (echoStart); i < rendered[1].size(); ++i)
        echoEnergy += static_cast<double> (rendered[1][i]) * rendered[1][i];
    EXPECT_GT (echoEnergy, 1.0e-3) << "the preset's echoes ring on after the input";

    juce::ChildProcess refused;
    ASSERT_TRUE (refused.start (juce::StringArray{ VYR_RENDER_PATH, "--vst3", VYR_VST3_PATH, "--preset", "../../x",
                                                   "--output", folder.getChildFile ("no.wav").getFullPathName() }));
    refused.readAllProcessOutput();
    ASSERT_TRUE (refused.waitForProcessToFinish (60000));
    EXPECT_NE (refused.getExitCode(), 0u);
    EXPECT_FALSE (folder.getChildFile ("no.wav").exists());
    folder.deleteRecursively();
}
