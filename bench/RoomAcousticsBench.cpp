// The 3-D room's responses measured as ISO 3382-1 says, per octave band, beside
// what the formulas give for the same room: Eyring's reverberation time with
// the air's absorption, Barron's revised theory for clarity. Prints figures.
#include "../tests/RoomMeasures.h"
#include "../tests/TestRooms3d.h"
#include "engine/Room3d.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

using namespace testrooms3d;

int main()
{
    struct Room
    {
        const char* what;
        IrBoxCalculatorParams request;
    };
    const int plaster = material ("Plaster"), plasterboard = material ("Plasterboard");
    std::vector<Room> rooms {
        { "small room", box (2.6f, 2.2f, 2.4f, plasterboard + 1, material ("Linoleum"), material ("Plasterboard ceiling")) },
        { "living room", box (5.0f, 4.2f, 2.6f, plaster + 1, material ("Thin carpet"), plaster) },
        { "hall 10 x 10 x 4", box (10.0f, 10.0f, 4.0f, material ("Brick") + 1, material ("Wooden floor"), material ("Plasterboard ceiling")) },
        { "corridor", box (10.0f, 1.8f, 2.7f, plaster + 1, material ("Linoleum"), material ("Plasterboard ceiling")) },
        { "reflective 10 m cube", box (10.0f, 10.0f, 10.0f, material ("Glass") + 1, material ("Glass"), material ("Glass")) },
    };
    const size_t count = rooms.size();
    for (size_t r = 0; r < count; ++r)
    {
        auto moved = rooms[r];
        moved.request.listenerX = 0.8f * moved.request.roomX, moved.request.listenerY = 0.65f * moved.request.roomY;
        moved.request.sourceX = 0.2f * moved.request.roomX, moved.request.sourceY = 0.4f * moved.request.roomY;
        rooms.push_back (moved);
    }

    for (size_t r = 0; r < rooms.size(); ++r)
    {
        const auto& p = rooms[r].request;
        
        const auto h = response (p);
        const auto eyring = room3d::reverberationTimes (p);
        const double volume = (double) p.roomX * p.roomY * p.roomZ;
        const double distance = std::hypot (p.sourceX - p.listenerX, p.sourceY - p.listenerY, p.sourceZ - p.listenerZ);
        const int direct = (int) std::lround (distance / 343.0 * rate);

        for (int b = 0; b < 6; ++b)
        {
            const double f = materials::bandCentres[(size_t) b];
            const auto band = measures::octaveBand (h, f, rate);
            const auto e = measures::schroeder (band);
            const double t30 = measures::t30 (e, rate), edt = measures::edt (e, rate);
            const double t = eyring[(size_t) b];
            // Barron's revised theory for this room's own T30.
            const double d = 100.0 / (distance * distance), k = 31200.0 * t30 / volume * std::exp (-0.04 * distance / t30);
            const auto barron = [&] (double s) { return 10.0 * std::log10 ((d + k * (1.0 - std::exp (-13.82 * s / t30))) / (k * std::exp (-13.82 * s / t30))); };
            const double c50 = measures::clarity (band, direct, 50.0, rate), c80 = measures::clarity (band, direct, 80.0, rate);
            std::printf ("[ measured ] %-22s %5.0f Hz  T30 %6.3f (Eyring %6.3f)  EDT/T30 %5.2f  C50 %6.1f (%6.1f)  C80 %6.1f (%6.1f)\n",
                         r < count ? rooms[r].what : "  second place", f, t30, t, edt / t30, c50, barron (0.05), c80, barron (0.08));
        }
        // Echo density at 150 ms, and the late envelope's likeness to itself one
        // round trip between parallel walls later.
        const double end = std::min ((double) h.size() / rate, 0.15 + 1.5 * eyring[3]);
        std::printf ("[ measured ] %-22s echo density at 150 ms %.2f; envelope correlation at the round trips:",
                     "", measures::echoDensity (h, 0.15, rate));
        for (double side : { (double) p.roomX, (double) p.roomY, (double) p.roomZ })
            std::printf (" %.2f", measures::envelopeCorrelation (h, 0.15, end, 2.0 * side / 343.0, rate));
        std::printf ("\n");
    }
    return 0;
}
