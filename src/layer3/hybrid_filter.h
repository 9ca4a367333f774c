// Constants of the fast IMDCT: each transform is a DCT-IV (18 or 6 points)
// computed through a complex DFT of half the length (9 = 3 x 3, or 3).
#pragma once

// Angles as (cosine, sine); a rotation multiplies by e^(-i angle).
struct ImdctTwiddles {
    double longPre[9][2];   // pi (4p + 1) / 72
    double longPost[9][2];  // pi m / 18
    double longInner[5][2]; // 2 pi n / 9
    double shortPre[3][2];  // pi (4p + 1) / 24
    double shortPost[3][2]; // pi m / 6
    double sqrt3Half;
    // The same angles as floats, for the transforms that run on four
    // subbands at once.
    float longPreF[9][2];
    float longPostF[9][2];
    float longInnerF[5][2];
    float shortPreF[3][2];
    float shortPostF[3][2];
    float sqrt3HalfF;
};
