# The Wine test bed: one project-local prefix, booted once per test run with its output on
# /dev/null (Wine's service processes inherit the streams of the first program and would keep
# ctest's pipes open), a warm wineserver for the run, stopped at the end.
#
# The Wine environment is the build's wine.env (tests/bed/wine.env with the lane's own file), the
# one the demo, run.sh and the benches take too.
# Its menu builder is off: left on, every prefix adds menu folders and file associations under
# the home folder. The tests run with a home folder of their own inside the build tree, and
# wine.menus checks at the end that Wine left it empty.
#
# Every test runs with a scratch drive of its own as working directory: Wine maps the working
# directory to the drive with the deepest root, so "\ri1_plugins_out" and the other places at
# the root of the current drive land in build/scratch/<letter>, never on the Linux root.
set(WINE_PREFIX_DIR ${CMAKE_BINARY_DIR}/wineprefix)
set(SCRATCH_DIR ${CMAKE_BINARY_DIR}/scratch)
set(WINE_HOME_DIR ${CMAKE_BINARY_DIR}/home)
file(MAKE_DIRECTORY ${WINE_HOME_DIR})
set(SCRATCH_LETTERS d e f g h i j k l m n o p q r s t u v w x y)
file(STRINGS ${CMAKE_BINARY_DIR}/wine.env wine_env REGEX "^[A-Z]")
set(WINE_TEST_ENV
    "WINEPREFIX=${WINE_PREFIX_DIR}" ${wine_env}
    "HOME=${WINE_HOME_DIR}" "XDG_CONFIG_HOME=${WINE_HOME_DIR}/.config"
    "XDG_DATA_HOME=${WINE_HOME_DIR}/.local/share" "CORVANTIS_LANE=${CORVANTIS_TEST_LANE}")

add_test(NAME wine.up COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine_up.sh
    ${WINE_PREFIX_DIR} ${SCRATCH_DIR} ${SCRATCH_LETTERS})
set_tests_properties(wine.up PROPERTIES FIXTURES_SETUP wine TIMEOUT 300
    ENVIRONMENT "${WINE_TEST_ENV}")
add_test(NAME wine.down COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/wine_down.sh ${WINE_PREFIX_DIR})
set_tests_properties(wine.down PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${WINE_TEST_ENV}")
add_test(NAME wine.menus COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/check_home.sh ${WINE_HOME_DIR})
set_tests_properties(wine.menus PROPERTIES FIXTURES_CLEANUP wine DEPENDS wine.down)

foreach(letter ${SCRATCH_LETTERS})
    file(MAKE_DIRECTORY ${SCRATCH_DIR}/${letter})
endforeach()

# corvantis_wine_test(NAME name COMMAND command...): a test under the warm prefix on a scratch
# drive. Drives are handed out in turn; tests that share one never run at the same time.
function(corvantis_wine_test)
    cmake_parse_arguments(T "" "NAME" "COMMAND" ${ARGN})
    get_property(count GLOBAL PROPERTY CORVANTIS_WINE_TESTS)
    if(NOT count)
        set(count 0)
    endif()
    list(LENGTH SCRATCH_LETTERS letters)
    math(EXPR index "${count} % ${letters}")
    list(GET SCRATCH_LETTERS ${index} letter)
    math(EXPR count "${count} + 1")
    set_property(GLOBAL PROPERTY CORVANTIS_WINE_TESTS ${count})
    add_test(NAME ${T_NAME} COMMAND ${T_COMMAND} WORKING_DIRECTORY ${SCRATCH_DIR}/${letter})
    set_tests_properties(${T_NAME} PROPERTIES
        FIXTURES_REQUIRED wine
        RESOURCE_LOCK scratch_${letter}
        TIMEOUT 600
        ENVIRONMENT "${WINE_TEST_ENV};CORVANTIS_SCRATCH=${SCRATCH_DIR}/${letter};CORVANTIS_DRIVE=${letter}")
endfunction()
