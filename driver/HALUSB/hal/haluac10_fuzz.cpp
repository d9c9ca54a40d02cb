// haluac10_fuzz.cpp - fuzz target over a whole device start with an arbitrary configuration
// block: the factory's choice, the class 1.0 HAL's ProbHW (units, streams, formats, linking) and
// its Start, then removal. Nothing may read outside the block, hang or leak.
//
// Input: the configuration block as the device sends it (seeds: the fixtures' configurations).
#include "hal_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return hal_fuzz::RunDeviceStart(data, size, driver_image_test::AnswerGenericProduct);
}
