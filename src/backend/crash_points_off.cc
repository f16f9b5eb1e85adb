// The ordinary program: no crash points (see crash_points.cc).
#include "backend/crash_points.h"

namespace backend {

void crash_point() {}

}  // namespace backend
