// The matrix's row that makes the product run; runs alone (see CMakeLists.txt).
#include <gtest/gtest.h>

#include "FaultRow.h"
#include "FaultRunners.h"

namespace velmora::faults {
namespace {

class RunningProduct : public ::testing::TestWithParam<FaultRow> {};

TEST_P(RunningProduct, ThroughTheSelfTest) { checkThroughSelfTest(GetParam()); }
TEST_P(RunningProduct, ThroughTheModel) { checkThroughModel(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Matrix, RunningProduct, ::testing::ValuesIn(runningProductRows()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace velmora::faults
