// Merge of the candidate list with the latest sparse product.
#pragma once

#include <type_traits>

// Writes the union of the old list and the new list (h values) into out,
// ascending, without the excluded rows (pos >= 0): an old-only row keeps its
// value, a new-only row gets -beta h, a row in both gets old - beta h. Every
// new-list row adds h^2 to acc (a new-only row sets it). out must not alias
// either input list. Returns the output length.
template <class I>
I resid_update(I* out_idx, double* out_val, double* acc, I old_n, const I* old_idx, const double* old_val,
               double beta, I new_n, const I* new_idx, const double* new_val,
               const std::make_signed_t<I>* pos) {
    I a = 0, b = 0, k = 0;
    while (a < old_n || b < new_n) {
        if (b == new_n || (a < old_n && old_idx[a] < new_idx[b])) {
            const I e = old_idx[a];
            if (pos[e] < 0) {
                out_idx[k] = e;
                out_val[k] = old_val[a];
                ++k;
            }
            ++a;
        } else if (a == old_n || new_idx[b] < old_idx[a]) {
            const I i = new_idx[b];
            const double h = new_val[b];
            acc[i] = h * h;
            if (pos[i] < 0) {
                out_idx[k] = i;
                out_val[k] = -beta * h;
                ++k;
            }
            ++b;
        } else {
            const I i = new_idx[b];
            const double h = new_val[b];
            acc[i] = h * h + acc[i];
            if (pos[i] < 0) {
                out_idx[k] = i;
                out_val[k] = old_val[a] - beta * h;
                ++k;
            }
            ++a;
            ++b;
        }
    }
    return k;
}
