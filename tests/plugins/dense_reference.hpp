// Dense references for the plug-in tests: solves and inverses by Gaussian
// elimination, and random symmetric, diagonally dominant matrices.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <utility>
#include <vector>

namespace dense_ref {

// Dense solve by Gaussian elimination with partial pivoting (reference).
inline std::vector<double> solve(std::vector<double> M, std::vector<double> b) {
    const std::size_t k = b.size();
    for (std::size_t c = 0; c < k; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < k; ++r)
            if (std::fabs(M[c * k + r]) > std::fabs(M[c * k + p]))
                p = r;
        for (std::size_t j = 0; j < k; ++j)
            std::swap(M[j * k + c], M[j * k + p]);
        std::swap(b[c], b[p]);
        for (std::size_t r = c + 1; r < k; ++r) {
            double f = M[c * k + r] / M[c * k + c];
            for (std::size_t j = c; j < k; ++j)
                M[j * k + r] -= f * M[j * k + c];
            b[r] -= f * b[c];
        }
    }
    for (std::size_t c = k; c-- > 0;) {
        for (std::size_t j = c + 1; j < k; ++j)
            b[c] -= M[j * k + c] * b[j];
        b[c] /= M[c * k + c];
    }
    return b;
}

// Dense inverse by Gauss-Jordan elimination with partial pivoting (reference).
inline std::vector<double> inverse(std::vector<double> M, std::size_t k) {
    std::vector<double> R(k * k, 0.0);
    for (std::size_t i = 0; i < k; ++i)
        R[i * k + i] = 1;
    for (std::size_t c = 0; c < k; ++c) {
        std::size_t p = c;
        for (std::size_t r = c + 1; r < k; ++r)
            if (std::fabs(M[c * k + r]) > std::fabs(M[c * k + p]))
                p = r;
        for (std::size_t j = 0; j < k; ++j) {
            std::swap(M[j * k + c], M[j * k + p]);
            std::swap(R[j * k + c], R[j * k + p]);
        }
        const double d = M[c * k + c];
        for (std::size_t j = 0; j < k; ++j) {
            M[j * k + c] /= d;
            R[j * k + c] /= d;
        }
        for (std::size_t r = 0; r < k; ++r) {
            if (r == c)
                continue;
            const double f = M[c * k + r];
            for (std::size_t j = 0; j < k; ++j) {
                M[j * k + r] -= f * M[j * k + c];
                R[j * k + r] -= f * R[j * k + c];
            }
        }
    }
    return R;
}

// An n-by-n symmetric matrix, column by column: each coupling present with
// probability 1/4 and drawn from val, the diagonal 1 + the column's absolute sum.
inline std::vector<double> random_spd(std::size_t n, std::mt19937& gen, std::uniform_real_distribution<double>& val) {
    std::vector<double> Ad(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (gen() % 4 == 0)
                Ad[j * n + i] = Ad[i * n + j] = val(gen);
    for (std::size_t i = 0; i < n; ++i) {
        double s = 1;
        for (std::size_t j = 0; j < n; ++j)
            s += std::fabs(Ad[j * n + i]);
        Ad[i * n + i] = s;
    }
    return Ad;
}

} // namespace dense_ref
