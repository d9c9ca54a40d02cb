// driver_bench_test.cpp - the bench's commands in this process, on the kernel layer.
#include "bench_commands.h"

#include <sim/wdk/kernel_test.h>

#include <gtest/gtest.h>

namespace driver_bench {
namespace {

class DriverBenchTest : public sim::wdk::KernelTest {};

}  // namespace
}  // namespace driver_bench
