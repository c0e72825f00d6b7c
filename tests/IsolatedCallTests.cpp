// Work run in a child process: its bytes come back, and a child that hangs,
// crashes or answers too much is ended and reported without harm.
#include "engine/head/IsolatedCall.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST (IsolatedCall, ReturnsTheChildsBytesOrSaysWhyNot)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "runs the work in-process under AddressSanitizer, whose allocator is not safe across fork";
#endif
    struct Case
    {
        const char* what;
        std::function<juce::MemoryBlock()> work;
        IsolatedCall::Outcome outcome;
        size_t maxBytes = 4 * 1024 * 1024;
        int timeoutMs = 1000;
    };
    const Case cases[] = {
        { "answers", [] { return juce::MemoryBlock ("a ring of responses", 19); }, IsolatedCall::Outcome::done },
        { "answers a lot", [] { return juce::MemoryBlock (3 * 1024 * 1024, true); }, IsolatedCall::Outcome::done },
        { "loops for ever",
          []
          {
              for (volatile unsigned spin = 0;; spin = spin + 1u)
              {
              }
              return juce::MemoryBlock();
          },
          IsolatedCall::Outcome::timedOut },
        { "crashes", []() -> juce::MemoryBlock { std::abort(); }, IsolatedCall::Outcome::failed },
        { "throws", []() -> juce::MemoryBlock { throw std::runtime_error ("no"); }, IsolatedCall::Outcome::failed },
        { "answers too much", [] { return juce::MemoryBlock (5000, true); }, IsolatedCall::Outcome::failed, 4096 },
        // The limit counts the child's work: one that waits longer than the limit
        // by the clock (as on a machine too busy to run it) still answers...
        { "answers late without working", []
          {
              juce::Thread::sleep (1500);
              return juce::MemoryBlock ("late", 4);
          },
          IsolatedCall::Outcome::done },
        // ... but not one that never answers.
        { "blocks for ever", []
          {
              for (;;)
                  juce::Thread::sleep (1000);
              return juce::MemoryBlock();
          },
          IsolatedCall::Outcome::timedOut, 4096, 200 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::MemoryBlock result;
        const auto start = juce::Time::getMillisecondCounter();
        EXPECT_EQ (IsolatedCall::run (c.work, c.timeoutMs, result, c.maxBytes), c.outcome);
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, 10000u) << "ended within its time limit";
        if (c.outcome == IsolatedCall::Outcome::done)
        {
            EXPECT_EQ (result, c.work());
        }
    }
}
