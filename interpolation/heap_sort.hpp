// An integer max-heap kept in an array, numbered from 1 (position h is
// element h-1; parent h/2, children 2h and 2h+1), and the sort built on it.
#pragma once

// Sorts the max-heap a[0..count-1] ascending in place: the root goes to the
// end, and the last entry sinks from the root through the remaining heap.
// The right child is taken only when it is strictly greater than the left;
// the sinking entry stops at a child that is not strictly greater than it.
template <class I>
void heap_drain(I count, I* a) {
    for (I size = count; size >= 2; --size) {
        const I e = a[size - 1];
        a[size - 1] = a[0];
        I h = 1;
        for (;;) {
            I child = 0;
            if (2 * h + 1 < size && a[2 * h] > a[2 * h - 1])
                child = 2 * h + 1;
            else if (2 * h < size)
                child = 2 * h;
            if (child == 0 || !(e < a[child - 1]))
                break;
            a[h - 1] = a[child - 1];
            h = child;
        }
        a[h - 1] = e;
    }
}

// Makes a[0..count-1] a max-heap by insertion: an entry strictly greater
// than its parent rises past every ancestor that is not greater than it.
template <class I>
void heap_build(I count, I* a) {
    for (I i = 2; i <= count; ++i) {
        const I x = a[i - 1];
        if (!(x > a[i / 2 - 1]))
            continue;
        I h = i;
        while (h > 1 && !(a[h / 2 - 1] > x)) {
            a[h - 1] = a[h / 2 - 1];
            h /= 2;
        }
        a[h - 1] = x;
    }
}

// Sorts the count integers of a ascending in place.
template <class I>
void heap_sort(I count, I* a) {
    if (count < 2)
        return;
    heap_build(count, a);
    heap_drain(count, a);
}
