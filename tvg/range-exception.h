#ifndef TVG_RANGE_EXCEPTION_H
#define TVG_RANGE_EXCEPTION_H

#include <exception>
#include <string>

/* Raised by the pooled arrays when an element of an empty array is asked
 * for.  It never leaves the library: the flat interface catches it. */
class RangeException : public std::exception
{
public:
  explicit RangeException (const char *message) : message_ (message) {}

  const char *what () const noexcept override { return message_.c_str (); }

private:
  std::string message_;
};

#endif /* TVG_RANGE_EXCEPTION_H */
