# The report outputs write xlsx workbooks.
target_link_libraries(doriel_attendance PUBLIC platform_xlsx)
