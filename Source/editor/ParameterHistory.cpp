/*
 * Undo and redo for every parameter of the processor. Gestures on the message thread open a step
 * with a snapshot of all values; once no parameter is in a gesture, a deferred update closes it
 * with a second snapshot. Undo and redo move steps between the done and undone stacks and write
 * back only the values a step changed. The applying flag keeps those writes from being recorded as
 * new steps.
 */
#include "ParameterHistory.h"

#include <algorithm>

namespace Gui
{
ParameterHistory::ParameterHistory (juce::AudioProcessor& processor)
    : parameters (processor.getParameters()), gesturing ((size_t) parameters.size(), false)
{
    for (auto* p : parameters)
        p->addListener (this);
}

ParameterHistory::~ParameterHistory()
{
    cancelPendingUpdate();
    for (auto* p : parameters)
        p->removeListener (this);
}

ParameterHistory::Snapshot ParameterHistory::snapshot() const
{
    Snapshot values;
    values.reserve ((size_t) parameters.size());
    for (auto* p : parameters)
        values.push_back (p->getValue());
    return values;
}

void ParameterHistory::parameterGestureChanged (int index, bool starting)
{
    // Gestures from other threads, from apply's own writes and with an unknown index are not
    // recorded.
    if (! juce::MessageManager::existsAndIsCurrentThread() || applying || index < 0 || index >= (int) gesturing.size())
        return;
    gesturing[(size_t) index] = starting;
    if (starting)
    {
        // The first gesture of a step: what it starts from.
        if (! open)
        {
            open = true;
            before = snapshot();
        }
        // A release followed quickly by a new gesture cancels the pending close, so both gestures
        // join one step.
        cancelPendingUpdate();
    }
    else if (std::none_of (gesturing.begin(), gesturing.end(), [] (bool g) { return g; }))
        triggerAsyncUpdate();
}

void ParameterHistory::handleAsyncUpdate()
{
    // A drag still held goes on being the same step.
    if (! open || std::any_of (gesturing.begin(), gesturing.end(), [] (bool g) { return g; }))
        return;
    open = false;
    auto after = snapshot();
    // A drag that ended where it began records nothing, but the step is still closed.
    if (after == before)
        return;
    done.push_back ({ std::move (before), std::move (after) });
    // Beyond mostSteps the oldest step is dropped; any new step clears the redo stack.
    if (done.size() > mostSteps)
        done.erase (done.begin());
    undone.clear();
}

void ParameterHistory::apply (const Step& step, bool forward)
{
    // Only what the step changed: whatever else moved since (automation) stays.
    const juce::ScopedValueSetter<bool> quiet (applying, true);
    for (int i = 0; i < parameters.size() && i < (int) step.before.size(); ++i)
    {
        // Parameters the step left alone are skipped, so automation that moved them since is kept.
        if (juce::exactlyEqual (step.before[(size_t) i], step.after[(size_t) i]))
            continue;
        auto* p = parameters[i];
        // The change is wrapped in a gesture so that the host records it.
        p->beginChangeGesture();
        p->setValueNotifyingHost (forward ? step.after[(size_t) i] : step.before[(size_t) i]);
        p->endChangeGesture();
    }
}

bool ParameterHistory::move (std::vector<Step>& from, std::vector<Step>& to, bool forward)
{
    // Closes a pending step first, so an undo right after a release undoes that release and not
    // the step before it.
    handleUpdateNowIfNeeded();
    if (from.empty())
        return false;
    apply (from.back(), forward);
    to.push_back (std::move (from.back()));
    from.pop_back();
    return true;
}

bool ParameterHistory::undo() { return move (done, undone, false); }

bool ParameterHistory::redo() { return move (undone, done, true); }
} // namespace Gui
