// The two-lane packed kernels against the one-factor kernels: each lane must
// give the bits of its factor computed alone, whatever the other lane holds.
#include "common/packed.hpp"
#include "common/packed_pair.hpp"
#include "kernels/index_types.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2_MATH__)

namespace {

uint64_t bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Lane l of a pair array of k pairs.
std::vector<double> lane(const std::vector<double>& v, std::size_t k, int l) {
    std::vector<double> out(k);
    for (std::size_t t = 0; t < k; ++t)
        out[t] = v[2 * t + l];
    return out;
}

std::vector<double> interleave(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out(2 * a.size());
    for (std::size_t t = 0; t < a.size(); ++t) {
        out[2 * t] = a[t];
        out[2 * t + 1] = b[t];
    }
    return out;
}

void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t t = 0; t < got.size(); ++t)
        EXPECT_EQ(bits(got[t]), bits(want[t])) << "entry " << t << ": " << got[t] << " against " << want[t];
}

// Values of mixed signs and magnitudes, with negative zeros among them: a sum
// that began with its first product instead of 0 would keep a -0 that the
// one-factor kernels turn into +0.
std::vector<double> sample(std::size_t k, uint64_t seed) {
    std::vector<double> v(k);
    uint64_t s = seed * 2862933555777941757ull + 1;
    for (std::size_t t = 0; t < k; ++t) {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        const double r = static_cast<double>(s >> 11) * 0x1p-53 - 0.5;
        v[t] = (s >> 60) == 3 ? -0.0 : r * std::ldexp(1.0, static_cast<int>((s >> 56) % 9) - 4);
    }
    return v;
}

template <class I>
class PackedPair : public ::testing::Test {};
TYPED_TEST_SUITE(PackedPair, index_types);

// Orders below, at and above the blocks of four the products work in.
const std::size_t orders[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 13, 17};

TYPED_TEST(PackedPair, ProductsGiveEachLaneItsOwnBits) {
    using I = TypeParam;
    // lane 0's factor of mixed values, or all -0 so that every product is -0
    // and only sums that start from +0 come out +0
    for (bool zeros : {false, true})
    for (std::size_t k : orders) {
        SCOPED_TRACE(k);
        SCOPED_TRACE(zeros ? "negative zeros" : "mixed values");
        const std::size_t len = k * (k + 1) / 2;
        const std::vector<double> U0 = zeros ? std::vector<double>(len, -0.0) : sample(len, 1 + k);
        const std::vector<double> U1 = sample(len, 100 + k);
        const std::vector<double> x0 = zeros ? std::vector<double>(k, 1.0) : sample(k, 200 + k);
        const std::vector<double> x1 = sample(k, 300 + k);
        const std::vector<double> U = interleave(U0, U1), x = interleave(x0, x1);
        std::vector<double> y(2 * k + 2, 99), y0(k), y1(k);
        mv_utt_pair<I>(y.data(), I(k), U.data(), x.data());
        mv_utt<I>(y0.data(), I(k), U0.data(), x0.data());
        mv_utt<I>(y1.data(), I(k), U1.data(), x1.data());
        expect_same_bits(lane(y, k, 0), y0);
        expect_same_bits(lane(y, k, 1), y1);
        EXPECT_EQ(y[2 * k], 99); // nothing past the k pairs
        mv_ut_pair<I>(y.data(), I(k), U.data(), x.data());
        mv_ut<I>(y0.data(), I(k), U0.data(), x0.data());
        mv_ut<I>(y1.data(), I(k), U1.data(), x1.data());
        expect_same_bits(lane(y, k, 0), y0);
        expect_same_bits(lane(y, k, 1), y1);
        EXPECT_EQ(y[2 * k], 99);
    }
}

// A = D + the couplings of a path and of every third point, diagonally
// dominant (positive definite) unless `indefinite` makes one diagonal
// negative. Column j's upper part, rows 0..j, as the column step reads it.
std::vector<double> upper_column(std::size_t j, uint64_t seed, bool indefinite) {
    std::vector<double> a = sample(j + 1, seed * 31 + j);
    double off = 0;
    for (std::size_t q = 0; q < j; ++q) {
        if (q + 1 != j && q % 3 != 0)
            a[q] = 0;
        off += std::fabs(a[q]);
    }
    a[j] = 4 + off + static_cast<double>(j % 5);
    if (indefinite && j == 4)
        a[j] = -a[j];
    return a;
}

TYPED_TEST(PackedPair, ColumnStepsBuildEachLanesFactor) {
    using I = TypeParam;
    struct step_case {
        const char* what;
        std::size_t k;
        bool indefinite1; // lane 1's matrix not positive definite
    };
    const step_case cases[] = {
        {"order 1", 1, false},
        {"order 6", 6, false},
        {"order 13", 13, false},
        {"lane 1 indefinite from its fifth point", 9, true},
    };
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t len = c.k * (c.k + 1) / 2;
        std::vector<double> U(2 * len), t(2 * c.k), U0(len), U1(len), t0(c.k), t1(c.k);
        for (std::size_t j = 0; j < c.k; ++j) {
            const std::vector<double> a0 = upper_column(j, 1, false), a1 = upper_column(j, 2, c.indefinite1);
            const std::vector<double> a = interleave(a0, a1);
            invchol_append_pair<I>(U.data(), I(j), a.data(), t.data());
            invchol_append<I>(U0.data(), I(j), a0.data(), t0.data(), pivot_schur());
            invchol_append<I>(U1.data(), I(j), a1.data(), t1.data(), pivot_schur());
        }
        expect_same_bits(lane(U, len, 0), U0);
        if (!c.indefinite1) {
            expect_same_bits(lane(U, len, 1), U1);
            continue;
        }
        const std::vector<double> l1 = lane(U, len, 1);
        for (std::size_t e = 0; e < len; ++e) {
            if (std::isnan(U1[e]))
                EXPECT_TRUE(std::isnan(l1[e])) << e;
            else
                EXPECT_EQ(bits(l1[e]), bits(U1[e])) << e;
        }
    }
}

TYPED_TEST(PackedPair, LaneGatherLeavesThePartnerLane) {
    using I = TypeParam;
    const I J[] = {2, 5, 7}, rows[] = {1, 5, 7, 9};
    const double vals[] = {10, 20, 30, 40};
    double dst[6] = {-1, -2, -3, -4, -5, -6};
    sp_restrict_sorted<I, 2>(dst + 1, 3, J, 4, rows, vals);
    const double want[6] = {-1, 0, -3, 20, -5, 30};
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(dst[t], want[t]) << t;
    // stops at the last slot: a k of 1 writes one slot only
    sp_restrict_sorted<I, 2>(dst, 1, J, 4, rows, vals);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[2], -3);
}

} // namespace

#endif
