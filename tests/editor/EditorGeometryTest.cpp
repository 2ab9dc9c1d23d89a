#include "editor/support/EditorFixture.h"

using namespace vyrtest::editor;

namespace
{
using EditorGeometryTest = EditorFixture;
} // namespace

TEST_F (EditorGeometryTest, OpensAtTheStoredPanelState)
{
    for (const bool open : { false, true })
    {
        SCOPED_TRACE (open ? "open" : "closed");
        processor.getSlotBank().setLowerPanelOpen (open);
        auto& e = openEditor();
        EXPECT_EQ (e.getWidth(), 704);
        EXPECT_EQ (e.getHeight(), open ? 704 : 304);
        EXPECT_EQ (e.expandButton.getButtonText(), open ? "-" : "+");
        EXPECT_EQ (e.toneKnob.isVisible(), open);
        EXPECT_EQ (e.levelMeter.isVisible(), open);
        EXPECT_FALSE (e.inputKnob.isVisible());
        EXPECT_FALSE (e.inputLabel.isVisible());
    }
}
