# The client program: the application object and main frame live in doriel_core and
# doriel_core_ui; the executable itself is built in app/.
find_package(Qt6 REQUIRED COMPONENTS Network Test)
target_link_libraries(doriel_core_ui PUBLIC Qt6::Network)
target_link_libraries(doriel_core_ui PUBLIC TovrinNet TovrinMime TovrinMail)
