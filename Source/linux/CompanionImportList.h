#pragma once

// Every function of the two companion libraries that the plug-in calls, with the name under
// which the library exports it: one row each, `IMPORT(function, exported name)`, the function
// named inside Quellon::Utilities. A call into a companion that is missing here fails the
// plug-in's link; a wrong exported name fails the import-table tests.

#define QUELLON_PRODUCT_UTILITIES_IMPORTS(IMPORT)                                                \
    IMPORT(MessageBusConnectorBasePlugin::Attach,                                                \
           "_ZN7Quellon9Utilities29MessageBusConnectorBasePlugin6AttachERS1_St10shared_"         \
           "ptrINS0_28IMessageBusCallbackConnectorEERKNSt7__cxx1112basic_"                       \
           "stringIwSt11char_traitsIwESaIwEEE")                                                  \
    IMPORT(MessageBusConnectorBasePlugin::FindHandler,                                           \
           "_ZN7Quellon9Utilities29MessageBusConnectorBasePlugin11FindHandlerERS1_St10shared_"   \
           "ptrI8IMessageE")                                                                     \
    IMPORT(MessageBusConnectorBasePlugin::BusOf,                                                 \
           "_ZN7Quellon9Utilities29MessageBusConnectorBasePlugin5BusOfERS1_")                    \
    IMPORT(MessageBusConnectorBasePlugin::PostEvent,                                             \
           "_ZN7Quellon9Utilities29MessageBusConnectorBasePlugin9PostEventERS1_St10shared_"      \
           "ptrI8IMessageESt8functionIFS5_S5_EE")                                                \
    IMPORT(MessageBusConnectorBasePlugin::StopEvents,                                            \
           "_ZN7Quellon9Utilities29MessageBusConnectorBasePlugin10StopEventsERS1_")              \
    IMPORT(MessageBusConnectorBasePlugin::RegisterCommand,                                       \
           "_ZN7Quellon9Utilities29MessageBusConnectorBasePlugin15RegisterCommandERS1_"          \
           "RKNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEESt6vectorIjSaIjEESt8"          \
           "functionIFvSt10shared_ptrI8IMessageEEESE_IFSF_I21IUiPasswordProtectionEvEEb")        \
    IMPORT(DiContainer::GetInstanceMap,                                                          \
           "_ZN7Quellon9Utilities11DiContainer14GetInstanceMapB5cxx11Ev")                        \
    IMPORT(DiContainer::GetFactoryMap,                                                           \
           "_ZN7Quellon9Utilities11DiContainer13GetFactoryMapB5cxx11Ev")                         \
    IMPORT(ScanProfiles::ReadProductProfiles,                                                    \
           "_ZN7Quellon9Utilities12ScanProfiles19ReadProductProfilesEv")                         \
    IMPORT(ScanProfiles::AddProductProfile,                                                      \
           "_ZN7Quellon9Utilities12ScanProfiles17AddProductProfileB5cxx11ERKNS0_11ScanProfileE") \
    IMPORT(Loader::VerifySignedFile,                                                             \
           "_ZN7Quellon9Utilities6Loader16VerifySignedFileERKNSt7__cxx1112basic_"                \
           "stringIwSt11char_traitsIwESaIwEEE")

#define QUELLON_SYSTEM_UTILITIES_IMPORTS(IMPORT)                                               \
    IMPORT(Path::Combine,                                                                      \
           "_ZN7Quellon9Utilities4Path7CombineERKNSt7__cxx1112basic_stringIwSt11char_"         \
           "traitsIwESaIwEEES9_")                                                              \
    IMPORT(Path::IsAbsolutePath,                                                               \
           "_ZN7Quellon9Utilities4Path14IsAbsolutePathERKNSt7__cxx1112basic_stringIwSt11char_" \
           "traitsIwESaIwEEE")                                                                 \
    IMPORT(File::Exists,                                                                       \
           "_ZN7Quellon9Utilities4File6ExistsERKNSt7__cxx1112basic_stringIwSt11char_"          \
           "traitsIwESaIwEEE")                                                                 \
    IMPORT(Tools::Run,                                                                         \
           "_ZN7Quellon9Utilities5Tools3RunERKNSt7__cxx1112basic_stringIwSt11char_"            \
           "traitsIwESaIwEEES9_")

#define QUELLON_PRODUCT_UTILITIES_LIBRARY "libQuellonProductUtilities.so"
#define QUELLON_SYSTEM_UTILITIES_LIBRARY "libQuellonSystemUtilities.so"
