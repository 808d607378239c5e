# The dashboard page's built files, written into ${WEB_GENERATED_DIR} for the web_root target:
# record_layout.mjs, the record's field table generated from the record declaration, so the page
# decodes exactly what the plug-in sends; and the npm libraries the page uses, pinned in
# package-lock.json and installed into node_modules by scripts/setup.sh (npm ci). Nothing is
# fetched at build or run time.
set(PAGE_NODE_MODULES ${CMAKE_CURRENT_LIST_DIR}/node_modules)
set(PAGE_LIBRARIES
    ${PAGE_NODE_MODULES}/uplot/dist/uPlot.iife.min.js
    ${PAGE_NODE_MODULES}/uplot/dist/uPlot.min.css
    ${PAGE_NODE_MODULES}/nosleep.js/dist/NoSleep.min.js)
# Their licences go into the release zip (cmake/Packaging.cmake).
set(PAGE_LIBRARY_LICENSES
    ${PAGE_NODE_MODULES}/uplot/LICENSE uPlot-LICENSE.txt
    ${PAGE_NODE_MODULES}/nosleep.js/LICENSE NoSleep.js-LICENSE.txt)
foreach(file ${PAGE_LIBRARIES})
    if(NOT EXISTS ${file})
        message(FATAL_ERROR "${file} is missing: run scripts/setup.sh, which installs the page's "
                            "libraries with npm ci in tools/page")
    endif()
endforeach()

set(page_outputs ${WEB_GENERATED_DIR}/record_layout.mjs)
add_custom_command(
    OUTPUT ${WEB_GENERATED_DIR}/record_layout.mjs
    COMMAND ${CMAKE_COMMAND} -DJSON=${RECORD_LAYOUT_JSON} -DOUT=${WEB_GENERATED_DIR}/record_layout.mjs
            -P ${CMAKE_CURRENT_LIST_DIR}/record_layout_mjs.cmake
    DEPENDS ${RECORD_LAYOUT_JSON} ${CMAKE_CURRENT_LIST_DIR}/record_layout_mjs.cmake
    COMMENT "Writing the page's record layout")
foreach(file ${PAGE_LIBRARIES})
    get_filename_component(name ${file} NAME)
    add_custom_command(
        OUTPUT ${WEB_GENERATED_DIR}/${name}
        COMMAND ${CMAKE_COMMAND} -E copy ${file} ${WEB_GENERATED_DIR}/${name}
        DEPENDS ${file})
    list(APPEND page_outputs ${WEB_GENERATED_DIR}/${name})
endforeach()
add_custom_target(web_page_assets DEPENDS ${page_outputs})
add_dependencies(web_page_assets record_layout)
add_dependencies(web_root web_page_assets)
