#pragma once

#include <string>

// The plug-in that mbhost loads when none is named: on Linux the plug-in library in the
// installed plug-in folder, or else in the lib/ folder, beside the bin/ folder that holds
// mbhost; on Windows the one in mbhost's own folder, where the product installs both; the bare
// library name when mbhost cannot tell where its own file is.
std::string DefaultPluginPath();
