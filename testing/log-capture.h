/* Test helper: captures GLib log messages so that tests can compare the
 * exact texts a library writes.  Header-only; include it from any test. */
#ifndef TESTING_LOG_CAPTURE_H
#define TESTING_LOG_CAPTURE_H

#include <glib.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

// The level is kept without GLib's fatal and recursion flags, so it compares directly with a plain
// level value.
struct LogRecord
{
  std::string    domain;
  GLogLevelFlags level;
  std::string    message;
};

// The process-wide writer appends to the capture registered last, from whichever thread logs. One
// shared mutex guards both that registration and records_.
class LogCapture
{
public:
  LogCapture ()
  {
    install ();
    std::lock_guard<std::mutex> guard (state ().lock);
    state ().current = this;
  }

  ~LogCapture ()
  {
    std::lock_guard<std::mutex> guard (state ().lock);
    // An older capture that ends after a newer one took over must leave the newer one registered.
    if (state ().current == this)
      state ().current = nullptr;
  }

  LogCapture (const LogCapture &) = delete;
  LogCapture &operator= (const LogCapture &) = delete;

  // Returns a copy, so callers iterate without the lock. The mutex is not recursive: messages()
  // must not hold it when calling this.
  std::vector<LogRecord>
  records () const
  {
    std::lock_guard<std::mutex> guard (state ().lock);
    return records_;
  }

  /* Messages (texts only) of one domain at or more severe than `level`
   * (G_LOG_LEVEL_DEBUG gives everything). */
  std::vector<std::string>
  messages (const char *domain = nullptr, GLogLevelFlags level = G_LOG_LEVEL_DEBUG) const
  {
    std::vector<std::string> out;
    // A smaller value is more severe: with G_LOG_LEVEL_WARNING (16) a critical message (8) passes,
    // a debug message (128) does not.
    for (const auto &r : records ())
      if ((domain == nullptr || r.domain == domain) && r.level <= level)
        out.push_back (r.message);
    return out;
  }

  bool
  contains (const std::string &text) const
  {
    auto all = messages ();
    return std::find (all.begin (), all.end (), text) != all.end ();
  }

  // Counts whole texts equal to the argument, not substrings.
  size_t
  count (const std::string &text) const
  {
    auto all = messages ();
    return (size_t) std::count (all.begin (), all.end (), text);
  }

  void
  clear ()
  {
    std::lock_guard<std::mutex> guard (state ().lock);
    records_.clear ();
  }

private:
  struct State
  {
    std::mutex  lock;
    LogCapture *current = nullptr;
  };

  static State &
  state ()
  {
    // Function-local, so the header needs no separate definition and all files including it share
    // one instance.
    static State s;
    return s;
  }

  static GLogWriterOutput
  writer (GLogLevelFlags   level,
          const GLogField *fields,
          gsize            n_fields,
          gpointer         user_data)
  {
    (void) user_data;
    LogRecord record;
    record.level = (GLogLevelFlags) (level & G_LOG_LEVEL_MASK);
    for (gsize i = 0; i < n_fields; i++)
      {
        // A negative length marks a NUL-terminated value; otherwise exactly that many bytes are
        // copied.
        if (g_strcmp0 (fields[i].key, "GLIB_DOMAIN") == 0 && fields[i].value != NULL)
          record.domain = fields[i].length < 0 ? (const char *) fields[i].value
                                               : std::string ((const char *) fields[i].value, fields[i].length);
        else if (g_strcmp0 (fields[i].key, "MESSAGE") == 0 && fields[i].value != NULL)
          record.message = fields[i].length < 0 ? (const char *) fields[i].value
                                                : std::string ((const char *) fields[i].value, fields[i].length);
      }

    {
      // Held through the append, so the destructor cannot unregister the capture midway.
      std::lock_guard<std::mutex> guard (state ().lock);
      if (state ().current != nullptr)
        {
          state ().current->records_.push_back (record);
          return G_LOG_WRITER_HANDLED;
        }
    }
    /* Nothing captures: keep warnings visible, drop the chatter. */
    if (record.level <= G_LOG_LEVEL_WARNING)
      return g_log_writer_standard_streams (level, fields, n_fields, NULL);
    return G_LOG_WRITER_HANDLED;
  }

  static void
  install ()
  {
    // GLib accepts a writer function only once per process, so later captures reuse the installed
    // one.
    static std::once_flag once;
    std::call_once (once, [] { g_log_set_writer_func (writer, NULL, NULL); });
  }

  std::vector<LogRecord> records_;
};

} // namespace testing_support

#endif /* TESTING_LOG_CAPTURE_H */
