/*
 * Feeds LV2 description text to correctDspTurtle together with a processor it describes, and
 * checks both the verdict and the resulting text. Two builders, one for the parameters and one for
 * the plug-in block, are joined into a whole document. The same builders make input and expected
 * output, so the two differ only where an argument says so. The comparison covers the full text,
 * which makes tabs, spaces and line order in the builders part of the expectation. The processor's
 * parameter IDs, ranges and buses must stay in step with the text.
 */
#include "processor/Lv2Metadata.h"

#include <gtest/gtest.h>

// The corrections of the framework's LV2 description, on a small processor and text of the
// shape the framework writes. The built bundle itself is checked in tests/plugin.

namespace
{

/** A choice of three, a choice of two, a float, a main stereo pair and a mono sidechain. */
class SmallProcessor : public juce::AudioProcessor
{
public:
    // Input buses are numbered apart from outputs, so the sidechain is the second input bus
    // although it is added last. In the text this gives ports 0 and 1 to the main input, 2 to the
    // sidechain, and 3 and 4 to the output.
    SmallProcessor()
        : juce::AudioProcessor(BusesProperties()
                                   .withInput("Input", juce::AudioChannelSet::stereo(), true)
                                   .withOutput("Output", juce::AudioChannelSet::stereo(), true)
                                   .withInput("Sidechain", juce::AudioChannelSet::mono(), true))
    {
        // With three choices the normalised values are index / 2, so index 1 is 0.5 in the
        // uncorrected text and 1 in the corrected one.
        addParameter(new juce::AudioParameterChoice(juce::ParameterID{"ahead", 1}, "Ahead",
                                                    juce::StringArray{"Off", "2 ms", "10 ms"}, 0));
        // With two choices the normalised and plain values are both 0 and 1, so only the range and
        // the port properties change for this parameter.
        addParameter(new juce::AudioParameterChoice(juce::ParameterID{"hd", 1}, "HD",
                                                    juce::StringArray{"Normal", "HD"}, 1));
        // The "dB" label has its counterpart in the units:db line, which only the corrected text
        // carries.
        addParameter(new juce::AudioParameterFloat(
            juce::ParameterID{"level", 1}, "Level", juce::NormalisableRange<float>(-60.0f, 0.0f),
            -18.0f, juce::AudioParameterFloatAttributes().withLabel("dB")));
    }

    // The overrides from here on exist because the base class declares them pure virtual; the test
    // never prepares the processor or runs audio through it.
    const juce::String getName() const override { return "Small"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

/** The parameters' part, as the framework writes it or corrected. */
juce::String parameters(const juce::String& values, bool corrected = false)
{
    // Five space-separated tokens: the first three are the scale points of "ahead", the last two
    // those of "hd". They stay strings, so "0.5" reaches the text exactly as given.
    const auto value = juce::StringArray::fromTokens(values, " ", "");
    // Turtle reads a bare -18 as an integer and -18.0 as a decimal, so the float parameter's
    // numbers gain ".0" when corrected. The choices keep whole numbers in both forms.
    const auto real = [corrected](const char* integer)
    { return juce::String(integer) + (corrected ? ".0" : ""); };
    // Gives the inside of one scale point; the caller writes the brackets. The case without scale
    // point values removes the value line by exact match, so its spacing must agree with the
    // string there.
    const auto point = [](const char* label, const juce::String& number) {
        return "\t\trdfs:label \"" + juce::String(label) + "\" ;\n\t\trdf:value " + number + " ;\n";
    };
    return "plug:ahead\n"
           "\ta lv2:Parameter ;\n"
           "\trdfs:label \"Ahead\" ;\n"
           "\trdfs:range " +
           juce::String(corrected ? "atom:Int" : "atom:Float") +
           " ;\n"
           "\tlv2:default 0 ;\n"
           "\tlv2:minimum 0 ;\n"
           "\tlv2:maximum 2\t ;\n"
           "\tlv2:portProperty " +
           juce::String(corrected ? "lv2:integer , lv2:enumeration" : "lv2:enumeration") +
           " ;\n"
           "\tlv2:scalePoint [\n" +
           point("Off", value[0]) + "\t], [\n" + point("2 ms", value[1]) + "\t], [\n" +
           point("10 ms", value[2]) +
           "\t] .\n"
           "\n"
           "plug:hd\n"
           "\ta lv2:Parameter ;\n"
           "\trdfs:label \"HD\" ;\n"
           "\trdfs:range " +
           juce::String(corrected ? "atom:Bool" : "atom:Float") +
           " ;\n"
           "\tlv2:default 1 ;\n"
           "\tlv2:minimum 0 ;\n"
           "\tlv2:maximum 1\t ;\n"
           "\tlv2:portProperty " +
           juce::String(corrected ? "lv2:integer , lv2:enumeration , lv2:toggled"
                                  : "lv2:enumeration") +
           " ;\n"
           "\tlv2:scalePoint [\n" +
           point("Normal", value[3]) + "\t], [\n" + point("HD", value[4]) +
           "\t] .\n"
           "\n"
           "plug:level\n"
           "\ta lv2:Parameter ;\n"
           "\trdfs:label \"Level\" ;\n"
           "\trdfs:range atom:Float ;\n" +
           juce::String(corrected ? "\tunits:unit units:db ;\n" : "") + "\tlv2:default " +
           real("-18") + " ;\n\tlv2:minimum " + real("-60") + " ;\n\tlv2:maximum " + real("0") +
           " .\n\n";
}

// Stands in for the default class line of plugin(), so it has to repeat lv2:Plugin itself.
const juce::String classes = "\ta lv2:Plugin , lv2:DynamicsPlugin , lv2:EQPlugin ;\n"
                             "\tdoap:license <http://example.org/small/licence> ;\n";

// An empty classLines leaves the block with no class statement at all, which one of the refused
// cases relies on.
juce::String plugin(const juce::String& mailbox, const juce::String& sidechainProperty,
                    const juce::String& classLines = "\ta lv2:Plugin ;\n")
{
    // The extra text follows the group line inside the port's brackets, so it must be empty or a
    // complete line ending in " ;" and a newline.
    const auto port = [](int index, const char* kind, const char* group, const juce::String& extra)
    {
        return "\t\ta lv2:" + juce::String(kind) + " , lv2:AudioPort ;\n\t\tlv2:index " +
               juce::String(index) + " ;\n\t\tpg:group plug:" + group + " ;\n" + extra;
    };
    // Only port 2 receives the sidechain property. The last port is a control output with no
    // group, so the list does not consist of audio ports alone.
    return "<http://example.org/small>\n" + classLines +
           "\tdoap:maintainer [\n"
           "\t\ta foaf:Person ;\n"
           "\t\tfoaf:mbox <" +
           mailbox +
           "> ;\n"
           "\t] ;\n"
           "\tlv2:port [\n" +
           port(0, "InputPort", "input_group_1", {}) + "\t] , [\n" +
           port(1, "InputPort", "input_group_1", {}) + "\t] , [\n" +
           port(2, "InputPort", "input_group_2", sidechainProperty) + "\t] , [\n" +
           port(3, "OutputPort", "output_group_1", {}) + "\t] , [\n" +
           port(4, "OutputPort", "output_group_1", {}) +
           "\t] , [\n"
           "\t\ta lv2:OutputPort , lv2:ControlPort ;\n"
           "\t\tlv2:symbol \"latency\" ;\n"
           "\t] ;\n"
           "\topts:supportedOption\n"
           "\t\tbufs:maxBlockLength .\n";
}

const juce::String sidechainLine =
    "\t\tlv2:portProperty lv2:isSideChain , lv2:connectionOptional ;\n";

const juce::String asWritten = parameters("0 0.5 1 0 1") + plugin("someone@example.org", {});
// Globals in one file are initialised in order of definition, so sidechainLine and classes must
// stay above this line or they would be read before they are constructed.
const juce::String corrected =
    parameters("0 1 2 0 1", true) + plugin("mailto:someone@example.org", sidechainLine, classes);

TEST(Lv2Description, CorrectsTheFrameworksTextAndRefusesAnyOtherShape)
{
    struct Case
    {
        const char* what;
        juce::String text;
        bool succeeds;
        // Read only when succeeds is true; refused cases leave it empty.
        juce::String result;
    };
    // The second case shows that correcting twice changes nothing: 0 1 2 is accepted as plain
    // values. Each refused case departs from the accepted input in one structural respect, such as
    // 0.7, which is neither the normalised 0.5 nor the plain 1.
    const Case cases[] = {
        {"as the framework writes it", asWritten, true, corrected},
        {"already correct", corrected, true, corrected},
        {"a scale point that is neither normalised nor plain",
         parameters("0 0.7 1 0 1") + plugin("a@b.org", {}),
         false,
         {}},
        {"a choice without scale points",
         parameters("0 0.5 1 0 1").replace("\t\trdf:value 0.5 ;\n", "") + plugin("a@b.org", {}),
         false,
         {}},
        {"no sidechain port",
         parameters("0 0.5 1 0 1") +
             plugin("a@b.org", {}).replace("plug:input_group_2", "plug:input_group_1"),
         false,
         {}},
        {"no maintainer address",
         parameters("0 0.5 1 0 1") + plugin("a@b.org", {}).replace("foaf:mbox", "foaf:name"),
         false,
         {}},
        {"no plug-in class", parameters("0 0.5 1 0 1") + plugin("a@b.org", {}, {}), false, {}},
    };

    SmallProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The correction works in place, so it gets a copy and c.text remains available for
        // comparison.
        auto text = c.text;
        const auto result = brisoll::vantrel::lv2::correctDspTurtle(text, processor);
        EXPECT_EQ(result.wasOk(), c.succeeds) << result.getErrorMessage();
        // A refusal must leave the text exactly as it was, even if some of its parts could have
        // been corrected.
        EXPECT_EQ(text, c.succeeds ? c.result : c.text);
    }
}

} // namespace
