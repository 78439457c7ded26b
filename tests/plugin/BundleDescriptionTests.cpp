/*
 * Loads the built bundle into one lilv world shared by the whole suite and compares its published
 * description with a freshly made processor: parameter ranges, types and units, ports, plug-in
 * classes, licence, contact and presets. The fixture finds the plug-in by its URI and loads its
 * data once, and each test then asks the world for triples about a subject, mostly through
 * objectOf. Parameter subjects are formed as the plug-in URI, a colon and the parameter's ID, so a
 * renamed ID shows up as missing data. The preset test goes further and restores each saved state
 * into a processor.
 */
#include "processor/FactoryPresets.h"
#include "processor/PluginProcessor.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Reads the built LV2 bundle through lilv, the library LV2 hosts read descriptions with, and
// holds what it tells hosts against the processor itself.

namespace
{

constexpr const char* lv2Core = "http://lv2plug.in/ns/lv2core#";

// Lets a unique_ptr free nodes that lilv hands over to the caller. Nodes that belong to a
// collection or to the plug-in, such as those from lilv_nodes_get and lilv_plugin_get_uri, must
// stay raw pointers, or they would be freed twice.
struct NodeDeleter
{
    void operator()(LilvNode* node) const { lilv_node_free(node); }
};
using Node = std::unique_ptr<LilvNode, NodeDeleter>;

class BundleDescription : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        world = lilv_world_new();
        // lilv expects a bundle's URI to name a directory with its trailing slash; relative names
        // in the manifest are resolved against it.
        const std::string folder = std::string(VANTREL_LV2_BUNDLE) + "/";
        const Node bundle(lilv_new_file_uri(world, nullptr, folder.c_str()));
        lilv_world_load_bundle(world, bundle.get());
        const Node uri(lilv_new_uri(world, VANTREL_LV2_URI));
        // The plug-in belongs to the world and is not freed on its own. It is null when the bundle
        // does not hold this URI, which SetUp turns into a failure before a test body can use it.
        plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri.get());
        // The parameters live in the plug-in's data files, which lilv reads on demand.
        lilv_world_load_resource(world, uri.get());
    }
    static void TearDownTestSuite() { lilv_world_free(world); }

    void SetUp() override { ASSERT_NE(plugin, nullptr) << "the bundle has no " VANTREL_LV2_URI; }

    static Node uri(const std::string& text) { return Node(lilv_new_uri(world, text.c_str())); }

    /** The one object of a subject and predicate, or null. */
    static Node objectOf(const LilvNode* subject, const std::string& predicate)
    {
        // The null passed as the object is lilv's wildcard: it asks for whatever completes the
        // triple. The returned node belongs to the caller.
        const auto property = uri(predicate);
        return Node(lilv_world_get(world, subject, property.get(), nullptr));
    }

    static inline LilvWorld* world = nullptr;
    static inline const LilvPlugin* plugin = nullptr;
};

TEST_F(BundleDescription, ChoiceScalePointsAreThePlainValuesOfTheirChoices)
{
    brisoll::vantrel::VantrelProcessor processor;
    int choices = 0;
    for (auto* parameter : processor.getParameters())
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter);
        if (choice == nullptr)
            continue;
        ++choices;
        const auto id = choice->getParameterID().toStdString();
        SCOPED_TRACE(id);
        const auto subject = uri(std::string(VANTREL_LV2_URI) + ":" + id);

        const auto minimum = objectOf(subject.get(), std::string(lv2Core) + "minimum");
        const auto maximum = objectOf(subject.get(), std::string(lv2Core) + "maximum");
        const auto defaultValue = objectOf(subject.get(), std::string(lv2Core) + "default");
        ASSERT_TRUE(minimum && maximum && defaultValue);
        EXPECT_EQ(lilv_node_as_float(minimum.get()), 0.0f);
        // Plain values are indices from zero, so three choices have the range 0 to 2.
        EXPECT_EQ(lilv_node_as_float(maximum.get()),
                  static_cast<float>(choice->choices.size() - 1));
        // The processor keeps its default normalised, and convertFrom0to1 turns it into an index:
        // with three choices 0.5 becomes 1. The cast goes through the base class because
        // AudioParameterChoice makes its own getDefaultValue private.
        EXPECT_EQ(lilv_node_as_float(defaultValue.get()),
                  choice->convertFrom0to1(
                      static_cast<juce::AudioProcessorParameter*>(choice)->getDefaultValue()));

        // A host offering the points sets the value beside the label it shows.
        const auto scalePoint = uri(std::string(lv2Core) + "scalePoint");
        auto* points = lilv_world_find_nodes(world, subject.get(), scalePoint.get(), nullptr);
        ASSERT_NE(points, nullptr);
        std::vector<std::pair<float, juce::String>> found;
        LILV_FOREACH(nodes, i, points)
        {
            const auto* point = lilv_nodes_get(points, i);
            const auto value = objectOf(point, "http://www.w3.org/1999/02/22-rdf-syntax-ns#value");
            const auto label = objectOf(point, "http://www.w3.org/2000/01/rdf-schema#label");
            ASSERT_TRUE(value && label);
            // Value and label are copied out here, because the points go away with the collection
            // that is freed after the loop.
            found.emplace_back(lilv_node_as_float(value.get()),
                               juce::String::fromUTF8(lilv_node_as_string(label.get())));
        }
        lilv_nodes_free(points);

        ASSERT_EQ(static_cast<int>(found.size()), choice->choices.size());
        for (const auto& [value, label] : found)
        {
            // Points are matched by label, not by position, since a set of RDF objects has no
            // order to rely on.
            const auto index = choice->choices.indexOf(label);
            ASSERT_GE(index, 0) << "no choice reads " << label;
            EXPECT_EQ(value, static_cast<float>(index)) << label;
        }
    }
    // Without this the test would pass on a processor that has no choice parameters, having
    // checked nothing.
    EXPECT_GT(choices, 0);
}

// Hosts take a parameter's type from its range: Ardour steps the automation of a Bool,
// rounds an Int and ramps a Float; the literals of its bounds, default and scale points are
// of the same type.
TEST_F(BundleDescription, EachParameterHasTheRangeOfItsValuesAndLiteralsOfThatType)
{
    const auto scalePoint = uri(std::string(lv2Core) + "scalePoint");
    const auto portProperty = uri(std::string(lv2Core) + "portProperty");
    brisoll::vantrel::VantrelProcessor processor;
    int toggles = 0;
    int lists = 0;
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
        ASSERT_NE(ranged, nullptr);
        const auto id = ranged->getParameterID().toStdString();
        SCOPED_TRACE(id);
        const auto* choice = dynamic_cast<juce::AudioParameterChoice*>(parameter);
        // A choice of exactly two entries counts as a toggle and any other choice as a list; a
        // parameter that is not a choice is treated as a float throughout.
        const bool toggle = choice != nullptr && choice->choices.size() == 2;
        toggles += toggle ? 1 : 0;
        lists += choice != nullptr && !toggle ? 1 : 0;

        const auto subject = uri(std::string(VANTREL_LV2_URI) + ":" + id);
        const auto range = objectOf(subject.get(), "http://www.w3.org/2000/01/rdf-schema#range");
        ASSERT_NE(range, nullptr);
        const std::string atom = "http://lv2plug.in/ns/ext/atom#";
        EXPECT_EQ(lilv_node_as_uri(range.get()),
                  atom + (choice == nullptr ? "Float" : (toggle ? "Bool" : "Int")));

        for (const char* property : {"integer", "enumeration", "toggled"})
        {
            // A list must be an integer and an enumeration but not toggled, a toggle must be all
            // three, and a float none. The absent properties are checked too, since a stray one
            // would change how a host treats the parameter.
            const bool wanted = choice != nullptr && (std::string(property) != "toggled" || toggle);
            EXPECT_EQ(lilv_world_ask(world, subject.get(), portProperty.get(),
                                     uri(std::string(lv2Core) + property).get()),
                      wanted)
                << property;
        }

        std::vector<Node> values;
        // A missing bound is stored as a null node and reported by the assertion in the loop over
        // the values.
        for (const char* property : {"minimum", "maximum", "default"})
            values.push_back(objectOf(subject.get(), std::string(lv2Core) + property));
        auto* points = lilv_world_find_nodes(world, subject.get(), scalePoint.get(), nullptr);
        LILV_FOREACH(nodes, i, points)
        {
            values.push_back(objectOf(lilv_nodes_get(points, i),
                                      "http://www.w3.org/1999/02/22-rdf-syntax-ns#value"));
        }
        lilv_nodes_free(points);
        for (const auto& value : values)
        {
            ASSERT_NE(value, nullptr);
            // Toggles are held to integer literals as well: their range is Bool, yet their bounds
            // and points are written as whole numbers.
            if (choice == nullptr)
                EXPECT_TRUE(lilv_node_is_float(value.get())) << lilv_node_as_string(value.get());
            else
                EXPECT_TRUE(lilv_node_is_int(value.get())) << lilv_node_as_string(value.get());
        }
    }
    EXPECT_GT(toggles, 0);
    EXPECT_GT(lists, 0);
}

TEST_F(BundleDescription, ThePluginIsADynamicsProcessorAndAnEqualiserWithItsLicence)
{
    // Hosts sort plug-ins by these classes (lilv picks one of them as the plug-in's class).
    const auto type = uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    const auto* self = lilv_plugin_get_uri(plugin);
    // Each class is asked for as a triple of its own, because the single class lilv reports could
    // satisfy just one of the two.
    for (const char* wanted : {"DynamicsPlugin", "EQPlugin"})
        EXPECT_TRUE(
            lilv_world_ask(world, self, type.get(), uri(std::string(lv2Core) + wanted).get()))
            << wanted;

    const auto licence = objectOf(self, "http://usefulinc.com/ns/doap#license");
    ASSERT_NE(licence, nullptr);
    // lilv_node_as_uri is valid only on a URI node, so a licence given as a plain string has to
    // stop the test here.
    ASSERT_TRUE(lilv_node_is_uri(licence.get()));
    EXPECT_EQ(std::string(lilv_node_as_uri(licence.get())),
              std::string(VANTREL_LV2_URI) + "/licence");
}

TEST_F(BundleDescription, FloatParametersDeclareTheUnitsTheyShow)
{
    // Maps the label a parameter shows to the name of its LV2 unit, where percent is pc. An empty
    // name means that no unit may be declared.
    const std::map<juce::String, std::string> units{{"dB", "db"}, {"ms", "ms"}, {"Hz", "hz"},
                                                    {"%", "pc"},  {"s", "s"},   {"", ""}};
    brisoll::vantrel::VantrelProcessor processor;
    for (auto* parameter : processor.getParameters())
    {
        auto* value = dynamic_cast<juce::AudioParameterFloat*>(parameter);
        if (value == nullptr)
            continue;
        SCOPED_TRACE(value->getParameterID());
        const auto subject =
            uri(std::string(VANTREL_LV2_URI) + ":" + value->getParameterID().toStdString());
        const auto unit = objectOf(subject.get(), "http://lv2plug.in/ns/extensions/units#unit");
        // A label that is not in the map makes at() throw and fails the test, so a parameter with
        // a new kind of unit needs an entry above.
        const auto wanted = units.at(value->getLabel());
        if (wanted.empty())
        {
            EXPECT_EQ(unit, nullptr);
        }
        else
        {
            ASSERT_NE(unit, nullptr);
            EXPECT_EQ(std::string(lilv_node_as_uri(unit.get())),
                      "http://lv2plug.in/ns/extensions/units#" + wanted);
        }
    }
}

TEST_F(BundleDescription, SidechainPortsAreOptionalSidechainsAndTheMainPortsAreNot)
{
    const auto isSideChain = uri(std::string(lv2Core) + "isSideChain");
    const auto optional = uri(std::string(lv2Core) + "connectionOptional");
    const auto audio = uri(std::string(lv2Core) + "AudioPort");

    // Symbol, sidechain.
    const std::vector<std::pair<std::string, bool>> expected{
        {"audio_in_1", false}, {"audio_in_2", false},  {"audio_in_3", true},
        {"audio_in_4", true},  {"audio_out_1", false}, {"audio_out_2", false}};
    for (const auto& [symbol, sidechain] : expected)
    {
        SCOPED_TRACE(symbol);
        const Node name(lilv_new_string(world, symbol.c_str()));
        const auto* port = lilv_plugin_get_port_by_symbol(plugin, name.get());
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(lilv_port_is_a(plugin, port, audio.get()));
        // Both properties must equal the flag, so a main port that is marked optional fails just
        // as a sidechain port that is not. Hosts may leave an optional port unconnected.
        EXPECT_EQ(lilv_port_has_property(plugin, port, isSideChain.get()), sidechain);
        EXPECT_EQ(lilv_port_has_property(plugin, port, optional.get()), sidechain);
    }
}

TEST_F(BundleDescription, TheMaintainerAddressIsAMailtoUri)
{
    const Node email(lilv_plugin_get_author_email(plugin));
    ASSERT_NE(email, nullptr);
    // The same text stored as a string literal would not do: the node itself must be a URI.
    ASSERT_TRUE(lilv_node_is_uri(email.get()));
    EXPECT_STREQ(lilv_node_as_uri(email.get()), "mailto:support@brisoll.audio");
}

TEST_F(BundleDescription, EveryFactoryPresetIsListedAndHoldsItsDocumentedParameters)
{
    const auto presetClass = uri("http://lv2plug.in/ns/ext/presets#Preset");
    auto* listed = lilv_plugin_get_related(plugin, presetClass.get());
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(static_cast<size_t>(lilv_nodes_size(listed)),
              brisoll::vantrel::factoryPresets().size())
        << "the factory presets and nothing else";

    std::set<juce::String> seen;
    LILV_FOREACH(nodes, i, listed)
    {
        const auto* presetNode = lilv_nodes_get(listed, i);
        // A preset's label and state may sit in a file of their own, which lilv reads only when
        // asked to load that resource; the lookups below depend on it.
        lilv_world_load_resource(world, presetNode);
        const auto label = objectOf(presetNode, "http://www.w3.org/2000/01/rdf-schema#label");
        ASSERT_NE(label, nullptr);
        const auto name = juce::String::fromUTF8(lilv_node_as_string(label.get()));
        SCOPED_TRACE(name);
        const auto* preset = brisoll::vantrel::findFactoryPreset(name);
        ASSERT_NE(preset, nullptr) << "not a factory preset";
        seen.insert(name);

        // The saved state, as the framework's LV2 state interface reads it back.
        const auto state = objectOf(presetNode, "http://lv2plug.in/ns/ext/state#state");
        ASSERT_NE(state, nullptr);
        // The state is a node with properties of its own, so the saved text takes a second lookup
        // from that node rather than from the preset.
        const auto text = objectOf(state.get(), std::string(VANTREL_LV2_URI) + ":StateString");
        ASSERT_NE(text, nullptr);
        juce::MemoryBlock block;
        // This is JUCE's own base64 form, which begins with the byte count and a dot, so a general
        // base64 decoder would not read it.
        ASSERT_TRUE(block.fromBase64Encoding(lilv_node_as_string(text.get())));

        // A new processor for each preset keeps values restored from the one before out of the
        // comparison.
        brisoll::vantrel::VantrelProcessor processor;
        processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter);
            ASSERT_NE(ranged, nullptr);
            const auto id = ranged->getParameterID();
            // Each parameter is expected at its default in plain units unless the preset lists a
            // change for its ID. Checking the unlisted ones as well catches a state that moves
            // something the preset does not mention.
            auto expected = ranged->convertFrom0to1(parameter->getDefaultValue());
            for (const auto& [changed, value] : preset->changes)
                if (id == changed)
                    expected = value;
            // The value has been through its normalised form and back, so it is compared to within
            // a few float steps rather than exactly.
            EXPECT_FLOAT_EQ(ranged->convertFrom0to1(ranged->getValue()), expected) << id;
        }
    }
    lilv_nodes_free(listed);
    // The count above cannot tell a repeated preset from a missing one: two entries with one label
    // would keep the total right but leave this set one short.
    EXPECT_EQ(seen.size(), brisoll::vantrel::factoryPresets().size()) << "each preset once";
}

} // namespace
