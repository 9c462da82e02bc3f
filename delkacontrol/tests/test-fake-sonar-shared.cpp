/* The fake sonar linked against the shared library, as the driver's tests
 * link it: a control opens on it and its state frames arrive. */
#include <gtest/gtest.h>

#include "delka-control.h"
#include "delka-sonar-bus-eth.h"
#include "fake-sonar.h"
#include "wait-until.h"

#include <atomic>

using testing_support::Datagram;
using testing_support::FakeSonar;

TEST (FakeSonarShared, ControlOpensAndStateArrives)
{
  gchar *contents = NULL;
  gsize length = 0;
  g_autofree gchar *path = g_build_filename (TEST_SRCDIR, "..", "..", "tools", "passports", "EP_20004.epf", NULL);
  ASSERT_TRUE (g_file_get_contents (path, &contents, &length, NULL));
  FakeSonar sonar (Datagram (contents, contents + length), 0x5460);
  g_free (contents);

  // Atomic because the signal handler may count on another thread while the test reads.
  std::atomic<int> states { 0 };
  DelkaSonarBusEth *bus = delka_sonar_bus_eth_new (sonar.uri ().c_str (), 0, 64);
  ASSERT_NE (bus, nullptr);
  DelkaControl *control = delka_control_new (DELKA_SONAR_BUS (bus));
  // Gives up the test's own reference; from here the bus is used through the control.
  g_object_unref (bus);
  ASSERT_NE (control, nullptr);
  // The swapped connection passes the counter as first argument. The unary plus turns the lambda
  // into a plain function pointer, which the callback cast needs.
  g_signal_connect_swapped (control, "state-ready", G_CALLBACK (+[] (std::atomic<int> *n) { (*n)++; }), &states);
  // Opening the control has already set the sonar's clock.
  EXPECT_GT (sonar.clock_set_time (), 0);
  // The second argument is a point in monotonic time, two seconds from now, not a duration.
  EXPECT_TRUE (testing_support::wait_until ([&] { return states > 0; },
                                            g_get_monotonic_time () + 2 * G_TIME_SPAN_SECOND));
  delka_control_terminate (control);
  g_object_unref (control);
}
