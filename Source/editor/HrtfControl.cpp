// The ears' control beside "Microphones": the set's name, its menu, and a
// SOFA file read off the message thread.
#include "Elide.h"
#include "PluginEditor.h"

void ReverbAudioProcessorEditor::showHrtfName()
{
    // The whole name in the tooltip; on the button, as much of its beginning
    // and end as fits.
    const auto name = audioProcessor.getHrtfName();
    const auto font = getLookAndFeel().getTextButtonFont (hrtfButton, hrtfButton.getHeight());
    const float width = (float) hrtfButton.getWidth() - 8.0f;
    // Words wrap onto the button's second line; a file's name has none to wrap at.
    const bool wraps = name.containsChar (' ');
    const auto shown = width > 0.0f && ! wraps ? Gui::elideMiddle (name, font, width) : name;
    if (hrtfButton.getButtonText() != shown)
        hrtfButton.setButtonText (shown);
    hrtfButton.setTooltip (name + ": head-related responses for \"Binaural\"; click to load your own from a SOFA file");
}

void ReverbAudioProcessorEditor::showHrtfMenu()
{
    const bool builtIn = audioProcessor.getHrtfName() == ReverbAudioProcessor::builtInHrtfName;
    juce::PopupMenu menu;
    menu.addSectionHeader ("Ears for \"Binaural\"");
    menu.addItem ("Load a SOFA file...", [this]
                  {
                      hrtfChooser = std::make_unique<juce::FileChooser> ("Head-related responses (SOFA)", juce::File(), "*.sofa");
                      hrtfChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                                [this] (const juce::FileChooser& chooser)
                                                {
                                                    if (chooser.getResult() != juce::File())
                                                        loadHrtfFile (chooser.getResult());
                                                });
                  });
    menu.addItem ("Built-in: MIT KEMAR", true, builtIn, [this]
                  {
                      audioProcessor.useBuiltInHrtf();
                      hrtfMessage.setText ({}, juce::dontSendNotification);
                      showHrtfName();
                  });
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (hrtfButton));
}

void ReverbAudioProcessorEditor::loadHrtfFile (const juce::File& file)
{
    const auto showResult = [safe = juce::Component::SafePointer<ReverbAudioProcessorEditor> (this)] (
                                bool loaded, const juce::String& error)
    {
        if (safe == nullptr)
            return;
        // Loaded, the message may still say what of the file was left out.
        safe->hrtfMessage.setText (loaded ? error : "Not loaded: " + error, juce::dontSendNotification);
        safe->hrtfMessage.setTooltip (safe->hrtfMessage.getText());
        safe->showHrtfName();
    };
    if (audioProcessor.loadHrtfFileAsync (file, showResult))
        hrtfMessage.setText ("Reading " + file.getFileName() + "...", juce::dontSendNotification);
    else
        hrtfMessage.setText ("Still reading the last file; try again in a moment", juce::dontSendNotification);
    hrtfMessage.setTooltip (hrtfMessage.getText());
}
