// A room sounds like itself wherever source and listener stand: at the
// parameters' default places (each other's mirror images through the centre,
// the one placement where an ideal box's images arrive in pairs) and at twenty
// seeded places, in rooms of mixed materials, as ISO 3382-1 measures them.
#include "TestRooms3d.h"
#include "engine/room/Room3d.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace testrooms3d;

// Per place: mid-band EDT/T30 within 0.8-1.2 and C50 within 3 dB of Barron's
// revised theory; per room, C50 within 1.5 dB of it on average, and a decay
// between Eyring's and Arau-Puchades' (10 % either side for the measure's own
// spread).
TEST (Placements, EveryPlaceSoundsLikeTheRoom)
{
    auto rooms = placementRooms();
    int places = 20;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Slow here; the release build runs every place.
    rooms.resize (2), places = 3;
#endif
    for (const auto& [what, room] : rooms)
    {
        auto all = randomPlacements (room, places, 2024);
        all.insert (all.begin(), defaultPlacement (room));
        double meanC50 = 0.0, meanT30 = 0.0;
        for (size_t n = 0; n < all.size(); ++n)
        {
            SCOPED_TRACE (what + (n == 0 ? std::string (", default places") : ", place " + std::to_string (n)));
            const auto m = midFigures (all[n]);
            EXPECT_GE (m.edt / m.t30, 0.8);
            EXPECT_LE (m.edt / m.t30, 1.2);
            EXPECT_NEAR (m.c50, m.barronC50, 3.0) << "C50";
            meanC50 += (m.c50 - m.barronC50) / (double) all.size();
            meanT30 += m.t30 / (double) all.size();
        }
        SCOPED_TRACE (what);
        EXPECT_NEAR (meanC50, 0.0, 1.5) << "mean C50 against Barron's";
        const auto eyring = room3d::eyringTimes (room), uneven = room3d::arauPuchadesTimes (room);
        EXPECT_GE (meanT30, 0.9 * 0.5 * (eyring[2] + eyring[3]));
        EXPECT_LE (meanT30, 1.1 * 0.5 * (uneven[2] + uneven[3]));
    }
}

// In rooms of even absorption, the late energy (100-400 ms after the direct
// sound, against the direct sound's) is Barron's within 2 dB at every place:
// the tail holds the energy the images would have carried.
TEST (Placements, TheLateLevelIsTheRoomsAtEveryPlace)
{
    int places = 20;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    places = 2;
#endif
    for (const auto& [what, room] : uniformRooms())
    {
        auto all = randomPlacements (room, places, 99);
        all.insert (all.begin(), defaultPlacement (room));
        for (size_t n = 0; n < all.size(); ++n)
        {
            SCOPED_TRACE (what + (n == 0 ? std::string (", default places") : ", place " + std::to_string (n)));
            const auto m = midFigures (all[n]);
            EXPECT_NEAR (m.lateDb, m.barronLateDb, 2.0);
        }
    }
}

// Where the absorption is even, the room decays as Eyring says whatever it
// scatters; where it is uneven (absorbent ceiling or floor over hard walls),
// more slowly, the more so the less it scatters, never beyond Arau-Puchades.
TEST (Placements, DecayFollowsHowEvenlyTheRoomAbsorbs)
{
    for (const auto& [what, room] : uniformRooms())
    {
        SCOPED_TRACE (what);
        const auto eyring = room3d::eyringTimes (room), model = room3d::reverberationTimes (room);
        for (int b = 0; b < materials::bands; ++b)
            EXPECT_NEAR (model[(size_t) b] / eyring[(size_t) b], 1.0, 1.0e-9);
        const auto m = midFigures (room);
        EXPECT_NEAR (m.t30 / (0.5 * (eyring[2] + eyring[3])), 1.0, 0.1);
    }
    for (const auto& [what, bare] : placementRooms())
    {
        SCOPED_TRACE (what);
        auto scattering = bare;
        scattering.furnishing = 3; // crowded: what stands in the room scatters much
        for (const auto& p : { bare, scattering })
        {
            const auto eyring = room3d::eyringTimes (p), uneven = room3d::arauPuchadesTimes (p),
                       model = room3d::reverberationTimes (p);
            for (int b = 0; b < materials::bands; ++b)
            {
                EXPECT_GE (model[(size_t) b], std::min (eyring[(size_t) b], uneven[(size_t) b]) - 1.0e-9);
                EXPECT_LE (model[(size_t) b], std::max (eyring[(size_t) b], uneven[(size_t) b]) + 1.0e-9);
            }
        }
        // The share of the way toward Arau-Puchades falls as the room scatters more.
        const auto share = [] (const IrBoxCalculatorParams& p)
        {
            const auto e = room3d::eyringTimes (p)[3], u = room3d::arauPuchadesTimes (p)[3], t = room3d::reverberationTimes (p)[3];
            return std::log (t / e) / std::log (u / e);
        };
        if (room3d::arauPuchadesTimes (bare)[3] > 1.05 * room3d::eyringTimes (bare)[3])
        {
            EXPECT_LT (share (scattering), share (bare));
        }
    }
}
