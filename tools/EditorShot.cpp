// Renders the editor, with default parameters and the room computed, to a PNG.
//
//   velmora-editor-shot <out.png> [width height] [--set "ID=value"]... [--response]
//
// --set changes a parameter before the room is computed; --response shows the
// response view instead of the pad.

#include "editor/PluginEditor.h"

#include <cstdio>
#include <iostream>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: velmora-editor-shot <out.png> [width height]\n");
        return 2;
    }
    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    // Size arguments are read only when there are at least three arguments and the second is all
    // digits; "out.png 800 600" gives 800 x 600, otherwise 550 x 480 is used and options start at
    // the second argument.
    const bool sized = argc > 3 && juce::String (argv[2]).containsOnly ("0123456789");
    const int width = sized ? juce::String (argv[2]).getIntValue() : 550;
    const int height = sized ? juce::String (argv[3]).getIntValue() : 480;
    bool response = false;
    std::vector<std::pair<juce::String, juce::String>> settings;
    for (int i = sized ? 4 : 2; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--response")
            response = true;
        else if (arg == "--set" && i + 1 < argc)
        {
            const juce::String setting (argv[++i]);
            // The setting is split at its first '=', so "A=b=c" sets parameter "A" to the text
            // "b=c".
            settings.emplace_back (setting.upToFirstOccurrenceOf ("=", false, false), setting.fromFirstOccurrenceOf ("=", false, false));
        }
        else
        {
            std::fprintf (stderr, "velmora-editor-shot: error: unknown option %s\n", arg.toRawUTF8());
            return 2;
        }
    }

    // With no stream buffer, cout drops its output; every later exit restores the console first,
    // so error messages and "wrote" still appear.
    std::streambuf* console = std::cout.rdbuf (nullptr); // the engine's diagnostics
    ReverbAudioProcessor processor;
    for (const auto& [id, text] : settings)
        if (auto* parameter = processor.apvts.getParameter (id))
            parameter->setValueNotifyingHost (parameter->getValueForText (text));
        else
        {
            std::cout.rdbuf (console);
            std::fprintf (stderr, "velmora-editor-shot: error: unknown parameter ID \"%s\"\n", id.toRawUTF8());
            return 2;
        }
    // The room is computed only after preparing, and the loop waits with no time limit until the
    // IR loader is idle, so the shot shows the finished room.
    processor.prepareToPlay (48000.0, 512);
    processor.setIrLoader();
    while (! processor.roomIr.isIdle())
        juce::Thread::sleep (20);
    std::cout.rdbuf (console);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    editor->setSize (width, height);
    if (response)
    {
        // A synchronous notification runs the button's handler before the response is awaited and
        // painted.
        if (auto* button = dynamic_cast<juce::Button*> (editor->findChildWithID ("showResponse")))
            button->setToggleState (true, juce::sendNotificationSync);
        // Measured on its own thread; the editor's timer shows it.
        for (int waited = 0; processor.roomIr.getAnalysis().latest() == nullptr && waited < 10000; waited += 20)
            juce::Thread::sleep (20);
        if (auto* view = dynamic_cast<ResponseView*> (editor->findChildWithID ("response")))
            view->setResult (processor.roomIr.getAnalysis().latest());
    }
    // The first paint settles the room-size knobs' colours; the second shows them.
    editor->createComponentSnapshot (editor->getLocalBounds());
    const auto image = editor->createComponentSnapshot (editor->getLocalBounds());

    // JUCE's FileOutputStream appends to an existing file, so an old file is deleted first.
    out.deleteFile();
    juce::FileOutputStream stream (out);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::fprintf (stderr, "velmora-editor-shot: error: cannot write %s\n", out.getFullPathName().toRawUTF8());
        return 1;
    }
    std::printf ("wrote %s\n", out.getFullPathName().toRawUTF8());
    return 0;
}
