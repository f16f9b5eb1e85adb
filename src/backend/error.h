#pragma once
// The back-end reports failures as both programs do (base/error.h), by its own names.

#include "base/error.h"

namespace backend {

using Error = base::Error;
template <typename T>
using Result = base::Result<T>;

}  // namespace backend
