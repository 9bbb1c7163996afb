# Runs a program that must fail and passes when it does: a non-zero exit code
# and the expected reason in its output. Used as
#   cmake -DEMULATOR=run-script -DPROGRAM=exe -DARGS="args..." -DEXPECT=text -P expect-failure.cmake
separate_arguments(args UNIX_COMMAND "${ARGS}")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${args}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
message("${out}")
if("${rc}" STREQUAL "0")
  message(FATAL_ERROR "expected a failure, the program returned 0")
endif()
string(FIND "${out}" "${EXPECT}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "exit code ${rc}, but the output lacks \"${EXPECT}\"")
endif()
message("failed as expected: exit code ${rc}")
