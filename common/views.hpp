// Borrowed views of host arrays and the record a kernel fills for a sparse
// result. Fields in this order everywhere; templated over the index type.
#pragma once

// Read-only compressed-sparse-column view; rows ascending within each column.
template <class I>
struct csc_view {
    I m;
    I n;
    const I* ir;
    const I* jc;
    const double* pr;
};

// Writable compressed-sparse-column record; nzmax is used only by kernels that
// own and grow ir and pr.
template <class I>
struct csc_out {
    I m;
    I n;
    I nzmax;
    I* ir;
    I* jc;
    double* pr;
};

// Read-only view of a full real vector.
template <class I>
struct vec_view {
    I n;
    const double* pr;
};

// Largest column count jc[j+1] - jc[j] over n columns; 0 without columns.
template <class I>
I max_col_nnz(I n, const I* jc) {
    I most = 0;
    for (I j = 0; j < n; ++j)
        if (jc[j + 1] - jc[j] > most)
            most = jc[j + 1] - jc[j];
    return most;
}

template <class I>
I max_col_nnz(const csc_view<I>& v) {
    return max_col_nnz(v.n, v.jc);
}
