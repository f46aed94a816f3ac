// Merge-add of a short ascending source list into one sparse column.
#pragma once

// vals[d] += alpha * src_vals[q] for the entry d of the column whose row is
// src_rows[q], q < k; both row lists ascending. The walk never goes past the
// column's cnt entries: a source row the column lacks adds nothing.
template <class I>
void sp_add(I cnt, const I* rows, double* vals, double alpha, I k, const I* src_rows, const double* src_vals) {
    if (cnt == 0)
        return;
    I d = 0;
    for (I q = 0; q < k; ++q) {
        const I r = src_rows[q];
        while (d < cnt && rows[d] < r)
            ++d;
        if (d == cnt)
            return;
        if (rows[d] != r)
            continue;
        vals[d] = vals[d] + alpha * src_vals[q];
        ++d;
    }
}

// Whether the column (cnt ascending rows) holds every row of the ascending
// list src_rows[0..k-1].
template <class I>
bool sp_covers(I cnt, const I* rows, I k, const I* src_rows) {
    I d = 0;
    for (I q = 0; q < k; ++q) {
        while (d < cnt && rows[d] < src_rows[q])
            ++d;
        if (d == cnt || rows[d] != src_rows[q])
            return false;
        ++d;
    }
    return true;
}
