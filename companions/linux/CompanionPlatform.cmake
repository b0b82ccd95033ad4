# Linux: the plug-in reads the companions' exported names from the built libraries themselves
# (Source/linux). The libraries that the UI's process loads resolve their relocations at load
# and then make them read-only, so that no later write can redirect a call.
function(companion_platform_settings name)
    target_link_options(${name} PRIVATE -Wl,-z,relro,-z,now)
endfunction()
