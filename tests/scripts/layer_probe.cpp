// Built only by the test_layer_include_fails test: a compute-layer source that includes the recorder's header
// while linking only the compute library. The include must not be found.
#include "compute/point_recorder.h"
#include "files/tvk/pcl_saver.h"

int LayerProbe() { return 0; }
