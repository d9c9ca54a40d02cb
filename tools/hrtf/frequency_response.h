// frequency_response.h - the magnitude of a filter's response at one frequency, shared by the
// ear-filter generator and its check.
#ifndef TOOLS_HRTF_FREQUENCY_RESPONSE_H_
#define TOOLS_HRTF_FREQUENCY_RESPONSE_H_

#include <cmath>
#include <vector>

namespace hrtf_tool {

constexpr double kPi = 3.14159265358979323846;

// |sum over k of h[k] e^(-j 2 pi f k / rate)|.
inline double Magnitude(const std::vector<double>& h, double frequency, int rate) {
    double re = 0, im = 0;
    for (size_t k = 0; k < h.size(); ++k) {
        const double w = 2.0 * kPi * frequency * static_cast<double>(k) / rate;
        re += h[k] * std::cos(w);
        im -= h[k] * std::sin(w);
    }
    return std::hypot(re, im);
}

inline double Decibels(double ratio) {
    return 20.0 * std::log10(ratio);
}

}  // namespace hrtf_tool

#endif  // TOOLS_HRTF_FREQUENCY_RESPONSE_H_
