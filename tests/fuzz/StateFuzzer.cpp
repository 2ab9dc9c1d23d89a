// libFuzzer target: arbitrary bytes as the instance's host state and as a pasted slot state.
//
// The first byte of an input chooses where the rest goes, so that mutations also get past the outer
// layers that random bytes rarely survive:
//   0  the whole host state, as the host hands it over
//   1  the XML text of the host state document (wrapped in JUCE's binary XML header)
//   2  the bytes of slot B inside an otherwise good document (base-64 encoded for it)
//   3  the XML text of slot B's parameter tree inside an otherwise good document
//   4  a slot blob pasted into slot B (the editor's paste)
// After every input the instance must still save a readable "VYRStateV2" document; anything else,
// a crash, an exception or an allocation beyond the limit is a finding.
//
// With VYR_FUZZ_SEED_DIR set, start-up writes a seed corpus (good and old states for each mode) there.

#include "processor/VYRAudioProcessor.h"
#include "tests/support/TemporaryFolders.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace
{
enum Mode : uint8_t
{
    wholeState = 0,
    documentText,
    slotBytes,
    slotTreeText,
    pastedSlotBlob,
    numModes
};

juce::ScopedJuceInitialiser_GUI* juceRuntime = nullptr;
VYRAudioProcessor* processor = nullptr;
juce::String goodSlotText;  // base-64 text of a real slot state
juce::String goodUiElement; // the "UI" element of a real saved state, as XML text

juce::MemoryBlock wrapXmlText (const void* text, size_t size)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356); // "VC2!"
    out.writeInt (static_cast<int> (size) + 1);
    out.write (text, size);
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String documentWithSlotB (const juce::String& slotBText)
{
    return "<VYRStateV2 isStateA=\"0\" uiShortcutsEnabled=\"1\" globalBypassOn=\"0\" pluginVersion=\"1.0.0\" "
           "vyrDampDirectionVersion=\"1\"><STATE_A>" +
           goodSlotText + "</STATE_A><STATE_B>" + slotBText + "</STATE_B>" + goodUiElement + "</VYRStateV2>";
}

void setState (const juce::MemoryBlock& block)
{
    processor->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

/** The instance must always be able to save a state that it can read back. */
void checkSavedStateIsReadable()
{
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    if (xml == nullptr || !xml->hasTagName ("VYRStateV2") || xml->getNumChildElements() != 3)
        std::abort();
}

void writeSeed (const juce::File& folder, const juce::String& name, Mode mode, const void* data, size_t size)
{
    juce::MemoryBlock seed;
    const auto modeByte = static_cast<uint8_t> (mode);
    seed.append (&modeByte, 1);
    seed.append (data, size);
    folder.getChildFile (name).replaceWithData (seed.getData(), seed.getSize());
}

/** Removes `folder` once this process has ended, however it ends: libFuzzer leaves through _Exit after
    a finding, past every exit handler, and a crash or a kill ends the process at once. A child process
    waits for the end of a pipe that only this process holds, which the system closes when it ends.
    Called while the process has a single thread, so the child may run any code. */
void removeWhenThisProcessEnds (const std::string& folder)
{
    int ends[2];
    if (pipe2 (ends, O_CLOEXEC) != 0)
        return;
    if (fork() == 0)
    {
        close (ends[1]);
        // Ctrl-C and a closed terminal reach the whole process group: the fuzzer ends, the child stays.
        for (const int signalNumber : { SIGINT, SIGHUP, SIGTERM, SIGQUIT })
            signal (signalNumber, SIG_IGN);
        char byte = 0;
        while (read (ends[0], &byte, 1) < 0 && errno == EINTR)
        {
        }
        vyrtest::removeTree (folder);
        _exit (0);
    }
    close (ends[0]);
}

void writeSeeds (const juce::File& folder)
{
    folder.createDirectory();

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    writeSeed (folder, "whole-state", wholeState, state.getData(), state.getSize());

    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    const auto text = xml->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    writeSeed (folder, "document-text", documentText, text.data(), text.size());

    juce::MemoryBlock slot;
    processor->getSlotBank().captureLiveStateBlob (slot);
    writeSeed (folder, "slot-bytes", slotBytes, slot.getData(), slot.getSize());
    writeSeed (folder, "pasted-slot", pastedSlotBlob, slot.getData(), slot.getSize());

    const auto tree = juce::AudioProcessor::getXmlFromBinary (slot.getData(), static_cast<int> (slot.getSize()));
    const auto treeText = tree->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
    writeSeed (folder, "slot-tree-text", slotTreeText, treeText.data(), treeText.size());

    const std::string oldTree = "<VYRParamsV2><PARAM id=\"vyrDelayReverbDamp\" value=\"30\"/>"
                                "<PARAM id=\"trafoOn\" value=\"1\"/><PARAM id=\"toneTilt\" value=\"0.5\"/>"
                                "<PARAM id=\"bypassOn\" value=\"1\"/><PARAM id=\"vyrDelayMix\" value=\"1e3\"/>"
                                "</VYRParamsV2>";
    writeSeed (folder, "old-slot-tree-text", slotTreeText, oldTree.data(), oldTree.size());
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The instance installs presets under the user's folder: keep them out of the real one, in a home
    // that goes when the fuzzer does.
    const auto home = vyrtest::makeTemporaryFolder ("vyr-fuzz-home-");
    if (!home.empty())
    {
        removeWhenThisProcessEnds (home);
        vyrtest::useAsHome (home);
    }

    // The runtime and the instance live until the process ends; libFuzzer leaves through exit(), and
    // tearing JUCE down from a static destructor there would race the other static destructors.
    juceRuntime = new juce::ScopedJuceInitialiser_GUI();
    processor = new VYRAudioProcessor();
    processor->prepareToPlay (48000.0, 512);
    processor->releaseResources();

    juce::MemoryBlock slot;
    processor->getSlotBank().captureLiveStateBlob (slot);
    goodSlotText = slot.toBase64Encoding();

    juce::MemoryBlock state;
    processor->getStateInformation (state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), static_cast<int> (state.getSize()));
    goodUiElement = xml->getChildByName ("UI")->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());

    if (const char* seedFolder = std::getenv ("VYR_FUZZ_SEED_DIR"))
        writeSeeds (juce::File (seedFolder));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
    {
        processor->setStateInformation (data, 0);
        return 0;
    }

    const auto mode = (Mode)(data[0] % numModes);
    const auto* rest = data + 1;
    const auto restSize = size - 1;

    switch (mode)
    {
    case wholeState:
        processor->setStateInformation (rest, static_cast<int> (restSize));
        break;
    case documentText:
        setState (wrapXmlText (rest, restSize));
        break;
    case slotBytes:
    {
        const juce::MemoryBlock slot (rest, restSize);
        const auto document = documentWithSlotB (slot.toBase64Encoding());
        setState (wrapXmlText (document.toRawUTF8(), document.getNumBytesAsUTF8()));
        break;
    }
    case slotTreeText:
    {
        const auto slot = wrapXmlText (rest, restSize);
        const auto document = documentWithSlotB (slot.toBase64Encoding());
        setState (wrapXmlText (document.toRawUTF8(), document.getNumBytesAsUTF8()));
        break;
    }
    case pastedSlotBlob:
    {
        const juce::MemoryBlock blob (rest, restSize);
        processor->getSlotBank().isValidStateBlob (blob);
        processor->getSlotBank().loadSlotFromBlob (1, blob);
        break;
    }
    case numModes:
        break;
    }

    checkSavedStateIsReadable();
    return 0;
}
