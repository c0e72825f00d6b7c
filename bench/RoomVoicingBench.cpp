// The factory rooms' 3-D responses measured as ISO 3382-1 says (mid = the mean
// of 500 Hz and 1 kHz), and four rooms at 20 random placements and at the
// parameters' default one: early decay against the decay, clarity against
// Barron's revised theory, echo density by the mixing time, late level.
// Prints figures.
#include "../tests/RoomMeasures.h"
#include "../tests/TestRooms3d.h"
#include "engine/room/Room3d.h"
#include "plugin/FactoryRooms.h"
#include "plugin/Parameters.h"

#include <cstdio>
#include <map>
#include <string>

using namespace testrooms3d;

namespace
{
IrBoxCalculatorParams requestOf (int index)
{
    std::map<juce::String, float> v;
    for (const auto& [id, value] : FactoryRooms::values (index))
        v[id] = value;
    namespace id = ParameterIds;
    IrBoxCalculatorParams p;
    p.roomX = v[id::roomSizeX], p.roomY = v[id::roomSizeY], p.roomZ = v[id::roomSizeZ];
    p.listenerX = v[id::listenerX] * p.roomX, p.listenerY = v[id::listenerY] * p.roomY, p.listenerZ = v[id::listenerZ] * p.roomZ;
    p.sourceX = v[id::sourceX] * p.roomX, p.sourceY = v[id::sourceY] * p.roomY, p.sourceZ = v[id::sourceZ] * p.roomZ;
    p.damping = v[id::damping], p.hfDamping = v[id::hfDamping];
    p.reverbType = (int) Receiver::msOmni, p.stereoWidth = 0.0f;
    p.model = (int) v[id::roomModel];
    p.walls = (int) v[id::walls], p.floor = (int) v[id::floor], p.ceiling = (int) v[id::ceiling];
    p.furnishing = (int) v[id::furnishing];
    p.sampleRate = rate;
    return p;
}

struct Mid
{
    double t30 = 0, edt = 0, c50 = 0, barron = 0, density = 0, late = 0, lateBarron = 0;
    std::array<double, 7> band {};
};

Mid measure (const IrBoxCalculatorParams& p)
{
    // Padded: the measures' windows may reach past a short room's end.
    auto h = response (p);
    h.resize (h.size() + (size_t) rate, 0.0);
    const double volume = (double) p.roomX * p.roomY * p.roomZ;
    const double distance = std::hypot (p.sourceX - p.listenerX, p.sourceY - p.listenerY, p.sourceZ - p.listenerZ);
    const int direct = (int) std::lround (distance / 343.0 * rate);
    Mid m;
    double late = 0.0;
    for (int b = 0; b < 7; ++b)
    {
        const auto band = measures::octaveBand (h, materials::bandCentres[(size_t) b], rate);
        const auto e = measures::schroeder (band);
        m.band[(size_t) b] = measures::t30 (e, rate);
        if (b == 2 || b == 3)
        {
            m.t30 += 0.5 * m.band[(size_t) b], m.edt += 0.5 * measures::edt (e, rate);
            m.c50 += 0.5 * measures::clarity (band, direct, 50.0, rate);
            // Against the direct sound in the same band (2.5 ms either side of it).
            double inBand = 0.0, direct2 = 0.0;
            for (int i = direct + (int) (0.1 * rate); i < std::min ((int) band.size(), direct + (int) (0.4 * rate)); ++i)
                inBand += band[(size_t) i] * band[(size_t) i];
            for (int i = std::max (0, direct - (int) (0.0025 * rate)); i < direct + (int) (0.0025 * rate); ++i)
                direct2 += band[(size_t) i] * band[(size_t) i];
            late += 0.5 * 10.0 * std::log10 (inBand / direct2);
        }
    }
    m.barron = measures::barronClarity (50.0, m.t30, volume, distance);
    // By the mixing time after the direct sound (a 20 ms window needs at least 20 ms).
    m.density = measures::echoDensity (h, std::max (0.02, std::sqrt (volume) / 1000.0) + distance / 343.0, rate);
    // Barron's late energy 100-400 ms against the direct sound's (100/r^2).
    const double l = 31200.0 * m.t30 / volume * std::exp (-0.04 * distance / m.t30)
                   * (std::exp (-13.82 * 0.1 / m.t30) - std::exp (-13.82 * 0.4 / m.t30));
    m.late = late;
    m.lateBarron = 10.0 * std::log10 (l / (100.0 / (distance * distance)));
    return m;
}

void print (const char* what, const IrBoxCalculatorParams& p, const Mid& m)
{
    const auto eyring = room3d::eyringTimes (p), ap = room3d::arauPuchadesTimes (p);
    std::printf ("%-30s T30 %5.2f (Ey %5.2f AP %5.2f) EDT/T30 %4.2f C50 %+5.1f (Barron %+5.1f) density %4.2f late %+5.1f (%+5.1f) | T30 by band:",
                 what, m.t30, 0.5 * (eyring[2] + eyring[3]), 0.5 * (ap[2] + ap[3]), m.edt / m.t30, m.c50, m.barron, m.density,
                 m.late, m.lateBarron);
    for (double t : m.band)
        std::printf (" %5.2f", t);
    std::printf ("\n");
}
} // namespace

int main (int argc, char** argv)
{
    const bool placements = argc < 2 || std::string (argv[1]) != "rooms";
    for (int i = 0; i < FactoryRooms::count(); ++i)
    {
        const auto p = requestOf (i);
        if (p.is3d())
            print (FactoryRooms::name (i).toRawUTF8(), p, measure (p));
    }
    if (! placements)
        return 0;

    const int plaster = material ("Plaster");
    const std::pair<const char*, IrBoxCalculatorParams> rooms[] = {
        { "small", box (2.6f, 2.2f, 2.4f, material ("Plasterboard") + 1, material ("Linoleum"), material ("Plasterboard ceiling")) },
        { "living room", box (5.0f, 4.2f, 2.6f, plaster + 1, material ("Thin carpet"), plaster) },
        { "classroom", box (8.0f, 7.0f, 3.0f, material ("Brick") + 1, material ("Linoleum"), material ("Acoustic ceiling tiles")) },
        { "hall", box (10.0f, 10.0f, 5.0f, material ("Wood panelling") + 1, material ("Wooden floor"), plaster) },
        { "uniform plaster room", box (6.0f, 5.0f, 3.0f, plaster + 1, plaster, plaster) },
        { "uniform wood hall", box (12.0f, 9.0f, 6.0f, material ("Wood panelling") + 1, material ("Wood panelling"), material ("Wood panelling")) },
    };
    std::uint64_t state = 2024;
    const auto next = [&state]
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (double) ((state >> 33) % 1000000) / 1000000.0;
    };
    for (auto [name, room] : rooms)
    {
        auto p = room;
        // The parameters' default placement: mirror images through the centre.
        p.listenerX = 0.5f * p.roomX, p.listenerY = 0.25f * p.roomY, p.listenerZ = 0.45f * p.roomZ;
        p.sourceX = 0.5f * p.roomX, p.sourceY = 0.75f * p.roomY, p.sourceZ = 0.55f * p.roomZ;
        print ((std::string (name) + ", default").c_str(), p, measure (p));
        double sumC50 = 0, sumRatio = 0;
        for (int n = 0; n < 20;)
        {
            const auto at = [&] (float size) { return (float) (0.5 + next() * (size - 1.0)); };
            p.listenerX = at (p.roomX), p.listenerY = at (p.roomY), p.listenerZ = at (p.roomZ);
            p.sourceX = at (p.roomX), p.sourceY = at (p.roomY), p.sourceZ = at (p.roomZ);
            if (std::hypot (p.sourceX - p.listenerX, p.sourceY - p.listenerY, p.sourceZ - p.listenerZ) < 1.0)
                continue;
            const auto m = measure (p);
            print ((std::string (name) + " " + std::to_string (++n)).c_str(), p, m);
            sumC50 += m.c50 - m.barron, sumRatio += m.edt / m.t30;
        }
        std::printf ("%-30s mean EDT/T30 %.2f, mean C50 - Barron %+.2f dB\n", name, sumRatio / 20, sumC50 / 20);
    }
    return 0;
}
