#pragma once

/// Fixed facts about the product; none of them is ever translated.
inline constexpr const char* kProductName = "Tembrel Ferrant for Containers";
inline constexpr const char* kProductLinuxName = "Tembrel Ferrant for Containers for Linux";
inline constexpr const char* kProductVersion = "6.9.23869.1147245";
inline constexpr int kProductVersionMajor = 6;
inline constexpr int kProductVersionMinor = 9;

/// Where the log goes when --log-path is not given.
inline constexpr const char* kDefaultLogPath = "/var/log/tembrel-frt-agent.log";

/// The installed product's manifest; its presence marks the product as installed.
inline constexpr const char* kInstalledManifest = "/usr/share/tembrel-frt-agent/Manifest";

/// The manifest of the installation tree, relative to the tree's top.
inline constexpr const char* kTreeManifest = "Manifest";
