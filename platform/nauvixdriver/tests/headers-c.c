/* Every public header of the driver framework builds as plain C, on its
 * own and through the umbrella header. */
#include "nauvix-actuator-schema.h"
#include "nauvix-actuator.h"
#include "nauvix-antenna-offset.h"
#include "nauvix-device-driver.h"
#include "nauvix-device.h"
#include "nauvix-discover.h"
#include "nauvix-driver-module.h"
#include "nauvix-driver-recorder.h"
#include "nauvix-driver-schema.h"
#include "nauvix-driver-sink.h"
#include "nauvix-sensor-driver.h"
#include "nauvix-sensor-schema.h"
#include "nauvix-sensor.h"
#include "nauvix-sonar-driver.h"
#include "nauvix-sonar-schema.h"
#include "nauvix-sonar.h"
#include "nauvix-uart.h"
#include "nauvixdriver-export.h"
#include "nauvixdriver.h"

int
main (void)
{
  return 0;
}
