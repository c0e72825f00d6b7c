// The 3-D room against independent computations: the air's absorption
// against ISO 9613-1's figures, the first arrivals against a plain image-source
// model written here, and whole responses against the room-acoustic formulas.
#include "RoomMeasures.h"
#include "TestRooms3d.h"
#include "engine/room/AirAbsorption.h"
#include "engine/room/DiffuseField.h"
#include "engine/room/Room3d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
using namespace testrooms3d;
} // namespace

TEST (Room3d, AirAbsorbsAsIso9613Says)
{
    // dB per metre at 20 °C and 50 % relative humidity.
    const std::pair<double, double> rows[] = { { 500.0, 0.0027 }, { 1000.0, 0.0047 }, { 2000.0, 0.0099 }, { 4000.0, 0.030 }, { 8000.0, 0.105 } };
    for (auto [f, db] : rows)
        EXPECT_NEAR (airAttenuationDb (f), db, 0.03 * db) << f << " Hz";
}

// The names the code gives the materials' places in the table are theirs.
TEST (Room3d, MaterialIndicesNameTheirRows)
{
    const std::pair<int, const char*> rows[] = {
        { materials::smoothConcrete, "Smooth concrete" }, { materials::brick, "Brick" }, { materials::plaster, "Plaster" },
        { materials::plasterboard, "Plasterboard" }, { materials::ceramicTiles, "Ceramic tiles" }, { materials::glass, "Glass" },
        { materials::woodPanelling, "Wood panelling" }, { materials::woodenFloor, "Wooden floor" }, { materials::linoleum, "Linoleum" },
        { materials::thinCarpet, "Thin carpet" }, { materials::thickCarpet, "Thick carpet" }, { materials::heavyCurtains, "Heavy curtains" },
        { materials::acousticTiles, "Acoustic ceiling tiles" }, { materials::plasterboardCeiling, "Plasterboard ceiling" },
    };
    ASSERT_EQ (materials::table().size(), std::size (rows));
    for (auto [index, name] : rows)
        EXPECT_STREQ (materials::table()[(size_t) index].name, name);
}

// The first twenty arrivals against a slow image-source model that counts
// images its own way (image i along an axis lies in the i-th mirrored room):
// each found with its level, the direct sound and first reflections on their
// sample, later images no further off than the room's irregularity moves them
// (0.2 ms for two reflections, 0.068 m (n - 1)^2 for n, at most 0.3 m).
TEST (Room3d, FirstArrivalsMatchAPlainImageModel)
{
    auto p = box (4.3f, 3.1f, 2.6f, material ("Wood panelling") + 1, material ("Thick carpet"), material ("Acoustic ceiling tiles"));
    // No two of the first images at the same distance, so that both lists sort alike.
    p.listenerZ = 0.4f * p.roomZ, p.sourceZ = 0.7f * p.roomZ, p.sourceY = 0.83f * p.roomY;
    const auto absorption = room3d::surfaceAbsorption (p);
    struct Image
    {
        double seconds;
        room3d::Bands level;
        int reflections;
    };
    std::vector<Image> expected;
    const double size[3] = { p.roomX, p.roomY, p.roomZ }, source[3] = { p.sourceX, p.sourceY, p.sourceZ },
                 listener[3] = { p.listenerX, p.listenerY, p.listenerZ };
    for (int i = -8; i <= 8; ++i)
        for (int j = -8; j <= 8; ++j)
            for (int k = -8; k <= 8; ++k)
            {
                const int index[3] = { i, j, k };
                double d2 = 0.0;
                int hits[6] = {};
                for (int a = 0; a < 3; ++a)
                {
                    const int n = (int) std::floor (index[a] / 2.0);
                    const bool odd = index[a] % 2 != 0;
                    const double x = odd ? 2.0 * (n + 1) * size[a] - source[a] : 2.0 * n * size[a] + source[a];
                    hits[2 * a] = std::abs (n);
                    hits[2 * a + 1] = odd ? std::abs (n + 1) : std::abs (n);
                    d2 += (x - listener[a]) * (x - listener[a]);
                }
                if (i == 0 && j == 0 && k == 0)
                    continue;
                const double d = std::sqrt (d2);
                Image image { d / 343.0, {}, hits[0] + hits[1] + hits[2] + hits[3] + hits[4] + hits[5] };
                for (int b = 0; b < materials::bands; ++b)
                {
                    double g = std::pow (10.0, -airAttenuationDb (materials::bandCentres[(size_t) b]) * d / 20.0) / d;
                    for (int s = 0; s < 6; ++s)
                        g *= std::pow (1.0 - absorption[(size_t) s][(size_t) b], 0.5 * hits[s]);
                    image.level[(size_t) b] = g;
                }
                expected.push_back (image);
            }
    std::sort (expected.begin(), expected.end(), [] (auto& a, auto& b) { return a.seconds < b.seconds; });

    const auto got = room3d::arrivals (p, expected[40].seconds, false);
    ASSERT_GE (got.size(), 20u);
    for (size_t n = 0; n < 20; ++n)
    {
        const auto& want = expected[n];
        SCOPED_TRACE ("arrival " + std::to_string (n) + ", " + std::to_string (want.reflections) + " reflections");
        const double bound = want.reflections < 2 ? 1.0 / rate
                                                  : std::min (0.3, 0.068 * (want.reflections - 1.0) * (want.reflections - 1.0)) / 343.0 + 1.0 / rate;
        // The image of this many reflections nearest in level and time.
        const room3d::Arrival* match = nullptr;
        double worst = 1.0e9;
        for (const auto& a : got)
        {
            if (a.reflections != want.reflections || std::abs (a.seconds - want.seconds) > bound)
                continue;
            double off = 0.0;
            for (int b = 0; b < materials::bands; ++b)
                off = std::max (off, std::abs (20.0 * std::log10 (a.gain[(size_t) b] / want.level[(size_t) b])));
            if (off < worst)
                worst = off, match = &a;
        }
        ASSERT_NE (match, nullptr) << "nothing within " << bound * 1000.0 << " ms of " << want.seconds * 1000.0 << " ms";
        EXPECT_LE (worst, 0.5) << "dB in the worst band";
    }
}

// The direct sound: one arrival at the distance's delay, at 1/distance (the
// air takes a little of the highs), for places near and far apart.
TEST (Room3d, TheDirectSoundArrivesOnceAtOneOverTheDistance)
{
    for (auto [sx, sy, sz] : { std::array { 0.5f, 0.75f, 0.55f }, std::array { 0.1f, 0.9f, 0.9f }, std::array { 0.45f, 0.3f, 0.5f } })
    {
        auto p = box (6.0f, 5.0f, 3.0f, 0, materials::woodenFloor, materials::plaster);
        p.sourceX = sx * p.roomX, p.sourceY = sy * p.roomY, p.sourceZ = sz * p.roomZ;
        const double r = std::hypot (p.sourceX - p.listenerX, p.sourceY - p.listenerY, p.sourceZ - p.listenerZ);
        SCOPED_TRACE (std::to_string (r) + " m");
        juce::AudioBuffer<float> direct (2, room3d::directLength (p, 0));
        room3d::render (p, HrtfRing {}, 0, true, direct, [] { return false; });
        int peak = 0;
        double energy = 0.0;
        for (int i = 0; i < direct.getNumSamples(); ++i)
        {
            energy += std::pow (direct.getSample (0, i), 2.0);
            if (std::abs (direct.getSample (0, i)) > std::abs (direct.getSample (0, peak)))
                peak = i;
        }
        EXPECT_NEAR (peak, r / room3d::speedOfSound * rate, 1.0);
        EXPECT_NEAR (std::sqrt (energy) * r, 1.0, 0.05);
    }
}

// The same request gives the same response, so renders reproduce; and a
// changed surface changes it.
TEST (Room3d, ResponsesAreDeterministic)
{
    auto p = box (5.0f, 4.2f, 2.6f, 0, materials::woodenFloor, materials::plaster);
    const auto first = response (p), second = response (p);
    ASSERT_EQ (first.size(), second.size());
    EXPECT_TRUE (first == second);
    p.floor = material ("Thick carpet");
    EXPECT_FALSE (response (p) == first);
}

// A response's memory is not zeroed before it is rendered: every sample must
// be written, whatever the buffer held (a reused buffer holds the last room).
// Short and long tails (one and two threads), a room so dead that its tail
// ends before the images do, both receivers, and the direct sound.
TEST (Room3d, EverySampleIsWrittenWhateverTheBufferHeld)
{
    const int tiles = materials::ceramicTiles, curtains = material ("Heavy curtains");
    struct Case { std::string what; IrBoxCalculatorParams p; };
    std::vector<Case> cases {
        { "living room", box (5.0f, 4.2f, 2.6f, material ("Plaster") + 1, material ("Thin carpet"), material ("Plaster")) },
        { "10 m cube of tiles", box (10.0f, 10.0f, 10.0f, tiles + 1, tiles, tiles) },
        { "dead small room", box (2.0f, 2.0f, 2.0f, curtains + 1, curtains, curtains) },
    };
    for (size_t c = 0, n = cases.size(); c < n; ++c)
    {
        auto binaural = cases[c].p;
        binaural.reverbType = (int) Receiver::binaural;
        cases.push_back ({ cases[c].what + ", binaural", binaural });
    }
    const auto ring = compiledHorizontalRing ((float) rate);
    for (const auto& [what, p] : cases)
        for (const bool direct : { false, true })
        {
            const int taps = p.receiver() == Receiver::binaural ? ring.taps : 0;
            const int length = direct ? room3d::directLength (p, taps) : room3d::reflectionsLength (p, taps);
            const auto rendered = [&] (float held)
            {
                juce::AudioBuffer<float> out (2, length);
                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::fill (out.getWritePointer (ch), held, length);
                room3d::render (p, ring, taps, direct, out, [] { return false; });
                return out;
            };
            const auto clean = rendered (0.0f), dirty = rendered (std::numeric_limits<float>::quiet_NaN());
            int different = 0;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    different += std::memcmp (clean.getReadPointer (ch) + i, dirty.getReadPointer (ch) + i, sizeof (float)) != 0;
            EXPECT_EQ (different, 0) << what << (direct ? ", direct sound" : ", reflections") << ": samples not written";
        }
}

// The acoustics of a table of rooms, at two listening places each, against the
// formulas for a diffuse room: the decay per octave band at Eyring's rate with
// the air's absorption, early decay and clarity as Barron's revised theory
// gives them for the room's own decay, a dense tail by 150 ms, and a late
// envelope that does not come back one round trip between parallel walls
// later (the flutter of a bare image model).
TEST (Room3d, RoomsSoundAsTheFormulasForADiffuseRoomSay)
{
    auto rooms = acousticRooms();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Slow here; the release build runs the whole table. The first places come
    // first, then the second ones.
    rooms = { rooms[0], rooms[rooms.size() / 2] };
#endif
    std::vector<room3d::Bands> t30 (rooms.size());
    for (size_t r = 0; r < rooms.size(); ++r)
    {
        const auto& [what, p] = rooms[r];
        SCOPED_TRACE (what);
        const auto h = response (p);
        const double volume = (double) p.roomX * p.roomY * p.roomZ;
        const double distance = std::hypot (p.sourceX - p.listenerX, p.sourceY - p.listenerY, p.sourceZ - p.listenerZ);
        const int direct = (int) std::lround (distance / 343.0 * rate);
        // Early decay and clarity as ISO 3382-1 gives them in one figure: the
        // mean of the 500 Hz and 1 kHz bands.
        double edt = 0.0, t30mid = 0.0, c50 = 0.0, c80 = 0.0;
        for (int b = 0; b < 6; ++b)
        {
            const double f = materials::bandCentres[(size_t) b];
            const auto band = measures::octaveBand (h, f, rate);
            const auto e = measures::schroeder (band);
            t30[r][(size_t) b] = measures::t30 (e, rate);
            if (b == 2 || b == 3) // 500 Hz and 1 kHz
            {
                edt += 0.5 * measures::edt (e, rate), t30mid += 0.5 * t30[r][(size_t) b];
                c50 += 0.5 * measures::clarity (band, direct, 50.0, rate);
                c80 += 0.5 * measures::clarity (band, direct, 80.0, rate);
            }
        }
        // (Per band, below a room's Schroeder frequency, a few early images add
        // up or cancel and clarity strays further: RoomAcousticsBench prints it.)
        EXPECT_GE (edt / t30mid, 0.8);
        EXPECT_LE (edt / t30mid, 1.1);
        EXPECT_NEAR (c50, measures::barronClarity (50.0, t30mid, volume, distance), 2.0) << "C50";
        EXPECT_NEAR (c80, measures::barronClarity (80.0, t30mid, volume, distance), 2.0) << "C80";
        EXPECT_GE (measures::echoDensity (h, 0.15, rate), 0.9);
        const double end = std::min (0.9 * (double) h.size() / rate, 0.15 + 1.5 * room3d::reverberationTimes (p)[3]);
        for (double side : { (double) p.roomX, (double) p.roomY, (double) p.roomZ })
            EXPECT_LE (measures::envelopeCorrelation (h, 0.15, end, 2.0 * side / 343.0, rate), 0.25) << "round trip of " << side << " m";
    }
    // The room's reverberation time, as ISO 3382-2 takes it, is the mean over
    // its listening places: one place's 125 Hz band in a small room holds too
    // few degrees of freedom to measure a decay within 20 %.
    const size_t pairs = rooms.size() / 2;
    for (size_t r = 0; r < pairs; ++r)
    {
        SCOPED_TRACE (rooms[r].what);
        const auto eyring = room3d::reverberationTimes (rooms[r].request);
        for (int b = 0; b < 6; ++b)
            EXPECT_NEAR (0.5 * (t30[r][(size_t) b] + t30[r + pairs][(size_t) b]) / eyring[(size_t) b], 1.0, 0.2)
                << materials::bandCentres[(size_t) b] << " Hz";
    }
}

// Late in the tail the two outputs are as alike as a diffuse field makes
// them for the receiver: per octave band, the zero-lag coherence of the two
// channels within 0.15 of the receiver's own (XY cardioids, a wide and a
// narrow mid/side pair, two omnis).
TEST (Room3d, TheTailIsAsCoherentAsADiffuseFieldForTheReceiver)
{
    const std::pair<Receiver, float> receivers[] = {
        { Receiver::xy, 0.5f }, { Receiver::msCardioid, 1.0f }, { Receiver::msCardioid, 0.2f }, { Receiver::msOmni, 0.7f },
    };
    for (auto [receiver, width] : receivers)
    {
        auto p = box (10.0f, 10.0f, 4.0f, material ("Brick") + 1, material ("Wooden floor"), material ("Plasterboard ceiling"));
        p.reverbType = (int) receiver, p.stereoWidth = width;
        SCOPED_TRACE ("receiver " + std::to_string ((int) receiver) + ", width " + std::to_string (width));
        juce::AudioBuffer<float> out (2, room3d::reflectionsLength (p, 0));
        room3d::render (p, HrtfRing {}, 0, false, out, [] { return false; });
        // From well after the hand-over for a second.
        const int from = (int) ((room3d::transitionTime (p) + 0.1) * rate), to = from + (int) rate;
        const auto expected = diffuse::microphoneCoherence (receiver, width);
        for (int b = 1; b < 6; ++b) // 250 Hz to 4 kHz: a second holds enough of each band
        {
            const double f = materials::bandCentres[(size_t) b];
            std::vector<double> l (out.getReadPointer (0), out.getReadPointer (0) + out.getNumSamples()),
                r (out.getReadPointer (1), out.getReadPointer (1) + out.getNumSamples());
            const auto bl = measures::octaveBand (l, f, rate), br = measures::octaveBand (r, f, rate);
            double lr = 0.0, ll = 0.0, rr = 0.0;
            for (int i = from; i < to; ++i)
                lr += bl[(size_t) i] * br[(size_t) i], ll += bl[(size_t) i] * bl[(size_t) i], rr += br[(size_t) i] * br[(size_t) i];
            EXPECT_NEAR (lr / std::sqrt (ll * rr), expected[(size_t) b], 0.15) << f << " Hz";
        }
    }
}

// The tail takes over from the images without a step: per octave band, the
// level just before the hand-over (images alone) and just after it (tail
// alone), each carried to the join at the band's decay rate, agree within
// 1 dB, summed over two dozen places in a hall and both outputs (one place's
// 25 ms window of a band holds too few degrees of freedom to be steadier).
// Below 500 Hz the images' pulses overlap and fall short of the room's level:
// a tail that started at the room's level would start 1.5-2 dB above them.
TEST (Room3d, TheTailJoinsTheImagesWithoutAStep)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "two dozen rooms are slow here; other tests render the tail";
#endif
    // Places where, along each axis, neither the sum nor the difference of
    // the listener's and the source's is near a whole room length.
    struct Place
    {
        float listener[3], source[3];
    };
    std::vector<Place> places;
    std::uint64_t state = 12345;
    const auto next = [&state]
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return 0.1f + 0.8f * (float) ((state >> 33) % 10000) / 10000.0f;
    };
    while (places.size() < 24)
    {
        Place place {};
        bool apart = true;
        for (int axis = 0; axis < 3; ++axis)
        {
            place.listener[axis] = next(), place.source[axis] = next();
            apart = apart && std::abs (place.listener[axis] + place.source[axis] - 1.0f) >= 0.08f
                 && std::abs (place.listener[axis] - place.source[axis]) >= 0.08f;
        }
        if (apart)
            places.push_back (place);
    }

    const auto ring = compiledHorizontalRing ((float) rate);
    for (const auto receiver : { Receiver::xy, Receiver::binaural })
    {
        SCOPED_TRACE ("receiver " + std::to_string ((int) receiver));
        auto p = box (10.0f, 10.0f, 4.0f, material ("Brick") + 1, material ("Wooden floor"), material ("Plasterboard ceiling"));
        p.reverbType = (int) receiver, p.stereoWidth = 0.5f;
        const double join = room3d::transitionTime (p);
        const auto times = room3d::reverberationTimes (p);
        const int taps = receiver == Receiver::binaural ? ring.taps : 0;
        room3d::Bands before {}, after {};
        for (const auto& place : places)
        {
            p.listenerX = place.listener[0] * p.roomX, p.listenerY = place.listener[1] * p.roomY, p.listenerZ = place.listener[2] * p.roomZ;
            p.sourceX = place.source[0] * p.roomX, p.sourceY = place.source[1] * p.roomY, p.sourceZ = place.source[2] * p.roomZ;
            juce::AudioBuffer<float> out (2, room3d::reflectionsLength (p, taps));
            room3d::render (p, ring, taps, false, out, [] { return false; });
            const int length = std::min (out.getNumSamples(), (int) (2.5 * join * rate));
            for (int ch = 0; ch < 2; ++ch)
            {
                const std::vector<double> h (out.getReadPointer (ch), out.getReadPointer (ch) + length);
                for (int b = 0; b < 6; ++b)
                {
                    const auto band = measures::octaveBand (h, materials::bandCentres[(size_t) b], rate);
                    const double k = 13.815510557964274 / times[(size_t) b];
                    // A window's energy as a level at the join.
                    const auto atJoin = [&] (double from, double to)
                    {
                        double e = 0.0;
                        for (int i = (int) (from * rate); i < (int) (to * rate); ++i)
                            e += band[(size_t) i] * band[(size_t) i];
                        return e / ((std::exp (-k * (from - join)) - std::exp (-k * (to - join))) / k);
                    };
                    // The images alone until three quarters of the way; the tail alone from the join.
                    before[(size_t) b] += atJoin (0.5 * join, 0.75 * join);
                    after[(size_t) b] += atJoin (join, 1.25 * join);
                }
            }
        }
        for (int b = 0; b < 6; ++b)
        {
            const double step = 10.0 * std::log10 (after[(size_t) b] / before[(size_t) b]);
            std::printf ("[ measured ] receiver %d, %5.0f Hz: the tail starts %+.2f dB from the images\n", (int) receiver,
                         materials::bandCentres[(size_t) b], step);
            EXPECT_NEAR (step, 0.0, 1.0) << materials::bandCentres[(size_t) b] << " Hz";
        }
    }
}

// The binaural receiver in 3-D: arrivals from every elevation through the
// built-in set, a finite response with two different ears, the same twice.
TEST (Room3d, BinauralResponsesAreFiniteAndRepeat)
{
    auto p = box (5.0f, 4.2f, 2.6f, 0, materials::woodenFloor, materials::plaster);
    p.reverbType = (int) Receiver::binaural;
    const auto ring = compiledHorizontalRing ((float) rate);
    const auto render = [&]
    {
        juce::AudioBuffer<float> out (2, room3d::reflectionsLength (p, ring.taps));
        room3d::render (p, ring, ring.taps, false, out, [] { return false; });
        return out;
    };
    const auto a = render(), b = render();
    double energy[2] = {}, difference = 0.0;
    for (int i = 0; i < a.getNumSamples(); ++i)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            ASSERT_TRUE (std::isfinite (a.getSample (ch, i)));
            ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i));
            energy[ch] += std::pow (a.getSample (ch, i), 2.0);
        }
        difference += std::pow (a.getSample (0, i) - a.getSample (1, i), 2.0);
    }
    EXPECT_GT (energy[0], 0.0);
    EXPECT_GT (energy[1], 0.0);
    EXPECT_GT (difference, 0.05 * (energy[0] + energy[1])) << "the two ears hear alike";
}
