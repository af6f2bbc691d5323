// The 6th-order oversampling filter written from its definition, with its own histories, for
// the references of the modules that use it.
#pragma once

// Sixth-order direct form I: shift, then y = b0·x, then y = (b_k·x[k] − a_k·y[k]) + y for
// k = 1..6; the history keeps y, the caller gets 0.98·y.
template <class T> struct Filter6 {
    T b[7], a[7];
    T x[7] = {}, y[7] = {};
    T operator()(T in) {
        for (int k = 6; k > 0; --k)
            x[k] = x[k - 1], y[k] = y[k - 1];
        x[0] = in;
        T acc = b[0] * x[0];
        for (int k = 1; k <= 6; ++k)
            acc = (b[k] * x[k] - a[k] * y[k]) + acc;
        y[0] = acc;
        return static_cast<T>(0.98) * acc;
    }
};
