#ifndef TVG_POOLED_MATRIX_H
#define TVG_POOLED_MATRIX_H

#include "pooled-array.h"

/* Row-major matrix of doubles: a pool block holding the rows, each a pooled
 * array of double. */
class CPooledMatrix
{
public:
  typedef CPooledArray<double> Row;

  explicit CPooledMatrix (int rows = 0, int cols = 0);
  CPooledMatrix (const CPooledMatrix &other);
  CPooledMatrix &operator= (const CPooledMatrix &other);
  ~CPooledMatrix ();

  int Rows () const { return rows_; }
  int Cols () const { return cols_; }

  Row       &operator[] (int i)       { return rows_data_[i]; }
  const Row &operator[] (int i) const { return rows_data_[i]; }

  /* r rows; with k above 0 each row gets k values (contents not kept) and
   * the column count becomes k; with k = 0 the rows are empty, for the
   * caller to fill. */
  void Reshape (int r, int k);

private:
  void TakeRows (int r, int k, const CPooledMatrix *from);
  void GiveRows ();

  Row *rows_data_;
  int  rows_;
  int  cols_;
};

#endif /* TVG_POOLED_MATRIX_H */
