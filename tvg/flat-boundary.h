#ifndef TVG_FLAT_BOUNDARY_H
#define TVG_FLAT_BOUNDARY_H

#include <glib.h>

#include <exception>
#include <type_traits>

/* Every flat (C) function of the library runs its body through FlatCall, so
 * that no exception leaves it: an exception is logged as the warning
 * "<function>: <what>" and the function answers its fallback. */

void FlatCallFailed (const char *function, const char *what) noexcept;

/* A body that answers nothing. */
template <typename Body>
void
FlatCall (const char *function, Body &&body) noexcept
{
  static_assert (std::is_void<decltype (body ())>::value,
                 "a body with a result needs a fallback");
  try
    {
      body ();
    }
  catch (const std::exception &e)
    {
      FlatCallFailed (function, e.what ());
    }
  catch (...)
    {
      FlatCallFailed (function, "unknown exception");
    }
}

/* A body that answers a value; `fallback` when it raised. */
template <typename Result, typename Body>
Result
FlatCall (const char *function, Result fallback, Body &&body) noexcept
{
  try
    {
      return body ();
    }
  catch (const std::exception &e)
    {
      FlatCallFailed (function, e.what ());
    }
  catch (...)
    {
      FlatCallFailed (function, "unknown exception");
    }
  return fallback;
}

#endif /* TVG_FLAT_BOUNDARY_H */
