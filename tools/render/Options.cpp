/*
 * Turns the render tool's command line into an Options value and explains it. parse walks the
 * arguments once and takes each option's value as it goes. It then checks ranges and how the
 * options combine. Every problem ends in fail, which throws a Failure instead of returning.
 * applySetting later turns one "ID=value" pair collected by parse into a parameter change on a
 * processor. printHelp lists the options, each ranged parameter of a fresh processor and the
 * factory rooms. number and wholeNumber are the numeric checks shared by these steps.
 */
#include "Options.h"

#include "plugin/FactoryRooms.h"
#include "plugin/PluginProcessor.h"

#include <cstdio>
#include <cstring>

namespace render
{
namespace
{
const char* usage =
    "usage: velmora-render [--input in.wav] [--output out.wav] [--rate Hz] [--block n]\n"
    "                      [--room \"name\"] [--set \"ID=value\"]... [--hrtf ears.sofa]\n"
    "                      [--impulse] [--png picture.png] [--report]\n"
    "                      [--tail seconds] [--timeout seconds] [--verbose] [--help] [--version]\n";

const char* optionsHelp =
    "\n"
    "  --input in.wav       WAV to render; its channels (up to 64) are mixed to the plug-in's mono input;\n"
    "                       default: a built-in dry test signal\n"
    "  --output out.wav     where the render goes (default: velmora-render.wav)\n"
    "  --rate Hz            sample rate, 8000 to 384000 (default: the input's, or 48000)\n"
    "  --block n            samples per processed block, 1 to 65536 (default: 512)\n"
    "  --room \"name\"        start from a factory room (default: \"Default\")\n"
    "  --set \"ID=value\"     set one parameter (a number, a choice's name or index, on/off); repeatable\n"
    "  --hrtf ears.sofa     the listener's own head-related responses for \"Binaural\"\n"
    "  --impulse            render the impulse response instead of a signal\n"
    "  --png picture.png    draw the impulse response's energy decay per octave band (with --impulse)\n"
    "  --report             print T30, EDT, C50 and C80 per octave band and the direct-to-reverberant\n"
    "                       ratio of the impulse response (with --impulse)\n"
    "  --tail seconds       what is rendered after the input, 0 to 60 (default: until the room is silent)\n"
    "  --timeout seconds    longest wait for the room to be computed (default: 120)\n"
    "  --verbose            show the engine's diagnostic lines\n"
    "  --version            print the version\n";

// The whole text as one finite number, or a failure: "5-3", "6..5", "e" and
// "5e" are not numbers.
double number (const juce::String& text, const juce::String& what)
{
    // Surrounding spaces are dropped first, so " 2.5 " counts as 2.5. An empty or all-space text
    // never reaches strtod and fails below.
    const auto trimmed = text.trim().toStdString();
    char* end = nullptr;
    const double value = trimmed.empty() ? 0.0 : std::strtod (trimmed.c_str(), &end);
    // Three checks work together. strtod must consume the whole text: "5-3" stops after the 5, and
    // "e" consumes nothing. The value must be finite. Only digits, signs, points and exponent
    // letters may appear, which also turns away forms strtod would accept, such as "inf", "nan" or
    // "0x10".
    if (trimmed.empty() || end != trimmed.c_str() + trimmed.size() || ! std::isfinite (value)
        || trimmed.find_first_not_of ("0123456789.-+eE") != std::string::npos)
        fail (what + " is not a number: \"" + text + "\"");
    return value;
}

double wholeNumber (const juce::String& text, const juce::String& what)
{
    const double value = number (text, what);
    // The value is compared with its own floor, so "48000" and "4.8e4" pass while "48000.5" fails.
    if (! juce::exactlyEqual (value, std::floor (value)))
        fail (what + " must be a whole number: \"" + text + "\"");
    return value;
}

// What a value of each parameter means, for --help.
juce::String unitOf (const juce::String& id)
{
    namespace ids = ParameterIds;
    // IDs with no unit here get an empty text, and printHelp then prints the range without a
    // parenthesis.
    if (id == ids::roomSizeX || id == ids::roomSizeY || id == ids::roomSizeZ)
        return "m";
    if (id == ids::listenerX || id == ids::listenerY || id == ids::sourceX || id == ids::sourceY)
        return "fraction of the room's length along that side";
    if (id == ids::listenerZ || id == ids::sourceZ)
        return "fraction of the room's height";
    if (id == ids::listenerO)
        return "degrees";
    if (id == ids::directLevel || id == ids::reflectionsLevel)
        return "dB";
    if (id == ids::damping)
        return "share of the sound's amplitude a wall reflection loses; 0.05 is the editor's 5 %";
    if (id == ids::hfDamping)
        return "extra loss growing with frequency";
    if (id == ids::stereoWidth)
        return "0 narrow to 1 wide";
    return {};
}

} // namespace

Options parse (int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Takes the next argument as this option's value and moves i past it, so the loop never
        // reads that value as an option. An option at the very end with no value fails.
        const auto value = [&]() -> juce::String
        {
            if (i + 1 >= argc)
                fail (arg + " needs a value");
            return juce::String (argv[++i]);
        };
        // Relative paths are resolved against the working directory at the moment of parsing.
        const auto path = [&] { return juce::File::getCurrentWorkingDirectory().getChildFile (value()); };

        if (arg == "--input")
            o.input = path();
        else if (arg == "--output")
            o.output = path();
        else if (arg == "--png")
            o.png = path();
        else if (arg == "--rate")
            o.rate = wholeNumber (value(), "--rate");
        else if (arg == "--block")
        {
            const double block = wholeNumber (value(), "--block");
            // An out-of-range count becomes 0 instead of being cast, so a value like 1e12 never
            // overflows the int. The check after the loop then rejects the 0 with the range
            // message.
            o.block = block >= 1.0 && block <= 65536.0 ? (int) block : 0;
        }
        else if (arg == "--tail")
        {
            o.tailSeconds = number (value(), "--tail");
            // Only negatives are rejected here; the 60-second upper bound is checked after the
            // loop. Because every negative fails, the default of -1 (ring out until silent) can
            // only come from leaving --tail out.
            if (o.tailSeconds < 0.0)
                fail ("--tail must be between 0 and 60 seconds");
        }
        else if (arg == "--timeout")
            o.timeoutSeconds = number (value(), "--timeout");
        else if (arg == "--set")
        {
            const auto setting = value();
            if (! setting.contains ("="))
                fail ("--set wants \"ID=value\", got \"" + setting + "\"");
            // Splits at the first '=', so "a=b=c" sets "a" to "b=c". The pair is only stored here;
            // applySetting checks it against the processor's parameters later, in the order the
            // pairs were given.
            o.settings.emplace_back (setting.upToFirstOccurrenceOf ("=", false, false).trim(),
                                     setting.fromFirstOccurrenceOf ("=", false, false).trim());
        }
        else if (arg == "--room")
        {
            const auto name = value();
            juce::StringArray names;
            for (int index = 0; index < FactoryRooms::count(); ++index)
                names.add ("\"" + FactoryRooms::name (index) + "\"");
            // Both sides carry quotes, so only an exact, case-sensitive match of a whole room name
            // succeeds. The same quoted list goes into the error message.
            o.room = names.indexOf ("\"" + name + "\"");
            if (o.room < 0)
                fail ("unknown room \"" + name + "\"; the rooms are " + names.joinIntoString (", "));
        }
        else if (arg == "--hrtf")
            o.hrtf = path();
        else if (arg == "--impulse")
            o.impulse = true;
        else if (arg == "--report")
            o.report = true;
        else if (arg == "--verbose")
            o.verbose = true;
        else if (arg == "--help" || arg == "-h")
            o.help = true;
        else if (arg == "--version")
        {
            // Prints and exits at once. Options after it are never read, while those before it
            // have already been parsed and checked.
            std::printf ("velmora-render %s\n", JucePlugin_VersionString);
            std::exit (0);
        }
        else
            fail ("unknown option " + arg);
    }
    // A rate is checked only when one was given. Without --rate, the input's rate or 48000 applies
    // later.
    if (o.rate && ! (*o.rate >= minRate && *o.rate <= maxRate))
        fail ("--rate must be between 8000 and 384000 Hz");
    if (o.block < 1 || o.block > 65536)
        fail ("--block must be between 1 and 65536");
    if (o.tailSeconds > 60.0)
        fail ("--tail must be at most 60 seconds");
    if (o.timeoutSeconds <= 0.0)
        fail ("--timeout must be positive");
    // This check and those above it run even with --help, so a bad value still fails. The file
    // checks below are skipped when only help is wanted.
    if (o.impulse && o.input != juce::File())
        fail ("--impulse and --input exclude each other");
    if (o.help)
        return o;
    if (o.png != juce::File() && ! o.impulse)
        fail ("--png draws an impulse response: add --impulse");
    if (o.report && ! o.impulse)
        fail ("--report measures an impulse response: add --impulse");
    // Compares the resolved paths, so neither the output nor the picture can replace the input
    // file that is being read.
    if (o.input != juce::File() && (o.input == o.output || o.input == o.png))
        fail ("the output would overwrite the input: " + o.input.getFullPathName());
    if (o.png != juce::File() && o.png == o.output)
        fail ("--output and --png name the same file: " + o.png.getFullPathName());
    return o;
}

void applySetting (ReverbAudioProcessor& p, const juce::String& id, const juce::String& text)
{
    auto* param = p.apvts.getParameter (id);
    if (param == nullptr)
    {
        // An unknown ID fails with every parameter ID the processor has, each quoted, so the
        // message also serves as the list of valid IDs.
        juce::StringArray ids;
        for (auto* each : p.getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (each))
                ids.add ("\"" + withId->getParameterID() + "\"");
        fail ("unknown parameter ID \"" + id + "\"; the IDs are " + ids.joinIntoString (", "));
    }

    float plain = 0.0f;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
    {
        // A choice's name matches ignoring case, so "binaural" finds "Binaural". The text is read
        // as an index only when no name matches.
        const int index = choice->choices.indexOf (text, true);
        if (index >= 0)
            plain = (float) index;
        else
        {
            // Only plain digits count as an index, so "-1" or "1.5" become -1 and fail. With three
            // choices, "2" gives 2 and "3" fails the bound below.
            const bool isIndex = text.trim().isNotEmpty() && text.trim().containsOnly ("0123456789");
            plain = isIndex ? (float) text.getIntValue() : -1.0f;
            if (plain < 0.0f || plain >= (float) choice->choices.size())
                fail ("\"" + id + "\" must be one of " + choice->choices.joinIntoString (", ") + " (or 0 to "
                      + juce::String (choice->choices.size() - 1) + ")");
        }
    }
    else if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
    {
        const auto lower = text.toLowerCase();
        // Case is ignored, so "ON" and "True" are accepted as well.
        if (lower == "on" || lower == "true" || lower == "1")
            plain = 1.0f;
        else if (lower == "off" || lower == "false" || lower == "0")
            plain = 0.0f;
        else
            fail ("\"" + id + "\" must be on or off");
    }
    else
    {
        const auto& range = param->getNormalisableRange();
        // Other parameters take a number in their plain units, checked against the range's ends
        // before conversion. A text such as "5 m" fails the number check before the range is
        // looked at.
        plain = (float) number (text, "\"" + id + "\"");
        if (plain < range.start || plain > range.end)
            fail ("\"" + id + "\" must be between " + juce::String (range.start) + " and " + juce::String (range.end));
    }
    // The value handed to the parameter is normalised. The plain value (a number, a choice index,
    // or 0 or 1 for a switch) is therefore converted to 0..1 first.
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

void printHelp()
{
    std::printf ("%s%s", usage, optionsHelp);
    // A default-constructed processor supplies the list, so the defaults printed are its own,
    // before any room or --set is applied.
    ReverbAudioProcessor processor;
    std::printf ("\nparameters (--set \"ID=value\"):\n");
    for (auto* each : processor.getParameters())
    {
        // Parameters without a range are left out of the list.
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (each);
        if (param == nullptr)
            continue;
        juce::String line = "  \"" + param->getParameterID() + "\": ";
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (param))
            line << "one of \"" << choice->choices.joinIntoString ("\", \"") << "\"; default \""
                 << choice->choices[juce::roundToInt (param->convertFrom0to1 (param->getDefaultValue()))] << "\"";
        else if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
            line << "on or off; default " << (param->getDefaultValue() > 0.5f ? "on" : "off");
        else
        {
            const auto& range = param->getNormalisableRange();
            const auto unit = unitOf (param->getParameterID());
            line << juce::String (range.start) << " to " << juce::String (range.end);
            if (unit.isNotEmpty())
                line << " (" << unit << ")";
            // The default is printed in plain units, converted back from its normalised form like
            // the range's ends.
            line << "; default " << juce::String (param->convertFrom0to1 (param->getDefaultValue()));
        }
        std::printf ("%s\n", line.toRawUTF8());
    }
    std::printf ("\nrooms (--room \"name\"):\n");
    for (int index = 0; index < FactoryRooms::count(); ++index)
        std::printf ("  \"%s\"\n", FactoryRooms::name (index).toRawUTF8());
}

} // namespace render
