#pragma once

namespace backend {

/// A place where a test build may kill the back-end (or its installer); nothing otherwise. Every
/// change to the host passes one first.
void crash_point();

}  // namespace backend
