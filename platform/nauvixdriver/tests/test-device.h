/* Test objects implementing every driver interface: TestDevice records
 * each slot call as a line of text and answers TRUE (or a new object);
 * TestEmpty implements the interfaces with every slot left empty. */
#ifndef TEST_DEVICE_H
#define TEST_DEVICE_H

#include "nauvixdriver.h"
#include <nauvix-param.h>

#include <string>
#include <vector>

G_BEGIN_DECLS

#define TEST_TYPE_DEVICE (test_device_get_type ())
G_DECLARE_FINAL_TYPE (TestDevice, test_device, TEST, DEVICE, GObject)

#define TEST_TYPE_EMPTY (test_empty_get_type ())
G_DECLARE_FINAL_TYPE (TestEmpty, test_empty, TEST, EMPTY, GObject)

G_END_DECLS

/* A device with the state keys "/state/dev/status" and
 * "/state/dev/value" (integers, read from `status` and `value`). */
TestDevice               *test_device_new   ();
std::vector<std::string>  test_device_calls (TestDevice *device);
void                      test_device_set_state (TestDevice *device, gint64 status, gint64 value);

#endif /* TEST_DEVICE_H */
