# Linux: nothing beyond the shared settings; the plug-in reads the companions' exported names
# from the built libraries themselves (Source/linux).
function(companion_platform_settings name)
endfunction()
