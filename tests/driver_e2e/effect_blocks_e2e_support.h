// effect_blocks_e2e_support.h - what the effect-node tests record and replay: the blocks a spy
// node saw, and an enable source whose pending value the chain takes over.
#pragma once

#include <surround_chain.h>

#include <mutex>
#include <vector>

namespace driver_e2e {

// Every block a spy saw, in order, as planar floats.
struct BlockLog {
    std::mutex lock;
    std::vector<std::vector<std::vector<float>>> blocks;
    void Record(const WAVEFORMATEXTENSIBLE* f, PVOID data, ULONG frames) {
        std::lock_guard<std::mutex> guard(lock);
        auto** channels = static_cast<float**>(data);
        std::vector<std::vector<float>> block;
        for (WORD c = 0; c < f->Format.nChannels; ++c) {
            block.emplace_back(channels[c], channels[c] + frames);
        }
        blocks.push_back(std::move(block));
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return blocks.size();
    }
};

struct FixedEnable : ISurroundEnableSource {
    VOID TakePendingEnable() override { taken = pending; }
    BOOLEAN GetProcessingEnable() override { return taken; }
    BOOLEAN pending = FALSE;
    BOOLEAN taken = FALSE;
};

}  // namespace driver_e2e
