/*
 * Checks that the processor's saved state comes back as it was: parameters, learned key hits,
 * older projects and damaged data. Most tests take a state as a memory block, open it as XML,
 * change its PARAM, KeyModel or Hit elements, wrap it again and load it, then compare the next
 * save, the key models or the rendered audio with what is expected. Hits travel between a state
 * and the key models when blocks run, so many checks run a block after a load or a `restore`. The
 * dual-key tests at the end compare a processor that shares its key analysis with one that does
 * not.
 */
#include "processor/PluginProcessor.h"
#include "processor/StateLoadScope.h"
#include "tests/fuzz/StateCheck.h"
#include "tests/processor/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <map>
#include <optional>
#include <thread>

namespace brisoll::vantrel::testing
{

/** Reaches the key models as the audio thread does, to give them a hit as learning would. */
struct ProcessorInternals
{
    // The reference belongs to the engine running at the moment of the call. A Quality switch lets
    // the other engine take over, so ask again after one instead of keeping the old reference.
    static std::array<KeyModel, 2>& keyModels(VantrelProcessor& processor)
    {
        return processor.engine->keyModels;
    }

    /** Lets both engines share the key analysis of a dual-mono key, or never. */
    static void shareDualKey(VantrelProcessor& processor, bool share)
    {
        // Set on both engines, since a Quality switch during a run would otherwise bring in one
        // that still has the other setting.
        for (auto& engine : processor.engines)
            engine.shareDualKey = share;
    }

    /** Whether the running engine shares the analysis of its two key channels now. */
    static bool keyTwins(VantrelProcessor& processor) { return processor.engine->keyTwins; }
};

namespace
{

// Half a second at this rate is 22050 samples, the figure behind the kick spacing of several tests
// and behind the longest hit that is kept.
constexpr double rate = 44100.0;

// Gives null when the block does not carry the framework's binary header, so callers either check
// the result or pass a state known to be readable.
std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary(block.getData(),
                                                  static_cast<int>(block.getSize()));
}

juce::MemoryBlock binaryOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

void load(juce::AudioProcessor& processor, const juce::MemoryBlock& block)
{
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// Reads the plain value, not the normalised one. The id must exist, as an unknown one gives a null
// pointer that is dereferenced here.
float plain(VantrelProcessor& processor, const char* id)
{
    return processor.parameterState().getRawParameterValue(id)->load();
}

std::unique_ptr<juce::XmlElement> fixture(const char* name)
{
    auto xml = juce::parseXML(juce::File(VANTREL_STATE_FIXTURES).getChildFile(name));
    // A function that returns a value cannot use a fatal assertion, so this records the failure
    // and returns null; callers assert on the pointer before they use it.
    EXPECT_NE(xml, nullptr) << name;
    return xml;
}

/** What a saved state holds of learned hits. */
struct SavedHits
{
    int keyModels = 0;
    double rate = 0.0;
    std::map<int, std::vector<float>> samples;
    // The raw byte count is kept beside the samples because the division by four drops an
    // incomplete last sample, which would otherwise go unnoticed.
    std::map<int, size_t> bytes;
};

SavedHits hitsIn(const juce::MemoryBlock& state)
{
    SavedHits found;
    const auto xml = xmlOf(state);
    if (xml == nullptr)
        return found;
    for (auto* model : xml->getChildWithTagNameIterator("KeyModel"))
    {
        ++found.keyModels;
        // With several KeyModel elements the last one's rate would win, so tests look at
        // `keyModels` as well to see that a save wrote one at most.
        found.rate = model->getDoubleAttribute("rate");
        for (auto* hit : model->getChildWithTagNameIterator("Hit"))
        {
            juce::MemoryBlock bytes;
            EXPECT_TRUE(bytes.fromBase64Encoding(hit->getAllSubText()));
            // A Hit without a key is filed under -1, where it cannot be mistaken for channel 0 or
            // 1.
            const int key = hit->getIntAttribute("key", -1);
            found.bytes[key] = bytes.getSize();
            auto& samples = found.samples[key];
            samples.resize(bytes.getSize() / 4);
            for (size_t i = 0; i < samples.size(); ++i)
            {
                // A sample is stored as the four little-endian bytes of a float. The bits are
                // copied rather than converted, so a hit can be compared for exact equality with
                // the one that was put in.
                const auto word = juce::ByteOrder::littleEndianInt(
                    static_cast<const char*>(bytes.getData()) + 4 * i);
                std::memcpy(&samples[i], &word, 4);
            }
        }
    }
    return found;
}

/** The state's XML with its KeyModel replaced by one holding `hits` (key, text) at `hitRate`. */
juce::MemoryBlock withHits(const juce::MemoryBlock& state, double hitRate,
                           const std::vector<std::pair<int, juce::String>>& hits)
{
    auto xml = xmlOf(state);
    // Removes every KeyModel and not just the first, so the result holds exactly the hits asked
    // for. An empty list adds none back, which is how the tests make a state with parameters but
    // nothing learned; the rate passed is then unused.
    while (auto* old = xml->getChildByName("KeyModel"))
        xml->removeChildElement(old, true);
    if (!hits.empty())
    {
        auto* model = xml->createNewChildElement("KeyModel");
        model->setAttribute("rate", hitRate);
        // Written in the order given, and a key may occur twice. Cases below depend on this to put
        // key 1 before key 0 or to give one key a second hit.
        for (const auto& [key, text] : hits)
        {
            auto* hit = model->createNewChildElement("Hit");
            hit->setAttribute("key", key);
            hit->addTextElement(text);
        }
    }
    return binaryOf(*xml);
}

/** Every parameter's id in host order. */
juce::StringArray parameterIds(juce::AudioProcessor& processor)
{
    juce::StringArray ids;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            ids.add(ranged->getParameterID());
    return ids;
}

/** The ids of a saved state's root children, in order. */
juce::StringArray savedIds(const juce::MemoryBlock& state)
{
    // Duplicates are kept, so a parameter saved twice shows in the length of the list. An
    // unreadable state gives an empty list.
    juce::StringArray ids;
    if (const auto xml = xmlOf(state))
        for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
            ids.add(child->getStringAttribute("id"));
    return ids;
}

/** A track to duck: a low tone under noise. */
juce::AudioBuffer<float> bassTrack(int samples)
{
    // The seed is fixed, so every call of the same length gives the same samples, as comparing
    // separate runs sample by sample requires. The tone of 70 Hz is worked out for `rate` and
    // would shift at another one.
    auto track = noise(2, samples, 0.1f, 3);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            track.addSample(c, i,
                            0.4f * static_cast<float>(std::sin(juce::MathConstants<double>::twoPi *
                                                               70.0 * i / rate)));
    return track;
}

/** A mono key of identical kicks every `spacing` samples. */
juce::AudioBuffer<float> kicks(int samples, int spacing, const std::vector<float>& kick)
{
    // One channel is enough for a dual-mono key: the harness feeds the last channel it has to the
    // remaining sidechain channels. With a spacing of 22050 and a hit of 12000 samples, kicks
    // start at 0, 22050 and 44100, each followed by 10050 samples of silence. A kick that would
    // run past the end is cut off.
    juce::AudioBuffer<float> key(1, samples);
    key.clear();
    for (int start = 0; start < samples; start += spacing)
        for (size_t i = 0; i < kick.size() && start + static_cast<int>(i) < samples; ++i)
            key.setSample(0, start + static_cast<int>(i), kick[i]);
    return key;
}

TEST(StateSaving, AFreshInstanceSavesEveryParameterAndNothingElse)
{
    VantrelProcessor processor;
    const auto block = savedState(processor);

    // The framework's binary wrapper: magic number, text length, the text and a zero.
    ASSERT_GT(block.getSize(), 9u);
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(block.getData()), 0x21324356u);
    EXPECT_EQ(juce::ByteOrder::littleEndianInt(static_cast<const char*>(block.getData()) + 4),
              block.getSize() - 9);

    const auto xml = xmlOf(block);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "BrisollVantrel");
    EXPECT_EQ(xml->getNumAttributes(), 0);
    EXPECT_EQ(xml->getNumChildElements(), 41);
    EXPECT_EQ(xml->getChildByName("KeyModel"), nullptr);

    // Worked off like a checklist: each saved id is struck out as it is found. An id that is no
    // longer in the list was saved before, and whatever remains after the loop was not saved at
    // all.
    auto expected = parameterIds(processor);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ(child->getTagName(), "PARAM");
        const auto id = child->getStringAttribute("id");
        auto* parameter = processor.parameterState().getParameter(id);
        ASSERT_NE(parameter, nullptr) << id;
        EXPECT_TRUE(expected.contains(id)) << id << " saved twice";
        expected.removeString(id);
        // The attribute is read as a double, so it is narrowed to float before the exact
        // comparison with the default.
        EXPECT_EQ(static_cast<float>(child->getDoubleAttribute("value")),
                  parameter->convertFrom0to1(parameter->getDefaultValue()))
            << id;
    }
    EXPECT_TRUE(expected.isEmpty()) << expected.joinIntoString(", ");
}

TEST(StateHits, ALearnedHitIsSavedAndReopensWithoutLearningAgain)
{
    const auto hit = kickHit(12000, rate);
    const auto key = kicks(3 * 22050, 22050, hit);
    const auto track = bassTrack(key.getNumSamples());
    juce::AudioBuffer<float> silence(2, 512);
    silence.clear();

    ProcessorHarness first;
    first.set("threshold", -36.0f);
    first.set("range", 18.0f);
    first.set("window_hi", 2000.0f);
    first.prepare(rate);
    first.run(silence, &silence);
    EXPECT_EQ(hitsIn(savedState(*first)).keyModels, 0) << "nothing learned, nothing saved";

    auto& firstModels = ProcessorInternals::keyModels(*first);
    // Hands the hit straight to the model, so the test does not depend on when learning succeeds.
    // The block run after it lets processBlock pass the hit on to what a save reads.
    firstModels[0].restore(hit.data(), hit.size());
    ASSERT_TRUE(firstModels[0].hasHit);
    first.run(silence, &silence);

    const auto saved = savedState(*first);
    const auto hits = hitsIn(saved);
    EXPECT_EQ(hits.keyModels, 1);
    EXPECT_EQ(hits.rate, rate);
    ASSERT_EQ(hits.samples.size(), 1u) << "only key channel 0 has a hit";
    ASSERT_EQ(hits.samples.count(0), 1u);
    // Four bytes for each sample and nothing more: 12000 samples make 48000 bytes.
    EXPECT_EQ(hits.bytes.at(0), 4 * firstModels[0].hitLength);
    EXPECT_EQ(hits.samples.at(0), hit);

    // Reopened: a host loads the state, then prepares.
    ProcessorHarness second;
    // Loaded before any prepare, so the hits have to be held until a block can install them.
    // Saving in that gap must give back the same bytes, or a project opened and saved without
    // playing would lose its hits.
    load(*second, saved);
    EXPECT_EQ(savedState(*second), saved) << "until a block runs, the loaded hits are saved";
    EXPECT_EQ(plain(*second, "threshold"), -36.0f);
    second.prepare(rate);

    // Both start again from a prepare with the same hit and parameters; the first keeps its
    // hit across it. The same material must come out the same.
    first.prepare(rate);
    auto& secondModels = ProcessorInternals::keyModels(*second);
    // The harness calls this before every block, and 512 is the start of the second one. By then a
    // single block has run, which must have been enough to install the hit. Assertions inside the
    // lambda leave only the lambda, so the run itself goes on.
    const auto checkInstalled = [&](int firstSample)
    {
        if (firstSample != 512)
            return;
        ASSERT_TRUE(secondModels[0].hasHit);
        EXPECT_FALSE(secondModels[1].hasHit);
        ASSERT_EQ(secondModels[0].hitLength, hit.size());
        // The model holds doubles while the state holds floats. Widening a float is exact, so
        // equality can be asked for without a tolerance.
        for (size_t i = 0; i < hit.size(); ++i)
            ASSERT_EQ(secondModels[0].learnedHit[i], static_cast<double>(hit[i])) << i;
        EXPECT_EQ(savedState(*second), saved);
    };
    const auto fromFirst = first.run(track, &key);
    const auto fromSecond = second.run(track, &key, 512, checkInstalled);

    // Guards against two runs that agree because neither ducked anything. The input is delayed by
    // the reported latency to line it up with the output, and a sample counts when it comes out
    // below 0.7 of its input: 0.4 going in must leave below 0.28.
    int ducked = 0;
    const int latency = first->getLatencySamples();
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < track.getNumSamples(); ++i)
        {
            ASSERT_EQ(fromSecond.getSample(c, i), fromFirst.getSample(c, i)) << c << " " << i;
            ducked += std::abs(fromFirst.getSample(c, i)) <
                              0.7f * std::abs(delayedSample(track, c, i, latency))
                          ? 1
                          : 0;
        }
    EXPECT_GT(ducked, 1000) << "the kicks should duck the track";
    EXPECT_EQ(savedState(*second), savedState(*first));
}

TEST(StateHits, TheKeyModelsFollowEachLoadedState)
{
    ProcessorHarness harness;
    harness.prepare(rate);
    // The blocks below share this processor and build on one another: each starts with the hits
    // the one before it left. Quality is not switched, so the reference stays with the running
    // engine.
    auto& models = ProcessorInternals::keyModels(*harness);
    juce::AudioBuffer<float> silence(2, 256);
    silence.clear();
    const auto block = [&] { harness.run(silence, &silence, 256); };
    block();

    const auto own = kickHit(10000, rate);
    models[0].restore(own.data(), own.size());
    block();
    // The current parameters with the learned hit taken out. Later steps load it as it is, or add
    // hits of their own to it.
    const auto parameters = withHits(savedState(*harness), 0.0, {});

    {
        SCOPED_TRACE("a project saved at 48 kHz, opened at 44.1 kHz");
        const auto foreign0 = kickHit(9000, 48000.0);
        const auto foreign1 = kickHit(8000, 48000.0, 0.4f);
        // The hits are kept but not resampled: a save returns the same samples with the rate of 48
        // kHz beside them. They stay out of the key models while the processor runs at 44.1 kHz.
        load(*harness,
             withHits(parameters, 48000.0, {{0, hitText(foreign0)}, {1, hitText(foreign1)}}));
        auto saved = hitsIn(savedState(*harness));
        EXPECT_EQ(saved.rate, 48000.0);
        EXPECT_EQ(saved.samples[0], foreign0);
        EXPECT_EQ(saved.samples[1], foreign1);

        block();
        EXPECT_FALSE(models[0].hasHit) << "the held hit is forgotten, the loaded one not installed";
        EXPECT_FALSE(models[1].hasHit);
        saved = hitsIn(savedState(*harness));
        EXPECT_EQ(saved.rate, 48000.0) << "the kept samples are saved under their own rate";
        EXPECT_EQ(saved.samples[0], foreign0) << "the loaded hits wait for their rate";
        EXPECT_EQ(saved.samples[1], foreign1);
    }
    {
        SCOPED_TRACE("learning anew at the running rate");
        // KeyModel has one rate for all its hits. Once channel 0 has a hit at 44.1 kHz, the
        // waiting 48 kHz hit of channel 1 can no longer be saved beside it, so both loaded hits go
        // and one new hit remains.
        models[0].restore(own.data(), own.size());
        block();
        auto saved = hitsIn(savedState(*harness));
        EXPECT_EQ(saved.rate, rate);
        EXPECT_EQ(saved.samples.size(), 1u) << "48 kHz samples cannot be saved under 44.1 kHz";
        EXPECT_EQ(saved.samples[0], own);
    }
    {
        SCOPED_TRACE("a state without learned hits");
        // Loading a state without hits has to clear what is held. Otherwise the hit of the project
        // open before would go on shaping the sound of this one.
        load(*harness, parameters);
        block();
        EXPECT_FALSE(models[0].hasHit);
        EXPECT_EQ(hitsIn(savedState(*harness)).keyModels, 0);
    }
    {
        SCOPED_TRACE("hits at the running rate, one too short for the key model");
        // Key 1 comes first in the list, so the order of the elements must not decide the channel.
        // The hit of 100 samples is refused by its key model without taking the good one down with
        // it.
        const auto kept = kickHit(5000, rate, 0.5f);
        load(*harness,
             withHits(parameters, rate, {{1, hitText(kept)}, {0, hitText(kickHit(100, rate))}}));
        block();
        EXPECT_FALSE(models[0].hasHit);
        ASSERT_TRUE(models[1].hasHit);
        EXPECT_EQ(models[1].hitLength, kept.size());
        auto saved = hitsIn(savedState(*harness));
        EXPECT_EQ(saved.samples.size(), 1u) << "the refused hit is no longer saved";
        EXPECT_EQ(saved.samples[1], kept);
    }
    {
        SCOPED_TRACE("a hit longer than the key model holds");
        const auto longHit = kickHit(30000, rate);
        load(*harness, withHits(parameters, rate, {{0, hitText(longHit)}}));
        auto saved = hitsIn(savedState(*harness));
        // Checked before a block runs, so the cut is made on loading and not by the key model. Of
        // 30000 samples the first 22050 stay, which is 0.5 s × 44100.
        ASSERT_EQ(saved.samples[0].size(), 22050u) << "half a second at the hit's rate";
        EXPECT_TRUE(std::equal(saved.samples[0].begin(), saved.samples[0].end(), longHit.begin()));
        block();
        EXPECT_EQ(models[0].hitLength, 22050u);
        EXPECT_FALSE(models[1].hasHit);
    }
}

TEST(StateHits, ASavedHitSurvivesReopeningInEitherOrderAndAtAnotherRate)
{
    const auto hit = kickHit(12000, rate);
    const auto key = kicks(3 * 22050, 22050, hit);
    const auto track = bassTrack(key.getNumSamples());
    juce::AudioBuffer<float> silence(2, 512);
    silence.clear();

    // The project as it was: a learned hit, then a prepare as every reopened session starts
    // and `blocks` of silence before the track.
    ProcessorHarness original;
    original.set("threshold", -36.0f);
    original.set("range", 18.0f);
    original.prepare(rate);
    ProcessorInternals::keyModels(*original)[0].restore(hit.data(), hit.size());
    original.run(silence, &silence);
    const auto saved = savedState(*original);
    ASSERT_EQ(hitsIn(saved).samples.count(0), 1u);
    // Renders what a reopened instance should sound like after `blocks` blocks of silence. Prepare
    // starts the processing over but keeps the learned hit, so this one instance can serve every
    // case. The number of blocks must match, because the comparison is exact and both sides have
    // to be at the same point.
    const auto expected = [&](int blocks)
    {
        original.prepare(rate);
        for (int b = 0; b < blocks; ++b)
            original.run(silence, &silence);
        return original.run(track, &key);
    };

    struct Case
    {
        const char* what;
        bool stateFirst;
        double firstRate;
    };
    const Case cases[] = {{"state, then prepare", true, rate},
                          {"prepare, then state", false, rate},
                          {"state, then prepare at 48 kHz", true, 48000.0},
                          {"prepare at 48 kHz, then state", false, 48000.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ProcessorHarness reopened;
        // Counts the silent blocks since the latest prepare, for `expected`. It is 1 after the
        // first block and 2 when the state is loaded afterwards and gets a block of its own.
        // Preparing again at the saved rate starts the count over at 1, so the last case goes from
        // 1 to 2 and back to 1.
        int blocks = 1;
        if (c.stateFirst)
            load(*reopened, saved);
        reopened.prepare(c.firstRate);
        reopened.run(silence, &silence);
        if (!c.stateFirst)
        {
            load(*reopened, saved);
            reopened.run(silence, &silence);
            ++blocks;
        }
        if (c.firstRate != rate)
        {
            // Unused at a rate of its own, but saved as it came, again and again.
            EXPECT_FALSE(ProcessorInternals::keyModels(*reopened)[0].hasHit);
            const auto kept = hitsIn(savedState(*reopened));
            EXPECT_EQ(kept.rate, rate);
            ASSERT_EQ(kept.samples.count(0), 1u);
            EXPECT_EQ(kept.samples.at(0), hit);
            // Loads what was just saved while the rate still does not match, so a hit survives a
            // project being opened and saved repeatedly on a machine running at another rate.
            load(*reopened, savedState(*reopened));
            reopened.run(silence, &silence);
            EXPECT_EQ(hitsIn(savedState(*reopened)).samples[0], hit);
            // Back at the rate of the hit, one prepare and one block must be enough to bring it
            // into use, without loading the state again.
            reopened.prepare(rate);
            reopened.run(silence, &silence);
            blocks = 1;
        }
        EXPECT_TRUE(ProcessorInternals::keyModels(*reopened)[0].hasHit);
        EXPECT_EQ(hitsIn(savedState(*reopened)).samples[0], hit);

        // Recognised from the first kick: the same sound as the instance that never closed.
        const auto out = reopened.run(track, &key);
        const auto wanted = expected(blocks);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < track.getNumSamples(); ++i)
                ASSERT_EQ(out.getSample(ch, i), wanted.getSample(ch, i)) << ch << " " << i;
    }
}

TEST(StateHits, AHitLearnedFromRepeatedKicksIsSaved)
{
    const auto kick = kickHit(9000, rate);
    const auto key = kicks(3 * 13230, 13230, kick);
    const auto track = bassTrack(key.getNumSamples());

    ProcessorHarness harness;
    // Set before the prepare, and needed so that `run` asks for the sidechain's channel count and
    // finds one key channel.
    harness.setSidechainChannels(1);
    harness.prepare(rate);
    harness.run(track, &key);
    const auto& model = ProcessorInternals::keyModels(*harness)[0];
    // Whether three kicks, 13230 samples or 0.3 s apart, are enough to learn from is not what this
    // test is about. Without a hit there is nothing to compare, so it is skipped and does not
    // fail.
    if (!model.hasHit)
        GTEST_SKIP() << "the key model learned no hit from the kicks";

    const auto saved = hitsIn(savedState(*harness));
    EXPECT_EQ(saved.keyModels, 1);
    EXPECT_EQ(saved.rate, rate);
    ASSERT_EQ(saved.samples.count(0), 1u);
    EXPECT_EQ(saved.bytes.at(0), 4 * model.hitLength);
    // The save narrows the model's doubles to floats, so the expected value is narrowed in the
    // same way before comparing.
    for (size_t i = 0; i < model.hitLength; ++i)
        ASSERT_EQ(saved.samples.at(0)[i], static_cast<float>(model.learnedHit[i])) << i;
}

TEST(StateMigration, OlderProjectsOpenWithTheirOwnSound)
{
    struct Case
    {
        const char* fixture;
        std::vector<std::pair<const char*, float>> values;
    };
    const Case cases[] = {
        {"v1-window-shape-5.xml",
         {{"stereo_mode", 2.0f},
          {"timing_curve", 4.0f},
          {"stereo_balance", 0.0f},
          {"lo_slope", 94.98f},
          {"hi_slope", 94.98f},
          {"threshold", -24.0f},
          {"curve", 2.0f},
          {"bio", 1.0f},
          {"route", 1.0f},
          {"detect", 1.0f},
          {"margin", 6.0f}}},
        {"v1-window-shape-2.xml",
         {{"lo_slope", 100.0f}, {"hi_slope", 0.0f}, {"window_lo", 200.0f}, {"stereo_mode", 2.0f}}},
        {"v2-shape-beside-slope.xml",
         {{"lo_slope", 40.0f},
          {"hi_slope", 100.0f},
          {"time_tilt", -20.0f},
          {"margin", 4.0f},
          {"stereo_mode", 2.0f},
          {"timing_curve", 4.0f},
          {"stereo_balance", 0.0f}}},
        {"v3-lowercase-root.xml",
         {{"threshold", -12.0f},
          {"stereo_mode", 1.0f},
          {"timing_curve", 1.0f},
          {"stereo_balance", -25.0f},
          {"lo_slope", 70.0f},
          {"hi_slope", 30.0f}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.fixture);
        VantrelProcessor processor;
        const auto xml = fixture(c.fixture);
        ASSERT_NE(xml, nullptr);
        // Created before the load, so that it hears the change the processor announces to its
        // host.
        const ProgramChangeCounter loads(processor);
        load(processor, binaryOf(*xml));
        EXPECT_EQ(loads.count, 1) << "the host hears of the load";
        for (const auto& [id, value] : c.values)
            EXPECT_NEAR(plain(processor, id), value, 0.005f) << id;

        const auto resaved = savedState(processor);
        EXPECT_EQ(xmlOf(resaved)->getTagName(), "BrisollVantrel");
        // Both lists are sorted, as the order of the elements is not what is checked here. Sorting
        // keeps duplicates, so an id saved twice still makes the lists differ.
        auto ids = savedIds(resaved);
        ids.sort(false);
        auto expected = parameterIds(processor);
        expected.sort(false);
        EXPECT_EQ(ids, expected) << "each parameter once; retired ids and the shape are gone";
    }
}

TEST(StateMigration, WindowShapesBecomeSlopes)
{
    struct Case
    {
        const char* shape; // null: the PARAM has no value
        float windowLo, windowHi;
        float loSlope, hiSlope;
    };
    // Shape 5 takes its slopes from the width of the window, and the figures fit 100 × (1 - 1 / (3
    // × octaves)). 1000 to 2000 Hz is one octave and gives 66.67; 80 to 8000 Hz is 6.64 octaves
    // and gives 94.98. An empty or reversed window gives 0. Other numbers are rounded and clamped
    // first: 4.6 and 17 count as 5, and -3 as 0. A missing value or NaN ends with both slopes at
    // 100.
    const Case cases[] = {
        {"0", 80, 8000, 100, 100},         {"1", 80, 8000, 0, 0},
        {"2", 80, 8000, 100, 0},           {"3", 80, 8000, 0, 100},
        {"4", 80, 8000, 100, 50},          {"5", 80, 8000, 94.98f, 94.98f},
        {"5", 1000, 2000, 66.67f, 66.67f}, {"5", 5000, 1000, 0, 0},
        {"5", 1000, 1000, 0, 0},           {"4.6", 1000, 2000, 66.67f, 66.67f},
        {"17", 80, 8000, 94.98f, 94.98f},  {"-3", 80, 8000, 100, 100},
        {nullptr, 80, 8000, 100, 100},     {"nan", 80, 8000, 100, 100},
    };
    const auto base = fixture("v1-window-shape-5.xml");
    ASSERT_NE(base, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.shape != nullptr ? c.shape : "no value") + " with " +
                     juce::String(c.windowLo) + ".." + juce::String(c.windowHi) + " Hz");
        // A copy for each case, so that a removed or changed attribute does not carry over into
        // the next.
        juce::XmlElement xml(*base);
        for (auto* child : xml.getChildIterator())
        {
            const auto id = child->getStringAttribute("id");
            // The null case has to come first, because the branch after it hands `c.shape` on as
            // text.
            if (id == "shape" && c.shape == nullptr)
                child->removeAttribute("value");
            else if (id == "shape")
                child->setAttribute("value", c.shape);
            else if (id == "window_lo")
                child->setAttribute("value", static_cast<double>(c.windowLo));
            else if (id == "window_hi")
                child->setAttribute("value", static_cast<double>(c.windowHi));
        }
        VantrelProcessor processor;
        load(processor, binaryOf(xml));
        EXPECT_NEAR(plain(processor, "lo_slope"), c.loSlope, 0.005f);
        EXPECT_NEAR(plain(processor, "hi_slope"), c.hiSlope, 0.005f);
    }
}

/** A state every loading case below starts from: all parameters moved, two learned hits. */
juce::MemoryBlock referenceState(std::vector<float>& hit0, std::vector<float>& hit1)
{
    VantrelProcessor source;
    auto& state = source.parameterState();
    // Every parameter goes to 0.37 of its range, so that a value falling back to its default can
    // be noticed. Threshold lands on -37.8 and range on 17.76, the figures a case further down
    // expects to find unchanged.
    for (auto* parameter : state.processor.getParameters())
        parameter->setValueNotifyingHost(0.37f);
    // The two hits differ in length, 1500 and 1200 samples, so the length alone tells which of
    // them ended up under which key.
    hit0 = kickHit(1500, rate);
    hit1 = kickHit(1200, rate, 0.3f);
    return withHits(savedState(source), rate, {{0, hitText(hit0)}, {1, hitText(hit1)}});
}

juce::MemoryBlock bytesOf(const juce::String& text)
{
    return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** Counts what a processor tells its host, and how much of it comes outside a state load. */
struct TellingListener final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        latencyChanges += details.latencyChanged ? 1 : 0;
        // Asks for the scope while the notification is being delivered. One sent later, after the
        // load has returned, would find no active scope and be counted here.
        outsideTheLoad += StateLoadScope::active() ? 0 : 1;
    }
    int latencyChanges = 0;
    int outsideTheLoad = 0;
};

TEST(StateLoading, ALoadedStateTellsTheHostItsLatencyBeforeAnyBlock)
{
    // A host that prepares first and restores the session's state after must know the latency
    // before it plays: learnt from the first block, it comes when the host is already rolling,
    // and a host that starts the plug-in over for a new latency then drops what it played.
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
    };
    const Case cases[] = {
        {"Lookahead 2 ms", {{"lookahead", 1.0f}}},
        {"HD", {{"mode", 1.0f}}},
        {"Margin and Bass Lookahead", {{"margin_on", 1.0f}, {"low_lookahead", 1.0f}}},
        {"back to the defaults", {}}};
    for (const double at : {44100.0, 48000.0})
        for (const Case& c : cases)
        {
            // Gets its settings before the prepare, so the latency it reports is the one these
            // settings should have. It supplies both the state to load and the figure to compare
            // with.
            ProcessorHarness saved;
            for (const auto& [id, value] : c.settings)
                saved.set(id, value);
            saved.prepare(at);
            juce::MemoryBlock state;
            saved->getStateInformation(state);

            ProcessorHarness host;
            host.set("lookahead", 3.0f); // a latency of its own, which the state replaces
            host.prepare(at);
            // Attached after the prepare and removed right after the load, so it counts only what
            // the load causes. One latency change is expected even for the empty settings, since
            // the host starts with 10 ms of look-ahead and goes back to none.
            TellingListener telling;
            host->addListener(&telling);
            load(*host, state);
            host->removeListener(&telling);
            EXPECT_EQ(host->getLatencySamples(), saved->getLatencySamples())
                << c.what << " at " << at << " Hz";
            // The VST3 entry point holds what a load tells the host in Ardour, which locks over
            // the load, by the scope the load runs in.
            EXPECT_EQ(telling.latencyChanges, 1) << c.what << " at " << at << " Hz";
            EXPECT_EQ(telling.outsideTheLoad, 0) << c.what << " at " << at << " Hz";
        }
}

TEST(StateLoading, AnUnreadableStateLeavesTheInstanceAsItWas)
{
    std::vector<float> hit0, hit1;
    const auto reference = referenceState(hit0, hit1);
    // Builds the wrapper by hand: magic number, text length, text and closing zero. The length is
    // whatever the caller says, so a case can state one that does not match the text.
    const auto header = [](juce::uint32 magic, juce::uint32 length, const juce::String& text)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out(block, false);
        out.writeInt(static_cast<int>(magic));
        out.writeInt(static_cast<int>(length));
        out.write(text.toRawUTF8(), text.getNumBytesAsUTF8());
        out.writeByte(0);
        return block;
    };
    constexpr juce::uint32 magic = 0x21324356;
    const juce::String small =
        "<BrisollVantrel><PARAM id=\"threshold\" value=\"-5\"/></BrisollVantrel>";
    // The XML itself stays valid and is followed by about 42 million spaces, so size is the one
    // thing that can get this state refused.
    juce::String huge = small;
    huge << juce::String::repeatedString(" ", 40 << 20);

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        std::optional<int> size = {}; // the block's own size when absent
    };
    // The header survives the cut and still states the full text length, which now reaches past
    // the end of the data.
    const auto truncated = juce::MemoryBlock(reference.getData(), reference.getSize() / 2);
    auto brokenUtf8 = header(magic, static_cast<juce::uint32>(small.length()), small);
    // The text is plain ASCII, so its length is also its size in bytes, and the offset hits the
    // last character but one. 0xf4 opens a four-byte sequence, yet only `>` and the closing zero
    // follow it in the block, so a decoder trusting it would read past the end.
    static_cast<unsigned char*>(brokenUtf8.getData())[8 + small.length() - 2] = 0xf4;
    // Several of these carry a threshold of -5, while the instance holds -37.8. A state that is
    // accepted although it should be refused therefore shows when the next save is compared with
    // `before`.
    const Case cases[] = {
        {"no bytes", {}},
        {"header only", header(magic, 0, {}), 8},
        {"too short for a header", header(magic, 60, small), 7},
        {"wrong magic", header(0x21324357, 60, small)},
        {"plain XML without the wrapper", bytesOf(small)},
        {"zero text length", header(magic, 0, small)},
        {"negative text length", header(magic, 0xfffffff0u, small)},
        {"cut in half", truncated},
        {"text length beyond the data", header(magic, 1u << 30, small.substring(0, 40))},
        {"not XML", header(magic, 20, "settings: threshold -5")},
        {"another plug-in's state",
         header(magic, 200, "<OtherPlugin><PARAM id=\"threshold\" value=\"-5\"/></OtherPlugin>")},
        {"a root that only starts alike",
         header(magic, 200,
                "<BrisollVantrelX><PARAM id=\"threshold\" value=\"-5\"/></BrisollVantrelX>")},
        {"an entity that names itself",
         header(magic, 200,
                "<!DOCTYPE BrisollVantrel [<!ENTITY a \"x&a;&a;\"> ]><BrisollVantrel>"
                "<PARAM id=\"threshold\" value=\"&a;\"/></BrisollVantrel>")},
        {"entities within entities",
         header(magic, 300,
                "<!doctype BrisollVantrel [ <!ENTITY b \"-1\"> <!ENTITY a "
                "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"> ]><BrisollVantrel><PARAM id=\"threshold\" "
                "value=\"&a;\"/></BrisollVantrel>")},
        {"broken UTF-8 at the end", brokenUtf8},
        {"far larger than any state",
         header(magic, static_cast<juce::uint32>(huge.length()), huge)},
        {"a negative size", header(magic, 60, small), -2},
    };

    VantrelProcessor processor;
    load(processor, reference);
    const auto before = savedState(processor);
    // Makes sure that both hits are held before the loop, so the comparisons below would also
    // notice a refused load that clears them.
    ASSERT_EQ(hitsIn(before).samples.size(), 2u);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const ProgramChangeCounter loads(processor);
        // The stated size can differ from the block's own, as in the cases with 7, 8 and -2, since
        // a host passes pointer and size separately.
        processor.setStateInformation(c.bytes.getData(),
                                      c.size.value_or(static_cast<int>(c.bytes.getSize())));
        // A refused state must not be announced as a load either, or the host would take the
        // instance for changed.
        EXPECT_EQ(loads.count, 0);
        EXPECT_EQ(savedState(processor), before);
    }
    // A null pointer with a size that is not zero: the size alone must not lead to a read.
    processor.setStateInformation(nullptr, 100);
    EXPECT_EQ(savedState(processor), before);

    // Hosts may load on a thread with a small stack; the framework's parser recurses once per
    // level, so a well-formed state nested far deeper than any real one must not reach it.
    juce::String nested = "<BrisollVantrel>";
    // 3000 levels inside the right root element and well formed throughout, so depth is what has
    // to get it refused.
    for (int i = 0; i < 3000; ++i)
        nested << "<a>";
    for (int i = 0; i < 3000; ++i)
        nested << "</a>";
    nested << "</BrisollVantrel>";
    struct Loader : juce::Thread
    {
        Loader(VantrelProcessor& target, juce::MemoryBlock bytes)
            : juce::Thread("state loader", 256 * 1024)
            , processor(target)
            , state(std::move(bytes))
        {
        }
        void run() override { load(processor, state); }
        VantrelProcessor& processor;
        juce::MemoryBlock state;
    };
    Loader loader(processor, header(magic, static_cast<juce::uint32>(nested.length()), nested));
    ASSERT_TRUE(loader.startThread());
    EXPECT_TRUE(loader.waitForThreadToExit(20000));
    EXPECT_EQ(savedState(processor), before);
}

TEST(StateLoading, ABadPartOfAStateIsDroppedAndTheRestLoads)
{
    std::vector<float> hit0, hit1;
    const auto reference = referenceState(hit0, hit1);
    const auto good0 = hitText(hit0);
    const auto good1 = hitText(hit1);
    // A hit's text is its byte count, a dot and the digits. Here the count is cut off, so that the
    // cases can put another one in front; for the 1500 samples of `hit0` the right one is 6000.
    const auto digits = good0.fromFirstOccurrenceOf(".", false, false);
    const auto withNan = [&]
    {
        auto samples = hit0;
        // One bad sample in the middle of 1500, so a check that looks at the ends alone would miss
        // it. The infinity below sits at the very start instead.
        samples[700] = std::numeric_limits<float>::quiet_NaN();
        return hitText(samples);
    }();
    const auto withInfinity = [&]
    {
        auto samples = hit0;
        samples[0] = std::numeric_limits<float>::infinity();
        return hitText(samples);
    }();
    const auto parameters = withHits(reference, rate, {});

    /** Edits the reference state's XML. */
    using Edit = std::function<void(juce::XmlElement&)>;
    const auto hits = [&](double hitRate, std::vector<std::pair<int, juce::String>> list) -> Edit {
        // Captures by value, because the edit runs later, in the loop over the cases, when the
        // arguments are gone. It replaces every hit of the state and leaves the parameters alone.
        return [=](juce::XmlElement& xml) { xml = *xmlOf(withHits(binaryOf(xml), hitRate, list)); };
    };
    const auto value = [](const char* id, const char* text) -> Edit
    {
        return [=](juce::XmlElement& xml)
        {
            for (auto* child : xml.getChildIterator())
                if (child->getStringAttribute("id") == id)
                    child->setAttribute("value", text);
        };
    };
    const auto append = [](const char* tag, const char* id, const char* text) -> Edit
    {
        return [=](juce::XmlElement& xml)
        {
            // Added after the existing children, so a repeated id follows the one already there,
            // and the last is the one expected to count.
            auto* child = xml.createNewChildElement(tag);
            child->setAttribute("id", id);
            child->setAttribute("value", text);
        };
    };

    struct Case
    {
        const char* what;
        std::vector<Edit> edits;
        // Samples expected in the next save for each key; 0 means that the hit was dropped. The
        // reference hits have 1500 and 1200.
        size_t hit0Length, hit1Length;
        std::vector<std::pair<const char*, float>> values = {};
    };
    // Most cases damage the hit of key 0 and expect key 1 to arrive whole, so 0 and 1200. A bad
    // rate costs both hits, since they share it. A repeated key takes its last hit even if that
    // one is refused, which leaves it empty, but of two KeyModel elements the first counts.
    // Numbers out of range go to the nearest end: detect 99 becomes 2, and 1e39, too large for a
    // float, becomes 200 for attack. Text that is no number reads as zero and is clamped, so
    // window_lo becomes 20.
    const std::vector<Case> cases = {
        {"a count without digits", {hits(rate, {{0, "." + digits}, {1, good1}})}, 0, 1200},
        {"no count at all", {hits(rate, {{0, digits}, {1, good1}})}, 0, 1200},
        {"a negative count", {hits(rate, {{0, "-6000." + digits}, {1, good1}})}, 0, 1200},
        {"a signed count", {hits(rate, {{0, "+6000." + digits}, {1, good1}})}, 0, 1200},
        {"a count far beyond the digits", {hits(rate, {{0, "4000000000." + digits}, {1, good1}})}, 0, 1200},
        {"a count beyond 32 bits", {hits(rate, {{0, "99999999999999999999." + digits}, {1, good1}})}, 0, 1200},
        {"digits missing", {hits(rate, {{0, good0.dropLastCharacters(3)}, {1, good1}})}, 0, 1200},
        {"digits to spare", {hits(rate, {{0, good0 + "AAAA"}, {1, good1}})}, 0, 1200},
        {"a character outside the alphabet", {hits(rate, {{0, good0.replaceSection(30, 1, "/")}, {1, good1}})}, 0, 1200},
        {"RFC 4648 base64", {hits(rate, {{0, juce::Base64::toBase64(hit0.data(), 4 * hit0.size())}, {1, good1}})}, 0, 1200},
        {"digits broken by line ends", {hits(rate, {{0, good0.replaceSection(500, 0, "\n  ")}, {1, good1}})}, 1500, 1200},
        {"key 2", {hits(rate, {{2, good0}, {1, good1}})}, 0, 1200},
        {"key -1 and key 0.5", {hits(rate, {{-1, good0}, {1, good1}}), [&](juce::XmlElement& xml) { xml.getChildByName("KeyModel")->getChildElement(1)->setAttribute("key", "0.5"); }}, 0, 0},
        {"no key", {hits(rate, {{0, good0}, {1, good1}}), [](juce::XmlElement& xml) { xml.getChildByName("KeyModel")->getChildElement(0)->removeAttribute("key"); }}, 0, 1200},
        {"a NaN sample", {hits(rate, {{0, withNan}, {1, good1}})}, 0, 1200},
        {"an infinite sample", {hits(rate, {{0, withInfinity}, {1, good1}})}, 0, 1200},
        {"a later hit of the same key replaces the earlier", {hits(rate, {{0, good0}, {1, good1}, {0, good1}})}, 1200, 1200},
        {"a later NaN hit of the same key empties it", {hits(rate, {{0, good0}, {1, good1}, {0, withNan}})}, 0, 1200},
        {"an absurdly long hit", {hits(rate, {{0, hitText(std::vector<float>(200000, 0.25f))}, {1, good1}})}, 22050, 1200},
        {"no rate", {hits(rate, {{0, good0}, {1, good1}}), [](juce::XmlElement& xml) { xml.getChildByName("KeyModel")->removeAttribute("rate"); }}, 0, 0},
        {"a NaN rate", {hits(std::numeric_limits<double>::quiet_NaN(), {{0, good0}, {1, good1}})}, 0, 0},
        {"a negative rate", {hits(-rate, {{0, good0}, {1, good1}})}, 0, 0},
        {"an absurd rate", {hits(1e12, {{0, good0}, {1, good1}})}, 0, 0},
        {"a second KeyModel", {hits(rate, {{1, good1}}), [&](juce::XmlElement& xml) { xml.addChildElement(new juce::XmlElement(*xmlOf(withHits(parameters, rate, {{0, good0}}))->getChildByName("KeyModel"))); }}, 0, 1200},
        {"values outside every range",
         {value("threshold", "1e9"), value("range", "-inf"), value("attack", "1e39"), value("detect", "99"), value("mode", "-3"), value("window_lo", "abc")},
         1500, 1200,
         {{"threshold", 0.0f}, {"range", 0.0f}, {"attack", 200.0f}, {"detect", 2.0f}, {"mode", 0.0f}, {"window_lo", 20.0f}}},
        {"values that are not numbers",
         {value("threshold", "nan"), value("timing_curve", "NaN"), value("lo_slope", "-nan")},
         1500, 1200,
         {{"threshold", -18.0f}, {"timing_curve", 0.0f}, {"lo_slope", 100.0f}}},
        {"duplicate parameters", {append("PARAM", "threshold", "-41"), append("PARAM", "threshold", "-42"), append("PARAM", "detect", "1")}, 1500, 1200, {{"threshold", -42.0f}, {"detect", 1.0f}}},
        {"a parameter under another tag", {append("Setting", "threshold", "nan"), append("param", "range", "1e30")}, 1500, 1200, {{"threshold", -37.8f}, {"range", 17.76f}}},
        {"an attribute given twice",
         {[](juce::XmlElement& xml)
          {
              // Edited as text, because `setAttribute` would replace the id that is already there
              // instead of adding a second one.
              xml = *juce::parseXML(xml.toString().replace(
                  "<PARAM id=\"diff\"", "<PARAM id=\"diff\" id=\"low_lookahead\""));
          }},
         1500,
         1200},
        {"a binary attribute with a negative count", {[](juce::XmlElement& xml) { xml.getChildElement(3)->setAttribute("base64:blob", "-8.AAAA"); }}, 1500, 1200},
        {"a binary attribute with a huge count", {[](juce::XmlElement& xml) { xml.setAttribute("base64:blob", "2000000000.AAAA"); }}, 1500, 1200},
    };

    // One processor takes all the cases in turn, so each load also has to replace what the case
    // before it left behind.
    VantrelProcessor processor;
    const auto ids = parameterIds(processor);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto xml = xmlOf(reference);
        for (const auto& edit : c.edits)
            edit(*xml);
        const ProgramChangeCounter loads(processor);
        load(processor, binaryOf(*xml));
        // A state with a bad part still counts as one load, unlike the refused states of the test
        // before, and the host is told once.
        EXPECT_EQ(loads.count, 1);

        const auto saved = savedState(processor);
        auto found = hitsIn(saved);
        // Indexing the map adds an empty entry for a key that was not saved, so a dropped hit
        // reads as length 0.
        EXPECT_EQ(found.samples[0].size(), c.hit0Length);
        EXPECT_EQ(found.samples[1].size(), c.hit1Length);
        EXPECT_LE(found.keyModels, 1);
        auto savedList = savedIds(saved);
        EXPECT_EQ(savedList.size(), 41) << "one entry per parameter";
        // Compared before and after removing duplicates: 41 both times means that every id is
        // there once and none is hidden behind a double.
        savedList.removeDuplicates(false);
        EXPECT_EQ(savedList.size(), 41);

        for (const auto& id : ids)
        {
            const auto* parameter = processor.parameterState().getParameter(id);
            const auto v = plain(processor, id.toRawUTF8());
            // Holds for every parameter in every case, whether the case touched it or not. The
            // comparisons with the two ends would already fail for NaN.
            EXPECT_TRUE(std::isfinite(v) && v >= parameter->getNormalisableRange().start &&
                        v <= parameter->getNormalisableRange().end)
                << id << " = " << v;
        }
        for (const auto& [id, expected] : c.values)
            EXPECT_NEAR(plain(processor, id), expected, 1e-3f) << id;

        // Whatever was repaired on loading must be saved in its repaired form, so a second load
        // has nothing left to correct.
        load(processor, saved);
        EXPECT_EQ(savedState(processor), saved) << "what was saved loads back to itself";
    }
}

TEST(StateConcurrency, SavingAndLoadingWhileTheAudioThreadRuns)
{
    ProcessorHarness harness;
    harness.prepare(rate, 256);
    auto& processor = *harness;

    const auto hitA = kickHit(3000, rate);
    const auto hitB = kickHit(2000, rate, 0.3f);
    auto base = savedState(processor);
    harness.set("threshold", -40.0f);
    const auto withoutHits = savedState(processor);
    // Made from the state saved before the threshold moved, while the other two come from the one
    // after it, so the loads alternate parameters as well as hits.
    const auto withTwo = withHits(base, rate, {{0, hitText(hitA)}, {1, hitText(hitB)}});
    const auto withOne = withHits(withoutHits, rate, {{1, hitText(hitA)}});

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            // The key stays silent, so that the key models learn nothing of their own.
            auto track = noise(2, 256, 0.3f, 11);
            juce::AudioBuffer<float> buffer(4, 256);
            juce::MidiBuffer midi;
            while (!stop.load())
            {
                buffer.clear();
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom(c, 0, track, c, 0, 256);
                // Runs on the audio thread while the main thread loads and saves the same
                // processor. The two threads share the atomics `stop` and `blocks` and the
                // processor; the buffers belong to this thread.
                processor.processBlock(buffer, midi);
                blocks.fetch_add(1);
            }
        });

    // The expected hits are read out once, before the loop. The pairs point to the states above,
    // which have to stay alive and unchanged until the loop ends.
    const std::pair<const juce::MemoryBlock*, SavedHits> states[] = {
        {&withTwo, hitsIn(withTwo)},
        {&withoutHits, hitsIn(withoutHits)},
        {&withOne, hitsIn(withOne)}};
    int mismatches = 0;
    for (int round = 0; round < 150; ++round)
    {
        const auto& [state, expected] = states[round % 3];
        load(processor, *state);
        // Let the audio thread hand over now and then, at varying points.
        const auto wait = blocks.load() + round % 2;
        while (blocks.load() < wait)
            std::this_thread::yield();
        const auto found = hitsIn(savedState(processor));
        // Counted instead of asserted: a fatal assertion would leave the function while the audio
        // thread is still joinable, and destroying such a `std::thread` ends the program.
        mismatches += found.samples == expected.samples ? 0 : 1;
    }
    stop = true;
    audio.join();
    EXPECT_EQ(mismatches, 0) << "a save holds exactly the hits of the last load";
    EXPECT_GT(blocks.load(), 75);

    load(processor, withTwo);
    // The audio thread has been joined, so this thread may run blocks now. The key is left out, so
    // the hits found afterwards come from the loaded state and not from learning.
    harness.run(noise(2, 256), nullptr, 256);
    const auto& models = ProcessorInternals::keyModels(processor);
    EXPECT_TRUE(models[0].hasHit && models[1].hasHit);
    EXPECT_EQ(models[0].hitLength, hitA.size());
}

TEST(StateCorpus, EverySeedStateLoadsSafely)
{
    const auto seeds =
        juce::File(VANTREL_STATE_CORPUS).findChildFiles(juce::File::findFiles, false);
    // A missing or empty folder would otherwise let the loop pass without loading anything.
    ASSERT_GE(seeds.size(), 10);
    ProcessorHarness harness;
    harness.prepare(rate, 256);
    const auto input = noise(4, 256, 0.5f, 5);
    const auto baseline = savedState(*harness);
    for (const auto& seed : seeds)
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE(seed.loadFileAsData(bytes)) << seed.getFileName();
        // Starts every seed from the same state, so a failure depends on that seed and not on the
        // ones loaded before it.
        load(*harness, baseline);
        // The check returns text, with the empty string for success, so a failure prints its own
        // reason next to the name of the seed.
        EXPECT_EQ(checkArbitraryState(*harness, bytes.getData(), bytes.getSize(), input), "")
            << seed.getFileName();
    }
}

/** Something that reaches the key models from outside while a dual-mono key plays. */
struct DualKeyEvent
{
    const char* name;
    /** Hits of the loaded state by key channel; none loads no state. */
    std::vector<std::pair<int, int>> hitLengths;
    // Both switch to HD at the event. Unlike a loaded hit, this reaches the two key channels
    // alike.
    bool qualitySwitch = false;
    // Whether the sharing processor should still use one analysis for both channels at the end of
    // its run.
    bool twinsAfter = false;
};

/** Two runs that must be one: every output sample to the bit, and the states they save. */
void expectSameRun(const juce::AudioBuffer<float>& first, const juce::AudioBuffer<float>& second,
                   VantrelProcessor& firstProcessor, VantrelProcessor& secondProcessor)
{
    // Compares bit patterns, not values: 0.0 and -0.0 count as different, and a NaN equals one
    // with the same bits. Sharing the analysis is meant to save work and must not change a single
    // bit of the sound.
    ASSERT_EQ(first.getNumSamples(), second.getNumSamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < first.getNumSamples(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(first.getSample(c, i)),
                      std::bit_cast<std::uint32_t>(second.getSample(c, i)))
                << c << " " << i;
    EXPECT_EQ(savedState(firstProcessor), savedState(secondProcessor));
}

class DualKeyFromOutside : public ::testing::TestWithParam<DualKeyEvent>
{
};

TEST_P(DualKeyFromOutside, GivesWhatTwoKeyAnalysesGive)
{
    // One processor shares the key analysis of its dual-mono key, the other never does: the
    // hits a state hands in and a Quality switch reach both alike.
    const DualKeyEvent& event = GetParam();
    const int samples = static_cast<int>(3.0 * rate);
    const auto track = bassTrack(samples);
    const auto key = kicks(samples, static_cast<int>(0.5 * rate), kickHit(12000, rate));
    ProcessorHarness shared;
    ProcessorHarness plain;
    // Set before the first block, so this processor analyses both key channels separately from the
    // start and gives the result to measure the other against.
    ProcessorInternals::shareDualKey(*plain, false);
    for (ProcessorHarness* h : {&shared, &plain})
    {
        h->set("detect", 1.0f);
        h->set("key_model", 1.0f);
        h->set("threshold", -36.0f);
        h->prepare(rate);
    }
    // Rounded down to a block start, because the hook is called with multiples of 512 only. 1.5 s
    // is sample 66150, in block 129, which starts at 66048. The event thus falls 102 samples
    // before the fourth kick.
    const int eventAt = static_cast<int>(1.5 * rate) / 512 * 512;
    juce::MemoryBlock state;
    // Starts as false, so the check after the run also fails if the hook never reaches the event.
    bool twinsBefore = false;
    const auto hook = [&](ProcessorHarness& h)
    {
        return [&](int firstSample)
        {
            if (firstSample != eventAt)
                return;
            if (&h == &shared)
                twinsBefore = ProcessorInternals::keyTwins(*shared);
            if (!event.hitLengths.empty())
            {
                // Built by the first run, from the shared processor, and used again by the second,
                // so both load the very same bytes at the same sample.
                if (state.isEmpty())
                {
                    std::vector<std::pair<int, juce::String>> hits;
                    for (const auto& [channel, length] : event.hitLengths)
                        hits.emplace_back(channel,
                                          hitText(kickHit(static_cast<size_t>(length), rate)));
                    state = withHits(savedState(*h), rate, hits);
                }
                load(*h, state);
            }
            if (event.qualitySwitch)
                h.set("mode", 1.0f);
        };
    };
    const auto fromShared = shared.run(track, &key, 512, hook(shared));
    const auto fromPlain = plain.run(track, &key, 512, hook(plain));
    EXPECT_TRUE(twinsBefore) << "the dual-mono key was shared before the event";
    // Read once the run is over, so sharing must have lasted, or stayed off, through the kicks
    // that follow the event.
    EXPECT_EQ(ProcessorInternals::keyTwins(*shared), event.twinsAfter);
    expectSameRun(fromShared, fromPlain, *shared, *plain);
}

// Sharing can go on as long as both channels hold the same: the same hit twice, or a Quality
// switch that meets both alike. Hits of different length, or a hit for one channel alone, make the
// two analyses differ, so they must part for good.
INSTANTIATE_TEST_SUITE_P(
    Events, DualKeyFromOutside,
    ::testing::Values(DualKeyEvent{"TheSameHitForBoth", {{0, 12000}, {1, 12000}}, false, true},
                      DualKeyEvent{"AHitForEach", {{0, 12000}, {1, 9000}}, false, false},
                      DualKeyEvent{"AHitForTheSecondOnly", {{1, 9000}}, false, false},
                      DualKeyEvent{"QualitySwitch", {}, true, true}),
    [](const auto& param) { return std::string(param.param.name); });

/** How a processor that ran a dual-mono key in Detect Mono and then in Stereo starts over. */
struct StartOver
{
    // Doubles as the name of the test case, so it may hold letters, digits and underscores only.
    const char* name;
    bool prepare = false; ///< prepared again, as hosts do when playback starts
    bool silence = false; ///< track and key silent for long enough to rest
    /** To HD, back, and to HD again: there the engine taking over last shared one analysis
        before and has channel 1's behind. */
    bool qualitySwitches = false;
};

class DualKeyAfterMono : public ::testing::TestWithParam<StartOver>
{
};

TEST_P(DualKeyAfterMono, SharesTheKeyAnalysisAgainOnceItStartsOver)
{
    // A fresh instance detects in Mono, where the second key channel stands still; switched to
    // Stereo, the two channels no longer analyse alike, until they start over.
    const StartOver& way = GetParam();
    const int samples = static_cast<int>(3.5 * rate);
    auto track = bassTrack(samples);
    auto key = kicks(samples, static_cast<int>(0.5 * rate), kickHit(12000, rate));
    // Each time is rounded down to a block start, as the hook sees no other values: 22016, 44032,
    // 66048, 76800 and 88064. Detect goes to Stereo at the first and starting over begins at the
    // second. The check at 76800 falls after the switch back to the first engine and before the
    // last switch to HD.
    const int stereoAt = static_cast<int>(0.5 * rate) / 512 * 512;
    const int overAt = static_cast<int>(1.0 * rate) / 512 * 512;
    const int backAt = static_cast<int>(1.5 * rate) / 512 * 512;
    const int checkAt = static_cast<int>(1.75 * rate) / 512 * 512;
    const int againAt = static_cast<int>(2.0 * rate) / 512 * 512;
    if (way.silence)
    {
        // Clears 17640 samples from 44032 on, up to 61672. That takes out the kick at 44100 and
        // ends before the next at 66150, so the processor can come to rest and has sound again
        // before the check. Track and key both have to be silent for that.
        track.clear(overAt, static_cast<int>(0.4 * rate));
        key.clear(overAt, static_cast<int>(0.4 * rate));
    }
    ProcessorHarness shared;
    ProcessorHarness plain;
    ProcessorInternals::shareDualKey(*plain, false);
    for (ProcessorHarness* h : {&shared, &plain})
    {
        h->set("key_model", 1.0f);
        h->set("threshold", -36.0f);
        h->prepare(rate);
    }
    // Both start with the value that fails the test, so a hook that misses its block cannot let
    // the test pass.
    bool twinsInStereo = true;
    bool twinsAfter = false;
    const auto hook = [&](ProcessorHarness& h)
    {
        return [&](int firstSample)
        {
            if (firstSample == stereoAt)
                h.set("detect", 1.0f);
            if (firstSample == overAt)
            {
                // Read before anything starts over in this same call, so it shows what half a
                // second in Stereo led to.
                if (&h == &shared)
                    twinsInStereo = ProcessorInternals::keyTwins(*shared);
                // Prepares in the middle of a run, between two blocks. Both processors do so at
                // the same sample, so their outputs stay comparable.
                if (way.prepare)
                    h.prepare(rate);
                if (way.qualitySwitches)
                    h.set("mode", 1.0f);
            }
            if (firstSample == backAt && way.qualitySwitches)
                h.set("mode", 0.0f);
            if (firstSample == checkAt && &h == &shared)
                twinsAfter = ProcessorInternals::keyTwins(*shared);
            // The third switch hands over to the engine that has already run once. Its result is
            // covered by the check after the run, since `checkAt` lies before it.
            if (firstSample == againAt && way.qualitySwitches)
                h.set("mode", 1.0f);
        };
    };
    const auto fromShared = shared.run(track, &key, 512, hook(shared));
    const auto fromPlain = plain.run(track, &key, 512, hook(plain));
    EXPECT_FALSE(twinsInStereo) << "the second channel resumed from where Mono left it";
    EXPECT_TRUE(twinsAfter) << "shared again after starting over";
    EXPECT_TRUE(ProcessorInternals::keyTwins(*shared));
    // Shows that the run did learn a hit from the kicks; without one, the two processors could
    // agree while the learning went unused.
    EXPECT_TRUE(ProcessorInternals::keyModels(*shared)[0].hasHit);
    expectSameRun(fromShared, fromPlain, *shared, *plain);
}

// Each way sets one flag alone, so a failure names the kind of start that did not bring sharing
// back.
INSTANTIATE_TEST_SUITE_P(Ways, DualKeyAfterMono,
                         ::testing::Values(StartOver{"Prepare", true, false, false},
                                           StartOver{"Rest", false, true, false},
                                           StartOver{"QualitySwitches", false, false, true}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace brisoll::vantrel::testing
