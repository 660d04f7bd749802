# The report outputs write xlsx workbooks and notify an outside program's window.
target_link_libraries(doriel_attendance PUBLIC platform_xlsx platform_notice)
