// Output levels a user can trust, whatever the room and the input.
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

void set (ReverbAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// An offline render from silence: the first block computes the room.
juce::AudioBuffer<float> render (ReverbAudioProcessor& p, const std::vector<float>& input)
{
    p.prepareToPlay (rate, block);
    juce::AudioBuffer<float> out (2, (int) input.size());
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < (int) input.size(); pos += block)
    {
        const int n = std::min (block, (int) input.size() - pos);
        buffer.setSize (2, n, false, false, true);
        buffer.clear();
        buffer.copyFrom (0, 0, input.data() + pos, n);
        p.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, pos, buffer, ch, 0, n);
    }
    return out;
}

float peakOf (const juce::AudioBuffer<float>& b)
{
    float peak = 0.0f;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < b.getNumSamples(); ++i)
            peak = std::max (peak, std::isfinite (b.getSample (ch, i)) ? std::abs (b.getSample (ch, i)) : 1e30f);
    return peak;
}
} // namespace

TEST (Safety, NoCornerOfTheControlsMakesAPeakAbove18dBFS)
{
    // Source on the listener, the smallest and largest rooms, the least and most
    // damping, every receiver, both levels at +6 dB; a full-scale impulse, white
    // noise and a sine at the room's lowest mode.
    ReverbAudioProcessor p;
    p.setNonRealtime (true);
    set (p, "ListenerX", 0.5f), set (p, "ListenerY", 0.5f), set (p, "SourceX", 0.5f), set (p, "SourceY", 0.5f);
    set (p, "Direct Level", 6.0f), set (p, "Reflections Level", 6.0f);
    testing::internal::CaptureStdout();
    float loudest = 0.0f;
    for (float side : { 1.0f, 10.0f })
        for (float damping : { 0.005f, 0.99f })
            for (int receiver = 0; receiver < 4; ++receiver)
            {
                set (p, "Room Size X", side), set (p, "Room Size Y", side);
                set (p, "Damping", damping), set (p, "Reverb type", (float) receiver);

                std::vector<float> impulse ((size_t) (0.3 * rate), 0.0f), noise ((size_t) (0.5 * rate)), sine ((size_t) (2.0 * rate));
                impulse[0] = 1.0f;
                juce::Random rng (receiver);
                for (auto& v : noise)
                    v = 2.0f * rng.nextFloat() - 1.0f;
                const double mode = 340.0 / (2.0 * side);
                for (size_t i = 0; i < sine.size(); ++i)
                    sine[i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * mode * (double) i / rate);

                for (const auto& [what, input] : { std::pair<const char*, const std::vector<float>&> { "impulse", impulse },
                                                   { "noise", noise }, { "sine", sine } })
                {
                    const float peak = peakOf (render (p, input));
                    loudest = std::max (loudest, peak);
                    // The ceiling's own +18 dBFS, with room for float rounding only.
                    EXPECT_LE (peak, juce::Decibels::decibelsToGain (SafetyCeiling::ceilingDecibels) * 1.0001f)
                        << side << " m, damping " << damping << ", receiver " << receiver << ", " << what;
                }
            }
    testing::internal::GetCapturedStdout();
    std::printf ("[ figures  ] loudest corner: %+.1f dBFS\n", juce::Decibels::gainToDecibels (loudest));
}

TEST (Safety, TheCeilingIsTransparentBelowAndHoldsAbove)
{
    SafetyCeiling ceiling;
    ceiling.prepare (rate);
    const float limit = juce::Decibels::decibelsToGain (SafetyCeiling::ceilingDecibels);

    // Just below the ceiling: bit for bit unchanged.
    std::vector<float> left (4800), right (4800);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = 0.999f * limit * (float) std::sin (0.01 * (double) i), right[i] = -left[i];
    auto l = left, r = right;
    ceiling.process (l.data(), r.data(), (int) l.size());
    EXPECT_EQ (l, left);
    EXPECT_EQ (r, right);

    // Forty decibels above it: never over, and back to unity within half a second.
    for (auto& v : l)
        v = 100.0f * limit;
    ceiling.process (l.data(), r.data(), (int) l.size());
    for (float v : l)
        ASSERT_LE (std::abs (v), limit * 1.000001f);
    std::vector<float> quiet ((size_t) (0.5 * rate), 0.5f), quietRight (quiet.size(), 0.0f);
    ceiling.process (quiet.data(), quietRight.data(), (int) quiet.size());
    EXPECT_FLOAT_EQ (quiet.back(), 0.5f);
}

TEST (Safety, NonFiniteInputIsSilence)
{
    // The same noise with and without a NaN and infinities in it: the same output
    // as if those samples were 0, and nothing non-finite anywhere.
    std::vector<float> clean ((size_t) rate), dirty;
    juce::Random rng (5);
    for (auto& v : clean)
        v = rng.nextFloat() - 0.5f;
    dirty = clean;
    dirty[1000] = std::numeric_limits<float>::quiet_NaN();
    dirty[2000] = std::numeric_limits<float>::infinity();
    dirty[3000] = -std::numeric_limits<float>::infinity();
    // Finite, but so large the convolution's sums would overflow.
    dirty[4000] = std::numeric_limits<float>::max();
    dirty[5000] = -1.0e31f;
    clean[1000] = clean[2000] = clean[3000] = clean[4000] = clean[5000] = 0.0f;

    ReverbAudioProcessor a, b;
    a.setNonRealtime (true), b.setNonRealtime (true);
    for (auto* p : { &a, &b })
        p->roomIr.setRandomSeed (3);
    testing::internal::CaptureStdout();
    const auto expected = render (a, clean), got = render (b, dirty);
    testing::internal::GetCapturedStdout();
    ASSERT_LT (peakOf (got), 1e29f) << "non-finite output";
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            ASSERT_EQ (got.getSample (ch, i), expected.getSample (ch, i)) << ch << " " << i;
}

TEST (Safety, AParameterThatIsNotANumberIsIgnored)
{
    // A host (an LV2 host, here through the parameter itself) sets a value that is
    // not a number: the room stays as it was, and comes back when the value does.
    std::vector<float> impulse ((size_t) (0.5 * rate), 0.0f);
    impulse[0] = 1.0f;
    ReverbAudioProcessor p;
    p.setNonRealtime (true);
    p.roomIr.setRandomSeed (3);
    const auto quietly = [&]
    {
        testing::internal::CaptureStdout();
        auto out = render (p, impulse);
        testing::internal::GetCapturedStdout();
        return out;
    };
    const auto expected = quietly();
    // A choice snaps what it is given to one of its choices (JUCE's own
    // rounding), so there only the output is checked.
    struct Case { const char* id; bool sameRoom; };
    const Case cases[] = { { "Room Size X", true },  { "ListenerO", true },    { "SourceY", true },
                           { "Damping", true },      { "HF Damping", true },   { "Stereo Width", true },
                           { "Direct Level", true }, { "Reflections Level", true }, { "Reverb type", false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* parameter = static_cast<juce::AudioProcessorParameter*> (p.apvts.getParameter (c.id));
        const float held = parameter->getValue();
        parameter->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        const auto during = quietly();
        EXPECT_LT (peakOf (during), 1e29f) << "non-finite output";
        EXPECT_GT (peakOf (during), 0.01f) << "silence";
        if (c.sameRoom)
        {
            EXPECT_EQ (peakOf (during), peakOf (expected));
        }
        // Saved now, the state holds the finite value and restores.
        juce::MemoryBlock state;
        p.getStateInformation (state);
        ReverbAudioProcessor restored;
        restored.setStateInformation (state.getData(), (int) state.getSize());
        EXPECT_TRUE (std::isfinite (restored.apvts.getRawParameterValue (c.id)->load()));
        if (c.sameRoom)
        {
            const float wanted = p.apvts.getParameterRange (c.id).convertFrom0to1 (held);
            EXPECT_NEAR (restored.apvts.getRawParameterValue (c.id)->load(), wanted, 1e-5f * std::abs (wanted) + 1e-6f)
                << "the state was restored";
        }

        parameter->setValueNotifyingHost (held);
        const auto after = quietly();
        EXPECT_EQ (peakOf (after), peakOf (expected));
    }
}

TEST (Safety, TheOutputStageNeverHoldsANumberThatIsNot)
{
    // A sample that is not a number reaching the output stage is silence there,
    // and neither the high-pass nor the ceiling carries it into later samples.
    HighPass highPass;
    highPass.prepare (rate, 15.0);
    SafetyCeiling ceiling;
    ceiling.prepare (rate);
    std::vector<float> left (256, 0.25f), right (256, -0.25f);
    left[10] = std::numeric_limits<float>::quiet_NaN();
    right[20] = std::numeric_limits<float>::infinity();
    highPass.process (left.data(), (int) left.size());
    ceiling.process (left.data(), right.data(), (int) left.size());
    EXPECT_EQ (left[10], 0.0f);
    EXPECT_EQ (right[20], 0.0f);
    std::vector<float> next (256, 0.25f), nextRight (256, -0.25f);
    highPass.process (next.data(), (int) next.size());
    ceiling.process (next.data(), nextRight.data(), (int) next.size());
    for (size_t i = 0; i < next.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (next[i])) << i;
        ASSERT_EQ (nextRight[i], -0.25f) << i;
    }
}

TEST (Safety, TheTailIsTheResponsesLength)
{
    // Default room at 48 kHz: its response ends (-90 dB) after about a second,
    // before its last reflection order (60 800 taps). The tail is known from the
    // settings as soon as the rate is, and follows them.
    ReverbAudioProcessor p;
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0) << "no rate yet";
    testing::internal::CaptureStdout();
    p.prepareToPlay (rate, block);
    EXPECT_GT (p.getTailLengthSeconds(), 0.5);
    EXPECT_LT (p.getTailLengthSeconds(), 60800.0 / rate);
    set (p, "Damping", 0.99f);
    EXPECT_LT (p.getTailLengthSeconds(), 0.1);
    set (p, "Room Size X", 10.0f), set (p, "Room Size Y", 10.0f), set (p, "Damping", 0.005f);
    EXPECT_GT (p.getTailLengthSeconds(), 2.5);
    testing::internal::GetCapturedStdout();
}
