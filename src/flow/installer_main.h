#pragma once

/// The whole installer run; returns 0 after a complete run, every other end exits from inside.
int installer_main(int argc, char** argv);
