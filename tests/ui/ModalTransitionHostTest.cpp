#include "ui/ModalTransitionHost.h"
#include "ui/support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using qorSIG::ui::ModalTransitionHost;
using namespace vyrtest::ui;

namespace
{
const juce::Colour parentColour (0xFF7A9CC8u);
const juce::Colour contentColour (0xFFE0C040u);

struct PlainParent : juce::Component
{
    PlainParent() { setSize (704, 304); }
    void paint (juce::Graphics& g) override { g.fillAll (parentColour); }
};

struct Card : juce::Component
{
    Card() { setSize (200, 100); }
    void paint (juce::Graphics& g) override { g.fillAll (contentColour); }
};

float smoothstep (double t)
{
    t = juce::jlimit (0.0, 1.0, t);
    return static_cast<float> (t * t * (3.0 - 2.0 * t));
}

/** The parent with its hosts, on the test clock. */
struct HostStack
{
    ScopedManualClock clock{ 5000.0 };
    PlainParent parent;

    ModalTransitionHost& add()
    {
        auto host = std::make_unique<ModalTransitionHost> (std::make_unique<Card>());
        host->setBounds (parent.getLocalBounds());
        host->getContentComponent()->setCentrePosition (host->getLocalBounds().getCentre());
        parent.addAndMakeVisible (*host);
        return *host.release();
    }
    /** Advances the clock and runs one tick of every host still running. */
    void tick (double ms)
    {
        clock.advance (ms);
        // Watched, because a completion callback may delete its host.
        juce::Array<juce::Component::SafePointer<ModalTransitionHost>> hosts;
        for (auto* child : parent.getChildren())
            if (auto* host = dynamic_cast<ModalTransitionHost*> (child))
                hosts.add (host);
        for (auto& host : hosts)
            if (host != nullptr && host->isTimerRunning())
                host->timerCallback();
    }
    void settle()
    {
        for (int i = 0; i < 20; ++i)
            tick (16.0);
    }
    /** Two settled hosts, the upper one's content moved aside so both show. */
    std::pair<ModalTransitionHost*, ModalTransitionHost*> showTwoSettled()
    {
        auto& lower = add();
        lower.show();
        settle();
        auto& upper = add();
        upper.getContentComponent()->setTopLeftPosition (40, 40);
        upper.show();
        settle();
        return { &lower, &upper };
    }
    juce::Colour pixel (int x, int y) { return pixelAt (renderComponent (parent, parentColour), x, y); }
    ~HostStack()
    {
        for (int i = parent.getNumChildComponents(); --i >= 0;)
            delete parent.getChildComponent (i);
    }
};

juce::Colour darkened (juce::Colour base, float level)
{
    const auto alpha = static_cast<juce::uint8> (juce::roundToInt (juce::jlimit (0.0f, 1.0f, 0.55f * level) * 255.0f));
    return base.overlaidWith (juce::Colours::black.withAlpha (alpha));
}
} // namespace

TEST (ModalTransitionHost, FadeInAndOutFollowSmoothstepOverQuarterSecond)
{
    HostStack stack;
    auto& host = stack.add();
    EXPECT_EQ (host.getContentComponent()->getAlpha(), 0.0f);
    host.show();

    double shownFor = 0.0;
    for (const double elapsed : { 40.0, 100.0, 200.0 })
    {
        stack.tick (elapsed - shownFor);
        shownFor = elapsed;
        const float s = smoothstep (elapsed / 250.0);
        SCOPED_TRACE (elapsed);
        EXPECT_NEAR (host.getContentComponent()->getAlpha(), s, 0.5f / 255.0f);
        EXPECT_NEAR (host.getBackdropLevel(), s, 1.0e-5f);
        EXPECT_TRUE (host.isTimerRunning());
    }

    // Dismissed mid-way: the fade-out starts from the current alpha and level.
    const float alphaAtDismiss = host.getContentComponent()->getAlpha();
    const float levelAtDismiss = host.getBackdropLevel();
    int done = 0;
    host.dismiss ([&] { ++done; });
    EXPECT_FALSE (host.getContentComponent()->isEnabled());
    double previous = 0.0;
    for (const double elapsed : { 50.0, 125.0, 249.0 })
    {
        stack.tick (elapsed - previous);
        previous = elapsed;
        const float s = smoothstep (elapsed / 250.0);
        SCOPED_TRACE (elapsed);
        EXPECT_NEAR (host.getContentComponent()->getAlpha(), (1.0f - s) * alphaAtDismiss, 0.5f / 255.0f);
        EXPECT_NEAR (host.getBackdropLevel(), (1.0f - s) * levelAtDismiss, 1.0e-5f);
        EXPECT_EQ (done, 0);
    }
    stack.tick (1.0);
    EXPECT_EQ (done, 1);
    EXPECT_FALSE (host.isTimerRunning());
    EXPECT_EQ (host.getBackdropLevel(), 0.0f);
}

TEST (ModalTransitionHost, SettledHostDarkensEveryPixelOutsideItsContent)
{
    HostStack stack;
    auto& host = stack.add();
    host.show();
    stack.settle();
    EXPECT_FALSE (host.isTimerRunning());

    const auto image = renderComponent (stack.parent, parentColour);
    const auto contentArea = host.getContentComponent()->getBounds();
    const auto expected = darkened (parentColour, 1.0f);
    int wrong = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (!contentArea.contains (x, y) && !coloursNear (pixelAt (image, x, y), expected, 1))
                ++wrong;
    EXPECT_EQ (wrong, 0);
    EXPECT_EQ (pixelAt (image, contentArea.getCentreX(), contentArea.getCentreY()), contentColour);
}

TEST (ModalTransitionHost, SecondHostTakesTheBackdropAtItsLevel)
{
    HostStack stack;
    auto& lower = stack.add();
    lower.show();
    stack.tick (100.0);
    const float levelThen = lower.getBackdropLevel();
    ASSERT_GT (levelThen, 0.1f);
    ASSERT_LT (levelThen, 0.9f);

    auto& upper = stack.add();
    upper.show();
    EXPECT_FALSE (lower.drawsBackdrop());
    EXPECT_TRUE (upper.drawsBackdrop());
    EXPECT_FLOAT_EQ (upper.getBackdropLevel(), levelThen);
    // One backdrop, not two: the corner shows a single darkening at that level.
    EXPECT_TRUE (coloursNear (stack.pixel (2, 2), darkened (parentColour, levelThen), 1));

    stack.settle();
    EXPECT_TRUE (coloursNear (stack.pixel (2, 2), darkened (parentColour, 1.0f), 1));
}

TEST (ModalTransitionHost, DismissingTheUpperHostHandsTheBackdropBackWithoutAFlash)
{
    HostStack stack;
    auto [lowerHost, upperHost] = stack.showTwoSettled();
    auto& lower = *lowerHost;
    auto& upper = *upperHost;

    const auto sampled = stack.pixel (650, 280);
    bool finished = false;
    upper.dismiss ([&] { finished = true; });
    EXPECT_TRUE (lower.drawsBackdrop());
    EXPECT_FALSE (upper.drawsBackdrop());
    EXPECT_EQ (stack.pixel (650, 280), sampled);
    for (int i = 0; i < 20 && !finished; ++i)
    {
        stack.tick (16.0);
        EXPECT_EQ (stack.pixel (650, 280), sampled) << "tick " << i;
    }
    EXPECT_TRUE (finished);
    EXPECT_FLOAT_EQ (lower.getBackdropLevel(), 1.0f);
}

TEST (ModalTransitionHost, HostWithoutTheBackdropFadesOnlyItsContent)
{
    HostStack stack;
    auto [lowerHost, upperHost] = stack.showTwoSettled();
    auto& lower = *lowerHost;
    auto& upper = *upperHost;

    const auto sampled = stack.pixel (650, 280);
    lower.dismiss ({});
    EXPECT_TRUE (upper.drawsBackdrop());
    EXPECT_FALSE (lower.drawsBackdrop());
    stack.settle();
    EXPECT_EQ (lower.getContentComponent()->getAlpha(), 0.0f);
    EXPECT_EQ (upper.getContentComponent()->getAlpha(), 1.0f);
    EXPECT_EQ (stack.pixel (650, 280), sampled);
}

TEST (ModalTransitionHost, SecondDismissIsDroppedUnrun)
{
    HostStack stack;
    auto& host = stack.add();
    host.show();
    stack.settle();

    int first = 0, second = 0;
    auto token = std::make_shared<int> (0);
    host.dismiss ([&] { ++first; });
    host.dismiss ([&, token] { ++second; });
    EXPECT_EQ (token.use_count(), 1) << "the second function is destroyed at once";
    stack.settle();
    EXPECT_EQ (first, 1);
    EXPECT_EQ (second, 0);
}

TEST (ModalTransitionHost, CallbackMayDeleteItsHost)
{
    HostStack stack;
    auto* host = &stack.add();
    juce::Component::SafePointer<ModalTransitionHost> watch (host);
    host->show();
    stack.settle();

    auto token = std::make_shared<int> (0);
    std::weak_ptr<int> tokenWatch = token;
    host->dismiss ([host, token] { delete host; });
    token.reset();
    stack.settle();
    EXPECT_EQ (watch.getComponent(), nullptr);
    EXPECT_TRUE (tokenWatch.expired());
    EXPECT_EQ (stack.parent.getNumChildComponents(), 0);
}
