# The attendance text export reads users through the users store (on its own session when it
# runs on the worker's thread); the reports' holidays come from the access rules' store.
target_link_libraries(doriel_attendance PUBLIC doriel_users doriel_access)
