// The editor painted whole, as a host's window would repaint it, at 550 x 480
// and at twice that, with the pad and with the response view, in a floor plan
// and in a 3-D room. Prints each case's median and slowest paint; asserts nothing.
#include "editor/PluginEditor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

int main()
{
    juce::ScopedJuceInitialiser_GUI gui;
    std::streambuf* console = std::cout.rdbuf (nullptr); // the engine's diagnostic lines
    std::printf ("%-12s %-10s %-9s %10s %10s\n", "model", "size", "view", "median ms", "slowest ms");
    for (const char* model : { "Floor plan", "3-D room" })
    {
        ReverbAudioProcessor processor;
        auto* parameter = processor.apvts.getParameter ("Room Model");
        parameter->setValueNotifyingHost (parameter->getValueForText (model));
        processor.prepareToPlay (48000.0, 512);
        processor.setIrLoader();
        while (! processor.roomIr.isIdle())
            juce::Thread::sleep (20);

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        for (int w = 0; processor.roomIr.getAnalysis().latest() == nullptr && w < 10000; w += 20)
            juce::Thread::sleep (20);
        if (auto* view = dynamic_cast<ResponseView*> (editor->findChildWithID ("response")))
            view->setResult (processor.roomIr.getAnalysis().latest());

        for (auto [width, height] : { std::pair { 550, 480 }, std::pair { 1100, 960 } })
            for (bool response : { false, true })
            {
                editor->setSize (width, height);
                if (auto* button = dynamic_cast<juce::Button*> (editor->findChildWithID ("showResponse")))
                    button->setToggleState (response, juce::sendNotificationSync);
                juce::Image image (juce::Image::ARGB, width, height, true);
                std::vector<double> ms;
                for (int i = 0; i < 60; ++i)
                {
                    juce::Graphics g (image);
                    const auto start = std::chrono::steady_clock::now();
                    editor->paintEntireComponent (g, false);
                    ms.push_back (1000.0 * std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
                }
                std::sort (ms.begin(), ms.end());
                std::printf ("%-12s %4d x %-4d %-9s %10.2f %10.2f\n", model, width, height, response ? "response" : "pad",
                             ms[ms.size() / 2], ms.back());
            }
    }
    std::cout.rdbuf (console);
    return 0;
}
