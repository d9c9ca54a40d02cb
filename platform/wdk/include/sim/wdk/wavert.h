// sim/wdk/wavert.h - control API of the WaveRT port's page lists: how many page lists and
// mappings exist now (a pin that closed cleanly leaves none).
//
// Thread-safe. Injectable routines (sim/wdk/faults.h): "IPortWaveRTStream::AllocatePagesForMdl"
// (the status is ignored: the call returns NULL), "IPortWaveRTStream::MapAllocatedPages" (NULL).
#pragma once

#include <cstddef>

namespace sim::wdk::portcls {

size_t LiveWaveRtPageLists();
size_t LiveWaveRtMappings();

}  // namespace sim::wdk::portcls
