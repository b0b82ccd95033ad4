/*
 * Fixed texts for registering the plug-in and composing the scanner's command line.
 */
#include "ModuleConstants.h"

const std::wstring pluginId = L"ScannerPlugin";
const std::wstring scannerFileKey = L"#FN_SCANNERMAIN";
const std::wstring profileSwitch = L"/CFG=";
// The leading blank separates it from the quoted profile path.
const std::wstring modeSwitch = L" /GUIMODE=1";
const std::wstring defaultProfileFile = L"sysscan.qlp";
