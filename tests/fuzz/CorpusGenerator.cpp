/*
 * Builds a set of state files from a live processor and writes them into the folder given on the
 * command line. The state is saved once untouched and once after a few parameter changes, and both
 * are parsed back to XML. The other seeds are edited copies of those two trees: hits added,
 * entries removed or retired ones appended, or the root tag renamed. A failed write throws, which
 * main turns into a message and exit code 1.
 */
#include "tests/fuzz/StateCheck.h"

#include <juce_events/juce_events.h>

#include <iostream>

// Writes the well-formed seed states of the state fuzzer's corpus: what the processor saves,
// with and without learned hits, and what older versions saved. Usage: vantrel_state_corpus DIR

namespace
{

using namespace brisoll::vantrel;

void write(const juce::File& folder, const juce::String& name, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    // This is the framing that getXmlFromBinary reads back, so a seed gets past the header check
    // and reaches the XML parser.
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    if (!folder.getChildFile(name).replaceWithData(block.getData(), block.getSize()))
        throw std::runtime_error(("cannot write " + name).toStdString());
}

void setPlain(VantrelProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.parameterState().getParameter(id);
    // Hosts speak in values from 0 to 1, so the plain value goes through the parameter's own range
    // first. The id must name an existing parameter.
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void addHits(juce::XmlElement& root, double rate, const std::vector<std::vector<float>>& hits)
{
    auto* model = root.createNewChildElement("KeyModel");
    model->setAttribute("rate", rate);
    // The position in the list becomes the key attribute, and an empty entry still uses up its
    // number: an empty first entry and a filled second one write a single Hit with key 1.
    for (size_t k = 0; k < hits.size(); ++k)
        if (!hits[k].empty())
        {
            auto* hit = model->createNewChildElement("Hit");
            hit->setAttribute("key", static_cast<int>(k));
            hit->addTextElement(testing::hitText(hits[k]));
        }
}

void removeEntry(juce::XmlElement& root, const juce::String& id)
{
    for (auto* child : root.getChildIterator())
        if (child->getStringAttribute("id") == id)
        {
            // Passing true deletes the child, which the iterator still points at, so the function
            // must return here instead of looping on. One call therefore removes one entry at
            // most.
            root.removeChildElement(child, true);
            return;
        }
}

/** A state as the first versions saved it: window shape, retired ids, no newer parameters. */
std::unique_ptr<juce::XmlElement> olderState(const juce::XmlElement& current, int shape)
{
    // A deep copy, so the tree passed in can serve for further seeds.
    auto old = std::make_unique<juce::XmlElement>(current);
    for (const auto* id : {"stereo_mode", "timing_curve", "stereo_balance", "lo_slope", "hi_slope"})
        removeEntry(*old, id);
    for (const auto* id :
         {"detector", "protect_lo", "protect_hi", "limiter", "gr_warning", "track"})
    {
        auto* retired = old->createNewChildElement("PARAM");
        retired->setAttribute("id", id);
        retired->setAttribute("value", 1.0);
    }
    auto* entry = old->createNewChildElement("PARAM");
    entry->setAttribute("id", "shape");
    entry->setAttribute("value", shape);
    return old;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vantrel_state_corpus DIR\n";
        return 2;
    }
    // Declared before the processor, so that the framework is up before the processor is built and
    // is shut down after it is destroyed.
    const juce::ScopedJuceInitialiser_GUI framework;
    // An absolute argument is taken as it is; a relative one is resolved against the working
    // directory.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    try
    {
        VantrelProcessor processor;
        // Must be saved before the first setPlain call, since the same processor is changed below.
        const auto freshBlock = testing::savedState(processor);
        const auto fresh = juce::AudioProcessor::getXmlFromBinary(
            freshBlock.getData(), static_cast<int>(freshBlock.getSize()));
        write(folder, "default.state", *fresh);

        setPlain(processor, "threshold", -31.5f);
        setPlain(processor, "range", 14.0f);
        setPlain(processor, "detect", 2.0f);
        setPlain(processor, "window_lo", 45.0f);
        setPlain(processor, "lookahead", 3.0f);
        setPlain(processor, "timing_curve", 4.0f);
        const auto block = testing::savedState(processor);
        const auto tweaked = juce::AudioProcessor::getXmlFromBinary(
            block.getData(), static_cast<int>(block.getSize()));
        write(folder, "tweaked.state", *tweaked);

        auto withHits = std::make_unique<juce::XmlElement>(*tweaked);
        addHits(*withHits, 44100.0,
                {testing::kickHit(800, 44100.0), testing::kickHit(700, 44100.0, 0.3f)});
        write(folder, "hits-44100.state", *withHits);

        // Starts from the untouched state, so this seed differs from the default one just by its
        // hit and the 48000 Hz rate stored with it.
        auto otherRate = std::make_unique<juce::XmlElement>(*fresh);
        addHits(*otherRate, 48000.0, {testing::kickHit(900, 48000.0)});
        write(folder, "hit-48000.state", *otherRate);

        write(folder, "older-shape-5.state", *olderState(*fresh, 5));
        write(folder, "older-shape-2.state", *olderState(*tweaked, 2));

        auto lowerCase = std::make_unique<juce::XmlElement>(*tweaked);
        lowerCase->setTagName("brisollvantrel");
        write(folder, "lowercase-root.state", *lowerCase);
    }
    catch (const std::exception& error)
    {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
