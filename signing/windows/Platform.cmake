# Windows: reading a file through a handle that the caller holds open with its own sharing, so
# that what is verified is what stays open (the plug-in's loader, the system utilities' start
# of a program).
target_sources(qlsign_verifier PRIVATE ${CMAKE_CURRENT_LIST_DIR}/HandleSource.cpp)
target_include_directories(qlsign_verifier PUBLIC ${CMAKE_CURRENT_LIST_DIR})
