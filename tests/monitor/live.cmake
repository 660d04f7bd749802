# The live side: the alert e-mail account (file and table), the alert sender against SMTP
# peers, the live reactions through the tail, the acknowledgement dialogs and the camera window.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
doriel_add_test(monitor_email_account_test SUBSYSTEM monitor KIND unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EmailAccountTest.cpp
  LIBS doriel_monitor)
doriel_add_test(monitor_email_account_sql_test SUBSYSTEM monitor KIND sql
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/EmailAccountSqlTest.cpp
  LIBS doriel_monitor doriel_test_mariadb
  FIXTURES mariadb)
doriel_add_test(monitor_mail_sender_test SUBSYSTEM monitor KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MailSenderTest.cpp
  LIBS doriel_monitor_ui doriel_test_gui)
target_include_directories(monitor_mail_sender_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/net)
doriel_add_test(monitor_live_test SUBSYSTEM monitor KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LiveReactionsTest.cpp ${CMAKE_CURRENT_LIST_DIR}/MonitorTestSupport.h
  LIBS doriel_monitor_ui doriel_test_gui)
target_include_directories(monitor_live_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/net)
add_dependencies(monitor_live_test English)
doriel_add_test(monitor_camera_test SUBSYSTEM monitor KIND gui
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CameraWindowTest.cpp ${CMAKE_CURRENT_LIST_DIR}/MonitorTestSupport.h
  LIBS doriel_monitor_ui doriel_test_gui)
add_dependencies(monitor_camera_test English)
# Both write their video fixtures with OpenCV's own writer (the product reads them through its module).
find_package(OpenCV REQUIRED COMPONENTS core imgproc videoio)
foreach(t monitor_live_test monitor_camera_test)
  target_link_libraries(${t} PRIVATE opencv_core opencv_imgproc opencv_videoio)
  target_include_directories(${t} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
endforeach()
doriel_add_test(monitor_live_seam_test SUBSYSTEM monitor KIND peer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/LiveSeamTest.cpp
  LIBS doriel_app doriel_test_client)
add_dependencies(monitor_live_seam_test English DorielClient)
