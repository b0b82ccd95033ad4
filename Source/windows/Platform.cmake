# Windows: the system services through Win32, and the linker's own delay loading. The plug-in
# links each companion through its delay-import library (companions/windows), whose thunks
# call the __delayLoadHelper2 defined here; every delay-load symbol is this module's own, so
# the runtime's copy of the helper is never linked in.
set(SECURE_LOADING_PLATFORM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/PlatformWindows.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LoadedImage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DelayLoadEntryPoints.cpp)
set(SECURE_LOADING_PLATFORM_LIBRARIES trusted_place)

# How the plug-in reaches its two companion libraries: the delay-import libraries first, so
# that their thunks find this module's helper in secure_loading after them.
add_library(companion_imports INTERFACE)
target_link_libraries(companion_imports INTERFACE
    QuellonProductUtilities_delay QuellonSystemUtilities_delay
    secure_loading interfaces qlsign_verifier)
target_link_options(companion_imports INTERFACE "LINKER:--undefined=___delayLoadHelper2@8")
