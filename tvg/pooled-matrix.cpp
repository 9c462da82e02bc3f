/*
 * Manages a matrix as one pool block of row objects, each owning its own pooled storage. TakeRows
 * obtains the block and constructs the rows in it, and GiveRows undoes both; the constructors,
 * assignment, Reshape and the destructor are built on this pair. GiveRows must come before
 * TakeRows on a filled matrix, since TakeRows overwrites the pointer.
 */
#include "pooled-matrix.h"

#include <new>

CPooledMatrix::CPooledMatrix (int rows, int cols)
  : rows_data_ (nullptr), rows_ (0), cols_ (std::max (cols, 0))
{
  TakeRows (rows, cols_, nullptr);
}

CPooledMatrix::CPooledMatrix (const CPooledMatrix &other)
  : rows_data_ (nullptr), rows_ (0), cols_ (other.cols_)
{
  TakeRows (other.rows_, 0, &other);
}

CPooledMatrix &
CPooledMatrix::operator= (const CPooledMatrix &other)
{
  if (&other == this)
    return *this;
  if (other.rows_ == rows_)
    for (int i = 0; i < rows_; i++)
      rows_data_[i] = other.rows_data_[i];
  else
    {
      GiveRows ();
      TakeRows (other.rows_, 0, &other);
    }
  cols_ = other.cols_;
  return *this;
}

CPooledMatrix::~CPooledMatrix ()
{
  GiveRows ();
}

void
CPooledMatrix::Reshape (int r, int k)
{
  GiveRows ();
  TakeRows (r, std::max (k, 0), nullptr);
  // With k at 0 or below, the column count keeps its former value although the rows are empty.
  if (k > 0)
    cols_ = k;
}

/* A rows block of r rows, each a copy of the row of `from` or else k zeros. */
void
CPooledMatrix::TakeRows (int r, int k, const CPooledMatrix *from)
{
  rows_ = std::max (r, 0);
  rows_data_ = static_cast<Row *> (
      CBlockPool::Instance ().Allocate ((size_t) rows_ * sizeof (Row)));
  for (int i = 0; i < rows_; i++)
    if (from != nullptr)
      new (&rows_data_[i]) Row (from->rows_data_[i]);
    else
      new (&rows_data_[i]) Row (k);
}

void
CPooledMatrix::GiveRows ()
{
  // The rows give back their own blocks first; rows_ must still hold the allocated count, because
  // Free is told the size.
  for (int i = 0; i < rows_; i++)
    rows_data_[i].~Row ();
  CBlockPool::Instance ().Free (rows_data_, (size_t) rows_ * sizeof (Row));
  rows_data_ = nullptr;
  rows_ = 0;
}
