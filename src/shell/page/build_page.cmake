# Builds the page in FRONTEND with npm into OUT; run by the build as `cmake -P`.
# Inputs: NPM, FRONTEND, OUT, CHANNEL_BASE_URL (the page's update channel, VITE_CHANNEL_BASE_URL).
if(NOT EXISTS ${FRONTEND}/node_modules)
  message(STATUS "npm ci in ${FRONTEND}")
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                  WORKING_DIRECTORY ${FRONTEND} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${FRONTEND} (exit ${rc})")
  endif()
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env VITE_CHANNEL_BASE_URL=${CHANNEL_BASE_URL}
          ${NPM} run build --silent -- --outDir ${OUT} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${FRONTEND} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the page failed (npm run build in ${FRONTEND}, exit ${rc})")
endif()
if(NOT EXISTS ${OUT}/index.html)
  message(FATAL_ERROR "the page build left no index.html in ${OUT}")
endif()
