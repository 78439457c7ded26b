#include "processor/PluginProcessor.h"
#include "processor/StateLoadScope.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>

namespace brisoll::vantrel
{

namespace
{

// A real state is a few kilobytes of parameters and at most two half-second hits (about 4 MB
// at 768 kHz); anything far larger is not ours and is refused before it is parsed.
constexpr int maxStateBytes = 32 << 20;

// The framework's XML parser recurses once per nesting level. The nesting depth can never
// exceed the number of '<' in the text, so bounding that count keeps the parser far from the
// end of the stack on whichever thread a host loads from. A real state has about fifty.
constexpr int maxAngleBrackets = 512;

// Likewise every attribute needs a '=': bounding those keeps the framework's attribute lists,
// which it searches from the start for every name, short. A real state has about ninety.
constexpr int maxEqualsSigns = 4096;

// Hits taken above this rate are not believed; below it a hit holds at most the key model's
// half second at its own rate.
constexpr double highestRate = 768000.0;

constexpr const char* keyModelTag = "KeyModel";
constexpr const char* hitTag = "Hit";
constexpr const char* parameterTag = "PARAM";

constexpr std::array<const char*, 6> retiredIds{"detector", "protect_lo", "protect_hi",
                                                "limiter",  "gr_warning", "track"};

/** Samples a learned hit taken at `rate` can hold: the key model's half second. */
size_t hitCapacityAt(double rate)
{
    if (!(rate > 0.0 && rate <= highestRate))
        return 0;
    return static_cast<size_t>(std::llround(0.5 * rate));
}

/** True when the bytes hold a document type declaration, in any case. */
bool declaresDocumentType(const char* begin, const char* end)
{
    constexpr std::string_view declaration = "<!doctype";
    return std::search(begin, end, declaration.begin(), declaration.end(),
                       [](char a, char b) {
                           return juce::CharacterFunctions::toLowerCase(juce::juce_wchar(a)) == b;
                       }) != end;
}

/** The binary state's XML, or null when it is not something the framework wrote. */
std::unique_ptr<juce::XmlElement> readStateXml(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9 || sizeInBytes > maxStateBytes)
        return nullptr;

    const auto* bytes = static_cast<const char*>(data);
    const auto* end = bytes + sizeInBytes;
    if (std::count(bytes + 8, end, '<') > maxAngleBrackets ||
        std::count(bytes + 8, end, '=') > maxEqualsSigns)
        return nullptr;
    // The framework's parser expands the entities a document type declares recursively and
    // without limit: one that names itself overflows the stack, nested ones take forever. No
    // saved state has a declaration.
    if (declaresDocumentType(bytes + 8, end))
        return nullptr;
    // It also steps over a broken UTF-8 sequence by its lead byte alone, past the end of the
    // text if need be.
    const auto declared = static_cast<int>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (declared <= 0 ||
        !juce::CharPointer_UTF8::isValidString(bytes + 8, std::min(sizeInBytes - 8, declared)))
        return nullptr;

    return juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
}

bool isFrameworkBase64Digit(juce::juce_wchar c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '+';
}

/**
 * Decodes the framework's base-64 form ("<byte count>.<digits>") into at most `maxBytes`
 * bytes. False for text the framework would not have written: a count that is not a plain
 * number, digits outside its alphabet, or more or fewer digits than the count needs. The
 * framework's own decoder trusts the count, so it is only handed text checked here.
 */
bool decodeFrameworkBase64(const juce::String& text, size_t maxBytes, juce::MemoryBlock& result)
{
    const int dot = text.indexOfChar('.');
    if (dot <= 0 || dot > 10)
        return false;
    const auto countText = text.substring(0, dot).trim();
    if (countText.isEmpty() || !countText.containsOnly("0123456789"))
        return false;
    const auto count = static_cast<juce::uint64>(countText.getLargeIntValue());
    if (count > std::numeric_limits<juce::uint32>::max())
        return false;

    const auto digits = text.substring(dot + 1);
    juce::uint64 digitCount = 0;
    for (auto p = digits.getCharPointer(); !p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (juce::CharacterFunctions::isWhitespace(c))
            continue;
        if (!isFrameworkBase64Digit(c))
            return false;
        ++digitCount;
    }
    if (digitCount != (count * 8 + 5) / 6)
        return false;

    // Declaring fewer bytes makes the framework stop filling there.
    const auto kept = std::min<juce::uint64>(count, maxBytes);
    return result.fromBase64Encoding(juce::String(kept) + "." + digits) && result.getSize() == kept;
}

/** The learned hits a state carries, before they are handed to the key models. */
struct LoadedHits
{
    std::array<std::vector<float>, 2> samples;
    double rate = 0.0;
};

/** Reads one Hit's key channel: exactly "0" or "1". */
int keyOf(const juce::XmlElement& hit)
{
    if (!hit.hasAttribute("key"))
        return -1;
    const auto text = hit.getStringAttribute("key").trim();
    return text == "0" ? 0 : (text == "1" ? 1 : -1);
}

/** Takes the learned hits out of the state and removes every KeyModel element from it. */
LoadedHits takeLoadedHits(juce::XmlElement& root)
{
    LoadedHits loaded;
    const juce::XmlElement* model = nullptr;
    for (auto* child : root.getChildIterator())
        if (child->getTagName().equalsIgnoreCase(keyModelTag))
        {
            model = child;
            break;
        }

    if (model != nullptr)
    {
        const auto rate = model->getDoubleAttribute("rate", 0.0);
        const auto capacity = hitCapacityAt(rate);
        loaded.rate = capacity > 0 ? rate : 0.0;

        for (const auto* hit : model->getChildIterator())
        {
            if (!hit->getTagName().equalsIgnoreCase(hitTag))
                continue;
            const int key = keyOf(*hit);
            if (key < 0)
                continue;
            juce::MemoryBlock bytes;
            if (!decodeFrameworkBase64(hit->getAllSubText(), capacity * sizeof(float), bytes))
                continue;

            auto& samples = loaded.samples[static_cast<size_t>(key)];
            samples.resize(bytes.getSize() / sizeof(float));
            bool finite = true;
            for (size_t i = 0; i < samples.size(); ++i)
            {
                juce::uint32 word = 0;
                std::memcpy(&word, static_cast<const char*>(bytes.getData()) + i * sizeof(float),
                            sizeof(word));
                word = juce::ByteOrder::swapIfBigEndian(word);
                float sample = 0.0f;
                std::memcpy(&sample, &word, sizeof(sample));
                finite = finite && std::isfinite(sample);
                samples[i] = sample;
            }
            if (!finite)
                samples.clear();
        }
    }

    // Every copy goes, not just the first: a stray one would be saved again and, being first,
    // read instead of the real hits at the next load.
    for (int i = root.getNumChildElements(); --i >= 0;)
        if (root.getChildElement(i)->getTagName().equalsIgnoreCase(keyModelTag))
            root.removeChildElement(root.getChildElement(i), true);
    return loaded;
}

bool isParameterEntry(const juce::XmlElement& element)
{
    return element.getTagName() == parameterTag && element.hasAttribute("id");
}

juce::XmlElement* findEntry(juce::XmlElement& root, const juce::String& id)
{
    for (auto* child : root.getChildIterator())
        if (isParameterEntry(*child) && child->getStringAttribute("id") == id)
            return child;
    return nullptr;
}

void removeEntries(juce::XmlElement& root, const juce::String& id)
{
    for (int i = root.getNumChildElements(); --i >= 0;)
    {
        auto* child = root.getChildElement(i);
        if (isParameterEntry(*child) && child->getStringAttribute("id") == id)
            root.removeChildElement(child, true);
    }
}

void addParamIfMissing(juce::XmlElement& root, const juce::String& id, double value)
{
    if (findEntry(root, id) != nullptr)
        return;
    auto* parameter = root.createNewChildElement(parameterTag);
    parameter->setAttribute("id", id);
    parameter->setAttribute("value", value);
}

/**
 * Leaves the attributes of every element in the tree as the framework can take them: of
 * several with one name only the first, which is the one it reads (its value tree would keep
 * another and save only the last), and "base64:" ones only when well formed, as it decodes
 * those trusting their byte count.
 */
void tidyAttributes(juce::XmlElement& element)
{
    std::vector<std::pair<juce::String, juce::String>> kept;
    std::set<juce::String> names;
    bool changed = false;
    for (int i = 0; i < element.getNumAttributes(); ++i)
    {
        auto name = element.getAttributeName(i);
        auto value = element.getAttributeValue(i);
        juce::MemoryBlock unused;
        if (names.count(name) > 0 ||
            (name.startsWith("base64:") && !decodeFrameworkBase64(value, maxStateBytes, unused)))
        {
            changed = true;
            continue;
        }
        names.insert(name);
        kept.emplace_back(std::move(name), std::move(value));
    }
    if (changed)
    {
        element.removeAllAttributes();
        for (const auto& [name, value] : kept)
            element.setAttribute(name, value);
    }
    for (auto* child : element.getChildIterator())
        tidyAttributes(*child);
}

/**
 * Leaves one PARAM per id and values the framework can take safely. The framework takes any
 * child of the root that carries a parameter's id for that parameter, whatever its tag, and of
 * several the last; so other children naming a parameter go, and of duplicate PARAMs the last
 * stays, the one the framework would have used. A value outside its range is brought to the
 * nearest end; one that is not a number is dropped, so that the parameter takes its default.
 */
void tidyParameters(juce::XmlElement& root, juce::AudioProcessorValueTreeState& state)
{
    juce::StringArray seen;
    for (int i = root.getNumChildElements(); --i >= 0;)
    {
        auto* child = root.getChildElement(i);
        if (!child->hasAttribute("id"))
            continue;
        const auto id = child->getStringAttribute("id");
        auto* parameter = state.getParameter(id);
        const bool entry = isParameterEntry(*child);
        if ((parameter != nullptr && !entry) || (entry && seen.contains(id)))
        {
            root.removeChildElement(child, true);
            continue;
        }
        if (!entry)
            continue;
        seen.add(id);

        if (parameter == nullptr || !child->hasAttribute("value"))
            continue;
        const auto value = child->getDoubleAttribute("value");
        const auto low = static_cast<double>(parameter->getNormalisableRange().start);
        const auto high = static_cast<double>(parameter->getNormalisableRange().end);
        if (std::isnan(value))
            child->removeAttribute("value");
        else if (value < low || value > high)
            child->setAttribute("value", std::clamp(value, low, high));
    }
}

/** A saved parameter value, or `fallback` when its entry or value is absent. */
double savedValue(juce::XmlElement& root, const juce::String& id, double fallback)
{
    const auto* entry = findEntry(root, id);
    if (entry == nullptr || !entry->hasAttribute("value"))
        return fallback;
    return entry->getDoubleAttribute("value");
}

/** The two slope values that an old window shape stands for, in percent. */
std::pair<double, double> slopesOfShape(int shape, double lo, double hi)
{
    switch (shape)
    {
    case 0:
        return {100.0, 100.0};
    case 1:
        return {0.0, 0.0};
    case 2:
        return {100.0, 0.0};
    case 3:
        return {0.0, 100.0};
    case 4:
        return {100.0, 50.0};
    default:
    {
        // A ramp of a third of an octave at each edge of the window.
        const auto octaves = std::log2(std::max(hi, 1.0) / std::max(lo, 1.0));
        const auto slope =
            octaves > 0.0 ? std::max(0.0, (1.0 - 1.0 / (3.0 * octaves)) * 100.0) : 0.0;
        return {slope, slope};
    }
    }
}

/** Turns a state of an older version into the current parameter set. */
void migrateParameters(juce::XmlElement& root)
{
    for (const auto* id : retiredIds)
        removeEntries(root, id);

    if (const auto* shape = findEntry(root, "shape"))
    {
        if (findEntry(root, "lo_slope") == nullptr && findEntry(root, "hi_slope") == nullptr)
        {
            const auto saved = shape->getDoubleAttribute("value", 0.0);
            const auto index =
                std::isnan(saved) ? 0 : static_cast<int>(std::round(std::clamp(saved, 0.0, 5.0)));
            const auto [lo, hi] = slopesOfShape(index, savedValue(root, "window_lo", 80.0),
                                                savedValue(root, "window_hi", 8000.0));
            addParamIfMissing(root, "lo_slope", lo);
            addParamIfMissing(root, "hi_slope", hi);
        }
        removeEntries(root, "shape");
    }

    // What keeps an old project sounding as it did: its own routing and timing switches.
    addParamIfMissing(root, "stereo_balance", 0.0);
    addParamIfMissing(root, "stereo_mode", 2.0);
    addParamIfMissing(root, "timing_curve", 4.0);
}

} // namespace

void VantrelProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    const auto xml = valueTreeState.copyState().createXml();
    if (xml == nullptr)
        return;

    std::array<juce::MemoryBlock, 2> hits;
    double rate = 0.0;
    {
        const juce::SpinLock::ScopedLockType lock(keyModelLock);
        rate = learnedRate;
        for (size_t k = 0; k < 2; ++k)
        {
            const auto count = std::min(learnedCounts[k], learnedHits[k].size());
            hits[k].setSize(count * sizeof(float));
            auto* out = static_cast<char*>(hits[k].getData());
            for (size_t i = 0; i < count; ++i)
            {
                juce::uint32 word = 0;
                std::memcpy(&word, &learnedHits[k][i], sizeof(word));
                word = juce::ByteOrder::swapIfBigEndian(word);
                std::memcpy(out + i * sizeof(word), &word, sizeof(word));
            }
        }
    }

    if (hits[0].getSize() > 0 || hits[1].getSize() > 0)
    {
        auto* model = xml->createNewChildElement(keyModelTag);
        model->setAttribute("rate", rate);
        for (size_t k = 0; k < 2; ++k)
            if (hits[k].getSize() > 0)
            {
                auto* hit = model->createNewChildElement(hitTag);
                hit->setAttribute("key", static_cast<int>(k));
                hit->addTextElement(hits[k].toBase64Encoding());
            }
    }

    copyXmlToBinary(*xml, destination);
}

void VantrelProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // What it tells the host (the latency, the program) the VST3 entry point may hold until the
    // host's load has returned.
    const StateLoadScope loading;
    const auto xml = readStateXml(data, sizeInBytes);
    const auto type = valueTreeState.state.getType();
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(type.toString()))
        return;

    // Saved again under the exact type, whatever its case was here.
    xml->setTagName(type);
    auto loaded = takeLoadedHits(*xml);
    tidyAttributes(*xml);
    tidyParameters(*xml, valueTreeState);
    migrateParameters(*xml);

    valueTreeState.replaceState(juce::ValueTree::fromXml(*xml));

    // Everything is allocated here, so that the swap under the lock allocates nothing and the
    // old buffers are freed after it.
    std::array<size_t, 2> learnedSizes{};
    {
        const juce::SpinLock::ScopedLockType lock(keyModelLock);
        learnedSizes = {learnedHits[0].size(), learnedHits[1].size()};
    }
    auto incoming = loaded.samples;
    auto learned = std::move(loaded.samples);
    for (size_t k = 0; k < 2; ++k)
        learned[k].reserve(std::max(learned[k].size(), learnedSizes[k]));
    {
        const juce::SpinLock::ScopedLockType lock(keyModelLock);
        for (size_t k = 0; k < 2; ++k)
        {
            const auto count = incoming[k].size();
            incomingHits[k].swap(incoming[k]);
            incomingCounts[k] = count;
            // The slot keeps the length prepareToPlay gave it.
            const auto previous = learnedHits[k].size();
            learnedHits[k].swap(learned[k]);
            if (learnedHits[k].size() < previous)
                learnedHits[k].resize(previous, 0.0f);
            learnedCounts[k] = count;
        }
        learnedRate = incomingRate = loaded.rate;
        restorePending = true;
    }

    // A host that loads a state after preparing learns the latency it implies now, before it
    // plays: from the first block it would learn it only once it was rolling, and a host that
    // re-prepares for a new latency would then start the plug-in over in mid-play.
    if (preparedOnce)
        latencyAnnouncer.announceNow(alignedFor(isOn("mode")) +
                                     lookaheadSamples(choiceIndex("lookahead", 3)));

    updateHostDisplay(juce::AudioProcessor::ChangeDetails().withProgramChanged(true));
}

void VantrelProcessor::handOverKeyModel()
{
    const juce::SpinLock::ScopedTryLockType lock(keyModelLock);
    if (!lock.isLocked())
        return;

    if (restorePending)
    {
        engine->separateKeyModels();
        for (size_t k = 0; k < 2; ++k)
        {
            auto& model = engine->keyModels[k];
            if (incomingRate == sampleRate && incomingCounts[k] > 0)
                model.restore(incomingHits[k].data(), incomingCounts[k]);
            else if (model.hasHit)
                model.forget();
        }
        restorePending = false;
    }

    for (size_t k = 0; k < 2; ++k)
    {
        const auto& model = engine->keyModels[k];
        if (model.hitVersion == seenHitVersions[k])
            continue;
        seenHitVersions[k] = model.hitVersion;
        // A hit kept for another rate (a project opened at a rate of its own) is saved as it
        // came until a hit learned here replaces it or its rate comes back.
        if (!model.hasHit && learnedRate != sampleRate)
            continue;
        auto count = model.hasHit ? model.hitLength : 0;
        count = std::min({count, learnedHits[k].size(), model.learnedHit.size()});
        for (size_t i = 0; i < count; ++i)
            learnedHits[k][i] = static_cast<float>(model.learnedHit[i]);
        learnedCounts[k] = count;
        if (count > 0)
        {
            // Both slots are saved under one rate: samples of the other slot taken (or
            // loaded) at another rate cannot stay beside this hit.
            auto& otherCount = learnedCounts[1 - k];
            if (learnedRate != sampleRate)
                otherCount = 0;
            learnedRate = sampleRate;
        }
    }
}

} // namespace brisoll::vantrel
