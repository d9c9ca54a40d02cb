// haluac20_fuzz.cpp - fuzz target over a whole device start with an arbitrary configuration
// block behind a chip the class 2.0 HAL identifies: the factory's choice, the class 2.0 HAL's
// ProbHW (units, clocks, streams, formats per rate, linking) and its Start with the interrupt
// thread, then removal. Nothing may read outside the block, hang or leak.
//
// Input: the configuration block as the device sends it (seeds: the fixtures' configurations).
#include "hal_fuzz_support.h"
#include "haluac20_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return hal_fuzz::RunDeviceStart(data, size, haluac20_test::AnswerGenericChip);
}
