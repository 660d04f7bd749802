# The download engines send users with the user frames of the users subsystem.
target_link_libraries(doriel_access PUBLIC doriel_users)
