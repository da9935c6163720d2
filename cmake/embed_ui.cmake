# Builds the page with Vite and turns the built files, the bridge script and
# the window icon into one GResource bundle compiled into the executable.
#   -DUI_DIR=<ui folder> -DBRIDGE_JS=<file> -DBRIDGE_RELAY_JS=<file> -DICON=<file> -DOUT_C=<generated .c>
#   -DWORK=<scratch folder>

if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND npm ci --no-audit --no-fund --loglevel=error WORKING_DIRECTORY "${UI_DIR}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${UI_DIR}")
  endif()
endif()

# The built page goes to the build tree, so that several build trees never race.
execute_process(COMMAND npx vite build --logLevel warn --outDir "${WORK}-dist" --emptyOutDir
                WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "vite build failed")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/ui" "${WORK}/native")
file(COPY "${WORK}-dist/" DESTINATION "${WORK}/ui")
file(COPY_FILE "${BRIDGE_JS}" "${WORK}/native/bridge.js")
file(COPY_FILE "${BRIDGE_RELAY_JS}" "${WORK}/native/bridge_relay.js")
file(COPY_FILE "${ICON}" "${WORK}/native/icon-32.png")

file(GLOB_RECURSE page_files RELATIVE "${WORK}" "${WORK}/ui/*")
list(SORT page_files)
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/com/quillmarn/PlorvexApi\">\n")
foreach(f IN LISTS page_files)
  string(APPEND xml "    <file compressed=\"true\">${f}</file>\n")
endforeach()
string(APPEND xml "    <file>native/bridge.js</file>\n    <file>native/bridge_relay.js</file>\n    <file>native/icon-32.png</file>\n  </gresource>\n</gresources>\n")
file(WRITE "${WORK}/bundle.gresource.xml" "${xml}")

execute_process(COMMAND glib-compile-resources --sourcedir "${WORK}" --generate-source --target "${OUT_C}"
                        "${WORK}/bundle.gresource.xml"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed")
endif()
