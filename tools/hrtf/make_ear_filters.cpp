// make_ear_filters.cpp
//
// Generates the ear-filter tables of the driver's HRTF virtualiser (hrtf_ear_filters.inc) from a
// set of measured head-related impulse responses in the SOFA format.
//
//   make_ear_filters <file.sofa> <output.inc>
//
// For each sample rate (44100 and 48000 Hz) the responses are read resampled to that rate. For each
// source direction of the table (30, 0, 150 and 99 degrees to the left, elevation 0) each ear's
// onset delay is removed (its response starts one sample before the first sample that reaches 5 %
// of that ear's peak); the interaural delay is carried separately by the table's fixed delays,
// and the delay measured here is written beside each row for comparison. The next 25 samples of
// both ears are kept, faded out over their last taps, scaled by one factor per table (the frontal
// near-ear response gets an energy of 0.5) and rounded to Q15.
#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "frequency_response.h"

namespace {

constexpr int kTaps = 25;
constexpr int kFadeTaps = 8;
using hrtf_tool::kPi;
constexpr double kFrontalEnergy = 0.5;
constexpr double kOnsetThreshold = 0.05;  // of the ear's peak

struct RowSpec {
    int azimuth;   // degrees to the left of the front
    int delay441;  // far-ear delay in samples at 44100 Hz
    int delay48;   // and at 48000 Hz
};
// Table rows in WAVE channel order; each pair shares one direction.
constexpr RowSpec kRows[] = {
    {30, 11, 12},  {30, 11, 12},  {0, 0, 0},    {0, 0, 0},
    {150, 13, 14}, {150, 13, 14}, {99, 28, 31}, {99, 28, 31},
};

struct EarPair {
    std::vector<double> nearEar;  // left ear for a source on the left
    std::vector<double> farEar;
    double measuredDelay;  // samples, far minus near
    // The full-length responses the taps are cut from.
    std::vector<double> fullNear;
    std::vector<double> fullFar;
};

// The low band the short filters keep: at these frequencies the ear filters carry the model's
// interaural level difference, and the near ear its 1 kHz level (a flat target: the measured set's
// own low end falls off with its loudspeaker, not with the head).
constexpr double kBassFrequencies[] = {100.0, 200.0};
constexpr double kReferenceFrequency = 1000.0;
constexpr int kBassIterations = 40;

using hrtf_tool::Decibels;
using hrtf_tool::Magnitude;

// Cut to 25 taps, an ear filter loses its bass: its taps sum to almost nothing, where the head
// passes low frequencies to both ears nearly alike. A smooth low-pass bump (a Hann window over the
// taps, unit sum) is added to each ear so that its low band sits at the target: the near ear at its
// 1 kHz level, the far ear below it by the model's level difference (the mean over the bass
// frequencies). The bump reaches into the 1 kHz level it is matched to, so the match is repeated
// until it settles.
void RestoreBass(EarPair* pair, int rate) {
    double ild = 0;
    for (double f : kBassFrequencies) {
        ild += Decibels(Magnitude(pair->fullNear, f, rate) / Magnitude(pair->fullFar, f, rate));
    }
    ild /= static_cast<double>(std::size(kBassFrequencies));
    std::vector<double> bump(kTaps);
    double sum = 0;
    for (int k = 0; k < kTaps; ++k) {
        bump[k] = std::pow(std::sin(kPi * (k + 1) / (kTaps + 1)), 2.0);
        sum += bump[k];
    }
    for (double& b : bump) {
        b /= sum;
    }
    for (int it = 0; it < kBassIterations; ++it) {
        const double nearLevel = Magnitude(pair->nearEar, kReferenceFrequency, rate);
        const double farLevel = nearLevel * std::pow(10.0, -ild / 20.0);
        double nearSum = 0, farSum = 0;
        for (int k = 0; k < kTaps; ++k) {
            nearSum += pair->nearEar[k];
            farSum += pair->farEar[k];
        }
        for (int k = 0; k < kTaps; ++k) {
            pair->nearEar[k] += (nearLevel - nearSum) * bump[k];
            pair->farEar[k] += (farLevel - farSum) * bump[k];
        }
    }
}

// One sample before the first one that reaches the threshold.
int Onset(const std::vector<float>& ir) {
    float peak = 0;
    for (float v : ir)
        peak = std::max(peak, std::fabs(v));
    for (size_t i = 0; i < ir.size(); ++i) {
        if (std::fabs(ir[i]) >= kOnsetThreshold * peak)
            return i > 0 ? static_cast<int>(i) - 1 : 0;
    }
    return 0;
}

double Sample(const std::vector<float>& ir, int i) {
    return i >= 0 && i < static_cast<int>(ir.size()) ? ir[i] : 0.0;
}

EarPair ReadDirection(MYSOFA_EASY* sofa, int filterLength, int azimuth, int rate) {
    const double rad = azimuth * kPi / 180.0;
    std::vector<float> left(filterLength), right(filterLength);
    float delayLeft = 0, delayRight = 0;
    mysofa_getfilter_float(sofa, static_cast<float>(std::cos(rad)),
                           static_cast<float>(std::sin(rad)), 0.0f, left.data(), right.data(),
                           &delayLeft, &delayRight);
    const int onsetLeft = Onset(left);
    const int onsetRight = Onset(right);
    EarPair pair;
    for (int k = 0; k < kTaps; ++k) {
        double fade = 1.0;
        if (k >= kTaps - kFadeTaps) {
            fade = 0.5 * (1.0 + std::cos(kPi * (k - (kTaps - kFadeTaps) + 1) / (kFadeTaps + 1)));
        }
        pair.nearEar.push_back(Sample(left, onsetLeft + k) * fade);
        pair.farEar.push_back(Sample(right, onsetRight + k) * fade);
    }
    pair.measuredDelay = onsetRight - onsetLeft + (delayRight - delayLeft) * rate;
    pair.fullNear.assign(left.begin(), left.end());
    pair.fullFar.assign(right.begin(), right.end());
    RestoreBass(&pair, rate);
    return pair;
}

int ToQ15(double v) {
    long q = std::lround(v * 32768.0);
    return static_cast<int>(std::clamp(q, -32768L, 32767L));
}

std::string FormatTaps(const std::vector<double>& taps, double scale) {
    std::string s = "{";
    for (int k = 0; k < kTaps; ++k) {
        s += std::to_string(ToQ15(taps[k] * scale));
        if (k + 1 < kTaps)
            s += ", ";
    }
    return s + "}";
}

bool WriteTable(FILE* out, const char* sofaPath, int rate) {
    int filterLength = 0;
    int err = 0;
    MYSOFA_EASY* sofa = mysofa_open(sofaPath, static_cast<float>(rate), &filterLength, &err);
    if (sofa == nullptr || err != MYSOFA_OK) {
        std::fprintf(stderr, "cannot read %s at %d Hz (error %d)\n", sofaPath, rate, err);
        return false;
    }
    std::vector<EarPair> pairs;
    for (const RowSpec& row : kRows)
        pairs.push_back(ReadDirection(sofa, filterLength, row.azimuth, rate));
    mysofa_close(sofa);

    double energy = 0;
    for (double v : pairs[2].nearEar)
        energy += v * v;
    double scale = kFrontalEnergy / std::sqrt(energy);
    double peak = 0;
    for (const EarPair& p : pairs)
        for (int k = 0; k < kTaps; ++k)
            peak =
                std::max({peak, std::fabs(p.nearEar[k] * scale), std::fabs(p.farEar[k] * scale)});
    if (peak > 32767.0 / 32768.0)
        scale *= (32767.0 / 32768.0) / peak;  // no tap may saturate

    std::fprintf(out, "const HRTF_EAR_ROW g_HrtfEarFilters%d[HRTF_TABLE_ROWS] = {\n", rate);
    for (size_t i = 0; i < pairs.size(); ++i) {
        const RowSpec& row = kRows[i];
        const int delay = rate == 44100 ? row.delay441 : row.delay48;
        std::fprintf(out, "    // row %zu: %d degrees, measured interaural delay %.1f samples\n", i,
                     row.azimuth, pairs[i].measuredDelay);
        std::fprintf(out, "    {%d, 0, %d, 0,\n     %s,\n     %s},\n", row.azimuth, delay,
                     FormatTaps(pairs[i].farEar, scale).c_str(),
                     FormatTaps(pairs[i].nearEar, scale).c_str());
    }
    std::fprintf(out, "};\n");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <file.sofa> <output.inc>\n", argv[0]);
        return 2;
    }
    FILE* out = std::fopen(argv[2], "w");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::fprintf(out,
                 "// hrtf_ear_filters.inc\n"
                 "//\n"
                 "// Generated by tools/hrtf/make_ear_filters from the MIT KEMAR measurements\n"
                 "// (normal pinna); see tools/hrtf/README.md for the source and its terms.\n"
                 "// Do not edit: regenerate instead. Rows: azimuth, 0, delay A, delay B,\n"
                 "// taps A (far ear), taps B (near ear), Q15.\n\n"
                 "// clang-format off\n");
    bool ok = WriteTable(out, argv[1], 44100);
    std::fprintf(out, "\n");
    ok = ok && WriteTable(out, argv[1], 48000);
    std::fprintf(out, "// clang-format on\n");
    ok = (std::fclose(out) == 0) && ok;
    return ok ? 0 : 1;
}
