// The editor base's AAX automation shortcut with a real processor of each wrapper type, forced key
// states and mouse input through a window's peer. A parent component stands in for JUCE's AAX
// wrapper: it listens to the editor's mouse events and asks getControlParameterIndex about the
// component each event went to, as the wrapper does.
#include "PeerMouse.h"
#include "processor/VYRAudioProcessor.h"
#include "ui/AaxAutomationEditor.h"

#include "platform/KeyState.h"
#include "support/TestSupport.h"
#include "state/ParameterTable.h"

#include <gtest/gtest.h>

using namespace vyrtest::ui;

namespace
{
platform::KeyState forcedKeys;

/** Makes the live key state read `forcedKeys` for the lifetime of the object. */
struct ScopedForcedKeys
{
    ScopedForcedKeys()
    {
        previous = platform::setKeyStateReader ([] { return forcedKeys; });
    }
    ~ScopedForcedKeys()
    {
        platform::setKeyStateReader (previous);
        forcedKeys = {};
    }
    platform::KeyStateReader previous = nullptr;
};

std::unique_ptr<VYRAudioProcessor> makeProcessor (juce::AudioProcessor::WrapperType type)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<VYRAudioProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    return processor;
}

int indexOf (VYRAudioProcessor& processor, const char* id)
{
    return processor.getParameterTree().getParameter (id)->getParameterIndex();
}

struct TestEditor : qorAaxAutomation::Editor
{
    juce::Slider knob, disabledKnob, knobInDisabledParent, outOfRangeTag, negativeTag, nonAutomatableTag, untagged;
    juce::TextEditor textField;
    juce::Component insideTextField, disabledParent;

    explicit TestEditor (VYRAudioProcessor& p) : qorAaxAutomation::Editor (p)
    {
        auto& state = p.getParameterTree();
        const auto tag = [] (juce::Component& c, int index)
        { c.getProperties().set ("qorAaxAutomationParameter", index); };

        place (knob, { 10, 10, 60, 60 });
        qorAaxAutomation::attachParameter (knob, state, parameterId (rawDelayMix));
        place (disabledKnob, { 80, 10, 60, 60 });
        qorAaxAutomation::attachParameter (disabledKnob, state, parameterId (rawDelayMix));
        disabledKnob.setEnabled (false);
        place (disabledParent, { 150, 10, 60, 60 });
        disabledParent.addAndMakeVisible (knobInDisabledParent);
        knobInDisabledParent.setBounds (10, 10, 40, 40);
        qorAaxAutomation::attachParameter (knobInDisabledParent, state, parameterId (rawDelayMix));
        disabledParent.setEnabled (false);

        place (textField, { 220, 10, 120, 60 });
        tag (textField, indexOf (p, parameterId (rawDelayMix)));
        textField.addAndMakeVisible (insideTextField);
        insideTextField.setBounds (70, 10, 40, 40);
        tag (insideTextField, indexOf (p, parameterId (rawDelayMix)));

        place (outOfRangeTag, { 10, 80, 60, 60 });
        tag (outOfRangeTag, 999);
        place (negativeTag, { 80, 80, 60, 60 });
        tag (negativeTag, -5);
        place (nonAutomatableTag, { 150, 80, 60, 60 });
        tag (nonAutomatableTag, indexOf (p, parameterId (rawInputGain)));
        place (untagged, { 220, 80, 60, 60 });

        for (auto* s : { &knob, &disabledKnob, &knobInDisabledParent, &outOfRangeTag, &negativeTag, &nonAutomatableTag,
                         &untagged })
        {
            s->setSliderStyle (juce::Slider::RotaryVerticalDrag);
            s->setRange (0.0, 1.0);
            s->setValue (0.5, juce::dontSendNotification);
        }
        setSize (360, 160);
    }

    void place (juce::Component& c, juce::Rectangle<int> bounds)
    {
        addAndMakeVisible (c);
        c.setBounds (bounds);
    }
};

/** Plays the AAX wrapper: records, for each press, drag and release on the editor, the component the
    event went to and the editor's answer for it. */
struct WrapperStandIn : juce::Component
{
    struct Seen
    {
        juce::Component* component;
        int index;
    };
    TestEditor& editor;
    std::vector<Seen> seen;

    explicit WrapperStandIn (TestEditor& e) : editor (e)
    {
        addAndMakeVisible (editor);
        editor.addMouseListener (this, true);
        setSize (editor.getWidth(), editor.getHeight());
    }
    ~WrapperStandIn() override { editor.removeMouseListener (this); }

    void record (const juce::MouseEvent& e)
    {
        seen.push_back ({ e.eventComponent, editor.getControlParameterIndex (*e.eventComponent) });
    }
    void mouseDown (const juce::MouseEvent& e) override { record (e); }
    void mouseDrag (const juce::MouseEvent& e) override { record (e); }
    void mouseUp (const juce::MouseEvent& e) override { record (e); }
};

class AaxEditor : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { aax = makeProcessor (juce::AudioProcessor::wrapperType_AAX).release(); }
    static void TearDownTestSuite()
    {
        delete aax;
        aax = nullptr;
    }
    static VYRAudioProcessor* aax;
};
VYRAudioProcessor* AaxEditor::aax = nullptr;

struct ClickCase
{
    const char* name;
    platform::KeyState keys;
    juce::Component& (*target) (TestEditor&);
    bool claimed;
    const char* expectedParameter; // when claimed: the index handed to the host, null for -1
};

void PrintTo (const ClickCase& row, std::ostream* os)
{
    *os << row.name;
}

platform::KeyState keys (bool ctrl, bool leftWin, bool rightWin, bool alt = false, bool shift = false,
                         bool rightButton = false, bool middleButton = false)
{
    platform::KeyState k;
    k.leftButton = true;
    k.ctrl = ctrl;
    k.leftWindows = leftWin;
    k.rightWindows = rightWin;
    k.alt = alt;
    k.shift = shift;
    k.rightButton = rightButton;
    k.middleButton = middleButton;
    return k;
}

const auto ctrlWin = keys (true, true, false);

#define PICK(member)                                                                                                   \
    [] (TestEditor& e) -> juce::Component& { return e.member; }

const ClickCase clickCases[] = {
    { "CtrlWinClaims", ctrlWin, PICK (knob), true, parameterId (rawDelayMix) },
    { "CtrlRightWinClaims", keys (true, false, true), PICK (knob), true, parameterId (rawDelayMix) },
    { "CtrlWinAltClaims", keys (true, true, false, true), PICK (knob), true, parameterId (rawDelayMix) },
    { "ShiftPassesThrough", keys (true, true, false, false, true), PICK (knob), false, nullptr },
    { "RightButtonPassesThrough", keys (true, true, false, false, false, true), PICK (knob), false, nullptr },
    { "MiddleButtonPassesThrough", keys (true, true, false, false, false, false, true), PICK (knob), false, nullptr },
    { "CtrlAlonePassesThrough", keys (true, false, false), PICK (knob), false, nullptr },
    { "WinAlonePassesThrough", keys (false, true, false), PICK (knob), false, nullptr },
    { "NoModifiersPassThrough", keys (false, false, false), PICK (knob), false, nullptr },
    { "TextFieldKeepsItsClick", ctrlWin, PICK (textField), false, nullptr },
    { "InsideTextFieldKeepsItsClick", ctrlWin, PICK (insideTextField), false, nullptr },
    { "DisabledControlNotClaimed", ctrlWin, PICK (disabledKnob), false, nullptr },
    { "InsideDisabledParentNotClaimed", ctrlWin, PICK (knobInDisabledParent), false, nullptr },
    { "UntaggedNotClaimed", ctrlWin, PICK (untagged), false, nullptr },
    { "OutOfRangeTagClaimedWithoutIndex", ctrlWin, PICK (outOfRangeTag), true, nullptr },
    { "NegativeTagClaimedWithoutIndex", ctrlWin, PICK (negativeTag), true, nullptr },
    { "NonAutomatableTagClaimedWithoutIndex", ctrlWin, PICK (nonAutomatableTag), true, nullptr },
};
#undef PICK

class AaxClick : public AaxEditor, public ::testing::WithParamInterface<ClickCase>
{
};

TEST_P (AaxClick, ClaimsOnlyModifierClicksOnTaggedControls)
{
    const auto& c = GetParam();
    ScopedForcedKeys forced;
    TestEditor editor (*aax);
    WrapperStandIn wrapper (editor);
    DesktopWindow window (wrapper);
    auto* const shield = editor.getShield();
    ASSERT_NE (shield, nullptr);

    juce::Component& target = c.target (editor);
    auto* const targetSlider = dynamic_cast<juce::Slider*> (&target);
    const auto centre = wrapper.getLocalPoint (&target, target.getLocalBounds().getCentre()).toFloat();

    forcedKeys = c.keys;
    int mods = juce::ModifierKeys::leftButtonModifier;
    if (c.keys.ctrl)
        mods |= juce::ModifierKeys::ctrlModifier;
    if (c.keys.alt)
        mods |= juce::ModifierKeys::altModifier;
    if (c.keys.shift)
        mods |= juce::ModifierKeys::shiftModifier;
    sendMouse (window, centre, juce::ModifierKeys (mods));
    sendMouse (window, centre.translated (0.0f, -30.0f), juce::ModifierKeys (mods));
    sendMouse (window, centre.translated (0.0f, -30.0f), {});
    forcedKeys = {};

    const int expectedIndex = c.expectedParameter != nullptr ? indexOf (*aax, c.expectedParameter) : -1;
    ASSERT_EQ (wrapper.seen.size(), 3u) << "press, drag and release";
    for (const auto& seen : wrapper.seen)
    {
        if (c.claimed)
        {
            EXPECT_EQ (seen.component, shield);
            EXPECT_EQ (seen.index, expectedIndex);
        }
        else
        {
            EXPECT_NE (seen.component, shield);
            EXPECT_EQ (seen.index, -1);
        }
    }
    if (c.claimed)
    {
        EXPECT_EQ (targetSlider->getValue(), 0.5) << "a claimed click leaves the control alone";
    }
    else if (&target == &editor.knob)
    {
        EXPECT_NE (editor.knob.getValue(), 0.5) << "the click reached the knob";
    }
}

std::string clickCaseName (const ::testing::TestParamInfo<ClickCase>& row)
{
    return row.param.name;
}

INSTANTIATE_TEST_SUITE_P (AaxEditor, AaxClick, ::testing::ValuesIn (clickCases), clickCaseName);

TEST_F (AaxEditor, ModalComponentStopsTheShield)
{
    ScopedForcedKeys forced;
    TestEditor editor (*aax);
    WrapperStandIn wrapper (editor);
    DesktopWindow window (wrapper);
    auto* const shield = editor.getShield();
    const auto knobCentre = editor.knob.getBounds().getCentre();
    forcedKeys = ctrlWin;
    EXPECT_TRUE (shield->hitTest (knobCentre.x, knobCentre.y));

    juce::Component modal;
    modal.setSize (20, 20);
    modal.addToDesktop (0);
    modal.enterModalState (false);
    EXPECT_FALSE (shield->hitTest (knobCentre.x, knobCentre.y));
    modal.exitModalState (0);
    modal.removeFromDesktop();
    vyrtest::pumpMessagesUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; });
    EXPECT_TRUE (shield->hitTest (knobCentre.x, knobCentre.y));
}

TEST_F (AaxEditor, ShieldFollowsTheEditorSizeAndStaysOnTop)
{
    TestEditor editor (*aax);
    auto* const shield = editor.getShield();
    EXPECT_EQ (shield->getBounds(), editor.getLocalBounds());
    editor.setSize (704, 704);
    EXPECT_EQ (shield->getBounds(), juce::Rectangle<int> (0, 0, 704, 704));

    juce::Component later;
    editor.addAndMakeVisible (later);
    EXPECT_EQ (editor.getChildComponent (editor.getNumChildComponents() - 1), shield);
    editor.removeChildComponent (&later);

    EXPECT_FALSE (shield->getWantsKeyboardFocus());
    EXPECT_FALSE (shield->getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE (shield->isAccessible());
}

TEST_F (AaxEditor, TagsOnlyAutomatableParametersAndReplacesOldTags)
{
    auto& state = aax->getParameterTree();
    juce::Component control;
    qorAaxAutomation::attachParameter (control, state, parameterId (rawOutputGain));
    EXPECT_EQ (static_cast<int> (control.getProperties()["qorAaxAutomationParameter"]),
               indexOf (*aax, parameterId (rawOutputGain)));

    qorAaxAutomation::attachParameter (control, state, parameterId (rawInputGain));
    EXPECT_FALSE (control.getProperties().contains ("qorAaxAutomationParameter")) << "inputGain automates not";

    qorAaxAutomation::attachParameter (control, state, parameterId (rawDelayMix));
    qorAaxAutomation::attachParameter (control, state, "noSuchParameter");
    EXPECT_FALSE (control.getProperties().contains ("qorAaxAutomationParameter"));
}

TEST (AaxAutomationUnderVst3, NoShieldNoAnswerNoTags)
{
    ScopedForcedKeys forced;
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    TestEditor editor (*processor);
    EXPECT_EQ (editor.getShield(), nullptr);
    EXPECT_FALSE (editor.knob.getProperties().contains ("qorAaxAutomationParameter"));

    editor.knob.getProperties().set ("qorAaxAutomationParameter", 3);
    qorAaxAutomation::attachParameter (editor.knob, processor->getParameterTree(), parameterId (rawDelayMix));
    EXPECT_EQ (static_cast<int> (editor.knob.getProperties()["qorAaxAutomationParameter"]), 3) << "left untouched";

    WrapperStandIn wrapper (editor);
    DesktopWindow window (wrapper);
    forcedKeys = ctrlWin;
    const auto centre = editor.knob.getBounds().getCentre().toFloat();
    sendMouse (window, centre,
               juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier));
    sendMouse (window, centre, {});
    ASSERT_EQ (wrapper.seen.size(), 2u);
    for (const auto& seen : wrapper.seen)
    {
        EXPECT_EQ (seen.component, &editor.knob);
        EXPECT_EQ (seen.index, -1);
    }
    EXPECT_EQ (editor.getControlParameterIndex (editor), -1);
}

struct ModifierCase
{
    const char* name;
    platform::KeyState keys;
    qorAaxAutomation::AutomationModifier expected;
};

TEST (AaxAutomationModifier, TruthTable)
{
    const ModifierCase cases[] = {
        { "CtrlLeftWin", keys (true, true, false), 1 },
        { "CtrlRightWin", keys (true, false, true), 1 },
        { "CtrlBothWin", keys (true, true, true), 1 },
        { "CtrlWinAlt", keys (true, true, false, true), 2 },
        { "CtrlOnly", keys (true, false, false), 0 },
        { "WinOnly", keys (false, true, false), 0 },
        { "AltWinNoCtrl", keys (false, true, false, true), 0 },
        { "Shift", keys (true, true, false, false, true), 0 },
        { "RightButton", keys (true, true, false, false, false, true), 0 },
        { "MiddleButton", keys (true, true, false, false, false, false, true), 0 },
    };
    ScopedForcedKeys forced;
    for (const auto& c : cases)
    {
        EXPECT_EQ (qorAaxAutomation::automationModifierFor (c.keys), c.expected) << c.name;
        forcedKeys = c.keys;
        EXPECT_EQ (qorAaxAutomation::getAutomationModifier(), c.expected) << c.name << " (live)";
    }
}

TEST (AaxAutomationModifier, WindowsKeysReadAsUpOutsideWindows)
{
#if !defined(_WIN32)
    EXPECT_FALSE (platform::readKeyState().leftWindows);
    EXPECT_FALSE (platform::readKeyState().rightWindows);
    EXPECT_EQ (qorAaxAutomation::getAutomationModifier(), 0);
#endif
}
} // namespace
