# cmake -DPAGE=dir -DGENERATED=dir -DPLACEHOLDER=dir -DROOT=dir -P assemble_web_root.cmake
# Rebuilds ROOT from scratch, so that a file removed from the page leaves the program too: the
# page's sources first, then the generated files over them. Until the page has an index.html,
# a placeholder says so.
file(REMOVE_RECURSE ${ROOT})
file(MAKE_DIRECTORY ${ROOT})
foreach(source ${PAGE} ${GENERATED})
    if(IS_DIRECTORY ${source})
        file(COPY ${source}/ DESTINATION ${ROOT})
    endif()
endforeach()
if(NOT EXISTS ${ROOT}/index.html)
    file(COPY ${PLACEHOLDER}/ DESTINATION ${ROOT})
endif()
