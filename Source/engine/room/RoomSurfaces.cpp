#include "Room3d.h"
#include "AirAbsorption.h"

#include <algorithm>
#include <cmath>
#include <numeric>

// The six surfaces of the 3-D room and what stands in it: their absorption
// and scattering, and how long the room rings with them.
namespace room3d
{
namespace
{
constexpr int bands = materials::bands;

// The room's volume, and its surfaces' areas in the order of surfaceAbsorption.
struct Shape
{
    explicit Shape (const IrBoxCalculatorParams& r)
        : areas { (double) r.roomY * r.roomZ, (double) r.roomY * r.roomZ, (double) r.roomX * r.roomZ,
                  (double) r.roomX * r.roomZ, (double) r.roomX * r.roomY, (double) r.roomX * r.roomY },
          surface (std::accumulate (areas.begin(), areas.end(), 0.0)),
          volume ((double) r.roomX * r.roomY * r.roomZ)
    {
    }
    std::array<double, 6> areas;
    double surface, volume;
};

// One property of the six surfaces: the walls' from their material or, for
// "Damping", `knobWalls`.
std::array<materials::Absorption, 6> perSurface (const IrBoxCalculatorParams& request,
                                                 materials::Absorption materials::Material::*property,
                                                 const materials::Absorption& knobWalls)
{
    const auto& table = materials::table();
    const auto pick = [&] (int index, int fallback)
    { return table[(size_t) (index >= 0 && index < (int) table.size() ? index : fallback)].*property; };
    const auto walls = request.walls <= 0 ? knobWalls : pick (request.walls - 1, materials::plaster);
    return { walls, walls, walls, walls, pick (request.floor, materials::woodenFloor), pick (request.ceiling, materials::plaster) };
}

// Eyring's time for a mean absorption, with the air's.
double eyring (double volume, double surface, double meanAbsorption, double airPerMetre)
{
    const double mean = std::clamp (meanAbsorption, 1.0e-6, 0.999999);
    return 0.161 * volume / (-surface * std::log (1.0 - mean) + 4.0 * airPerMetre * volume);
}

const materials::Furnishing& furnishingOf (const IrBoxCalculatorParams& request)
{
    const auto& all = materials::furnishings();
    return all[(size_t) std::clamp (request.furnishing, 0, (int) all.size() - 1)];
}

// Shares that combine as independent chances: 1 - (1 - a)(1 - b).
void combine (std::array<materials::Absorption, 6>& surfaces, const materials::Absorption& added)
{
    for (auto& surface : surfaces)
        for (int b = 0; b < bands; ++b)
            surface[(size_t) b] = 1.0 - (1.0 - surface[(size_t) b]) * (1.0 - std::clamp (added[(size_t) b], 0.0, 0.99));
}
} // namespace

const Bands& airPerMetre()
{
    static const Bands m = []
    {
        Bands b {};
        for (int k = 0; k < bands; ++k)
            b[(size_t) k] = airAttenuationDb (materials::bandCentres[(size_t) k]) / (10.0 * std::log10 (std::exp (1.0)));
        return b;
    }();
    return m;
}

// Per band, the rate at which the mirror images' share of the room's energy
// falls: reflections per second (c S / 4V, the mean free path's) times the
// log of the share a reflection keeps, averaged over the surfaces by area.
Bands scatteringPerSecond (const IrBoxCalculatorParams& request)
{
    const Shape shape (request);
    const auto& areas = shape.areas;
    const double surface = shape.surface, volume = shape.volume;
    const auto scattering = surfaceScattering (request);
    Bands rate {};
    for (int b = 0; b < bands; ++b)
    {
        double kept = 0.0;
        for (size_t s = 0; s < 6; ++s)
            kept += areas[s] / surface * std::log (1.0 - std::clamp (scattering[s][(size_t) b], 0.0, 0.99));
        rate[(size_t) b] = -speedOfSound * surface / (4.0 * volume) * kept;
    }
    return rate;
}

// What stands in the room is spread through it: its absorption area shared
// by every surface's reflections, its scattering added to every surface's.
std::array<materials::Absorption, 6> surfaceAbsorption (const IrBoxCalculatorParams& request)
{
    auto surfaces = perSurface (request, &materials::Material::absorption, materials::fromDamping (request.damping, request.hfDamping));
    const Shape shape (request);
    const auto& areas = shape.areas;
    const double surface = shape.surface;
    materials::Absorption added = furnishingOf (request).areaPerFloorArea;
    for (auto& a : added)
        a *= areas[4] / surface;
    combine (surfaces, added);
    return surfaces;
}

std::array<materials::Scattering, 6> surfaceScattering (const IrBoxCalculatorParams& request)
{
    auto surfaces = perSurface (request, &materials::Material::scattering, materials::dampingScattering());
    combine (surfaces, furnishingOf (request).scattering);
    return surfaces;
}

Bands meanScattering (const IrBoxCalculatorParams& request)
{
    const Shape shape (request);
    const auto& areas = shape.areas;
    const double surface = shape.surface;
    const auto scattering = surfaceScattering (request);
    Bands mean {};
    for (int b = 0; b < bands; ++b)
        for (size_t s = 0; s < 6; ++s)
            mean[(size_t) b] += areas[s] / surface * scattering[s][(size_t) b];
    return mean;
}

Bands eyringTimes (const IrBoxCalculatorParams& request)
{
    const Shape shape (request);
    const auto& areas = shape.areas;
    const double surface = shape.surface, volume = shape.volume;
    const auto absorption = surfaceAbsorption (request);
    Bands t {};
    for (int b = 0; b < bands; ++b)
    {
        double weighted = 0.0;
        for (size_t s = 0; s < 6; ++s)
            weighted += areas[s] * absorption[s][(size_t) b];
        t[(size_t) b] = eyring (volume, surface, weighted / surface, airPerMetre()[(size_t) b]);
    }
    return t;
}

Bands arauPuchadesTimes (const IrBoxCalculatorParams& request)
{
    const Shape shape (request);
    const auto& areas = shape.areas;
    const double surface = shape.surface, volume = shape.volume;
    const auto absorption = surfaceAbsorption (request);
    Bands t {};
    for (int b = 0; b < bands; ++b)
    {
        double logTime = 0.0;
        for (size_t axis = 0; axis < 3; ++axis)
        {
            const size_t s0 = 2 * axis, s1 = s0 + 1;
            const double pair = areas[s0] + areas[s1];
            const double mean = (areas[s0] * absorption[s0][(size_t) b] + areas[s1] * absorption[s1][(size_t) b]) / pair;
            logTime += pair / surface * std::log (eyring (volume, surface, mean, airPerMetre()[(size_t) b]));
        }
        t[(size_t) b] = std::exp (logTime);
    }
    return t;
}

Bands reverberationTimes (const IrBoxCalculatorParams& request)
{
    const auto even = eyringTimes (request), uneven = arauPuchadesTimes (request);
    const auto scattering = meanScattering (request);
    Bands t {};
    for (int b = 0; b < bands; ++b)
    {
        const double w = 0.5 * std::max (0.0, 1.0 - scattering[(size_t) b] / 0.3);
        t[(size_t) b] = std::exp ((1.0 - w) * std::log (even[(size_t) b]) + w * std::log (uneven[(size_t) b]));
    }
    return t;
}
} // namespace room3d
