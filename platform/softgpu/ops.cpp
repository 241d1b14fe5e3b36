// Handlers that need more than one element-wise loop: composites, matrices,
// memory, images, atomics, derivatives, calls, and the block scheduler.
#include "ops.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

namespace softgpu {

using h::asF;
using h::asU;

namespace ops {

void copy(Exec& x, const Instr& in) { copyWords(x.row(in.dst), x.row(in.a), size_t(in.n) * x.W); }

// The pool holds in.a pairs of (source row, row count), laid end to end from dst: pairs (20, 3)
// and (30, 1) with dst 40 fill rows 40 to 42 from 20 to 22, and row 43 from 30. There is no
// scratch copy, so a source must not be a row that an earlier pair has filled.
void construct(Exec& x, const Instr& in) {
  const uint32_t* list = (x.p->pool.data() + (in.extra));
  uint32_t at = 0;
  for (uint32_t i = 0; i < in.a; ++i) {
    uint32_t src = list[2 * i], rows = list[2 * i + 1];
    copyWords(x.row(in.dst + at), x.row(src), size_t(rows) * x.W);
    at += rows;
  }
}

// The whole composite goes first and the object over it; the other order would overwrite the
// object with the old part. When dst is the composite itself, only the object's rows are touched.
void insert(Exec& x, const Instr& in) {
  // a: composite, b: object, c: row offset of the object, d: object rows
  if (in.dst != in.a) copyWords(x.row(in.dst), x.row(in.a), size_t(in.n) * x.W);
  copyWords(x.row(in.dst + in.c), x.row(in.b), size_t(in.d) * x.W);
}

// Each pool entry is the source row of one result component, and 0xFFFFFFFF stands for a component
// without a source, which becomes 0. The result is built in temp because dst may be one of the
// sources: swapping two rows in place would otherwise read a row already replaced.
void shuffle(Exec& x, const Instr& in) {
  const uint32_t* list = (x.p->pool.data() + (in.extra));
  uint32_t* t = x.temp.data();
  for (uint32_t i = 0; i < in.n; ++i) {
    if (list[i] == 0xFFFFFFFFu)
      memset(t + i * x.W, 0, x.W * 4);
    else
      copyWords(t + i * x.W, x.row(list[i]), x.W);
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * x.W);
}

void extractDynamic(Exec& x, const Instr& in) {
  // a: vector row, b: index row, c: vector size
  uint32_t* d = x.row(in.dst);
  const uint32_t* idx = x.row(in.b);
  for (uint32_t l = 0; l < x.W; ++l) {
    // An index past the end reads component 0: with c = 3, index 7 reads row in.a. The bound also
    // keeps a stray value in an inactive lane from reaching outside the vector, since those lanes
    // are computed too.
    uint32_t i = idx[l] < in.c ? idx[l] : 0;
    d[l] = x.R[size_t(in.a + i) * x.W + l];
  }
}

// Copies the vector, then overwrites one component per lane. An index of n or more leaves that
// lane's vector as it was. The component and index rows are read after the copy, so they must lie
// outside the result.
void insertDynamic(Exec& x, const Instr& in) {
  // a: vector, b: component, c: index row
  memmove(x.row(in.dst), x.row(in.a), size_t(in.n) * x.W * 4);
  const uint32_t* v = x.row(in.b);
  const uint32_t* idx = x.row(in.c);
  for (uint32_t l = 0; l < x.W; ++l)
    if (idx[l] < in.n) x.R[size_t(in.dst + idx[l]) * x.W + l] = v[l];
}

void select(Exec& x, const Instr& in) {
  // a: condition (d rows: 1 or n), b: true, c: false
  uint32_t* t = x.temp.data();
  const uint32_t W = x.W;
  for (uint32_t r = 0; r < in.n; ++r) {
    // With d = 1 a single condition row decides all components; otherwise each component has its
    // own. Conditions are tested against zero, so any nonzero word picks the second operand.
    const uint32_t* c = x.row(in.a + (in.d == 1 ? 0 : r));
    const uint32_t* a = x.row(in.b + r);
    const uint32_t* b = x.row(in.c + r);
    uint32_t* o = t + r * W;
    forLanes(x, W, [=](size_t l) { o[l] = c[l] ? a[l] : b[l]; });
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}

// ORs b rows after reducing each to 0 or 1, so the result is exactly 0 or 1 whatever nonzero word
// stands for true. No rows give 0.
void any(Exec& x, const Instr& in) {
  uint32_t* d = x.row(in.dst);
  for (uint32_t l = 0; l < x.W; ++l) {
    uint32_t v = 0;
    for (uint32_t r = 0; r < in.b; ++r) v |= x.R[size_t(in.a + r) * x.W + l] ? 1u : 0u;
    d[l] = v;
  }
}

// The counterpart of any: b rows reduced to 0 or 1 and ANDed, starting from 1, so that one zero
// row clears the lane and no rows give 1.
void all(Exec& x, const Instr& in) {
  uint32_t* d = x.row(in.dst);
  for (uint32_t l = 0; l < x.W; ++l) {
    uint32_t v = 1;
    for (uint32_t r = 0; r < in.b; ++r) v &= x.R[size_t(in.a + r) * x.W + l] ? 1u : 0u;
    d[l] = v;
  }
}

// Adds the products component by component, a whole row of lanes at a time. The sums build up in
// temp because dst may be an operand row that a later component still reads.
void dot(Exec& x, const Instr& in) {
  // b rows per operand in c
  float* t = reinterpret_cast<float*>(x.temp.data());
  const uint32_t W = x.W;
  for (uint32_t l = 0; l < W; ++l) t[l] = 0.0f;
  for (uint32_t r = 0; r < in.c; ++r) {
    const float* a = x.frow(in.a + r);
    const float* b = x.frow(in.b + r);
    forLanes(x, W, [=](size_t l) { t[l] += a[l] * b[l]; });
  }
  copyWords(x.row(in.dst), t, W);
}

// Writes straight to dst. That works in place on the vector, since each element is read just
// before it is written, but the scalar's row must stay outside dst because each component reads it
// again.
void vectorTimesScalar(Exec& x, const Instr& in) {
  const float* s = x.frow(in.b);
  float* d = x.frow(in.dst);
  const float* a = x.frow(in.a);
  const size_t W = x.W;
  forRows(x, in.n, W, [=](size_t r, size_t l) { d[r * W + l] = a[r * W + l] * s[l]; });
}

// Matrices are column-major in rows: element (column c, row r) at c * height + r.
void matrixTimesVector(Exec& x, const Instr& in) {
  // a: matrix (c columns of n rows), b: vector (c)
  float* t = reinterpret_cast<float*>(x.temp.data());
  const uint32_t W = x.W, H = in.n;
  std::fill(t, t + size_t(H) * W, 0.0f);
  // One matrix column at a time, each scaled by its vector component and added to the H sums. With
  // H = 3, column 2 row 1 is register row in.a + 7.
  for (uint32_t c = 0; c < in.c; ++c) {
    const float* v = x.frow(in.b + c);
    for (uint32_t r = 0; r < H; ++r) {
      const float* m = x.frow(in.a + c * H + r);
      for (uint32_t l = 0; l < W; ++l) t[r * W + l] += m[l] * v[l];
    }
  }
  copyWords(x.row(in.dst), t, size_t(H) * W);
}

// Result component col is the dot product of the vector with matrix column col, so the matrix rows
// are read in order, H of them per component.
void vectorTimesMatrix(Exec& x, const Instr& in) {
  // a: vector (c = height), b: matrix (n columns of c rows)
  float* t = reinterpret_cast<float*>(x.temp.data());
  const uint32_t W = x.W, H = in.c;
  for (uint32_t col = 0; col < in.n; ++col) {
    float* o = t + col * W;
    for (uint32_t l = 0; l < W; ++l) o[l] = 0.0f;
    for (uint32_t r = 0; r < H; ++r) {
      const float* v = x.frow(in.a + r);
      const float* m = x.frow(in.b + col * H + r);
      for (uint32_t l = 0; l < W; ++l) o[l] += v[l] * m[l];
    }
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}

void matrixTimesMatrix(Exec& x, const Instr& in) {
  // a: K columns of H rows, b: C columns of K rows; result C columns of H (H in d, K in c)
  float* t = reinterpret_cast<float*>(x.temp.data());
  // The number of result columns follows from the result size: n = 12 rows with H = 4 gives C = 3.
  // Element (col, r) sums a's row r of column k times b's row k of column col over the K inner
  // terms.
  const uint32_t W = x.W, H = in.d, K = in.c, C = in.n / in.d;
  for (uint32_t col = 0; col < C; ++col) {
    for (uint32_t r = 0; r < H; ++r) {
      float* o = t + (col * H + r) * W;
      for (uint32_t l = 0; l < W; ++l) o[l] = 0.0f;
      for (uint32_t k = 0; k < K; ++k) {
        const float* av = x.frow(in.a + k * H + r);
        const float* bv = x.frow(in.b + col * K + k);
        for (uint32_t l = 0; l < W; ++l) o[l] += av[l] * bv[l];
      }
    }
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}

void transpose(Exec& x, const Instr& in) {
  // source: c columns of d rows; result: d columns of c rows
  uint32_t* t = x.temp.data();
  const uint32_t W = x.W;
  // Element (column c, row r) moves to column r, row c, and the result's columns are in.c rows
  // high. With 2 columns of 3 rows, source row 2 (column 0, row 2) lands at 2 * 2 + 0 = 4.
  for (uint32_t c = 0; c < in.c; ++c)
    for (uint32_t r = 0; r < in.d; ++r) copyWords(t + (r * in.c + c) * W, x.row(in.a + c * in.d + r), W);
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}

// Column col of the result is the whole column vector times component col of the row vector. It
// writes to dst as it goes and reads both vectors again for later elements, so they must lie
// outside the result.
void outerProduct(Exec& x, const Instr& in) {
  // a: column vector (c rows), b: row vector (d)
  for (uint32_t col = 0; col < in.d; ++col)
    for (uint32_t r = 0; r < in.c; ++r) {
      float* o = x.frow(in.dst + col * in.c + r);
      const float* av = x.frow(in.a + r);
      const float* bv = x.frow(in.b + col);
      for (uint32_t l = 0; l < x.W; ++l) o[l] = av[l] * bv[l];
    }
}

// ---- GLSL.std.450 composites ------------------------------------------------

void length(Exec& x, const Instr& in) {
  // Sums the squares for one lane completely before writing it, so dst may be one of the operand's
  // rows without scratch.
  float* d = x.frow(in.dst);
  for (uint32_t l = 0; l < x.W; ++l) {
    float s = 0;
    for (uint32_t r = 0; r < in.c; ++r) {
      float v = x.frow(in.a + r)[l];
      s += v * v;
    }
    d[l] = std::sqrt(s);
  }
}

// Same scheme as length, on the component differences: a lane's result is stored only after all
// its components have been read.
void distance(Exec& x, const Instr& in) {
  float* d = x.frow(in.dst);
  for (uint32_t l = 0; l < x.W; ++l) {
    float s = 0;
    for (uint32_t r = 0; r < in.c; ++r) {
      float v = x.frow(in.a + r)[l] - x.frow(in.b + r)[l];
      s += v * v;
    }
    d[l] = std::sqrt(s);
  }
}

// The factor is finished before the lane's first component is written, so dst may be the operand.
// A zero vector gives an infinite factor, and 0 times infinity makes its components NaN.
void normalize(Exec& x, const Instr& in) {
  for (uint32_t l = 0; l < x.W; ++l) {
    float s = 0;
    for (uint32_t r = 0; r < in.n; ++r) {
      float v = x.frow(in.a + r)[l];
      s += v * v;
    }
    float k = 1.0f / std::sqrt(s);
    for (uint32_t r = 0; r < in.n; ++r) x.frow(in.dst + r)[l] = x.frow(in.a + r)[l] * k;
  }
}

// Each component needs the other two of both operands, so the three rows go to temp and reach dst
// only at the end.
void cross(Exec& x, const Instr& in) {
  float* t = reinterpret_cast<float*>(x.temp.data());
  const uint32_t W = x.W;
  for (uint32_t l = 0; l < W; ++l) {
    float a0 = x.frow(in.a)[l], a1 = x.frow(in.a + 1)[l], a2 = x.frow(in.a + 2)[l];
    float b0 = x.frow(in.b)[l], b1 = x.frow(in.b + 1)[l], b2 = x.frow(in.b + 2)[l];
    t[l] = a1 * b2 - a2 * b1;
    t[W + l] = a2 * b0 - a0 * b2;
    t[2 * W + l] = a0 * b1 - a1 * b0;
  }
  copyWords(x.row(in.dst), t, 3 * W);
}

// a is the incident vector, b the normal: a - 2 * dot(a, b) * b. For a = (1, -1) and b = (0, 1)
// the dot product is -1 and the result (1, 1). The formula mirrors correctly only for a normal of
// length one, which is not checked.
void reflect(Exec& x, const Instr& in) {
  float* t = reinterpret_cast<float*>(x.temp.data());
  const uint32_t W = x.W;
  for (uint32_t l = 0; l < W; ++l) {
    float dn = 0;
    for (uint32_t r = 0; r < in.n; ++r) dn += x.frow(in.a + r)[l] * x.frow(in.b + r)[l];
    for (uint32_t r = 0; r < in.n; ++r) t[r * W + l] = x.frow(in.a + r)[l] - 2.0f * dn * x.frow(in.b + r)[l];
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}

void refract(Exec& x, const Instr& in) {
  float* t = reinterpret_cast<float*>(x.temp.data());
  const uint32_t W = x.W;
  for (uint32_t l = 0; l < W; ++l) {
    float eta = x.frow(in.c)[l];
    float dn = 0;
    for (uint32_t r = 0; r < in.n; ++r) dn += x.frow(in.a + r)[l] * x.frow(in.b + r)[l];
    // A negative k means total internal reflection, and the lane's result is then the zero vector.
    // With eta = 1.5 and dn = -0.5, k = 1 - 2.25 * 0.75 = -0.6875. The test also keeps that value
    // out of the square root.
    float k = 1.0f - eta * eta * (1.0f - dn * dn);
    for (uint32_t r = 0; r < in.n; ++r)
      t[r * W + l] = k < 0 ? 0.0f : eta * x.frow(in.a + r)[l] - (eta * dn + std::sqrt(k)) * x.frow(in.b + r)[l];
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}

// Returns a when dot(c, b) is below zero, otherwise -a; a dot product of exactly 0 therefore
// negates too.
void faceForward(Exec& x, const Instr& in) {
  float* t = reinterpret_cast<float*>(x.temp.data());
  const uint32_t W = x.W;
  for (uint32_t l = 0; l < W; ++l) {
    float dn = 0;
    for (uint32_t r = 0; r < in.n; ++r) dn += x.frow(in.c + r)[l] * x.frow(in.b + r)[l];
    for (uint32_t r = 0; r < in.n; ++r) t[r * W + l] = dn < 0 ? x.frow(in.a + r)[l] : -x.frow(in.a + r)[l];
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}

namespace {
// The arguments are in row order (a b over c d), while matrices are held by columns. That is why
// callers pass elements 0, 2, 1, 3 of a 2x2.
float det2(float a, float b, float c, float d) { return a * d - b * c; }
float det3(const float* m) {  // column-major 3x3
  return m[0] * det2(m[4], m[7], m[5], m[8]) - m[3] * det2(m[1], m[7], m[2], m[8]) +
         m[6] * det2(m[1], m[4], m[2], m[5]);
}
// n must be 2, 3 or 4: whatever is neither 2 nor 3 is expanded as a 4x4 along its top row. Each
// top element multiplies the determinant left after removing its column, with signs + - + -.
float detN(const float* m, uint32_t n) {
  if (n == 2) return det2(m[0], m[2], m[1], m[3]);
  if (n == 3) return det3(m);
  float s = 0;
  for (uint32_t c = 0; c < 4; ++c) {
    float minor[9];
    uint32_t k = 0;
    for (uint32_t cc = 0; cc < 4; ++cc) {
      if (cc == c) continue;
      for (uint32_t r = 1; r < 4; ++r) minor[k++] = m[cc * 4 + r];
    }
    // minor is column-major 3x3 of the remaining columns and rows 1..3
    float v = det3(minor);
    s += (c % 2 ? -1.0f : 1.0f) * m[c * 4] * v;
  }
  return s;
}
// Collects one lane's matrix, spread over count registers, into consecutive floats in the same
// column-major order. m must have room for count of them; both callers pass 16, enough for a 4x4.
void gatherMatrix(Exec& x, uint32_t row, uint32_t count, uint32_t l, float* m) {
  for (uint32_t i = 0; i < count; ++i) m[i] = x.frow(row + i)[l];
}
}  // namespace

void determinant(Exec& x, const Instr& in) {
  float* d = x.frow(in.dst);
  for (uint32_t l = 0; l < x.W; ++l) {
    float m[16];
    gatherMatrix(x, in.a, in.c * in.c, l, m);
    d[l] = detN(m, in.c);
  }
}

// Inverts by the adjugate: each cofactor divided by the determinant. A determinant of zero is not
// tested for, so such a lane gets infinities or NaN. A 4x4 fills 16 rows of temp, which is why the
// constructor allows at least that many.
void inverse(Exec& x, const Instr& in) {
  const uint32_t n = in.c;
  float* t = reinterpret_cast<float*>(x.temp.data());
  const uint32_t W = x.W;
  for (uint32_t l = 0; l < W; ++l) {
    float m[16], inv[16];
    gatherMatrix(x, in.a, n * n, l, m);
    float det = detN(m, n);
    for (uint32_t c = 0; c < n; ++c)
      for (uint32_t r = 0; r < n; ++r) {
        // cofactor of element (row c, column r) goes to (row r, column c)... adjugate
        float minor[9];
        uint32_t k = 0;
        // Element (column c, row r) of the inverse takes the minor without column r and without
        // row c; the swapped indices do the transposing. For n = 2 and c = r = 0 the only element
        // left is m[3].
        for (uint32_t cc = 0; cc < n; ++cc) {
          if (cc == r) continue;
          for (uint32_t rr = 0; rr < n; ++rr) {
            if (rr == c) continue;
            minor[k++] = m[cc * n + rr];
          }
        }
        // The minor is one size smaller than the matrix: a single element for n = 2, a 2x2 stored
        // by columns for n = 3 and a 3x3 for n = 4.
        float md = n == 2 ? minor[0] : n == 3 ? det2(minor[0], minor[2], minor[1], minor[3]) : det3(minor);
        float sign = ((r + c) % 2) ? -1.0f : 1.0f;
        inv[c * n + r] = sign * md / det;
      }
    for (uint32_t i = 0; i < n * n; ++i) t[i * W + l] = inv[i];
  }
  copyWords(x.row(in.dst), t, size_t(n) * n * W);
}

void modfStruct(Exec& x, const Instr& in) {
  // result: n/2 rows of fraction, then n/2 rows of whole part
  const uint32_t half = in.n / 2;
  for (uint32_t r = 0; r < half; ++r)
    for (uint32_t l = 0; l < x.W; ++l) {
      float ip;
      // Both parts take the operand's sign: -2.75 splits into -0.75 and -2.
      float f = std::modf(x.frow(in.a + r)[l], &ip);
      x.frow(in.dst + r)[l] = f;
      x.frow(in.dst + half + r)[l] = ip;
    }
}

// Splits each component into a fraction of magnitude 0.5 up to but not including 1 and a power of
// two: 8 becomes 0.5 and 4. The first half of the result holds fractions as floats, the second the
// exponents as integers.
void frexpStruct(Exec& x, const Instr& in) {
  const uint32_t half = in.n / 2;
  for (uint32_t r = 0; r < half; ++r)
    for (uint32_t l = 0; l < x.W; ++l) {
      int e;
      float f = std::frexp(x.frow(in.a + r)[l], &e);
      x.frow(in.dst + r)[l] = f;
      x.irow(in.dst + half + r)[l] = e;
    }
}

void ldexp(Exec& x, const Instr& in) {
  for (uint32_t r = 0; r < in.n; ++r)
    for (uint32_t l = 0; l < x.W; ++l) {
      // Clamping changes no result: finite nonzero floats span from 2^-149 to just under 2^128, so
      // a shift by 300 already overflows the smallest and underflows the largest.
      int e = std::clamp(x.irow(in.b + r)[l], -300, 300);
      x.frow(in.dst + r)[l] = std::ldexp(x.frow(in.a + r)[l], e);
    }
}

// The first component goes into the low 16 bits and the second into the high 16.
void packHalf2x16(Exec& x, const Instr& in) {
  uint32_t* d = x.row(in.dst);
  const uint32_t *lo = x.row(in.a), *hi = x.row(in.a + 1);
  forLanes(x, x.W, [=](size_t l) { d[l] = floatToHalfBits(lo[l]) | floatToHalfBits(hi[l]) << 16; });
}

void unpackHalf2x16(Exec& x, const Instr& in) {
  // The result's rows are apart from the operand's (or the operand is the first).
  uint32_t *lo = x.row(in.dst), *hi = x.row(in.dst + 1);
  const uint32_t* v = x.row(in.a);
  forLanes(x, x.W, [=](size_t l) {
    // Read into a local first: when lo is the operand's own row, its store replaces the word that
    // hi still needs.
    const uint32_t w = v[l];
    lo[l] = halfToFloatBits(w & 0xFFFFu);
    hi[l] = halfToFloatBits(w >> 16);
  });
}

void bitfieldInsert(Exec& x, const Instr& in) {
  // a base, b insert, c offset, d count
  for (uint32_t r = 0; r < in.n; ++r)
    for (uint32_t l = 0; l < x.W; ++l) {
      uint32_t off = x.row(in.c)[l] & 31, cnt = x.row(in.d)[l];
      // Shifting a 32-bit value by 32 is undefined, so a count of 32 or more gets the full mask
      // directly. An offset of 8 with a count of 4 gives 0xF after this line and 0xF00 after the
      // shift. Offset and count are one row each, shared by all components.
      uint32_t mask = cnt >= 32 ? 0xFFFFFFFFu : ((1u << cnt) - 1u);
      mask <<= off;
      x.row(in.dst + r)[l] = (x.row(in.a + r)[l] & ~mask) | ((x.row(in.b + r)[l] << off) & mask);
    }
}

void bitfieldExtract(Exec& x, const Instr& in) {
  // a base, b offset, c count, d: signed
  for (uint32_t r = 0; r < in.n; ++r)
    for (uint32_t l = 0; l < x.W; ++l) {
      uint32_t off = x.row(in.b)[l] & 31, cnt = x.row(in.c)[l];
      uint32_t v = x.row(in.a + r)[l] >> off;
      // A count of 0 is handled apart because the sign test below shifts by cnt - 1. A count of 32
      // or more keeps the shifted word as it is.
      if (cnt == 0) {
        v = 0;
      } else if (cnt < 32) {
        v &= (1u << cnt) - 1u;
        // Sign extension: base 0xE0 with offset 4 and count 4 gives 0xE, whose top bit is set, so
        // the upper bits are filled and the result is 0xFFFFFFFE, that is -2.
        if (in.d && (v >> (cnt - 1)) & 1) v |= ~((1u << cnt) - 1u);
      }
      x.row(in.dst + r)[l] = v;
    }
}

// ---- derivatives ------------------------------------------------------------
// Lanes form quads (x bit 0, y bit 1). A neighbour that is not running gives 0.

template <bool Y, bool Fine>
void derivative(Exec& x, const Instr& in) {
  float* t = reinterpret_cast<float*>(x.temp.data());
  const uint32_t W = x.W;
  const uint32_t bit = Y ? 2u : 1u;
  for (uint32_t r = 0; r < in.n; ++r) {
    const float* a = x.frow(in.a + r);
    for (uint32_t l = 0; l < W; ++l) {
      // Coarse: the whole quad shares the difference at its first lane. Fine: each lane uses the
      // pair in its own row or column. For lane 7 in x, coarse compares lanes 4 and 5 while fine
      // compares 6 and 7. The pair is read across lanes, so W must be a multiple of 4.
      uint32_t base = Fine ? (l & ~bit) : (l & ~3u);
      uint32_t other = base | bit;
      t[r * W + l] = (x.act[base] && x.act[other]) ? a[other] - a[base] : 0.0f;
    }
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}
// Explicit instantiation emits all four forms here, so that code which sees only the declaration
// can link to them.
template void derivative<false, false>(Exec&, const Instr&);
template void derivative<true, false>(Exec&, const Instr&);
template void derivative<false, true>(Exec&, const Instr&);
template void derivative<true, true>(Exec&, const Instr&);

// The sum of the absolute x and y differences, picked from the quad as derivative picks them: fine
// lane 7 uses lanes 6 and 7 for x and 5 and 7 for y. A pair with an idle lane contributes 0 while
// the other pair still counts.
template <bool Fine>
void fwidth(Exec& x, const Instr& in) {
  float* t = reinterpret_cast<float*>(x.temp.data());
  const uint32_t W = x.W;
  for (uint32_t r = 0; r < in.n; ++r) {
    const float* a = x.frow(in.a + r);
    for (uint32_t l = 0; l < W; ++l) {
      uint32_t bx = Fine ? (l & ~1u) : (l & ~3u), by = Fine ? (l & ~2u) : (l & ~3u);
      float dx = (x.act[bx] && x.act[bx | 1]) ? a[bx | 1] - a[bx] : 0.0f;
      float dy = (x.act[by] && x.act[by | 2]) ? a[by | 2] - a[by] : 0.0f;
      t[r * W + l] = std::fabs(dx) + std::fabs(dy);
    }
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}
template void fwidth<false>(Exec&, const Instr&);
template void fwidth<true>(Exec&, const Instr&);

// ---- memory -------------------------------------------------------------------

void accessChain(Exec& x, const Instr& in) {
  // a: base pointer; c: constant offset; pool[extra]: terms (index row, stride, clamp) x b,
  // then d: slot index row + 1 (0: none), slot clamp in pool after the terms.
  const uint32_t W = x.W;
  // A pointer is three rows: offset, slot and a third that is passed on unchanged. The offset
  // grows by index times stride for each term: base 16, constant 4 and index 3 with stride 12 give
  // 56.
  const uint32_t* terms = (x.p->pool.data() + (in.extra));
  uint32_t* o = x.temp.data();
  uint32_t* s = o + W;
  const uint32_t* bo = x.row(in.a);
  const uint32_t* bs = x.row(in.a + 1);
  for (uint32_t l = 0; l < W; ++l) o[l] = bo[l] + in.c, s[l] = bs[l];
  for (uint32_t t = 0; t < in.b; ++t) {
    const uint32_t* idx = x.row(terms[3 * t]);
    const uint32_t stride = terms[3 * t + 1], clampTo = terms[3 * t + 2];
    for (uint32_t l = 0; l < W; ++l) {
      uint32_t i = idx[l];
      // A clamp of 0 means no bound, and the index is used as it stands. Otherwise negative
      // indices become 0 and large ones the last element, so the offset stays within the array.
      if (clampTo) i = int32_t(i) < 0 ? 0 : std::min(i, clampTo - 1);
      o[l] += i * stride;
    }
  }
  // The row is stored plus one so that 0 can mean no slot index. Its clamp follows the b terms; a
  // clamp of 0 wraps to the largest unsigned value and so leaves non-negative indices alone.
  if (in.d) {
    const uint32_t* idx = x.row(in.d - 1);
    const uint32_t clampTo = terms[3 * in.b];
    for (uint32_t l = 0; l < W; ++l) s[l] += int32_t(idx[l]) < 0 ? 0 : std::min(idx[l], clampTo - 1);
  }
  // Written only now, because dst may hold the base pointer or an index row that the loops above
  // still read.
  copyWords(x.row(in.dst), o, W);
  copyWords(x.row(in.dst + 1), s, W);
  copyWords(x.row(in.dst + 2), x.row(in.a + 2), W);
}

// Offsets list: pool[extra .. extra + n).
void loadLane(Exec& x, const Instr& in) {
  // The pointer is a register row number per lane, so lanes may read different rows, but each
  // reads its own column. A row at or past p->rows reads as 0, which also covers stray pointers in
  // inactive lanes.
  const uint32_t W = x.W;
  const uint32_t* offs = (x.p->pool.data() + (in.extra));
  const uint32_t* ptr = x.row(in.a);
  const uint32_t limit = x.p->rows;
  uint32_t* t = x.temp.data();
  for (uint32_t c = 0; c < in.n; ++c)
    for (uint32_t l = 0; l < W; ++l) {
      uint32_t r = ptr[l] + offs[c];
      t[c * W + l] = r < limit ? x.R[size_t(r) * W + l] : 0;
    }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}

void storeLane(Exec& x, const Instr& in) {
  // a: pointer, b: value, n in c
  const uint32_t W = x.W;
  const uint32_t* offs = (x.p->pool.data() + (in.extra));
  const uint32_t* ptr = x.row(in.a);
  const uint32_t limit = x.p->rows;
  // Copy first: the value may overlap the destination.
  uint32_t* t = x.temp.data();
  copyWords(t, x.row(in.b), size_t(in.c) * W);
  for (uint32_t c = 0; c < in.c; ++c)
    for (uint32_t l = 0; l < W; ++l) {
      uint32_t r = ptr[l] + offs[c];
      // The mask is applied here because runRange can only put back rows counted from dst, while
      // these destinations are found lane by lane. Stores outside the register file are dropped.
      if (x.act[l] && r < limit) x.R[size_t(r) * W + l] = t[c * W + l];
    }
}

// loadLane and storeLane through a pointer known when decoding (b, d: its row).
void loadVar(Exec& x, const Instr& in) {
  const uint32_t W = x.W;
  const uint32_t* offs = x.p->pool.data() + in.extra;
  const uint32_t limit = x.p->rows;
  for (uint32_t c = 0; c < in.n; ++c) {
    // The row is the same for the whole wave, so each component is one row copy instead of
    // loadLane's lookup per lane. A component outside the register file becomes 0.
    const uint32_t r = in.b + offs[c];
    if (r < limit)
      copyWords(x.row(in.dst + c), x.row(r), W);
    else
      memset(x.row(in.dst + c), 0, W * 4);
  }
}

void storeVar(Exec& x, const Instr& in) {
  const uint32_t W = x.W;
  const uint32_t* offs = x.p->pool.data() + in.extra;
  const uint32_t limit = x.p->rows;
  // The value goes through scratch only when a destination row is one of its
  // own rows, which an earlier component's copy would overwrite.
  bool apart = true;
  // One unsigned comparison tests for a row inside the value: with b = 20 and c = 3, destination
  // 21 gives 1 and overlaps, while 19 wraps to a huge number and counts as apart.
  for (uint32_t c = 0; c < in.c; ++c) apart &= in.d + offs[c] - in.b >= in.c;
  uint32_t* t = apart ? x.row(in.b) : x.temp.data();
  if (!apart) copyWords(t, x.row(in.b), size_t(in.c) * W);
  for (uint32_t c = 0; c < in.c; ++c) {
    const uint32_t r = in.d + offs[c];
    if (r >= limit) continue;
    uint32_t* d = x.row(r);
    const uint32_t* v = t + c * W;
    if (x.full) {
      copyWords(d, v, W);
    } else {
      const uint8_t* act = x.act.data();
      // Inactive lanes are given back their own value, so that the loop stores to all lanes
      // without a branch.
      for (uint32_t l = 0; l < W; ++l) d[l] = act[l] ? v[l] : d[l];
    }
  }
}

void loadShared(Exec& x, const Instr& in) {
  const uint32_t W = x.W;
  const uint32_t* offs = (x.p->pool.data() + (in.extra));
  const uint32_t* ptr = x.row(in.a);
  const uint32_t limit = x.p->sharedWords;
  for (uint32_t c = 0; c < in.n; ++c) {
    uint32_t* d = x.row(in.dst + c);
    for (uint32_t l = 0; l < W; ++l) {
      uint32_t w = ptr[l] + offs[c];
      // Shared offsets count words, not bytes. The relaxed atomic keeps a word whole while another
      // thread stores to it, but orders nothing. Words past the end read as 0.
      d[l] = w < limit ? __atomic_load_n(&x.shared[w], __ATOMIC_RELAXED) : 0;
    }
  }
}

void storeShared(Exec& x, const Instr& in) {
  const uint32_t W = x.W;
  const uint32_t* offs = (x.p->pool.data() + (in.extra));
  const uint32_t* ptr = x.row(in.a);
  const uint32_t limit = x.p->sharedWords;
  for (uint32_t c = 0; c < in.c; ++c) {
    const uint32_t* v = x.row(in.b + c);
    for (uint32_t l = 0; l < W; ++l) {
      uint32_t w = ptr[l] + offs[c];
      // The lane mask is tested here since the target is shared memory, which runRange does not
      // save and restore. Lanes store in ascending order, so the highest lane wins when several
      // name one word.
      if (x.act[l] && w < limit) __atomic_store_n(&x.shared[w], v[l], __ATOMIC_RELAXED);
    }
  }
}

// Null when there are no bindings or the slot is beyond those the program declares. A binding
// found here may still have null data, which callers test themselves.
static inline const BufferBinding* bufferAt(Exec& x, uint32_t slot) {
  return x.bind.buffers && slot < x.p->slots[int(SlotKind::Buffer)] ? &x.bind.buffers[slot] : nullptr;
}

void loadBuffer(Exec& x, const Instr& in) {
  const uint32_t W = x.W;
  const uint32_t* offs = (x.p->pool.data() + (in.extra));
  const uint32_t* ptr = x.row(in.a);
  const uint32_t* slot = x.row(in.a + 1);
  uint32_t* t = x.temp.data();
  for (uint32_t l = 0; l < W; ++l) {
    const BufferBinding* b = bufferAt(x, slot[l]);
    const uint8_t* data = b ? b->data : nullptr;
    const uint64_t size = b ? b->size : 0;
    for (uint32_t c = 0; c < in.n; ++c) {
      // Added in 64 bits so that a large offset cannot wrap back into the buffer. Each component
      // is checked alone: with size 16 and pointer 12, offset 0 still loads but offset 4 gives 0.
      uint64_t at = uint64_t(ptr[l]) + offs[c];
      uint32_t v = 0;
      if (data && at + 4 <= size) memcpy(&v, data + at, 4);
      t[c * W + l] = v;
    }
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}

void storeBuffer(Exec& x, const Instr& in) {
  const uint32_t W = x.W;
  const uint32_t* offs = (x.p->pool.data() + (in.extra));
  const uint32_t* ptr = x.row(in.a);
  const uint32_t* slot = x.row(in.a + 1);
  // Lanes in order (a later lane's store wins); the binding looked up once
  // when every lane names the same one, as they almost always do.
  bool oneSlot = true;
  for (uint32_t l = 0; l < W; ++l) oneSlot &= slot[l] == slot[0];
  const BufferBinding* shared = oneSlot ? bufferAt(x, slot[0]) : nullptr;
  // All lanes name the same slot and nothing is bound there, so there is nothing to store to.
  if (oneSlot && (!shared || !shared->data)) return;
  if (oneSlot) {
    // Every lane writing and every store in bounds: no test per store.
    uint8_t all = 1;
    uint32_t highest = 0, last = 0;
    // The highest pointer and the largest offset bound every store of the wave at once: pointer 48
    // and offset 12 need a buffer of 64 bytes or more. One lane that may not write rules the short
    // path out.
    for (uint32_t l = 0; l < W; ++l) all &= x.act[l] & x.write[l], highest = std::max(highest, ptr[l]);
    for (uint32_t c = 0; c < in.c; ++c) last = std::max(last, offs[c]);
    if (all && uint64_t(highest) + last + 4 <= shared->size) {
      // Locals: a store through data could alias anything reached through x.
      uint8_t* const data = shared->data;
      const uint32_t* const values = x.row(in.b);
      const uint32_t n = in.c;
      // Lanes stay in the outer loop, so overlapping stores land in the same order as on the slow
      // path below.
      for (uint32_t l = 0; l < W; ++l)
        for (uint32_t c = 0; c < n; ++c) memcpy(data + ptr[l] + offs[c], values + size_t(c) * W + l, 4);
      return;
    }
  }
  // The general path: idle lanes, lanes without a buffer and single components out of bounds are
  // skipped one by one, and the rest still store.
  for (uint32_t l = 0; l < W; ++l) {
    if (!x.writes(l)) continue;
    const BufferBinding* b = oneSlot ? shared : bufferAt(x, slot[l]);
    if (!b || !b->data) continue;
    for (uint32_t c = 0; c < in.c; ++c) {
      uint64_t at = uint64_t(ptr[l]) + offs[c];
      if (at + 4 <= b->size) memcpy(b->data + at, &x.row(in.b + c)[l], 4);
    }
  }
}

void loadHandle(Exec& x, const Instr& in) {
  // A UniformConstant pointer's slot row is the handle.
  copyWords(x.row(in.dst), x.row(in.a + 1), x.W);
}

void arrayLength(Exec& x, const Instr& in) {
  // a: pointer to the block; b: byte offset of the runtime array; c: stride
  uint32_t* d = x.row(in.dst);
  const uint32_t* slot = x.row(in.a + 1);
  for (uint32_t l = 0; l < x.W; ++l) {
    const BufferBinding* b = bufferAt(x, slot[l]);
    uint32_t size = b && b->data ? b->size : 0;
    // Whole elements only: 105 bytes with the array at 16 and a stride of 12 give 89 / 12 = 7.
    // Testing size > in.b keeps the subtraction from wrapping, and a missing buffer or a stride of
    // 0 yields 0.
    d[l] = size > in.b && in.c ? (size - in.b) / in.c : 0;
  }
}

// ---- images -------------------------------------------------------------------

static inline const ImageView* imageAt(Exec& x, uint32_t slot) {
  // An unbound slot, a slot out of range and a view without subresources all come back as null, so
  // one test is enough for callers.
  if (!x.bind.images || slot >= x.p->slots[int(SlotKind::Image)]) return nullptr;
  const ImageView* v = x.bind.images[slot];
  return v && v->subs ? v : nullptr;
}
// Never returns null: an unbound or out-of-range slot gets a default sampler, which lets callers
// dereference the result directly.
static inline const SamplerState* samplerAt(Exec& x, uint32_t slot) {
  static const SamplerState kDefault{};
  if (!x.bind.samplers || slot >= x.p->slots[int(SlotKind::Sampler)]) return &kDefault;
  const SamplerState* s = x.bind.samplers[slot];
  return s ? s : &kDefault;
}

// The combined handle is two rows, image slot then sampler slot. The sampling handlers read them
// back as in.a and in.a + 1.
void sampledImage(Exec& x, const Instr& in) {
  copyWords(x.row(in.dst), x.row(in.a), x.W);
  copyWords(x.row(in.dst + 1), x.row(in.b), x.W);
}

void imageOfSampled(Exec& x, const Instr& in) { copyWords(x.row(in.dst), x.row(in.a), x.W); }

// The image info word keeps the dimension in its low four bits and the arrayed flag in bit 4: 0x11
// is an arrayed 2D image.
static inline uint32_t dimOf(uint32_t info) { return info & 15; }
static inline bool arrayedOf(uint32_t info) { return (info >> 4) & 1; }

// The number of coordinates, not counting an array layer. A cube counts as 3 because it is
// addressed by a direction; code that needs the size of a face has to use 2 instead.
static int spatialDims(uint32_t dim) {
  switch (dim) {
    case spv::Dim1D:
    case spv::DimBuffer:
      return 1;
    case spv::Dim2D:
    case spv::DimRect:
    case spv::DimSubpassData:
      return 2;
    default:
      return 3;  // 3D, Cube
  }
}

// Fast: skips the level of detail where it cannot change the result (one mip
// level, the same filter for magnifying and minifying).
template <bool Fast>
void sampleWith(Exec& x, const Instr& in) {
  // The pool entry is a table indexed by the k constants. For optional operands it holds a
  // register row, and 0 means the operand is absent.
  const uint32_t* f = (x.p->pool.data() + (in.extra));
  const uint32_t W = x.W;
  const uint32_t info = f[kInfo];
  const int dims = spatialDims(dimOf(info));
  const bool arrayed = arrayedOf(info);
  const uint32_t mask = f[kMask];
  const uint32_t* imgSlot = x.row(in.a);
  const uint32_t* smpSlot = x.row(in.a + 1);
  uint32_t* t = x.temp.data();
  const bool implicitLod = !(mask & (spv::ImageOperandsLodMask | spv::ImageOperandsGradMask));
  if (Fast && dims == 2 && !arrayed && !f[kOffset] && !f[kDref]) {
    // One image and one sampler for the whole wave, as is common: the 8-bit
    // path a wave at a time, where it applies.
    bool sameSlots = true;
    // Compares all lanes, idle ones included, so a stray slot in an idle lane only costs the wave
    // path and the per-lane loop takes over.
    for (uint32_t l = 0; l < W; ++l) sameSlots &= (imgSlot[l] == imgSlot[0]) & (smpSlot[l] == smpSlot[0]);
    const ImageView* view = sameSlots ? imageAt(x, imgSlot[0]) : nullptr;
    if (view) {
      const SamplerState& s = *samplerAt(x, smpSlot[0]);
      if (view->kind == ImageKind::Tex2D && view->samples == 1 && view->mipCount == 1 && view->layerCount &&
          s.magLinear == s.minLinear && !s.comparison &&
          (view->format == DXGI_FORMAT_R8G8B8A8_UNORM || view->format == DXGI_FORMAT_B8G8R8A8_UNORM) &&
          sampleImage8Wave(*view->sub(0, 0), view->format == DXGI_FORMAT_B8G8R8A8_UNORM, s, s.magLinear,
                           x.frow(f[kCoords]), x.frow(f[kCoords] + 1), x.act.data(), W, in.n, t)) {
        // Reached only if the wave sampler accepted the job; when it returns false, the loop below
        // does the whole wave instead.
        copyWords(x.row(in.dst), t, size_t(in.n) * W);
        return;
      }
    }
  }
  for (uint32_t l = 0; l < W; ++l) {
    const ImageView* view = imageAt(x, imgSlot[l]);
    uint32_t out[4] = {0, 0, 0, 0};
    if (view && x.act[l]) {
      const SamplerState& s = *samplerAt(x, smpSlot[l]);
      // The 8-bit path for single lanes. Here lanes may name different images, and array layers
      // and offsets are allowed, which the wave path above excludes.
      if (Fast && dims == 2 && view->kind == ImageKind::Tex2D && view->samples == 1 && view->mipCount == 1 &&
          view->layerCount && s.magLinear == s.minLinear && !s.comparison && !f[kDref] &&
          (view->format == DXGI_FORMAT_R8G8B8A8_UNORM || view->format == DXGI_FORMAT_B8G8R8A8_UNORM)) {
        const float c[2] = {x.frow(f[kCoords])[l], x.frow(f[kCoords] + 1)[l]};
        // The layer is rounded to the nearest whole number and then clamped to the view: 1.5 picks
        // layer 2, and anything beyond the last picks the last.
        const int layer = arrayed ? int(std::floor(x.frow(f[kCoords] + 2)[l] + 0.5f)) : 0;
        const int off[2] = {f[kOffset] ? x.irow(f[kOffset])[l] : 0, f[kOffset] ? x.irow(f[kOffset] + 1)[l] : 0};
        const Subresource& sub = *view->sub(uint32_t(std::clamp(layer, 0, int(view->layerCount) - 1)), 0);
        sampleImage8(sub, view->format == DXGI_FORMAT_B8G8R8A8_UNORM, s, c, s.magLinear, off, out);
        for (uint32_t i = 0; i < in.n; ++i) t[i * W + l] = out[i];
        continue;
      }
      float c[3] = {0, 0, 0};
      for (int i = 0; i < dims; ++i) c[i] = x.frow(f[kCoords] + i)[l];
      int layer = arrayed ? int(std::floor(x.frow(f[kCoords] + dims)[l] + 0.5f)) : 0;
      const Subresource* base = view->sub(0, 0);
      float size[3] = {float(base->width), float(base->height), float(base->depth)};
      float lod = 0.0f;
      // With one level and equal filters the level cannot show in the result, so lod stays 0 and
      // its whole computation, bias included, is skipped.
      const bool lodMatters = !Fast || view->mipCount != 1 || s.magLinear != s.minLinear;
      auto lodFromGrad = [&](const float* gx, const float* gy) {
        float lx = 0, ly = 0;
        int gd = view->kind == ImageKind::Cube ? 2 : dims;
        for (int i = 0; i < gd; ++i) {
          lx += (gx[i] * size[i]) * (gx[i] * size[i]);
          ly += (gy[i] * size[i]) * (gy[i] * size[i]);
        }
        // Half the log2 of a squared length is the log2 of the length: a step of 4 texels gives m
        // = 16 and level 2. No change at all gives minus infinity, the far end of magnification.
        float m = std::max(lx, ly);
        return m > 0 ? 0.5f * math::log2(m) : -std::numeric_limits<float>::infinity();
      };
      if (!lodMatters) {
      } else if (mask & spv::ImageOperandsLodMask) {
        lod = x.frow(f[kLod])[l];
      } else if (mask & spv::ImageOperandsGradMask) {
        float gx[3] = {0, 0, 0}, gy[3] = {0, 0, 0};
        for (int i = 0; i < dims; ++i) gx[i] = x.frow(f[kGradX] + i)[l], gy[i] = x.frow(f[kGradY] + i)[l];
        lod = lodFromGrad(gx, gy);
      } else if (x.p->stage == Stage::Pixel && implicitLod) {
        // The quad's first lane is the reference, and all four lanes get the same level from it. A
        // direction whose neighbour is idle keeps a gradient of 0. Outside pixel shaders no quad
        // exists, and lod stays 0 unless an operand sets it.
        uint32_t q = l & ~3u;
        float gx[3] = {0, 0, 0}, gy[3] = {0, 0, 0};
        bool hx = x.act[q] && x.act[q | 1], hy = x.act[q] && x.act[q | 2];
        for (int i = 0; i < dims; ++i) {
          const float* cr = x.frow(f[kCoords] + i);
          if (hx) gx[i] = cr[q | 1] - cr[q];
          if (hy) gy[i] = cr[q | 2] - cr[q];
        }
        lod = lodFromGrad(gx, gy);
      }
      // The bias comes before the minimum, so a negative bias cannot push the level below the
      // minimum that the shader asked for.
      if (lodMatters && (mask & spv::ImageOperandsBiasMask)) lod += x.frow(f[kBias])[l];
      if (lodMatters && (mask & spv::ImageOperandsMinLodMask)) lod = std::max(lod, x.frow(f[kMinLod])[l]);
      int off[3] = {0, 0, 0};
      if (f[kOffset])
        for (int i = 0; i < dims; ++i) off[i] = x.irow(f[kOffset] + i)[l];
      float ref = f[kDref] ? x.frow(f[kDref])[l] : 0.0f;
      SamplerState local;
      const SamplerState* sp = &s;
      // A reference value asks for a comparison even if the sampler is not set up for it. The
      // change is made on a copy, because the bound state is shared with other lanes and
      // instructions.
      if (f[kDref] && !s.comparison) {
        local = s;
        local.comparison = true;
        sp = &local;
      }
      sampleImage(*view, *sp, c, lod, layer, ref, off, out);
    }
    for (uint32_t i = 0; i < in.n; ++i) t[i * W + l] = out[i];
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}

void sample(Exec& x, const Instr& in) { sampleWith<false>(x, in); }
void sampleFast(Exec& x, const Instr& in) { sampleWith<true>(x, in); }

// CalculateLevelOfDetail: (level the sampler would use, unclamped level), from
// the quad's derivatives as implicit sampling computes them.
void queryLod(Exec& x, const Instr& in) {
  const uint32_t* f = x.p->pool.data() + in.extra;
  const uint32_t W = x.W;
  // A cube's level is worked out from two coordinates, as lodFromGrad does.
  const int dims = dimOf(f[kInfo]) == spv::DimCube ? 2 : spatialDims(dimOf(f[kInfo]));
  const uint32_t* imgSlot = x.row(in.a);
  const uint32_t* smpSlot = x.row(in.a + 1);
  uint32_t* t = x.temp.data();
  for (uint32_t l = 0; l < W; ++l) {
    const ImageView* view = imageAt(x, imgSlot[l]);
    float clamped = 0.0f, raw = 0.0f;
    // Only pixel waves have quads to take differences from; in other stages, and without a view,
    // both results stay 0.
    if (view && x.p->stage == Stage::Pixel) {
      const Subresource* base = view->sub(0, 0);
      const float size[3] = {float(base->width), float(base->height), float(base->depth)};
      const uint32_t q = l & ~3u;
      const bool hx = x.act[q] && x.act[q | 1], hy = x.act[q] && x.act[q | 2];
      float lx = 0, ly = 0;
      for (int i = 0; i < dims; ++i) {
        const float* cr = x.frow(f[kCoords] + i);
        float gx = hx ? (cr[q | 1] - cr[q]) * size[i] : 0.0f, gy = hy ? (cr[q | 2] - cr[q]) * size[i] : 0.0f;
        lx += gx * gx, ly += gy * gy;
      }
      const float m = std::max(lx, ly);
      // Unlike sampling, a zero gradient gives the lowest finite float here, so the value handed
      // to the shader is not infinite.
      raw = m > 0 ? 0.5f * math::log2(m) : -std::numeric_limits<float>::max();
      const SamplerState& s = *samplerAt(x, smpSlot[l]);
      // Bias and the sampler's range come first, then the levels that the view has. A raw level of
      // 2 on a view with 2 levels becomes 1, if the sampler has no bias and a wide enough range.
      clamped = std::clamp(raw + s.mipLodBias, s.minLod, s.maxLod);
      clamped = std::clamp(clamped, 0.0f, float(view->mipCount - 1));
    }
    t[l] = asU(clamped);
    t[W + l] = asU(raw);
  }
  // Only two rows of temp were filled, so no more than two are copied.
  copyWords(x.row(in.dst), t, size_t(std::min(in.n, 2u)) * W);
}

void gather(Exec& x, const Instr& in) {
  const uint32_t* f = (x.p->pool.data() + (in.extra));
  const uint32_t W = x.W;
  const uint32_t info = f[kInfo];
  const bool arrayed = arrayedOf(info);
  const uint32_t* imgSlot = x.row(in.a);
  const uint32_t* smpSlot = x.row(in.a + 1);
  uint32_t* t = x.temp.data();
  for (uint32_t l = 0; l < W; ++l) {
    const ImageView* view = imageAt(x, imgSlot[l]);
    uint32_t out[4] = {0, 0, 0, 0};
    if (view) {
      float c[3] = {x.frow(f[kCoords])[l], x.frow(f[kCoords] + 1)[l], 0};
      // Float coordinates, so the layer is rounded to the nearest here, whereas texelAddress takes
      // it as an integer.
      int layer = arrayed ? int(std::floor(x.frow(f[kCoords] + 2)[l] + 0.5f)) : 0;
      int off[2] = {0, 0};
      if (f[kOffset]) off[0] = x.irow(f[kOffset])[l], off[1] = x.irow(f[kOffset] + 1)[l];
      // Without a component operand the first component is gathered.
      int comp = f[kComp] ? int(x.row(f[kComp])[l]) : 0;
      float ref = f[kDref] ? x.frow(f[kDref])[l] : 0.0f;
      gatherImage(*view, *samplerAt(x, smpSlot[l]), c, layer, comp, off, f[kDref] != 0, ref, out);
    }
    for (uint32_t i = 0; i < 4; ++i) t[i * W + l] = out[i];
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}

// Resolves integer texel coordinates of lane l; false when outside the view.
static bool texelAddress(Exec& x, const ImageView& view, const uint32_t* f, uint32_t l, uint32_t mip,
                         const Subresource*& sub, uint32_t& px, uint32_t& py, uint32_t& pz) {
  const uint32_t info = f[kInfo];
  const int dims = spatialDims(dimOf(info));
  const bool arrayed = arrayedOf(info);
  int32_t c[4] = {0, 0, 0, 0};
  // Reads the array layer along with the coordinates, as the component after them. The offset
  // below is added to the spatial coordinates and does not move the layer.
  for (int i = 0; i < dims + (arrayed ? 1 : 0) && i < 4; ++i) c[i] = x.irow(f[kCoords] + i)[l];
  if (f[kOffset])
    for (int i = 0; i < dims; ++i) c[i] += x.irow(f[kOffset] + i)[l];
  // Level and layer are checked before view.sub is called with them, since they index the view's
  // subresources.
  if (mip >= view.mipCount) return false;
  int32_t layer = 0;
  if (arrayed) layer = c[dims];
  if (dimOf(info) == spv::DimCube) layer = c[2] + (arrayed ? c[3] * 6 : 0), c[2] = 0;
  // A 3D view is one layer; its third coordinate is a depth, checked against the subresource
  // further down.
  if (view.kind == ImageKind::Tex3D) layer = 0;
  if (layer < 0 || uint32_t(layer) >= view.layerCount) return false;
  sub = view.sub(uint32_t(layer), mip);
  // The sign is tested before the conversion to unsigned. On any of these failures px, py and pz
  // are left unset, so callers must not read them after false.
  if (c[0] < 0 || uint32_t(c[0]) >= sub->width) return false;
  if (dims >= 2 && (c[1] < 0 || uint32_t(c[1]) >= sub->height)) return false;
  if (view.kind == ImageKind::Tex3D && (c[2] < 0 || uint32_t(c[2]) >= sub->depth)) return false;
  px = uint32_t(c[0]);
  py = dims >= 2 ? uint32_t(c[1]) : 0;
  pz = view.kind == ImageKind::Tex3D ? uint32_t(c[2]) : 0;
  return true;
}

void fetch(Exec& x, const Instr& in) {
  // Also ImageRead. a: image handle row.
  const uint32_t* f = (x.p->pool.data() + (in.extra));
  const uint32_t W = x.W;
  const uint32_t* imgSlot = x.row(in.a);
  uint32_t* t = x.temp.data();
  for (uint32_t l = 0; l < W; ++l) {
    const ImageView* view = imageAt(x, imgSlot[l]);
    uint32_t out[4] = {0, 0, 0, 0};
    const Subresource* sub;
    uint32_t px, py, pz;
    // Without a level operand the read is from level 0.
    uint32_t mip = (f[kMask] & spv::ImageOperandsLodMask) ? x.row(f[kLod])[l] : 0;
    if (view && texelAddress(x, *view, f, l, mip, sub, px, py, pz)) {
      if (view->samples > 1) {
        uint32_t s = (f[kMask] & spv::ImageOperandsSampleMask) ? x.row(f[kSample])[l] : 0;
        // The samples of a pixel sit side by side in the row: with 4 samples, pixel 5 and sample 2
        // is texel 22. A sample index out of range leaves the result 0.
        if (s < view->samples) loadTexel(view->format, *sub, px * view->samples + s, py, pz, out);
      } else {
        loadTexel(view->format, *sub, px, py, pz, out);
      }
    }
    for (uint32_t i = 0; i < in.n; ++i) t[i * W + l] = out[i];
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}

void imageWrite(Exec& x, const Instr& in) {
  // a: image handle row, b: texel row (c rows)
  const uint32_t* f = (x.p->pool.data() + (in.extra));
  const uint32_t* imgSlot = x.row(in.a);
  for (uint32_t l = 0; l < x.W; ++l) {
    // Lanes that may not write are skipped here because the image is outside the registers that
    // runRange can restore.
    if (!x.writes(l)) continue;
    const ImageView* view = imageAt(x, imgSlot[l]);
    const Subresource* sub;
    uint32_t px, py, pz;
    if (!view || !texelAddress(x, *view, f, l, 0, sub, px, py, pz)) continue;
    uint32_t v[4] = {0, 0, 0, 0};
    // Components that the shader did not supply are written as 0.
    for (uint32_t i = 0; i < in.c && i < 4; ++i) v[i] = x.row(in.b + i)[l];
    uint32_t bpp = formatBytes(view->format);
    // A format of unknown size or a block-compressed one has no single texel to address, so the
    // write is dropped.
    if (bpp && !formatIsBlockCompressed(view->format))
      writeTexel(view->format, sub->data + size_t(pz) * sub->depthPitch + size_t(py) * sub->rowPitch + size_t(px) * bpp,
                 v);
  }
}

// The subresource that every lane of the wave addresses, when they address
// one: one 2D view in a format with a wide form (wideTexels), one level (the
// level row `mipRow`, or level 0 when it is 0), without offsets, array slices
// or samples. Null otherwise, and the handlers go lane by lane.
static const Subresource* waveSubresource(Exec& x, const Instr& in, uint32_t mipRow) {
  const uint32_t* f = x.p->pool.data() + in.extra;
  const uint32_t info = f[kInfo];
  if (spatialDims(dimOf(info)) != 2 || arrayedOf(info) || f[kOffset]) return nullptr;
  const uint32_t W = x.W;
  const uint32_t* slot = x.row(in.a);
  const uint32_t* mip = mipRow ? x.row(mipRow) : nullptr;
  const uint32_t slot0 = slot[0], mip0 = mip ? mip[0] : 0;
  uint32_t differ = 0;
  // XOR leaves nonzero bits only where slots differ, and ORing them together needs no branch per
  // lane. Idle lanes count as well, so a stray value there sends the wave to the lane-by-lane
  // handler.
  for (uint32_t l = 0; l < W; ++l) differ |= slot[l] ^ slot0;
  if (mip)
    for (uint32_t l = 0; l < W; ++l) differ |= mip[l] ^ mip0;
  if (differ) return nullptr;
  const ImageView* view = imageAt(x, slot0);
  const uint32_t level = mip0;
  // A level past the view's last also returns null, and the slow path then produces the zeros for
  // it.
  if (!view || view->kind != ImageKind::Tex2D || view->samples != 1 || !view->layerCount || level >= view->mipCount ||
      !wideTexels(view->format))
    return nullptr;
  return view->sub(0, level);
}

void fetchFast(Exec& x, const Instr& in) {
  const uint32_t* f = x.p->pool.data() + in.extra;
  const Subresource* sub = waveSubresource(x, in, (f[kMask] & spv::ImageOperandsLodMask) ? f[kLod] : 0);
  // The general handler does the entire instruction; nothing has been written yet.
  if (!sub) return fetch(x, in);
  // Cannot be null: waveSubresource found a subresource through this same slot, and all lanes
  // share it.
  const ImageView& view = *imageAt(x, x.row(in.a)[0]);
  uint32_t* t = x.temp.data();
  loadTexels(view.format, *sub, x.irow(f[kCoords]), x.irow(f[kCoords] + 1), x.W, in.n, t);
  copyWords(x.row(in.dst), t, size_t(in.n) * x.W);
}

void imageWriteFast(Exec& x, const Instr& in) {
  const Subresource* sub = waveSubresource(x, in, 0);
  if (!sub) return imageWrite(x, in);
  const uint32_t* f = x.p->pool.data() + in.extra;
  const uint32_t W = x.W;
  uint8_t* writes = x.edgeLanes.data();  // free outside a block's branch
  const uint8_t* act = x.act.data();
  const uint8_t* write = x.write.data();
  // A lane stores only if it is running and allowed to write; both masks are 0 or 1, so the AND is
  // too.
  for (uint32_t l = 0; l < W; ++l) writes[l] = act[l] & write[l];
  storeTexels(imageAt(x, x.row(in.a)[0])->format, *sub, x.irow(f[kCoords]), x.irow(f[kCoords] + 1), writes, W,
              std::min(in.c, 4u), x.row(in.b));
}

void querySize(Exec& x, const Instr& in) {
  // a: image handle; b: lod row + 1 (0: none); c: image info
  const uint32_t W = x.W;
  const uint32_t* imgSlot = x.row(in.a);
  const int dims = spatialDims(dimOf(in.c));
  const bool arrayed = arrayedOf(in.c);
  uint32_t* t = x.temp.data();
  for (uint32_t l = 0; l < W; ++l) {
    const ImageView* view = imageAt(x, imgSlot[l]);
    uint32_t out[4] = {0, 0, 0, 0};
    // The level's row is stored plus one, with 0 for none. A level that the view does not have
    // leaves all sizes 0.
    uint32_t mip = in.b ? x.row(in.b - 1)[l] : 0;
    if (view && mip < view->mipCount) {
      const Subresource* s = view->sub(0, mip);
      uint32_t v[3] = {s->width, s->height, s->depth};
      // A cube reports width and height only, with the array size after them. It counts cubes, so
      // 12 layers give 2.
      int n = dimOf(in.c) == spv::DimCube ? 2 : dims;
      for (int i = 0; i < n; ++i) out[i] = v[i];
      if (arrayed) out[n] = dimOf(in.c) == spv::DimCube ? view->layerCount / 6 : view->layerCount;
    }
    for (uint32_t i = 0; i < in.n; ++i) t[i * W + l] = out[i];
  }
  copyWords(x.row(in.dst), t, size_t(in.n) * W);
}

void queryLevels(Exec& x, const Instr& in) {
  const uint32_t* imgSlot = x.row(in.a);
  for (uint32_t l = 0; l < x.W; ++l) {
    const ImageView* view = imageAt(x, imgSlot[l]);
    // in.b chooses between the sample count and the number of levels; a missing image answers 0 to
    // either.
    x.row(in.dst)[l] = view ? (in.b ? view->samples : view->mipCount) : 0;
  }
}

// Set in the slot row of a pointer that texelPointer made, so that atomicAddress can tell an image
// slot from a buffer slot. Slots must therefore stay below this bit.
constexpr uint32_t kImageSlotFlag = 0x80000000u;

void texelPointer(Exec& x, const Instr& in) {
  // a: pointer to the image variable (slot in row 1); result (byte offset, slot | flag, layer)
  const uint32_t* f = (x.p->pool.data() + (in.extra));
  const uint32_t* slot = x.row(in.a + 1);
  uint32_t* t = x.temp.data();
  const uint32_t W = x.W;
  for (uint32_t l = 0; l < W; ++l) {
    const ImageView* view = imageAt(x, slot[l]);
    const Subresource* sub;
    uint32_t px, py, pz;
    // All ones marks a texel outside the image; atomicAddress turns it into null, and the atomic
    // is skipped.
    uint32_t off = 0xFFFFFFFFu, layer = 0;
    if (view && texelAddress(x, *view, f, l, 0, sub, px, py, pz)) {
      uint32_t bpp = formatBytes(view->format);
      off = uint32_t(size_t(pz) * sub->depthPitch + size_t(py) * sub->rowPitch + size_t(px) * bpp);
      // Subresources are stored layer by layer, mipCount to each, so the distance from the first
      // gives the layer: index 6 with 3 levels is layer 2.
      layer = uint32_t((sub - view->subs) / view->mipCount);
    }
    t[l] = off;
    t[W + l] = slot[l] | kImageSlotFlag;
    t[2 * W + l] = layer;
  }
  copyWords(x.row(in.dst), t, 3 * W);
}

// ---- atomics ------------------------------------------------------------------

static uint32_t* atomicAddress(Exec& x, uint32_t storage, uint32_t ptrRow, uint32_t l) {
  // The unit of the offset depends on the storage class: words for shared memory, register rows
  // for function and private variables, bytes for images and buffers. The result is null when the
  // access must not happen.
  uint32_t off = x.row(ptrRow)[l];
  if (storage == spv::StorageClassWorkgroup) return off < x.p->sharedWords ? &x.shared[off] : nullptr;
  if (storage == spv::StorageClassFunction || storage == spv::StorageClassPrivate)
    return off < x.p->rows ? &x.R[size_t(off) * x.W + l] : nullptr;
  uint32_t slot = x.row(ptrRow + 1)[l];
  if (slot & kImageSlotFlag) {
    const ImageView* view = imageAt(x, slot & ~kImageSlotFlag);
    // The operations in atomic work on 32-bit words, so only formats of 4 bytes per texel qualify.
    if (!view || off == 0xFFFFFFFFu || formatBytes(view->format) != 4) return nullptr;
    uint32_t layer = x.row(ptrRow + 2)[l];
    if (layer >= view->layerCount) return nullptr;
    const Subresource* s = view->sub(layer, 0);
    // The byte size of level 0: slices times depth, or rows times height when no depth pitch is
    // set.
    size_t size = size_t(s->depthPitch ? s->depthPitch * s->depth : s->rowPitch * s->height);
    return off % 4 == 0 && size_t(off) + 4 <= size ? reinterpret_cast<uint32_t*>(s->data + off) : nullptr;
  }
  const BufferBinding* b = bufferAt(x, slot);
  if (!b || !b->data || off % 4 || uint64_t(off) + 4 > b->size) return nullptr;
  return reinterpret_cast<uint32_t*>(b->data + off);
}

// a: pointer row, b: value row, c: comparator row, d: storage class; op in extra.
void atomic(Exec& x, const Instr& in) {
  const uint32_t W = x.W;
  uint32_t* t = x.temp.data();
  // A lane's own variables live in its registers, so being active is enough. Memory that others
  // can see also requires permission to write, even for a plain load.
  const bool laneMemory = in.d == spv::StorageClassFunction || in.d == spv::StorageClassPrivate;
  for (uint32_t l = 0; l < W; ++l) {
    // Skipped lanes report 0. Lanes run in order, so a later lane sees what earlier ones did to
    // the same word.
    t[l] = 0;
    if (!(laneMemory ? x.act[l] : x.writes(l))) continue;
    uint32_t* p = atomicAddress(x, in.d, in.a, l);
    if (!p) continue;
    uint32_t v = in.b ? x.row(in.b)[l] : 0;
    uint32_t old = 0;
    switch (in.extra) {
      case spv::OpAtomicLoad:
        old = __atomic_load_n(p, __ATOMIC_SEQ_CST);
        break;
      case spv::OpAtomicStore:
        __atomic_store_n(p, v, __ATOMIC_SEQ_CST);
        break;
      case spv::OpAtomicExchange:
        old = __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
        break;
      case spv::OpAtomicCompareExchange: {
        uint32_t expected = x.row(in.c)[l];
        __atomic_compare_exchange_n(p, &expected, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
        // On failure the builtin puts the current value into expected; on success the two were
        // equal already. Either way it is the old value.
        old = expected;
        break;
      }
      case spv::OpAtomicIIncrement:
        old = __atomic_fetch_add(p, 1u, __ATOMIC_SEQ_CST);
        break;
      case spv::OpAtomicIDecrement:
        old = __atomic_fetch_sub(p, 1u, __ATOMIC_SEQ_CST);
        break;
      case spv::OpAtomicIAdd:
        old = __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
        break;
      case spv::OpAtomicISub:
        old = __atomic_fetch_sub(p, v, __ATOMIC_SEQ_CST);
        break;
      case spv::OpAtomicAnd:
        old = __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST);
        break;
      case spv::OpAtomicOr:
        old = __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST);
        break;
      case spv::OpAtomicXor:
        old = __atomic_fetch_xor(p, v, __ATOMIC_SEQ_CST);
        break;
      case spv::OpAtomicUMin:
      case spv::OpAtomicUMax:
      case spv::OpAtomicSMin:
      case spv::OpAtomicSMax: {
        // Minimum and maximum go through a compare-and-swap loop. A failed exchange reloads old,
        // so nv is worked out afresh from the value that got in between.
        old = __atomic_load_n(p, __ATOMIC_SEQ_CST);
        for (;;) {
          uint32_t nv;
          if (in.extra == spv::OpAtomicUMin)
            nv = std::min(old, v);
          else if (in.extra == spv::OpAtomicUMax)
            nv = std::max(old, v);
          else if (in.extra == spv::OpAtomicSMin)
            nv = uint32_t(std::min(int32_t(old), int32_t(v)));
          else
            nv = uint32_t(std::max(int32_t(old), int32_t(v)));
          if (__atomic_compare_exchange_n(p, &old, nv, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) break;
        }
        break;
      }
      default:
        break;
    }
    t[l] = old;
  }
  // n is 0 for an atomic without a result, whose dst must not be written.
  if (in.n) copyWords(x.row(in.dst), t, W);
}

// ---- calls and control flow -----------------------------------------------------

void call(Exec& x, const Instr& in) {
  // a: function index; pool[extra]: b triples (arg row, param row, rows)
  const uint32_t W = x.W;
  // Each function's parameters have fixed rows, so arguments are plain row copies, idle lanes
  // included. The callee runs under the caller's current lane mask.
  const uint32_t* args = (x.p->pool.data() + (in.extra));
  for (uint32_t i = 0; i < in.b; ++i)
    copyWords(x.row(args[3 * i + 1]), x.row(args[3 * i]), size_t(args[3 * i + 2]) * W);
  runFunction(x, in.a);
  if (in.n) {
    const Function& f = x.p->functions[in.a];
    // Only lanes still active take the result. runFunction has already removed discarded lanes
    // from act, so they keep their old value.
    for (uint32_t r = 0; r < in.n; ++r) {
      uint32_t* d = x.row(in.dst + r);
      const uint32_t* s = x.row(f.resultRow + r);
      for (uint32_t l = 0; l < W; ++l)
        if (x.act[l]) d[l] = s[l];
    }
  }
  if (x.anyKilled)
    for (uint32_t l = 0; l < W; ++l) x.act[l] &= x.alive[l];
}

void nop(Exec&, const Instr&) {}

}  // namespace ops

namespace {

// The value in next for a lane with no block left to run. As the largest 16-bit number it loses
// every minimum in lowestNext, and a function's block numbers must stay below it.
constexpr uint16_t kDone = 0xFFFF;

}  // namespace

void runRange(Exec& x, const Instr* code, uint32_t count, bool keepInactive) {
  // Compiled runs read it; a call's blocks set their own and put it back.
  const bool outer = x.keepInactive;
  x.keepInactive = keepInactive;
  // Nobody will read the idle lanes' results, so handlers may overwrite them and nothing is saved.
  if (!keepInactive) {
    for (uint32_t i = 0; i < count; ++i) code[i].fn(x, code[i]);
    x.keepInactive = outer;
    return;
  }
  // Under a partial mask, the active lanes as words of all ones: built at the
  // first instruction that needs them, again after a call (which may kill lanes).
  bool keepReady = false;
  for (uint32_t i = 0; i < count; ++i) {
    const Instr& in = code[i];
    if (x.full || !in.n || in.selfMasked) {
      in.fn(x, in);
      // Such an instruction may be a call, whose own blocks overwrite laneWords and may discard
      // lanes, so the mask must be built again.
      keepReady &= !in.selfMasked;
      continue;
    }
    // Partial mask: keep the inactive lanes' values of the destination.
    const uint32_t W = x.W;
    uint32_t* keep = x.laneWords.data();
    if (!keepReady) {
      const uint8_t* act = x.act.data();
      forLanes(x, W, [=](size_t l) { keep[l] = 0u - uint32_t(act[l] != 0); });
      keepReady = true;
    }
    const size_t words = size_t(in.n) * W;
    uint32_t* d = x.row(in.dst);
    uint32_t* saved = x.scratch.data();
    // Saved before the handler runs, since handlers compute all lanes. scratch is separate from
    // temp, which the handlers use for themselves.
    copyWords(saved, d, words);
    in.fn(x, in);
    // Word masks, not a select on the byte mask, which compiled to a branch per lane.
    forRows(x, in.n, W,
            [=](size_t r, size_t l) { d[r * W + l] = (d[r * W + l] & keep[l]) | (saved[r * W + l] & ~keep[l]); });
  }
  x.keepInactive = outer;
}

namespace {

// Runs block b's instructions. keepInactive: the inactive lanes will run
// later blocks of this call (lanes waiting elsewhere), so their results keep
// their values; lanes that will not (they did not come in, returned or were
// discarded) have no later use of them.
void runInstructions(Exec& x, const Block& b, bool keepInactive) {
  // Without compiled code the block's own range applies.
  if (!x.range) return runRange(x, x.code + b.first, b.count, keepInactive);
  // The block's index comes from its address, so b must be a reference into the program's block
  // array and not a copy.
  const std::pair<uint32_t, uint32_t> r = x.range[&b - x.p->blocks.data()];
  runRange(x, x.code + r.first, r.second, keepInactive);
}

// The edge a switch takes for selector v: the first case that matches (edge
// k + 1 for case k), else the default (edge 0).
constexpr uint32_t kNoEdge = 0xFFFFFFFFu;
// edgeCount includes the default. With cases {5, 9} and edgeCount 3, selector 9 takes edge 2 and
// selector 7 takes edge 0.
uint32_t switchEdge(uint32_t v, const uint32_t* cases, uint32_t edgeCount) {
  for (uint32_t k = 0; k + 1 < edgeCount; ++k)
    if (cases[k] == v) return k + 1;
  return 0;
}

uint32_t laneCount(const uint8_t* lanes, uint32_t W) {
  uint32_t n = 0;
  for (uint32_t l = 0; l < W; ++l) n += lanes[l] != 0;
  return n;
}

// The lowest block any lane waits for (kDone when none does): the block that
// runs next, in SSE2 eight lanes at a time.
uint16_t lowestNext(const uint16_t* next, uint32_t W) {
  uint32_t l = 0;
  uint16_t b = kDone;
  if (W >= 8) {
    // Unsigned 16-bit minimum through the signed one, with the top bit flipped.
    const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
    __m128i m = _mm_set1_epi16(0x7FFF);
    for (; l + 8 <= W; l += 8)
      m = _mm_min_epi16(m, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(next + l)), flip));
    // Folds eight values to one: the upper four onto the lower four, then two onto two, then the
    // last pair.
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epi16(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    m = _mm_min_epi16(m, _mm_shufflelo_epi16(m, _MM_SHUFFLE(2, 3, 0, 1)));
    // Undoes the flip. The cast drops the upper half of the extracted word, which holds another
    // lane's value.
    b = uint16_t(_mm_cvtsi128_si32(m) ^ 0x8000);
  }
  // Lanes left over when W is not a multiple of 8, or all of them when W is below 8.
  for (; l < W; ++l) b = next[l] < b ? next[l] : b;
  return b;
}

// The value copies of edge e for the lanes set in `lanes`, or for every lane
// when `lanes` is null. Clobbers laneWords.
void edgeCopies(Exec& x, const Edge& e, const uint8_t* lanes) {
  if (!e.copyCount) return;
  const uint32_t W = x.W;
  // The copies are triples of (source row, destination row, rows).
  const uint32_t* c = x.p->pool.data() + e.copies;
  uint32_t* m = nullptr;
  if (lanes) {
    m = x.laneWords.data();
    forLanes(x, W, [=](size_t l) { m[l] = 0u - uint32_t(lanes[l] != 0); });
  }
  // Word masks, not a select on the byte mask, which compiled to a branch per lane.
  auto put = [&](uint32_t* d, const uint32_t* v, uint32_t rows) {
    if (!m)
      copyWords(d, v, size_t(rows) * W);
    else
      forRows(x, rows, W, [=](size_t r, size_t l) { d[r * W + l] = (v[r * W + l] & m[l]) | (d[r * W + l] & ~m[l]); });
  };
  if (e.apart) {
    // No destination overlaps a later source, so each copy goes directly; a value copied onto
    // itself is skipped.
    for (uint32_t k = 0; k < e.copyCount; ++k)
      if (c[3 * k] != c[3 * k + 1]) put(x.row(c[3 * k + 1]), x.row(c[3 * k]), c[3 * k + 2]);
    return;
  }
  // The copies of an edge act at the same moment. If two values swap places, copying directly
  // would lose one, so all sources are gathered in temp before the first destination is written.
  uint32_t* t = x.temp.data();
  size_t at = 0;
  for (uint32_t k = 0; k < e.copyCount; ++k) {
    copyWords(t + at, x.row(c[3 * k]), size_t(c[3 * k + 2]) * W);
    at += size_t(c[3 * k + 2]) * W;
  }
  at = 0;
  for (uint32_t k = 0; k < e.copyCount; ++k) {
    put(x.row(c[3 * k + 1]), t + at, c[3 * k + 2]);
    at += size_t(c[3 * k + 2]) * W;
  }
}

// The lanes set in `lanes` take edge e: its copies, then the next block.
void takeEdge(Exec& x, const Edge& e, const uint8_t* lanes, uint16_t* next, uint32_t firstBlock) {
  // The copies need the rows as the block left them, so they are made here, before the target
  // block can run.
  edgeCopies(x, e, lanes);
  const uint16_t target = uint16_t(e.target - firstBlock);
  forLanes(x, x.W, [=](size_t l) {
    // All ones for a lane that takes the edge, else 0, so that the other lanes keep the block they
    // already wait for.
    const uint16_t m = uint16_t(0u - uint32_t(lanes[l] != 0));
    next[l] = uint16_t((target & m) | (next[l] & ~m));
  });
}

// Whether running block b spends the last of a budget. A back-edge (a block
// at or before the one run before) costs one; in a wave of several budgets,
// each with a lane in the block counts against the blocks its own lanes ran.
bool budgetRunsOut(Exec& x, uint16_t b, int32_t* last) {
  if (x.budgets == 1) {
    // Equality counts as well: a block that loops to itself costs one each time. last starts at
    // -1, so entering the function is free. With a budget of 2 the second back-edge returns true.
    const bool out = int32_t(b) <= last[0] && --x.budget[0] == 0;
    last[0] = b;
    return out;
  }
  // Lanes per budget: 16 lanes and 4 budgets give groups of 4, so budget 2 covers lanes 8 to 11.
  const uint32_t n = x.W / x.budgets;
  const uint8_t* act = x.act.data();
  for (uint32_t g = 0; g < x.budgets; ++g) {
    uint8_t any = x.full;
    for (uint32_t l = g * n; !any && l < (g + 1) * n; ++l) any |= act[l];
    // A group without a lane in this block keeps its last block. Otherwise another group's loop
    // would make its next step look like a back-edge.
    if (!any) continue;
    if (int32_t(b) <= last[g] && --x.budget[g] == 0) return true;
    last[g] = b;
  }
  return false;
}

}  // namespace

void runFunction(Exec& x, uint32_t fn) {
  const Function& f = x.p->functions[fn];
  const uint32_t W = x.W;
  // Each call depth has its own next and saved mask, created on first use and kept for later
  // calls, so that a callee does not disturb its caller's bookkeeping.
  if (x.depth >= x.next.size()) {
    x.next.emplace_back(W);
    x.savedAct.emplace_back(W);
  }
  uint16_t* next = x.next[x.depth].data();
  uint8_t* saved = x.savedAct[x.depth].data();
  ++x.depth;
  // The scheduler rewrites act for each block, so the caller's mask is kept aside and put back at
  // the end.
  memcpy(saved, x.act.data(), W);
  uint8_t* act = x.act.data();
  // While every lane still running is at one block (as all are at the entry),
  // the block's branch is taken for all of them without per-lane bookkeeping;
  // a divergence hands over to the general scheduler below, and lanes that
  // meet again at the lowest block waiting hand back.
  const bool fullAtEntry = x.full;
  bool uniform = true;
  uint16_t current = 0;
  int32_t last[Exec::kMaxBudgets];  // per budget, the block run before, to see back-edges
  std::fill_n(last, x.budgets, -1);
  for (;;) {
    uint16_t b = current;
    if (uniform) {
      // No lane left (none came in, or calls discarded them all).
      if (!x.full && !laneCount(act, W)) break;
    } else {
      // Running the lowest block first lets lanes meet again. If a branch at block 1 goes to 2 and
      // 3, which join at 4, the lanes from 2 wait at 4 while 3 runs, and then 4 runs once for all.
      b = lowestNext(next, W);
      if (b == kDone) break;
      uint32_t count = 0, waiting = 0;
      for (uint32_t l = 0; l < W; ++l) {
        act[l] = next[l] == b;
        count += act[l];
        waiting += next[l] != kDone;
      }
      x.full = count == W;
      // No lane waits elsewhere, so the next branch may be taken for all of them together again.
      uniform = count == waiting;
    }
    // Blocks run in layout order except across back-edges, so the budget is
    // spent only there; a callee that ran out stops its callers too.
    if (x.hung || budgetRunsOut(x, b, last)) {
      x.hung = true;
      break;
    }
    const Block& blk = x.p->blocks[f.firstBlock + b];
    // While lanes wait at other blocks their registers must survive this one, so idle lanes are
    // kept unless the wave is uniform.
    runInstructions(x, blk, !uniform);
    const Edge* edges = (x.p->edges.data() + (blk.edges));
    if (uniform) {
      // The edge that all running lanes take, or -1 when they part or the block does not end in a
      // branch.
      int side = -1;
      if (blk.term == Term::Branch) {
        side = 0;
      } else if (blk.term == Term::CondBranch) {
        const uint32_t* c = x.row(blk.cond);
        uint32_t ones = 0, lanes = W;
        if (x.full) {
          for (uint32_t l = 0; l < W; ++l) ones += c[l] != 0;
        } else {
          lanes = laneCount(act, W);
          for (uint32_t l = 0; l < W; ++l) ones += act[l] & uint32_t(c[l] != 0);
        }
        // Edge 0 is for a true condition and edge 1 for a false one; a mixture leaves -1 and goes
        // on to the general scheduler.
        side = ones == lanes ? 0 : ones == 0 ? 1 : -1;
      } else if (blk.term == Term::Switch) {
        // Taken together when every lane running has the first one's selector.
        const uint32_t* sel = x.row(blk.cond);
        uint32_t first = 0;
        // Idle lanes may hold stale selectors, so the comparison starts from the first active lane
        // and masks the others out.
        if (!x.full)
          while (first < W && !act[first]) ++first;
        if (first < W) {
          const uint32_t v = sel[first];
          uint32_t differ = 0;
          for (uint32_t l = 0; l < W; ++l) differ |= (sel[l] ^ v) & (x.full ? ~0u : 0u - uint32_t(act[l]));
          if (!differ) side = int(switchEdge(v, x.p->pool.data() + blk.cases, blk.edgeCount));
        }
      } else if (x.full &&
                 (blk.term == Term::Return || blk.term == Term::ReturnValue || blk.term == Term::Unreachable)) {
        // The whole wave returns at once, so the result is copied by rows and the loop ends
        // without marking lanes.
        if (blk.term == Term::ReturnValue) copyWords(x.row(f.resultRow), x.row(blk.cond), size_t(f.resultRows) * W);
        break;
      }
      if (side >= 0) {
        const Edge& e = edges[side];
        // No mask for a full wave, which makes the copies plain row copies.
        edgeCopies(x, e, x.full ? nullptr : act);
        current = uint16_t(e.target - f.firstBlock);
        continue;
      }
      // Divergence (or a switch, a kill or a return of some lanes): every lane
      // still running is at this block.
      forLanes(x, W, [=](size_t l) { next[l] = act[l] ? b : kDone; });
    }
    // From here on next decides what runs; the top of the loop may switch back.
    uniform = false;
    switch (blk.term) {
      case Term::Branch:
        takeEdge(x, edges[0], act, next, f.firstBlock);
        break;
      case Term::CondBranch: {
        const uint32_t* c = x.row(blk.cond);
        uint8_t* lanes = x.edgeLanes.data();
        for (int side = 0; side < 2; ++side) {
          bool any = false;
          const uint8_t want = side == 0;
          uint8_t seen = 0;
          for (uint32_t l = 0; l < W; ++l) {
            // The first edge's copies change registers of its own lanes alone, so the condition is
            // still intact for the lanes of the second edge.
            lanes[l] = act[l] & uint8_t((c[l] != 0) == want);
            seen |= lanes[l];
          }
          any = seen != 0;
          if (any) takeEdge(x, edges[side], lanes, next, f.firstBlock);
        }
        break;
      }
      case Term::Switch: {
        const uint32_t* sel = x.row(blk.cond);
        const uint32_t* cases = x.p->pool.data() + blk.cases;
        uint32_t* edgeOf = x.laneEdge.data();
        // All edges are chosen before the first copies run, since these may overwrite the
        // selector's row. Idle lanes get a number that matches no edge.
        for (uint32_t l = 0; l < W; ++l) edgeOf[l] = act[l] ? switchEdge(sel[l], cases, blk.edgeCount) : kNoEdge;
        uint8_t* lanes = x.edgeLanes.data();
        for (uint32_t e = 0; e < blk.edgeCount; ++e) {
          uint8_t any = 0;
          for (uint32_t l = 0; l < W; ++l) {
            // Lanes of different cases that share an edge number are moved together, and an edge
            // without lanes is skipped along with its copies.
            lanes[l] = edgeOf[l] == e;
            any |= lanes[l];
          }
          if (any) takeEdge(x, edges[e], lanes, next, f.firstBlock);
        }
        break;
      }
      case Term::ReturnValue:
        // Lanes may return from different blocks, so each one writes only its own column of the
        // result rows.
        for (uint32_t r = 0; r < f.resultRows; ++r) {
          uint32_t* d = x.row(f.resultRow + r);
          const uint32_t* s = x.row(blk.cond + r);
          for (uint32_t l = 0; l < W; ++l)
            if (act[l]) d[l] = s[l];
        }
        [[fallthrough]];
      case Term::Return:
      case Term::Unreachable:
        for (uint32_t l = 0; l < W; ++l)
          if (act[l]) next[l] = kDone;
        break;
      case Term::Kill:
        // Clearing write as well is what makes alive() report the lane as gone after the wave.
        for (uint32_t l = 0; l < W; ++l)
          if (act[l]) next[l] = kDone, x.alive[l] = 0, x.write[l] = 0, x.anyKilled = true;
        break;
    }
    // A lane discarded inside a callee is no longer in act, so the cases above did not move it on.
    // Without this it would wait at its old block and be run again.
    if (x.anyKilled)
      for (uint32_t l = 0; l < W; ++l)
        if (!x.alive[l]) next[l] = kDone;
  }
  --x.depth;
  // Also reached when the budget ran out: the caller gets its lanes back, sees hung at its next
  // block and stops as well.
  memcpy(act, saved, W);
  if (!x.anyKilled) {
    x.full = fullAtEntry;
    return;
  }
  const uint8_t* alive = x.alive.data();
  uint32_t count = 0;
  for (uint32_t l = 0; l < W; ++l) {
    // Discarded lanes stay out of the caller's mask, and full is worked out again because the
    // value from the entry may no longer hold.
    act[l] &= alive[l];
    count += act[l] != 0;
  }
  x.full = count == W;
}

}  // namespace softgpu
