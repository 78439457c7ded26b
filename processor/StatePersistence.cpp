#include "processor/PluginProcessor.h"

namespace brisoll::vantrel
{

void VantrelProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    if (const auto xml = valueTreeState.copyState().createXml())
        copyXmlToBinary(*xml, destination);
}

void VantrelProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml != nullptr && xml->hasTagName(valueTreeState.state.getType()))
        valueTreeState.replaceState(juce::ValueTree::fromXml(*xml));
}

void VantrelProcessor::handOverKeyModel()
{
    // Learned hits travel between the key models and the saved state here.
}

} // namespace brisoll::vantrel
