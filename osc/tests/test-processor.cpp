/* The processor driven by player signals that the test emits:
 * registration, order, edits, statistics, handlers. */
#include "counting-process.h"
#include "osc-test-support.h"
#include "varnel-osc-processor-private.h"

#include "log-capture.h"

#include <gtest/gtest.h>

#include <cmath>

using testing_support::LogCapture;

namespace {

// Registers a counting process built from state and returns the id the processor gives it. The
// pointer handed back through out is borrowed: it carries no reference, so use it only while the
// processor still holds the process.
gint32
add_counting (VarnelOscProcessor *processor, CountingState state, gint math = 0, VarnelOscProcess **out = nullptr)
{
  VarnelOscProcess *p = counting_process_new (state);
  gint32 id = varnel_osc_processor_add_process (processor, p, math);
  if (out != nullptr)
    *out = p;
  // Drops the reference from construction. From here the registered process lives on the
  // processor's own reference, which is what lets tests keep using the out pointer.
  g_object_unref (p);
  return id;
}

// Builds an edit that points a binary at two other entries by id. Fields not set here are zero,
// math included, so the edit asks for no statistics.
VarnelProcess
binary_record (gint32 id, gint32 first, gint32 second)
{
  VarnelProcess r = {};
  r.type = VARNEL_PROCESS_BINARY;
  r.id = id;
  r.binary.first_id = first;
  r.binary.second_id = second;
  r.binary.operation = VARNEL_OPERATION_SUM;
  return r;
}

TEST (Processor, NeedsAPlayer)
{
  // The capture has to exist before the call, or the message would be logged with nothing to
  // collect it.
  LogCapture log;
  EXPECT_EQ (varnel_osc_processor_new (NULL, NULL), nullptr);
  EXPECT_TRUE (log.contains ("VarnelOscProcessor: player object is NULL."));
}

// A refused registration returns -1 and leaves the processor usable: the spectrum added after two
// refusals still gets an id. A successful bind closes registration for good, and a second bind
// returns FALSE.
TEST_F (ProcessorTest, RegistrationEndsAtBind)
{
  gint32 real = varnel_osc_processor_add_real (processor, 2, 1, FALSE, 0);
  ASSERT_NE (real, -1);
  // Only real is registered at this point, so picking 5, or 6 when real happens to be 5, gives an
  // id that is certain to be unknown.
  EXPECT_EQ (varnel_osc_processor_add_spectrum (processor, real == 5 ? 6 : 5, 0), -1);
  EXPECT_EQ (varnel_osc_processor_add_binary (processor, VARNEL_OPERATION_SUM, real, real == 5 ? 6 : 5, 0), -1);
  gint32 spectrum = varnel_osc_processor_add_spectrum (processor, real, 0);
  EXPECT_NE (spectrum, -1);
  EXPECT_EQ (varnel_osc_processor_get_process_type (processor, spectrum), VARNEL_PROCESS_SPECTRUM);
  EXPECT_EQ (varnel_osc_processor_get_process_type (processor, -1), VARNEL_PROCESS_INVALID);

  EXPECT_TRUE (varnel_osc_processor_bind (processor));
  EXPECT_FALSE (varnel_osc_processor_bind (processor));
  EXPECT_EQ (varnel_osc_processor_add_real (processor, 2, 1, FALSE, 0), -1);
  EXPECT_EQ (varnel_osc_processor_add_amplitude (processor, 2, 1, FALSE, FALSE, 0), -1);
  EXPECT_EQ (varnel_osc_processor_add_tvg (processor, 2, 1, FALSE, 0), -1);
  EXPECT_EQ (varnel_osc_processor_add_complex (processor, 2, 1, FALSE, FALSE, 0), -1);
  EXPECT_EQ (varnel_osc_processor_add_signal (processor, 2, 1, FALSE, 0), -1);
  EXPECT_EQ (varnel_osc_processor_add_depth (processor, 1), -1);
  EXPECT_EQ (varnel_osc_processor_add_import (processor, "x"), -1);
  EXPECT_EQ (varnel_osc_processor_add_log (processor, 1), -1);
  // Uses the valid id real as source, so the refusal can only come from the bind and not from a
  // missing source as above.
  EXPECT_EQ (varnel_osc_processor_add_spectrum (processor, real, 0), -1);
  EXPECT_EQ (varnel_osc_processor_add_binary (processor, 1, real, real, 0), -1);
}

// Processes are registered in a different order from the one expected in the journal, which shows
// that the type decides the order and registration does not.
TEST_F (ProcessorTest, TypeOrderAndSameTimeSteps)
{
  std::vector<std::string> journal;
  auto state = [&] (const char *name, VarnelProcessType type) {
    CountingState s;
    s.name = name;
    s.type = type;
    s.journal = &journal;
    return s;
  };
  add_counting (processor, state ("spectrum", VARNEL_PROCESS_SPECTRUM));
  gint32 import = add_counting (processor, state ("import", VARNEL_PROCESS_IMPORT), VARNEL_MATH_MAX);
  add_counting (processor, state ("complex", VARNEL_PROCESS_COMPLEX));
  add_counting (processor, state ("real", VARNEL_PROCESS_REAL));
  ASSERT_TRUE (varnel_osc_processor_bind (processor));
  open ();
  step (5);
  EXPECT_EQ (journal, (std::vector<std::string>{ "real", "complex", "import", "spectrum" }));

  /* The same time again: only the spectrum runs, every statistic again. */
  NauvixComplexFloat max;
  // No range has been set yet, so the maximum covers just the first sample, which equals the step
  // time: 5.
  ASSERT_TRUE (varnel_osc_processor_get_math (processor, import, VARNEL_MATH_MAX, NULL, NULL, &max));
  EXPECT_EQ (max.re, 5.0f);
  varnel_osc_processor_set_math_range (processor, import, 0, 10);
  journal.clear ();
  step (5);
  EXPECT_EQ (journal, std::vector<std::string>{ "spectrum" });
  ASSERT_TRUE (varnel_osc_processor_get_math (processor, import, VARNEL_MATH_MAX, NULL, NULL, &max));
  // The import did not execute again, yet its maximum follows the new range: the samples kept from
  // time 5 run from 5 to 5 + 9 = 14.
  EXPECT_EQ (max.re, 14.0f);
  journal.clear ();
  step (6);
  EXPECT_EQ (journal.size (), 4u);
}

TEST_F (ProcessorTest, BinariesRunAfterWhatTheyRead)
{
  gint32 a = add_counting (processor, {});
  gint32 b = add_counting (processor, {});
  // second is registered before first on purpose. While both read a and b either order works, but
  // after the edit registration order would make second read a result that first has not produced
  // yet.
  gint32 second = varnel_osc_processor_add_binary (processor, VARNEL_OPERATION_SUM, a, b, 0);
  gint32 first = varnel_osc_processor_add_binary (processor, VARNEL_OPERATION_SUM, a, b, 0);
  ASSERT_TRUE (varnel_osc_processor_bind (processor));
  open ();

  /* second now reads first: it must run after it, in the same step. */
  VarnelProcess r = binary_record (second, first, b);
  varnel_osc_processor_edit (processor, &r);
  step (100);
  guint32 n = 0;
  const gfloat *v = varnel_osc_processor_get_real (processor, second, &n);
  ASSERT_EQ (n, 10u);
  // Sample i of a and b is time + i. At time 100 first holds 200 + 2i, and second adds b to give
  // 300 + 3i: 300 at index 0 and 327 at index 9.
  EXPECT_EQ (v[0], 300.0f);
  EXPECT_EQ (v[9], 327.0f);

  /* Loops are refused, directly or round the other binary. */
  LogCapture log;
  struct
  {
    gint32 id, first;
  } loops[] = { { first, first }, { first, second } };
  for (const auto &l : loops)
    {
      r = binary_record (l.id, l.first, b);
      varnel_osc_processor_edit (processor, &r);
    }
  step (200);
  for (const auto &l : loops)
    {
      g_autofree gchar *text =
        g_strdup_printf ("VarnelOscProcessor: the edit of process %d is refused: it would read its own result", l.id);
      // Both loops edit the same id, so each pass builds the same text and finds it twice, once
      // per refused edit.
      EXPECT_EQ (log.count (text), l.id == first ? 2u : 0u);
    }
  // The refused edits leave the wiring as it was: first is still a + b = 400, and second is first
  // + b = 600.
  EXPECT_EQ (varnel_osc_processor_get_real (processor, first, &n)[0], 400.0f);
  EXPECT_EQ (varnel_osc_processor_get_real (processor, second, &n)[0], 600.0f);
}

TEST_F (ProcessorTest, EditQueuedDuringAStepIsKept)
{
  VarnelOscProcess *target = nullptr;
  gint32 other = add_counting (processor, {}, 0, &target);
  CountingState s;
  bool queued = false;
  // Runs inside the process's execution, so the edit arrives while a step is under way. The flag
  // limits it to one; otherwise every step would queue another and the final edit count of 1 would
  // not hold.
  s.on_execute = [&] (gint64) {
    if (queued)
      return;
    queued = true;
    VarnelProcess r = {};
    r.type = VARNEL_PROCESS_REAL;
    r.id = other;
    r.math = VARNEL_MATH_MIN;
    varnel_osc_processor_edit (processor, &r);
  };
  add_counting (processor, s);
  ASSERT_TRUE (varnel_osc_processor_bind (processor));
  open ();
  NauvixComplexFloat value;
  step (1);
  EXPECT_FALSE (varnel_osc_processor_get_math (processor, other, VARNEL_MATH_MIN, NULL, NULL, &value));
  /* Applied at the next step, which then runs everything even at the same
   * time. */
  int before = counting_process_state (target).executes;
  step (1);
  EXPECT_EQ (counting_process_state (target).edits, 1);
  EXPECT_EQ (counting_process_state (target).executes, before + 1);
  EXPECT_TRUE (varnel_osc_processor_get_math (processor, other, VARNEL_MATH_MIN, NULL, NULL, &value));

  /* Unknown ids are dropped. */
  VarnelProcess unknown = {};
  unknown.id = other == 1 ? 2 : 1;
  varnel_osc_processor_edit (processor, &unknown);
  step (2);
  EXPECT_EQ (counting_process_state (target).edits, 1);
}

TEST_F (ProcessorTest, StatisticsOverRanges)
{
  LogCapture log;   /* the depth process finds no track */
  /* Values 0 ... 9 at time 0. */
  const gint flags = VARNEL_MATH_AVR | VARNEL_MATH_AVS | VARNEL_MATH_AVD | VARNEL_MATH_MIN | VARNEL_MATH_MAX;
  gint32 id = add_counting (processor, {}, flags);
  gint32 plain = add_counting (processor, {});
  gint32 depth = varnel_osc_processor_add_depth (processor, 1);
  ASSERT_TRUE (varnel_osc_processor_bind (processor));
  open ();

  // A range takes in from and leaves out to, except that from = to inside the data means one
  // sample. For 2 to 5 the samples are 2, 3, 4: mean 3, mean square 29 / 3, deviation sqrt (29 / 3
  // - 9) = sqrt (2 / 3).
  struct
  {
    bool   set;
    gint64 from, to;
    gint64 from_out, to_out;
    gfloat avr, avs, avd, min, max;
  } cases[] = {
    { false, 0, 0, 0, 0, 0, 0, 0, 0, 0 },          /* no range: the first sample */
    { true, 2, 5, 2, 5, 3, 29.0f / 3, sqrtf (2.0f / 3), 2, 4 },
    { true, 4, 4, 4, 4, 4, 16, 0, 4, 4 },          /* from = to: one sample */
    { true, 10, 10, 10, 10, 0, 0, 0, 0, 0 },       /* at the count: empty */
    { true, 12, 15, 12, 10, 0, 0, 0, 0, 0 },       /* beyond: clamped, empty */
    { true, -5, 3, 0, 3, 1, 5.0f / 3, sqrtf (2.0f / 3), 0, 2 },
    { true, 5, 100, 5, 10, 7, 51, sqrtf (2.0f), 5, 9 },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.from);
      if (c.set)
        varnel_osc_processor_set_math_range (processor, id, c.from, c.to);
      // The time stays 0 throughout, so sample values equal their indices, and the statistics are
      // still worked out again for each new range.
      step (0);
      const std::pair<gint, gfloat> expected[] = { { VARNEL_MATH_AVR, c.avr }, { VARNEL_MATH_AVS, c.avs },
                                                   { VARNEL_MATH_AVD, c.avd }, { VARNEL_MATH_MIN, c.min },
                                                   { VARNEL_MATH_MAX, c.max } };
      for (const auto &e : expected)
        {
          // Starts at -1, which no case expects, so an output left unwritten would show up.
          gint64 from = -1, to = -1;
          NauvixComplexFloat value;
          ASSERT_TRUE (varnel_osc_processor_get_math (processor, id, e.first, &from, &to, &value));
          EXPECT_NEAR (value.re, e.second, 1e-5) << e.first;
          EXPECT_EQ (from, c.from_out);
          EXPECT_EQ (to, c.to_out);
        }
    }
  // Non-zero starting values make it visible that a failed query clears its outputs.
  gint64 from = 1, to = 1;
  NauvixComplexFloat value = { 1, 1 };
  EXPECT_FALSE (varnel_osc_processor_get_math (processor, plain, VARNEL_MATH_AVR, &from, &to, &value));
  EXPECT_FALSE (varnel_osc_processor_get_math (processor, depth, VARNEL_MATH_AVR, &from, &to, &value));
  EXPECT_FALSE (varnel_osc_processor_get_math (processor, id, 32, &from, &to, &value));
  EXPECT_EQ (from, 0);
  EXPECT_EQ (to, 0);
  EXPECT_EQ (value.re, 0.0f);

  /* A range is taken only once the entry has statistics. */
  varnel_osc_processor_set_math_range (processor, plain, 3, 4);
  VarnelProcess r = {};
  r.type = VARNEL_PROCESS_REAL;
  r.id = plain;
  r.math = VARNEL_MATH_MIN;
  varnel_osc_processor_edit (processor, &r);
  step (0);
  ASSERT_TRUE (varnel_osc_processor_get_math (processor, plain, VARNEL_MATH_MIN, &from, &to, &value));
  // The range set before the edit was dropped, so the minimum is that of the first sample, 0. Set
  // again once statistics exist, the same range gives 3.
  EXPECT_EQ (value.re, 0.0f);
  varnel_osc_processor_set_math_range (processor, plain, 3, 4);
  step (0);
  ASSERT_TRUE (varnel_osc_processor_get_math (processor, plain, VARNEL_MATH_MIN, &from, &to, &value));
  EXPECT_EQ (value.re, 3.0f);
}

TEST_F (ProcessorTest, HandlersOpenAtOpeningAndSteps)
{
  VarnelOscProcess *late = nullptr;
  CountingState closed;
  closed.opens = FALSE;
  add_counting (processor, closed, 0, &late);
  add_counting (processor, {});
  ASSERT_TRUE (varnel_osc_processor_bind (processor));
  int changes = 0;
  // The swapped connection passes &changes as the first argument, which is why the lambda takes an
  // int pointer. The unary plus turns the lambda into the plain function pointer that G_CALLBACK
  // can cast.
  g_signal_connect_swapped (processor, "handler-changed", G_CALLBACK (+[] (int *c) { (*c)++; }), &changes);
  open ();
  EXPECT_EQ (changes, 1);
  // Counts requests, including the refused one: late was asked at opening but only the other
  // process caused a change.
  EXPECT_EQ (counting_process_state (late).handlers, 1);
  /* The one without a handler is asked again at every step. */
  counting_process_state (late).opens = TRUE;
  step (1);
  EXPECT_EQ (changes, 2);
  step (2);
  // Still 2 after another step: once a process has its handler it is not asked again.
  EXPECT_EQ (counting_process_state (late).handlers, 2);
}

} // namespace
