# The release zip: `cmake --build build --target package` makes build/Corvantis-<version>-win32.zip
# with the plug-in, the four console programs, a sample preferences.ini, the web dashboard's
# batch file and the guides, all in one folder as a user copies them.
install(PROGRAMS
    $<TARGET_FILE:CorvantisPlugin>
    $<TARGET_FILE:corvantis_com_test>
    $<TARGET_FILE:corvantis_listen>
    $<TARGET_FILE:corvantis_simhost>
    $<TARGET_FILE:corvantis_web>
    DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/preferences.ini ${PROJECT_SOURCE_DIR}/docs/datagram.md
    ${RECORD_LAYOUT_JSON} ${CORVANTIS_DISSECTOR} DESTINATION .)
# The licences of the npm libraries bundled into corvantis_web's page.
while(PAGE_LIBRARY_LICENSES)
    list(POP_FRONT PAGE_LIBRARY_LICENSES licence name)
    install(FILES ${licence} DESTINATION . RENAME ${name})
endwhile()
# CLI11 (header-only, BSD-3-clause) is compiled into the listener and the simulated host; Debian's
# copyright file holds its notice and licence text.
install(FILES /usr/share/doc/libcli11-dev/copyright DESTINATION . RENAME CLI11-LICENSE.txt)
# Boost (Asio, Beast; header-only, Boost Software License) is compiled into corvantis_web.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/licenses/Boost-LICENSE.txt DESTINATION .)
# nlohmann-json (header-only, MIT) is compiled into corvantis_web's NATS client.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/licenses/nlohmann-json-LICENSE.txt DESTINATION .)
# The install guide as plain text with CR LF line ends, written from docs/install.md: named for
# Windows users, who open a .txt file with a double click, in Notepad of any age.
set(INSTALL_GUIDE_TEXT ${CMAKE_BINARY_DIR}/INSTALL.txt)
add_custom_command(
    OUTPUT ${INSTALL_GUIDE_TEXT}
    COMMAND ${PYTHON3} ${PROJECT_SOURCE_DIR}/packaging/guide_text.py
            ${PROJECT_SOURCE_DIR}/docs/install.md ${INSTALL_GUIDE_TEXT}
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/guide_text.py ${PROJECT_SOURCE_DIR}/docs/install.md
    COMMENT "Writing INSTALL.txt from docs/install.md")
add_custom_target(install_guide ALL DEPENDS ${INSTALL_GUIDE_TEXT})
install(FILES ${INSTALL_GUIDE_TEXT} DESTINATION .)
# Starts the web bridge for tablets and phones with the port of the plug-in's own settings.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/Corvantis web dashboard.bat" DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME Corvantis)
set(CPACK_PACKAGE_VENDOR Corvantis)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME Corvantis-${PROJECT_VERSION}-win32)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
include(CPack)
