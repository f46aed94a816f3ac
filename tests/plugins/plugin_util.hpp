// What every plug-in test needs: the path of a plug-in file of the flavour
// under test, and short builders for inputs.
#pragma once

#include "host/standin.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

namespace plug {

using standin::array;
using standin::call_options;
using standin::call_result;

// The flavour under test: true for the 32-bit build.
#ifdef HOST_INDEX32
constexpr bool x86 = true;
#else
constexpr bool x86 = false;
#endif

// Whether this flavour builds the plug-in (its gateway exists and the flavour ships it).
inline bool built(const std::string& name) {
    std::string list = std::string(",") + PLUGIN_LIST + ",";
    return list.find("," + name + ",") != std::string::npos;
}

inline std::string path(const std::string& name) { return std::string(PLUGIN_DIR) + "/" + name + PLUGIN_SUFFIX; }

// Sets OMP_NUM_THREADS for one scope and restores it after.
struct workers_env {
    std::string saved;
    bool had = false;
    explicit workers_env(const std::string& value) {
        const char* s = std::getenv("OMP_NUM_THREADS");
        had = s != nullptr;
        if (had)
            saved = s;
        setenv("OMP_NUM_THREADS", value.c_str(), 1);
    }
    ~workers_env() {
        if (had)
            setenv("OMP_NUM_THREADS", saved.c_str(), 1);
        else
            unsetenv("OMP_NUM_THREADS");
    }
    workers_env(const workers_env&) = delete;
    workers_env& operator=(const workers_env&) = delete;
};

// Calls a plug-in with borrowed inputs.
inline call_result run(const std::string& name, int nlhs, const std::vector<const mxArray*>& in,
                        const call_options& options = {}) {
    return standin::call(path(name), nlhs, in, options);
}

// Input list from owned arrays.
inline std::vector<const mxArray*> args(const std::vector<array>& v) {
    std::vector<const mxArray*> in;
    for (const array& a : v)
        in.push_back(a.get());
    return in;
}

// A refused call: exactly one warning, nothing printed, no output assigned,
// nothing left behind.
inline void expect_refused(const call_result& r, const std::string& message) {
    EXPECT_EQ(r.warnings(), std::vector<std::string>{message});
    EXPECT_TRUE(r.prints().empty());
    for (const array& a : r.out)
        EXPECT_EQ(a.get(), nullptr);
    EXPECT_EQ(r.arrays_left, 0u);
    EXPECT_TRUE(r.faults.empty());
}

// A completed call leaves no block, no stray array and no misuse behind.
inline void expect_clean(const call_result& r) {
    EXPECT_EQ(r.blocks_left, 0u);
    EXPECT_EQ(r.arrays_left, 0u);
    EXPECT_TRUE(r.faults.empty()) << (r.faults.empty() ? "" : r.faults[0]);
}

// Names the instances of a table of cases after each case's `what`, every
// character that may not stand in a test name turned into '_':
//   INSTANTIATE_TEST_SUITE_P(Table, Suite, ::testing::ValuesIn(cases), plug::case_name());
struct case_name {
    template <class C>
    std::string operator()(const ::testing::TestParamInfo<C>& i) const {
        std::string s = i.param.what;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return s;
    }
};

} // namespace plug
