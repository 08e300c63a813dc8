# The suite as the README runs it: ctest on BUILD_DIR with as many jobs as
# this process may use CPUs, its output shown for each failed test, then
# why each skipped test skipped (skip_reasons.cmake). Fails when ctest does,
# after the reasons, so that a failed run still says what it left out.
#
#   cmake --build build --target check

cmake_minimum_required(VERSION 3.25)
# nproc counts the CPUs of the affinity mask, which taskset narrows; the
# host's logical CPUs where it is missing.
execute_process(COMMAND nproc OUTPUT_VARIABLE jobs
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT jobs MATCHES "^[0-9]+$")
  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
endif()
execute_process(
  COMMAND "${CTEST_COMMAND}" --test-dir "${BUILD_DIR}" --output-on-failure
          -j "${jobs}"
  RESULT_VARIABLE status)
include("${CMAKE_CURRENT_LIST_DIR}/skip_reasons.cmake")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest failed (see above)")
endif()
