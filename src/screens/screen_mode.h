#pragma once

/// Columns on which every screen is laid out.
inline constexpr int width = 60;

/// Draws the header line (product, version, maker) and pushes the help line.
void show_header();

/// Pushes the help line and draws `title` as root text at the top left.
void addNewtHeader(const char* title);
