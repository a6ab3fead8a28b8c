#include "relpos/block_update.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "common/vector4.hpp"

namespace kinepost {
namespace {

// Measurements a downdate takes at once.
constexpr int MAX_BLOCK = 16;

// The covariance is kept in its lower triangle while the blocks are taken
// (element (a, b), a >= b, at P[a + n b]) and mirrored once at the end:
// the downdates below touch half the matrix.

// Column c of the symmetric P made whole: its rows above the diagonal from
// row c of the lower triangle.
void complete_column(double* P, std::size_t n, int c) {
  double* column = P + n * c;
  for (int i = 0; i < c; ++i) column[i] = P[c + n * i];
}

// f = value * column, and f += value * column (n elements).
KINEPOST_VECTOR_CLONES void set_scaled(double* f, const double* column, double value, int n) {
  for (int i = 0; i < n; ++i) f[i] = value * column[i];
}
KINEPOST_VECTOR_CLONES void add_scaled(double* f, const double* column, double value, int n) {
  for (int i = 0; i < n; ++i) f[i] += value * column[i];
}

// w -= l * v over n elements.
KINEPOST_VECTOR_CLONES void subtract_scaled(double* w, const double* v, double l, int n) {
  for (int i = 0; i < n; ++i) w[i] -= l * v[i];
}

// w *= value over n elements.
KINEPOST_VECTOR_CLONES void scale(double* w, double value, int n) {
  for (int i = 0; i < n; ++i) w[i] *= value;
}

// x += w * value over n elements (x and w distinct).
KINEPOST_VECTOR_CLONES void add_multiple(double* __restrict x, const double* __restrict w,
                                         double value, int n) {
  for (int i = 0; i < n; ++i) x[i] += w[i] * value;
}

// Lower triangle of P -= W W' (column-major n x n, W n x m column-major
// with leading dimension n): the downdate that dominates the update's work,
// taken for the whole block at once so that each element of P is loaded
// and stored once rather than once per measurement.
KINEPOST_VECTOR_CLONES void subtract_outer_block(double* P, int n, const double* W, int m) {
  using vector4::at;
  using vector4::v4d;
  const auto un = static_cast<std::size_t>(n);
  double wb[MAX_BLOCK];
  for (int b = 0; b < n; ++b) {
    bool any = false;
    for (int k = 0; k < m; ++k) {
      wb[k] = W[b + un * k];
      any = any || wb[k] != 0.0;
    }
    if (!any) continue;
    double* column = P + un * b;
    // The rows from b on, in groups of four that end at row n: a group
    // may begin above the diagonal, in the upper triangle, which is
    // written from the lower one before anything reads it.
    int a = b - (3 - (n - b + 3) % 4);
    if (a < 0) a = b;
    for (; a + 4 <= n; a += 4) {
      v4d sum = {0.0, 0.0, 0.0, 0.0};
      for (int k = 0; k < m; ++k) {
        const v4d w = *at(W + a + un * k);
        sum += w * wb[k];
      }
      const v4d p = *at(column + a);
      *at(column + a) = p - sum;
    }
    for (; a < n; ++a) {
      double sum = 0.0;
      for (int k = 0; k < m; ++k) sum += W[a + un * k] * wb[k];
      column[a] -= sum;
    }
  }
}

// The same over the listed rows and columns only (ascending), where every
// other element of w is zero.
void subtract_outer(double* P, int n, const double* w, const std::vector<int>& rows) {
  const auto un = static_cast<std::size_t>(n);
  for (std::size_t j = 0; j < rows.size(); ++j) {
    const int b = rows[j];
    const double wb = w[b];
    double* column = P + un * b;
    for (std::size_t i = j; i < rows.size(); ++i) column[rows[i]] -= w[rows[i]] * wb;
  }
}

}  // namespace

int BlockUpdate::update(double* x, double* P, int n, const BlockMeasurement* measurements,
                        int count) {
  const auto un = static_cast<std::size_t>(n);
  x_prior_.assign(x, x + n);
  int result = 0;
  int begin = 0;
  while (begin < count) {
    int end = begin + 1;
    while (end < count && measurements[end].block == measurements[begin].block) ++end;
    const int m = end - begin;
    const auto um = static_cast<std::size_t>(m);
    const BlockMeasurement* block = measurements + begin;
    begin = end;
    F_.resize(un * um);
    W_.resize(un * um);
    S_.resize(um * um);
    y_.resize(um);

    // F = P H' column by column: each column is a combination of the few
    // columns of P the measurement depends on.
    columns_.clear();
    for (int k = 0; k < m; ++k) {
      for (int e = 0; e < block[k].partial_count; ++e)
        columns_.push_back(block[k].partials[e].state);
    }
    std::sort(columns_.begin(), columns_.end());
    columns_.erase(std::unique(columns_.begin(), columns_.end()), columns_.end());
    for (const int c : columns_) complete_column(P, un, c);
    // Rows of F that are exactly zero (states uncorrelated with everything
    // the block measures: the ambiguities, while the position was just set
    // from the single-point solution and a block of code differences is
    // taken) stay zero in W and leave P alone.
    // A block that depends on a few states only (the position: a block of
    // code differences) reaches the rows correlated with them, found from
    // those columns of P; any other block is taken as reaching every row.
    rows_.clear();
    const bool few = columns_.size() <= 3;
    for (int i = 0; i < n; ++i) {
      bool nonzero = !few;
      for (std::size_t c = 0; c < columns_.size() && !nonzero; ++c) {
        nonzero = P[static_cast<std::size_t>(i) + un * columns_[c]] != 0.0;
      }
      if (nonzero) rows_.push_back(i);
    }
    const bool dense = 2 * static_cast<int>(rows_.size()) > n;
    // A block that reaches few rows has F and W formed in those rows only
    // (the others are zero and never read); the states it measures are
    // among them.
    for (int k = 0; k < m; ++k) {
      double* f = F_.data() + un * k;
      if (!dense) {
        for (const int i : rows_) {
          double sum = 0.0;
          for (int e = 0; e < block[k].partial_count; ++e) {
            const SparsePartial& h = block[k].partials[e];
            const double term = h.value * P[static_cast<std::size_t>(i) + un * h.state];
            sum = e == 0 ? term : sum + term;
          }
          f[i] = sum;
        }
        continue;
      }
      if (block[k].partial_count == 0) std::fill_n(f, n, 0.0);
      for (int e = 0; e < block[k].partial_count; ++e) {
        const SparsePartial& h = block[k].partials[e];
        (e == 0 ? set_scaled : add_scaled)(f, P + un * h.state, h.value, n);
      }
    }
    // S = H F + R, and the innovations moved to the state after the
    // earlier blocks (the model is linear in the state).
    for (int k = 0; k < m; ++k) {
      for (int l = 0; l < m; ++l) {
        const double* f = F_.data() + un * l;
        double sum = block[k].shared;
        for (int e = 0; e < block[k].partial_count; ++e) {
          sum += block[k].partials[e].value * f[block[k].partials[e].state];
        }
        S_[k + um * l] = sum;
      }
      S_[k + um * k] += block[k].own;
      double v = block[k].innovation;
      for (int e = 0; e < block[k].partial_count; ++e) {
        const SparsePartial& h = block[k].partials[e];
        v -= h.value * (x[h.state] - x_prior_[h.state]);
      }
      y_[k] = v;
    }
    // Cholesky factor S = L L' (L in the lower triangle of S).
    for (int j = 0; j < m && result == 0; ++j) {
      double d = S_[j + um * j];
      for (int l = 0; l < j; ++l) d -= S_[j + um * l] * S_[j + um * l];
      if (!(d > 0.0)) {
        result = -1;
        break;
      }
      d = std::sqrt(d);
      S_[j + um * j] = d;
      for (int i = j + 1; i < m; ++i) {
        double s = S_[i + um * j];
        for (int l = 0; l < j; ++l) s -= S_[i + um * l] * S_[j + um * l];
        S_[i + um * j] = s / d;
      }
    }
    if (result != 0) break;
    // W = F L^-T and z = L^-1 y: the gain is W L^-1, so that
    // x += W z and P -= W W'.
    for (int k = 0; k < m; ++k) {
      double* w = W_.data() + un * k;
      const double* f = F_.data() + un * k;
      double z = y_[k];
      const double inverse = 1.0 / S_[k + um * k];
      if (!dense) {
        for (const int i : rows_) {
          double v = f[i];
          for (int l = 0; l < k; ++l) {
            v -= S_[k + um * l] * W_[static_cast<std::size_t>(i) + un * l];
          }
          w[i] = v * inverse;
        }
        for (int l = 0; l < k; ++l) z -= S_[k + um * l] * y_[l];
        y_[k] = z * inverse;
        continue;
      }
      std::copy_n(f, n, w);
      for (int l = 0; l < k; ++l) {
        const double lkl = S_[k + um * l];
        subtract_scaled(w, W_.data() + un * l, lkl, n);
        z -= lkl * y_[l];
      }
      scale(w, inverse, n);
      y_[k] = z * inverse;
    }
    const bool all_rows = static_cast<int>(rows_.size()) == n;
    for (int k = 0; k < m; ++k) {
      const double* w = W_.data() + un * k;
      if (all_rows) {
        add_multiple(x, w, y_[k], n);
      } else {
        for (const int i : rows_) x[i] += w[i] * y_[k];
      }
      if (!dense) subtract_outer(P, n, w, rows_);
    }
    for (int k0 = 0; dense && k0 < m; k0 += MAX_BLOCK) {
      subtract_outer_block(P, n, W_.data() + un * k0, std::min(MAX_BLOCK, m - k0));
    }
  }
  // The upper triangle from the lower one.
  for (int b = 0; b < n; ++b) {
    for (int a = b + 1; a < n; ++a) P[b + un * a] = P[a + un * b];
  }
  return result;
}

}  // namespace kinepost
