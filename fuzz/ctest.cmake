# The fuzz corpus as regression cases: the native targets are built with clang in a folder of
# the build tree and run once over every seed and every input that ever failed.
add_test(NAME fuzz.regression
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/regress.sh ${CMAKE_BINARY_DIR}/fuzz-native)
set_tests_properties(fuzz.regression PROPERTIES TIMEOUT 600)
