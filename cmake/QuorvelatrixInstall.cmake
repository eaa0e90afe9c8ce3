# Install rules and the package configuration for callers.
include(GNUInstallDirs)
