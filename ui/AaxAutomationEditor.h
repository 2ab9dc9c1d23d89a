#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace platform
{
struct KeyState;
}

/** The editor base with the AAX automation shortcut: under the AAX wrapper a modifier-click
    (Ctrl + Windows key + left click) on a control that carries an automatable parameter hands that
    parameter to the host instead of moving the control. Under every other wrapper it is a plain
    JUCE editor. Message thread only. */
namespace qorAaxAutomation
{
/** Component property holding a control's index in the processor's flat parameter list. */
inline constexpr const char* parameterProperty = "qorAaxAutomationParameter";

/** 0 none, 1 Ctrl + Windows key, 2 Ctrl + Windows key + Alt. Callers only tell 0 from non-zero. */
using AutomationModifier = int;

/** The modifier that a key state amounts to: Ctrl and a Windows key down, Shift up and neither the
    right nor the middle button down; 2 with Alt, else 1. */
AutomationModifier automationModifierFor (const platform::KeyState& keys) noexcept;

/** The modifier held right now, read from the live key state. */
AutomationModifier getAutomationModifier(); // message thread

/** For components that carry several parameters: the parameter under a point in the component's
    own coordinates, or -1. */
struct ParameterHitTest
{
    virtual ~ParameterHitTest() = default;
    virtual int getParameterIndexAt (juce::Point<int> localPoint) = 0;
};

/** Result of the search under a point: `found` when a tagged control lies there; `parameterIndex`
    is validated against the processor's parameters and is -1 when it names none that automates. */
struct ParameterHit
{
    bool found = false;
    int parameterIndex = -1;
};

/** Tags a control with the index of its parameter, under the AAX wrapper only and only when the
    parameter exists and automates; any earlier tag of the control is removed first. */
void attachParameter (juce::Component& control, juce::AudioProcessorValueTreeState& state,
                      const juce::String& parameterId); // message thread

class Editor : public juce::AudioProcessorEditor
{
public:
    explicit Editor (juce::AudioProcessor& processor); // message thread
    ~Editor() override;

    /** The parameter of the click the shield claimed, when asked about the shield; else -1. */
    int getControlParameterIndex (juce::Component& component) override; // message thread

    /** A transparent layer over the whole editor that claims modifier-clicks on tagged controls. */
    class GestureShield : public juce::Component, public juce::ComponentListener
    {
    public:
        explicit GestureShield (Editor& ownerEditor);
        ~GestureShield() override;

        void mouseDown (const juce::MouseEvent& e) override;
        void mouseDrag (const juce::MouseEvent&) override {}
        void mouseUp (const juce::MouseEvent&) override {}
        void mouseDoubleClick (const juce::MouseEvent&) override {}
        bool hitTest (int x, int y) override;

        void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
        void componentChildrenChanged (juce::Component&) override;

        /** The tagged control under a point of the shield, looking through the shield itself. */
        ParameterHit findParameterAt (juce::Point<int> shieldPoint);

        int lastParameterIndex = -1;

    private:
        Editor& owner;
        bool searching = false;
        bool raising = false;

        bool isValidParameterIndex (int index) const;
    };

    GestureShield* getShield() const noexcept { return shield.get(); }

private:
    std::unique_ptr<GestureShield> shield;
};
} // namespace qorAaxAutomation
