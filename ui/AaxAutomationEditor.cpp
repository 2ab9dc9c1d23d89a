#include "ui/AaxAutomationEditor.h"

#include "platform/KeyState.h"

#include <limits>

namespace qorAaxAutomation
{
namespace
{
bool isAax (const juce::AudioProcessor& processor)
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_AAX;
}

/** A tag as an int; values that no int holds read as -1, which validation then refuses. */
int tagToInt (const juce::var& tag)
{
    if (tag.isInt())
        return static_cast<int> (tag);
    if (tag.isInt64() || tag.isDouble() || tag.isBool())
    {
        const auto value = static_cast<double> (tag);
        if (std::isfinite (value) && value >= std::numeric_limits<int>::min() &&
            value <= std::numeric_limits<int>::max())
            return static_cast<int> (value);
        return -1;
    }
    if (tag.isString())
        return tag.toString().getIntValue();
    return -1;
}

/** Restores a flag on every way out of a scope. */
struct ScopedFlag
{
    ScopedFlag (bool& flagToSet) : flag (flagToSet), previous (flagToSet) { flag = true; }
    ~ScopedFlag() { flag = previous; }
    bool& flag;
    const bool previous;
};
} // namespace

AutomationModifier automationModifierFor (const platform::KeyState& keys) noexcept
{
    if (keys.rightButton || keys.middleButton || keys.shift)
        return 0;
    if (!keys.ctrl || !(keys.leftWindows || keys.rightWindows))
        return 0;
    return keys.alt ? 2 : 1;
}

AutomationModifier getAutomationModifier()
{
    return automationModifierFor (platform::readKeyState());
}

void attachParameter (juce::Component& control, juce::AudioProcessorValueTreeState& state,
                      const juce::String& parameterId)
{
    if (!isAax (state.processor))
        return;

    control.getProperties().remove (parameterProperty);
    if (auto* parameter = state.getParameter (parameterId))
        if (parameter->isAutomatable())
            control.getProperties().set (parameterProperty, parameter->getParameterIndex());
}

//==============================================================================
Editor::Editor (juce::AudioProcessor& processorToUse) : juce::AudioProcessorEditor (processorToUse)
{
    if (!isAax (processorToUse))
        return;

    shield = std::make_unique<GestureShield> (*this);
    addAndMakeVisible (*shield);
    shield->toFront (false);
    shield->setBounds (0, 0, getWidth(), getHeight());
    addComponentListener (shield.get());
}

Editor::~Editor()
{
    if (shield != nullptr)
    {
        removeComponentListener (shield.get());
        shield.reset();
    }
}

int Editor::getControlParameterIndex (juce::Component& component)
{
    if (shield != nullptr && &component == shield.get())
        return shield->lastParameterIndex;
    return -1;
}

//==============================================================================
Editor::GestureShield::GestureShield (Editor& ownerEditor) : owner (ownerEditor)
{
    setInterceptsMouseClicks (true, false);
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setAccessible (false);
}

Editor::GestureShield::~GestureShield()
{
    owner.removeComponentListener (this);
}

bool Editor::GestureShield::hitTest (int x, int y)
{
    if (searching)
        return false;
    const auto keys = platform::readKeyState();
    if (!keys.leftButton || automationModifierFor (keys) == 0)
        return false;
    if (juce::Component::getCurrentlyModalComponent() != nullptr)
        return false;
    return findParameterAt ({ x, y }).found;
}

void Editor::GestureShield::mouseDown (const juce::MouseEvent& e)
{
    lastParameterIndex = -1;
    if (getAutomationModifier() == 0)
        return;
    if (!e.mods.isLeftButtonDown() || e.mods.isRightButtonDown() || e.mods.isMiddleButtonDown())
        return;

    const auto hit = findParameterAt (e.getPosition());
    lastParameterIndex = hit.found ? hit.parameterIndex : -1;
}

void Editor::GestureShield::componentMovedOrResized (juce::Component&, bool, bool)
{
    setBounds (0, 0, owner.getWidth(), owner.getHeight());
}

void Editor::GestureShield::componentChildrenChanged (juce::Component&)
{
    if (raising)
        return;
    ScopedFlag raisingNow (raising);
    toFront (false);
}

bool Editor::GestureShield::isValidParameterIndex (int index) const
{
    const auto& parameters = owner.processor.getParameters();
    if (static_cast<unsigned> (index) >= static_cast<unsigned> (parameters.size()))
        return false;
    return parameters[index]->isAutomatable();
}

ParameterHit Editor::GestureShield::findParameterAt (juce::Point<int> shieldPoint)
{
    ScopedFlag searchingNow (searching);

    const auto ownerPoint = owner.getLocalPoint (this, shieldPoint);
    auto* const hit = owner.getComponentAt (ownerPoint);
    if (hit == nullptr)
        return {};

    for (auto* c = hit; c != nullptr && c != &owner; c = c->getParentComponent())
        if (dynamic_cast<juce::TextEditor*> (c) != nullptr)
            return {};

    for (auto* c = hit; c != &owner; c = c->getParentComponent())
    {
        if (c == nullptr || !c->isEnabled())
            return {};

        ParameterHit result;
        if (auto* multi = dynamic_cast<ParameterHitTest*> (c))
        {
            result.found = true;
            result.parameterIndex = multi->getParameterIndexAt (c->getLocalPoint (&owner, ownerPoint));
        }
        else if (const auto* tag = c->getProperties().getVarPointer (parameterProperty))
        {
            result.found = true;
            result.parameterIndex = tagToInt (*tag);
        }
        else
        {
            continue;
        }

        if (!isValidParameterIndex (result.parameterIndex))
            result.parameterIndex = -1;
        return result;
    }
    return {};
}
} // namespace qorAaxAutomation
