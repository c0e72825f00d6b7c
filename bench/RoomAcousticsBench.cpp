// The 3-D room's responses measured as ISO 3382-1 says, per octave band, beside
// what the formulas give for the same room: Eyring's reverberation time with
// the air's absorption, Barron's revised theory for clarity. Prints figures.
#include "../tests/RoomMeasures.h"
#include "../tests/TestRooms3d.h"
#include "engine/room/Room3d.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

using namespace testrooms3d;

int main()
{
    const auto rooms = acousticRooms();
    for (size_t r = 0; r < rooms.size(); ++r)
    {
        const auto& p = rooms[r].request;
        const auto h = response (p);
        const auto eyring = room3d::reverberationTimes (p);
        const double volume = (double) p.roomX * p.roomY * p.roomZ;
        const double distance = std::hypot (p.sourceX - p.listenerX, p.sourceY - p.listenerY, p.sourceZ - p.listenerZ);
        const int direct = (int) std::lround (distance / 343.0 * rate);

        double mid[4] = {}; // EDT, T30, C50, C80: the mean of 500 Hz and 1 kHz
        for (int b = 0; b < 6; ++b)
        {
            const double f = materials::bandCentres[(size_t) b];
            const auto band = measures::octaveBand (h, f, rate);
            const auto e = measures::schroeder (band);
            const double t30 = measures::t30 (e, rate), edt = measures::edt (e, rate);
            const double t = eyring[(size_t) b];
            const double c50 = measures::clarity (band, direct, 50.0, rate), c80 = measures::clarity (band, direct, 80.0, rate);
            if (b == 2 || b == 3) // 500 Hz and 1 kHz
                mid[0] += 0.5 * edt, mid[1] += 0.5 * t30, mid[2] += 0.5 * c50, mid[3] += 0.5 * c80;
            std::printf ("[ measured ] %-36s %5.0f Hz  T30 %6.3f (Eyring %6.3f)  EDT/T30 %5.2f  C50 %6.1f (%6.1f)  C80 %6.1f (%6.1f)\n",
                         rooms[r].what.c_str(), f, t30, t, edt / t30, c50, measures::barronClarity (50.0, t30, volume, distance), c80, measures::barronClarity (80.0, t30, volume, distance));
        }
        std::printf ("[ measured ] %-36s  mid  EDT/T30 %5.2f  C50 %6.1f (%6.1f)  C80 %6.1f (%6.1f)  Schroeder frequency %.0f Hz\n", "",
                     mid[0] / mid[1], mid[2], measures::barronClarity (50.0, mid[1], volume, distance), mid[3],
                     measures::barronClarity (80.0, mid[1], volume, distance), 2000.0 * std::sqrt (mid[1] / volume));
        // Echo density at 150 ms, and the late envelope's likeness to itself one
        // round trip between parallel walls later.
        const double end = std::min (0.9 * (double) h.size() / rate, 0.15 + 1.5 * eyring[3]);
        std::printf ("[ measured ] %-36s echo density at 150 ms %.2f; envelope correlation at the round trips:",
                     "", measures::echoDensity (h, 0.15, rate));
        for (double side : { (double) p.roomX, (double) p.roomY, (double) p.roomZ })
            std::printf (" %.2f", measures::envelopeCorrelation (h, 0.15, end, 2.0 * side / 343.0, rate));
        std::printf ("\n");
    }
    return 0;
}
