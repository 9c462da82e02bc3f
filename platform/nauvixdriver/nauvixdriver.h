#ifndef NAUVIXDRIVER_H
#define NAUVIXDRIVER_H

/* Every public header of the driver framework library. */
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

#endif /* NAUVIXDRIVER_H */
