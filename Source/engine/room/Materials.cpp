#include "Materials.h"

#include <algorithm>
#include <cmath>

namespace materials
{
// Octave-band absorption coefficients from Vorländer, "Auralization" (2008),
// appendix, 8 kHz included where it gives one; where it stops at 4 kHz
// (linoleum, thin carpet, ceiling tiles, plasterboard ceiling) 8 kHz repeats
// the 4 kHz value. Scattering: the mid-frequency values ODEON's manual
// recommends by surface (smooth and painted surfaces 0.02-0.05, brick with
// filled joints 0.05-0.1, draped fabric higher), rising with frequency as a
// surface's relief grows against the wavelength.
const std::vector<Material>& table()
{
    static const std::vector<Material> all {
        { "Smooth concrete", { 0.01, 0.01, 0.02, 0.02, 0.02, 0.05, 0.05 }, { 0.03, 0.04, 0.05, 0.05, 0.06, 0.08, 0.10 } },
        { "Brick", { 0.01, 0.02, 0.02, 0.03, 0.03, 0.04, 0.04 }, { 0.05, 0.07, 0.10, 0.12, 0.15, 0.18, 0.20 } },
        { "Plaster", { 0.02, 0.02, 0.03, 0.03, 0.04, 0.05, 0.05 }, { 0.04, 0.05, 0.06, 0.07, 0.08, 0.10, 0.12 } },
        { "Plasterboard", { 0.15, 0.10, 0.06, 0.04, 0.04, 0.05, 0.05 }, { 0.04, 0.05, 0.06, 0.07, 0.08, 0.10, 0.12 } },
        { "Ceramic tiles", { 0.01, 0.01, 0.01, 0.02, 0.02, 0.02, 0.02 }, { 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.10 } },
        { "Glass", { 0.10, 0.05, 0.04, 0.03, 0.03, 0.03, 0.03 }, { 0.02, 0.03, 0.04, 0.05, 0.05, 0.05, 0.05 } },
        { "Wood panelling", { 0.27, 0.23, 0.22, 0.15, 0.10, 0.07, 0.06 }, { 0.08, 0.10, 0.12, 0.15, 0.18, 0.20, 0.25 } },
        { "Wooden floor", { 0.10, 0.07, 0.06, 0.06, 0.06, 0.06, 0.06 }, { 0.05, 0.06, 0.08, 0.10, 0.12, 0.15, 0.18 } },
        { "Linoleum", { 0.02, 0.03, 0.03, 0.03, 0.03, 0.02, 0.02 }, { 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.10 } },
        { "Thin carpet", { 0.02, 0.04, 0.08, 0.20, 0.35, 0.40, 0.40 }, { 0.04, 0.05, 0.06, 0.08, 0.10, 0.12, 0.15 } },
        { "Thick carpet", { 0.08, 0.08, 0.30, 0.60, 0.75, 0.80, 0.80 }, { 0.05, 0.06, 0.08, 0.10, 0.12, 0.15, 0.18 } },
        { "Heavy curtains", { 0.30, 0.45, 0.65, 0.56, 0.59, 0.71, 0.71 }, { 0.10, 0.15, 0.25, 0.35, 0.45, 0.50, 0.55 } },
        { "Acoustic ceiling tiles", { 0.49, 0.53, 0.53, 0.75, 0.92, 0.99, 0.99 }, { 0.05, 0.06, 0.08, 0.10, 0.13, 0.16, 0.20 } },
        { "Plasterboard ceiling", { 0.20, 0.15, 0.10, 0.08, 0.04, 0.02, 0.02 }, { 0.04, 0.05, 0.06, 0.07, 0.08, 0.10, 0.12 } },
    };
    return all;
}

// Furniture and people, spread through the room. Absorption per square metre
// of floor from Vorländer's appendix, scaled by the share of floor such
// things cover: "Sparse", a few hard chairs and a table (wooden chairs
// without cushion over 30 % of the floor); "Furnished", a sofa, a bed or
// upholstered seats, shelves and a rug (cloth-upholstered chairs over 15 %,
// thick carpet over 5 %); "Crowded", people standing or seated, one per
// square metre over half the floor (audience on wooden chairs, 1 per m2).
// Scattering from the same appendix: rows of tables and seated people
// (0.2-0.6) for "Furnished" at 60 %, a theatre audience (0.3-0.7) for
// "Crowded", a third of the tables' for "Sparse".
const std::vector<Furnishing>& furnishings()
{
    static const std::vector<Furnishing> all {
        { "Empty", {}, {} },
        { "Sparse", { 0.015, 0.024, 0.03, 0.036, 0.036, 0.036, 0.036 }, { 0.07, 0.10, 0.13, 0.17, 0.17, 0.20, 0.20 } },
        { "Furnished", { 0.07, 0.09, 0.13, 0.16, 0.16, 0.15, 0.15 }, { 0.12, 0.18, 0.24, 0.30, 0.30, 0.36, 0.36 } },
        { "Crowded", { 0.08, 0.12, 0.28, 0.35, 0.41, 0.39, 0.39 }, { 0.30, 0.50, 0.60, 0.60, 0.70, 0.70, 0.70 } },
    };
    return all;
}

Scattering dampingScattering() { return table()[(size_t) plaster].scattering; }

Absorption fromDamping (double damping, double hfDamping)
{
    Absorption a {};
    const double kept = std::pow (1.0 - std::clamp (damping, 0.0, 1.0), 2.0);
    for (int b = 0; b < bands; ++b)
        a[(size_t) b] = std::clamp (1.0 - kept * std::exp (-std::max (0.0, hfDamping) * bandCentres[(size_t) b] / 1000.0), 0.0, 1.0);
    return a;
}
} // namespace materials
