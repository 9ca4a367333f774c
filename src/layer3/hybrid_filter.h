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
};

// The same constants as floats, each repeated four times, for the transforms
// that run on four subbands at once (one load per vector of constants).
struct ImdctLaneConstants {
    // The windows with the signs by which InverseMdct applies them to the
    // DCT-IV outputs: negative from sample 9 on (long), 3 on (short).
    float window[4][36][4];
    float longPre[9][2][4];
    float longPost[9][2][4];
    float longInner[5][2][4];
    float shortPre[3][2][4];
    float shortPost[3][2][4];
    float sqrt3Half[4];
    float half[4];
};
