// effects_reference.h
//
// Plain reference loops of the effects, for the benchmarks: the same arithmetic as the product,
// in the loop order of the effects' first implementation, written as straightforward loops (no
// intrinsics, no kit calls) and compiled with the product's flags. Each computes exactly what the
// product computes, bit for bit; the benchmarks check that on varied input before timing.
//
// The references take their coefficients (panner routing, ear filters, delays, mix gains) from a
// product object that has been set up, so that both run the same numbers; only the per-sample
// processing is reimplemented here.
#ifndef DRIVER_STREAM_EFFECTS_EFFECTS_REFERENCE_H_
#define DRIVER_STREAM_EFFECTS_EFFECTS_REFERENCE_H_

#include <cmath>
#include <cstring>
#include <vector>

#include "hrtf_filter_bank.h"
#include "peak_limiter.h"
#include "remix_channels.h"
#include "speaker_panner.h"

namespace effects_reference {

// The peak limiter: 128-frame blocks through a double block per channel, a peak scan, a 20-block
// hold, and a per-sample gain ramp to the smallest target of all channels.
class Limiter {
  public:
    Limiter(size_t channels, float gain, float ceiling)
        : m_channels(channels),
          m_gain(gain),
          m_ceiling(ceiling),
          m_in(channels, std::vector<float>(256, 0.0f)),
          m_out(channels, std::vector<float>(256, 0.0f)),
          m_history(channels, std::vector<float>(200, 0.0f)),
          m_current(channels, 1.0f),
          m_fast(channels, true) {}

    void Process(float* const* ch, size_t frames) {
        size_t offset = 0;
        while (offset < frames) {
            size_t d = 128 - m_fill;
            if (d > frames - offset) {
                d = frames - offset;
            }
            const size_t inHalf = ((m_pingPong + 1) & 1) * 128;
            for (size_t c = 0; c < m_channels; ++c) {
                for (size_t i = 0; i < d; ++i) {
                    m_in[c][inHalf + m_fill + i] = ch[c][offset + i];
                }
            }
            m_fill += d;
            if (m_fill >= 128) {
                Block();
                m_fill -= 128;
            }
            const size_t outHalf = m_pingPong * 128;
            for (size_t c = 0; c < m_channels; ++c) {
                for (size_t i = 0; i < d; ++i) {
                    ch[c][offset + i] = m_out[c][outHalf + m_outPos + i];
                }
            }
            m_outPos += d;
            if (m_outPos >= 128) {
                m_outPos -= 128;
                m_pingPong ^= 1;
            }
            offset += d;
        }
    }

  private:
    static float CeilingGain(float ceiling, float peak) {
        float g = ceiling / peak;
        for (int i = 0; i < 4 && g > 0.0f && g * peak > ceiling; ++i) {
            uint32_t bits;
            std::memcpy(&bits, &g, 4);
            --bits;
            std::memcpy(&g, &bits, 4);
        }
        return g;
    }
    void Block() {
        const size_t newest = ((m_pingPong + 1) & 1) * 128;
        float target = 0.0f;
        for (size_t c = 0; c < m_channels; ++c) {
            float lo = NAN, hi = NAN;
            for (size_t i = 0; i < 128; ++i) {
                const float v = m_in[c][newest + i];
                if (std::isnan(v)) {
                    continue;
                }
                if (!(v >= lo)) {
                    lo = v;
                }
                if (!(v <= hi)) {
                    hi = v;
                }
            }
            lo = std::fabs(lo);
            hi = std::fabs(hi);
            float peak = lo > hi ? lo : hi;
            if (peak != peak) {
                peak = 0.0f;
            }
            float held = peak;
            for (size_t k = 1; k < 20; ++k) {
                const float old = m_history[c][(m_historyIndex + 200 - k) % 200];
                if (old > held) {
                    held = old;
                }
            }
            m_history[c][m_historyIndex] = peak;
            float t = m_gain;
            if (m_ceiling < t * held) {
                t = CeilingGain(m_ceiling, held);
            }
            t = t < 0.0f ? 0.0f : t;
            target = c == 0 || t < target ? t : target;
        }
        m_historyIndex = (m_historyIndex + 1) % 200;

        const size_t older = m_pingPong * 128;
        const size_t outHalf = ((m_pingPong + 1) & 1) * 128;
        for (size_t c = 0; c < m_channels; ++c) {
            const float* in = &m_in[c][older];
            float* out = &m_out[c][outHalf];
            float g = m_current[c];
            const float minStep = g * 1.1920929e-7f;
            if (target > g) {
                float step = (target - g) / (m_fast[c] ? 128.0f : 10240.0f);
                step = step < minStep ? minStep : step;
                for (size_t i = 0; i < 128; ++i) {
                    out[i] = g * in[i];
                    g += step;
                    g = g > target ? target : g;
                }
            } else if (target < g) {
                float step = (g - target) / 128.0f;
                step = step < minStep ? minStep : step;
                for (size_t i = 0; i < 128; ++i) {
                    out[i] = g * in[i];
                    g -= step;
                    g = g < target ? target : g;
                }
                g = target;
            } else {
                for (size_t i = 0; i < 128; ++i) {
                    out[i] = g * in[i];
                }
            }
            m_current[c] = g;
            m_fast[c] = false;
        }
    }

    size_t m_channels;
    float m_gain;
    float m_ceiling;
    std::vector<std::vector<float>> m_in, m_out, m_history;
    std::vector<float> m_current;
    std::vector<bool> m_fast;
    size_t m_pingPong = 0, m_fill = 0, m_outPos = 0, m_historyIndex = 0;
};

// The speaker panner in steady state (no position change pending): in 128-frame chunks the eight
// channels are copied into work vectors, each main channel is added into its two speakers'
// accumulators, the LFE is scaled, and the vectors go back with 1e-12 on their first sample.
class Panner {
  public:
    Panner(const PANNER_ROUTING& routing, float lfeGain)
        : m_routing(routing),
          m_lfeGain(lfeGain),
          m_in(8, std::vector<float>(128)),
          m_acc(7, std::vector<float>(128)) {}

    void Process(float* const* ch, size_t frames) {
        static const size_t kWave[8] = {0, 1, 4, 5, 2, 6, 7, 3};
        for (size_t start = 0; start < frames; start += 128) {
            const size_t n = frames - start < 128 ? frames - start : 128;
            for (size_t i = 0; i < 8; ++i) {
                for (size_t k = 0; k < n; ++k) {
                    m_in[i][k] = ch[kWave[i]][start + k];
                }
            }
            for (size_t s = 0; s < 7; ++s) {
                for (size_t k = 0; k < n; ++k) {
                    m_acc[s][k] = 0.0f;
                }
            }
            for (size_t i = 0; i < 7; ++i) {
                float* first = m_acc[m_routing.ulFirstSpeaker[i]].data();
                for (size_t k = 0; k < n; ++k) {
                    first[k] += m_in[i][k] * m_routing.fFirstGain[i];
                }
                float* second = m_acc[m_routing.ulSecondSpeaker[i]].data();
                for (size_t k = 0; k < n; ++k) {
                    second[k] += m_in[i][k] * m_routing.fSecondGain[i];
                }
            }
            for (size_t k = 0; k < n; ++k) {
                m_in[7][k] *= m_lfeGain;
            }
            for (size_t s = 0; s < 7; ++s) {
                for (size_t k = 0; k < n; ++k) {
                    m_in[s][k] = m_acc[s][k];
                }
            }
            for (size_t i = 0; i < 8; ++i) {
                m_in[i][0] += 1e-12f;
                for (size_t k = 0; k < n; ++k) {
                    ch[kWave[i]][start + k] = m_in[i][k];
                }
            }
        }
    }

  private:
    PANNER_ROUTING m_routing;
    float m_lfeGain;
    std::vector<std::vector<float>> m_in, m_acc;
};

// The HRTF filter bank: in 64-frame chunks, per main channel the 25-tap ear filters with the taps
// summed inside each frame, the ear lines read late by each ear's delay and mixed with the LFE
// into channels 0 and 1.
class Hrtf {
  public:
    explicit Hrtf(const CHrtfFilterBank& bank)
        : m_in(8, std::vector<float>(25 + 64, 0.0f)),
          m_ear1(8, std::vector<float>(40 + 64, 0.0f)),
          m_ear2(8, std::vector<float>(40 + 64, 0.0f)) {
        for (size_t c = 0; c < 8; ++c) {
            std::memcpy(m_taps1[c], bank.m_pWork[c].fEar1Taps, sizeof(m_taps1[c]));
            std::memcpy(m_taps2[c], bank.m_pWork[c].fEar2Taps, sizeof(m_taps2[c]));
            m_delay1[c] = bank.m_ucEar1Delay[c];
            m_delay2[c] = bank.m_ucEar2Delay[c];
            m_gain[c] = bank.m_sMixGain[c] * (1.0f / 1024.0f) + 1e-10f;
        }
        m_lfeGain = bank.m_sMixGain[3] * (1.0f / 1024.0f) * 0.5f;
    }

    void Process(float* const* ch, size_t frames) {
        for (size_t start = 0; start < frames; start += 64) {
            const size_t n = frames - start < 64 ? frames - start : 64;
            for (size_t c = 0; c < 8; ++c) {
                if (c == 3) {
                    continue;
                }
                for (size_t j = 0; j < n; ++j) {
                    m_in[c][25 + j] = ch[c][start + j];
                }
                for (size_t j = 0; j < n; ++j) {
                    const float* x = &m_in[c][25 + j];
                    float e1 = 0.0f, e2 = 0.0f;
                    for (size_t k = 0; k < 25; ++k) {
                        e1 += m_taps1[c][k] * x[-static_cast<long>(k)];
                        e2 += m_taps2[c][k] * x[-static_cast<long>(k)];
                    }
                    m_ear1[c][40 + j] = e1;
                    m_ear2[c][40 + j] = e2;
                }
                for (size_t k = 0; k < 25; ++k) {
                    m_in[c][k] = m_in[c][n + k];
                }
            }
            for (size_t j = 0; j < n; ++j) {
                float left = 0.0f, right = 0.0f;
                for (size_t c = 0; c < 8; ++c) {
                    if (c == 3) {
                        continue;
                    }
                    left += m_gain[c] * m_ear1[c][40 + j - m_delay1[c]];
                    right += m_gain[c] * m_ear2[c][40 + j - m_delay2[c]];
                }
                const float v = m_lfeGain * ch[3][start + j];
                ch[0][start + j] = (left + v) * 1.1875f;
                ch[1][start + j] = (right + v) * 1.1875f;
            }
            for (size_t c : {2, 4, 5, 6, 7}) {
                for (size_t j = 0; j < n; ++j) {
                    ch[c][start + j] = 0.0f;
                }
            }
            for (size_t c = 0; c < 8; ++c) {
                for (size_t k = 0; k < 40; ++k) {
                    m_ear1[c][k] = m_ear1[c][n + k];
                    m_ear2[c][k] = m_ear2[c][n + k];
                }
            }
        }
    }

  private:
    std::vector<std::vector<float>> m_in, m_ear1, m_ear2;
    float m_taps1[8][25], m_taps2[8][25];
    size_t m_delay1[8], m_delay2[8];
    float m_gain[8];
    float m_lfeGain;
};

// The two-channel fold-down of 6 or 8 channels.
inline void Remix(float* const* ch, size_t channels, size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
        const float common = 0.707f * ch[2][i] + ch[3][i];
        float l = ch[0][i] + common + ch[4][i];
        float r = ch[1][i] + common + ch[5][i];
        if (channels == 8) {
            l += ch[6][i];
            r += ch[7][i];
        }
        ch[0][i] = l;
        ch[1][i] = r;
    }
}

}  // namespace effects_reference

#endif  // DRIVER_STREAM_EFFECTS_EFFECTS_REFERENCE_H_
