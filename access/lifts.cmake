# Lifts, doors and outputs sound their beeps through the sound service.
target_link_libraries(doriel_access PUBLIC platform_sound)
