// The two index types every kernel is built for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

using index_types = ::testing::Types<int32_t, uint64_t>;
