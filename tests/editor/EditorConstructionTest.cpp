#include "editor/support/EditorFixture.h"
#include "state/ParameterTable.h"

#include <limits>

using namespace vyrtest::editor;

namespace
{
using EditorConstructionTest = EditorFixture;
} // namespace

TEST_F (EditorConstructionTest, AnEmptySlotKeyTakesTheDefaultKey)
{
    processor.getSlotBank().setSlotPresetKey (1, "   ");
    auto& e = openEditor();
    EXPECT_EQ (e.slotPresetNames[1], "Factory/Default");
    EXPECT_EQ (processor.getSlotBank().getSlotPresetKey (1), "Factory/Default");
}

TEST_F (EditorConstructionTest, OnlyTheCurrentSlotTakesAMissingBaseline)
{
    // Slot B is reset while A is current, so it has no baseline; the live parameters are A's and
    // must not become B's baseline when a window opens.
    auto& bank = processor.getSlotBank();
    ASSERT_TRUE (bank.isStateA());
    setRealValue (processor, parameterId (rawDelayFeedback),
                  realValue (processor, parameterId (rawDelayFeedback)) + 10.0f);
    ASSERT_TRUE (bank.resetSlotToDefaults (1));
    ASSERT_FALSE (bank.slotHasBaseline (1));
    auto& e = openEditor();
    EXPECT_TRUE (bank.slotHasBaseline (0));
    EXPECT_FALSE (bank.slotHasBaseline (1));
    EXPECT_FALSE (e.slotMirrors.hasBaseline[1].load());
    EXPECT_FALSE (bank.isSlotDirty (1));
}

TEST_F (EditorConstructionTest, BypassedOnOpeningShowsTheVeilAtOnce)
{
    setRealValue (processor, parameterId (rawBypassOn), 1.0f);
    auto& e = openEditor();
    EXPECT_TRUE (e.bypassVeil.isVisible());
    EXPECT_NEAR (e.bypassVeil.getAlpha(), 0.8f, 0.005f);
    EXPECT_EQ (e.bypassVeil.getBounds(), juce::Rectangle<int> (0, 64, 704, 240));
}

TEST_F (EditorConstructionTest, AnalogAmountStaysWithinItsRange)
{
    auto& e = openEditor();
    const std::pair<double, float> cases[] = {
        { 9.0, 5.0f }, { -3.0, 0.0f }, { 2.5, 2.5f }, { std::numeric_limits<double>::quiet_NaN(), 2.5f }
    };
    for (const auto& [typed, expected] : cases)
    {
        SCOPED_TRACE (typed);
        e.analogAmountKnob.setValue (typed, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (processor.getAnalogStage().amount, expected);
    }
}

TEST_F (EditorConstructionTest, VersionLabelShowsTheProductVersion)
{
    auto& e = openEditor();
    EXPECT_EQ (e.versionLabel.getText(), "VYR v1.0.0");
}
