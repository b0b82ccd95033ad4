#pragma once

// Every function of the two companion libraries that the plug-in calls: one row each,
// `FUNCTION(function)`, the function named inside Quellon::Utilities. A call into a companion
// that is missing here fails the plug-in's link. The build finds each function's exported
// name in its library's dynamic symbol table (CompanionImportNames.cmake) and writes
// CompanionImportNames.h, which the import tables use; a function that the library does not
// export exactly once under that name fails the build. The import-table tests then check that
// the plug-in's own definition of each function carries that very name, so that its
// parameters are the exported function's too.

#define QUELLON_PRODUCT_UTILITIES_FUNCTIONS(FUNCTION)        \
    FUNCTION(MessageBusConnectorBasePlugin::Attach)          \
    FUNCTION(MessageBusConnectorBasePlugin::FindHandler)     \
    FUNCTION(MessageBusConnectorBasePlugin::BusOf)           \
    FUNCTION(MessageBusConnectorBasePlugin::PostEvent)       \
    FUNCTION(MessageBusConnectorBasePlugin::StopEvents)      \
    FUNCTION(MessageBusConnectorBasePlugin::Detach)          \
    FUNCTION(MessageBusConnectorBasePlugin::Release)         \
    FUNCTION(MessageBusConnectorBasePlugin::RegisterCommand) \
    FUNCTION(DiContainer::GetInstanceMap)                    \
    FUNCTION(DiContainer::GetFactoryMap)                     \
    FUNCTION(ScanProfiles::ReadProductProfiles)              \
    FUNCTION(ScanProfiles::AddProductProfile)                \
    FUNCTION(Loader::VerifySignedFile)

#define QUELLON_SYSTEM_UTILITIES_FUNCTIONS(FUNCTION) \
    FUNCTION(Path::Combine)                          \
    FUNCTION(Path::IsAbsolutePath)                   \
    FUNCTION(File::Exists)                           \
    FUNCTION(Tools::Run)
