#pragma once
// The settings pages of the sensors (connected directly or behind a hub): each model family has its form and
// the table of its parameters, and the shared page does the rest.
//   Corra (model code 1): its static address lies on the fixed network 192.168.1.x/24, in the host range
//     that the broadcast code names.
//   Dravo (2): IMU rate, return mode, fan and high sensitivity.
//   Essal and Fennet (3 and 5): IMU rate, return mode and fan; the scan pattern is shown but cannot be
//     changed.
//   Belto (6): return mode.
//   Myrt (7): four return modes, IMU rate, scan pattern and high sensitivity.
#include <cstdint>

#include "settings_widget.h"

// The page of a sensor of `model_code`; null for a model without a sensor page (a hub's, or an unknown one).
SettingsPage* CreateSensorSettingsPage(uint32_t model_code, const QString& code,
                                       const SettingsDeviceSources& sources);
