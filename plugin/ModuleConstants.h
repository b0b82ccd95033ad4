#pragma once

#include <string>

// Built when the plug-in library is loaded, released when it is unloaded; never changed.
extern const std::wstring pluginId;            // "ScannerPlugin"
extern const std::wstring scannerFileKey;      // text key of the scanner program's file name
extern const std::wstring profileSwitch;       // scanner command-line switch of the profile file
extern const std::wstring modeSwitch;          // scanner command-line switch that ends the line
extern const std::wstring defaultProfileFile;  // profile file when the request names none
