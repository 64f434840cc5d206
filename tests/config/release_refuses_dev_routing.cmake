# cmake -DSOURCE=<tree> -DWORK=<scratch dir> -P release_refuses_dev_routing.cmake
# Configures the tree as a release build with the development routing switch and expects the
# configure step to refuse it.
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND ${CMAKE_COMMAND} -S "${SOURCE}" -B "${WORK}" -G Ninja
          -DCMAKE_BUILD_TYPE=Release -DPLENFOLD_DEV_ROUTING=ON -DPLENFOLD_TESTS=OFF -DPLENFOLD_BENCH=OFF
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE "${WORK}")
if(status EQUAL 0)
  message(FATAL_ERROR "a release build with PLENFOLD_DEV_ROUTING=ON was configured")
endif()
if(NOT err MATCHES "PLENFOLD_DEV_ROUTING is refused in a release build")
  message(FATAL_ERROR "the configure step failed for another reason:\n${err}")
endif()
message(STATUS "refused as expected")
