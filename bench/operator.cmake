# What the operator feels with 50,000 users and 1,000,000 events today, in both storage modes:
# start-up to the first live row, the list's open, its scroll, the user editor's search.
find_package(Qt6 REQUIRED COMPONENTS Test)
add_executable(operator_bench ${CMAKE_CURRENT_LIST_DIR}/operator/OperatorBench.cpp)
target_link_libraries(operator_bench PRIVATE doriel_app Qt6::Test benchmark::benchmark)
target_compile_definitions(operator_bench PRIVATE DORIEL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  DORIEL_BINARY_DIR="${CMAKE_BINARY_DIR}" DORIEL_PYTHON="${DORIEL_PYTHON}")
add_dependencies(operator_bench English)
