#ifndef TVG_PSEUDO_INVERSE_H
#define TVG_PSEUDO_INVERSE_H

#include "pooled-matrix.h"

/* Moore-Penrose pseudo-inverse from the singular value decomposition: the
 * output gets the input's column count as rows and its row count as
 * columns; it may be the input itself.  Singular values below 1e-30 of the
 * largest are left out, so the result gives minimum-norm least-squares
 * solutions of singular systems too.  A single value a gives 1 / a, or 0
 * when |a| is not above 1e-30.  An input with a value that is not finite
 * gives all zeros. */
void PseudoInverse (CPooledMatrix &out, const CPooledMatrix &in);

/* A = U diag(w) V^T for A of M rows and N columns, M at least N, by
 * Householder bidiagonalisation and implicitly shifted QR (Golub-Kahan-
 * Reinsch).  U is M by M, w holds N values in descending order, V is N by N;
 * A is overwritten.  Each singular value gets at most kSvdMaxSweeps QR
 * sweeps; one that has not converged by then is taken as it stands. */
constexpr int kSvdMaxSweeps = 75;
void SvdDecompose (CPooledMatrix &A, CPooledArray<double> &w, CPooledMatrix &U, CPooledMatrix &V);

#endif /* TVG_PSEUDO_INVERSE_H */
