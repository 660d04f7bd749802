# The client program: the application object and main frame live in doriel_core and
# doriel_core_ui; the executable itself is built in app/.
find_package(Qt6 REQUIRED COMPONENTS Network Test)
target_link_libraries(doriel_core_ui PUBLIC Qt6::Network)
if(TARGET TovrinNet)
  target_compile_definitions(doriel_core_ui PUBLIC DORIEL_HAVE_LINK=1)
  target_link_libraries(doriel_core_ui PUBLIC TovrinNet)
endif()
if(TARGET TovrinMime)
  target_compile_definitions(doriel_core_ui PUBLIC DORIEL_HAVE_MIME=1)
  target_link_libraries(doriel_core_ui PUBLIC TovrinMime)
endif()
add_subdirectory(${CMAKE_SOURCE_DIR}/app ${CMAKE_BINARY_DIR}/app)
