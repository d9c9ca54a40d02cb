// ear_filters_test.cpp - the committed ear-filter tables against the full-length responses of the
// measured set they are cut from: in the bass the level difference between the ears is the
// model's, and the near ear keeps its 1 kHz level.
#include <gtest/gtest.h>
#include <mysofa.h>

#include <cmath>
#include <vector>

#include "frequency_response.h"
#include "hrtf_tables.h"

namespace {

using hrtf_tool::kPi;
constexpr const char* kSofa = HRTF_SOFA_FILE;

using hrtf_tool::Magnitude;

double Db(double ratio) {
    return hrtf_tool::Decibels(ratio);
}

std::vector<double> Taps(const SHORT* taps) {
    std::vector<double> h;
    for (ULONG k = 0; k < HRTF_TAPS; ++k) {
        h.push_back(taps[k] / 32768.0);
    }
    return h;
}

struct Model {
    std::vector<double> nearEar;
    std::vector<double> farEar;
};

// Both ears for a source `azimuth` degrees to the left, at ear height, from the set opened at
// the table's rate.
Model Measured(MYSOFA_EASY* sofa, int length, int azimuth) {
    Model m;
    std::vector<float> left(length), right(length);
    float dl = 0, dr = 0;
    const double rad = azimuth * kPi / 180.0;
    mysofa_getfilter_float(sofa, float(std::cos(rad)), float(std::sin(rad)), 0.0f, left.data(),
                           right.data(), &dl, &dr);
    m.nearEar.assign(left.begin(), left.end());
    m.farEar.assign(right.begin(), right.end());
    return m;
}

TEST(EarFilters, KeepTheModelsBassLevelDifferenceAndAFlatNearEar) {
    for (int rate : {44100, 48000}) {
        const HRTF_EAR_ROW* table = HrtfEarFilterTable(ULONG(rate));
        ASSERT_NE(table, nullptr);
        int length = 0, err = 0;
        MYSOFA_EASY* sofa = mysofa_open(kSofa, static_cast<float>(rate), &length, &err);
        ASSERT_NE(sofa, nullptr) << err;
        for (ULONG row = 0; row < HRTF_TABLE_ROWS; ++row) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, row " << row);
            const HRTF_EAR_ROW& r = table[row];
            const Model model = Measured(sofa, length, r.sAzimuth);
            const std::vector<double> farEar = Taps(r.sTapsA);
            const std::vector<double> nearEar = Taps(r.sTapsB);
            for (double f : {100.0, 200.0}) {
                const double modelIld =
                    Db(Magnitude(model.nearEar, f, rate) / Magnitude(model.farEar, f, rate));
                const double tableIld =
                    Db(Magnitude(nearEar, f, rate) / Magnitude(farEar, f, rate));
                EXPECT_NEAR(tableIld, modelIld, 1.0) << f << " Hz";
            }
            const double bass =
                Db(Magnitude(nearEar, 100.0, rate) / Magnitude(nearEar, 1000.0, rate));
            EXPECT_NEAR(bass, 0.0, 3.0) << "near ear at 100 Hz against 1 kHz";
        }
        mysofa_close(sofa);
    }
}

// The table's layout, which the virtualiser relies on, is what the generator keeps.
TEST(EarFilters, KeepTheirRowsPairsAndDelays) {
    const SHORT azimuths[] = {30, 30, 0, 0, 150, 150, 99, 99};
    const SHORT delays441[] = {11, 11, 0, 0, 13, 13, 28, 28};
    const SHORT delays48[] = {12, 12, 0, 0, 14, 14, 31, 31};
    for (int rate : {44100, 48000}) {
        const HRTF_EAR_ROW* table = HrtfEarFilterTable(ULONG(rate));
        for (ULONG row = 0; row < HRTF_TABLE_ROWS; ++row) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, row " << row);
            EXPECT_EQ(table[row].sAzimuth, azimuths[row]);
            EXPECT_EQ(table[row].sReserved, 0);
            EXPECT_EQ(table[row].sDelayA, rate == 44100 ? delays441[row] : delays48[row]);
            EXPECT_EQ(table[row].sDelayB, 0);
            const HRTF_EAR_ROW& pair = table[row ^ 1];
            for (ULONG k = 0; k < HRTF_TAPS; ++k) {
                EXPECT_EQ(table[row].sTapsA[k], pair.sTapsA[k]);
                EXPECT_EQ(table[row].sTapsB[k], pair.sTapsB[k]);
            }
        }
    }
}

}  // namespace
