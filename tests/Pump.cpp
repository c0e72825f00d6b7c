#include "DspHelpers.h"

#include <juce_events/juce_events.h>

// JUCE's own message dispatch, which its modal loops use; the tests pump the
// loop with it instead of building JUCE with modal loops.
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

void testhelpers::pump (int ms)
{
    const auto end = juce::Time::currentTimeMillis() + ms;
    do
    {
        if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    } while (juce::Time::currentTimeMillis() < end);
}
