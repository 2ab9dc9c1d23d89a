// The double-click editor of InteractiveSlider in a real window under Xvfb: focus, typing through
// the peer, Return, Escape, focus loss and disabling.
#include "ui/InteractiveSlider.h"
#include "ui/PhatLookAndFeel.h"
#include "ui/support/UiTestSupport.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

using namespace vyrtest::ui;

namespace
{
/** A knob (0..30, two decimals) with a second focusable component beside it, in a real window. */
struct EditorFixture : juce::Component, juce::Slider::Listener
{
    InteractiveSlider slider;
    juce::TextButton elsewhere{ "elsewhere" };
    std::vector<double> notified;

    EditorFixture()
    {
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setRange (0.0, 30.0, 0.0);
        slider.setValue (5.0, juce::dontSendNotification);
        slider.setDoubleClickReturnValue (true, 20.0);
        slider.addListener (this);
        addAndMakeVisible (slider);
        addAndMakeVisible (elsewhere);
        elsewhere.setWantsKeyboardFocus (true);
        slider.setBounds (0, 0, 120, 120);
        elsewhere.setBounds (130, 0, 60, 30);
        setSize (200, 130);
    }
    ~EditorFixture() override { slider.removeListener (this); }

    void sliderValueChanged (juce::Slider* s) override { notified.push_back (s->getValue()); }

    void doubleClick (DesktopWindow& window)
    {
        window.click ({ 60.0f, 60.0f });
        window.click ({ 60.0f, 60.0f });
    }

    void type (DesktopWindow& window, const char* text)
    {
        for (const char* c = text; *c != 0; ++c)
            window.pressKey (juce::KeyPress (*c, 0, (juce::juce_wchar)*c));
    }

    juce::TextEditor* textEditor() const
    {
        auto* label = slider.getInlineEditor();
        return label != nullptr ? label->getCurrentTextEditor() : nullptr;
    }
};

TEST (InteractiveSliderInlineEdit, DoubleClickOpensAnEmptyFocusedEditorWithoutResetting)
{
    EditorFixture f;
    DesktopWindow window (f);
    f.doubleClick (window);

    ASSERT_NE (f.textEditor(), nullptr);
    EXPECT_TRUE (f.slider.isInlineEditing());
    EXPECT_TRUE (f.textEditor()->hasKeyboardFocus (false));
    EXPECT_TRUE (f.textEditor()->getText().isEmpty());
    EXPECT_EQ (f.slider.getValue(), 5.0) << "a double-click never returns to the double-click value";
    EXPECT_NE (dynamic_cast<InteractiveSlider::InlineEditLabel::InlineConfirmTextEditor*> (f.textEditor()), nullptr);
}

TEST (InteractiveSliderInlineEdit, ReturnAppliesTheTypedValueAfterTheKeyHandling)
{
    EditorFixture f;
    DesktopWindow window (f);
    f.doubleClick (window);
    ASSERT_NE (f.textEditor(), nullptr);

    f.type (window, "2.3");
    EXPECT_EQ (f.textEditor()->getText(), "2.3");
    const juce::Component::SafePointer<juce::TextEditor> editor (f.textEditor());
    EXPECT_TRUE (window.pressKey (juce::KeyPress (juce::KeyPress::returnKey)));
    EXPECT_NE (editor.getComponent(), nullptr) << "the editor must outlive its own key handling";
    EXPECT_EQ (f.slider.getValue(), 5.0);

    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return editor == nullptr; }));
    EXPECT_EQ (f.slider.getValue(), 2.3);
    EXPECT_FALSE (f.slider.isInlineEditing());
    EXPECT_EQ (f.slider.getInlineEditor(), nullptr);
    EXPECT_EQ (f.slider.getHighlightLevel(), 1.0f) << "the read-out shows the new value";
}

TEST (InteractiveSliderInlineEdit, UnparsableTextOnReturnKeepsTheValue)
{
    EditorFixture f;
    DesktopWindow window (f);
    f.doubleClick (window);
    f.type (window, "1e3");
    window.pressKey (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return f.slider.getInlineEditor() == nullptr; }));
    EXPECT_EQ (f.slider.getValue(), 5.0);
}

TEST (InteractiveSliderInlineEdit, EscapeFocusLossAndHidingRestoreTheOpeningValue)
{
    enum class Close
    {
        escape,
        focusLoss,
        hideEditor
    };
    for (const auto close : { Close::escape, Close::focusLoss, Close::hideEditor })
    {
        SCOPED_TRACE (static_cast<int> (close));
        EditorFixture f;
        DesktopWindow window (f);
        f.doubleClick (window);
        ASSERT_NE (f.textEditor(), nullptr);
        f.type (window, "12");
        // A value set while the editor is open (automation, say) is not what the editor restores.
        f.slider.setValue (9.0, juce::sendNotificationSync);
        f.notified.clear();

        if (close == Close::hideEditor)
        {
            // What Escape and focus loss end in: the restore is notified before hideEditor returns.
            f.slider.getInlineEditor()->hideEditor (true);
            EXPECT_EQ (f.notified, std::vector<double>{ 5.0 });
        }
        else
        {
            if (close == Close::escape)
                window.pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
            else
                f.elsewhere.grabKeyboardFocus();
            EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return f.textEditor() == nullptr; }));
        }
        EXPECT_EQ (f.slider.getValue(), 5.0);
        EXPECT_EQ (f.notified, std::vector<double>{ 5.0 });
        EXPECT_FALSE (f.slider.isInlineEditing());
        vyrtest::pumpPostedMessages(); // the closed editor's posted deletion
    }
}

TEST (InteractiveSliderInlineEdit, DisablingRemovesTheEditorAtOnceAndKeepsTheValue)
{
    EditorFixture f;
    DesktopWindow window (f);
    f.doubleClick (window);
    f.type (window, "12");
    f.slider.setValue (9.0, juce::sendNotificationSync);
    f.notified.clear();

    f.slider.setEnabled (false);
    EXPECT_EQ (f.slider.getInlineEditor(), nullptr);
    EXPECT_EQ (f.slider.getNumChildComponents(), 0);
    EXPECT_FALSE (f.slider.isInlineEditing());
    EXPECT_EQ (f.slider.getValue(), 9.0);
    EXPECT_TRUE (f.notified.empty());
    EXPECT_EQ (juce::Component::getCurrentlyModalComponent(), nullptr);
    vyrtest::pumpPostedMessages(); // the closed editor's posted deletion
}

TEST (InteractiveSliderInlineEdit, DoubleClickDoesNothingWhenDisabledOrSwitchedOff)
{
    for (const bool disable : { true, false })
    {
        EditorFixture f;
        if (disable)
            f.slider.setEnabled (false);
        else
            f.slider.disableInlineEdit();
        DesktopWindow window (f);
        f.doubleClick (window);
        EXPECT_EQ (f.slider.getInlineEditor(), nullptr) << (disable ? "disabled" : "inline edit off");
        EXPECT_EQ (f.slider.getValue(), 5.0);
        EXPECT_FALSE (f.slider.isInlineEditing());
    }
}

TEST (InteractiveSliderInlineEdit, ClosedEditorsAreDeletedFromTheMessageLoop)
{
    EditorFixture f;
    DesktopWindow window (f);
    f.doubleClick (window);
    const juce::Component::SafePointer<juce::Label> label (f.slider.getInlineEditor());
    window.pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return f.slider.getInlineEditor() == nullptr; }));
    EXPECT_TRUE (vyrtest::pumpMessagesUntil ([&] { return label == nullptr; }));
}

//==============================================================================
/** The inline editor open on the big mix knob (Jost, 32 px) and on a small one (14 px). */
TEST (InteractiveSliderInlineEdit, Screenshots)
{
    struct Shot
    {
        const char* name;
        int size;
        float fontHeight;
        bool jost;
        const char* knobType;
        const char* typed;
    };
    for (const auto& shot : { Shot{ "inline-editor-big-jost-32", 150, 32.0f, true, "blackBig", "42.5" },
                              Shot{ "inline-editor-small-14", 60, 14.0f, false, "blackSmall", "250" } })
    {
        PhatLookAndFeel lookAndFeel;
        EditorFixture f;
        f.slider.setLookAndFeel (&lookAndFeel);
        f.slider.getProperties().set ("knob_type", shot.knobType);
        f.slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (0xFFF2F2F2));
        f.slider.setInlineEditorFontHeight (shot.fontHeight);
        f.slider.useJostForInlineEditor (shot.jost);
        f.slider.setSize (shot.size, shot.size);
        DesktopWindow window (f);
        window.click ({ shot.size / 2.0f, shot.size / 2.0f });
        window.click ({ shot.size / 2.0f, shot.size / 2.0f });
        ASSERT_NE (f.textEditor(), nullptr);
        f.type (window, shot.typed);

        const auto label = f.slider.getInlineEditor()->getBounds();
        EXPECT_EQ (label.getHeight(), juce::roundToInt (shot.fontHeight) + 2);
        EXPECT_EQ (label.getCentreY(), shot.size / 2) << "centred in the knob square";
        EXPECT_EQ (label.getWidth(), shot.size);

        EXPECT_TRUE (
            saveScreenshot (f.slider, shot.name, juce::Colour (0xFF2A2A2A),
                            { { "the typed value right of the knob's pointer",
                                label.withTrimmedLeft (label.getWidth() / 3), juce::Colour (0xFFF2F2F2), 0 } }));
        window.pressKey (juce::KeyPress (juce::KeyPress::escapeKey));
        vyrtest::pumpPostedMessages(); // the closed editor's posted deletion
        f.slider.setLookAndFeel (nullptr);
    }
}
} // namespace
