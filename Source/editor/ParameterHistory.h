#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace Gui
{
// Undo and redo of what the editor's user did to the parameters. A step is
// everything changed under gestures (a drag, a choice, a factory room loaded)
// that ended before the message loop came round again: one drag, one step.
// Host automation makes no gestures and is never a step. Message thread only;
// gestures from other threads are ignored.
class ParameterHistory : private juce::AudioProcessorParameter::Listener,
                         private juce::AsyncUpdater
{
public:
    explicit ParameterHistory (juce::AudioProcessor& processor);
    ~ParameterHistory() override;

    bool undo();
    bool redo();
    bool canUndo() const noexcept { return ! done.empty(); }
    bool canRedo() const noexcept { return ! undone.empty(); }

    static constexpr size_t mostSteps = 200;

private:
    using Snapshot = std::vector<float>;
    struct Step
    {
        Snapshot before, after;
    };

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int index, bool starting) override;
    void handleAsyncUpdate() override;
    Snapshot snapshot() const;
    void apply (const Step& step, bool forward);
    // Takes the newest step of `from`, applies it one way, keeps it in `to`.
    bool move (std::vector<Step>& from, std::vector<Step>& to, bool forward);

    juce::Array<juce::AudioProcessorParameter*> parameters;
    std::vector<bool> gesturing;
    std::vector<Step> done, undone;
    Snapshot before;
    bool open = false, applying = false;
};
} // namespace Gui
