#include "pseudo-inverse.h"

#include <cmath>
#include <utility>

namespace {

const double kSingleValueLimit = 1e-30;
const double kRelativeCut = 1e-30;
const double kHouseholderSkip = 1e-20;
const double kNegligible = 1e-17;

double
SignOf (double x)
{
  return x < 0.0 ? -1.0 : 1.0;
}

void
SetIdentity (CPooledMatrix &m, int order)
{
  m.Reshape (order, order);
  for (int i = 0; i < order; i++)
    {
      m[i].Resize (order);
      m[i][i] = 1.0;
    }
}

/* Right-multiplies columns p and q of m by the rotation (c, s). */
void
RotateColumns (CPooledMatrix &m, int p, int q, double c, double s)
{
  for (int r = 0; r < m.Rows (); r++)
    {
      double y = m[r][p], z = m[r][q];
      m[r][p] = y * c + z * s;
      m[r][q] = z * c - y * s;
    }
}

void
SwapColumns (CPooledMatrix &m, int p, int q, int rows)
{
  for (int r = 0; r < rows; r++)
    std::swap (m[r][p], m[r][q]);
}

/* Householder reduction of A (M by N) to upper bidiagonal form d, e with
 * e[0] = 0; the left reflections are accumulated into U, the right ones
 * into V.  Each reflection is taken with the sign that leaves the norm
 * itself on the bidiagonal; one whose squared norm is at most `skip` is
 * left out. */
void
Bidiagonalise (CPooledMatrix &A, CPooledArray<double> &d, CPooledArray<double> &e,
               CPooledMatrix &U, CPooledMatrix &V, double skip)
{
  int M = A.Rows (), N = A.Cols ();
  CPooledArray<double> v (M > N ? M : N);

  for (int k = 0; k < N; k++)
    {
      /* Left: rows k to M-1 of column k. */
      double sq = 0.0;
      for (int i = k; i < M; i++)
        sq += A[i][k] * A[i][k];
      if (sq <= skip)
        d[k] = 0.0;
      else
        {
          double norm = std::sqrt (sq), x0 = A[k][k], flip = -SignOf (x0);
          for (int i = k; i < M; i++)
            v[i] = A[i][k];
          v[k] = (std::fabs (x0) + norm) * SignOf (x0);
          double vv = 2.0 * norm * (norm + std::fabs (x0));
          /* Q = flip (I - 2 v v^T / vv) on rows k to M-1. */
          for (int j = k + 1; j < N; j++)
            {
              double dot = 0.0;
              for (int i = k; i < M; i++)
                dot += v[i] * A[i][j];
              double f = 2.0 * dot / vv;
              for (int i = k; i < M; i++)
                A[i][j] = flip * (A[i][j] - f * v[i]);
            }
          for (int r = 0; r < M; r++)
            {
              double dot = 0.0;
              for (int i = k; i < M; i++)
                dot += U[r][i] * v[i];
              double f = 2.0 * dot / vv;
              for (int i = k; i < M; i++)
                U[r][i] = flip * (U[r][i] - f * v[i]);
            }
          d[k] = norm;
        }

      if (k + 1 >= N)
        continue;

      /* Right: columns k+1 to N-1 of row k. */
      sq = 0.0;
      for (int j = k + 1; j < N; j++)
        sq += A[k][j] * A[k][j];
      if (sq <= skip)
        {
          e[k + 1] = 0.0;
          continue;
        }
      double norm = std::sqrt (sq), x0 = A[k][k + 1], flip = -SignOf (x0);
      for (int j = k + 1; j < N; j++)
        v[j] = A[k][j];
      v[k + 1] = (std::fabs (x0) + norm) * SignOf (x0);
      double vv = 2.0 * norm * (norm + std::fabs (x0));
      for (int i = k + 1; i < M; i++)
        {
          double dot = 0.0;
          for (int j = k + 1; j < N; j++)
            dot += A[i][j] * v[j];
          double f = 2.0 * dot / vv;
          for (int j = k + 1; j < N; j++)
            A[i][j] = flip * (A[i][j] - f * v[j]);
        }
      for (int r = 0; r < N; r++)
        {
          double dot = 0.0;
          for (int j = k + 1; j < N; j++)
            dot += V[r][j] * v[j];
          double f = 2.0 * dot / vv;
          for (int j = k + 1; j < N; j++)
            V[r][j] = flip * (V[r][j] - f * v[j]);
        }
      e[k + 1] = norm;
    }
}

/* Implicitly shifted QR on the bidiagonal (w, e) until every superdiagonal
 * element is negligible, with the rotations accumulated into U and V. */
void
Diagonalise (CPooledArray<double> &w, CPooledArray<double> &e, CPooledMatrix &U, CPooledMatrix &V)
{
  int N = w.Size ();
  double anorm = 0.0;
  for (int i = 0; i < N; i++)
    anorm = std::fmax (anorm, w[i] + e[i]);
  double eps = kNegligible * anorm;

  for (int k = N - 1; k >= 0; k--)
    for (int sweep = 0;; sweep++)
      {
        bool cancel = true;
        int l;
        for (l = k; l >= 0; l--)
          {
            if (std::fabs (e[l]) <= eps)
              {
                cancel = false;
                break;
              }
            if (std::fabs (w[l - 1]) <= eps)
              break;
          }
        if (cancel)
          {
            /* w[l-1] is negligible: chase e[l] out against rows l to k. */
            int nm = l - 1;
            double c = 0.0, s = 1.0;
            for (int i = l; i <= k; i++)
              {
                double f = s * e[i];
                e[i] = c * e[i];
                if (std::fabs (f) <= eps)
                  break;
                double g = w[i], h = std::hypot (f, g);
                w[i] = h;
                c = g / h;
                s = -f / h;
                RotateColumns (U, nm, i, c, s);
              }
          }

        double z = w[k];
        if (l == k || sweep >= kSvdMaxSweeps)
          {
            if (z < 0.0)
              {
                w[k] = -z;
                for (int r = 0; r < N; r++)
                  V[r][k] = -V[r][k];
              }
            break;
          }

        /* Shift from the trailing 2 by 2 block. */
        int nm = k - 1;
        double x = w[l], y = w[nm], g = e[nm], h = e[k];
        double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
        g = std::hypot (f, 1.0);
        f = ((x - z) * (x + z) + h * ((y / (f + std::copysign (g, f))) - h)) / x;

        double c = 1.0, s = 1.0;
        for (int j = l; j <= nm; j++)
          {
            int i = j + 1;
            g = e[i];
            y = w[i];
            h = s * g;
            g = c * g;
            z = std::hypot (f, h);
            e[j] = z;
            c = f / z;
            s = h / z;
            f = x * c + g * s;
            g = g * c - x * s;
            h = y * s;
            y *= c;
            RotateColumns (V, j, i, c, s);
            z = std::hypot (f, h);
            w[j] = z;
            if (z != 0.0)
              {
                c = f / z;
                s = h / z;
              }
            f = c * g + s * y;
            x = c * y - s * g;
            RotateColumns (U, j, i, c, s);
          }
        e[l] = 0.0;
        e[k] = f;
        w[k] = x;
      }
}

void
Decompose (CPooledMatrix &A, CPooledArray<double> &w, CPooledMatrix &U, CPooledMatrix &V,
           double skip)
{
  int M = A.Rows (), N = A.Cols ();
  CPooledArray<double> e (N);
  w.Resize (N);
  SetIdentity (U, M);
  SetIdentity (V, N);

  Bidiagonalise (A, w, e, U, V, skip);
  Diagonalise (w, e, U, V);

  /* Descending order, columns of U and V following. */
  for (int i = 0; i < N; i++)
    {
      int best = i;
      for (int j = i + 1; j < N; j++)
        if (w[j] > w[best])
          best = j;
      if (best == i)
        continue;
      std::swap (w[i], w[best]);
      SwapColumns (U, i, best, M);
      SwapColumns (V, i, best, N);
    }
}

} // namespace

void
SvdDecompose (CPooledMatrix &A, CPooledArray<double> &w, CPooledMatrix &U, CPooledMatrix &V)
{
  Decompose (A, w, U, V, kHouseholderSkip);
}

void
PseudoInverse (CPooledMatrix &out, const CPooledMatrix &in)
{
  const int rows = in.Rows (), cols = in.Cols ();
  const bool tall = rows >= cols;
  const int M = tall ? rows : cols, N = tall ? cols : rows;

  /* The work matrix (transposed when wide), scaled by a power of two so
   * that its largest magnitude lies in [1, 2): exact, and huge or tiny
   * matrices neither overflow nor underflow.  The Householder skip limit is
   * scaled with it, so that it stays the absolute limit of the unscaled
   * matrix: the fit's normal matrices span many orders of magnitude, and a
   * limit relative to their largest entry would skip reflections of their
   * small parts.  Only for a matrix whose largest magnitude is below 1 does
   * the limit shrink with the square of that magnitude, so that a matrix of
   * tiny values is still inverted rather than taken as zero. */
  CPooledMatrix A (M, N);
  double largest = 0.0;
  bool finite = true;
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++)
      {
        double a = in[i][j];
        finite = finite && std::isfinite (a);
        largest = std::fmax (largest, std::fabs (a));
        if (tall)
          A[i][j] = a;
        else
          A[j][i] = a;
      }

  out.Reshape (cols, rows);
  if (rows == 0 || cols == 0 || !finite)
    return;
  if (rows == 1 && cols == 1)
    {
      double a = A[0][0];
      out[0][0] = std::fabs (a) > kSingleValueLimit ? 1.0 / a : 0.0;
      return;
    }
  if (largest == 0.0)
    return;

  int exponent;
  std::frexp (largest, &exponent);
  exponent -= 1;
  for (int i = 0; i < M; i++)
    for (int j = 0; j < N; j++)
      A[i][j] = std::ldexp (A[i][j], -exponent);

  const double skip = std::ldexp (kHouseholderSkip * std::fmin (1.0, largest * largest), -2 * exponent);

  CPooledArray<double> w, inverse (N);
  CPooledMatrix U, V;
  Decompose (A, w, U, V, skip);

  for (int k = N - 1; k >= 0; k--)
    inverse[k] = w[k] > kRelativeCut * w[0] ? std::ldexp (1.0 / w[k], -exponent) : 0.0;

  for (int i = 0; i < cols; i++)
    for (int j = 0; j < rows; j++)
      {
        double sum = 0.0;
        for (int k = 0; k < N; k++)
          sum += tall ? V[i][k] * inverse[k] * U[j][k] : U[i][k] * inverse[k] * V[j][k];
        out[i][j] = sum;
      }
}
