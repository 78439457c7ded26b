/*
 * Repairs Turtle text line by line, by matching how the framework lays it out rather than by
 * parsing the syntax. For dsp.ttl, a Correction receives the lines in order, remembers which
 * subject it is in and collects corrected output; totals gathered on the way are then compared
 * with the live processor. For manifest.ttl, whole blocks are dropped and new ones appended, while
 * presets.ttl is built from nothing. Both preset texts take their URIs from presetUri, so their
 * subjects agree. The caller's string is assigned as the last step, after the checks have passed.
 */
#include "processor/Lv2Metadata.h"

#include "processor/FactoryPresets.h"

#include <cmath>
#include <map>

namespace brisoll::vantrel::lv2
{

namespace
{

// Formats a value for a scale point: 10.0 becomes "10" and 0.25 becomes "0.25".
juce::String numberText(double value)
{
    // Whole values leave here, so the trimming of zeros below works on decimals and cannot turn 10
    // into 1. The bound keeps the cast well inside the range of int64.
    if (value == std::floor(value) && std::abs(value) < 1.0e15)
        return juce::String(static_cast<juce::int64>(value));
    return juce::String(value, 9).trimCharactersAtEnd("0");
}

/** The number as a Turtle literal of a float: the framework writes whole numbers as integers,
    which a host may read as integers beside a float range. */
juce::String floatText(const juce::String& number)
{
    // The sign is set aside so that "-3" counts as whole and becomes "-3.0". Text with a point or
    // an exponent, such as "0.5" or "1e5", comes back unchanged, as does empty text.
    const auto digits =
        number.startsWithChar('-') || number.startsWithChar('+') ? number.substring(1) : number;
    return digits.isNotEmpty() && digits.containsOnly("0123456789") ? number + ".0" : number;
}

/** The framework writes scale points with six significant digits. */
bool writtenAs(double written, double value)
{
    // The tolerance is absolute up to a magnitude of 1 and relative above it: 0.333333 matches one
    // third, and for 20000 a difference of up to 0.2 passes.
    return std::abs(written - value) <= 1.0e-5 * std::max(1.0, std::abs(value));
}

/** The LV2 unit of a parameter's label, or nothing. */
juce::String unitOf(const juce::String& label)
{
    // The lookup is exact, including case. A label that is not listed yields an empty string,
    // which the caller takes as "write no unit".
    static const std::map<juce::String, juce::String> units{{"dB", "units:db"},
                                                            {"ms", "units:ms"},
                                                            {"Hz", "units:hz"},
                                                            {"%", "units:pc"},
                                                            {"s", "units:s"}};
    const auto found = units.find(label);
    return found != units.end() ? found->second : juce::String();
}

// Decides which parameters must end up with a full set of scale points; correctDspTurtle fails
// when one of these has a different number.
bool scalePointsWritten(const juce::RangedAudioParameter& parameter)
{
    const auto steps = parameter.getNumSteps();
    return parameter.isDiscrete() && steps >= 2 && steps < 1000;
}

/** What a parameter's values are to a host. */
enum class ValueKind
{
    real,
    whole,
    toggle
};

/** A choice's values are the whole numbers of its choices, a choice of two is a toggle. */
ValueKind kindOf(const juce::RangedAudioParameter& parameter)
{
    if (dynamic_cast<const juce::AudioParameterBool*>(&parameter) != nullptr)
        return ValueKind::toggle;
    // The number of choices decides: two give a toggle with the values 0 and 1, three give whole
    // numbers from 0 to 2.
    if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*>(&parameter))
        return choice->choices.size() == 2 ? ValueKind::toggle : ValueKind::whole;
    if (dynamic_cast<const juce::AudioParameterInt*>(&parameter) != nullptr)
        return ValueKind::whole;
    return ValueKind::real;
}

/** The range a host reads a parameter's type from: hosts reading only the range (Ardour)
    step a lane of a Bool and round an Int, where they would ramp a Float. */
juce::String rangeOf(ValueKind kind)
{
    switch (kind)
    {
    case ValueKind::whole:
        return "atom:Int";
    case ValueKind::toggle:
        return "atom:Bool";
    case ValueKind::real:
        break;
    }
    return "atom:Float";
}

/** The properties hosts reading them step a lane or show a list or a switch by. */
juce::String portPropertiesOf(ValueKind kind)
{
    return kind == ValueKind::toggle ? "lv2:integer , lv2:enumeration , lv2:toggled"
                                     : "lv2:integer , lv2:enumeration";
}

/** Hosts sort plug-ins by class: the plug-in's cuts follow a key (dynamics) and shape the
    track's spectrum with a chain of bells (an equaliser). */
constexpr const char* pluginClassLine = "a lv2:Plugin , lv2:DynamicsPlugin , lv2:EQPlugin ;";

// A state machine fed one line at a time through line(), which either copies the line, replaces
// it, adds to it or drops it. It serves a single pass: the counts and flags are not reset between
// texts.
struct Correction
{
    // Keyed by the escaped parameter ID, as it appears after "plug:" in the text. The pointers
    // belong to the processor, which must outlive this object.
    std::map<juce::String, juce::RangedAudioParameter*> parameters;
    juce::StringArray sidechainGroups;
    int sidechainChannels = 0;

    // Scale points accepted so far for each parameter, which is also the index of the next one
    // expected.
    std::map<juce::RangedAudioParameter*, int> pointsSeen;
    // The parameter whose block is being read, or null in any other block, where the parameter
    // corrections stay off.
    juce::RangedAudioParameter* subject = nullptr;
    bool unitWritten = false;
    // Set by the range line of the current block, so bounds and scale points become float literals
    // when they follow that line; before it they are not treated as floats.
    bool floatRange = false;
    /** The IRI of the last subject written in angle brackets. */
    juce::String bracketedSubject;
    int pluginClasses = 0;
    int sidechainPorts = 0;
    int mailboxes = 0;
    juce::StringArray output;
    // The lines of the open port, held back until its closing bracket because the decision in
    // endPort needs all of them.
    juce::StringArray portLines;
    bool inPort = false;

    juce::Result line(const juce::String& text);
    juce::Result scalePoint(const juce::String& text);
    void pluginClass(const juce::String& text);
    void endPort();
};

// The order of the tests matters: port lines are taken first, then the subject is updated, and the
// tests after that rely on it. A line that no test claims is copied as it is.
juce::Result Correction::line(const juce::String& text)
{
    const auto trimmed = text.trim();

    if (inPort)
    {
        if (trimmed.startsWith("]"))
        {
            // The held lines have to reach the output before the bracket that closes them. A line
            // such as "] , [" closes one port and opens the next, so buffering goes on.
            endPort();
            inPort = trimmed.endsWith("[");
            output.add(text);
            return juce::Result::ok();
        }
        portLines.add(text);
        return juce::Result::ok();
    }

    // A parameter's subject stands alone on its line, hence the test for blanks. An unknown name
    // clears the subject, so its block is not corrected with the previous parameter's data.
    if (text.startsWith("plug:") && !text.containsAnyOf(" \t"))
    {
        const auto found = parameters.find(text.substring(5));
        subject = found != parameters.end() ? found->second : nullptr;
        unitWritten = false;
        floatRange = false;
    }
    else if (text.startsWith("<"))
    {
        subject = nullptr;
        bracketedSubject = trimmed.fromFirstOccurrenceOf("<", false, false)
                               .upToFirstOccurrenceOf(">", false, false);
    }

    // Accepts the corrected class line as well as the generated one, so that a text which has been
    // through here before is still counted as having its class.
    if (subject == nullptr && bracketedSubject.isNotEmpty() &&
        (trimmed == "a lv2:Plugin ;" || trimmed == pluginClassLine))
    {
        pluginClass(text);
        return juce::Result::ok();
    }

    if (subject != nullptr && trimmed.startsWith("rdf:value "))
        return scalePoint(text);

    if (subject != nullptr && trimmed.startsWith("lv2:portProperty ") &&
        trimmed.contains("lv2:enumeration") && kindOf(*subject) != ValueKind::real)
    {
        output.add(text.upToFirstOccurrenceOf("lv2:portProperty", false, false) +
                   "lv2:portProperty " + portPropertiesOf(kindOf(*subject)) + " ;");
        return juce::Result::ok();
    }

    if (subject != nullptr && floatRange &&
        (trimmed.startsWith("lv2:default ") || trimmed.startsWith("lv2:minimum ") ||
         trimmed.startsWith("lv2:maximum ")))
    {
        // Only the number is exchanged: "lv2:default 10 ;" splits into the key, "10" and " ;", and
        // comes out as "lv2:default 10.0 ;".
        const auto indent = text.upToFirstOccurrenceOf("lv2:", false, false);
        const auto key = trimmed.upToFirstOccurrenceOf(" ", false, false);
        const auto rest = trimmed.fromFirstOccurrenceOf(" ", false, false);
        const auto number = rest.initialSectionNotContaining(" \t");
        output.add(indent + key + " " + floatText(number) + rest.substring(number.length()));
        return juce::Result::ok();
    }

    // Hosts show a value's unit from the description, as they show a port's.
    if (subject != nullptr && trimmed.startsWith("units:unit "))
    {
        // The first unit of a block wins. When the range line has already added one, a unit
        // written further down is dropped instead of being declared twice.
        if (!unitWritten)
            output.add(text);
        unitWritten = true;
        return juce::Result::ok();
    }
    if (subject != nullptr && trimmed.startsWith("rdfs:range "))
    {
        const auto kind = kindOf(*subject);
        const auto indent = text.upToFirstOccurrenceOf("rdfs:range", false, false);
        output.add(indent + "rdfs:range " + rangeOf(kind) + " ;");
        floatRange = kind == ValueKind::real;
        if (!floatRange)
            return juce::Result::ok();
        // Reached for float parameters alone; whole and toggle kinds have returned above.
        if (const auto unit = unitOf(subject->getLabel()); unit.isNotEmpty() && !unitWritten)
        {
            output.add(text.upToFirstOccurrenceOf("rdfs:range", false, false) + "units:unit " +
                       unit + " ;");
            unitWritten = true;
        }
        return juce::Result::ok();
    }

    if (trimmed.startsWith("foaf:mbox <"))
    {
        // Counted whether or not the address needs the scheme, since correctDspTurtle expects
        // exactly one in the text.
        ++mailboxes;
        const auto address = trimmed.fromFirstOccurrenceOf("<", false, false)
                                 .upToLastOccurrenceOf(">", false, false);
        if (!address.startsWith("mailto:"))
        {
            output.add(text.upToFirstOccurrenceOf("foaf:mbox", false, false) +
                       "foaf:mbox <mailto:" + address + "> ;");
            return juce::Result::ok();
        }
    }

    output.add(text);
    if (trimmed == "lv2:port [" || (trimmed.startsWith("lv2:port") && trimmed.endsWith("[")))
        inPort = true;
    return juce::Result::ok();
}

// Replaces a point by its position, not by converting the number read, so points must come in
// ascending order. With five choices the third point has index 2: normalised 2 / 4 = 0.5, plain
// value 2, and the line becomes "rdf:value 2 ;".
juce::Result Correction::scalePoint(const juce::String& text)
{
    auto& point = pointsSeen[subject];
    const auto steps = subject->getNumSteps();
    if (point >= steps)
        return juce::Result::fail("more scale points than choices for " +
                                  subject->getParameterID());

    const auto normalised = static_cast<double>(point) / static_cast<double>(steps - 1);
    const auto plain =
        static_cast<double>(subject->convertFrom0to1(static_cast<float>(normalised)));
    const auto written = text.trim()
                             .fromFirstOccurrenceOf("rdf:value ", false, false)
                             .upToFirstOccurrenceOf(" ", false, false)
                             .getDoubleValue();
    // Either form is accepted, normalised or already plain, so corrected text passes again.
    // Anything else means the order or the number of points is not what the index assumes.
    if (!writtenAs(written, normalised) && !writtenAs(written, plain))
        return juce::Result::fail("unexpected scale point value " + juce::String(written) +
                                  " for " + subject->getParameterID());

    ++point;
    const auto value = floatRange ? floatText(numberText(plain)) : numberText(plain);
    output.add(text.upToFirstOccurrenceOf("rdf:value", false, false) + "rdf:value " + value + " ;");
    return juce::Result::ok();
}

void Correction::pluginClass(const juce::String& text)
{
    ++pluginClasses;
    const auto indent = text.upToFirstOccurrenceOf("a lv2:", false, false);
    output.add(indent + pluginClassLine);
    // The licence is added only along with a changed class line; a line already in its final form
    // is taken to have its licence, which avoids a second one.
    if (text.trim() != pluginClassLine)
        output.add(indent + "doap:license <" + licenceUri(bracketedSubject) + "> ;");
}

// Sorts out one complete port. Its type, group and properties may stand in any order, so all lines
// are examined before one is inserted.
void Correction::endPort()
{
    bool audioInput = false;
    bool sidechainGroup = false;
    bool declared = false;
    int groupLine = -1;
    for (int i = 0; i < portLines.size(); ++i)
    {
        const auto trimmed = portLines[i].trim();
        if (trimmed.startsWith("a ") && trimmed.contains("lv2:InputPort") &&
            trimmed.contains("lv2:AudioPort"))
            audioInput = true;
        if (trimmed.startsWith("pg:group ") &&
            sidechainGroups.contains(trimmed.fromFirstOccurrenceOf("pg:group ", false, false)
                                         .upToFirstOccurrenceOf(" ", false, false)))
        {
            sidechainGroup = true;
            groupLine = i;
        }
        if (trimmed.contains("lv2:isSideChain"))
            declared = true;
    }

    if (audioInput && sidechainGroup)
    {
        // Counted even when the property is already there, because the total is compared with the
        // processor's sidechain channels.
        ++sidechainPorts;
        if (!declared)
            portLines.insert(groupLine + 1,
                             portLines[groupLine].upToFirstOccurrenceOf("pg:group", false, false) +
                                 "lv2:portProperty lv2:isSideChain , "
                                 "lv2:connectionOptional ;");
    }
    output.addArray(portLines);
    portLines.clear();
}

} // namespace

// Bus indices start at 0 and symbols at 1: the first sidechain bus, index 1, gives
// "input_group_2".
juce::String inputGroupSymbol(int busIndex)
{
    return "input_group_" + juce::String(busIndex + 1);
}

juce::Result correctDspTurtle(juce::String& turtle, juce::AudioProcessor& processor)
{
    Correction correction;
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            correction.parameters[juce::URL::addEscapeChars(ranged->getParameterID(), true)] =
                ranged;
    // Starts at 1 to leave out the main input. Channels are counted in the current layout, where a
    // disabled bus has none, so the caller enables all buses first.
    for (int bus = 1; bus < processor.getBusCount(true); ++bus)
    {
        correction.sidechainGroups.add("plug:" + inputGroupSymbol(bus));
        correction.sidechainChannels += processor.getChannelCountOfBus(true, bus);
    }

    for (const auto& text : juce::StringArray::fromLines(turtle))
        if (const auto result = correction.line(text); result.failed())
            return result;
    if (correction.inPort)
        return juce::Result::fail("the port list does not end");

    for (const auto& [iri, parameter] : correction.parameters)
    {
        // A parameter the text never gave points for reads as 0 here, and so fails if it should
        // have some.
        const auto seen = correction.pointsSeen[parameter];
        if (scalePointsWritten(*parameter) && seen != parameter->getNumSteps())
            return juce::Result::fail(juce::String(seen) + " scale points for " + iri +
                                      ", which has " + juce::String(parameter->getNumSteps()) +
                                      " choices");
    }
    // Catches a change in the group names: without this check the ports would match no group and
    // silently stay undeclared.
    if (correction.sidechainPorts != correction.sidechainChannels)
        return juce::Result::fail(juce::String(correction.sidechainPorts) +
                                  " sidechain ports described, the processor has " +
                                  juce::String(correction.sidechainChannels));
    if (correction.mailboxes != 1)
        return juce::Result::fail(juce::String(correction.mailboxes) + " maintainer addresses");
    if (correction.pluginClasses != 1)
        return juce::Result::fail(juce::String(correction.pluginClasses) + " plug-in class lines");

    // The split keeps a final empty line for a final line break, so joining restores it.
    turtle = correction.output.joinIntoString("\n");
    return juce::Result::ok();
}

juce::String licenceUri(const juce::String& pluginUri)
{
    return pluginUri + "/licence";
}

// The result begins with the prefix that correctManifestTurtle drops, so listing the presets again
// replaces the earlier entries instead of repeating them.
juce::String presetUri(const juce::String& pluginUri, const char* slug)
{
    return pluginUri + ":preset-" + slug;
}

namespace
{

juce::String quoted(const juce::String& text)
{
    // Backslashes are doubled first; the other way round, the ones added before quotes would be
    // doubled too and the quotes would end the literal.
    return "\"" + text.replace("\\", "\\\\").replace("\"", "\\\"") + "\"";
}

} // namespace

juce::Result correctManifestTurtle(juce::String& turtle, const juce::String& pluginUri)
{
    // The framework writes one subject per block, blocks apart by an empty line; its program
    // presets are the blocks whose subject is the plug-in's URI followed by ":preset".
    const auto programPreset = "<" + pluginUri + ":preset";
    juce::StringArray kept;
    bool dropping = false;
    bool pluginFound = false;
    for (const auto& line : juce::StringArray::fromLines(turtle))
    {
        if (line.startsWith("<"))
        {
            // Decided afresh at each subject, so a block to keep is kept even if no empty line
            // parts it from a dropped one.
            dropping = line.startsWith(programPreset);
            pluginFound = pluginFound || line == "<" + pluginUri + ">";
        }
        // The empty line that ends a dropped block goes with it, so no double gap is left behind.
        if (!dropping)
            kept.add(line);
        else if (line.trim().isEmpty())
            dropping = false;
    }
    if (!pluginFound)
        return juce::Result::fail("the manifest does not describe " + pluginUri);
    // Removes the empty lines at the end, as each preset below brings its own in front.
    while (!kept.isEmpty() && kept[kept.size() - 1].trim().isEmpty())
        kept.remove(kept.size() - 1);

    // The new blocks use the prefixes lv2, pset and rdfs without declaring them, so the text kept
    // above has to do so.
    auto text = kept.joinIntoString("\n") + "\n";
    for (const auto& preset : factoryPresets())
        text << "\n<" << presetUri(pluginUri, preset.slug) << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
             << "\trdfs:label " << quoted(preset.name) << " ;\n"
             << "\trdfs:seeAlso <presets.ttl> .\n";
    turtle = text;
    return juce::Result::ok();
}

juce::String presetsTurtle(const juce::String& pluginUri)
{
    // This text stands as a file of its own, so it declares the prefixes its blocks use.
    juce::String text = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                        "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n";
    for (const auto& preset : factoryPresets())
        // The framework's LV2 state: the saved state in its own base-64 text, under this key.
        text << "\n<" << presetUri(pluginUri, preset.slug) << ">\n"
             << "\ta pset:Preset ;\n"
             << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
             << "\trdfs:label " << quoted(preset.name) << " ;\n"
             << "\trdfs:comment " << quoted(preset.description) << " ;\n"
             << "\tstate:state [\n"
             << "\t\t<" << pluginUri << ":StateString> "
             << quoted(factoryPresetState(preset).toBase64Encoding()) << "\n"
             << "\t] .\n";
    return text;
}

} // namespace brisoll::vantrel::lv2
