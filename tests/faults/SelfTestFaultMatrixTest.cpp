// The fault matrix through the real binary: `velmora-installer --selftest --install`.
#include <gtest/gtest.h>

#include "FaultRow.h"
#include "FaultRunners.h"

namespace velmora::faults {
namespace {

class SelfTestFaults : public ::testing::TestWithParam<FaultRow> {};

TEST_P(SelfTestFaults, EndAsTheRowSaysAndLoseNothing) { checkThroughSelfTest(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, SelfTestFaults, ::testing::ValuesIn(selfTestRows(faultRows())),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::faults
