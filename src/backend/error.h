#pragma once
// The back-end reports failures as both programs do (base/error.h), by its own name.

#include "base/error.h"

namespace backend {

using Error = base::Error;

}  // namespace backend
