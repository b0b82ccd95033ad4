# Fails when a C++ source of the repository differs from what clang-format makes of it.
execute_process(COMMAND git -C ${SOURCE_DIR} ls-files *.cpp *.h OUTPUT_VARIABLE files
                RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot list the sources of ${SOURCE_DIR}")
endif()
string(STRIP "${files}" files)
string(REGEX REPLACE "\n" ";" files "${files}")
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files}
                WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE differs ERROR_VARIABLE report)
if(differs)
    message(FATAL_ERROR "not formatted as clang-format writes it (run clang-format -i):\n${report}")
endif()
