// The fault matrix through the installer model, in this process, as the window drives it.
#include <gtest/gtest.h>

#include "FaultRow.h"
#include "FaultRunners.h"

namespace velmora::faults {
namespace {

class ModelFaults : public ::testing::TestWithParam<FaultRow> {};

TEST_P(ModelFaults, EndAsTheRowSaysAndLoseNothing) { checkThroughModel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, ModelFaults, ::testing::ValuesIn(modelRows(faultRows())),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::faults
