#pragma once

#include "base/host_paths.h"

/// Fixed facts about the product; none of them is ever translated.
inline constexpr const char* kProductName = "Tembrel Ferrant for Containers";
inline constexpr const char* kProductLinuxName = "Tembrel Ferrant for Containers for Linux";

// The release comes from the build (CMake's PRODUCT_VERSION), which writes it into the tree's
// Manifest as well and names the release tarball after it.
#if !defined(INSTALLER_PRODUCT_VERSION) || !defined(INSTALLER_PRODUCT_VERSION_MAJOR) || \
    !defined(INSTALLER_PRODUCT_VERSION_MINOR)
#error "the build defines INSTALLER_PRODUCT_VERSION and its major and minor numbers"
#endif
inline constexpr const char* kProductVersion = INSTALLER_PRODUCT_VERSION;
inline constexpr int kProductVersionMajor = INSTALLER_PRODUCT_VERSION_MAJOR;
inline constexpr int kProductVersionMinor = INSTALLER_PRODUCT_VERSION_MINOR;

/// Where the log goes when --log-path is not given.
inline constexpr const char* kDefaultLogPath = "/var/log/tembrel-frt-agent.log";

/// The installed product's manifest, the back-end's marker; its presence marks the product as
/// installed.
inline constexpr const char* kInstalledManifest = base::kMarker;

/// The manifest of the installation tree, relative to the tree's top.
inline constexpr const char* kTreeManifest = "Manifest";
