// SPDX-License-Identifier: MIT
// Names parameterized test cases after the `name` field of their parameter.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace tavex::test {

struct CaseName {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param_info) const {
    return param_info.param.name;
  }
};

}  // namespace tavex::test
