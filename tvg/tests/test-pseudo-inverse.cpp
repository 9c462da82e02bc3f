/*
 * Checks PseudoInverse and the SvdDecompose factorisation against closed forms, algebraic
 * identities and an independent long-double inverse. The helpers build matrices, multiply and
 * transpose them, and measure errors by the largest absolute entry. Random matrices come from
 * fixed seeds, so a failure repeats with the same numbers. Tolerances are mostly scaled by the
 * sizes of the matrices, which lets the same checks run for entries near 1e-300 and near 1e300.
 */
#include <gtest/gtest.h>

#include "pseudo-inverse.h"
#include "varu-lsm.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Fills row by row; values must hold at least rows * cols numbers, which is not checked.
CPooledMatrix
Make (int rows, int cols, const std::vector<double> &values)
{
  CPooledMatrix m (rows, cols);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++)
      m[i][j] = values[(size_t) (i * cols + j)];
  return m;
}

CPooledMatrix
Random (int rows, int cols, uint64_t seed, double scale)
{
  CPooledMatrix m (rows, cols);
  // The xorshift steps below would stay at zero for ever from a zero state; the added 1 keeps seed
  // 0 from giving one.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++)
      {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        // The upper 53 bits divided by 2^53 give a number in [0, 1) that a double holds exactly;
        // it is then stretched to [-scale, scale).
        m[i][j] = ((double) (x >> 11) / 9007199254740992.0 * 2.0 - 1.0) * scale;
      }
  return m;
}

CPooledMatrix
Multiply (const CPooledMatrix &a, const CPooledMatrix &b)
{
  CPooledMatrix c (a.Rows (), b.Cols ());
  for (int i = 0; i < a.Rows (); i++)
    for (int j = 0; j < b.Cols (); j++)
      {
        // Summing in long double keeps the rounding of the check itself small beside the error
        // being measured, where that type is wider than double. The columns of a must equal the
        // rows of b.
        long double sum = 0;
        for (int k = 0; k < a.Cols (); k++)
          sum += (long double) a[i][k] * b[k][j];
        c[i][j] = (double) sum;
      }
  return c;
}

CPooledMatrix
Transpose (const CPooledMatrix &a)
{
  CPooledMatrix t (a.Cols (), a.Rows ());
  for (int i = 0; i < a.Rows (); i++)
    for (int j = 0; j < a.Cols (); j++)
      t[j][i] = a[i][j];
  return t;
}

double
Norm (const CPooledMatrix &a)
{
  double largest = 0;
  for (int i = 0; i < a.Rows (); i++)
    for (int j = 0; j < a.Cols (); j++)
      largest = std::fmax (largest, std::fabs (a[i][j]));
  return largest;
}

// Walks the shape of a, so b must be at least as large; callers check the shapes first where they
// could differ.
double
Distance (const CPooledMatrix &a, const CPooledMatrix &b)
{
  double largest = 0;
  for (int i = 0; i < a.Rows (); i++)
    for (int j = 0; j < a.Cols (); j++)
      largest = std::fmax (largest, std::fabs (a[i][j] - b[i][j]));
  return largest;
}

void
ExpectMatrix (const CPooledMatrix &m, int rows, int cols, const std::vector<double> &values,
              double tolerance)
{
  // A failed ASSERT leaves only this helper, and the calling test goes on with its next case.
  ASSERT_EQ (m.Rows (), rows);
  ASSERT_EQ (m.Cols (), cols);
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++)
      EXPECT_NEAR (m[i][j], values[(size_t) (i * cols + j)], tolerance) << i << "," << j;
}

/* The four Penrose identities, each relative to the sizes of its terms. */
void
ExpectPenrose (const CPooledMatrix &A, const CPooledMatrix &X, const char *what)
{
  ASSERT_EQ (X.Rows (), A.Cols ()) << what;
  ASSERT_EQ (X.Cols (), A.Rows ()) << what;
  double a = Norm (A), x = Norm (X), tolerance = 1e-11;
  CPooledMatrix AX = Multiply (A, X), XA = Multiply (X, A);
  // The factors are multiplied from left to right and alternate between a and x on purpose: at
  // scale 1e300, a * a would overflow, while a * x stays moderate because x is then small.
  EXPECT_LE (Distance (Multiply (AX, A), A), tolerance * a * x * a) << what;
  EXPECT_LE (Distance (Multiply (XA, X), X), tolerance * x * a * x) << what;
  EXPECT_LE (Distance (Transpose (AX), AX), tolerance * a * x) << what;
  EXPECT_LE (Distance (Transpose (XA), XA), tolerance * a * x) << what;
}

} // namespace

TEST (PseudoInverse, ClosedFormCases)
{
  CPooledMatrix out;

  PseudoInverse (out, Make (3, 3, { 1, 0, 0, 0, 1, 0, 0, 0, 1 }));
  ExpectMatrix (out, 3, 3, { 1, 0, 0, 0, 1, 0, 0, 0, 1 }, 1e-15);

  // Rank one with the single non-zero singular value 2: the result is the matrix divided by 2
  // squared, 0.25 everywhere.
  PseudoInverse (out, Make (2, 2, { 1, 1, 1, 1 }));
  ExpectMatrix (out, 2, 2, { 0.25, 0.25, 0.25, 0.25 }, 1e-15);

  // A singular value of 1e-40 beside 1 counts as zero, so its place holds exactly 0 and not 1e40.
  PseudoInverse (out, Make (2, 2, { 1, 0, 0, 1e-40 }));
  ExpectMatrix (out, 2, 2, { 1, 0, 0, 0 }, 0.0);

  PseudoInverse (out, Make (2, 2, { 4, 0, 0, -0.5 }));
  ExpectMatrix (out, 2, 2, { 0.25, 0, 0, -2 }, 1e-15);

  /* Normal matrix of a straight-line fit through x = 0, 1, 2. */
  PseudoInverse (out, Make (2, 2, { 3, 3, 3, 5 }));
  // The determinant is 3 * 5 - 3 * 3 = 6, which gives 5/6, -3/6 and 3/6.
  ExpectMatrix (out, 2, 2, { 5.0 / 6, -0.5, -0.5, 0.5 }, 1e-14);

  // For a single number the cut-off is absolute: 1e-30 in magnitude still gives 0, 1e-29 is
  // inverted. Larger shapes do not share it, since the identities below must hold for them at
  // scale 1e-300.
  const struct { double a, inverse; } singles[] = {
    { 2, 0.5 }, { -4, -0.25 }, { 0, 0 }, { 1e-31, 0 }, { -1e-30, 0 }, { 1e-29, 1e29 },
  };
  for (const auto &c : singles)
    {
      PseudoInverse (out, Make (1, 1, { c.a }));
      // The tolerance is relative, so an expected 0 has to be met exactly.
      ExpectMatrix (out, 1, 1, { c.inverse }, std::fabs (c.inverse) * 1e-15);
    }

  /* A single row and a single column: x^T / |x|^2. */
  PseudoInverse (out, Make (1, 3, { 1, 2, 2 }));
  ExpectMatrix (out, 3, 1, { 1.0 / 9, 2.0 / 9, 2.0 / 9 }, 1e-15);
  PseudoInverse (out, Make (2, 1, { 3, 4 }));
  ExpectMatrix (out, 1, 2, { 3.0 / 25, 4.0 / 25 }, 1e-15);
}

TEST (PseudoInverse, WideInputIsTheTransposeOfTheTallOne)
{
  CPooledMatrix wide = Random (2, 3, 5, 1.0), of_wide, of_tall;
  PseudoInverse (of_wide, wide);
  PseudoInverse (of_tall, Transpose (wide));
  ASSERT_EQ (of_wide.Rows (), 3);
  ASSERT_EQ (of_wide.Cols (), 2);
  EXPECT_LE (Distance (of_wide, Transpose (of_tall)), 1e-13 * Norm (of_wide));
}

TEST (PseudoInverse, OutputMayBeTheInput)
{
  for (const CPooledMatrix &input : { Random (3, 3, 9, 1.0), Random (2, 4, 10, 1.0) })
    {
      // For the 2 by 4 input the output has shape 4 by 2, so reshaping the output before the input
      // has been read would destroy it. The result must equal the separate one bit for bit.
      CPooledMatrix separate, same (input);
      PseudoInverse (separate, input);
      PseudoInverse (same, same);
      ASSERT_EQ (same.Rows (), separate.Rows ());
      ASSERT_EQ (same.Cols (), separate.Cols ());
      EXPECT_EQ (Distance (same, separate), 0.0);
    }
}

TEST (PseudoInverse, PenroseIdentities)
{
  int seed = 100;
  // Squares of entries near 1e-300 or 1e300 leave the range of double, so these scales fail unless
  // the computation guards against underflow and overflow.
  for (double scale : { 1.0, 1e-150, 1e150, 1e-300, 1e300 })
    for (auto shape : { std::make_pair (2, 2), std::make_pair (3, 3), std::make_pair (5, 3),
                        std::make_pair (3, 6), std::make_pair (8, 8) })
      {
        CPooledMatrix A = Random (shape.first, shape.second, (uint64_t) seed++, scale), X;
        PseudoInverse (X, A);
        // std::to_string prints six decimals, so both small scales appear as 0.000000 in a failure
        // message.
        ExpectPenrose (A, X, ("random scale " + std::to_string (scale)).c_str ());
      }

  /* Singular: rank one, a zero row, a repeated column. */
  CPooledMatrix u = Random (4, 1, 1, 1.0), v = Random (1, 3, 2, 1.0), X;
  CPooledMatrix rank_one = Multiply (u, v);
  PseudoInverse (X, rank_one);
  ExpectPenrose (rank_one, X, "rank one");

  CPooledMatrix zero_row = Random (3, 3, 3, 1.0);
  for (int j = 0; j < 3; j++)
    zero_row[1][j] = 0.0;
  PseudoInverse (X, zero_row);
  ExpectPenrose (zero_row, X, "zero row");

  // Two equal columns make the matrix singular at a tiny scale: the cut-off has to drop the
  // singular value left by rounding yet keep the others, although all are far below 1.
  CPooledMatrix repeated = Random (4, 3, 4, 1e-200);
  for (int i = 0; i < 4; i++)
    repeated[i][2] = repeated[i][0];
  PseudoInverse (X, repeated);
  ExpectPenrose (repeated, X, "repeated column");

  /* Normal matrix of a cubic fit over distances up to 1000 m. */
  CPooledMatrix normal (3, 3);
  for (int p = 0; p <= 100; p++)
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        normal[i][j] += std::pow (p * 10.0, i + j);
  PseudoInverse (X, normal);
  ExpectPenrose (normal, X, "normal matrix");

  CPooledMatrix zeros (3, 2);
  PseudoInverse (X, zeros);
  ExpectMatrix (X, 2, 3, { 0, 0, 0, 0, 0, 0 }, 0.0);
}

TEST (PseudoInverse, NonFiniteInputGivesZeros)
{
  const double bad[] = { std::nan (""), std::numeric_limits<double>::infinity (),
                         -std::numeric_limits<double>::infinity () };
  for (double value : bad)
    for (auto shape : { std::make_pair (1, 1), std::make_pair (3, 3), std::make_pair (2, 3) })
      {
        CPooledMatrix A = Random (shape.first, shape.second, 7, 1.0), X;
        // One bad entry, in the last column of the first row, is enough to turn the whole result
        // into zeros; the shape is still that of the transpose.
        A[0][shape.second - 1] = value;
        PseudoInverse (X, A);
        ASSERT_EQ (X.Rows (), shape.second);
        ASSERT_EQ (X.Cols (), shape.first);
        EXPECT_EQ (Norm (X), 0.0) << value;
      }
}

TEST (SvdDecompose, FactorsIntoOrthogonalMatricesAndDescendingValues)
{
  for (auto shape : { std::make_pair (3, 3), std::make_pair (6, 2), std::make_pair (7, 5) })
    {
      const int M = shape.first, N = shape.second;
      // The decomposition works on a copy, so A stays available for comparison with the product of
      // the factors.
      CPooledMatrix A = Random (M, N, 42, 3.0), work (A), U, V;
      CPooledArray<double> w;
      SvdDecompose (work, w, U, V);
      // U is the full M by M matrix also for tall input, which is why S below is M by N: only then
      // do U, S and the transpose of V multiply back to the shape of A.
      ASSERT_EQ (U.Rows (), M);
      ASSERT_EQ (U.Cols (), M);
      ASSERT_EQ (V.Rows (), N);
      ASSERT_EQ (V.Cols (), N);
      ASSERT_EQ (w.Size (), N);
      for (int k = 0; k + 1 < N; k++)
        EXPECT_GE (w[k], w[k + 1]);
      EXPECT_GE (w[N - 1], 0.0);

      CPooledMatrix S (M, N);
      for (int k = 0; k < N; k++)
        S[k][k] = w[k];
      EXPECT_LE (Distance (Multiply (Multiply (U, S), Transpose (V)), A), 1e-13);

      CPooledMatrix identity_M (M, M), identity_N (N, N);
      for (int i = 0; i < M; i++)
        identity_M[i][i] = 1.0;
      for (int i = 0; i < N; i++)
        identity_N[i][i] = 1.0;
      EXPECT_LE (Distance (Multiply (Transpose (U), U), identity_M), 1e-14);
      EXPECT_LE (Distance (Multiply (Transpose (V), V), identity_N), 1e-14);
    }
}

namespace {

/* The inverse of a regular 3 by 3 matrix by Gauss-Jordan elimination with
 * partial pivoting in long double. */
std::vector<long double>
LongDoubleInverse (const CPooledMatrix &m)
{
  // Each row holds the matrix on the left and the identity on the right; turning the left half
  // into the identity leaves the inverse in the right half.
  long double a[3][6] = {};
  for (int r = 0; r < 3; r++)
    {
      for (int c = 0; c < 3; c++)
        a[r][c] = m[r][c];
      a[r][3 + r] = 1.0L;
    }
  for (int k = 0; k < 3; k++)
    {
      int pivot = k;
      // The largest entry at or below the diagonal becomes the pivot, which avoids division by a
      // zero diagonal entry and limits the growth of rounding errors.
      for (int r = k + 1; r < 3; r++)
        if (std::fabs (a[r][k]) > std::fabs (a[pivot][k]))
          pivot = r;
      for (int c = 0; c < 6; c++)
        std::swap (a[k][c], a[pivot][c]);
      // The pivot is copied first because the loop overwrites a[k][k] with 1 on its way; the same
      // holds for f below.
      const long double p = a[k][k];
      for (int c = 0; c < 6; c++)
        a[k][c] /= p;
      for (int r = 0; r < 3; r++)
        if (r != k)
          {
            const long double f = a[r][k];
            for (int c = 0; c < 6; c++)
              a[r][c] -= f * a[k][c];
          }
    }
  std::vector<long double> inverse;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      inverse.push_back (a[r][3 + c]);
  return inverse;
}

} // namespace

/* The normal matrices of the parabola fit for windows of 0.5 to 8 km at the
 * sampling rates of the signals (12.5 to 125 kHz): every entry of the
 * pseudo-inverse within 1e-6 of a long-double inverse. */
TEST (PseudoInverse, NormalMatricesOfLongFitWindows)
{
  for (double rate : { 12500.0, 25000.0, 62500.0, 125000.0 })
    for (double metres : { 500.0, 1000.0, 2000.0, 4000.0, 6000.0, 8000.0 })
      {
        // Samples per metre of range at 1500 m/s, with the factor 2 for the way out and back:
        // 12500 Hz gives about 16.7, so a window of 500 m has 8333 points and the largest one,
        // 8000 m at 125000 Hz, about 1.33 million.
        const double spm = 2.0 * rate / 1500.0;
        const int points = (int) (metres * spm);
        CPooledMatrix X;
        PseudoInverse (X, CVaruLSM::NormalMatrix (3, points, spm));
        const std::vector<long double> reference = LongDoubleInverse (CVaruLSM::NormalMatrix (3, points, spm));
        double worst = 0.0;
        // The error is taken relative to each entry separately, since entries of very different
        // size would otherwise hide the errors of the small ones.
        for (int i = 0; i < 9; i++)
          worst = std::fmax (worst, (double) std::fabs ((X[i / 3][i % 3] - reference[(size_t) i]) / reference[(size_t) i]));
        EXPECT_LE (worst, 1e-6) << rate << " Hz, " << metres << " m: [0][0] " << X[0][0] << " for "
                                << (double) reference[0];
      }
}
